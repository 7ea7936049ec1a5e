# SPDX-License-Identifier: MIT
# Sourced by the guest tests on the host and in their guests, in POSIX sh:
# the 44-byte header of the WAVE files that they claim memory with, a
# claim's directory, what a load leaves, what a run came to, and the
# verdicts that the guests count.
mib=1048576
refusal='Erreur wavdata.cpp L232: memoire insuffisante'
passed=0
failed=0

# le32 N: N as 4 little-endian bytes.
le32() {
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(($1 & 255)) $(($1 >> 8 & 255)) \
        $(($1 >> 16 & 255)) $(($1 >> 24 & 255)))"
}
# A 44-byte PCM header, 2 channels of 16 bits at 44100 Hz, claiming N bytes.
header() {
    printf 'RIFF'
    le32 $((($1 + 36) & 0xFFFFFFFF))
    printf 'WAVEfmt \020\000\000\000\001\000\002\000'
    le32 44100
    le32 176400
    printf '\004\000\020\000data'
    le32 "$1"
}

# expected_output: what a claim that loads leaves as DO.WAV, the canonical
# header of 15000 bytes of the claims' format and the ramp 0, 1, ..., 255,
# 0, 1, ...
expected_output() {
    ramp=$(i=0; while [ "$i" -lt 256 ]; do printf '\\%03o' "$i"; i=$((i + 1)); done)
    header 15000
    i=0
    while [ "$i" -lt 58 ]; do printf "$ramp"; i=$((i + 1)); done
    printf "$ramp" | head -c 152
}

# claim_dir BYTES: a new directory whose COW.WAV claims BYTES of samples,
# beside a DO.WAV of "old" that a refused claim leaves as it is.
claim_dir() {
    claim_work=$(mktemp -d /tmp/claim.XXXXXX)
    header "$1" >"$claim_work/COW.WAV"
    echo old >"$claim_work/DO.WAV"
    echo "$claim_work"
}

# outcome DIR STATUS: what a run of the program in a claim_dir DIR came to,
# given its exit status and its standard error in DIR/err: "loaded" (nothing
# on standard error, DO.WAV as /expected/DO.WAV has it), "refused" (the
# refusal line alone, DO.WAV untouched), or what else it did.
outcome() {
    if [ "$2" = 137 ]; then
        echo "killed (exit 137)"
    elif [ "$2" != 0 ]; then
        echo "exit $2: $(cat "$1/err")"
    elif [ ! -s "$1/err" ] && cmp -s "$1/DO.WAV" /expected/DO.WAV; then
        echo loaded
    elif printf '%s\n' "$refusal" | cmp -s - "$1/err" && [ "$(cat "$1/DO.WAV")" = old ]; then
        echo refused
    else
        echo "neither loaded nor refused: $(cat "$1/err")"
    fi
}

# verdict PASS|FAIL NAME TEXT: one case's line, counted.
verdict() {
    if [ "$1" = PASS ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    echo "case $2: $3 $1"
}
# check NAME WHAT GOT EXPECTED: passes where GOT is EXPECTED.
check() {
    if [ "$3" = "$4" ]; then r=PASS; else r=FAIL; fi
    verdict "$r" "$1" "$2: $3${4:+ (expected: $4)}"
}
