// SPDX-License-Identifier: MIT
// What the library takes to be the memory a process can still have, read
// from made-up /proc and /sys trees: cgroup v2 and v1, limits above the
// process's own group, swap, a container that sees only its own group, a
// cgroup namespace, mounts over mounts, files that hold nonsense, a
// mountinfo that comes a page at a time, and a machine that tells nothing.
#include "memory_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"

namespace ts = testsupport;

namespace {
// Scalar new, through which the memory check's strings and lists allocate,
// counts its calls and fails the one with this number (0: none).
long g_newCalls = 0;
long g_failNew = 0;

// Out of line, so that the compiler does not pair a free with the new it sees.
[[gnu::noinline]] void* heapBlock(std::size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void heapRelease(void* p) {
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
    if (++g_newCalls == g_failNew) throw std::bad_alloc();
    if (void* p = heapBlock(size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    heapRelease(p);
}
void operator delete(void* p, std::size_t /*size*/) noexcept {
    heapRelease(p);
}

// A shim over the calls by which the check opens and lists what it reads:
// this binary is linked with -Wl,--wrap for each (the 64-bit forms are a
// 32-bit build's). A call on a path that ends in a fault's path fails with
// its errno; with g_untyped, readdir types every entry DT_UNKNOWN, as a
// file system without d_type does.
namespace {
enum class Call { kOpen, kOpendir, kReaddir };
struct Fault {
    Call call;
    const char* pathEnd;
    int error;
};
std::vector<Fault> g_faults;
bool g_untyped = false;
DIR* g_failingListing = nullptr;  // the listing whose readdir fails
int g_listingError = 0;

// The errno of the fault on `call` for `path`; 0 for none.
int faultFor(Call call, const char* path) {
    const std::string_view p = path;
    for (const Fault& f : g_faults) {
        const std::string_view end = f.pathEnd;
        if (f.call == call && p.size() >= end.size() &&
            p.compare(p.size() - end.size(), end.size(), end) == 0) {
            return f.error;
        }
    }
    return 0;
}

template <typename Entry>
Entry* listed(const DIR* dir, Entry* entry) {
    if (dir == g_failingListing && g_failingListing != nullptr) {
        errno = g_listingError;
        return nullptr;
    }
    if (entry != nullptr && g_untyped) entry->d_type = DT_UNKNOWN;
    return entry;
}

// open(2) or open64(2) through `real`, unless a fault fails it; the mode
// is taken where the flags ask for one.
using OpenFunction = int (*)(const char* path, int flags, ...);
int shimOpen(OpenFunction real, const char* path, int flags, va_list args) {
    const int mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, int) : 0;
    if (const int e = faultFor(Call::kOpen, path)) {
        errno = e;
        return -1;
    }
    return real(path, flags, mode);
}
}  // namespace

// The linker's names for the wrapped and the real calls.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
DIR* __real_opendir(const char* path);
int __real_closedir(DIR* dir);
dirent* __real_readdir(DIR* dir);
dirent64* __real_readdir64(DIR* dir);

int __wrap_open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = shimOpen(__real_open, path, flags, args);
    va_end(args);
    return fd;
}
int __wrap_open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = shimOpen(__real_open64, path, flags, args);
    va_end(args);
    return fd;
}
DIR* __wrap_opendir(const char* path) {
    if (const int e = faultFor(Call::kOpendir, path)) {
        errno = e;
        return nullptr;
    }
    DIR* const dir = __real_opendir(path);
    if (const int e = faultFor(Call::kReaddir, path)) {
        g_failingListing = dir;
        g_listingError = e;
    }
    return dir;
}
// A closed listing's address may come back for another, opened by a call
// that the shim does not see (fdopendir, in a static libstdc++).
int __wrap_closedir(DIR* dir) {
    if (dir == g_failingListing) g_failingListing = nullptr;
    return __real_closedir(dir);
}
dirent* __wrap_readdir(DIR* dir) {
    return listed(dir, __real_readdir(dir));
}
dirent64* __wrap_readdir64(DIR* dir) {
    return listed(dir, __real_readdir64(dir));
}
}
// NOLINTEND(bugprone-reserved-identifier)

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
    // Where below the root the check is told its root is: a row whose
    // mount point is not a path reads beside it.
    const char* under = "";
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
        // cgroup v2 has no swappiness per group: its reclaim takes the
        // system's, and at 0 swaps nothing out.
        {"V2SwappinessZero",
         {{"proc/meminfo", meminfo(8000, 4000)},
          {"proc/sys/vm/swappiness", "0\n"},
          {"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", mib(1024)},
          {v2 + "box/memory.current", mib(24)}},
         1000 * kMiB},
        {"V2SwappinessSixty",
         {{"proc/meminfo", meminfo(8000, 4000)},
          {"proc/sys/vm/swappiness", "60\n"},
          {"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", mib(1024)},
          {v2 + "box/memory.current", mib(24)}},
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
        // A mount whose root has a named step after its ".." steps stands
        // beside the namespace's top, not above it: it cannot hold this
        // process's group, and is not looked through (decoys there, at its
        // top and a level down, where a search from one step up would look,
        // list this process with tight limits).
        {"V2MountBesideTheNamespace",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 /../x /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/\n"},
          {v2 + "cgroup.controllers", "cpu io memory pids\n"},
          {v2 + "cgroup.procs", thisProcess()},
          {v2 + "memory.max", mib(10)},
          {v2 + "memory.current", "0\n"},
          {v2 + "decoy/cgroup.procs", thisProcess()},
          {v2 + "decoy/memory.max", mib(20)},
          {v2 + "decoy/memory.current", "0\n"}},
         8000 * kMiB},
        // A process moved out of its cgroup namespace's top (a/ns) sees its
        // group as "/../..."; a mount made outside the namespace shows it, a
        // level below the top of the mount.
        {"V1GroupBesideTheNamespacesTop",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           "40 36 0:36 /../.. /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
          {"proc/self/cgroup", "4:memory:/../../limited\n"},
          {v1 + "a/ns/memory.limit_in_bytes", mib(10)},
          {v1 + "a/ns/memory.usage_in_bytes", "0\n"},
          {v1 + "limited/memory.limit_in_bytes", mib(1024)},
          {v1 + "limited/memory.usage_in_bytes", mib(24)},
          {v1 + "limited/cgroup.procs", thisProcess()}},
         1000 * kMiB},
        // The same group seen from a namespace one level lower (its top
        // a/ns/sub): the path has one ".." step less than the mount's root,
        // and the group stands two levels below the mount's top, beside a
        // decoy that the path's own depth would reach.
        {"V1GroupWithFewerStepsUpThanTheMount",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           "40 36 0:36 /../.. /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
          {"proc/self/cgroup", "4:memory:/../limited\n"},
          {v1 + "a/limited/memory.limit_in_bytes", mib(1024)},
          {v1 + "a/limited/memory.usage_in_bytes", mib(24)},
          {v1 + "a/limited/cgroup.procs", thisProcess()},
          {v1 + "limited/memory.limit_in_bytes", mib(10)},
          {v1 + "limited/memory.usage_in_bytes", "0\n"},
          {v1 + "limited/cgroup.procs", thisProcess()}},
         1000 * kMiB},
        // A group beside the namespace's top, below a mount of a group beside
        // it too: the path names it below the mount's root.
        {"V2GroupBelowAMountBesideTheNamespace",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 /../x /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/../x/y\n"},
          {v2 + "cgroup.controllers", "memory\n"},
          {v2 + "y/memory.max", mib(300)},
          {v2 + "y/memory.current", mib(100)}},
         200 * kMiB},
        // A mount made inside the namespace shows no group outside it: the
        // path's ".." is not a way out of the mount point.
        {"V2GroupOutsideAMountMadeInside",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/cgroup/inner rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/../outer\n"},
          {v2 + "inner/cgroup.controllers", "memory\n"},
          {v2 + "outer/memory.max", mib(10)},
          {v2 + "outer/memory.current", "0\n"}},
         8000 * kMiB},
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
        // A mount point with a backslash, which mountinfo writes as \134;
        // the escape's digits are read in their order.
        {"V2MountPointWithABackslash",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/a\\134b rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {"sys/fs/a\\b/box/memory.max", mib(300)},
          {"sys/fs/a\\b/box/memory.current", mib(100)}},
         200 * kMiB},
        // A backslash not followed by three octal digits, and digits after
        // other characters (a container's hexadecimal id), stay as written.
        {"V2MountPointWithABackslashBeforeOtherDigits",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/a\\089 rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {"sys/fs/a\\089/box/memory.max", mib(300)},
          {"sys/fs/a\\089/box/memory.current", mib(100)}},
         200 * kMiB},
        {"V2MountPointWithABackslashBeforeAThirdDigitThatIsNot",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/a\\018 rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {"sys/fs/a\\018/box/memory.max", mib(300)},
          {"sys/fs/a\\018/box/memory.current", mib(100)}},
         200 * kMiB},
        {"V2MountPointWithAHexadecimalId",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/c0ffee123 rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {"sys/fs/c0ffee123/box/memory.max", mib(300)},
          {"sys/fs/c0ffee123/box/memory.current", mib(100)}},
         200 * kMiB},
        // Where /proc/meminfo cannot be read, v1's figure for no limit (the
        // largest page-aligned signed 64-bit number) limits nothing, and so
        // does any limit from 2^62 up; one below it is a limit.
        {"V1NoLimitWithoutMeminfo",
         {{"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", v1NoLimit},
          {v1 + "box/memory.usage_in_bytes", mib(24)}},
         kNone},
        {"V1LimitOfTwoToTheSixtyTwo",
         {{"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", "4611686018427387904\n"},
          {v1 + "box/memory.usage_in_bytes", mib(24)},
          {v1 + "memory.limit_in_bytes", "4611686018427387904\n"},
          {v1 + "memory.usage_in_bytes", mib(1900)},
          {v1 + "memory.stat", "hierarchical_memory_limit " + mib(2048)}},
         kNone},
        {"V1LimitJustBelowTwoToTheSixtyTwo",
         {{"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", "4611686018427383808\n"},
          {v1 + "box/memory.usage_in_bytes", mib(24)}},
         4611686018427383808 - 24 * kMiB},
        // A group above the process's own with no limit of its own, whose
        // memory.stat has a hierarchical limit from above the mount: the
        // own group's figures hold that limit, and the usage of the group
        // above (its other children's) is not held against it again.
        {"V1GroupAboveWithOnlyAHierarchicalLimit",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", mib(1024)},
          {v1 + "box/memory.usage_in_bytes", mib(24)},
          {v1 + "box/memory.stat", "hierarchical_memory_limit " + mib(1024)},
          {v1 + "memory.limit_in_bytes", v1NoLimit},
          {v1 + "memory.usage_in_bytes", mib(1900)},
          {v1 + "memory.stat", "hierarchical_memory_limit " + mib(2048)}},
         1000 * kMiB},
        // A v2 limit whose group's usage cannot be read limits nothing.
        {"V2LimitWithoutCurrent",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", mib(1024)}},
         8000 * kMiB},
        // The largest numbers a file can hold are read as numbers: a limit of
        // 2^64 - 2 with nothing else to go by.
        {"V2LimitOfSixtyFourBits",
         {{"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", "18446744073709551614\n"},
          {v2 + "box/memory.current", "0\n"}},
         kNone - 1},
        // A hierarchy mounted with an empty source ("mount -t cgroup2 '' DIR")
        // shows as two blanks in a row: an empty field, not a missing one.
        {"V2MountWithAnEmptySource",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/cgroup rw,nosuid - cgroup2  rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", mib(300)},
          {v2 + "box/memory.current", mib(100)}},
         200 * kMiB},
        {"V1MountWithAnEmptySource",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup  rw,memory\n"},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", mib(300)},
          {v1 + "box/memory.usage_in_bytes", mib(100)}},
         200 * kMiB},
        // A v1 hierarchy mounted with another source than "cgroup", and one
        // whose controllers stand around memory, limit like any other.
        {"V1MountSourceNone",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup none rw,memory\n"},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", mib(300)},
          {v1 + "box/memory.usage_in_bytes", mib(100)}},
         200 * kMiB},
        {"V1MemoryBetweenOtherControllers",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           "40 36 0:36 / /sys/fs/cgroup/bmd rw - cgroup cgroup rw,blkio,memory,devices\n"},
          {"proc/self/cgroup", "4:blkio,memory,devices:/box\n"},
          {"sys/fs/cgroup/bmd/box/memory.limit_in_bytes", mib(300)},
          {"sys/fs/cgroup/bmd/box/memory.usage_in_bytes", mib(100)}},
         200 * kMiB},
        // A tmpfs mounted later at the same point hides a cgroup2 mount.
        {"V2MountHiddenByALaterOne",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           std::string(kMountsV2) + "90 27 0:50 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", mib(300)},
          {v2 + "box/memory.current", mib(100)}},
         8000 * kMiB},
        // The directory that holds the mount point is not a group: its
        // memory.max limits nothing.
        {"V2MemoryMaxAboveTheMountPoint",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", mib(300)},
          {v2 + "box/memory.current", mib(100)},
          {"sys/fs/memory.max", mib(10)},
          {"sys/fs/memory.current", "0\n"}},
         200 * kMiB},
        // The escapes of a mount point: one at its very end (a name that
        // ends in a blank), one with the digit 7, and backslashes before
        // digits that are not all octal, which stay as written.
        {"V2MountPointEndingInAnEscape",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/cg\\040 rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {"sys/fs/cg /box/memory.max", mib(300)},
          {"sys/fs/cg /box/memory.current", mib(100)}},
         200 * kMiB},
        {"V2MountPointWithAnEscapeOfTheDigitSeven",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/a\\047b rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {"sys/fs/a'b/box/memory.max", mib(300)},
          {"sys/fs/a'b/box/memory.current", mib(100)}},
         200 * kMiB},
        {"V2MountPointWithABackslashBeforeASecondDigitThatIsNot",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/a\\181 rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {"sys/fs/a\\181/box/memory.max", mib(300)},
          {"sys/fs/a\\181/box/memory.current", mib(100)}},
         200 * kMiB},
        {"V2MountPointWithABackslashBeforeAFirstDigitThatIsNot",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 / /sys/fs/a\\813 rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {"sys/fs/a\\813/box/memory.max", mib(300)},
          {"sys/fs/a\\813/box/memory.current", mib(100)}},
         200 * kMiB},
        // A v1 limit whose usage cannot be read limits nothing.
        {"V1LimitWithoutUsage",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", mib(300)}},
         8000 * kMiB},
        // "max" is no limit at all, however much the group uses.
        {"V2MaxIsNoLimitWhateverItUses",
         {{"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", "max\n"},
          {v2 + "box/memory.current", mib(5000)}},
         kNone},
        // A memory and swap limit of 2^62 is none, even beside a room
        // larger than it leaves.
        {"V1MemswLimitOfTwoToTheSixtyTwo",
         {{"proc/meminfo", "MemAvailable:   18014398509481983 kB\nSwapFree:       1073741824 kB\n"},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", "4611686018427383808\n"},
          {v1 + "box/memory.usage_in_bytes", mib(24)},
          {v1 + "box/memory.memsw.limit_in_bytes", "4611686018427387904\n"},
          {v1 + "box/memory.memsw.usage_in_bytes", mib(24)}},
         4611686018427383808 - 24 * kMiB + (std::uint64_t{1} << 40)},
        // The lines of /proc/self/cgroup that name no group: an empty path,
        // a relative one, and a line with one colon only.
        {"V1CgroupLineWithAnEmptyPath",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV1},
          {"proc/self/cgroup", "4:memory:\n"},
          {v1 + "memory.limit_in_bytes", mib(300)},
          {v1 + "memory.usage_in_bytes", mib(100)}},
         8000 * kMiB},
        // (Below a mount made outside the namespace, which is searched for a
        // group as deep as the path is, one that holds this process.)
        {"V1CgroupLineWithARelativePath",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo",
           "40 36 0:36 /.. /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
          {"proc/self/cgroup", "4:memory:box\n"},
          {v1 + "ns/box/cgroup.procs", thisProcess()},
          {v1 + "ns/box/memory.limit_in_bytes", mib(300)},
          {v1 + "ns/box/memory.usage_in_bytes", mib(100)}},
         8000 * kMiB},
        {"V2CgroupLineWithOneColon",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", kMountsV2},
          {"proc/self/cgroup", "/:\n"},
          {v2 + ":/memory.max", mib(300)},
          {v2 + ":/memory.current", mib(100)},
          {v2 + "memory.max", mib(300)},
          {v2 + "memory.current", mib(100)}},
         8000 * kMiB},
        // A "-" in the first fields of a mountinfo line is not its separator.
        {"V2MountinfoWithADashBeforeTheSeparator",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 - / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/box\n"},
          {v2 + "box/memory.max", mib(300)},
          {v2 + "box/memory.current", mib(100)}},
         200 * kMiB},
        // Mount roots written oddly: "/../" is one step up, and a path
        // "/../job" below it is searched for; ".." without its slash is one
        // step up too; "//" is the namespace's own top, not above it, so
        // nothing below it is searched for.
        {"V2MountRootOneStepUpWithATrailingSlash",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 /../ /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/../job\n"},
          {v2 + "cgroup.controllers", "memory\n"},
          {v2 + "job/cgroup.procs", thisProcess()},
          {v2 + "job/memory.max", mib(300)},
          {v2 + "job/memory.current", mib(100)}},
         200 * kMiB},
        {"V2MountRootOneStepUpWithoutASlash",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 .. /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/\n"},
          {v2 + "cgroup.controllers", "memory\n"},
          {v2 + "ns/cgroup.procs", thisProcess()},
          {v2 + "ns/memory.max", mib(300)},
          {v2 + "ns/memory.current", mib(100)}},
         200 * kMiB},
        {"V2MountRootOfTwoSlashesIsNotAboveTheNamespace",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "36 27 0:32 // /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
          {"proc/self/cgroup", "0::/\n"},
          {v2 + "cgroup.controllers", "memory\n"},
          // A search at any depth would find this process.
          {v2 + "cgroup.procs", thisProcess()},
          {v2 + "memory.max", mib(300)},
          {v2 + "memory.current", mib(100)},
          {v2 + "ns/cgroup.procs", thisProcess()},
          {v2 + "ns/memory.max", mib(300)},
          {v2 + "ns/memory.current", mib(100)}},
         8000 * kMiB},
        // A mount point of "-", the word that ends a line's optional fields,
        // is still the point: the check reads the groups beside its root.
        {"V2MountPointOfADash",
         {{"r/proc/meminfo", meminfo(8000, 0)},
          {"r/proc/self/mountinfo", "36 27 0:32 / - rw - cgroup2 cgroup2 rw\n"},
          {"r/proc/self/cgroup", "0::/box\n"},
          {"r-/box/memory.max", mib(300)},
          {"r-/box/memory.current", mib(100)}},
         200 * kMiB,
         "r"},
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
    // 2^54 kB is 2^64 bytes, one past what 64 bits hold: no figure at all,
    // not a product wrapped to 0.
    out.push_back({"MeminfoOfTwoToTheSixtyFourBytes",
                   {{"proc/meminfo", "MemAvailable:   18014398509481984 kB\n"}},
                   kNone});
    // The largest figures that do not wrap: 2^54 - 1 kB, and one just below.
    out.push_back({"MeminfoOfTwoToTheFiftyFourLessOneKiB",
                   {{"proc/meminfo", "MemAvailable:   18014398509481983 kB\n"}},
                   18446744073709550592U});
    out.push_back({"MeminfoJustBelowSixtyFourBits",
                   {{"proc/meminfo", "MemAvailable:   18000000000000000 kB\n"}},
                   18432000000000000000U});
    // A blank at the end of a line is no part of its figure.
    out.push_back({"MeminfoLineEndingInABlank",
                   {{"proc/meminfo", "MemAvailable:   8192000 kB \nSwapFree:       0 kB \n"}},
                   8000 * kMiB});
    out.push_back({"StatLineEndingInABlank",
                   {{"proc/meminfo", meminfo(8000, 0)},
                    {"proc/self/mountinfo", kMountsV1},
                    {"proc/self/cgroup", "4:memory:/box\n"},
                    {v1 + "box/memory.limit_in_bytes", mib(1024)},
                    {v1 + "box/memory.usage_in_bytes", mib(324)},
                    {v1 + "box/memory.stat", "total_active_file " + std::to_string(100 * kMiB) +
                                                 " \ntotal_inactive_file 0 \n"}},
                   800 * kMiB});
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
    // TYPE and SOURCE after the separator, and no super options.
    out.push_back(
        {"MountinfoWithoutSuperOptions",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", "40 36 0:36 / /sys/fs/cgroup/memory rw,memory - cgroup cgroup\n"},
          {"proc/self/cgroup", "4:memory:/\n"},
          {v1 + "memory.limit_in_bytes", mib(1024)},
          {v1 + "memory.usage_in_bytes", mib(24)}},
         8000 * kMiB});
    // A line of five fields, cut before its options, still names a mount
    // point, which hides the hierarchy mounted below it.
    out.push_back(
        {"MountinfoLineOfFiveFieldsHides",
         {{"proc/meminfo", meminfo(8000, 0)},
          {"proc/self/mountinfo", std::string(kMountsV1) + "90 27 0:50 / /sys/fs/cgroup\n"},
          {"proc/self/cgroup", "4:memory:/box\n"},
          {v1 + "box/memory.limit_in_bytes", mib(1024)},
          {v1 + "box/memory.usage_in_bytes", mib(24)}},
         8000 * kMiB});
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

// The descriptors that this process holds open.
std::size_t descriptorCount() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++n;
    }
    return n;
}

// The room of the tree at `root`, once with errno clear and once with an
// ENOMEM left by an earlier call, which is no shortage now; each check
// closes every descriptor it opened.
void expectRoom(const std::string& root, std::uint64_t room) {
    for (const int stale : {0, ENOMEM}) {
        SCOPED_TRACE("errno " + std::to_string(stale) + " before the check");
        const std::size_t before = descriptorCount();
        errno = stale;
        EXPECT_EQ(wavcore::detail::memoryRoom(root), room);
        EXPECT_EQ(descriptorCount(), before) << "descriptors left open by the check";
    }
}

TEST_P(MemoryRoom, IsWhatTheTightestLimitLeaves) {
    const Tree& t = GetParam();
    ts::TempDir root;
    plant(root, t);
    const std::string under = t.under;
    expectRoom(under.empty() ? root.path().string() : (root / under).string(), t.room);
}

// Where the check itself runs out of memory, whichever of its allocations
// fails, it cannot tell what fits: it answers that nothing does.
TEST(MemoryRoomShortOfMemory, EveryFailedAllocationLeavesNoRoom) {
    const ts::TempDir root;
    const std::vector<Tree> all = trees();
    const auto tree = std::find_if(all.begin(), all.end(),
                                   [](const Tree& t) { return std::string(t.name) == "V1Group"; });
    plant(root, *tree);
    const std::string path = root.path().string();
    g_newCalls = 0;
    ASSERT_EQ(wavcore::detail::memoryRoom(path), tree->room);
    const long calls = g_newCalls;
    ASSERT_GT(calls, 0);
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(calls));
        g_newCalls = 0;
        g_failNew = n;
        const std::uint64_t room = wavcore::detail::memoryRoom(path);
        g_failNew = 0;
        EXPECT_EQ(room, 0U);
    }
}

const auto kTreeName = [](const ::testing::TestParamInfo<Tree>& info) { return info.param.name; };
INSTANTIATE_TEST_SUITE_P(Trees, MemoryRoom, ::testing::ValuesIn(trees()), kTreeName);
INSTANTIATE_TEST_SUITE_P(OddContents, MemoryRoom, ::testing::ValuesIn(oddLimits()), kTreeName);

// The room of the tree at `root` whose `file` is a FIFO fed with `text` in
// writes of `chunk` bytes, each once the reader has taken the one before:
// as the kernel hands some files out, mountinfo a page at a time. `onOpen`
// runs while the reader has the FIFO open and waits for its first byte.
std::uint64_t roomThroughFifo(const ts::TempDir& root, const std::string& file,
                              const std::string& text, std::size_t chunk,
                              std::function<void()> onOpen = {}) {
    const std::string fifo = (root / file).string();
    std::filesystem::create_directories((root / file).parent_path());
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        ADD_FAILURE() << "mkfifo " << fifo << ": " << std::strerror(errno);
        return 0;
    }
    ts::FifoFeeder feeder(fifo, text, chunk, std::move(onOpen));
    const std::uint64_t room = wavcore::detail::memoryRoom(root.path().string());
    EXPECT_TRUE(feeder.join()) << file
                               << " was never opened for reading, or a piece of it was "
                                  "not taken within 10 s, so the pieces were larger";
    return room;
}

// The limit file of a v1 group "box" that holds 24 MiB, in a system with
// 8000 MiB available, and the tree without it: the tests below give it.
const char* const kBoxLimit = "sys/fs/cgroup/memory/box/memory.limit_in_bytes";
std::vector<std::pair<std::string, std::string>> v1BoxWithoutItsLimit() {
    return {{"proc/meminfo", meminfo(8000, 0)},
            {"proc/self/mountinfo", kMountsV1},
            {"proc/self/cgroup", "4:memory:/box\n"},
            {"sys/fs/cgroup/memory/box/memory.usage_in_bytes", mib(24)}};
}

// A file is read to its end, however few bytes each read gives: the memory
// hierarchy's line after mountinfo's third page, and a limit that comes a
// byte at a time.
TEST(MemoryRoomFromPieces, ReadsEveryPieceToTheEnd) {
    {
        SCOPED_TRACE("mountinfo in pages");
        ts::TempDir root;
        // The FIFO gives the mountinfo.
        Tree t{"", v1BoxWithoutItsLimit(), 0};
        t.files.erase(std::find_if(t.files.begin(), t.files.end(),
                                   [](const auto& f) { return f.first == "proc/self/mountinfo"; }));
        t.files.emplace_back(kBoxLimit, mib(1024));
        plant(root, t);
        std::string text;
        for (int i = 0; text.size() < std::size_t{3} * 4096; ++i) {
            text += std::to_string(100 + i) + " 27 0:" + std::to_string(100 + i) + " / /mnt/m" +
                    std::to_string(i) + " rw,relatime - tmpfs none rw\n";
        }
        text += kMountsV1;
        EXPECT_EQ(roomThroughFifo(root, "proc/self/mountinfo", text, 4096), 1000 * kMiB);
    }
    {
        SCOPED_TRACE("a limit a byte at a time");
        ts::TempDir root;
        plant(root, {"", v1BoxWithoutItsLimit(), 0});
        EXPECT_EQ(roomThroughFifo(root, kBoxLimit, mib(1024), 1), 1000 * kMiB);
    }
}

// The descriptor of this process that reads `path`: the one open for
// reading on it, waited for up to two seconds; -1 where none comes. The
// kernel names a descriptor's file by its resolved path (TMPDIR may be
// reached through a symbolic link).
int readerOf(const std::string& unresolved) {
    std::error_code resolving;
    const std::filesystem::path path = std::filesystem::canonical(unresolved, resolving);
    for (int tries = 0; tries < 2000; ++tries) {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
            const int fd = std::stoi(entry.path().filename().string());
            if (std::filesystem::read_symlink(entry.path(), ec) == path && !ec &&
                (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
                return fd;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return -1;
}

// A host program that forks and execs in another thread while the check
// reads gets none of the check's descriptors: each is opened close-on-exec.
TEST(MemoryRoomFromPieces, OpensEveryFileCloseOnExec) {
    ts::TempDir root;
    const std::string file = kBoxLimit;
    plant(root, {"", v1BoxWithoutItsLimit(), 0});
    int flags = -1;
    const std::uint64_t room = roomThroughFifo(root, file, mib(1024), 4096, [&] {
        const int fd = readerOf((root / file).string());
        if (fd >= 0) flags = fcntl(fd, F_GETFD);
    });
    EXPECT_EQ(room, 1000 * kMiB);
    ASSERT_NE(flags, -1) << "no descriptor of this process read " << file;
    EXPECT_NE(flags & FD_CLOEXEC, 0) << file << " was opened without O_CLOEXEC";
}

// A library caller may run with standard input closed: the check's first
// file then gets descriptor 0, which it reads and closes like any other.
TEST(MemoryRoomFromPieces, ReadsAndClosesDescriptorZero) {
    ts::TempDir root;
    plant(root, {"", {{"proc/meminfo", meminfo(8000, 0)}}, 0});
    const int saved = fcntl(0, F_DUPFD_CLOEXEC, 3);
    close(0);
    const std::uint64_t room = wavcore::detail::memoryRoom(root.path().string());
    const bool zeroLeftOpen = fcntl(0, F_GETFD) != -1;
    if (saved >= 0) {
        dup2(saved, 0);
        close(saved);
    }
    EXPECT_EQ(room, 8000 * kMiB);
    EXPECT_FALSE(zeroLeftOpen) << "descriptor 0 stays open after the check";
}

// A scripted read(2) for fileText: each call gives the next step, its text
// or, for a null text, a failure with its errno; then the end.
struct ReadStep {
    const char* text;
    int error;
};
std::vector<ReadStep> g_readSteps;
std::size_t g_readStep = 0;
ssize_t scriptedRead(int /*fd*/, void* buf, std::size_t count) {
    if (g_readStep >= g_readSteps.size()) return 0;
    const ReadStep step = g_readSteps[g_readStep++];
    if (step.text == nullptr) {
        errno = step.error;
        return -1;
    }
    const std::size_t n = std::min(count, std::strlen(step.text));
    std::memcpy(buf, step.text, n);
    return static_cast<ssize_t>(n);
}

// A read that a signal interrupts (a handler installed without SA_RESTART,
// as a host program may have) is tried again, before the data or between
// its pieces. One that fails after some data leaves the file as good as
// unreadable (no figure, which limits nothing), rather than giving the
// text before the failure. ENOMEM is a shortage of memory, not a file that
// cannot be read.
TEST(FileText, TriesAnInterruptedReadAgainAndGivesNothingForAFailedOne) {
    ts::TempDir root;
    const std::string path = (root / "file").string();
    ts::writeFile(path, "the scripted reads give what is read");
    const struct {
        const char* name;
        std::vector<ReadStep> steps;
        const char* text;
        std::size_t reads;  // the steps taken: none after a failure
    } cases[] = {
        {"interrupted before the data", {{nullptr, EINTR}, {"1073741824\n", 0}}, "1073741824\n", 2},
        {"interrupted between pieces",
         {{"10737", 0}, {nullptr, EINTR}, {nullptr, EINTR}, {"41824\n", 0}},
         "1073741824\n",
         4},
        {"fails after some data", {{"1073741824\n", 0}, {nullptr, EIO}}, "", 2},
        {"fails at once", {{nullptr, EIO}, {"1073741824\n", 0}}, "", 1},
    };
    for (const auto& c : cases) {
        g_readSteps = c.steps;
        g_readStep = 0;
        EXPECT_EQ(wavcore::detail::fileText(path, scriptedRead), c.text) << c.name;
        EXPECT_EQ(g_readStep, c.reads) << c.name;
    }
    g_readSteps = {{"10737", 0}, {nullptr, ENOMEM}};
    g_readStep = 0;
    EXPECT_THROW(wavcore::detail::fileText(path, scriptedRead), std::bad_alloc);
}

// An errno of EINTR left from before (a load's interrupted read, say) is no
// interrupted read: the check reads each file once and returns. It runs in a
// child that an alarm ends after ten seconds, should it loop.
TEST(MemoryRoomFromPieces, AStaleEintrIsNoInterruptedRead) {
    ts::TempDir root;
    Tree t{"", v1BoxWithoutItsLimit(), 0};
    t.files.emplace_back(kBoxLimit, mib(1024));
    plant(root, t);
    const pid_t child = fork();
    ASSERT_GE(child, 0) << std::strerror(errno);
    if (child == 0) {
        alarm(10);
        errno = EINTR;
        const std::uint64_t room = wavcore::detail::memoryRoom(root.path().string());
        _exit(room == 1000 * kMiB ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFSIGNALED(status)) << "the check did not return within ten seconds";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the check gave a wrong room";
}

// In a cgroup namespace whose mount was made outside it, this process's
// group is searched for among at most 4096 directories: at that many it is
// found, past them the search gives up and the hierarchy limits nothing.
TEST(NamespaceSearch, LooksThroughAtMost4096Directories) {
    for (const int others : {4095, 4096}) {
        SCOPED_TRACE(std::to_string(others) + " other groups");
        ts::TempDir root;
        const std::string v2 = "sys/fs/cgroup/";
        plant(root,
              {"",
               {{"proc/meminfo", meminfo(8000, 0)},
                {"proc/self/mountinfo", "36 27 0:32 /.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
                {"proc/self/cgroup", "0::/\n"},
                {v2 + "cgroup.controllers", "memory\n"},
                {v2 + "own/cgroup.procs", thisProcess()},
                {v2 + "own/memory.max", mib(1024)},
                {v2 + "own/memory.current", mib(24)}},
               0});
        for (int i = 0; i < others; ++i) {
            std::filesystem::create_directory(root / (v2 + "g" + std::to_string(i)));
        }
        EXPECT_EQ(wavcore::detail::memoryRoom(root.path().string()),
                  others + 1 <= 4096 ? 1000 * kMiB : 8000 * kMiB);
    }
}

// The namespace search where the calls that it makes fail, or where the
// file system types its entries otherwise, as the shim above has them. The
// mount stands one step above the namespace, whose process is in /x: the
// search lists the top and each group below it, and finds the process in
// ns/x, whose limit leaves 200 MiB. Where the search cannot finish, the
// hierarchy limits nothing (8000 MiB, the memory available); where memory
// is short, nothing fits.
struct SearchFault {
    const char* name;
    std::vector<Fault> faults;
    bool untyped;
    const char* symlinkedNs;  // where "ns" stands as a symbolic link to, if it does
    std::uint64_t room;
};

void PrintTo(const SearchFault& f, std::ostream* os) {
    *os << f.name;
}

class NamespaceSearchWhereCallsFail : public ::testing::TestWithParam<SearchFault> {};

TEST_P(NamespaceSearchWhereCallsFail, FindsTheGroupOrLimitsNothing) {
    const SearchFault& f = GetParam();
    ts::TempDir root;
    const std::string v2 = "sys/fs/cgroup/";
    const std::string ns = f.symlinkedNs != nullptr ? std::string(f.symlinkedNs) + "/" : v2 + "ns/";
    plant(root,
          {"",
           {{"proc/meminfo", meminfo(8000, 0)},
            {"proc/self/mountinfo", "36 27 0:32 /.. /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
            {"proc/self/cgroup", "0::/x\n"},
            {v2 + "cgroup.controllers", "memory\n"},
            {v2 + "a/memory.max", "max\n"},
            {ns + "x/cgroup.procs", thisProcess()},
            {ns + "x/memory.max", mib(300)},
            {ns + "x/memory.current", mib(100)}},
           0});
    if (f.symlinkedNs != nullptr) {
        std::filesystem::create_directory_symlink(root / f.symlinkedNs, root / (v2 + "ns"));
    }
    g_faults = f.faults;
    g_untyped = f.untyped;
    g_failingListing = nullptr;
    expectRoom(root.path().string(), f.room);
    g_faults.clear();
    g_untyped = false;
    g_failingListing = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NamespaceSearchWhereCallsFail,
    ::testing::Values(
        SearchFault{"NoFault", {}, false, nullptr, 200 * kMiB},
        // A group removed while the search runs, or one that a user who is
        // not root may not list: the search goes on past it.
        SearchFault{"AGroupGoneBeforeItIsListed",
                    {{Call::kOpendir, "/cgroup/a", ENOENT}},
                    false,
                    nullptr,
                    200 * kMiB},
        SearchFault{"AGroupNotToBeListed",
                    {{Call::kOpendir, "/cgroup/a", EACCES}},
                    false,
                    nullptr,
                    200 * kMiB},
        SearchFault{
            "AListingShortOfMemory", {{Call::kOpendir, "/cgroup/a", ENOMEM}}, false, nullptr, 0},
        // A listing that fails part way ends as if it had ended there.
        SearchFault{"AGroupsListingFails",
                    {{Call::kReaddir, "/cgroup/a", EIO}},
                    false,
                    nullptr,
                    200 * kMiB},
        SearchFault{"TheTopsListingFails",
                    {{Call::kReaddir, "/sys/fs/cgroup", EIO}},
                    false,
                    nullptr,
                    8000 * kMiB},
        SearchFault{
            "AFileShortOfMemory", {{Call::kOpen, "/x/memory.max", ENOMEM}}, false, nullptr, 0},
        SearchFault{"AFileNotToBeRead",
                    {{Call::kOpen, "/x/memory.max", EACCES}},
                    false,
                    nullptr,
                    8000 * kMiB},
        // A file system without d_type: each entry is looked at itself.
        SearchFault{"UntypedEntries", {}, true, nullptr, 200 * kMiB},
        // A symbolic link is no group, typed or not: the search follows none.
        SearchFault{"ASymbolicLinkIsNoGroup", {}, false, "elsewhere", 8000 * kMiB},
        SearchFault{"AnUntypedSymbolicLinkIsNoGroup", {}, true, "elsewhere", 8000 * kMiB}),
    [](const ::testing::TestParamInfo<SearchFault>& info) { return info.param.name; });

// A buffer fits where it and its margin, size / 256 + 4 MiB, are no more
// than the room.
TEST(BufferFits, WhereItAndItsMarginAreNoMoreThanTheRoom) {
    using wavcore::detail::bufferFits;
    EXPECT_TRUE(bufferFits(256 * kMiB, 261 * kMiB));
    EXPECT_FALSE(bufferFits(256 * kMiB, 261 * kMiB - 1));
    EXPECT_TRUE(bufferFits(1024 * kMiB, 1032 * kMiB));
    EXPECT_FALSE(bufferFits(1024 * kMiB, 1032 * kMiB - 1));
    EXPECT_TRUE(bufferFits(0, 4 * kMiB));
    EXPECT_FALSE(bufferFits(0, 4 * kMiB - 1));
    // The margin saturates rather than wrapping round to a small need.
    EXPECT_FALSE(bufferFits(kNone - 1, kNone - 1));
    EXPECT_TRUE(bufferFits(kNone - 1, kNone));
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
