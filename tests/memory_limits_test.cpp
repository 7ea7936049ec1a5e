// SPDX-License-Identifier: MIT
// What the library takes to be the memory a process can still have, read
// from made-up /proc and /sys trees: cgroup v2 and v1, limits above the
// process's own group, swap, a container that sees only its own group, a
// cgroup namespace, mounts over mounts, files that hold nonsense, a
// mountinfo that comes a page at a time, and a machine that tells nothing.
#include "memory_limits.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace ts = testsupport;

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// MemFree stands below MemAvailable, as the page cache that the kernel would
// give back is not free; SwapTotal above SwapFree, as some swap is in use.
std::string meminfo(std::uint64_t availableMiB, std::uint64_t swapMiB) {
    return "MemTotal:       24678060 kB\nMemFree:        " + std::to_string(availableMiB * 512) +
           " kB\nMemAvailable:   " + std::to_string(availableMiB * 1024) +
           " kB\nSwapCached:     1024 kB\nSwapTotal:      " +
           std::to_string((swapMiB + 777) * 1024) +
           " kB\nSwapFree:       " + std::to_string(swapMiB * 1024) + " kB\n";
}

std::string mib(std::uint64_t n) {
    return std::to_string(n * kMiB) + "\n";
}

// This process as the one line of a cgroup.procs file.
std::string thisProcess() {
    return std::to_string(getpid()) + "\n";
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
        // memory.high throttles the group: a limit as good as memory.max.
        {"V2MemoryHigh",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", mib(2048)},
          {v2 + "box/memory.high", mib(600)},
          {v2 + "box/memory.current", mib(100)}},
         500 * kMiB},
        // A v1 limit set on a parent that the mount does not show, as
        // memory.stat tells it; and memory with swap likewise.
        {"V1HierarchicalLimit",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/\n"},
          {v1 + "memory.limit_in_bytes", v1NoLimit},
          {v1 + "memory.usage_in_bytes", mib(24)},
          {v1 + "memory.stat", "cache 0\nhierarchical_memory_limit " + mib(1024) +
                                   "hierarchical_memsw_limit 9223372036854771712\n"}},
         1000 * kMiB},
        {"V1HierarchicalMemswLimit",
         {{"proc/meminfo", meminfo(8000, 4000)},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/\n"},
          {v1 + "memory.limit_in_bytes", v1NoLimit},
          {v1 + "memory.usage_in_bytes", mib(24)},
          {v1 + "memory.memsw.limit_in_bytes", v1NoLimit},
          {v1 + "memory.memsw.usage_in_bytes", mib(24)},
          {v1 + "memory.stat",
           "hierarchical_memory_limit " + mib(1024) + "hierarchical_memsw_limit " + mib(1324)}},
         1300 * kMiB},
        // Swap only where the group may swap: not at a swappiness of 0.
        {"V1SwappinessZero",
         {{"proc/meminfo", meminfo(8000, 4000)},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", mib(1024)},
          {v1 + "box/memory.usage_in_bytes", mib(24)},
          {v1 + "box/memory.swappiness", "0\n"}},
         1000 * kMiB},
        {"V1SwappinessSixty",
         {{"proc/meminfo", meminfo(8000, 4000)},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", mib(1024)},
          {v1 + "box/memory.usage_in_bytes", mib(24)},
          {v1 + "box/memory.swappiness", "60\n"}},
         5000 * kMiB},
        // A memory and swap limit whose usage cannot be read limits nothing.
        {"V1MemswWithoutUsage",
         {{"proc/meminfo", meminfo(8000, 4000)},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", mib(1024)},
          {v1 + "box/memory.usage_in_bytes", mib(24)},
          {v1 + "box/memory.memsw.limit_in_bytes", mib(1100)}},
         5000 * kMiB},
        // In a cgroup namespace the process's path is "/" and a mount made
        // outside it stands two unnamed steps above: the group is the one two
        // levels down that holds this process, not a sibling with a limit of
        // its own.
        {"V1CgroupNamespace",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           "40 36 0:36 /../.. /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
          {"proc/self/cgroup", "4:memory:/\n"},
          {v1 + "a/other/memory.limit_in_bytes", mib(10)},
          {v1 + "a/other/memory.usage_in_bytes", "0\n"},
          {v1 + "a/other/cgroup.procs", "1\n2\n"},
          {v1 + "a/box/memory.limit_in_bytes", mib(1024)},
          {v1 + "a/box/memory.usage_in_bytes", mib(24)},
          {v1 + "a/box/cgroup.procs", "1\n" + thisProcess()},
          {v1 + "a/memory.limit_in_bytes", v1NoLimit},
          {v1 + "a/memory.usage_in_bytes", mib(9000)}},
         1000 * kMiB},
        // The same with the process in a group below the namespace's top.
        {"V2CgroupNamespaceBelowItsTop",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 /.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/job\n"},
          {v2 + "cgroup.controllers", "cpu io memory pids\n"},
          {v2 + "ns/job/cgroup.procs", thisProcess()},
          {v2 + "ns/job/memory.max", "max\n"},
          {v2 + "ns/memory.max", mib(700)},
          {v2 + "ns/memory.current", mib(100)}},
         600 * kMiB},
        // A v2 hierarchy without the memory controller is not looked through.
        {"V2NamespaceWithoutMemoryController",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 /.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/\n"},
          {v2 + "cgroup.controllers", "cpu io pids\n"},
          {v2 + "ns/cgroup.procs", thisProcess()},
          {v2 + "ns/memory.max", mib(700)},
          {v2 + "ns/memory.current", mib(100)}},
         8000 * kMiB},
        // A fresh mount over the one made outside the namespace: the later,
        // visible one is read.
        {"V1MountedAgainOverTheOld",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           "40 36 0:36 /../../.. /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"
           "73 40 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
          {"proc/self/cgroup", "4:memory:/\n"},
          {v1 + "memory.limit_in_bytes", mib(1024)},
          {v1 + "memory.usage_in_bytes", mib(24)}},
         1000 * kMiB},
        // A mount listed later on a directory above hides the hierarchy.
        {"V1MountHiddenByALaterOne",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           std::string(kMountsV1) + "90 27 0:50 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", mib(1024)},
          {v1 + "box/memory.usage_in_bytes", mib(24)}},
         8000 * kMiB},
        // A mount point with a blank, which mountinfo writes as \040.
        {"V2MountPointWithABlank",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/my\\040cgroups rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {"sys/fs/my cgroups/box/memory.max", mib(300)},
          {"sys/fs/my cgroups/box/memory.current", mib(100)}},
         200 * kMiB},
    };
}

// Files that hold no number a limit can be read from, each in place of a
// v1 group's limit of 1 GiB: they limit nothing, and nothing crashes.
std::vector<Tree> oddLimits() {
    const std::string v1 = "sys/fs/cgroup/memory/";
    std::vector<Tree> out;
    const std::pair<const char*, const char*> odd[] = {
        {"Empty", ""},
        {"Max", "max\n"},
        {"PastSixtyFourBits", "18446744073709551616\n"},
        {"FarPastSixtyFourBits", "999999999999999999999999999999\n"},
        {"Negative", "-1\n"},
        {"TextAfterTheNumber", "1073741824abc\n"},
        {"Text", "a lot\n"},
        {"TwoNumbers", "1073741824 5\n"},
    };
    for (const auto& [name, content] : odd) {
        out.push_back({name,
                       {{"proc/meminfo", meminfo(8000, 0)},
                        {"proc/self/mountinfo", kMountsV1},
                        {"proc/self/cgroup", "4:memory:/box\n"},
                        {v1 + "box/memory.limit_in_bytes", content},
                        {v1 + "box/memory.usage_in_bytes", mib(24)}},
                       8000 * kMiB});
    }
    // Lines cut short or odd in the other files.
    out.push_back({"MeminfoCutShort",
                   {{"proc/meminfo", "MemTotal: 24678060 kB\nMemAvailable:\nSwapFree: 12"}},
                   kNone});
    out.push_back({"MeminfoWithoutUnits",
                   {{"proc/meminfo", "MemAvailable: 8192000 kB\nSwapFree: 4096000\n"}},
                   8000 * kMiB});
    out.push_back({"MeminfoPastSixtyFourBits",
                   {{"proc/meminfo", "MemAvailable:   18446744073709551615 kB\n"}},
                   kNone});
    out.push_back({"StatCutShort",
                   {{"proc/meminfo", meminfo(8000, 0)},
                    {"proc/self/mountinfo", kMountsV1},
                    {"proc/self/cgroup", "4:memory:/box\n"},
                    {v1 + "box/memory.limit_in_bytes", mib(1024)},
                    {v1 + "box/memory.usage_in_bytes", mib(324)},
                    {v1 + "box/memory.stat",
                     "total_active_file\ntotal_inactive_file " + std::to_string(100 * kMiB)}},
                   800 * kMiB});
    out.push_back({"MountinfoAndCgroupCutShort",
                   {{"proc/meminfo", meminfo(8000, 0)},
                    {"proc/self/mountinfo", "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup\n37"},
                    {"proc/self/cgroup", "4:memory\n4:memory:\n:"},
                    {v1 + "memory.limit_in_bytes", mib(1024)},
                    {v1 + "memory.usage_in_bytes", mib(24)}},
                   8000 * kMiB});
    return out;
}

void plant(const ts::TempDir& root, const Tree& t) {
    for (const auto& [path, content] : t.files) {
        std::filesystem::create_directories((root / path).parent_path());
        ts::writeFile(root / path, content);
    }
}

class MemoryRoom : public ::testing::TestWithParam<Tree> {};

TEST_P(MemoryRoom, IsWhatTheTightestLimitLeaves) {
    const Tree& t = GetParam();
    ts::TempDir root;
    plant(root, t);
    EXPECT_EQ(wavcore::detail::memoryFigures(root.path().string()).room, t.room);
}

const auto kTreeName = [](const ::testing::TestParamInfo<Tree>& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Trees, MemoryRoom, ::testing::ValuesIn(trees()), kTreeName);
INSTANTIATE_TEST_SUITE_P(OddContents, MemoryRoom, ::testing::ValuesIn(oddLimits()), kTreeName);

// Free memory is MemFree, not MemAvailable's page cache, and no more than
// stands in free blocks of 2 MiB or more where /proc/buddyinfo tells.
TEST(MemoryFree, IsMemFreeInBlocksOfTwoMiBOrMore) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // The order of a 2 MiB block, and blocks of it in two zones: 3 + 5 of
    // 2 MiB, 1 of 4 MiB, beside small ones that do not count.
    std::size_t order = 0;
    while ((page << order) < 2 * kMiB) ++order;
    std::string counts;
    for (std::size_t k = 0; k < order; ++k) counts += " 100";
    const std::string buddyinfo =
        "Node 0, zone    DMA32" + counts + " 3 1\nNode 0, zone   Normal" + counts + " 5 0\n";
    const std::uint64_t large = 8 * (page << order) + (page << (order + 1));
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        std::uint64_t free;
    } cases[] = {
        {"MemFree alone", {{"proc/meminfo", meminfo(8000, 300)}}, 4000 * kMiB},
        {"fewer large blocks",
         {{"proc/meminfo", meminfo(8000, 300)}, {"proc/buddyinfo", buddyinfo}},
         large},
        {"less MemFree than the blocks",
         {{"proc/meminfo", meminfo(2, 0)}, {"proc/buddyinfo", buddyinfo}},
         std::min<std::uint64_t>(kMiB, large)},
        {"a buddyinfo of nonsense",
         {{"proc/meminfo", meminfo(8000, 300)}, {"proc/buddyinfo", "Node 0, zone Normal x y\n"}},
         4000 * kMiB},
        {"nothing", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ts::TempDir root;
        plant(root, {"", c.files, 0});
        EXPECT_EQ(wavcore::detail::memoryFigures(root.path().string()).free, c.free);
    }
}

// The kernel hands mountinfo out a page at a time, whatever a read asks for:
// the memory hierarchy's line after the first page must still be found. A
// FIFO fed in 4 KiB writes, each once the one before is read, does the same.
TEST(MemoryRoomFromPages, FindsTheHierarchyPastTheFirstPage) {
    ts::TempDir root;
    plant(root, {"",
                 {{"proc/meminfo", meminfo(8000, 0)},
                  {"proc/self/cgroup", "4:memory:/box\n"},
                  {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", mib(1024)},
                  {"sys/fs/cgroup/memory/box/memory.usage_in_bytes", mib(24)}},
                 0});
    std::string text;
    for (int i = 0; text.size() < std::size_t{3} * 4096; ++i) {
        text += std::to_string(100 + i) + " 27 0:" + std::to_string(100 + i) + " / /mnt/m" +
                std::to_string(i) + " rw,relatime - tmpfs none rw\n";
    }
    text += kMountsV1;
    const std::string fifo = (root / "proc/self/mountinfo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    // A reader that stops early closes the FIFO: the writer's next write then
    // fails rather than ending the test with SIGPIPE.
    const auto savedPipe = signal(SIGPIPE, SIG_IGN);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        for (std::size_t at = 0; at < text.size(); at += 4096) {
            // Each page is written once the reader has taken the last, or
            // has stopped reading for a second.
            for (int queued = 1, waited = 0;
                 ioctl(fd, FIONREAD, &queued) == 0 && queued > 0 && waited < 1000; ++waited) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const std::size_t n = std::min<std::size_t>(4096, text.size() - at);
            if (write(fd, text.data() + at, n) != static_cast<ssize_t>(n)) break;
        }
        close(fd);
    });
    const std::uint64_t room = wavcore::detail::memoryFigures(root.path().string()).room;
    writer.join();
    signal(SIGPIPE, savedPipe);
    EXPECT_EQ(room, 1000 * kMiB);
}

// A buffer is refused where it and its margin do not fit the room, and has
// huge pages only from 4 MiB on where free memory covers it twice over.
TEST(Fit, RefusesBeyondTheRoomAndGivesHugePagesOnlyWhereFreeMemoryCoversItTwice) {
    using wavcore::detail::Fit;
    using wavcore::detail::fitFor;
    using wavcore::detail::marginFor;
    const std::uint64_t size = 256 * kMiB;
    const std::uint64_t needed = size + marginFor(size);
    const struct {
        std::uint64_t size, room, free;
        Fit fit;
    } cases[] = {
        {size, needed, 2 * needed, Fit::hugePages},
        {size, needed - 1, 2 * needed, Fit::refused},
        {size, kNone, 2 * needed - 1, Fit::plainPages},
        {size, kNone, 0, Fit::plainPages},
        {4 * kMiB, kNone, kNone, Fit::hugePages},
        {4 * kMiB - 1, kNone, kNone, Fit::plainPages},
        {kNone - 1, kNone - 1, kNone, Fit::refused},  // the margin does not wrap round
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.room) + " " +
                     std::to_string(c.free));
        EXPECT_EQ(fitFor(c.size, {c.room, c.free}), c.fit);
    }
}

// The margin holds the page tables of the buffer and a few MiB, and leaves
// a claim of 7/8 of a limit room to load.
TEST(Margin, HoldsThePageTablesAndLeavesSevenEighthsOfALimit) {
    using wavcore::detail::marginFor;
    for (const std::uint64_t limit :
         {std::uint64_t{256} << 20, std::uint64_t{1} << 30, std::uint64_t{16} << 30}) {
        SCOPED_TRACE(limit);
        EXPECT_GE(marginFor(limit), limit / 512 + (std::uint64_t{2} << 20));
        const std::uint64_t claim = limit / 8 * 7;
        EXPECT_LE(claim + marginFor(claim), limit - (std::uint64_t{16} << 20));
    }
}

}  // namespace
