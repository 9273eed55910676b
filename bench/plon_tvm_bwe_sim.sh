#!/usr/bin/env bash
# The transport's closed loop against the media engine's on one schedule:
# wexo-tvm-bwe-sim and wexo-bwe-sim --virtual --feedback tmmbr, both on
# simulated time, capacities 1200, 300 and 600 kbit/s for 25 s each and
# 40 ms of delay each way, for seeds 1..N. For each run the mean of the
# estimate / capacity over the rows from 8 s after a drop and 15 s after a
# rise (the start is a rise from 300 kbit/s); then per seed the ratio of the
# two means (ours over the engine's) and their median (target at least 0.9).
# Not a speed figure: any build of the two tools serves.
#
#   bench/plon_tvm_bwe_sim.sh [BUILD-DIR [N]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
n=${2:-9}
ours=$build/tools/wexo-tvm-bwe-sim theirs=$build/tools/wexo-bwe-sim
for t in "$ours" "$theirs"; do
  [ -x "$t" ] || { echo "no $t: build wexo-tvm-bwe-sim and wexo-bwe-sim first" >&2; exit 1; }
done
[[ $n =~ ^[1-9][0-9]*$ ]] || { echo "N must be a whole number from 1" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for seed in $(seq "$n"); do
  "$ours" --caps 1200,300,600 --seconds 25 --delay 40 --seed "$seed" --csv "$work/ours$seed.csv" > /dev/null
  "$theirs" --virtual --feedback tmmbr --caps 1200,300,600 --phase 25 --delay 40 --seed "$seed" \
    --csv "$work/theirs$seed.csv" > /dev/null
done
/usr/bin/python3 - "$work" "$n" << 'PY'
import csv, statistics, sys
work, n = sys.argv[1], int(sys.argv[2])
caps, phase, start = [1200, 300, 600], 25000, 300

def mean_ratio(path):
    total, count = 0.0, 0
    for r in csv.DictReader(open(path)):
        t = int(r["time_ms"])
        p = min(t // phase, len(caps) - 1)
        before = start if p == 0 else caps[p - 1]
        settle = 8000 if caps[p] < before else 15000
        if p * phase + settle < t <= (p + 1) * phase:
            total += float(r["estimate_kbps"]) / caps[p]
            count += 1
    return total / count

ratios = []
for seed in range(1, n + 1):
    o, t = mean_ratio("%s/ours%d.csv" % (work, seed)), mean_ratio("%s/theirs%d.csv" % (work, seed))
    ratios.append(o / t)
    print("seed %d: estimate / capacity %.3f (ours), %.3f (engine's), ratio %.3f" % (seed, o, t, o / t))
print("median ratio %.3f of %d seeds, lowest %.3f, highest %.3f (target at least 0.9)" %
      (statistics.median(ratios), n, min(ratios), max(ratios)))
PY
