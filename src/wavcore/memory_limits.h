// SPDX-License-Identifier: MIT
// How much more memory this process can have, as Linux tells it: the limits
// of its memory cgroups and the memory of the whole system. A part of the
// library that is not its API: nothing here is exported or installed.
#ifndef WAVCORE_MEMORY_LIMITS_H
#define WAVCORE_MEMORY_LIMITS_H

#include <cstdint>
#include <limits>
#include <string>

namespace wavcore::detail {

struct MemoryFigures {
    // The bytes that can still be had before the kernel refuses them,
    // throttles the process or kills it: what the tightest limit leaves,
    // counting as free the page cache that the kernel gives back first, and
    // the swap that the process may use. The largest number where nothing
    // limits it.
    std::uint64_t room = std::numeric_limits<std::uint64_t>::max();
    // Memory that holds nothing at all (MemFree): no page cache to take back
    // first; and, where /proc/buddyinfo tells, no more of it than stands in
    // free blocks of 2 MiB or more, which a huge page is had from without
    // compacting memory first. 0 where it cannot be read.
    std::uint64_t free = 0;
};

// Reads /proc/meminfo, /proc/buddyinfo, /proc/self/mountinfo, /proc/self/cgroup and the memory
// controller's files of each cgroup of this process, from its own up to the
// top of the mount that shows it (cgroup v2: memory.max, memory.high,
// memory.swap.max; v1: memory.limit_in_bytes, memory.memsw.limit_in_bytes,
// the hierarchical limits of memory.stat, memory.swappiness). A figure that
// cannot be read limits nothing. `root` is put in front of every path: empty
// for this machine, a made-up tree in a test.
MemoryFigures memoryFigures(const std::string& root = "");

// What a process takes beside a buffer of `size` bytes once it has filled
// it, and that the room must hold too: the page tables of the buffer (8
// bytes for each 4 KiB page, size / 512) and what the process allocates after
// it has looked, twice over, and 4 MiB for the rest. Measured in a 1 GiB
// cgroup v1 group: a buffer that left less than 2.3 MiB (1022 MiB) or 0.8
// MiB (in 256 MiB) of the room unused was killed as it was filled.
constexpr std::uint64_t marginFor(std::uint64_t size) {
    return size / 256 + (std::uint64_t{4} << 20);
}

// What a buffer of `size` bytes may be given where the memory is as `m`
// says: refused where it and its margin are more than the room; else
// transparent huge pages (from two of them, 4 MiB, on) where memory that
// holds nothing, in free blocks of 2 MiB or more, covers it and its margin
// twice over, and plain pages
// elsewhere. A fill on huge pages takes a page fault per 2 MiB rather than
// per 4 KiB, but where the kernel must first take page cache back or compact
// memory to make them, it is slower than one without.
enum class Fit { refused, plainPages, hugePages };
Fit fitFor(std::uint64_t size, const MemoryFigures& m);

}  // namespace wavcore::detail

#endif  // WAVCORE_MEMORY_LIMITS_H
