#!/bin/sh
# SPDX-License-Identifier: MIT
# within-memory.sh SLOTS_DIR COMMAND...: runs COMMAND, a compile or a link
# of this build, once one of the build's memory slots is free, so that the
# build fits the memory it is given whatever its -j says: a container with
# a memory limit may have all of the host's CPUs. A slot is 640 MiB (a test
# file of this project takes g++ up to 480 MiB); there are as many as the
# tightest of the memory cgroups' limits and the machine's memory holds, at
# least one. A slot is a lock file in SLOTS_DIR, held by flock(1) for as
# long as COMMAND runs; where flock is missing, COMMAND runs at once.
dir=$1
shift
command -v flock >/dev/null 2>&1 || exec "$@"

slot=$((640 * 1024 * 1024))
# The machine's memory, then each limit of this process's memory cgroups
# that is lower: on v2 memory.max of its group and of each above it, on v1
# the hierarchical limit, which is already the tightest of them.
memory=$(awk '$1 == "MemTotal:" { print $2 }' /proc/meminfo 2>/dev/null)
case $memory in '' | *[!0-9]*) memory="" ;; *) memory=$((memory * 1024)) ;; esac
lower() {
    case $1 in '' | *[!0-9]*) return ;; esac
    if [ -z "$memory" ] || [ "$1" -lt "$memory" ]; then memory=$1; fi
}
while IFS=: read -r id controllers path; do
    if [ "$id" = 0 ]; then
        group=/sys/fs/cgroup$path
        while [ -n "$group" ] && [ "$group" != /sys/fs ]; do
            lower "$(cat "$group/memory.max" 2>/dev/null)"
            group=${group%/*}
        done
    fi
    case ,$controllers, in
        *,memory,*)
            lower "$(awk '$1 == "hierarchical_memory_limit" { print $2 }' \
                "/sys/fs/cgroup/memory$path/memory.stat" 2>/dev/null)"
            ;;
    esac
done </proc/self/cgroup
slots=$((${memory:-0} / slot))
[ "$slots" -ge 1 ] || slots=1

# (A redirection that fails would end the shell, so the directory is
# tried first.)
mkdir -p "$dir" 2>/dev/null
[ -d "$dir" ] && [ -w "$dir" ] || exec "$@"
# A free slot if there is one; else the one that this pid falls on.
i=1
while [ "$i" -le "$slots" ]; do
    exec 9>"$dir/slot$i"
    if flock -n 9; then exec "$@"; fi
    i=$((i + 1))
done
exec 9>"$dir/slot$(($$ % slots + 1))"
flock 9
exec "$@"
