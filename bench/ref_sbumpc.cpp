// SPDX-License-Identifier: MIT
// The floor of the program's design, for bench/e2e.sh: COW.WAV read into a
// new[] buffer of its size by one sbumpc per byte, and its first 15044 bytes
// written as DO.WAV by one sputc each. No checks of the format. With
// --trace, also the trace's I/O: 54 lines on standard output, each ended by
// std::endl, as the program writes its trace of a load and a save.
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <streambuf>

int main(int argc, char** argv) {
    const bool trace = argc > 1 && std::strcmp(argv[1], "--trace") == 0;
    if (trace) std::cout << "Load file: \"COW.WAV\"" << std::endl;
    std::ifstream in("COW.WAV", std::ios::binary | std::ios::ate);
    if (!in) return 1;
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    const std::unique_ptr<char[]> buf(new char[size + 1]);
    std::streambuf* const sb = in.rdbuf();
    for (std::size_t i = 0; i < size; ++i) {
        buf[i] = static_cast<char>(sb->sbumpc());
    }
    buf[size] = 0;
    // As long as the trace's lines, on average.
    for (int line = 1; trace && line < 54; ++line) {
        std::cout << "| FileSize        (4 octets) : " << line << std::endl;
    }
    const std::size_t n = size < 15044 ? size : 15044;
    std::ofstream out("DO.WAV", std::ios::binary | std::ios::trunc);
    std::streambuf* const ob = out.rdbuf();
    // cppcheck-suppress knownConditionTrueFalse ; it takes size, from tellg, as 0
    for (std::size_t i = 0; i < n; ++i) {
        ob->sputc(buf[i]);
    }
    out.close();
    return out ? 0 : 1;
}
