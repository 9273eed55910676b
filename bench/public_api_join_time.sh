#!/usr/bin/env bash
# Join time of the SDK demo's clients against the same service calls made
# alone, in N paired runs, each at a local cloud service of its own (demo-room
# opened there, as scripts/demo opens it): the two
# wexo-sdk-client processes (alice and bob, signing in and joining together)
# give their login_ms (engine creation to signed in) and join_ms (join call
# to join-ok); two wexo-join-calls processes beside each other make the
# login of a new device account, the channel entry's create and the room's
# join with the client runtime's C interface alone. The legs alternate
# which goes first. Prints each run's times and ratio ((login + join) of
# the clients over that of the calls, the median of each side's two
# parties), then the median ratio (target at most 1.5).
#
#   bench/public_api_join_time.sh [BUILD-DIR [N]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
n=${2:-5}
client=$build/tools/wexo-sdk-client cloud=$build/tools/wexo-cloud calls=$build/tools/wexo-join-calls
for t in "$client" "$cloud" "$calls"; do
  [ -x "$t" ] || { echo "no $t: build wexo-sdk-client, wexo-cloud and wexo-join-calls first" >&2; exit 1; }
done
[[ $n =~ ^[1-9][0-9]*$ ]] || { echo "N must be a whole number from 1" >&2; exit 2; }
work=$(mktemp -d)

# The service for one run, its input held open; service_port is its router's UDP port (DIR CLOUD).
service_pid=
service_port=

service_start() {
  local dir=$1 cloud=$2 out=$1/service.json
  mkfifo "$dir/service.in"
  "$cloud" serve --router --room demo-room --deadline 600 < "$dir/service.in" > "$out" 2> "$dir/service.log" &
  service_pid=$!
  exec 3> "$dir/service.in"
  local end=$((SECONDS + 30))
  until [ -s "$out" ] && grep -q '}' "$out"; do
    if [ $SECONDS -ge $end ] || ! kill -0 "$service_pid" 2> /dev/null; then
      echo "the service did not start: $(tail -n 3 "$dir/service.log")" >&2
      return 1
    fi
    sleep 0.05
  done
  service_port=$(/usr/bin/python3 -c 'import json, sys
print(json.loads(open(sys.argv[1]).readline())["router"].split()[-1])' "$out")
}

service_stop() {
  exec 3>&- 2> /dev/null || true
  if [ -n "$service_pid" ]; then
    wait "$service_pid" 2> /dev/null || true
    service_pid=
  fi
}

trap 'service_stop; rm -rf "$work"' EXIT
net=$(/usr/bin/python3 "$root/tests/tools/loopback_block.py" 77 21640 21642) || { echo "no free loopback block" >&2; exit 1; }

# The clients' media after the join is not timed here: a step failing after it leaves the figures.
sdk_leg() {   # DIR
  local p pa pb
  "$client" --name alice --peer bob --service "127.0.0.1:$service_port" --out "$1/alice" --seconds 2 \
    --host "$net.1" > "$1/alice.txt" 2>&1 & pa=$!
  "$client" --name bob --peer alice --service "127.0.0.1:$service_port" --out "$1/bob" --seconds 2 \
    --host "$net.2" > "$1/bob.txt" 2>&1 & pb=$!
  wait "$pa" || true
  wait "$pb" || true
  for p in alice bob; do
    grep -q '"step":"joined"' "$1/$p/steps.jsonl" 2> /dev/null || { tail -n 5 "$1/$p.txt" >&2; return 1; }
  done
}
calls_leg() {   # DIR
  local key pa pb status=0
  key=$(/usr/bin/python3 -c 'import json, sys; print(json.loads(open(sys.argv[1]).readline())["appKey"])' \
          "$1/service.json")
  "$calls" --service "127.0.0.1:$service_port" --appkey "$key" --name alice-calls --data "$1/calls-a" \
    > "$1/calls-a.json" 2> "$1/calls-a.txt" & pa=$!
  "$calls" --service "127.0.0.1:$service_port" --appkey "$key" --name bob-calls --data "$1/calls-b" \
    > "$1/calls-b.json" 2> "$1/calls-b.txt" & pb=$!
  wait "$pa" || status=1
  wait "$pb" || status=1
  [ "$status" = 0 ] || { grep -h "wexo-join-calls" "$1/calls-a.txt" "$1/calls-b.txt" >&2; return 1; }
}

: > "$work/ratios"
echo "run: clients login+join ms (alice, bob) | calls login+create+join ms (a, b) | ratio"
for i in $(seq "$n"); do
  x=$work/run$i
  mkdir -p "$x"
  service_start "$x" "$cloud" || exit 1
  status=0
  if [ $((i % 2)) = 1 ]; then
    sdk_leg "$x" && calls_leg "$x" || status=1
  else
    calls_leg "$x" && sdk_leg "$x" || status=1
  fi
  service_stop
  [ "$status" = 0 ] || exit 1
  /usr/bin/python3 - "$x" "$i" >> "$work/ratios" << 'PY'
import json, statistics, sys
x, i = sys.argv[1], sys.argv[2]
sdk = []
for name in ("alice", "bob"):
    s = json.load(open("%s/%s/summary.json" % (x, name)))
    sdk.append((s["login_ms"], s["join_ms"]))
calls = [json.loads(open("%s/calls-%s.json" % (x, p)).readline()) for p in ("a", "b")]
a = statistics.median(l + j for l, j in sdk)
b = statistics.median(c["login_ms"] + c["join_ms"] for c in calls)
print("%.4f %s: clients %s | calls %s" % (a / b, i, ", ".join("%.0f+%.0f" % t for t in sdk),
      ", ".join("%.0f+%.0f+%.0f" % (c["login_ms"], c["create_ms"], c["room_join_ms"]) for c in calls)))
PY
done
sed 's/^\([0-9.]*\) \(.*\)$/  \2 | \1/' "$work/ratios"
sort -n "$work/ratios" | awk '{ r[NR] = $1 } END {
  m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
  printf "median ratio %.2f over %d paired runs (target 1.5): %s\n", m, NR, m <= 1.5 ? "met" : "not met" }'
