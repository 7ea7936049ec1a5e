#!/bin/bash
# SPDX-License-Identifier: MIT
# The systemd guest's service (suite.service). It runs the unit and cli test
# binaries listed in /suite/binaries as root, and each writes its GoogleTest
# XML report into /results. Then it runs the cases of CI's memory-limit
# script from this service's group, where the script asks systemd for a
# scope. Booted with cgroup_disable=memory, it runs only the script's case
# without a memory controller. It says "case NAME: ... PASS" or "FAIL" of
# each case, ends with "guest: N passed, N failed" and powers the guest off.
set -u
echo "guest: the suite runs in $(cut -d: -f3 /proc/self/cgroup) under $(cat /proc/1/comm)"
. /suite/claims.sh
ml=/suite/memory-limit script=/suite/memory-limit program=/suite/wavramp
# A scope of its own whose unit name holds a colon, for the script's caller.
ml_colon() { systemd-run --quiet --scope --collect --unit="caller:$$-$RANDOM" "$script" "$@"; }
ml_colon=ml_colon

finish() {
    echo "guest: $passed passed, $failed failed"
    # The reports are read from the disk once the guest is off.
    sync
    systemctl --no-block poweroff
    exit 0
}

if grep -qw cgroup_disable=memory /proc/cmdline; then
    start=$(date +%s)
    err=$("$ml" $((512 * mib)) true 2>&1)
    status=$?
    check "no memory controller" "exit status, message and how long" \
        "$status: $err, $(seconds_since "$start")" \
        "125: memory-limit: the kernel gives no memory controller in /sys/fs/cgroup (booted with cgroup_disable=memory?), under 5 s"
    finish
fi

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

# What a run must leave as it was: no scope of the script's, and no group.
left() {
    systemctl list-units --all --plain --no-legend 'memory-limit-*' | sort
    find /sys/fs/cgroup -type d -name 'memory-limit-*' | sort
}
memory_limit_cases '0::/system.slice/memory-limit-*.scope/run'

# A caller whose service has a lower limit of its own, as a CI runner's may:
# the script's scope stands outside the service's group, so the script
# lowers its limit to the service's, and says so.
caller=$((640 * mib))
for claim in 768:refused 448:loaded; do
    work=$(claim_dir $((${claim%:*} * mib)))
    printf '%s\n' "[Service]" Type=oneshot "MemoryMax=$caller" "WorkingDirectory=$work" \
        "ExecStart=/bin/sh -c '/suite/memory-limit $((1024 * mib)) /suite/wavramp >out 2>err; echo \$\$? >status'" \
        >/run/systemd/system/caller.service
    systemctl daemon-reload
    systemctl start caller.service
    said=$(grep '^memory-limit: ' "$work/err")
    grep -v '^memory-limit: ' "$work/err" >"$work/err.program"
    mv "$work/err.program" "$work/err"
    check "a caller with MemoryMax" "a ${claim%:*} MiB claim" \
        "$(outcome "$work" "$(cat "$work/status")")" "${claim#*:}"
    check "a caller with MemoryMax" "what the script says" "$said" \
        "memory-limit: lowered the limit to $caller bytes, the memory.max of /sys/fs/cgroup/system.slice/caller.service"
    rm -rf "$work"
done
rm /run/systemd/system/caller.service
systemctl daemon-reload
unchanged "a caller with MemoryMax"

# A user whose manager cannot give it a scope: refused at once, saying why.
start=$(date +%s)
err=$(setpriv --reuid=nobody --regid=nogroup --clear-groups "$ml" $((512 * mib)) true 2>&1)
status=$?
check "a user who is not root" "exit status, message and how long" \
    "$status: $err, $(seconds_since "$start")" \
    "125: memory-limit: no systemd manager of user nobody runs to give the command a scope; run as root, under 5 s"
unchanged "a user who is not root"

finish
