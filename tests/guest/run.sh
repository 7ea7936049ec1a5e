#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The memory check on a real cgroup v2 kernel: boots Debian's own kernel
# under qemu (TCG; KVM where it boots) with an initramfs made here from
# Debian's busybox-static and bash-static, the static program, the
# namespace helper, the zram modules and CI's memory-limit script, and runs
# init.sh's claims there. Steps aside, with a line that starts "skipped:",
# where qemu, a kernel image with its modules, or the static tools are
# missing.
#
# Usage: run.sh PROGRAM NAMESPACE_HELPER MEMORY_LIMIT_SCRIPT WORK_DIR
# WAVRAMP_GUEST_KERNEL names the kernel image (default: the newest
# /boot/vmlinuz-* whose modules are installed).
set -euo pipefail
program=$1 helper=$2 memory_limit=$3 work=$4
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "skipped: $*"
    exit 0
}
# A program that runs without the dynamic loader, as the initramfs needs.
static() { [ -x "$1" ] && ! ldd "$1" >/dev/null 2>&1; }

qemu=$(command -v qemu-system-x86_64) || skip "needs qemu-system-x86_64 (apt-get install qemu-system-x86)"
static /bin/busybox || skip "needs a static /bin/busybox (apt-get install busybox-static)"
static /bin/bash-static || skip "needs /bin/bash-static (apt-get install bash-static)"
for p in "$program" "$helper"; do static "$p" || skip "$p is not a static program"; done
kernel=${WAVRAMP_GUEST_KERNEL:-}
if [ -z "$kernel" ]; then
    for k in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
        [ -e "/lib/modules/${k#/boot/vmlinuz-}/modules.dep" ] && kernel=$k
    done
fi
[ -n "$kernel" ] && [ -r "$kernel" ] ||
    skip "needs a kernel image in /boot with its modules (apt-get install linux-image-amd64)"
modules=/lib/modules/${kernel#*/vmlinuz-}
zram=$(find "$modules" -name zram.ko 2>/dev/null | head -n 1)
zsmalloc=$(find "$modules" -name zsmalloc.ko 2>/dev/null | head -n 1)
[ -n "$zram" ] && [ -n "$zsmalloc" ] || skip "$modules has no uncompressed zram.ko and zsmalloc.ko"

rm -rf "$work"
root=$work/root
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,lib/modules,ci,expected}
cp /bin/busybox "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
cp /bin/bash-static "$root/bin/bash"
cp "$program" "$root/bin/wavramp"
cp "$helper" "$root/bin/in_cgroup_namespace"
cp "$zram" "$zsmalloc" "$root/lib/modules/"
cp "$memory_limit" "$root/ci/memory-limit"
cp "$here/init.sh" "$root/init"
cp "$here/wave.sh" "$root/wave.sh"
chmod 755 "$root/init" "$root/ci/memory-limit"
# What a claim that loads leaves: the canonical header of 15000 bytes of
# the claims' format, and the ramp 0, 1, ..., 255, 0, 1, ...
ramp=$(for i in $(seq 0 255); do printf '\\%03o' "$i"; done)
. "$here/wave.sh"
{
    header 15000
    for _ in $(seq 58); do printf "$ramp"; done
    printf "$ramp" | head -c 152
} >"$root/expected/DO.WAV"
[ "$(stat -c %s "$root/expected/DO.WAV")" = 15044 ] || { echo "expected DO.WAV is not 15044 bytes"; exit 1; }
(cd "$root" && find . | sort | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$work/initrd.gz"

# boot ACCEL SECONDS: the guest's console in $work/console-ACCEL.log; fails
# where the guest has not said it is up within SECONDS.
boot() {
    local log=$work/console-$1.log
    : >"$log"
    "$qemu" -accel "$1" -m 2048 -smp 1 -nodefaults -nographic -no-reboot -nic none \
        -serial "file:$log" -monitor none -kernel "$kernel" -initrd "$work/initrd.gz" \
        -append "console=ttyS0 panic=-1 quiet cgroup_no_v1=all rdinit=/init" &
    local pid=$!
    for _ in $(seq "$2"); do
        grep -q 'guest: up' "$log" && break
        kill -0 "$pid" 2>/dev/null || break
        sleep 1
    done
    if ! grep -q 'guest: up' "$log"; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        return 1
    fi
    # The claims take a minute or two under TCG; stop a guest that hangs.
    for _ in $(seq 900); do kill -0 "$pid" 2>/dev/null || break; sleep 1; done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    cp "$log" "$work/console.log"
}
accel=tcg
if [ -r /dev/kvm ] && [ -w /dev/kvm ] && boot kvm 15; then
    accel=kvm
elif ! boot tcg 120; then
    echo "the guest did not come up under TCG:"
    cat "$work/console-tcg.log"
    exit 1
fi
echo "guest booted under $accel: $kernel"
tr -d '\r' <"$work/console.log" | grep -E '^(guest|case|before|after)[: ]|^  ' || true
summary=$(tr -d '\r' <"$work/console.log" | grep -E '^guest: [0-9]+ passed, [0-9]+ failed$' || true)
[ -n "$summary" ] || { echo "the guest stopped before its summary:"; cat "$work/console.log"; exit 1; }
[[ $summary == *" 0 failed" ]]
