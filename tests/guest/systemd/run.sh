#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The suite on a Debian 12 with systemd as PID 1 and cgroup v2 alone, as
# contributors and packagers run it. The script makes a minimal root with
# mmdebstrap from Debian's archive, with systemd, strace and the test
# binaries at their paths of this build. It boots the root under qemu (TCG;
# KVM where it boots) with the installed Debian kernel and a small
# initramfs of busybox and the kernel's virtio and ext4 modules. There a
# service (suite.service) runs the unit and cli test binaries as root from
# its own cgroup, then the cases of CI's memory-limit script. A second boot
# with cgroup_disable=memory runs the script where the kernel gives no
# memory controller.
#
# Every test must pass, and none may skip but those that need more memory
# than the guest has. The guest has 3.5 GiB where the memory room allows,
# less where only less fits. The script skips (status 77, and a line that
# starts "skipped:") where it cannot run: not root, no qemu, no kernel
# image with its modules, no busybox-static, mmdebstrap, e2fsprogs or
# python3, no package archive within reach, or too little memory.
#
# Usage: run.sh WORK_DIR MEMORY_LIMIT_SCRIPT CHECK_SKIPS MEMORY_ROOM PROGRAM SAMPLE BINARY...
# WAVRAMP_GUEST_KERNEL names the kernel image (default: the newest
# /boot/vmlinuz-* whose modules are installed).
set -euo pipefail
work=$1 memory_limit=$2 check_skips=$3 memory_room=$4 program=$5 sample=$6
shift 6
here=$(cd "$(dirname "$0")" && pwd)

# CTest reads the status 77 as a skip.
skip() {
    echo "skipped: $*"
    exit 77
}
. "$here/../qemu.sh"

[ "$(id -u)" = 0 ] || skip "needs root, to make the Debian root and its disk image"
need_qemu
command -v python3 >/dev/null || skip "needs python3, which reads the tests' reports"
command -v mmdebstrap >/dev/null || skip "needs mmdebstrap (apt-get install mmdebstrap)"
command -v mke2fs >/dev/null && command -v debugfs >/dev/null ||
    skip "needs mke2fs and debugfs (apt-get install e2fsprogs)"
find_kernel
module_files virtio_pci virtio_blk crc32c_generic ext4

# The guest's memory: 3.5 GiB, or the most that the room holds down to
# 1.5 GiB.
guest_mib=""
for mib in 3584 3072 2560 2048 1536; do
    if room_for "$mib"; then
        guest_mib=$mib
        break
    fi
done
[ -n "$guest_mib" ] || skip "a guest of 1.5 GiB and qemu beside it $why"

mirror=http://deb.debian.org/debian
mkdir -p "$work"
timeout 60 /usr/lib/apt/apt-helper download-file "$mirror/dists/bookworm/Release" \
    "$work/Release" >/dev/null 2>&1 || skip "cannot reach Debian's archive at $mirror"

rm -rf "$work"
mkdir -p "$work/initramfs"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,lib/modules}
cp /bin/busybox "$work/initramfs/bin/busybox"
ln -s busybox "$work/initramfs/bin/sh"
cp "${module_list[@]}" "$work/initramfs/lib/modules/"
printf '%s\n' "${module_list[@]##*/}" >"$work/initramfs/lib/modules/order"
install -m 755 "$here/initramfs-init.sh" "$work/initramfs/init"
pack "$work/initramfs" "$work/initrd.gz"

# The root, with the program and the test binaries where this build has
# them (the binaries name the program's, the sample's and the memory-limit
# script's paths).
root=$work/root
echo "making the Debian 12 root with mmdebstrap"
mmdebstrap --variant=minbase --quiet \
    --include=systemd-sysv,udev,util-linux,libstdc++6,strace,kmod bookworm "$root"
for file in "$program" "$sample" "$memory_limit" "$@"; do
    mkdir -p "$root$(dirname "$file")"
    cp "$file" "$root$file"
done
mkdir -p "$root/suite"
printf '%s\n' "$@" >"$root/suite/binaries"
ln -s "$program" "$root/suite/wavramp"
install -m 755 "$memory_limit" "$root/suite/memory-limit"
install -m 755 "$here/suite.sh" "$root/suite/suite.sh"
put_claims "$root" /suite/claims.sh
cp "$here/suite.service" "$root/etc/systemd/system/suite.service"
ln -s ../suite.service "$root/etc/systemd/system/multi-user.target.wants/suite.service"
# The build may stand below /tmp, which Debian's systemd empties at boot (and
# a tmp.mount would hide): here /tmp is kept as it is.
mkdir -p "$root/etc/tmpfiles.d"
echo 'd /tmp 1777 root root -' >"$root/etc/tmpfiles.d/tmp.conf"
ln -s /dev/null "$root/etc/systemd/system/tmp.mount"
# The service has the serial console to itself.
ln -s /dev/null "$root/etc/systemd/system/serial-getty@ttyS0.service"
echo wavramp-guest >"$root/etc/hostname"
mke2fs -q -t ext4 -L root -d "$root" "$work/root.img" 2G

# boot_suite [KERNEL_ARG...]: the root booted, its console's report read.
boot_suite() {
    boot_guest 180 1500 -m "$guest_mib" -smp 2 -kernel "$kernel" -initrd "$work/initrd.gz" \
        -append "console=ttyS0 panic=-1 quiet root=/dev/vda rw $*" \
        -drive "file=$work/root.img,format=raw,if=virtio"
    report '^(guest|case)[: ]|^\[  FAILED|Failure$'
}
echo "guest memory: $guest_mib MiB"
boot_suite
first=$summary
# The first boot's console stays, beside the second's.
mv "$work/console.log" "$work/console-suite.log"
boot_suite cgroup_disable=memory

# (debugfs splits its command at blanks: the directory is given as ".".)
(cd "$work" && debugfs -R "rdump /results ." root.img 2>/dev/null)
# Only the tests that need more memory than the guest's 3.5 GiB may skip; in
# a smaller guest, any test that says it needs more memory than there is.
memory=('Allocations\.ReadAsksForNPlusOneBytesWithoutWrapping|Cases/Runs\.GiveTheExpectedOutputsAndExitZero/(DataSizeAllOnes|CutAt4[0-3]|BothSizesAllOnes)=they need more memory than the guest has')
[ "$guest_mib" = 3584 ] || memory+=(--memory)
skips=0
for binary in "$@"; do
    report=$work/results/${binary##*/}.xml
    if [ ! -s "$report" ]; then
        echo "no report of ${binary##*/}"
        skips=1
    elif ! "$check_skips" "$report" "${memory[@]}"; then
        skips=1
    fi
done
[[ $first == *" 0 failed" ]] && [[ $summary == *" 0 failed" ]] && [ "$skips" = 0 ]
