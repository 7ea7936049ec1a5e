# SPDX-License-Identifier: MIT
# The guest tests source this file on the host and in their guests, in
# POSIX sh. It writes the 44-byte header of the WAVE files that they claim
# memory with, a claim's directory and what a load leaves. It tells what a
# run came to, and counts the verdicts. It holds the cases of CI's
# memory-limit script that both guests run.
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
# check NAME WHAT GOT EXPECTED: passes where GOT is EXPECTED. Its line shows
# a value of several lines with " | " between them.
check() {
    if [ "$3" = "$4" ]; then r=PASS; else r=FAIL; fi
    verdict "$r" "$1" "$2: $(oneline "$3")${4:+ (expected: $(oneline "$4"))}"
}
oneline() { printf '%s' "$1" | tr '\n' '\t' | sed 's/\t/ | /g'; }

# seconds_since START: how long since the date +%s START, as a check words
# it: "under 5 s", or the seconds.
seconds_since() {
    took=$(($(date +%s) - $1))
    if [ "$took" -lt 5 ]; then echo "under 5 s"; else echo "$took s"; fi
}

# running WORDS: the processes whose command line is WORDS.
running() {
    for f in /proc/[0-9]*/cmdline; do
        [ "$(tr '\0' ' ' <"$f" 2>/dev/null)" = "$1 " ] && echo "${f%/cmdline}"
    done
}

# ml_claim NAME MIB EXPECT ARG...: "$ml" ARG... with the program as its
# command, on a COW.WAV that claims MIB MiB. What the script says of the
# limit it lowered is its own, not the program's.
ml_claim() {
    name=$1 size=$(($2 * mib)) expect=$3
    shift 3
    work=$(claim_dir "$size")
    (cd "$work" && "$ml" "$@" "$program" >out 2>err)
    status=$?
    grep -v '^memory-limit: lowered the limit to ' "$work/err" >"$work/err.program"
    mv "$work/err.program" "$work/err"
    check "$name" "a $(($size / mib)) MiB claim" "$(outcome "$work" "$status")" "$expect"
    rm -rf "$work"
}

# unchanged NAME: passes where what `left` shows is what it showed before
# the cases began.
unchanged() {
    after=$(left)
    if [ "$before" = "$after" ]; then r=PASS; else r=FAIL; fi
    verdict "$r" "$1" "leaves the cgroups as they were"
    [ "$r" = PASS ] || printf 'before:\n%s\nafter:\n%s\n' "$before" "$after"
}

# signal_case WHO SIG: SIG to the script's process group (WHO "group"), as
# Ctrl-C or a cancelled CI job sends it, or to its pid alone (WHO "pid"), as
# a CI runner's timeout sends it, while its command ignores INT, TERM and
# HUP. The script ends within 10 s, by the same signal, and leaves nothing
# behind.
signal_case() {
    rm -f /tmp/signal-ready
    # A shell with job control gives the job a process group of its own. The
    # job's output goes elsewhere, so that a job that outlives the case does
    # not hold the case's output open.
    got=$(bash -c 'set -m
        "$1" "$2" sh -c "trap \"\" INT TERM HUP; touch /tmp/signal-ready; exec sleep 601" \
            >/dev/null 2>&1 &
        job=$!
        for _ in $(seq 100); do [ -e /tmp/signal-ready ] && break; sleep 0.1; done
        start=$(date +%s)
        if [ "$4" = group ]; then kill -s "$3" -- "-$job"; else kill -s "$3" "$job"; fi
        for _ in $(seq 150); do kill -0 "$job" 2>/dev/null || break; sleep 0.1; done
        if kill -0 "$job" 2>/dev/null; then echo "still running 15 s later"; exit; fi
        wait "$job"
        status=$? took=$(($(date +%s) - start))
        [ "$took" -lt 10 ] && took="under 10 s" || took="in $took s"
        echo "exit status $status, $took"' sh "$ml" "$limit" "$2" "$1" 2>/dev/null)
    case $2 in INT) want=130 ;; TERM) want=143 ;; esac
    check "SIG$2 to its $1" "how it ended" "$got" "exit status $want, under 10 s"
    left_behind=$(running "sleep 601")
    check "SIG$2 to its $1" "the command's processes left" "$left_behind" ""
    # What a failed case left is ended, for the cases after it.
    if [ -n "$left_behind" ]; then
        kill -s KILL $(echo "$left_behind" | sed 's|/proc/||') 2>/dev/null
        sleep 1
    fi
    unchanged "SIG$2 to its $1"
}

# memory_limit_cases LEAF: the cases of CI's memory-limit script that both
# guests run. "$ml" runs the script ("$script") as the guest's caller does,
# "$ml_colon" runs it from a group whose path holds a colon, "$program" is
# the program, LEAF is the pattern of the group in which the script must
# run its command, and `left` shows what a run must leave as it was. Each case passes only where the script holds its limit, passes the
# command's status through, and leaves nothing behind, however it ends.
memory_limit_cases() {
    leaf=$1 limit=$((512 * mib))
    before=$(left)
    inside=$("$ml" "$limit" cat /proc/self/cgroup 2>&1)
    case "$inside" in
        $leaf) verdict PASS memory-limit "runs its command in $inside" ;;
        *) verdict FAIL memory-limit "ran its command in: $inside (expected: $leaf)" ;;
    esac
    check memory-limit "memory.max and memory.swap.max of its group" \
        "$("$ml" "$limit" sh -c 'g=/sys/fs/cgroup$(cut -d: -f3 /proc/self/cgroup)/..
            echo $(cat $g/memory.max $g/memory.swap.max)' 2>&1)" "$limit 0"
    "$ml" "$limit" sh -c 'exit 3'
    check memory-limit "exit status of the command" $? 3
    ml_claim memory-limit 768 refused "$limit"
    ml_claim memory-limit 448 loaded "$limit"
    unchanged memory-limit

    # A caller whose group's path holds a colon, as systemd's unit names may
    # (dbus-:1.14-...), is read whole.
    inside=$("$ml_colon" "$limit" cat /proc/self/cgroup 2>&1)
    case "$inside" in
        $leaf) verdict PASS "a caller's group with a colon" "runs its command in $inside" ;;
        *) verdict FAIL "a caller's group with a colon" "ran its command in: $inside (expected: $leaf)" ;;
    esac
    usual=$ml ml=$ml_colon
    ml_claim "a caller's group with a colon" 768 refused "$limit"
    ml=$usual
    unchanged "a caller's group with a colon"

    # 768 MiB around 2 GiB, the inner run as the outer's own command and
    # through a shell: the inner group is made below the outer one, whose
    # limit holds a 1 GiB claim.
    outer=$((768 * mib)) inner=$((2048 * mib))
    for how in command shell; do
        if [ $how = command ]; then
            set -- "$script" "$inner"
        else
            # The shell waits for the inner run rather than becoming it.
            set -- sh -c '"$@"; exit $?' sh "$script" "$inner"
        fi
        got=$("$ml" "$outer" "$@" cat /proc/self/cgroup 2>/dev/null)
        case "$got" in
            ${leaf%/run}/memory-limit-*/run) verdict PASS "nested, as a $how" "runs in $got" ;;
            *) verdict FAIL "nested, as a $how" "ran in: $got (expected: ${leaf%/run}/memory-limit-*/run)" ;;
        esac
        ml_claim "nested, as a $how" 1024 refused "$outer" "$@"
    done
    unchanged nested

    # A command that leaves a process behind: the script ends it, and
    # returns soon with the command's status.
    start=$(date +%s)
    "$ml" "$limit" sh -c 'sleep 77 & exit 0'
    status=$?
    check "a process left behind" "exit status, and how long" \
        "$status, $(seconds_since "$start")" "0, under 5 s"
    check "a process left behind" "its processes left" "$(running "sleep 77")" ""
    unchanged "a process left behind"

    signal_case group INT
    signal_case group TERM
    signal_case pid TERM

    for bytes in 12x 0 -5 ""; do
        err=$("$ml" "$bytes" true 2>&1)
        check "bad BYTES '$bytes'" "exit status and" "$?: $err" \
            "125: memory-limit: BYTES must be a whole number of bytes above 0, not '$bytes'"
    done
    unchanged "bad BYTES"
}
