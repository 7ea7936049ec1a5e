// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes to the program as COW.WAV: the whole driver runs on
// them (load, ramp, save of DO.WAV) in a private temporary directory.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "driver.h"
#include "memory_room.h"
#include "sanitizers.h"
#include "scratch_dir.h"

// Large DataSize claims are normal input: an allocator that returns null for
// them takes the program's "out of memory" path instead of a fuzzer OOM report.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the sanitizer runtime's own hook.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

namespace {

std::string& privateDir() {
    static std::string dir;
    return dir;
}

void removeDir() {
    std::remove("COW.WAV");
    std::remove("DO.WAV");
    rmdir(privateDir().c_str());
}

// The driver works in the current directory, so the first input moves into
// a private one; the paths that libFuzzer was given are made absolute before
// that (LLVMFuzzerInitialize), since it reads and writes by them later.
void enterPrivateDir() {
    static bool entered = false;
    if (entered) return;
    privateDir() = scratch::makeDir("wavramp-fuzz");
    if (privateDir().empty() || chdir(privateDir().c_str()) != 0) {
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

// The flags of libFuzzer's whose value is a path (or, seed_inputs, a list
// of them).
constexpr const char* kPathFlags[] = {"artifact_prefix",    "exact_artifact_path", "dict",
                                      "merge_control_file", "features_dir",        "seed_inputs"};

std::string absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return path;
    // artifact_prefix may be a directory ("out/") or the start of a name ("crash-").
    return (cwd / path).string();
}

std::string absoluteFlagValue(const std::string& flag, const std::string& value) {
    if (flag != "seed_inputs") return absolute(value);
    // A comma-separated list of files, or @ and a file that lists them.
    if (!value.empty() && value[0] == '@') return "@" + absolute(value.substr(1));
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t comma = value.find(',', start);
        out += absolute(value.substr(start, comma - start));
        if (comma == std::string::npos) break;
        out += ',';
        start = comma + 1;
    }
    return out;
}

// The bytes that the load allocates for the samples of this input: DataSize
// + 1 where the four tags match, else none (missing bytes read as 0xFF).
std::uint64_t claimedBytes(const std::uint8_t* data, std::size_t size) {
    const auto at = [&](std::size_t i) { return i < size ? data[i] : std::uint8_t{0xFF}; };
    const struct {
        std::size_t offset;
        const char* tag;
    } tags[] = {{0, "RIFF"}, {8, "WAVE"}, {12, "fmt "}, {36, "data"}};
    for (const auto& t : tags) {
        for (std::size_t k = 0; k < 4; ++k) {
            if (at(t.offset + k) != static_cast<std::uint8_t>(t.tag[k])) return 0;
        }
    }
    std::uint64_t dataSize = 0;
    for (std::size_t k = 4; k-- > 0;) dataSize = (dataSize << 8U) | at(40 + k);
    return dataSize + 1;
}

}  // namespace

// Relative corpus directories and path flags, as anyone gives them, made
// absolute before libFuzzer reads them. (The replay main calls it too.) The
// signature is libFuzzer's: a target may change argc, so it is not const.
// cppcheck-suppress constParameter
// NOLINTNEXTLINE(readability-non-const-parameter)
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<std::string> args{(*argv)[0]};
    static std::vector<char*> pointers;
    for (int i = 1; i < *argc; ++i) {
        std::string arg = (*argv)[i];
        if (arg.rfind('-', 0) != 0) {
            arg = absolute(arg);  // a corpus directory, or an input to run
        }
        for (const char* flag : kPathFlags) {
            const std::string prefix = std::string("-") + flag + "=";
            if (arg.rfind(prefix, 0) == 0) {
                arg =
                    std::string(prefix).append(absoluteFlagValue(flag, arg.substr(prefix.size())));
            }
        }
        args.push_back(arg);
    }
    pointers.reserve(args.size() + 1);
    std::transform(args.begin(), args.end(), std::back_inserter(pointers),
                   [](std::string& arg) { return arg.data(); });
    pointers.push_back(nullptr);
    *argv = pointers.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!sanitizers::kAddress) {
        // Without AddressSanitizer's cap on allocations (above), an input that
        // claims gigabytes really takes them: where they are not there, it is
        // left out rather than killed.
        if (const std::string why = memoryroom::shortfall(claimedBytes(data, size)); !why.empty()) {
            std::fprintf(stderr, "an input of %zu bytes left out: it %s\n", size, why.c_str());
            return 0;
        }
    }
    enterPrivateDir();
    std::FILE* f = std::fopen("COW.WAV", "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) {
        std::abort();
    }
    std::remove("DO.WAV");
    wavramp_run();
    return 0;
}
