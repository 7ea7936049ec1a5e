#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole program against reference programs that do the same job with bulk
# reads, timed side by side (hyperfine) in rounds; prints each row's ratio of
# median times, the median over the rounds with its spread, and the target:
#   256 MiB       a 256 MiB COW.WAV: wavramp / ref_bulk (one istream::read into new[])
#   sample        the bundled 176 KB sample: wavramp / sndfile-info COW.WAV
#   static sample the same with the static program: wavramp / ref_minimal
#                 (static C, read/write), and against the default dynamic
#                 program; only with a static build
#   4 GiB claim   44 bytes claiming 4294967295: wavramp / ref_bulk --fill (new[] + memset)
#   ... hint      the 256 MiB file and the claim: wavramp / the same program built
#                 without the huge-page hint (wavramp_nohint), with the memory
#                 free and then full of page cache (a sparse file as large as
#                 the free memory read through before each run)
# Usage: bench/e2e.sh [build directory] [rounds] [static build directory]
# (the last by default build-static, where it has been built).
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$src/build}")
rounds=${2:-5}
static=${3:-$src/build-static}
for tool in hyperfine python3 sndfile-info; do
    command -v "$tool" >/dev/null || { echo "e2e.sh needs $tool" >&2; exit 2; }
done
exe=$build/wavramp
bulk=$build/bench/ref_bulk
minimal=$build/bench/ref_minimal
nohint=$build/bench/wavramp_nohint
for p in "$exe" "$bulk" "$minimal" "$nohint"; do
    [ -x "$p" ] || {
        echo "e2e.sh: $p is missing: build first (the reference programs are built with the benchmarks, where libbenchmark-dev is installed)" >&2
        exit 2
    }
done
static_exe=""
if [ -x "$static/wavramp" ]; then static_exe=$(realpath "$static/wavramp"); fi

work=$(mktemp -d -t wavramp-e2e-XXXXXX)  # under TMPDIR, else /tmp
trap 'rm -rf "$work"' EXIT
mkdir "$work/big" "$work/sample" "$work/claim"
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
def header(n):
    return (b"RIFF" + struct.pack("<I", (n + 36) & 0xFFFFFFFF) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" + struct.pack("<I", n))
n = 256 << 20
with open(work + "/big/COW.WAV", "wb") as f:
    f.write(header(n))
    block = bytes((i * 37) % 256 for i in range(1 << 20))
    for _ in range(n >> 20):
        f.write(block)
with open(work + "/claim/COW.WAV", "wb") as f:
    f.write(header(0xFFFFFFFF))
PY
cp "$src/samples/tone440.wav" "$work/sample/COW.WAV"
cat "$work"/*/COW.WAV >/dev/null  # into the page cache for every contender alike

# row NAME DIR RUNS TARGET PROGRAM... -- BASELINE...: each timed run after
# $prepare, where it is set.
prepare=""
row() {
    local name=$1 dir=$2 runs=$3 target=$4
    shift 4
    local args=("$@") prog=() base=() seen=0
    for a in "${args[@]}"; do
        if [ "$a" = "--" ]; then seen=1; elif [ $seen = 0 ]; then prog+=("$a"); else base+=("$a"); fi
    done
    # hyperfine runs one command's runs, then the other's: the order swaps
    # from round to round, so that a machine whose state drifts during a
    # round favours neither.
    for r in $(seq "$rounds"); do
        local first=("${prog[*]}" "${base[*]}")
        if [ $((r % 2)) = 0 ]; then first=("${base[*]}" "${prog[*]}"); fi
        (cd "$work/$dir" && hyperfine -N --style none -w 1 -r "$runs" ${prepare:+--prepare "$prepare"} \
            --export-json "$work/$name-$r.json" "${first[@]}" >/dev/null 2>>"$work/log")
    done
    python3 - "$work" "$name" "$rounds" "$target" <<'PY'
import json, statistics, sys
work, name, rounds, target = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
ratios, p, b = [], [], []
for r in range(1, rounds + 1):
    res = json.load(open(f"{work}/{name}-{r}.json"))["results"]
    if r % 2 == 0:
        res = res[::-1]
    p.append(res[0]["median"]); b.append(res[1]["median"])
    ratios.append(p[-1] / b[-1])
m = statistics.median(ratios)
print(f"{name:14} {statistics.median(p) * 1e3:9.2f} ms against {statistics.median(b) * 1e3:9.2f} ms"
      f"   ratio {m:.2f} (rounds {min(ratios):.2f} to {max(ratios):.2f})"
      f"   target <= {target:.2f}: {'met' if m <= target else 'NOT MET'}")
PY
}

echo "wavramp against its references: $rounds rounds, $(nproc) cores"
row "256 MiB" big 5 1.0 "$exe" -- "$bulk"
row "sample" sample 200 1.25 "$exe" -- sndfile-info COW.WAV
if [ -n "$static_exe" ]; then
    row "static sample" sample 200 1.5 "$static_exe" -- "$minimal"
    # What the static link gains, against the default dynamic program.
    row "static vs dyn" sample 200 1.0 "$static_exe" -- "$exe"
else
    echo "static sample: no static build (cmake --preset static && cmake --build --preset static)"
fi
row "4 GiB claim" claim 2 1.1 "$exe" -- "$bulk" --fill 4294967295

# The huge-page hint against none, in both states of the memory. Free: what
# the page-cache state cached is given back before each run.
cache=$work/cache.bin
truncate -s "$(awk '/^MemFree:/ { print $2 "K" }' /proc/meminfo)" "$cache"
prepare="python3 -c \"import os; fd = os.open('$cache', os.O_RDONLY); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)\""
row "256 MiB hint" big 5 1.0 "$exe" -- "$nohint"
row "4 GiB hint" claim 2 1.05 "$exe" -- "$nohint"
prepare="dd if=$cache of=/dev/null bs=1M status=none"
row "256 MiB cached" big 10 1.05 "$exe" -- "$nohint"
row "4 GiB cached" claim 2 1.05 "$exe" -- "$nohint"
