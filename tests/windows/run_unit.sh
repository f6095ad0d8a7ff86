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

work=$(mktemp -d)
# Wine links the prefix's Documents and Desktop to the home folder and puts
# menu entries there: a home of its own keeps the real one untouched.
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$work/prefix
cleanup() {
  /usr/lib/wine/wineserver -k 2>/dev/null
  /usr/lib/wine/wineserver -w 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Making the prefix takes Wine a few seconds and prints a line or two of its
# own; the suite's output follows.
/usr/lib/wine/wine64 cmd /c exit >/dev/null 2>&1
/usr/lib/wine/wine64 "$folder/windows_tests.exe" "$@"
