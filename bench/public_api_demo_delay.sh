#!/usr/bin/env bash
# Mouth-to-ear delay against its floor on the SDK demo's call (scripts/demo
# with the built tools: the local cloud service and two wexo-sdk-client
# processes of libwexo.so, 15 s each): N runs through receive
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
trap 'rm -rf "$work"' EXIT
net=$(/usr/bin/python3 "$root/tests/tools/loopback_block.py" 77 21630) || { echo "no free loopback block" >&2; exit 1; }

for case in jitter clean; do
  opts=(--delay 0 --jitter 0 --loss 0)
  [ "$case" = jitter ] && opts=(--delay 40 --jitter 10 --loss 0)
  : > "$work/$case.ratios"
  for i in $(seq "$n"); do
    x=$work/$case$i
    bash "$root/scripts/demo" --tools "$build/tools" --out "$x" --seconds 15 --host "$net.1" --seed "$((100 + i))" \
      "${opts[@]}" > "$x.txt" 2>&1 || { cat "$x.txt" >&2; exit 1; }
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
  echo "$case (${opts[*]}): ratio direction delay floor"
  sed 's/^/  /' "$work/$case.ratios"
  sort -n "$work/$case.ratios" | awk '{ r[NR] = $1 } END {
    m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "  median %.2f, largest %.2f over %d directions (target 2): %s\n", m, r[NR], NR, m <= 2 ? "met" : "not met" }'
done
