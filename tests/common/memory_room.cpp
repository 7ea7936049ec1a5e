// SPDX-License-Identifier: MIT
#include "memory_room.h"

#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "memory_limits.h"

namespace memoryroom {
namespace {

struct Room {
    std::uint64_t bytes = std::numeric_limits<std::uint64_t>::max();
    std::string limitedBy;  // what leaves that much; empty when nothing limits it
};

void limit(Room& room, std::uint64_t bytes, const std::string& by) {
    if (bytes < room.bytes) room = {bytes, by};
}

Room room() {
    Room r;
    rlimit as{};
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        limit(r, as.rlim_cur, "the address-space limit (ulimit -v)");
    }
    limit(r, wavcore::detail::memoryRoom(),
          "the memory check (the memory cgroups' limits, MemAvailable and swap)");
    return r;
}

// What a program needs beside the bytes it asks for and the margin that its
// check keeps for them, with a wide margin.
constexpr std::uint64_t kProgramBytes = std::uint64_t{64} << 20;

std::string gib(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1 << 30));
    return text;
}

}  // namespace

std::string shortfall(std::uint64_t bytes) {
    if (bytes == 0) return "";
    const std::uint64_t needed = bytes + wavcore::detail::marginFor(bytes) + kProgramBytes;
    const Room r = room();
    if (needed <= r.bytes) return "";
    return "needs " + gib(needed) + " of memory; " + r.limitedBy + " leaves " + gib(r.bytes);
}

}  // namespace memoryroom
