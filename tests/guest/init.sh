#!/bin/sh
# SPDX-License-Identifier: MIT
# PID 1 of the guest that tests/guest/run.sh boots: Debian's kernel with
# cgroup v2 alone. Runs claims (COW.WAV headers claiming MiB of samples) in
# memory cgroups set up as a container, systemd or a CI runner sets them up,
# and says of each whether it loaded, was refused with its line, or was
# killed. Every claim must be loaded or refused, never killed; some must
# load, some must be refused. Ends with "guest: N passed, N failed" and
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

cg=/sys/fs/cgroup
mib=1048576
limit=$((512 * mib))
refusal='Erreur wavdata.cpp L232: memoire insuffisante'
passed=0
failed=0
echo +memory >"$cg/cgroup.subtree_control"

. /wave.sh

verdict() {
    if [ "$1" = PASS ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    echo "case $2: $3 $1"
}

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
    work=$(mktemp -d /tmp/claim.XXXXXX)
    header "$size" >"$work/COW.WAV"
    echo old >"$work/DO.WAV"
    kills_before=$(awk '$1 == "oom_kill" { print $2 }' "$dir/memory.events")
    (cd "$work" && sh -c 'echo $$ >"$1/cgroup.procs" && shift && exec "$@"' \
        sh "$dir" "$@" /bin/wavramp >out 2>err)
    status=$?
    kills=$(($(awk '$1 == "oom_kill" { print $2 }' "$dir/memory.events") - kills_before))
    err=$(cat "$work/err")
    if [ "$kills" != 0 ] || [ "$status" = 137 ]; then
        got="killed (exit $status, oom_kill $kills)"
    elif [ "$status" != 0 ]; then
        got="exit $status: $err"
    elif [ ! -s "$work/err" ] && cmp -s "$work/DO.WAV" /expected/DO.WAV; then
        got=loaded
    elif printf '%s\n' "$refusal" | cmp -s - "$work/err" && [ "$(cat "$work/DO.WAV")" = old ]; then
        got=refused
    else
        got="neither loaded nor refused: $err"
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
insmod /lib/modules/zsmalloc.ko && insmod /lib/modules/zram.ko &&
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
# CI's own shell's group does: the command runs limited, its status comes
# back, and nothing is left behind.
group ci
sleep 600 &
echo $! >"$cg/ci/cgroup.procs"
before=$(find "$cg" -type d | sort; cat "$cg/cgroup.subtree_control" "$cg/ci/cgroup.procs")
ci_run() {
    sh -c 'echo $$ >/sys/fs/cgroup/ci/cgroup.procs && exec "$@"' sh \
        /ci/memory-limit "$limit" "$@"
}
inside=$(ci_run cat /proc/self/cgroup 2>&1)
case "$inside" in
    0::/memory-limit-*) verdict PASS memory-limit "runs its command in $inside" ;;
    *) verdict FAIL memory-limit "ran its command in: $inside" ;;
esac
limited=$(ci_run sh -c 'cat /sys/fs/cgroup$(cut -d: -f3 /proc/self/cgroup)/memory.max' 2>&1)
if [ "$limited" = "$limit" ]; then r=PASS; else r=FAIL; fi
verdict "$r" memory-limit "memory.max inside: $limited"
ci_run sh -c 'exit 3'
status=$?
if [ "$status" = 3 ]; then r=PASS; else r=FAIL; fi
verdict "$r" memory-limit "exit status of the command: $status"
work=$(mktemp -d /tmp/claim.XXXXXX)
header $((768 * mib)) >"$work/COW.WAV"
err=$(cd "$work" && ci_run /bin/wavramp 2>&1 >/dev/null)
if [ "$err" = "$refusal" ]; then r=PASS; else r=FAIL; fi
verdict "$r" memory-limit "a 768 MiB claim in it: ${err:-loaded}"
after=$(find "$cg" -type d | sort; cat "$cg/cgroup.subtree_control" "$cg/ci/cgroup.procs")
if [ "$before" = "$after" ]; then r=PASS; else r=FAIL; fi
verdict "$r" memory-limit "leaves the cgroups as they were"
[ "$r" = PASS ] || printf 'before:\n%s\nafter:\n%s\n' "$before" "$after"

echo "guest: $passed passed, $failed failed"
poweroff -f
