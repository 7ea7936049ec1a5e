// SPDX-License-Identifier: MIT
// The guest's tests use this program to run a command in a cgroup namespace
// of its own, and with --mount in a private mount namespace too, where the
// command can mount the cgroup hierarchy afresh. (The guest's busybox
// unshare has no -C.)
// Usage: in_cgroup_namespace [--mount] COMMAND [ARG...]
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    int first = 1;
    int flags = CLONE_NEWCGROUP;
    if (argc > 1 && std::strcmp(argv[1], "--mount") == 0) {
        flags |= CLONE_NEWNS;
        first = 2;
    }
    if (first >= argc) {
        std::fputs("usage: in_cgroup_namespace [--mount] COMMAND [ARG...]\n", stderr);
        return 2;
    }
    if (unshare(flags) != 0) {
        std::perror("in_cgroup_namespace: unshare");
        return 1;
    }
    // A mount made in the new namespace must not show outside it.
    if ((flags & CLONE_NEWNS) != 0 &&
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::perror("in_cgroup_namespace: mount --make-rprivate /");
        return 1;
    }
    execvp(argv[first], argv + first);
    std::perror("in_cgroup_namespace: exec");
    return 127;
}
