# SPDX-License-Identifier: MIT
# Sourced by run.sh on the host and by init.sh in the guest: the 44-byte
# header of the WAVE files they write, in POSIX sh.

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
