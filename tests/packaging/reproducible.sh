#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The packages come out the same to the byte however they are built. reprotest,
# Debian's own tool, runs the package command of docs/packaging.md twice on a copy of the
# sources, the second time with every variation it has that this machine
# allows: the build path, the environment, the order of directory entries
# (disorderfs, where FUSE is there), HOME, the locale, the number of CPUs, the
# time (faketime), the time zone, the umask, ASLR and PATH. Left out: other
# users and groups, another host or domain name, another kernel, which need
# a machine set up for them.
#
# In a git checkout without uncommitted changes reprotest builds a clone, the
# release tarball (the dist target) must be the same from two clones, and the
# packages built from the unpacked tarball, without git, must be those that
# reprotest built. Elsewhere (a tarball's tree, or changes not yet committed)
# reprotest builds a copy of the files as they stand. Last, no build path is
# in a packaged file, and every file is dated from the packages' changelog.
#
# Usage: reproducible.sh SOURCE_DIR WORK_DIR.
# Needs: cmake, cpack, dpkg-deb and dpkg-parsechangelog (dpkg-dev), file,
# reprotest and faketime, and sources whose commit is known (a checkout or
# the tarball), and exits 77 (skipped) without one of them; uses git,
# disorderfs with FUSE, and diffoscope where they are there.
set -euo pipefail
src=$(cd "$1" && pwd)
work=$2

skip() {
    echo "skipped: $*"
    exit 77
}
for tool in cmake cpack dpkg-deb dpkg-parsechangelog:dpkg-dev file reprotest faketime; do
    command -v "${tool%%:*}" >/dev/null || skip "${tool%%:*} is not installed (Debian: ${tool##*:})"
done

# The package command of docs/packaging.md, with the tests and benchmarks
# off: the packages hold neither, and come out the same without them.
package_command='cmake --preset default -DWAVRAMP_BUILD_TESTS=OFF -DWAVRAMP_BUILD_BENCHMARKS=OFF && cmake --build --preset default --target deb'

variations=+all,-user_group,-domain_host,-kernel
if ! command -v disorderfs >/dev/null || ! command -v fusermount >/dev/null || [ ! -c /dev/fuse ]; then
    echo "note: no FUSE or no disorderfs (Debian: disorderfs): the order of directory entries is not varied"
    variations+=,-fileordering
fi
diff_tool=()
if ! command -v diffoscope >/dev/null; then
    echo "note: diffoscope is not installed (Debian: diffoscope-minimal): differences are shown by diff"
    diff_tool=(--no-diffoscope)
fi

rm -rf "$work"
mkdir -p "$work"

release=no
if command -v git >/dev/null && [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" = "$src" ] &&
    [ -z "$(git -C "$src" status --porcelain --untracked-files=no)" ]; then
    release=yes
fi
tree=$work/source
if [ "$release" = yes ]; then
    echo "from the commit $(git -C "$src" rev-parse --short HEAD): a clone"
    git clone -q "$src" "$tree"
elif ! grep -q '^[0-9a-f]' "$src/cmake/source-commit" &&
    [ "$(git -C "$src" rev-parse --show-toplevel 2>/dev/null)" != "$src" ]; then
    skip "no commit is known for these sources (neither a git checkout nor the release tarball): they are not packaged"
else
    echo "from the files as they stand (not a git checkout, or changes not committed): a copy"
    mkdir -p "$tree"
    tar -C "$src" --exclude='./build*' --exclude=./out -cf - . | tar -C "$tree" -xf -
fi

store=$work/store
echo "reprotest --variations=$variations"
if ! (cd "$work" && reprotest --verbosity 1 --variations="$variations" "${diff_tool[@]}" \
    --store-dir "$store" -c "$package_command" "$tree" 'build/*.deb') >"$work/reprotest.log" 2>&1; then
    echo "reprotest found the packages not reproducible, or could not build them:"
    tail -n 60 "$work/reprotest.log"
    for report in "$store"/*.diffoscope.out; do
        [ -s "$report" ] && head -n 400 "$report"
    done
    exit 1
fi
grep -A3 '^Reproduction successful' "$work/reprotest.log"
built=$store/control/source-root/build
debs=$(cd "$built" && ls ./*.deb)

# compare A B: the same bytes, or diffoscope's report (or cmp's) and a failure.
status=0
compare() {
    if cmp -s "$1" "$2"; then
        echo "same: $(basename "$1") ($(stat -c %s "$1") bytes)"
        return
    fi
    status=1
    echo "DIFFERENT: $1 and $2"
    if command -v diffoscope >/dev/null; then
        timeout 600 diffoscope --text - "$1" "$2" | head -n 400 || true
    else
        cmp "$1" "$2" || true
    fi
}

if [ "$release" = yes ]; then
    (cd "$tree" && cmake --preset default >/dev/null && cmake --build --preset default --target dist)
    tarball=$(cd "$tree/build" && ls wavramp-*.tar.gz)
    clone=$work/a-second-clone/wavramp
    git clone -q "$src" "$clone"
    (cd "$clone" && cmake --preset default >/dev/null && cmake --build --preset default --target dist)
    compare "$tree/build/$tarball" "$clone/build/$tarball"
    unpacked=$work/from-the-tarball
    mkdir -p "$unpacked"
    tar -C "$unpacked" -xzf "$tree/build/$tarball"
    top=$unpacked/${tarball%.tar.gz}
    if [ ! -d "$top" ] || [ -e "$top/.git" ]; then
        echo "the tarball holds no $(basename "$top")/, or holds .git"
        exit 1
    fi
    # No .git there: the version comes from cmake/source-commit, which git
    # archive filled in. The packages' names carry it.
    echo "the packages from the tarball"
    if ! (cd "$top" && sh -c "$package_command") >"$work/tarball.log" 2>&1; then
        tail -n 40 "$work/tarball.log"
        exit 1
    fi
    if [ "$debs" != "$(cd "$top/build" && ls ./*.deb)" ]; then
        echo "the tarball made other packages: $(cd "$top/build" && ls ./*.deb) against $debs"
        exit 1
    fi
    for deb in $debs; do
        compare "$built/$deb" "$top/build/$deb"
    done
fi

# No build path in anything shipped, and every file dated from the changelog.
for deb in $debs; do
    x=$work/unpacked/${deb%.deb}
    mkdir -p "$x"
    dpkg-deb -x "$built/$deb" "$x"
    if grep -rlF -e "$work" -e "$src" -e /tmp/reprotest. "$x"; then
        echo "a build path stands in the files above of $deb"
        status=1
    fi
    changelog=$(find "$x" -name changelog.gz)
    released=$(gzip -dc "$changelog" | dpkg-parsechangelog -l - -S Timestamp)
    dated=$(find "$x" -mindepth 1 -printf '%T@\n' | sed 's/\..*//' | sort -u)
    if [ "$dated" != "$released" ]; then
        echo "$deb: files dated $(echo "$dated" | tr '\n' ' ')rather than $released, the changelog's"
        status=1
    fi
done
[ "$status" = 0 ] && echo "the packages are reproducible"
exit "$status"
