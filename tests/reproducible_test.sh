#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages come out the same to the byte however they are built. Two
# builds with the README's commands, SOURCE_DATE_EPOCH unset, differ in their
# directory, time (faketime), umask, locale, time zone, user name and job
# count; their .debs must be identical, name no build path, and date their
# files from the newest CHANGELOG.md release.
#
# In a git checkout without uncommitted changes the second build is made from
# the release tarball (the dist target), and the tarball itself must come out
# the same from two clones made under the two sets of conditions. Elsewhere
# (a tarball's tree, or changes not yet committed) both builds are made from
# copies of the files as they stand.
#
# Usage: reproducible_test.sh SOURCE_DIR WORK_DIR. Exits 77 (skipped) when a
# tool it cannot do without is missing.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2

skip() {
    echo "skipped: $*"
    exit 77
}
for tool in cmake cpack dpkg-deb dpkg-parsechangelog; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (Debian: cmake, dpkg-dev)"
done

# What the two builds differ in, beyond their directories.
first=(env -u SOURCE_DATE_EPOCH TZ=UTC LC_ALL=C USER=wavramp-one LOGNAME=wavramp-one)
first_umask=022
first_jobs=$(nproc)
if locale -a 2>/dev/null | grep -qix 'fr_FR.utf8'; then
    second_locale=fr_FR.UTF-8
else
    echo "note: no fr_FR.UTF-8 locale (Debian: locales-all); the second build uses C.UTF-8"
    second_locale=C.UTF-8
fi
second=(env -u SOURCE_DATE_EPOCH TZ=Pacific/Auckland "LC_ALL=$second_locale" USER=wavramp-two
        LOGNAME=wavramp-two)
if command -v faketime >/dev/null; then
    second+=(faketime -f +400d)
else
    echo "note: faketime is not installed; the builds differ in time only by the minutes between them"
fi
second_umask=002
second_jobs=1

rm -rf "$work"
mkdir -p "$work"
log=$work/log

# run NAME UMASK COMMAND...: in a subshell with that umask, output to the log.
run() {
    local name=$1 mask=$2
    shift 2
    echo "== $name: $*" >>"$log"
    if ! (umask "$mask" && "$@") >>"$log" 2>&1; then
        echo "failed ($name): $*"
        tail -n 40 "$log"
        exit 1
    fi
}

# as_one / as_two COMMAND...: under the first or the second build's conditions.
as_one() { run one "$first_umask" "${first[@]}" "$@"; }
as_two() { run two "$second_umask" "${second[@]}" "$@"; }

# packages AS DIR JOBS: the README's build and package commands in DIR.
packages() {
    "$1" sh -c "cd '$2' && cmake --preset default &&
        cmake --build --preset default -j $3 && cd build && cpack -G DEB"
}

# copy_files DEST: the source files as they stand, without build trees.
copy_files() {
    mkdir -p "$1"
    if [ "$git_tree" = yes ]; then
        (cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -C "$1" -xf -
    else
        tar -C "$src" --exclude='./build*' --exclude=./out -cf - . | tar -C "$1" -xf -
    fi
}

git_tree=no
if command -v git >/dev/null && git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    git_tree=yes
fi
release=no
if [ "$git_tree" = yes ] && [ -z "$(git -C "$src" status --porcelain --untracked-files=no)" ]; then
    release=yes
fi

# Directories of different names and depths.
one=$work/one/wavramp
two=$work/the-second-build/of/wavramp
if [ "$release" = yes ]; then
    echo "from the commit $(git -C "$src" rev-parse --short HEAD): two clones, and the tarball"
    as_one git clone -q "$src" "$one"
    packages as_one "$one" "$first_jobs"
    as_one cmake --build "$one/build" --target dist
    clone=$work/a-second-clone/wavramp
    as_two git clone -q "$src" "$clone"
    as_two sh -c "cd '$clone' && cmake --preset default &&
        cmake --build --preset default --target dist"
    tarball=$(cd "$one/build" && ls wavramp-*.tar.gz)
    if ! cmp "$one/build/$tarball" "$clone/build/$tarball"; then
        echo "the two clones give different tarballs"
        exit 1
    fi
    mkdir -p "$two"
    as_two tar -C "$two" --strip-components=1 -xzf "$clone/build/$tarball"
    if [ -e "$two/.git" ]; then
        echo "the tarball holds .git"
        exit 1
    fi
else
    echo "from the files as they stand (not a git checkout, or changes not committed): two copies"
    copy_files "$one"
    copy_files "$two"
    packages as_one "$one" "$first_jobs"
fi
packages as_two "$two" "$second_jobs"

status=0
debs=$(cd "$one/build" && ls ./*.deb)
if [ "$debs" != "$(cd "$two/build" && ls ./*.deb)" ]; then
    echo "the builds made different packages: $debs against $(cd "$two/build" && ls ./*.deb)"
    exit 1
fi
for deb in $debs; do
    a=$one/build/$deb
    b=$two/build/$deb
    if cmp -s "$a" "$b"; then
        echo "same: $deb ($(stat -c %s "$a") bytes)"
        continue
    fi
    status=1
    echo "DIFFERENT: $deb"
    if command -v diffoscope >/dev/null; then
        timeout 600 diffoscope --text - "$a" "$b" | head -n 400 || true
    else
        echo "(install diffoscope to see where they differ)"
        cmp "$a" "$b" || true
    fi
done

# No build path in anything shipped, and every file dated from the changelog.
for deb in $debs; do
    x=$work/unpacked/${deb%.deb}
    mkdir -p "$x"
    dpkg-deb -x "$one/build/$deb" "$x"
    if grep -rlF -e "$one" -e "$two" -e "$src" "$x"; then
        echo "a build path stands in the files above of $deb"
        status=1
    fi
    changelog=$(find "$x" -name changelog.gz)
    released=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Timestamp)
    dated=$(find "$x" -mindepth 1 -printf '%T@\n' | sed 's/\..*//' | sort -u)
    if [ "$dated" != "$released" ]; then
        echo "$deb: files dated $(echo "$dated" | tr '\n' ' ')rather than $released, the newest release"
        status=1
    fi
done
[ "$status" = 0 ] && echo "the packages are reproducible"
exit "$status"
