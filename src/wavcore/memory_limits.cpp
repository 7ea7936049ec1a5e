// SPDX-License-Identifier: MIT
#include "memory_limits.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace wavcore::detail {
namespace {

constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();
// cgroup v1 shows no limit as the largest page-aligned signed 64-bit number,
// which depends on the page size: any figure from 2^62 on is taken as none.
constexpr std::uint64_t kV1NoLimitFrom = std::uint64_t{1} << 62;

std::uint64_t subtractOrZero(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : 0;
}

std::uint64_t addOrMax(std::uint64_t a, std::uint64_t b) {
    return a > kNoLimit - b ? kNoLimit : a + b;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

// The decimal number that `text` holds alone, blanks around it aside; false
// for anything else: "max" (cgroup v2's word for none), a sign, other text,
// nothing, or more than 64 bits.
bool parseNumber(std::string_view text, std::uint64_t& value) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    if (text.empty()) return false;
    std::uint64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (v > (kNoLimit - digit) / 10) return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// The number that a file of the memory controller holds; kNoLimit where it
// holds none.
std::uint64_t fileNumber(const std::string& path) {
    std::uint64_t value = 0;
    return parseNumber(fileText(path), value) ? value : kNoLimit;
}

// The lines of a text, without their newlines, one call of `each` per line.
template <typename Each>
void forEachLine(std::string_view text, Each each) {
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        each(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
}

// The value of `key` in a text of "key value" lines (memory.stat,
// /proc/meminfo, whose keys end in ':' and values in " kB"); kNoLimit where
// the key or its number is not there.
std::uint64_t keyValue(std::string_view text, std::string_view key, std::string_view unit = "") {
    std::uint64_t found = kNoLimit;
    forEachLine(text, [&](std::string_view line) {
        if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
            !isBlank(line[key.size()])) {
            return;
        }
        line.remove_prefix(key.size());
        while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
        if (!unit.empty()) {
            if (line.size() < unit.size() ||
                line.compare(line.size() - unit.size(), unit.size(), unit) != 0) {
                return;
            }
            line.remove_suffix(unit.size());
        }
        std::uint64_t value = 0;
        if (parseNumber(line, value)) found = value;
    });
    return found;
}

// The sum of the values of these keys; a key that is not there adds nothing.
std::uint64_t keySum(std::string_view text, std::initializer_list<std::string_view> keys) {
    std::uint64_t sum = 0;
    for (const std::string_view key : keys) {
        const std::uint64_t value = keyValue(text, key);
        if (value != kNoLimit) sum = addOrMax(sum, value);
    }
    return sum;
}

// A figure of /proc/meminfo in bytes; `none` where it is not there.
std::uint64_t meminfoBytes(std::string_view meminfo, std::string_view key, std::uint64_t none) {
    const std::uint64_t kib = keyValue(meminfo, key, " kB");
    if (kib == kNoLimit) return none;
    return kib > kNoLimit / 1024 ? kNoLimit : kib * 1024;
}

// What the limits of the cgroup whose directory is `dir` leave; `own`: the
// process's own cgroup, not one above it.
std::uint64_t groupV2(const std::string& dir, std::uint64_t swapFree, bool /*own*/) {
    // Past memory.high the kernel does not fail a charge but throttles the
    // group to a crawl: as good as a limit here.
    const std::uint64_t max =
        std::min(fileNumber(dir + "memory.max"), fileNumber(dir + "memory.high"));
    if (max == kNoLimit) return kNoLimit;
    const std::uint64_t used = fileNumber(dir + "memory.current");
    if (used == kNoLimit) return kNoLimit;
    // The kernel takes back clean file pages before it fails a charge.
    const std::uint64_t cache =
        keySum(fileText(dir + "memory.stat"), {"active_file", "inactive_file", "slab_reclaimable"});
    const std::uint64_t swapMax = fileNumber(dir + "memory.swap.max");
    std::uint64_t swap = swapFree;
    if (swapMax != kNoLimit) {
        const std::uint64_t swapUsed = fileNumber(dir + "memory.swap.current");
        swap = std::min(swap, swapUsed == kNoLimit ? swapMax : subtractOrZero(swapMax, swapUsed));
    }
    return addOrMax(subtractOrZero(max, subtractOrZero(used, cache)), swap);
}

std::uint64_t groupV1(const std::string& dir, std::uint64_t swapFree, bool own) {
    // The process's own memory.stat has the hierarchical limits, the
    // tightest of its group's and its ancestors', which a container may not
    // show as directories; above it, a group without a limit of its own adds
    // nothing to them.
    const std::uint64_t ownLimit = fileNumber(dir + "memory.limit_in_bytes");
    if (!own && ownLimit >= kV1NoLimitFrom) return kNoLimit;
    const std::string stat = fileText(dir + "memory.stat");
    const std::uint64_t limit = std::min(ownLimit, keyValue(stat, "hierarchical_memory_limit"));
    if (limit >= kV1NoLimitFrom) return kNoLimit;
    const std::uint64_t used = fileNumber(dir + "memory.usage_in_bytes");
    if (used == kNoLimit) return kNoLimit;
    const std::uint64_t cache = keySum(stat, {"total_active_file", "total_inactive_file"});
    // A group whose swappiness is 0 does not swap at its limit.
    const std::uint64_t swap = fileNumber(dir + "memory.swappiness") == 0 ? 0 : swapFree;
    std::uint64_t room = addOrMax(subtractOrZero(limit, subtractOrZero(used, cache)), swap);
    // Memory and swap together, where the kernel accounts for swap; never
    // below the memory limit.
    const std::uint64_t both = std::min(fileNumber(dir + "memory.memsw.limit_in_bytes"),
                                        keyValue(stat, "hierarchical_memsw_limit"));
    const std::uint64_t bothUsed = fileNumber(dir + "memory.memsw.usage_in_bytes");
    if (both < kV1NoLimitFrom && bothUsed != kNoLimit) {
        room = std::min(room, subtractOrZero(both, subtractOrZero(bothUsed, cache)));
    }
    return room;
}

// Whether a comma-separated list (a v1 hierarchy's controllers, a mount's
// options) names the memory controller.
bool namesMemory(std::string_view list) {
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        if (list.substr(start, end - start) == "memory") return true;
        start = end + 1;
    }
    return false;
}

// The fields of a line, one blank between each two, as the kernel writes
// them: two blanks in a row stand around an empty field (a mount's empty
// source), and an empty line has one empty field.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const std::size_t end = std::min(line.find(' '), line.size());
        out.push_back(line.substr(0, end));
        if (end == line.size()) return out;
        line.remove_prefix(end + 1);
    }
}

bool isOctal(char c) {
    return c >= '0' && c <= '7';
}

// A path of mountinfo, whose blanks and backslashes stand as octal escapes.
std::string unescape(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && s.size() - i >= 4 && isOctal(s[i + 1]) && isOctal(s[i + 2]) &&
            isOctal(s[i + 3])) {
            out += static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) |
                                     (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Where a cgroup hierarchy is mounted, and which of its cgroups is mounted
// there: not the top one in a container that sees only its own, and one
// above this process's cgroup namespace, as "/.." steps, where the mount was
// made outside it.
struct Mount {
    std::string point;
    std::string root;
};

struct Hierarchies {
    std::vector<Mount> v2;
    std::vector<Mount> v1Memory;
};

// Whether `path` is `dir` or lies below it.
bool isWithin(std::string_view path, std::string_view dir) {
    if (dir == "/") return !path.empty() && path.front() == '/';
    return path.compare(0, dir.size(), dir) == 0 &&
           (path.size() == dir.size() || path[dir.size()] == '/');
}

// The cgroup mounts that can be seen: a mount at the same point or above it,
// listed later, hides one.
Hierarchies mounts(const std::string& root) {
    Hierarchies h;
    const auto hide = [](std::vector<Mount>& list, std::string_view point) {
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Mount& m) { return isWithin(m.point, point); }),
                   list.end());
    };
    forEachLine(fileText(root + "/proc/self/mountinfo"), [&](std::string_view line) {
        // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER
        const std::vector<std::string_view> f = fields(line);
        if (f.size() < 5) return;
        Mount m{unescape(f[4]), unescape(f[3])};
        hide(h.v2, m.point);
        hide(h.v1Memory, m.point);
        const auto dash = std::find(f.begin() + 5, f.end(), "-");
        if (dash == f.end()) return;
        // Copied to a vector of its own size, so that a read past its end
        // is caught by the sanitizers.
        const std::vector<std::string_view> tail(dash + 1, f.end());  // TYPE SOURCE SUPER
        if (tail.size() < 3) return;
        if (tail[0] == "cgroup2") {
            h.v2.push_back(std::move(m));
        } else if (tail[0] == "cgroup" && namesMemory(tail[2])) {
            h.v1Memory.push_back(std::move(m));
        }
    });
    return h;
}

// The names of a path's steps ("/a/b": a, b; "/": none).
std::vector<std::string_view> steps(std::string_view path) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < path.size();) {
        const std::size_t end = std::min(path.find('/', i), path.size());
        if (end > i) out.push_back(path.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

// Whether the cgroup in `dir` holds this process.
bool holdsThisProcess(const std::string& dir) {
    const std::string pid = std::to_string(getpid());
    bool found = false;
    forEachLine(fileText(dir + "/cgroup.procs"),
                [&](std::string_view line) { found = found || line == pid; });
    return found;
}

// Adds the cgroups right below the one in `dir` to `out`, counting each in
// `seen`; false once that is more than `most`. opendir and readdir rather
// than std::filesystem, whose iterator ends the program where it cannot
// allocate.
bool addChildGroups(const std::string& dir, std::vector<std::string>& out, std::size_t& seen,
                    std::size_t most) {
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
    if (!listing) {
        if (errno == ENOMEM) throw std::bad_alloc();
        return true;
    }
    while (const dirent* const entry = readdir(listing.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir + '/';
        path += name;
        // An untyped entry is looked at itself, not followed where it is a
        // symbolic link: typed or not, a link is no group.
        struct stat st {};
        const bool isDirectory =
            entry->d_type == DT_DIR ||
            (entry->d_type == DT_UNKNOWN && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        if (!isDirectory) continue;
        if (++seen > most) return false;
        out.push_back(std::move(path));
    }
    return true;
}

// The directory, `depth` levels below `top`, of the cgroup that holds this
// process; empty where none is found among the first few thousand.
std::string findOwnGroup(const std::string& top, std::size_t depth) {
    constexpr std::size_t kMostDirectories = 4096;
    std::vector<std::string> level{top};
    std::size_t seen = 0;
    for (std::size_t d = 0; d < depth; ++d) {
        std::vector<std::string> next;
        for (const std::string& dir : level) {
            // cppcheck-suppress useStlAlgorithm ; any_of would hide the search's side effects
            if (!addChildGroups(dir, next, seen, kMostDirectories)) return "";
        }
        level = std::move(next);
    }
    const auto found = std::find_if(level.begin(), level.end(), holdsThisProcess);
    return found != level.end() ? *found : "";
}

// The directories of the cgroup in `dir` and of each cgroup above it, up
// to `top`, the point of the mount that shows them: the cgroup's own first,
// each with a '/' at its end.
std::vector<std::string> groupsUpTo(std::string dir, const std::string& top) {
    std::vector<std::string> groups;
    for (;;) {
        while (dir.size() > top.size() && dir.back() == '/') dir.pop_back();
        groups.push_back(dir + '/');
        if (dir.size() <= top.size()) return groups;
        dir.erase(dir.rfind('/'));
    }
}

// The number of ".." steps that a path of /proc/self/cgroup or mountinfo
// starts with, relative to this process's cgroup namespace: a cgroup above
// or beside the namespace's top.
std::size_t stepsUp(const std::vector<std::string_view>& pathSteps) {
    const auto named = std::find_if(pathSteps.begin(), pathSteps.end(),
                                    [](std::string_view step) { return step != ".."; });
    return static_cast<std::size_t>(named - pathSteps.begin());
}

// The directories of this process's cgroup `path` of /proc/self/cgroup and
// of the cgroups above it (groupsUpTo), where one of these mounts of a
// hierarchy (`list`, in mountinfo's order) shows it, with `root` in front
// of every path; none where no mount shows it. A path below a mount's root
// is found by its name. A mount whose root stands above the cgroup
// namespace's top, whose name the path does not tell, is searched where
// `mayLook` allows it.
template <typename MayLook>
std::vector<std::string> groupsOf(const std::vector<Mount>& list, const std::string& path,
                                  const std::string& root, MayLook mayLook) {
    const std::vector<std::string_view> pathSteps = steps(path);
    const std::size_t pathUp = stepsUp(pathSteps);
    // A mount made in this process's namespace (the later one) first.
    for (auto m = list.rbegin(); m != list.rend(); ++m) {
        const std::string top = root + m->point;
        const std::vector<std::string_view> mountSteps = steps(m->root);
        const std::size_t mountUp = stepsUp(mountSteps);
        // The path names the mount's root and what lies below it; the same
        // leading ".." steps name the same group outside the namespace.
        if (pathUp == mountUp && isWithin(path, m->root)) {
            return groupsUpTo(top + path.substr(m->root == "/" ? 0 : m->root.size()), top);
        }
        // A mount inside the namespace shows no group outside it.
        if (mountUp == 0) continue;
        // The mount stands `mountUp` steps above the namespace's top cgroup,
        // whose name is not told. One with named steps after them is beside
        // the top, not above it, and holds no cgroup of this process unless
        // the path names it, as above. Below it, this process's cgroup is as
        // deep as the steps say.
        if (mountSteps.size() > mountUp || pathUp > mountUp || !mayLook(top)) continue;
        const std::size_t depth = mountUp - pathUp + (pathSteps.size() - pathUp);
        std::string dir = findOwnGroup(top, depth);
        if (!dir.empty()) return groupsUpTo(std::move(dir), top);
    }
    return {};
}

// The room that this process's cgroup of one hierarchy and each cgroup
// above it leave (groupsOf's directories, its own first).
template <typename Group>
void limitByGroups(std::uint64_t& room, const std::vector<std::string>& groups,
                   std::uint64_t swapFree, Group group) {
    for (std::size_t i = 0; i < groups.size(); ++i) {
        room = std::min(room, group(groups[i], swapFree, i == 0));
    }
}

// Whether a v2 hierarchy gives the memory controller at all: only then is
// it worth looking through for this process's group (the unified hierarchy
// beside v1's has none).
bool v2HasMemory(const std::string& top) {
    bool has = false;
    forEachLine(fileText(top + "/cgroup.controllers"), [&](std::string_view line) {
        for (const std::string_view word : fields(line)) has = has || word == "memory";
    });
    return has;
}

bool anyV1(const std::string& /*top*/) {
    return true;
}

std::uint64_t roomFrom(const std::string& root);

}  // namespace

// Read straight with read(2): a few such reads cost little beside what a
// stream costs to set up. The kernel's ENOMEM is the same shortage as a
// failed new, and ends the check as one.
std::string fileText(const std::string& path, ReadFunction readFn) {
    // Closed however this function ends.
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) close(fd);
        }
    };
    std::string text;
    const Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOMEM) throw std::bad_alloc();
        return text;
    }
    char chunk[16384];
    for (;;) {
        const ssize_t got = readFn(file.fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == ENOMEM) throw std::bad_alloc();
        if (got < 0) text.clear();
        if (got <= 0) break;
        text.append(chunk, static_cast<std::size_t>(got));
    }
    return text;
}

bool bufferFits(std::uint64_t size, std::uint64_t room) {
    return addOrMax(size, marginFor(size)) <= room;
}

std::uint64_t memoryRoom(const std::string& root) noexcept {
    // The one place where the check's own shortage of memory becomes its
    // answer: where it cannot finish, memory is short, and no claim fits.
    try {
        return roomFrom(root);
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

namespace {

std::uint64_t roomFrom(const std::string& root) {
    const std::string meminfo = fileText(root + "/proc/meminfo");
    const std::uint64_t swapFree = meminfoBytes(meminfo, "SwapFree:", 0);
    std::uint64_t room = addOrMax(meminfoBytes(meminfo, "MemAvailable:", kNoLimit), swapFree);
    // cgroup v2 has no swappiness of a group's own: a group's reclaim takes
    // the system's, and at 0 it never swaps anonymous memory out.
    const std::uint64_t v2SwapFree =
        fileNumber(root + "/proc/sys/vm/swappiness") == 0 ? 0 : swapFree;
    const Hierarchies h = mounts(root);
    // "0::PATH" for cgroup v2, "N:CONTROLLERS:PATH" for a v1 hierarchy.
    forEachLine(fileText(root + "/proc/self/cgroup"), [&](std::string_view line) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) return;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string path(line.substr(second + 1));
        if (path.empty() || path.front() != '/') return;
        if (controllers.empty()) {
            limitByGroups(room, groupsOf(h.v2, path, root, v2HasMemory), v2SwapFree, groupV2);
        } else if (namesMemory(controllers)) {
            limitByGroups(room, groupsOf(h.v1Memory, path, root, anyV1), swapFree, groupV1);
        }
    });
    return room;
}

}  // namespace

}  // namespace wavcore::detail
