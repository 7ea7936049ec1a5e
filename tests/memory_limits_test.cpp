// SPDX-License-Identifier: MIT
// What the library takes to be the memory a process can still have, read
// from made-up /proc and /sys trees: cgroup v2 and v1, limits above the
// process's own group, swap, a container that sees only its own group, and
// a machine that tells nothing.
#include "memory_limits.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace ts = testsupport;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// MemFree stands below MemAvailable, as the page cache that the kernel would
// give back is not free.
std::string meminfo(std::uint64_t availableMiB, std::uint64_t swapMiB) {
    return "MemTotal:       24678060 kB\nMemFree:        " + std::to_string(availableMiB * 512) +
           " kB\nMemAvailable:   " + std::to_string(availableMiB * 1024) +
           " kB\nSwapTotal:      " + std::to_string(swapMiB * 1024) +
           " kB\nSwapFree:       " + std::to_string(swapMiB * 1024) + " kB\n";
}

// The mount lines of a machine with the one hierarchy, v2 or v1's memory.
const char* const kMountsV2 =
    "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
    "36 27 0:32 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const char* const kMountsV1 =
    "36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n";

struct Tree {
    // cppcheck-suppress unusedStructMember ; it names the test, in the generator below
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // path below the root, content
    std::uint64_t room;
};

std::vector<Tree> trees() {
    const std::string v2 = "sys/fs/cgroup/";
    const std::string v1 = "sys/fs/cgroup/memory/";
    const std::string v1NoLimit = "9223372036854771712\n";
    return {
        {"NothingToRead", {}, kNone},
        {"SystemOnly", {{"proc/meminfo", meminfo(8000, 0)}}, 8000 * kMiB},
        // Swap adds what it holds free.
        {"SystemWithSwap", {{"proc/meminfo", meminfo(8000, 500)}}, 8500 * kMiB},
        // 1 GiB, of which 300 MiB used, 100 MiB of that clean file cache.
        {"V2Group",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", "1073741824\n"},
          {v2 + "box/memory.current", std::to_string(300 * kMiB) + "\n"},
          {v2 + "box/memory.stat", "anon 1000\nactive_file " + std::to_string(60 * kMiB) +
                                       "\ninactive_file " + std::to_string(40 * kMiB) +
                                       "\nshmem 5000\n"}},
         824 * kMiB},
        {"V2NoLimit",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", "max\n"},
          {v2 + "box/memory.current", "1000\n"}},
         8000 * kMiB},
        // The tighter limit stands two levels up.
        {"V2AncestorLimits",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/a/b/c\n"},
          {v2 + "a/b/c/memory.max", "max\n"},
          {v2 + "a/b/memory.max", "max\n"},
          {v2 + "a/memory.max", std::to_string(512 * kMiB) + "\n"},
          {v2 + "a/memory.current", std::to_string(12 * kMiB) + "\n"}},
         500 * kMiB},
        // Swap counts as far as the group may use it and the system has it free.
        {"V2SwapLimited",
         {{"proc/meminfo", meminfo(8000, 4000)},
          {"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", std::to_string(1024 * kMiB) + "\n"},
          {v2 + "box/memory.current", std::to_string(24 * kMiB) + "\n"},
          {v2 + "box/memory.swap.max", std::to_string(300 * kMiB) + "\n"},
          {v2 + "box/memory.swap.current", std::to_string(100 * kMiB) + "\n"}},
         1200 * kMiB},
        // A container that sees its own group as the top of the mount.
        {"V2ContainerMountRoot",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           "36 27 0:32 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/docker/abc\n"},
          {v2 + "memory.max", std::to_string(256 * kMiB) + "\n"},
          {v2 + "memory.current", std::to_string(56 * kMiB) + "\n"}},
         200 * kMiB},
        // A mount of another group than this process's tells nothing of it.
        {"V2MountOfAnotherGroup",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           "36 27 0:32 /docker/abc /sys/fs/cgroup ro,nosuid - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/docker/abcd\n"},
          {v2 + "memory.max", std::to_string(256 * kMiB) + "\n"},
          {v2 + "memory.current", std::to_string(56 * kMiB) + "\n"}},
         8000 * kMiB},
        {"V1Group",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n3:cpu:/\n0::/\n"},
          {v1 + "box/memory.limit_in_bytes", "1073741824\n"},
          {v1 + "box/memory.usage_in_bytes", std::to_string(300 * kMiB) + "\n"},
          {v1 + "box/memory.stat", "cache 1\ntotal_active_file " + std::to_string(60 * kMiB) +
                                       "\ntotal_inactive_file " + std::to_string(40 * kMiB) + "\n"},
          {v1 + "memory.limit_in_bytes", v1NoLimit},
          {v1 + "memory.usage_in_bytes", std::to_string(9000 * kMiB) + "\n"}},
         824 * kMiB},
        // Memory and swap together hold it below memory plus free swap.
        {"V1MemswLimited",
         {{"proc/meminfo", meminfo(8000, 4000)},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", std::to_string(1024 * kMiB) + "\n"},
          {v1 + "box/memory.usage_in_bytes", std::to_string(24 * kMiB) + "\n"},
          {v1 + "box/memory.memsw.limit_in_bytes", std::to_string(1224 * kMiB) + "\n"},
          {v1 + "box/memory.memsw.usage_in_bytes", std::to_string(124 * kMiB) + "\n"}},
         1100 * kMiB},
        // Memory controllers named with others on one v1 hierarchy.
        {"V1SharedHierarchy",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           "40 36 0:36 / /sys/fs/cgroup/memory,blkio rw - cgroup cgroup rw,blkio,memory\n"},
          {"proc/self/cgroup", "4:blkio,memory:/box\n"},
          {"sys/fs/cgroup/memory,blkio/box/memory.limit_in_bytes",
           std::to_string(100 * kMiB) + "\n"},
          {"sys/fs/cgroup/memory,blkio/box/memory.usage_in_bytes", "0\n"}},
         100 * kMiB},
    };
}

class MemoryRoom : public ::testing::TestWithParam<Tree> {};

TEST_P(MemoryRoom, IsWhatTheTightestLimitLeaves) {
    const Tree& t = GetParam();
    ts::TempDir root;
    for (const auto& [path, content] : t.files) {
        std::filesystem::create_directories((root / path).parent_path());
        ts::writeFile(root / path, content);
    }
    EXPECT_EQ(wavcore::detail::memoryRoom(root.path().string()), t.room);
}

INSTANTIATE_TEST_SUITE_P(Trees, MemoryRoom, ::testing::ValuesIn(trees()),
                         [](const ::testing::TestParamInfo<Tree>& info) {
                             return info.param.name;
                         });

}  // namespace
