#!/usr/bin/env bash
# Times the program on a 256 MiB canonical COW.WAV beside cp of the same file
# and `sox COW.WAV -n stat` (a whole read of the file by a common tool).
# Usage: bench/e2e.sh [path/to/wavramp] [runs]
set -euo pipefail
exe=$(realpath "${1:-build/wavramp}")
runs=${2:-7}
command -v sox >/dev/null || { echo "e2e.sh needs sox" >&2; exit 2; }

work=$(mktemp -d /tmp/wavramp-e2e-XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

# 16-bit stereo at 44.1 kHz, 256 MiB of samples (a tone would take sox minutes
# to make; the content does not matter to any of the three).
bytes=$((256 * 1024 * 1024))
python3 - "$bytes" <<'PY'
import struct, sys
n = int(sys.argv[1])
with open("COW.WAV", "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", n + 36) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) +
            b"data" + struct.pack("<I", n))
    block = bytes((i * 37) % 256 for i in range(1 << 20))
    for _ in range(n >> 20):
        f.write(block)
PY
cat COW.WAV >/dev/null  # into the page cache for every contender alike

# Prints the seconds of one run of "$@", its output discarded.
one() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", (b - a) / 1e9 }'
}

# Median and spread (min to max) of $runs runs.
measure() {
    local name=$1
    shift
    local times=()
    for _ in $(seq "$runs"); do times+=("$(one "$@")"); done
    sorted=$(printf '%s\n' "${times[@]}" | sort -n)
    median=$(echo "$sorted" | sed -n "$(((runs + 1) / 2))p")
    min=$(echo "$sorted" | head -n 1)
    max=$(echo "$sorted" | tail -n 1)
    printf '%-14s median %7.3f s   min %7.3f   max %7.3f\n' "$name" "$median" "$min" "$max" \
        >>"$work/report"
    echo "$median"
}

echo "256 MiB COW.WAV, $runs runs each, $(nproc) cores" >"$work/report"
prog=$(measure "wavramp" "$exe")
copy=$(measure "cp" cp COW.WAV copy.wav)
stat=$(measure "sox -n stat" sox COW.WAV -n stat)
cat "$work/report"
awk -v p="$prog" -v c="$copy" -v s="$stat" \
    'BEGIN { printf "ratios: wavramp / cp = %.2f   wavramp / sox stat = %.2f\n", p / c, p / s }'
