#!/usr/bin/env bash
# wexo-tvm-stats against a pyzmq reply socket standing for the service:
# replies printed, --every repeats, --over sends "over" with its zero byte,
# no reply gives status 1, bad arguments status 2.
set -euo pipefail
tool=${1:?usage: tvm_stats_tool_test.sh wexo-tvm-stats}
dir=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$dir"' EXIT
ep="ipc://$dir/s"

# The stand-in answers n requests, then records the next one.
serve() {
  /usr/bin/python3 - "$ep" "$1" "$dir/last" <<'PY' &
import sys, zmq
ctx = zmq.Context(); s = ctx.socket(zmq.REP); s.bind(sys.argv[1])
for i in range(int(sys.argv[2])):
    s.recv(); s.send(b'{"roomId":"r","time":"%d","kelvrajson":{}}' % i)
if s.poll(5000):
    open(sys.argv[3], "wb").write(s.recv())
PY
  for _ in $(seq 100); do [ -S "$dir/s" ] && return; sleep 0.05; done
}

for args in "" "--every" "--every 0" "--every x" "--bogus" "$ep --every" "$ep --every -5" "$ep extra"; do
  set +e; "$tool" $args >/dev/null 2>&1; rc=$?; set -e
  [ "$rc" = 2 ] || { echo "args '$args': status $rc, want 2"; exit 1; }
done

serve 1
out=$("$tool" "$ep" --over)
[ "$out" = '{"roomId":"r","time":"0","kelvrajson":{}}' ] || { echo "reply: $out"; exit 1; }
wait
[ "$(od -An -c "$dir/last" | tr -s ' ')" = " o v e r \\0" ] || { echo "over: $(od -An -c "$dir/last")"; exit 1; }

rm -f "$dir/s" "$dir/last"
serve 3
set +e; timeout 10 "$tool" "$ep" --every 20 > "$dir/out"; rc=$?; set -e
[ "$rc" = 1 ] || { echo "every: status $rc, want 1 after the stand-in stopped answering"; exit 1; }
[ "$(wc -l < "$dir/out")" = 3 ] || { echo "every: $(cat "$dir/out")"; exit 1; }
wait || true
echo "wexo-tvm-stats: ok"
