// SPDX-License-Identifier: MIT
// Plain C++ references for bench/e2e.sh.
//   ref_bulk               reads COW.WAV with one istream::read into a fresh
//                          new[] buffer and writes its first 15044 bytes as DO.WAV
//   ref_bulk --fill BYTES  new[] of BYTES + 1 bytes, all but the last set to 0xFF
//                          by memset: what loading a 44-byte claim must do at least
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--fill") {
        const std::size_t n = std::strtoull(argv[2], nullptr, 10);
        const std::unique_ptr<char[]> buf(new char[n + 1]);
        std::memset(buf.get(), 0xFF, n);
        buf[n] = 0;
        // Read one byte back, so that the fill cannot be dropped.
        return buf[n / 2] == 0 ? 1 : 0;
    }
    std::ifstream in("COW.WAV", std::ios::binary | std::ios::ate);
    if (!in) return 1;
    const auto size = static_cast<std::size_t>(in.tellg());
    in.seekg(0);
    const std::unique_ptr<char[]> buf(new char[size + 1]);
    in.read(buf.get(), static_cast<std::streamsize>(size));
    buf[size] = 0;
    const std::size_t n = size < 15044 ? size : 15044;
    std::ofstream out("DO.WAV", std::ios::binary | std::ios::trunc);
    out.write(buf.get(), static_cast<std::streamsize>(n));
    return out ? 0 : 1;
}
