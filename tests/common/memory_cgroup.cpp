// SPDX-License-Identifier: MIT
#include "memory_cgroup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace memorycgroup {
namespace {

namespace fs = std::filesystem;

// This process's cgroups, from /proc/self/cgroup: "0::PATH" for cgroup v2,
// "N:...memory...:PATH" for v1's memory hierarchy; empty where it has none.
struct OwnCgroups {
    std::string v2;
    std::string v1Memory;
};

OwnCgroups ownCgroups() {
    OwnCgroups own;
    std::ifstream self("/proc/self/cgroup");
    for (std::string line; std::getline(self, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            own.v2 = path;
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            own.v1Memory = path;
        }
    }
    return own;
}

bool fileHas(const std::string& path, const std::string& word) {
    std::ifstream in(path);
    for (std::string w; in >> w;) {
        if (w == word) return true;
    }
    return false;
}

// VALUE written into the cgroup file PATH; false, with errno, where the
// kernel refuses it.
bool put(const std::string& path, const std::string& value) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written =
        write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size());
    const int saved = errno;
    close(fd);
    errno = saved;
    return written;
}

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

MemoryCgroup::MemoryCgroup(std::uint64_t limit) {
    if (geteuid() != 0) {
        why_ = "making a memory cgroup needs root";
        return;
    }
    const OwnCgroups own = ownCgroups();
    const std::string v1 = own.v1Memory.empty() ? "" : kV1Mount + own.v1Memory;
    const std::string name = "wavramp-test-" + std::to_string(getpid());
    const std::string bytes = std::to_string(limit);
    if (!v1.empty() && fs::exists(v1 + "/memory.limit_in_bytes")) {
        version_ = 1;
        make(v1 + "/" + name, "memory.limit_in_bytes", "memory.memsw.limit_in_bytes", bytes);
    } else if (!own.v2.empty() &&
               fileHas(std::string(kV2Mount) + "/cgroup.controllers", "memory")) {
        version_ = 2;
        const std::string parent = v2Parent(own.v2);
        if (parent.empty()) return;
        make(parent + "/" + name, "memory.max", "memory.swap.max", bytes);
    } else {
        why_ = "no cgroup memory controller is mounted where this test looks";
    }
}

MemoryCgroup::~MemoryCgroup() {
    if (dir_.empty()) return;
    for (int tries = 0; rmdir(dir_.c_str()) != 0 && errno == EBUSY && tries < 500; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The v2 group to make the new one in: above this process's own group
// (`path`), the nearest that gives its children the memory controller; v2
// gives a group's children a controller only where the group holds no
// process itself, and this process's group holds this process. Where none
// does, the top group, which is made to give it. Empty, with why_ set,
// where that fails.
std::string MemoryCgroup::v2Parent(std::string path) {
    const std::string top = kV2Mount;
    while (path.size() > 1) {
        path.erase(path.rfind('/'));
        if (path.empty()) break;
        if (fileHas(top + path + "/cgroup.subtree_control", "memory")) return top + path;
    }
    const std::string control = top + "/cgroup.subtree_control";
    if (fileHas(control, "memory") || put(control, "+memory")) return kV2Mount;
    const int refusal = errno;
    // The top of a cgroup namespace gives a controller only once its
    // processes have moved into a leaf, as a container's init does.
    if (lines(top + "/cgroup.procs").empty()) {
        why_ = control + " refuses the memory controller: " + std::strerror(refusal);
        return "";
    }
    const std::string init = top + "/init";
    if (mkdir(init.c_str(), 0755) != 0 && errno != EEXIST) {
        why_ = "cannot make " + init + ": " + std::strerror(errno);
        return "";
    }
    // A process forked meanwhile lands in the top too: again until none is
    // left there.
    for (int round = 0; round < 10; ++round) {
        const std::vector<std::string> pids = lines(top + "/cgroup.procs");
        if (pids.empty()) break;
        for (const std::string& pid : pids) put(init + "/cgroup.procs", pid);
    }
    if (!put(control, "+memory")) {
        why_ = control + " refuses the memory controller after its processes moved to " + init +
               ": " + std::strerror(errno);
        return "";
    }
    return kV2Mount;
}

// The swap limit's file is there only where the kernel accounts for swap.
void MemoryCgroup::make(const std::string& dir, const std::string& memory, const std::string& swap,
                        const std::string& bytes) {
    if (mkdir(dir.c_str(), 0755) != 0) {
        why_ = "cannot make " + dir + ": " + std::strerror(errno);
        return;
    }
    dir_ = dir;
    const std::string swapValue = version_ == 1 ? bytes : "0";
    for (const auto& [file, value] : {std::pair{memory, bytes}, std::pair{swap, swapValue}}) {
        const std::string path = dir_ + "/" + file;
        if (fs::exists(path) && !put(path, value)) {
            why_ = "cannot write ";
            why_.append(value).append(" into ").append(path).append(": ").append(
                std::strerror(errno));
            return;
        }
    }
}

}  // namespace memorycgroup
