// SPDX-License-Identifier: MIT
// Uses both headers of the installed library: saves a record and transforms
// an impulse. Exits 0 when both give what they must.
#include <wavcore/fft.h>
#include <wavcore/wavdata.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

int main() {
    WavData w;
    if (w.save("consumer.wav") != kWavOk) return 1;
    std::ifstream in("consumer.wav", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove("consumer.wav");
    if (bytes.size() != 44 || bytes.compare(0, 4, "RIFF") != 0) return 2;

    const FftPair impulse[4] = {{1, 0}, {0, 0}, {0, 0}, {0, 0}};
    FftPair spectrum[4];
    if (fft(4, impulse, spectrum) != 1) return 3;
    for (const FftPair& p : spectrum) {
        if (p[0] != 1 || p[1] != 0) return 4;
    }
    std::cerr << "consumer: wavcore works\n";
    return 0;
}
