#!/usr/bin/env bash
# Mouth-to-ear delay against its floor on the SDK demo's call (the local
# cloud service and two wexo-sdk-client processes of libwexo.so, 15 s each,
# run by their parts as scripts/demo runs them): N runs through receive
# stages of 40 ms delay and 10 ms jitter, N on a clean link. The floor is
# demo.json's: emulated delay + jitter + 10 ms push + packet time +
# jitter-buffer minimum. Prints every direction's median delay, floor and
# ratio, then per case the median and the largest ratio (target at most 2,
# met when the median is).
#
#   bench/public_api_demo_delay.sh [BUILD-DIR [N]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
n=${2:-3}
client=$build/tools/wexo-sdk-client cloud=$build/tools/wexo-cloud figures=$build/tools/wexo-demo-figures
for t in "$client" "$cloud" "$figures"; do
  [ -x "$t" ] || { echo "no $t: build wexo-sdk-client, wexo-cloud and wexo-demo-figures first" >&2; exit 1; }
done
[[ $n =~ ^[1-9][0-9]*$ ]] || { echo "N must be a whole number from 1" >&2; exit 2; }
work=$(mktemp -d)
. "$root/tests/tools/sdk_demo_parts.sh"
trap 'sdk_demo_stop; rm -rf "$work"' EXIT
net=$(/usr/bin/python3 "$root/tests/tools/loopback_block.py" 77 21630 21632) || { echo "no free loopback block" >&2; exit 1; }

for case in jitter clean; do
  opts=()
  [ "$case" = jitter ] && opts=(--delay 40 --jitter 10)
  : > "$work/$case.ratios"
  for i in $(seq "$n"); do
    x=$work/$case$i
    mkdir -p "$x"
    sdk_demo_service "$x" "$cloud" || exit 1
    status=0
    sdk_demo_clients "$x" "$client" "$net.1" "$net.2" "$((100 + i))" 15 "${opts[@]}" || status=1
    sdk_demo_stop
    [ "$status" = 0 ] || { tail -n 5 "$x/alice.txt" "$x/bob.txt" >&2; exit 1; }
    "$figures" --out "$x" > "$x/table.txt" 2>&1 || { cat "$x/table.txt" >&2; exit 1; }
    /usr/bin/python3 -c '
import json, sys
j = json.load(open(sys.argv[1]))
for d in j["directions"]:
    m = d["audio"]["mouth_to_ear_ms"]["median"]
    if m is None:
        sys.exit("%s->%s: no burst arrived" % (d["from"], d["to"]))
    print("%.4f %s->%s %.1f %.1f" % (m / j["floor_ms"], d["from"], d["to"], m, j["floor_ms"]))' "$x/demo.json" \
      >> "$work/$case.ratios"
  done
  echo "$case (${opts[*]:-no limits}): ratio direction delay floor"
  sed 's/^/  /' "$work/$case.ratios"
  sort -n "$work/$case.ratios" | awk '{ r[NR] = $1 } END {
    m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "  median %.2f, largest %.2f over %d directions (target 2): %s\n", m, r[NR], NR, m <= 2 ? "met" : "not met" }'
done
