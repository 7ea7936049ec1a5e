#!/bin/sh
# SPDX-License-Identifier: MIT
# within-memory.sh SLOTS_DIR POOL SLOTS COMMAND...: runs COMMAND, a compile
# or a link of this build, once one of the SLOTS slots of POOL is free, so
# that the build fits the memory it is given whatever its -j says: a
# container with a memory limit may have all of the host's CPUs. The build
# sizes each pool at configure time from the library's own reading of the
# memory (cmake/memory-guard.cmake). A slot is a lock file in SLOTS_DIR,
# held by this shell, not by COMMAND: a process that COMMAND leaves running
# (a compiler cache's server) does not keep it. Where flock is missing or
# SLOTS_DIR cannot be written, COMMAND runs at once.
dir=$1 pool=$2 slots=$3
shift 3
command -v flock >/dev/null 2>&1 || exec "$@"
case $slots in '' | *[!0-9]* | 0) slots=1 ;; esac
# (A redirection that fails would end the shell, so the directory is
# tried first.)
mkdir -p "$dir" 2>/dev/null
[ -d "$dir" ] && [ -w "$dir" ] || exec "$@"

# A free slot if there is one; else the one that this pid falls on. The
# descriptor is closed for COMMAND, so only this shell holds the lock.
i=1
while [ "$i" -le "$slots" ]; do
    exec 9>"$dir/$pool$i"
    if flock -n 9; then
        "$@" 9>&-
        exit
    fi
    i=$((i + 1))
done
exec 9>"$dir/$pool$(($$ % slots + 1))"
flock 9
"$@" 9>&-
