// SPDX-License-Identifier: MIT
// How much memory a program started now may take, for the tests that need a
// lot of it (a file that claims 4 GiB of samples makes the program allocate
// and fill 4 GiB). Such a test steps aside where the memory is not there,
// rather than failing on "memoire insuffisante" or being killed.
#ifndef WAVRAMP_MEMORY_ROOM_H
#define WAVRAMP_MEMORY_ROOM_H

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace memoryroom {

struct Room {
    std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
    std::string limitedBy;  // what leaves that much; empty when nothing limits it
};

inline void limit(Room& room, std::uint64_t bytes, const std::string& by) {
    if (bytes < room.bytes) room = {bytes, by};
}

// The number at the start of a file; false where there is none (cgroup v2
// writes "max" for no limit).
inline bool readNumber(const std::string& path, std::uint64_t& value) {
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

// The value of `key` in a file of "key value" lines (memory.stat).
inline std::uint64_t statValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string name;
    std::uint64_t value = 0;
    while (in >> name >> value) {
        if (name == key) return value;
    }
    return 0;
}

// The files of one cgroup version's memory controller.
struct CgroupFiles {
    const char* mount;
    const char* max;
    const char* current;
    const char* inactive;  // the key of memory.stat for inactive file pages
};
inline constexpr CgroupFiles kCgroupV2{"/sys/fs/cgroup", "memory.max", "memory.current",
                                       "inactive_file"};
inline constexpr CgroupFiles kCgroupV1{"/sys/fs/cgroup/memory", "memory.limit_in_bytes",
                                       "memory.usage_in_bytes", "total_inactive_file"};

// The limit of the cgroup at `path` and of each one above it, less what it
// uses, its cache of inactive file pages aside (the kernel gives those back
// first).
inline void limitByCgroup(Room& room, const CgroupFiles& files, std::string path) {
    for (;;) {
        const std::string dir = files.mount + (path == "/" ? "" : path) + "/";
        std::uint64_t limitBytes = 0;
        std::uint64_t used = 0;
        if (readNumber(dir + files.max, limitBytes) && readNumber(dir + files.current, used)) {
            const std::uint64_t cache = statValue(dir + "memory.stat", files.inactive);
            used = used > cache ? used - cache : 0;
            limit(room, limitBytes > used ? limitBytes - used : 0,
                  "the cgroup's memory limit (" + dir + files.max + ")");
        }
        if (path.empty() || path == "/") return;
        path.resize(path.rfind('/'));
        if (path.empty()) path = "/";
    }
}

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

inline void limitByCgroups(Room& room) {
    const OwnCgroups own = ownCgroups();
    if (!own.v2.empty()) limitByCgroup(room, kCgroupV2, own.v2);
    if (!own.v1Memory.empty()) limitByCgroup(room, kCgroupV1, own.v1Memory);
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
    limitByCgroups(r);
    if (const std::uint64_t available = meminfoBytes("MemAvailable:"); available > 0) {
        limit(r, available, "the memory available (MemAvailable)");
    }
    return r;
}

// What a program needs beside the bytes it asks for: its code, libraries,
// stack and file buffer, with a wide margin.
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
    const std::uint64_t needed = bytes + kProgramBytes;
    const Room r = room();
    if (needed <= r.bytes) return "";
    return "needs " + gib(needed) + " of memory; " + r.limitedBy + " leaves " + gib(r.bytes);
}

}  // namespace memoryroom

#endif  // WAVRAMP_MEMORY_ROOM_H
