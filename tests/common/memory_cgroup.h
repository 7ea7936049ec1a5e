// SPDX-License-Identifier: MIT
// A memory cgroup of its own for one program run, with a limit on its
// memory and its swap, set up by the rules that CI's memory-limit script
// follows: on cgroup v1 below this process's own group; on v2 below the
// nearest group above this process's own that gives its children the memory
// controller. Where none does, the top group is made to give it, and it
// stays given, as systemd leaves it. The top of a cgroup namespace may give
// a controller only while it holds no process, so its processes move into a
// group "init" first, where they stay.
#ifndef WAVRAMP_MEMORY_CGROUP_H
#define WAVRAMP_MEMORY_CGROUP_H

#include <cstdint>
#include <string>

namespace memorycgroup {

// Where the memory hierarchies are mounted on a machine that has not moved
// them: cgroup v2's, and cgroup v1's memory controller's.
constexpr const char* kV2Mount = "/sys/fs/cgroup";
constexpr const char* kV1Mount = "/sys/fs/cgroup/memory";

class MemoryCgroup {
  public:
    // Where none can be made here (not root, no memory controller, a group
    // or a file the kernel refuses), whyNot() says why.
    explicit MemoryCgroup(std::uint64_t limit);
    // The group is removed once the kernel has seen its last process go.
    ~MemoryCgroup();
    MemoryCgroup(const MemoryCgroup&) = delete;
    MemoryCgroup& operator=(const MemoryCgroup&) = delete;

    const std::string& whyNot() const { return why_; }
    int version() const { return version_; }
    // The file to write a process's pid into, to put it in the group.
    std::string procs() const { return dir_ + "/cgroup.procs"; }

  private:
    std::string v2Parent(std::string path);
    void make(const std::string& dir, const std::string& memory, const std::string& swap,
              const std::string& bytes);

    std::string dir_;
    std::string why_;
    int version_ = 0;
};

}  // namespace memorycgroup

#endif  // WAVRAMP_MEMORY_CGROUP_H
