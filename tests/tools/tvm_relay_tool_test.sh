#!/usr/bin/env bash
# wexo-tvm-relay: refuses bad arguments with status 2 and a clear line, prints its room's port as
# one JSON line, answers a participant written in Python (a TVCP receiver report from index 7)
# with the room's upload records and relay state, opens and closes a second room on command, takes
# a fixed rate, and stops when its standard input ends.
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$here/refuse.sh"

refuse "$tool" "wexo-tvm-relay: --listen wants HOST:PORT" --listen 127.0.0.1
refuse "$tool" "wexo-tvm-relay: --listen wants HOST:PORT" --listen 127.0.0.1:70000
refuse "$tool" "wexo-tvm-relay: --listen without its value" --listen
refuse "$tool" "wexo-tvm-relay: host 10.0.0.1 is not a loopback address" --listen 10.0.0.1:0
refuse "$tool" "wexo-tvm-relay: unknown argument --colour" --colour red
refuse "$tool" "wexo-tvm-relay: bad room id a\"b" --listen 127.0.0.1:0 --room 'a"b'
rc=0; "$tool" > /dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "no arguments: status $rc, not 2"

mkfifo "$work/in"
"$tool" --listen 127.0.0.1:0 --room r1 < "$work/in" > "$work/out" &
pid=$!
exec 3> "$work/in"
for _ in $(seq 200); do [ -s "$work/out" ] && break; sleep 0.05; done
/usr/bin/python3 - "$work/out" <<'PY' || fail "talking to the relay: $(cat "$work/out")"
import json, socket, struct, sys, time
d = json.loads(open(sys.argv[1]).readline())
assert d["room"] == "r1" and d["host"] == "127.0.0.1", d
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(0.2)
# index 7, version 0 | type 5, then an empty receiver report item.
rr = struct.pack(">HBBB", 7, 0x05, 2, 0)
upload = state = None
deadline = time.time() + 5
while time.time() < deadline and (upload is None or state is None):
    s.sendto(rr, ("127.0.0.1", d["port"]))
    try:
        p, _ = s.recvfrom(2048)
    except socket.timeout:
        continue
    if len(p) < 3 or p[2] & 0x0F != 5:
        continue
    assert struct.unpack(">H", p[:2])[0] == 0, "the relay speaks as index 0"
    at = 3
    while at + 2 <= len(p):
        t, n = p[at], p[at + 1]
        start = at + 2
        if n >= 252:
            n = struct.unpack(">H", p[at + 1:at + 3])[0] & 0x3FF
            start = at + 3
        body = p[start:start + n]
        if t == 10:
            upload = body
        if t == 7 and struct.unpack(">H", body[:2])[0] & 0x3FFF == 5:
            state = body[4:]
        at = start + n
assert upload is not None, "no upload records"
index, cap, loss, rtt, jitter = struct.unpack(">HBBHH", upload[:8])
assert (index, cap) == (7, 5), (index, cap)
assert len(upload) == 8, len(upload)
assert state is not None and len(state) == 5, state
PY
echo "open r2" >&3
echo "close r2" >&3
echo "close r2" >&3
echo "loss r1 200" >&3
echo "state r1 5 120" >&3
echo "rate r1 2000" >&3
exec 3>&-
rc=0
for _ in $(seq 100); do kill -0 "$pid" 2> /dev/null || break; sleep 0.05; done
wait "$pid" || rc=$?
[ "$rc" -eq 0 ] || fail "status $rc after standard input ended"
grep -Eq '^\{"room":"r2","address":"127\.0\.0\.1:[0-9]+"\}$' "$work/out" || fail "open: $(cat "$work/out")"
[ "$(grep -c '"closed":' "$work/out")" -eq 2 ] || fail "close: $(cat "$work/out")"
grep -qxF '{"room":"r2","closed":true}' "$work/out" || fail "close: $(cat "$work/out")"
grep -qxF '{"room":"r2","closed":false}' "$work/out" || fail "second close: $(cat "$work/out")"
grep -qxF '{"room":"r1","error":"bad loss"}' "$work/out" || fail "bad loss: $(cat "$work/out")"
grep -qxF '{"room":"r1","state":[5,120]}' "$work/out" || fail "state: $(cat "$work/out")"
grep -qxF '{"room":"r1","rate":2000}' "$work/out" || fail "rate: $(cat "$work/out")"
echo "tvm relay tool: ok"
