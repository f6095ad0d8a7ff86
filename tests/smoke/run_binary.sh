#!/usr/bin/env bash
# Starts the built program on its real address with a fresh home folder and
# checks the banner, the page, and that a second start on the taken port
# fails with status 1 and prints nothing on standard output.
set -u
binary=$1
home=$(mktemp -d)
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -rf "$home"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

env -u USERPROFILE HOME="$home" "$binary" >"$home/out" 2>"$home/err" &
server=$!
for _ in $(seq 1 100); do
  grep -q . "$home/out" && break
  sleep 0.05
done
[[ "$(cat "$home/out")" == "Quillmere app  http://127.0.0.1:8787" ]] || fail "banner: $(cat "$home/out" "$home/err")"

page=$(curl -s -H 'Host: 127.0.0.1:8787' http://127.0.0.1:8787/) || fail "page request"
[[ "$page" == *"<title>Quillmere</title>"* ]] || fail "page content"
[[ -f "$home/.quillmere/app.db" ]] || fail "database file"

env -u USERPROFILE HOME="$home" "$binary" >"$home/out2" 2>"$home/err2"
status=$?
[[ $status -eq 1 ]] || fail "second start exited $status"
[[ ! -s "$home/out2" ]] || fail "second start printed on standard output"
grep -q '^Error: ' "$home/err2" || fail "second start error: $(cat "$home/err2")"
echo "smoke: ok"
