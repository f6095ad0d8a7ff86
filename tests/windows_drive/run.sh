#!/usr/bin/env bash
# Runs the Windows program under Wine on its real address, 127.0.0.1:8787, in
# a network namespace of its own (so that it never meets another server on
# that port) with a fresh Wine prefix and home: checks the banner, drives the
# program through its API with the test program windows_drive, whose fake
# gateway listens on loopback in the same namespace, and checks that a second
# start on the taken port fails.
#   tests/windows_drive/run.sh <folder of quillmere.exe and sleeper.exe> <windows_drive> [test options]
set -u
programs=$(realpath "$1")
drive=$(realpath "$2")
for program in quillmere.exe sleeper.exe; do
  [[ -f "$programs/$program" ]] || { echo "no $program in $programs (scripts/build-windows --tests makes it)" >&2; exit 2; }
done
if [[ -z "${QM_DRIVE_NETNS:-}" ]]; then
  namespace=(unshare -n)
  [[ $(id -u) -eq 0 ]] || namespace=(unshare -rn)
  exec "${namespace[@]}" env QM_DRIVE_NETNS=1 "$0" "$@"
fi
ip link set lo up

source "$(dirname "$0")/../support/wine.sh"
work=$wine_work

"$wine" "$programs/quillmere.exe" >"$work/out" 2>"$work/err" &
wine_stop_on_exit+=($!)
for _ in $(seq 1 600); do
  grep -q . "$work/out" && break
  sleep 0.2
done
if [[ "$(tr -d '\r' <"$work/out")" != "Quillmere app  http://127.0.0.1:8787" ]]; then
  echo "FAIL: banner: $(cat "$work/out")"
  cat "$work/err"
  exit 1
fi

echo "Not driven under Wine: the Messages API and the publishing platforms, which the program reaches at their fixed internet addresses, where no fake on loopback can stand in for them."
QM_WINE_PREFIX=$WINEPREFIX QM_DRIVE_SLEEPER=$programs/sleeper.exe "$drive" --gtest_brief=1 "${@:3}"
status=$?
if [[ $status -ne 0 ]]; then
  echo "--- the program's standard error:"
  cat "$work/err"
  exit $status
fi

# A second start while the first holds the port fails, on standard error.
"$wine" "$programs/quillmere.exe" >"$work/out2" 2>"$work/err2"
second=$?
if [[ $second -ne 1 || -s "$work/out2" ]] || ! grep -q '^Error: ' "$work/err2"; then
  echo "FAIL: a second start exited $second, printing: $(cat "$work/out2" "$work/err2")"
  exit 1
fi
echo "windows drive: ok"
