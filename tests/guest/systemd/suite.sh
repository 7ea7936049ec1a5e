#!/bin/bash
# SPDX-License-Identifier: MIT
# The systemd guest's service (suite.service): runs the unit and cli test
# binaries listed in /suite/binaries as root, each writing its GoogleTest
# XML report into /results, then CI's memory-limit script from this
# service's group, where systemd runs its command in a scope of its own.
# Says "case NAME: ... PASS" or "FAIL" of each, and ends with
# "guest: N passed, N failed", and powers the guest off.
set -u
echo "guest: the suite runs in $(cut -d: -f3 /proc/self/cgroup) under $(cat /proc/1/comm)"
. /suite/claims.sh
limit=$((512 * mib))

mkdir -p /results
while read -r binary; do
    name=${binary##*/}
    start=$SECONDS
    (cd /tmp && "$binary" --gtest_output="xml:/results/$name.xml" >"/results/$name.log" 2>&1)
    status=$?
    summary=$(grep -E '^\[  (PASSED|FAILED)  \] [0-9]+ tests?\.|^\[  SKIPPED \] [0-9]+ tests?,' \
        "/results/$name.log" | tr '\n' ' ')
    check "$name" "exit status, in $((SECONDS - start)) s; $summary" "$status" 0
    [ "$status" = 0 ] || grep -E '^\[  FAILED  \]|Failure$' "/results/$name.log" | head -n 20
done </suite/binaries

# CI's memory-limit script: a scope of systemd's, with the limits, the
# command's status, claims on both sides of the limit, and nothing left
# once it has ended, by a signal too.
units() { systemctl list-units --all --plain --no-legend 'memory-limit-*' | sort; }
groups() { find /sys/fs/cgroup -type d -name 'memory-limit-*' | sort; }
inside=$(/suite/memory-limit "$limit" cat /proc/self/cgroup 2>&1)
case "$inside" in
    0::/system.slice/memory-limit-*.scope) verdict PASS memory-limit "runs its command in $inside" ;;
    *) verdict FAIL memory-limit "ran its command in: $inside" ;;
esac
check memory-limit "memory.max and memory.swap.max of its scope" \
    "$(/suite/memory-limit "$limit" sh -c 'g=/sys/fs/cgroup$(cut -d: -f3 /proc/self/cgroup)
        echo $(cat $g/memory.max $g/memory.swap.max)' 2>&1)" "$limit 0"
/suite/memory-limit "$limit" sh -c 'exit 3'
check memory-limit "exit status of the command" $? 3
for claim in 768:refused 448:loaded; do
    work=$(claim_dir $((${claim%:*} * mib)))
    (cd "$work" && /suite/memory-limit "$limit" /suite/wavramp >out 2>err)
    check memory-limit "a ${claim%:*} MiB claim" "$(outcome "$work" $?)" "${claim#*:}"
    rm -rf "$work"
done
for sig in INT TERM; do
    bash -c 'set -m
        /suite/memory-limit "$1" sleep 600 &
        job=$!
        for _ in $(seq 100); do
            systemctl -q is-active "memory-limit-$job.scope" && break
            sleep 0.1
        done
        kill -s "$2" -- "-$job"
        wait "$job"' sh "$limit" "$sig"
    status=$?
    case $sig in INT) want=130 ;; TERM) want=143 ;; esac
    check "SIG$sig" "exit status" "$status" "$want"
done
err=$(/suite/memory-limit 12x true 2>&1)
check "bad BYTES" "exit status and" "$?: $err" \
    "125: memory-limit: BYTES must be a whole number of bytes above 0, not '12x'"
sleep 1
check memory-limit "scopes left" "$(units)" ""
check memory-limit "groups left" "$(groups)" ""

echo "guest: $passed passed, $failed failed"
# The reports are read from the disk once the guest is off.
sync
systemctl --no-block poweroff
