#!/usr/bin/env bash
# Mouth-to-ear delay against its floor on the real call of scripts/demo-voice
# (two wexo-voice-peer processes on 127.0.0.1, 8 s each): N calls on a clean
# PCMU link and N with G.722 through 20 ms of the limiter's jitter (20 ms
# delay, the least that carries it). Prints every direction's ratio, then
# the median and the largest per case (target at most 1.5).
#
#   bench/mediaengine_voice_call_delay.sh [BUILD-DIR [N]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
n=${2:-5}
peer=$build/tools/wexo-voice-peer callq=$build/tools/wexo-callq
for t in "$peer" "$callq"; do
  [ -x "$t" ] || { echo "no $t: build wexo-voice-peer and wexo-callq first" >&2; exit 1; }
done
[[ $n =~ ^[1-9][0-9]*$ ]] || { echo "N must be a whole number from 1" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for case in clean jitter; do
  opts=(--codec PCMU --loss 0 --jitter 0 --delay 0)
  [ "$case" = jitter ] && opts=(--codec G722 --loss 0 --jitter 20 --delay 20)
  : > "$work/$case.ratios"
  for i in $(seq "$n"); do
    bash "$root/scripts/demo-voice" --peer "$peer" --callq "$callq" --seconds 8 --ports 21804,21806 \
      --out "$work/$case$i" "${opts[@]}" > "$work/$case$i.txt" 2>&1 ||
      { cat "$work/$case$i.txt" >&2; exit 1; }
    /usr/bin/python3 -c '
import json, sys
for d in json.load(open(sys.argv[1]))["directions"]:
    print("%.4f %s %.1f %.1f %.1f" % (d["ratio"], d["name"], d["delay_ms"], d["floor_ms"],
                                      d["floor_terms_ms"].get("phase", 0)))' "$work/$case$i/stats.json" \
      >> "$work/$case.ratios"
  done
  echo "$case (${opts[*]}): ratio direction delay floor phase"
  sed 's/^/  /' "$work/$case.ratios"
  sort -n "$work/$case.ratios" | awk '{ r[NR] = $1 } END {
    m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
    printf "  median %.2f, largest %.2f over %d directions (target 1.5)\n", m, r[NR], NR }'
done
