#!/bin/sh
# SPDX-License-Identifier: MIT
# This script is PID 1 of the systemd guest's initramfs. It loads the
# modules of the virtio disk and of ext4 (Debian builds them as modules),
# mounts the Debian root from /dev/vda and hands over to its systemd.
/bin/busybox --install -s
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs dev /dev
# On a line of its own, after the firmware's screen codes.
echo
echo "guest: up, $(uname -r), $(nproc) cpu, $(awk '/^MemTotal:/ { print $2 }' /proc/meminfo) kB"
while read -r module; do
    insmod "/lib/modules/$module" || echo "guest: cannot load $module"
done </lib/modules/order
for _ in $(seq 100); do [ -b /dev/vda ] && break; sleep 0.1; done
mkdir -p /newroot
if ! mount -t ext4 -o rw /dev/vda /newroot; then
    echo "guest: cannot mount the root"
    poweroff -f
fi
umount /proc /sys /dev
exec switch_root /newroot /sbin/init
