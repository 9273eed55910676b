#!/usr/bin/env bash
# wexo-media-session: refuses bad arguments with its usage; against `wexo-cloud serve --media`
# on a block of this script's own, sends a file between two sessions over "udp" and over "tcp"
# (one Endpoint id each), resumed at an offset too, and the copy's sha256sum is the file's; the
# statistics of both sessions follow.
set -euo pipefail
tool=$1
cloud=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

set +e
"$tool" > /dev/null 2> "$work/usage"
rc=$?
"$tool" --service "Endpoint:udp -h 127.0.0.1 -p 9;" --file "$work/none" > /dev/null 2> "$work/nofile"
rc2=$?
set -e
[ "$rc" = 2 ] && grep -q "^usage: wexo-media-session" "$work/usage" || fail "no arguments: status $rc"
[ "$rc2" = 2 ] && grep -q "cannot read the file" "$work/nofile" || fail "missing file: status $rc2"

block=$(/usr/bin/python3 "$here/loopback_block.py" 117 3478) || fail "no free loopback block"
mkfifo "$work/in"
"$cloud" serve --media "$block" --deadline 120 < "$work/in" > "$work/out" 2> "$work/err" &
serve_pid=$!
exec 5> "$work/in"
for _ in $(seq 200); do [ -s "$work/out" ] && break; sleep 0.05; done
endpoint=$(jq -r .endpoint < <(head -1 "$work/out"))
[[ $endpoint == Endpoint:* ]] || fail "no endpoint: $(cat "$work/out" "$work/err")"
udp="Endpoint:$(tr ';' '\n' <<< "${endpoint#Endpoint:}" | grep '^udp ');"
tcp="Endpoint:$(tr ';' '\n' <<< "${endpoint#Endpoint:}" | grep '^tcp ');"
head -c 2500000 /dev/urandom > "$work/file"
want=$(sha256sum < "$work/file")
for service in "$udp" "$tcp"; do
  for offset in 0 1048576; do
    rm -f "$work/copy"
    "$tool" --service "$service" --file "$work/file" --out "$work/copy" --offset "$offset" --seconds 60 \
      > "$work/run" 2> "$work/run.err" || fail "$service at $offset: $(cat "$work/run" "$work/run.err")"
    [ "$(sha256sum < "$work/copy")" = "$want" ] || fail "$service at $offset: the copy differs"
    grep -q "^file: 2500000 bytes from offset $offset, copied in" "$work/run" || fail "summary: $(head -1 "$work/run")"
    grep -q "^--- receiver statistics" "$work/run" || fail "no receiver statistics"
    grep -q "^\[CHL0\]" "$work/run" || fail "no path statistics"
  done
done
exec 5>&-
wait "$serve_pid" || fail "serve: $(cat "$work/err")"
serve_pid=
echo PASS
