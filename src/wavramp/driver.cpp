// SPDX-License-Identifier: MIT
// The program's run: loads COW.WAV from the working directory, replaces the
// start of its samples with a byte ramp, cuts the data to at most 15000 bytes
// and saves DO.WAV.
#include "driver.h"

#include <wavcore/wavdata.h>

#include <csignal>

namespace {
constexpr unsigned int kMaxRampBytes = 15000;
}

int wavramp_run() {
    // A reader that goes away (wavramp | head) or a file-size limit must not
    // kill the program halfway through DO.WAV: as failed writes, the first
    // costs only the trace and the second gives the write error line.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    WavData wav;
    if (wav.load("COW.WAV") != kWavOk) {
        // Leave an existing DO.WAV alone rather than replace it with an empty header.
        return 0;
    }
    char* const buf = wav.data();
    // The length is unsigned in the file; datasize() is signed and would turn
    // 2^31 and above negative.
    unsigned int n = static_cast<unsigned int>(wav.datasize());
    if (n > kMaxRampBytes) {
        n = kMaxRampBytes;
    }
    for (unsigned int i = 0; i < n; ++i) {
        buf[i] = static_cast<char>(i & 0xFFU);
    }
    wav.setDatasize(n);
    // The same buffer, handed back: the record owns and saves what it holds.
    wav.setData(buf);
    // A failed save has printed its line; the exit status is 0 either way.
    static_cast<void>(wav.save("DO.WAV"));
    return 0;
}
