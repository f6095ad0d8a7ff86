#!/usr/bin/env bash
# Runs the Windows build's test suite (windows_tests.exe, built by
# `scripts/build-windows --tests`) under Wine, in a fresh Wine prefix and a
# home folder of its own under a temporary folder, so that nothing of the
# real home is touched. Ends the prefix's Wine processes afterwards. Exits
# with the suite's status; arguments after the folder go to the suite
# (e.g. --gtest_filter=JobTest.*).
#   tests/windows/run_unit.sh build/windows
set -u
if [[ $# -lt 1 || ! -f "$1/windows_tests.exe" ]]; then
  echo "usage: $0 <folder holding windows_tests.exe> [googletest arguments]" >&2
  exit 2
fi
folder=$(realpath "$1")
shift

source "$(dirname "$0")/../support/wine.sh"

# Making the prefix takes Wine a few seconds and prints a line or two of its
# own; the suite's output follows.
"$wine" cmd /c exit >/dev/null 2>&1
"$wine" "$folder/windows_tests.exe" "$@"
