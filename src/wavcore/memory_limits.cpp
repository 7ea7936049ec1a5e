// SPDX-License-Identifier: MIT
#include "memory_limits.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <sstream>
#include <string>

namespace wavcore::detail {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kV1NoLimit = std::uint64_t{1} << 62;

std::uint64_t less(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

std::uint64_t plus(std::uint64_t a, std::uint64_t b) {
    return a > kNoLimit - b ? kNoLimit : a + b;
}

// The whole of a small file of /proc or /sys, read straight with read(2):
// a few such reads cost little beside what a stream costs to set up. Empty
// where it cannot be read.
std::string fileText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    // /proc and /sys give all they have up to the size asked for, so a
    // short read is the end: no second call to be told so.
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) < sizeof chunk) break;
    }
    close(fd);
    return text;
}

// The number that a file of the memory controller holds; kNoLimit where it
// says "max" (cgroup v2's word for none) or cannot be read.
std::uint64_t fileNumber(const std::string& path) {
    std::istringstream in(fileText(path));
    std::uint64_t value = 0;
    if (in >> value) return value;
    return kNoLimit;
}

// The sum of the values of these keys in a file of "key value" lines.
std::uint64_t statSum(const std::string& path, std::initializer_list<const char*> keys) {
    std::istringstream in(fileText(path));
    std::uint64_t sum = 0;
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) sum += value;
    }
    return sum;
}

struct Meminfo {
    std::uint64_t available = kNoLimit;
    std::uint64_t swapFree = 0;
};

Meminfo meminfo(const std::string& root) {
    Meminfo m;
    std::istringstream in(fileText(root + "/proc/meminfo"));
    std::string name;
    std::uint64_t kib = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        if (!(fields >> name >> kib)) continue;
        if (name == "MemAvailable:") m.available = kib * 1024;
        if (name == "SwapFree:") m.swapFree = kib * 1024;
    }
    return m;
}

// What the limits of the cgroup whose directory is `dir` leave.
std::uint64_t groupV2(const std::string& dir, std::uint64_t swapFree) {
    const std::uint64_t max = fileNumber(dir + "memory.max");
    if (max == kNoLimit) return kNoLimit;
    const std::uint64_t used = fileNumber(dir + "memory.current");
    if (used == kNoLimit) return kNoLimit;
    // The kernel takes back clean file pages before it fails a charge.
    const std::uint64_t cache =
        statSum(dir + "memory.stat", {"active_file", "inactive_file", "slab_reclaimable"});
    const std::uint64_t swapMax = fileNumber(dir + "memory.swap.max");
    std::uint64_t swap = swapFree;
    if (swapMax != kNoLimit) {
        const std::uint64_t swapUsed = fileNumber(dir + "memory.swap.current");
        swap = std::min(swap, swapUsed == kNoLimit ? swapMax : less(swapMax, swapUsed));
    }
    return plus(less(max, less(used, cache)), swap);
}

std::uint64_t groupV1(const std::string& dir, std::uint64_t swapFree) {
    // No limit reads as the largest page-aligned signed 64-bit number; the
    // memory and swap limit is never below the memory limit.
    const std::uint64_t limit = fileNumber(dir + "memory.limit_in_bytes");
    if (limit >= kV1NoLimit) return kNoLimit;
    const std::uint64_t used = fileNumber(dir + "memory.usage_in_bytes");
    if (used == kNoLimit) return kNoLimit;
    const std::uint64_t cache =
        statSum(dir + "memory.stat", {"total_active_file", "total_inactive_file"});
    std::uint64_t room = plus(less(limit, less(used, cache)), swapFree);
    // Memory and swap together, where the kernel accounts for swap.
    const std::uint64_t both = fileNumber(dir + "memory.memsw.limit_in_bytes");
    const std::uint64_t bothUsed = fileNumber(dir + "memory.memsw.usage_in_bytes");
    if (both != kNoLimit && bothUsed != kNoLimit) {
        room = std::min(room, less(both, less(bothUsed, cache)));
    }
    return room;
}

// Whether a comma-separated list (a v1 hierarchy's controllers, a mount's
// options) names the memory controller.
bool namesMemory(const std::string& list) {
    return ("," + list + ",").find(",memory,") != std::string::npos;
}

// Where a cgroup hierarchy is mounted, and which of its cgroups is mounted
// there (not the top one in a container that sees only its own).
struct Mount {
    std::string point;
    std::string root;
};

struct Hierarchies {
    Mount v2;
    Mount v1Memory;
};

Hierarchies mounts(const std::string& root) {
    Hierarchies h;
    std::istringstream in(fileText(root + "/proc/self/mountinfo"));
    for (std::string line; std::getline(in, line);) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        std::istringstream fields(line);
        std::string skip;
        Mount m;
        fields >> skip >> skip >> skip >> m.root >> m.point;
        while (fields >> skip && skip != "-") {
        }
        std::string type;
        std::string source;
        std::string super;
        if (!(fields >> type >> source >> super)) continue;
        Mount* const slot = type == "cgroup2"                        ? &h.v2
                            : type == "cgroup" && namesMemory(super) ? &h.v1Memory
                                                                     : nullptr;
        if (slot != nullptr && slot->point.empty()) *slot = m;
    }
    return h;
}

// The room that the cgroup at `path` of this hierarchy and each cgroup above
// it leave, as far up as the mount shows.
template <typename Group>
void limitByGroups(std::uint64_t& room, const Mount& mount, std::string path,
                   const std::string& root, std::uint64_t swapFree, Group group) {
    if (mount.point.empty()) return;
    if (mount.root != "/") {
        const bool below = path.compare(0, mount.root.size(), mount.root) == 0 &&
                           (path.size() == mount.root.size() || path[mount.root.size()] == '/');
        if (!below) return;
        path.erase(0, mount.root.size());
    }
    for (;;) {
        while (!path.empty() && path.back() == '/') path.pop_back();
        std::string dir = root;
        dir += mount.point;
        dir += path;
        dir += '/';
        room = std::min(room, group(dir, swapFree));
        if (path.empty()) return;
        path.erase(path.rfind('/'));
    }
}

}  // namespace

std::uint64_t memoryRoom(const std::string& root) {
    const Meminfo m = meminfo(root);
    std::uint64_t room = plus(m.available, m.swapFree);
    const Hierarchies h = mounts(root);
    // "0::PATH" for cgroup v2, "N:CONTROLLERS:PATH" for a v1 hierarchy.
    std::istringstream self(fileText(root + "/proc/self/cgroup"));
    for (std::string line; std::getline(self, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            limitByGroups(room, h.v2, path, root, m.swapFree, groupV2);
        } else if (namesMemory(controllers)) {
            limitByGroups(room, h.v1Memory, path, root, m.swapFree, groupV1);
        }
    }
    return room;
}

}  // namespace wavcore::detail
