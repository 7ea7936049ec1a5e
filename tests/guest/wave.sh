# SPDX-License-Identifier: MIT
# Sourced by the guest tests on the host and in their guests: the 44-byte
# header of the WAVE files they write, what a load leaves, and what a run
# came to, in POSIX sh.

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

# outcome DIR STATUS REFUSAL: what a run of the program in DIR, which held
# a COW.WAV from `header` and a DO.WAV of "old", came to, given its exit
# status and the refusal line: "loaded" (nothing on standard error in
# DIR/err, DO.WAV as /expected/DO.WAV has it), "refused" (the line alone,
# DO.WAV untouched), or what else it did.
outcome() {
    if [ "$2" = 137 ]; then
        echo "killed (exit 137)"
    elif [ "$2" != 0 ]; then
        echo "exit $2: $(cat "$1/err")"
    elif [ ! -s "$1/err" ] && cmp -s "$1/DO.WAV" /expected/DO.WAV; then
        echo loaded
    elif printf '%s\n' "$3" | cmp -s - "$1/err" && [ "$(cat "$1/DO.WAV")" = old ]; then
        echo refused
    else
        echo "neither loaded nor refused: $(cat "$1/err")"
    fi
}
