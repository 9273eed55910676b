#!/usr/bin/env bash
# wexo-actor-server: refuses bad arguments with status 2 and a clear line, prints its endpoints
# as one JSON line, answers a pyzmq actor's hello, registration and relays its datagram to a
# second one, and stops when its standard input ends.
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$here/refuse.sh"

refuse "$tool" "wexo-actor-server: --tcp and --udp are needed"
refuse "$tool" "wexo-actor-server: --tcp wants HOST:PORT" --tcp 127.0.0.1
refuse "$tool" "wexo-actor-server: --tcp wants HOST:PORT" --tcp 127.0.0.1:70000
refuse "$tool" "wexo-actor-server: --udp wants HOST:PORT" --tcp 127.0.0.1:5000 --udp :5000
refuse "$tool" "wexo-actor-server: --tcp and --udp take one host" --tcp 127.0.0.1:5000 --udp 127.0.0.2:5000
refuse "$tool" "wexo-actor-server: --drop-reg wants a count" --drop-reg x
refuse "$tool" "wexo-actor-server: --bus wants PUB,SUB" --bus 5
refuse "$tool" "wexo-actor-server: unknown argument --colour" --colour red
for args in "--tcp 127.0.0.1" "--drop-reg -1" "--bus 1,x" "--deadline 0"; do
  rc=0
  # shellcheck disable=SC2086
  "$tool" $args > /dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "$args: status $rc, not 2"
done
refuse "$tool" "wexo-actor-server: host 10.0.0.1 is not a loopback address" --tcp 10.0.0.1:5000 --udp 10.0.0.1:5000
rc=0; "$tool" --tcp 10.0.0.1:5000 --udp 10.0.0.1:5000 2> /dev/null || rc=$?
[ "$rc" -eq 2 ] || fail "a host off loopback: status $rc, not 2"

block=$(/usr/bin/python3 "$here/loopback_block.py" 31 24600 24601 24602) || fail "no loopback block"
host="$block.1"
"$tool" --tcp "$host:24600" --udp "$host:24600" > "$work/out" < <(exec sleep 20 2> /dev/null) &
pid=$!
for _ in $(seq 200); do [ -s "$work/out" ] && break; sleep 0.05; done
/usr/bin/python3 - "$work/out" "$host" <<'PY' || fail "talking to the server: $(cat "$work/out")"
import json, socket, struct, sys
import zmq
d = json.loads(open(sys.argv[1]).readline())
host = sys.argv[2]
assert d["tcp"] == "tcp://%s:24600" % host and d["udp"] == "udp://%s:24600" % host, d
assert (d["busPublish"], d["busSubscribe"]) == (24601, 24602), d
ctx = zmq.Context()
def actor(name):
    s = ctx.socket(zmq.DEALER)
    s.setsockopt(zmq.IDENTITY, name)
    s.setsockopt(zmq.LINGER, 0)
    s.setsockopt(zmq.RCVTIMEO, 5000)
    s.connect(d["tcp"])
    s.send_multipart([b"\x00", b"/room"])
    assert s.recv_multipart() == [name, b"tcp://*:24601", b"tcp://*:24602"]
    assert s.recv_multipart() == [b"udp://*:24600"]
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.settimeout(5)
    u.sendto(struct.pack("<IB", 0, len(name)) + name, (host, 24600))
    reply, _ = u.recvfrom(2048)
    assert len(reply) == len(name) + 8 and reply[8:] == name, reply
    return s, u, struct.unpack_from("<I", reply, 4)[0]
a, ua, ida = actor(b"ann")
b, ub, idb = actor(b"ben")
a.send_multipart([b"ben", b"over the stream"])
assert b.recv_multipart() == [b"ann", b"over the stream"]
ua.sendto(struct.pack("<IB", 0, 3) + b"ben" + b"over udp", (host, 24600))
assert ua.recvfrom(2048)[0] == struct.pack("<II", ida, idb) + b"ben"       # ann learns ben's id
assert ub.recvfrom(2048)[0] == struct.pack("<II", idb, ida) + b"ann"       # ben learns ann's
assert ub.recvfrom(2048)[0] == struct.pack("<I", ida) + b"over udp"
print("ok")
PY
kill -0 "$pid" 2> /dev/null || fail "server gone early"
kill -TERM "$pid"
wait "$pid" || fail "server exit status $?"
echo "wexo-actor-server: refusals, endpoints, hello, registration and relay as expected"
