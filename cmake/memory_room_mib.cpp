// SPDX-License-Identifier: MIT
// Prints, in MiB, the memory that the library's check finds this process
// can still have: the build sizes its memory guard by it.
#include <cstdio>

#include "memory_limits.h"

int main() {
    std::printf("%llu\n", static_cast<unsigned long long>(wavcore::detail::memoryRoom() >> 20));
    return 0;
}
