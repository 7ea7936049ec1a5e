# SPDX-License-Identifier: MIT
# The guest tests' host scripts (bash) source this file. Its functions find
# Debian's kernel, pick its modules from modules.dep, pack a busybox
# initramfs, size a guest by the memory room and boot it under qemu with its
# console in a file. Each script sets `work` and `skip` (which says why it
# skips and exits 77) before it calls them.
here_guest=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# A program that runs without the dynamic loader, as an initramfs needs.
static() { [ -x "$1" ] && ! ldd "$1" >/dev/null 2>&1; }

# What qemu takes beside its guest's memory, in MiB: its code, TCG's
# translation cache and its devices' buffers, with a margin.
guest_overhead=512

# room_for MIB: whether a guest of MIB MiB, with qemu beside it, fits in the
# room that the tests' memory check gives ($memory_room); where it does
# not, `why` says so.
room_for() {
    why=$("$memory_room" $((($1 + guest_overhead) << 20)))
    [ -z "$why" ]
}

# need_qemu: qemu and a static busybox, or the test skips.
need_qemu() {
    qemu=$(command -v qemu-system-x86_64) ||
        skip "needs qemu-system-x86_64 (apt-get install qemu-system-x86)"
    static /bin/busybox || skip "needs a static /bin/busybox (apt-get install busybox-static)"
}

# find_kernel: sets `kernel` and `modules`, WAVRAMP_GUEST_KERNEL or the
# newest /boot/vmlinuz-* whose modules are installed, or skips.
find_kernel() {
    local k
    kernel=${WAVRAMP_GUEST_KERNEL:-}
    if [ -z "$kernel" ]; then
        for k in $(ls -v /boot/vmlinuz-* 2>/dev/null); do
            [ -e "/lib/modules/${k#/boot/vmlinuz-}/modules.dep" ] && kernel=$k
        done
    fi
    [ -n "$kernel" ] && [ -r "$kernel" ] ||
        skip "needs a kernel image in /boot with its modules (apt-get install linux-image-amd64)"
    modules=/lib/modules/${kernel#*/vmlinuz-}
    [ -e "$modules/modules.dep" ] || skip "$modules/modules.dep is missing"
}

# module_files NAME...: sets `module_list` to the files of these modules and
# of what they need, in the order to load them (what a module needs before
# it), each once, from modules.dep; skips where one is missing or
# compressed.
module_files() {
    local name line deps dep
    local -A seen=()
    module_list=()
    for name in "$@"; do
        line=$(grep -E "(^|/)${name}\.ko(\.[a-z]+)?:" "$modules/modules.dep" || true)
        [ -n "$line" ] || skip "$modules has no module $name"
        deps=${line#*:}
        # modules.dep lists a module's needs with the deepest last.
        for dep in $(printf '%s\n' $deps | tac) "${line%%:*}"; do
            [ -n "${seen[$dep]:-}" ] && continue
            seen[$dep]=1
            case $dep in *.ko) ;; *) skip "$modules/$dep is compressed; busybox's insmod needs it plain" ;; esac
            module_list+=("$modules/$dep")
        done
    done
}

# pack ROOT OUT: ROOT as a gzipped initramfs.
pack() {
    (cd "$1" && find . | sort | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$2"
}

# boot ACCEL UP TOTAL QEMU_ARG...: the guest's console in
# $work/console-ACCEL.log (and $work/console.log once it is up). Fails
# where the guest has not said "guest: up" within UP seconds; a guest that
# runs past TOTAL seconds is stopped. qemu is stopped too if this script is.
boot() {
    local accel=$1 up=$2 total=$3 log=$work/console-$1.log
    shift 3
    : >"$log"
    "$qemu" -accel "$accel" -nodefaults -nographic -no-reboot -nic none -monitor none \
        -serial "file:$log" "$@" &
    qemu_pid=$!
    trap 'kill "$qemu_pid" 2>/dev/null; exit 1' INT TERM
    trap 'kill "$qemu_pid" 2>/dev/null || true' EXIT
    for _ in $(seq "$up"); do
        grep -q 'guest: up' "$log" && break
        kill -0 "$qemu_pid" 2>/dev/null || break
        sleep 1
    done
    if ! grep -q 'guest: up' "$log"; then
        kill "$qemu_pid" 2>/dev/null || true
        wait "$qemu_pid" 2>/dev/null || true
        return 1
    fi
    for _ in $(seq "$total"); do kill -0 "$qemu_pid" 2>/dev/null || break; sleep 1; done
    kill "$qemu_pid" 2>/dev/null || true
    wait "$qemu_pid" 2>/dev/null || true
    cp "$log" "$work/console.log"
}

# boot_guest UP TOTAL QEMU_ARG...: KVM where /dev/kvm can be used and the
# guest comes up with it within 15 s, else TCG; sets `accel`.
boot_guest() {
    local up=$1 total=$2
    shift 2
    accel=tcg
    if [ -r /dev/kvm ] && [ -w /dev/kvm ] && boot kvm 15 "$total" "$@"; then
        accel=kvm
    elif ! boot tcg "$up" "$total" "$@"; then
        echo "the guest did not come up under TCG:"
        cat "$work/console-tcg.log"
        exit 1
    fi
    echo "guest booted under $accel: $kernel"
}

# put_claims ROOT PATH: claims.sh into the guest's ROOT as PATH, and
# /expected/DO.WAV, what a claim that loads leaves there.
put_claims() {
    mkdir -p "$1/expected" "$(dirname "$1$2")"
    cp "$here_guest/claims.sh" "$1$2"
    (. "$here_guest/claims.sh" && expected_output) >"$1/expected/DO.WAV"
    [ "$(stat -c %s "$1/expected/DO.WAV")" = 15044 ] || { echo "expected DO.WAV is not 15044 bytes"; exit 1; }
}

# report LINES: the guest's lines that match the pattern LINES, from its
# console; sets `summary` to its "guest: N passed, N failed", or fails
# where the guest stopped before it.
report() {
    tr -d '\r' <"$work/console.log" | grep -E "$1" || true
    summary=$(tr -d '\r' <"$work/console.log" | grep -E '^guest: [0-9]+ passed, [0-9]+ failed$' || true)
    [ -n "$summary" ] || { echo "the guest stopped before its summary:"; tail -n 80 "$work/console.log"; exit 1; }
}
