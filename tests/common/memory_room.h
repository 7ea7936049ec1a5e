// SPDX-License-Identifier: MIT
// How much memory a program started now may take, for the tests that need a
// lot of it (a file that claims 4 GiB of samples makes the program allocate
// and fill 4 GiB). Such a test skips where the memory is not there,
// rather than failing on "memoire insuffisante" or being killed: where the
// program's own memory check would refuse it, or an address-space limit
// would.
#ifndef WAVRAMP_MEMORY_ROOM_H
#define WAVRAMP_MEMORY_ROOM_H

#include <cstdint>
#include <string>

namespace memoryroom {

// Empty when a program that allocates `bytes` fits in the room there is
// (the program's own reading of its memory cgroups' limits, MemAvailable and
// swap, and the address-space limit), with the margin that its check keeps
// for them and 64 MiB for its code, libraries, stack and file buffer; else
// why not, as a test that skips says it.
std::string shortfall(std::uint64_t bytes);

}  // namespace memoryroom

#endif  // WAVRAMP_MEMORY_ROOM_H
