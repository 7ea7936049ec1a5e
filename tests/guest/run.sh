#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# This script tests the memory check on a real cgroup v2 kernel. It boots
# Debian's own kernel under qemu (TCG; KVM where it boots) with an
# initramfs that it makes from Debian's busybox-static and bash-static, the
# static program, the namespace helper, the zram modules, the French locale
# and CI's memory-limit script, and init.sh runs its claims there. The
# script skips (status 77, and a line that starts "skipped:") where qemu, a
# kernel image with its modules, the static tools or the French locale are
# missing, or where the memory room cannot hold a guest of 2 GiB and qemu.
#
# Usage: run.sh PROGRAM NAMESPACE_HELPER MEMORY_LIMIT_SCRIPT MEMORY_ROOM WORK_DIR
# WAVRAMP_GUEST_KERNEL names the kernel image (default: the newest
# /boot/vmlinuz-* whose modules are installed).
set -euo pipefail
program=$1 helper=$2 memory_limit=$3 memory_room=$4 work=$5
here=$(cd "$(dirname "$0")" && pwd)

# CTest reads the status 77 as a skip.
skip() {
    echo "skipped: $*"
    exit 77
}
. "$here/qemu.sh"

need_qemu
static /bin/bash-static || skip "needs /bin/bash-static (apt-get install bash-static)"
for p in "$program" "$helper"; do static "$p" || skip "$p is not a static program"; done
french=/usr/lib/locale/fr_FR.utf8
[ -d "$french" ] || skip "needs the fr_FR.UTF-8 locale (apt-get install locales-all)"
for domain in bash libc; do
    [ -e "/usr/share/locale/fr/LC_MESSAGES/$domain.mo" ] ||
        skip "needs the French messages of $domain (apt-get install bash libc-l10n)"
done
find_kernel
module_files zram
# Its claims fill up to 2 GiB of the guest's memory.
room_for 2048 || skip "a guest of 2 GiB and qemu beside it $why"

rm -rf "$work"
root=$work/root
mkdir -p "$root"/{bin,sbin,usr/bin,usr/sbin,proc,sys,dev,tmp,lib/modules,ci}
cp /bin/busybox "$root/bin/busybox"
ln -s busybox "$root/bin/sh"
cp /bin/bash-static "$root/bin/bash"
cp "$program" "$root/bin/wavramp"
cp "$helper" "$root/bin/in_cgroup_namespace"
cp "${module_list[@]}" "$root/lib/modules/"
printf '%s\n' "${module_list[@]##*/}" >"$root/lib/modules/order"
cp "$memory_limit" "$root/ci/memory-limit"
# The French locale and messages, for the case that runs in French.
mkdir -p "$root/usr/lib/locale" "$root/usr/share/locale/fr/LC_MESSAGES"
cp -rL "$french" "$root/usr/lib/locale/"
cp /usr/share/locale/fr/LC_MESSAGES/{bash,libc}.mo "$root/usr/share/locale/fr/LC_MESSAGES/"
cp "$here/init.sh" "$root/init"
chmod 755 "$root/init" "$root/ci/memory-limit"
put_claims "$root" /claims.sh
pack "$root" "$work/initrd.gz"

boot_guest 120 900 -m 2048 -smp 1 -kernel "$kernel" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 quiet cgroup_no_v1=all rdinit=/init"
report '^(guest|case|before|after)[: ]|^  '
[[ $summary == *" 0 failed" ]]
