#!/usr/bin/env bash
# wexo-test-router: refuses bad configs with a clear line, prints its endpoints as one JSON line
# (read by Python's json), holds its ports while it runs, and stops at its deadline.
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$here/refuse.sh"

refuse "$tool" "wexo-test-router: one config file expected"
refuse "$tool" "wexo-test-router: config not readable" "$work/none"
for bad in "routerId=0" "routerId=x" "host=10.0.0.1" "listen=udp:70000" "route=3" "colour=red" "deadline" \
           "overflow=1,2,3" "overflow=1,2,3,256" "sourceTags=1,x" "badRegistrations=odd 1" "badRegistrations=cut"; do
  printf '%s\n' "$bad" > "$work/bad.cfg"
  key=${bad%%=*}
  want="wexo-test-router: line 1: bad $key"
  [ "$bad" = deadline ] && want="wexo-test-router: line 1: no '='"
  refuse "$tool" "$want" "$work/bad.cfg"
done

cat > "$work/r.cfg" <<CFG
# two transports, a deadline of two seconds
routerId=12
listen=udp
listen=tcpp
route=12 udp -h 127.0.0.1 -p 1
overflow=0,10,20,255
sourceTags=5,65535
badRegistrations=zero 2
deadline=2
CFG
start=$(date +%s)
"$tool" "$work/r.cfg" > "$work/out" < <(exec sleep 15 2> /dev/null) &
pid=$!
for _ in $(seq 100); do [ -s "$work/out" ] && break; sleep 0.05; done
/usr/bin/python3 - "$work/out" <<'PY' || fail "endpoints line: $(cat "$work/out")"
import json, socket, sys
line = open(sys.argv[1]).readline()
d = json.loads(line)
assert d["routerId"] == 12, d
eps = d["endpoints"]
assert [e.split()[0] for e in eps] == ["udp", "tcpp"], eps
for e in eps:
    proto, _, host, _, port = e.split()
    assert host == "127.0.0.1"
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM if proto == "udp" else socket.SOCK_STREAM)
    if proto == "udp":
        try:
            s.bind((host, int(port)))
            raise SystemExit("udp port not held")
        except OSError:
            pass
    else:
        s.connect((host, int(port)))
    s.close()
PY
wait "$pid" 2>/dev/null || true
took=$(( $(date +%s) - start ))
[ "$took" -le 10 ] || fail "deadline not kept: $took s"
echo ok
