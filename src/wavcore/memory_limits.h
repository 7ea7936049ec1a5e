// SPDX-License-Identifier: MIT
// How much more memory this process can have, as Linux tells it: the limits
// of its memory cgroups and the memory of the whole system. A part of the
// library that is not its API: nothing here is exported or installed.
#ifndef WAVCORE_MEMORY_LIMITS_H
#define WAVCORE_MEMORY_LIMITS_H

#include <cstdint>
#include <string>

namespace wavcore::detail {

// The bytes that can still be had before the kernel refuses them or kills
// the process: what the tightest limit leaves, counting as free the page
// cache that the kernel gives back first, and free swap. Reads
// /proc/self/mountinfo, /proc/self/cgroup, /proc/meminfo and the memory
// controller's files of each cgroup from this process's own up to the top
// that is mounted (cgroup v2: memory.max, memory.swap.max; v1:
// memory.limit_in_bytes, memory.memsw.limit_in_bytes). A figure that cannot
// be read limits nothing. `root` is put in front of every path: empty for
// this machine, a made-up tree in a test.
std::uint64_t memoryRoom(const std::string& root = "");

}  // namespace wavcore::detail

#endif  // WAVCORE_MEMORY_LIMITS_H
