// SPDX-License-Identifier: MIT
// How much memory a program started now may take, for the tests that need a
// lot of it (a file that claims 4 GiB of samples makes the program allocate
// and fill 4 GiB). Such a test steps aside where the memory is not there,
// rather than failing on "memoire insuffisante" or being killed: where the
// program's own memory check would refuse it, or an address-space limit
// would.
#ifndef WAVRAMP_MEMORY_ROOM_H
#define WAVRAMP_MEMORY_ROOM_H

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "memory_limits.h"

namespace memoryroom {

struct Room {
    std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
    std::string limitedBy;  // what leaves that much; empty when nothing limits it
};

inline void limit(Room& room, std::uint64_t bytes, const std::string& by) {
    if (bytes < room.bytes) room = {bytes, by};
}

// Where the memory hierarchies are mounted on a machine that has not moved
// them: cgroup v2's, and cgroup v1's memory controller's.
inline constexpr const char* kCgroupV2Mount = "/sys/fs/cgroup";
inline constexpr const char* kCgroupV1Mount = "/sys/fs/cgroup/memory";

// This process's cgroups, from /proc/self/cgroup: "0::PATH" for cgroup v2,
// "N:...memory...:PATH" for v1's memory hierarchy; empty where it has none.
struct OwnCgroups {
    std::string v2;
    std::string v1Memory;
};

inline OwnCgroups ownCgroups() {
    OwnCgroups own;
    std::ifstream self("/proc/self/cgroup");
    for (std::string line; std::getline(self, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            own.v2 = path;
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            own.v1Memory = path;
        }
    }
    return own;
}

// A figure of /proc/meminfo ("MemAvailable:", "MemFree:"), in bytes; 0
// where it is not there.
inline std::uint64_t meminfoBytes(const std::string& key) {
    std::ifstream meminfo("/proc/meminfo");
    for (std::string line; std::getline(meminfo, line);) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kib = 0;
        if (fields >> name >> kib && name == key) return kib * 1024;
    }
    return 0;
}

inline Room room() {
    Room r;
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        limit(r, as.rlim_cur, "the address-space limit (ulimit -v)");
    }
    // The program's own reading: its memory cgroups' limits as the mounts
    // show them, and the memory and swap available.
    limit(r, wavcore::detail::memoryRoom(),
          "the memory check (the memory cgroups' limits, MemAvailable and swap)");
    return r;
}

// What a program needs beside the bytes it asks for and the margin that its
// check keeps for them: its code, libraries, stack and file buffer, with a
// wide margin.
inline constexpr std::uint64_t kProgramBytes = std::uint64_t{64} << 20;

inline std::string gib(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
    return text;
}

// Empty when a program that allocates `bytes` fits in the room there is;
// else why not, as a test that steps aside says it.
inline std::string shortfall(std::uint64_t bytes) {
    if (bytes == 0) return "";
    const std::uint64_t needed = bytes + wavcore::detail::marginFor(bytes) + kProgramBytes;
    const Room r = room();
    if (needed <= r.bytes) return "";
    return "needs " + gib(needed) + " of memory; " + r.limitedBy + " leaves " + gib(r.bytes);
}

}  // namespace memoryroom

#endif  // WAVRAMP_MEMORY_ROOM_H
