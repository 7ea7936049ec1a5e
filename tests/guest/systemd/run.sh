#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The suite on a Debian 12 with systemd as PID 1 and cgroup v2 alone, as
# contributors and packagers run it: a minimal root made by mmdebstrap from
# Debian's archive, with systemd, strace and the test binaries at their
# paths of this build, booted under qemu (TCG; KVM where it boots) with the
# installed Debian kernel and a small initramfs of busybox and the kernel's
# virtio and ext4 modules. There a service (suite.service) runs the unit and
# cli test binaries as root from its own cgroup, then CI's memory-limit
# script. Every test must pass, and none may skip but those that need more
# memory than the guest has. Steps aside, with a line that starts
# "skipped:", where qemu, a kernel image with its modules, busybox-static,
# mmdebstrap or e2fsprogs is missing.
#
# Usage: run.sh WORK_DIR MEMORY_LIMIT_SCRIPT CHECK_SKIPS PROGRAM SAMPLE BINARY...
# WAVRAMP_GUEST_KERNEL names the kernel image (default: the newest
# /boot/vmlinuz-* whose modules are installed).
set -euo pipefail
work=$1 memory_limit=$2 check_skips=$3 program=$4 sample=$5
shift 5
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "skipped: $*"
    exit 0
}
. "$here/../qemu.sh"

need_qemu
command -v python3 >/dev/null || skip "needs python3, which reads the tests' reports"
command -v mmdebstrap >/dev/null || skip "needs mmdebstrap (apt-get install mmdebstrap)"
command -v mke2fs >/dev/null && command -v debugfs >/dev/null ||
    skip "needs mke2fs and debugfs (apt-get install e2fsprogs)"
find_kernel
module_files virtio_pci virtio_blk crc32c_generic ext4

rm -rf "$work"
mkdir -p "$work/initramfs"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,lib/modules}
cp /bin/busybox "$work/initramfs/bin/busybox"
ln -s busybox "$work/initramfs/bin/sh"
cp "${module_list[@]}" "$work/initramfs/lib/modules/"
printf '%s\n' "${module_list[@]##*/}" >"$work/initramfs/lib/modules/order"
install -m 755 "$here/initramfs-init.sh" "$work/initramfs/init"
pack "$work/initramfs" "$work/initrd.gz"

# The root, with the program and the test binaries where this build has
# them (the binaries name the program's and the sample's paths).
root=$work/root
echo "making the Debian 12 root with mmdebstrap"
mmdebstrap --variant=minbase --quiet \
    --include=systemd-sysv,udev,util-linux,libstdc++6,strace,kmod bookworm "$root"
for file in "$program" "$sample" "$@"; do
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

boot_guest 180 1500 -m 3584 -smp 2 -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 quiet root=/dev/vda rw" \
    -drive "file=$work/root.img,format=raw,if=virtio"
report '^(guest|case)[: ]|^\[  FAILED|Failure$'

debugfs -R "rdump /results $work" "$work/root.img" 2>/dev/null
# Only the tests that need more memory than the guest's 3.5 GiB may skip.
memory='Allocations\.ReadAsksForNPlusOneBytesWithoutWrapping|Cases/Runs\.GiveTheExpectedOutputsAndExitZero/(DataSizeAllOnes|CutAt4[0-3]|BothSizesAllOnes)=they need more memory than the guest has'
skips=0
for binary in "$@"; do
    report=$work/results/${binary##*/}.xml
    if [ ! -s "$report" ]; then
        echo "no report of ${binary##*/}"
        skips=1
    elif ! "$check_skips" "$report" "$memory"; then
        skips=1
    fi
done
[[ $summary == *" 0 failed" ]] && [ "$skips" = 0 ]
