// SPDX-License-Identifier: MIT
// How much more memory this process can have, as Linux tells it: the limits
// of its memory cgroups and the memory of the whole system. A part of the
// library that is not its API: nothing here is exported or installed.
#ifndef WAVCORE_MEMORY_LIMITS_H
#define WAVCORE_MEMORY_LIMITS_H

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace wavcore::detail {

// The bytes that this process can still have before the kernel refuses
// them, throttles the process or kills it: what the tightest limit leaves,
// counting as free the page cache that the kernel gives back first, and the
// swap that the process may use. The largest number where nothing limits it.
//
// Reads /proc/meminfo, /proc/sys/vm/swappiness, /proc/self/mountinfo,
// /proc/self/cgroup and the memory controller's files of each cgroup of this
// process, from its own up to the top of the mount that shows it (cgroup v2:
// memory.max, memory.high, memory.swap.max; v1: memory.limit_in_bytes,
// memory.memsw.limit_in_bytes, the hierarchical limits of memory.stat,
// memory.swappiness). A figure that cannot be read limits nothing. `root` is
// put in front of every path: empty for this machine, a made-up tree in a
// test. 0 where the reading itself runs out of memory (a failed allocation,
// or ENOMEM from the kernel): memory is short then, and nothing fits.
std::uint64_t memoryRoom(const std::string& root = "") noexcept;

// What a process takes beside a buffer of `size` bytes once it has filled
// it, and that the room must hold too: the page tables of the buffer (8
// bytes for each 4 KiB page, size / 512) and what the process allocates after
// it has looked, twice over, and 4 MiB for the rest. Measured in a 1 GiB
// cgroup v1 group: a buffer that left less than 2.3 MiB (1022 MiB) or 0.8
// MiB (in 256 MiB) of the room unused was killed as it was filled.
constexpr std::uint64_t marginFor(std::uint64_t size) {
    return size / 256 + (std::uint64_t{4} << 20);
}

// Whether a buffer of `size` bytes and its margin fit in `room`.
bool bufferFits(std::uint64_t size, std::uint64_t room);

// The whole of a file of /proc or /sys, read with `readFn` (read(2), but
// another in a test). Some files (mountinfo) come a page at a time whatever
// is asked for, so only a read that gives 0 is the end, and an interrupted
// read is tried again. Empty where the file cannot be opened or a read
// fails. A failed allocation, or ENOMEM from the kernel, throws
// std::bad_alloc, which memoryRoom turns into no room.
using ReadFunction = ssize_t (*)(int fd, void* buf, std::size_t count);
std::string fileText(const std::string& path, ReadFunction readFn = ::read);

}  // namespace wavcore::detail

#endif  // WAVCORE_MEMORY_LIMITS_H
