// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the program as COW.WAV: the whole driver runs on
// them (load, ramp, save of DO.WAV) in a private temporary directory.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "driver.h"

// Large DataSize claims are normal input: an allocator that returns null for
// them takes the program's "out of memory" path instead of a fuzzer OOM report.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizer runtime's own hook.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

namespace {

char g_dir[] = "/tmp/wavramp-fuzz-XXXXXX";

void removeDir() {
    std::remove("COW.WAV");
    std::remove("DO.WAV");
    rmdir(g_dir);
}

// The driver works in the current directory. Move into a private one at the
// first input, not before: libFuzzer resolves its own relative paths (logs,
// corpus) at start-up. Give it absolute corpus paths all the same, as it
// writes new inputs there later.
void enterPrivateDir() {
    static bool entered = false;
    if (entered) return;
    if (mkdtemp(g_dir) == nullptr || chdir(g_dir) != 0) {
        std::perror("wavramp fuzz: temporary directory");
        std::abort();
    }
    std::atexit(removeDir);
    // Silence the trace and the error lines; a stream in a failed state drops
    // its output at once.
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
    entered = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    enterPrivateDir();
    std::FILE* f = std::fopen("COW.WAV", "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::abort();
    }
    std::remove("DO.WAV");
    wavramp_run();
    return 0;
}
