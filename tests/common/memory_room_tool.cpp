// SPDX-License-Identifier: MIT
// For the test scripts: prints why a test that needs BYTES of memory must
// skip here (the address-space limit, the cgroup's memory limit or
// MemAvailable leaves too little), or nothing where the memory is there.
// The debhelper test asks it before its build, the guest tests before they
// boot a guest.
// Usage: wavramp_memory_room BYTES
#include <cstdlib>
#include <iostream>

#include "memory_room.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: wavramp_memory_room BYTES\n";
        return 2;
    }
    std::cout << memoryroom::shortfall(std::strtoull(argv[1], nullptr, 10));
    return 0;
}
