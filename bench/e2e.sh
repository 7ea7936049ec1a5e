#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# This script times the whole program against reference programs that do
# the same job, and prints each row's ratio of median times with its range
# and its target.
#
# The rows that fill memory are timed as the program is used: one run at a
# time, each after the machine has rested (WAVRAMP_E2E_REST seconds, 5 by
# default: longer than the kernel's free page reporting takes to hand freed
# memory back to a VM's host), in two states of the memory: idle (the page
# cache of the big file below given back first) and in use (a sparse file
# of most of the memory read through first, so that the run must take page
# cache back). The two programs of a row alternate which runs first:
#   256 MiB        a 256 MiB COW.WAV: wavramp / ref_bulk (one istream::read into new[]),
#                  for reference
#   256 MiB floor  the same: wavramp / ref_sbumpc (a byte per sbumpc, a byte per sputc)
#   4 GiB claim    44 bytes claiming 4294967295: wavramp / ref_bulk --fill (new[] + memset)
#   ... other      with WAVRAMP_E2E_OTHER=PROGRAM: the 256 MiB file and the claim,
#                  wavramp / PROGRAM (another build of it: a hint, an allocation)
# The rows of the bundled 176 KB sample, which fill nothing, are timed back to
# back with hyperfine, in rounds whose order swaps:
#   sample         wavramp / sndfile-info COW.WAV
#   sample floor   wavramp / ref_sbumpc --trace (the floor's I/O and the
#                  trace's 54 lines, each flushed by std::endl)
#   static sample  the static program / ref_minimal (static C, read/write), and
#                  against the default dynamic program; only with a static build
# Usage: bench/e2e.sh [build directory] [rounds and pairs] [static build directory]
# (the last by default build-static, where it has been built).
# WAVRAMP_E2E_ONLY=REGEX runs only the rows whose names it matches (grep -E).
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
sbumpc=$build/bench/ref_sbumpc
other=${WAVRAMP_E2E_OTHER:-}
rest=${WAVRAMP_E2E_REST:-5}
for p in "$exe" "$bulk" "$minimal" "$sbumpc" ${other:+"$other"}; do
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

# row NAME DIR RUNS TARGET PROGRAM... -- BASELINE...: back to back, in rounds.
# Whether the row NAME is to run.
wanted() { [ -z "${WAVRAMP_E2E_ONLY:-}" ] || grep -qE -- "$WAVRAMP_E2E_ONLY" <<<"$1"; }
row() {
    wanted "$1" || return 0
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
        (cd "$work/$dir" && hyperfine -N --style none -w 1 -r "$runs" \
            --export-json "$work/$name-$r.json" "${first[@]}" >/dev/null 2>>"$work/log")
    done
    python3 - "$work" "$name" "$rounds" "$target" <<'PY'
import json, statistics, sys
work, name, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
target = None if sys.argv[4] == "-" else float(sys.argv[4])
ratios, p, b = [], [], []
for r in range(1, rounds + 1):
    res = json.load(open(f"{work}/{name}-{r}.json"))["results"]
    if r % 2 == 0:
        res = res[::-1]
    p.append(res[0]["median"]); b.append(res[1]["median"])
    ratios.append(p[-1] / b[-1])
m = statistics.median(ratios)
print(f"{name:14} back to back   {statistics.median(p) * 1e3:9.2f} ms against {statistics.median(b) * 1e3:9.2f} ms"
      f"   ratio {m:.2f} (rounds {min(ratios):.2f} to {max(ratios):.2f})"
      + (f"   target <= {target:.2f}: {'met' if m <= target else 'NOT MET'}" if target is not None else
         "   for reference"))
PY
}

# one_run NAME DIR TARGET PROGRAM... -- BASELINE...: one run at a time after a
# rest, in both states of the memory, $rounds pairs each (rounded up to an
# even number); a TARGET of - is a row for reference.
# A sparse file on a tmpfs (Debian 13's /tmp) is no page cache: its holes
# read as zeros without caching anything. It goes where a disk holds it:
# WAVRAMP_E2E_CACHE_DIR, else TMPDIR's file system, else /var/tmp.
on_tmpfs() { case $(stat -f -c %T "$1") in tmpfs | ramfs) return 0 ;; esac; return 1; }
cache_dir=${WAVRAMP_E2E_CACHE_DIR:-$work}
if on_tmpfs "$cache_dir" && [ -z "${WAVRAMP_E2E_CACHE_DIR:-}" ]; then cache_dir=/var/tmp; fi
if on_tmpfs "$cache_dir"; then
    echo "e2e.sh: $cache_dir is a tmpfs, which fills no page cache: set WAVRAMP_E2E_CACHE_DIR to a directory on a disk" >&2
    exit 2
fi
cache=$(mktemp -p "$cache_dir" wavramp-e2e-cache-XXXXXX)
trap 'rm -rf "$work" "$cache"' EXIT
truncate -s "$(awk '/^MemTotal:/ { print int($2 * 0.85) "K" }' /proc/meminfo)" "$cache"
one_run() {
    wanted "$1" || return 0
    python3 - "$work" "$rounds" "$rest" "$cache" "$@" <<'PY'
import os, statistics, subprocess, sys, time
work, pairs, rest, cache = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
# An even number, so that each program goes first as often: the run that
# follows another, a rest apart, was seen to be faster by a tenth.
pairs += pairs % 2
name, where = sys.argv[5], os.path.join(work, sys.argv[6])
target = None if sys.argv[7] == "-" else float(sys.argv[7])
args = sys.argv[8:]
cut = args.index("--")
commands = [args[:cut], args[cut + 1:]]
cow = os.path.join(where, "COW.WAV")

def read_through(path):
    with open(path, "rb", buffering=0) as f:
        while f.read(1 << 20):
            pass

def enter(state):
    if state == "in use":
        # Most of the memory taken by page cache; the input cached again.
        read_through(cache)
    else:
        fd = os.open(cache, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
    read_through(cow)
    time.sleep(rest)

def once(command):
    start = time.perf_counter()
    done = subprocess.run(command, cwd=where, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    took = time.perf_counter() - start
    if done.returncode != 0:
        sys.exit(f"e2e.sh: {command[0]} exited {done.returncode}")
    return took

for state in ("idle", "in use"):
    times = [[], []]
    for pair in range(pairs):
        order = (0, 1) if pair % 2 == 0 else (1, 0)
        for which in order:
            enter(state)
            times[which].append(once(commands[which]))
    p, b = statistics.median(times[0]), statistics.median(times[1])
    ratios = [x / y for x, y in zip(*times)]
    m = p / b
    print(f"{name:14} {state:6} one run  {p * 1e3:9.2f} ms ({min(times[0]) * 1e3:.0f} to {max(times[0]) * 1e3:.0f})"
          f" against {b * 1e3:9.2f} ms ({min(times[1]) * 1e3:.0f} to {max(times[1]) * 1e3:.0f})"
          f"   ratio {m:.2f} (pairs {min(ratios):.2f} to {max(ratios):.2f})"
          + (f"   target <= {target:.2f}: {'met' if m <= target else 'NOT MET'}" if target else
             "   for reference"), flush=True)
PY
}

echo "wavramp against its references: $rounds rounds and pairs, a rest of $rest s, $(nproc) cores"
# One read(2) into the buffer against a byte at a time through a stream
# buffer: what the design costs, for reference; the floor row is its target.
one_run "256 MiB" big - "$exe" -- "$bulk"
one_run "256 MiB floor" big 1.0 "$exe" -- "$sbumpc"
one_run "4 GiB claim" claim 1.1 "$exe" -- "$bulk" --fill 4294967295
if [ -n "$other" ]; then
    one_run "256 MiB other" big 1.0 "$exe" -- "$other"
    one_run "4 GiB other" claim 1.0 "$exe" -- "$other"
fi
# Another tool's header dump, and the design's own I/O: the program may take
# a quarter more than either, the allowance that the loops' targets give
# over their bare floors (bench/README.md).
row "sample" sample 200 1.25 "$exe" -- sndfile-info COW.WAV
row "sample floor" sample 200 1.05 "$exe" -- "$sbumpc" --trace
if [ -n "$static_exe" ]; then
    row "static sample" sample 200 1.5 "$static_exe" -- "$minimal"
    # What the static link gains, against the default dynamic program.
    row "static vs dyn" sample 200 1.0 "$static_exe" -- "$exe"
else
    echo "static sample: no static build (cmake --preset static && cmake --build --preset static)"
fi
