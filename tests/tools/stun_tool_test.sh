#!/usr/bin/env bash
# wexo-stun: refuses bad arguments with its usage; against coturn's turnserver on a loopback block
# of this script's own it prints the mapped address masked (0x0020 read plain: the requester's
# address and port XOR the magic cookie) and the local address it asked from; a port where nobody
# answers ends with status 1 after the retransmissions.
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
turn_pid=
cleanup() {
  [ -n "$turn_pid" ] && kill "$turn_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

for args in "" "a b" "host:0" "host:70000" ":3478" "host --other x"; do
  set +e
  # shellcheck disable=SC2086
  "$tool" $args > /dev/null 2> "$work/usage"
  rc=$?
  set -e
  [ "$rc" = 2 ] && grep -q "^usage: wexo-stun" "$work/usage" || fail "arguments '$args': status $rc"
done

block=$(/usr/bin/python3 "$here/loopback_block.py" 119 3478) || fail "no free loopback block"
turnserver -n --stun-only -L "$block.2" --listening-port 3478 --no-cli --no-tls --no-dtls --no-tcp \
  --relay-threads 1 --log-file stdout --simple-log --db "$work/turn.db" --pidfile "$work/turn.pid" \
  > "$work/turn.log" 2>&1 &
turn_pid=$!
ok=
for _ in $(seq 50); do
  if "$tool" "$block.2:3478" --local "$block.1" > "$work/out" 2> "$work/err"; then ok=1; break; fi
done
[ -n "$ok" ] || fail "no answer from turnserver: $(cat "$work/err" "$work/turn.log")"
mapped=$(sed -n 's/^mapped //p' "$work/out")
local=$(sed -n 's/^local //p' "$work/out")
want=$(/usr/bin/python3 - "$local" << 'PY'
import ipaddress, sys
host, port = sys.argv[1].rsplit(":", 1)
a = int(ipaddress.IPv4Address(host)) ^ 0x2112A442
print(f"{ipaddress.IPv4Address(a)}:{int(port) ^ 0x2112}")
PY
)
[ "$mapped" = "$want" ] || fail "mapped $mapped, want $want (local $local)"
[ "${local%:*}" = "$block.1" ] || fail "asked from $local"
grep -q "^response 0101" "$work/out" || fail "no response bytes: $(cat "$work/out")"

set +e
"$tool" "$block.3:3478" > /dev/null 2> "$work/none"
rc=$?
set -e
[ "$rc" = 1 ] && grep -q "no answer" "$work/none" || fail "silent port: status $rc"
echo "wexo-stun: mapped $mapped from $local"
