#!/usr/bin/env bash
# Runs the Windows program under Wine on its real address, 127.0.0.1:8787, in
# a network namespace of its own (so that it never meets another server on
# that port) with a fresh Wine prefix and home, and drives it through its API
# with the test program windows_drive, whose fake gateway listens on loopback
# in the same namespace.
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

work=$(mktemp -d)
mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$work/prefix
wine=/usr/lib/wine/wine64
server=
cleanup() {
  [[ -n "$server" ]] && kill "$server" 2>/dev/null
  /usr/lib/wine/wineserver -k 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$wine" "$programs/quillmere.exe" >"$work/out" 2>"$work/err" &
server=$!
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
fi
exit $status
