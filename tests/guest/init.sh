#!/bin/sh
# SPDX-License-Identifier: MIT
# This script is PID 1 of the guest that tests/guest/run.sh boots, Debian's
# kernel with cgroup v2 alone. It runs claims (COW.WAV headers that claim
# MiB of samples) in memory cgroups set up as a container, systemd or a CI
# runner sets them up, and says of each whether it loaded, was refused with
# its line, or was killed. Every claim must be loaded or refused, never
# killed; some must load, some must be refused. Then it runs the cases of
# CI's memory-limit script. It ends with "guest: N passed, N failed" and
# powers the machine off.
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mount -t cgroup2 cgroup2 /sys/fs/cgroup
# On a line of its own, after the firmware's screen codes.
echo
echo "guest: up, $(uname -r), $(nproc) cpu, $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) kB"

. /claims.sh
cg=/sys/fs/cgroup
limit=$((512 * mib))
echo +memory >"$cg/cgroup.subtree_control"

# group DIR [FILE VALUE]...: a new cgroup with these limits.
group() {
    dir=$cg/$1
    shift
    mkdir "$dir"
    while [ $# -ge 2 ]; do
        echo "$2" >"$dir/$1" || echo "guest: cannot write $2 into $dir/$1"
        shift 2
    done
}

# claim NAME GROUP MIB EXPECT [PREFIX...]: the program, in GROUP (a
# directory below $cg) and behind PREFIX, on a COW.WAV that claims MIB MiB.
# EXPECT is load, refuse or either.
claim() {
    name="$1 $3 MiB" dir=$cg/$2 size=$(($3 * mib)) expect=$4
    shift 4
    work=$(claim_dir "$size")
    kills_before=$(awk '$1 == "oom_kill" { print $2 }' "$dir/memory.events")
    (cd "$work" && sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' \
        sh "$dir" "$@" /bin/wavramp >out 2>err)
    status=$?
    kills=$(($(awk '$1 == "oom_kill" { print $2 }' "$dir/memory.events") - kills_before))
    if [ "$kills" != 0 ]; then
        got="killed (exit $status, oom_kill $kills)"
    else
        got=$(outcome "$work" "$status")
    fi
    case "$expect:$got" in
        load:loaded | refuse:refused | either:loaded | either:refused) result=PASS ;;
        *) result=FAIL ;;
    esac
    verdict "$result" "$name" "$got (expected: $expect)"
    rm -rf "$work"
}

# memory.max, with the edge swept: at 7/8 the claim loads, past the limit it
# is refused, and in between it may be either.
group max memory.max "$limit"
claim memory.max max 448 load
for m in 480 496 500 504 506 508 510; do claim memory.max max "$m" either; done
for m in 512 520 2048; do claim memory.max max "$m" refuse; done

# memory.high alone: the kernel throttles past it rather than failing.
group high memory.high "$limit"
claim memory.high high 448 load
claim memory.high high 768 refuse

# A limit on the parent only; the program runs in a child without one.
group parent memory.max "$limit"
echo +memory >"$cg/parent/cgroup.subtree_control"
group parent/child
claim parent-only parent/child 448 load
claim parent-only parent/child 768 refuse

# A cgroup namespace whose mount was made outside it (root "/.." in
# mountinfo), and one that mounts the hierarchy afresh.
group ns-old memory.max "$limit"
claim ns-old-mount ns-old 448 load /bin/in_cgroup_namespace
claim ns-old-mount ns-old 768 refuse /bin/in_cgroup_namespace
group ns-fresh memory.max "$limit"
fresh='umount /sys/fs/cgroup && mount -t cgroup2 none /sys/fs/cgroup && exec "$@"'
claim ns-fresh-mount ns-fresh 448 load /bin/in_cgroup_namespace --mount sh -c "$fresh" sh
claim ns-fresh-mount ns-fresh 768 refuse /bin/in_cgroup_namespace --mount sh -c "$fresh" sh

# Swap: 1 GiB of zram. A group without swap; one with it open, at a
# vm.swappiness of 60 (the swap counts) and of 0 (cgroup v2 then never
# swaps anonymous memory at a group's limit: the swap does not count).
while read -r module; do insmod "/lib/modules/$module" || break; done </lib/modules/order &&
    echo 1G >/sys/block/zram0/disksize && mkswap /dev/zram0 >/dev/null &&
    swapon /dev/zram0 || echo "guest: no zram swap"
echo "guest: swap $(awk '/^SwapTotal:/ { print $2 }' /proc/meminfo) kB"
group swap-none memory.max "$limit" memory.swap.max 0
claim swap.max-0 swap-none 448 load
claim swap.max-0 swap-none 768 refuse
group swap-open memory.max "$limit"
sysctl -q -w vm.swappiness=60
claim swappiness-60 swap-open 768 load
claim swappiness-60 swap-open 2048 refuse
sysctl -q -w vm.swappiness=0
claim swappiness-0 swap-open 448 load
claim swappiness-0 swap-open 768 refuse
sysctl -q -w vm.swappiness=60

# CI's memory-limit script, run from a group that holds another process, as
# CI's own shell's group does (/ci/from-ci moves itself there and becomes
# the script): the cases that both guests run, then what only this host
# has.
group ci
sleep 600 &
echo $! >"$cg/ci/cgroup.procs"
printf '#!/bin/sh\necho $$ >/sys/fs/cgroup/ci/cgroup.procs && exec /ci/memory-limit "$@"\n' \
    >/ci/from-ci
chmod 755 /ci/from-ci
group ci:colon
printf '#!/bin/sh\necho $$ >"/sys/fs/cgroup/ci:colon/cgroup.procs" && exec /ci/memory-limit "$@"\n' \
    >/ci/from-colon
chmod 755 /ci/from-colon
ml=/ci/from-ci ml_colon=/ci/from-colon script=/ci/memory-limit program=/bin/wavramp
left() { find "$cg" -type d | sort; cat "$cg/cgroup.subtree_control" "$cg/ci/cgroup.procs"; }
memory_limit_cases '0::/memory-limit-*/run'

# A group it may not make (cgroup.max.depth) below one it has made: it
# says so, and leaves nothing made.
group shallow cgroup.max.depth 1
echo +memory >"$cg/shallow/cgroup.subtree_control"
group shallow/job
err=$(sh -c 'echo $$ >/sys/fs/cgroup/shallow/job/cgroup.procs && exec "$@"' sh \
    /ci/memory-limit "$limit" true 2>&1)
status=$?
case "$status:$err" in
    "125:memory-limit: cannot make /sys/fs/cgroup/shallow/memory-limit-"*"/run: Resource temporarily unavailable")
        r=PASS ;;
    *) r=FAIL ;;
esac
verdict "$r" "a group it may not make" "exit status $status: $err"
left=$(find "$cg/shallow" -mindepth 1 -type d)
check "a group it may not make" "groups left in shallow" "$left" "$cg/shallow/job"

# A cgroup namespace whose top group holds processes, as a privileged
# container's does, with the hierarchy mounted afresh: the top's processes
# move to a leaf, and the run is limited, in any language. Each run has a
# top of its own that holds processes; in the French one the kernel's
# refusal is said in French.
# Whether French is in effect is told by the C library's text for a
# missing file, what follows the shell's last ": ", which differs from the C
# locale's, whatever the words of either.
in_c=$(LC_ALL=C bash -c 'cd /nonexistent' 2>&1)
in_french=$(LC_ALL=fr_FR.UTF-8 bash -c 'cd /nonexistent' 2>&1)
if [ -n "${in_french##*: }" ] && [ "${in_french##*: }" != "${in_c##*: }" ]; then said=French; else
    said="not French: $in_french"
fi
check "French" "the C library's words in the French locale" "$said" French
# ns_claim TOP MIB EXPECT [PREFIX...]: a claim of MIB MiB from a cgroup
# namespace whose top is the new group TOP, which holds a sleep.
ns_claim() {
    top=$1 size=$2 expect=$3
    shift 3
    group "$top"
    sleep 600 &
    echo $! >"$cg/$top/cgroup.procs"
    work=$(claim_dir $((size * mib)))
    (cd "$work" && sh -c 'echo $$ >"$0/cgroup.procs" && exec "$@"' "$cg/$top" "$@" \
        /bin/in_cgroup_namespace --mount sh -c "$fresh" sh /ci/memory-limit "$limit" \
        /bin/wavramp >out 2>err)
    status=$?
    # What the script said of moving the top's processes is not the program's.
    grep -v '^memory-limit: moved the processes of ' "$work/err" >"$work/err.program"
    mv "$work/err.program" "$work/err"
    check "namespace with processes at its top${1:+, in French}" "a $size MiB claim" \
        "$(outcome "$work" "$status")" "$expect"
    rm -rf "$work"
    check "namespace with processes at its top${1:+, in French}" "groups left in its top" \
        "$(cd "$cg/$top" && find . -mindepth 1 -type d)" "./init"
}
ns_claim ns-french 768 refused env LC_ALL=fr_FR.UTF-8
ns_claim ns-768 768 refused
ns_claim ns-448 448 loaded

# Where the top gives no memory controller yet, a run gives it, and it stays
# given: two runs where the first ends while the second still runs, the
# second keeps its limit; and a limit that another group set during a run
# stays after it.
kill $(find "$cg"/ns-* -name cgroup.procs -exec cat {} +)
no_controller() {
    for d in $(find "$cg" -mindepth 1 -depth -type d); do
        [ "$d" = "$cg/ci" ] && continue
        for _ in $(seq 50); do rmdir "$d" 2>/dev/null && break; sleep 0.1; done
    done
    echo -memory >"$cg/cgroup.subtree_control"
}
no_controller
touch /tmp/first-runs
"$ml" "$limit" sh -c 'touch /tmp/first-started; while [ -e /tmp/first-runs ]; do sleep 0.1; done' &
first=$!
for _ in $(seq 100); do [ -e /tmp/first-started ] && break; sleep 0.1; done
work=$(claim_dir $((768 * mib)))
(cd "$work" && "$ml" "$limit" sh -c 'rm /tmp/first-runs
    while [ ! -e /tmp/first-ended ]; do sleep 0.1; done
    exec /bin/wavramp' >out 2>err) &
second=$!
wait "$first"
touch /tmp/first-ended
wait "$second"
check "two runs" "the second's 768 MiB claim after the first ended" \
    "$(outcome "$work" $?)" refused
rm -rf "$work"
check "two runs" "the top's controllers after both" "$(cat "$cg/cgroup.subtree_control")" memory
check "two runs" "groups left" "$(find "$cg" -mindepth 1 -type d)" "$cg/ci"

no_controller
"$ml" "$limit" sh -c 'mkdir /sys/fs/cgroup/other && echo 314572800 >/sys/fs/cgroup/other/memory.max'
check "another group's limit" "its memory.max after the run" \
    "$(cat "$cg/other/memory.max" 2>&1)" 314572800
check "another group's limit" "the top's controllers after the run" \
    "$(cat "$cg/cgroup.subtree_control")" memory

echo "guest: $passed passed, $failed failed"
poweroff -f
