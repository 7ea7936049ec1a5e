#!/bin/sh
# SPDX-License-Identifier: MIT
# script_test.sh WORK COMMAND...: runs a test script (cmake -P), which
# cannot choose its own exit status. A script that skips (skip_test in
# script_support.cmake) writes WORK.skipped and ends well; this wrapper then
# exits 77, which CTest reads as a skip. Any other end is the script's own.
work=$1
shift
rm -f "$work.skipped"
"$@" || exit
[ ! -e "$work.skipped" ] || exit 77
