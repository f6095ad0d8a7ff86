#!/usr/bin/env bash
# Starts the Windows build (scripts/build-windows) under Wine on its real
# address, in a network namespace of its own so that a server already on
# 8787 does not matter, with a fresh Wine prefix (and so a fresh home). Checks
# the banner, the page, the bootstrap, a file written and read back through a
# name outside ASCII, a write into a workspace folder that was removed, a path
# that leaves the folder, a command through the command interpreter, and that
# a second start on the taken port fails.
#   tests/smoke/run_windows.sh build/windows/quillmere.exe
set -u
exe=$(realpath "$1")
if [[ -z "${QM_SMOKE_NETNS:-}" ]]; then
  namespace=(unshare -n)
  [[ $(id -u) -eq 0 ]] || namespace=(unshare -rn)
  exec "${namespace[@]}" env QM_SMOKE_NETNS=1 "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
# Wine links the prefix's Documents and Desktop to the home folder and puts
# menu entries there: a home of its own keeps the real one untouched.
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
fail() {
  echo "FAIL: $*"
  echo "--- standard error:"
  cat "$work/err" 2>/dev/null
  exit 1
}
api() { curl -s -H 'Host: 127.0.0.1:8787' "$@"; }

# The first start also makes the prefix, which takes Wine a few seconds.
"$wine" "$exe" >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 1 600); do
  grep -q . "$work/out" && break
  sleep 0.2
done
[[ "$(tr -d '\r' <"$work/out")" == "Quillmere app  http://127.0.0.1:8787" ]] || fail "banner: $(cat "$work/out")"

page=$(api http://127.0.0.1:8787/) || fail "page request"
[[ "$page" == *"<title>Quillmere</title>"* ]] || fail "page content"
bootstrap=$(api http://127.0.0.1:8787/api/bootstrap) || fail "bootstrap request"
[[ "$bootstrap" == *'"workspace":"C:\\users\\'*'\\Documents\\Quillmere"'* ]] || fail "bootstrap: $bootstrap"
home=$(find "$WINEPREFIX/drive_c/users" -mindepth 2 -maxdepth 2 -name .quillmere -type d | head -n 1)
[[ -n "$home" ]] || fail "no data folder under $WINEPREFIX/drive_c/users"
[[ -f "$home/app.db" ]] || fail "database file under $WINEPREFIX/drive_c/users"
workspace=$(dirname "$home")/Documents/Quillmere
[[ "$(realpath "$workspace")" == "$work"/* ]] || fail "the workspace $(realpath "$workspace") is outside the test's folder"
[[ -f "$workspace/README.md" ]] || fail "workspace README"

written=$(api -X PUT http://127.0.0.1:8787/api/file -H 'Content-Type: application/json' \
  -d '{"path":"notes/caf\u00e9.md","content":"cr\u00e8me\n"}') || fail "file write request"
[[ "$written" == *'"ok":true'* ]] || fail "file write: $written"
[[ "$(cat "$workspace/notes/café.md")" == "crème" ]] || fail "file on the disk: $(ls -R "$workspace")"
read=$(api 'http://127.0.0.1:8787/api/file?path=notes%5Ccaf%C3%A9.md') || fail "file read request"
[[ "$read" == '{"path":"notes\\café.md","content":"crème\n"}' ]] || fail "file read: $read"
# A write makes the workspace folder again when it has gone.
rm -rf "$workspace"
written=$(api -X PUT http://127.0.0.1:8787/api/file -H 'Content-Type: application/json' \
  -d '{"path":"again/new.md","content":"back\n"}') || fail "file write request"
[[ "$written" == *'"ok":true'* && "$(cat "$workspace/again/new.md")" == "back" ]] || fail "write into a removed workspace: $written"
outside=$(api 'http://127.0.0.1:8787/api/file?path=..%2Fx') || fail "outside request"
[[ "$outside" == *'"error":"that path is outside the folder"'* ]] || fail "outside: $outside"

ran=$(api -X POST http://127.0.0.1:8787/api/run -H 'Content-Type: application/json' \
  -d '{"command":"echo one \"two\" & exit 3"}') || fail "command request"
[[ "$ran" == '{"ok":true,"output":"one \"two\" \r\n(exit 3)"}' ]] || fail "command: $ran"

"$wine" "$exe" >"$work/out2" 2>"$work/err2"
status=$?
[[ $status -eq 1 ]] || fail "second start exited $status"
[[ ! -s "$work/out2" ]] || fail "second start printed on standard output"
grep -q '^Error: ' "$work/err2" || fail "second start error: $(cat "$work/err2")"
echo "windows smoke: ok"
