#!/usr/bin/env bash
# wexo-tvm-bwe-sim on simulated time. Mode "caps": 1200, 300 and 600 kbit/s,
# 25 s each, 40 ms each way; tests/tools/tvm_bwe_sim_check.py recomputes the
# queue and the rates from the CSV with NumPy and holds, from 8 s after a
# drop and 15 s after a rise, the estimate within 0.7-1.15 x the capacity
# and the queue's 95th percentile within 250 ms. Mode "loss": an open link
# with the sender at 2000 kbit/s, then 10 % random loss, for five seeds:
# every loss cut goes to max(0.85 x incoming, 80 kbit/s), the first within
# 2 s of the loss step, and the last 10 s average above half the link.
# Mode "refuse": bad arguments exit with status 2 and a reason.
set -euo pipefail
tool=$1
mode=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2> /dev/null || true; exit 1; }

case "$mode" in
  caps)
    "$tool" --caps 1200,300,600 --seconds 25 --delay 40 --csv "$work/bwe.csv" > "$work/out.txt" || fail "tool failed"
    cat "$work/out.txt"
    [ "$(grep -c '^phase [123] cap .* queue mean [0-9]* ms, p95 [0-9]* ms (whole phase [0-9]* ms)$' "$work/out.txt")" = 3 ] ||
      fail "phase lines"
    /usr/bin/python3 "$here/tvm_bwe_sim_check.py" "$work/bwe.csv" 1200,300,600 25 300 || fail "closed loop"
    ;;
  loss)
    for seed in 1 2 3 4 5; do
      "$tool" --caps 0,0 --seconds 20 --delay 40 --loss-step 10 --max 2000 --seed "$seed" \
        --csv "$work/loss$seed.csv" > "$work/loss$seed.txt" || fail "tool failed, seed $seed"
      /usr/bin/python3 "$here/tvm_bwe_sim_check.py" "$work/loss$seed.csv" 0,0 20 300 > /dev/null ||
        fail "recomputed rates, seed $seed"
    done
    /usr/bin/python3 - "$work" << 'PY' || fail "loss step"
import csv, re, sys
work = sys.argv[1]
ok = True
for seed in range(1, 6):
    rows = list(csv.DictReader(open("%s/loss%d.csv" % (work, seed))))
    cuts = [tuple(map(int, m.groups())) for m in
            (re.match(r"loss cut at (\d+) ms: incoming (\d+) bps, estimate (\d+) bps$", l.strip())
             for l in open("%s/loss%d.txt" % (work, seed))) if m]
    for at, incoming, estimate in cuts:
        want = min(max(int(0.85 * incoming), 80000), 30000000)
        if estimate != want or at < 20000:
            print("seed %d: cut at %d ms to %d from %d bps, not %d" % (seed, at, estimate, incoming, want))
            ok = False
    if sum(int(r["loss_cut"]) for r in rows) != len(cuts):
        print("seed %d: loss_cut column and cut lines differ" % seed)
        ok = False
    first = cuts[0][0] - 20000 if cuts else None
    last = [float(r["estimate_kbps"]) for r in rows if int(r["time_ms"]) > 30000]
    mean = sum(last) / len(last)
    print("seed %d: first loss cut %s after the step, last 10 s estimate mean %.0f kbit/s" %
          (seed, "%d ms" % first if first is not None else "never", mean))
    if first is None or first > 2000:
        print("seed %d: no loss cut within 2 s of the step" % seed)
        ok = False
    if mean <= 1000:
        print("seed %d: the last 10 s average %.0f is not above half the link" % (seed, mean))
        ok = False
sys.exit(0 if ok else 1)
PY
    ;;
  refuse)
    . "$here/refuse.sh"
    mkdir "$work/dir"
    refuse "$tool" "wexo-tvm-bwe-sim: --caps: 1..32 capacities in kbit/s, 0..100000, comma-separated" --caps 300,,600
    refuse "$tool" "wexo-tvm-bwe-sim: --caps: 1..32 capacities in kbit/s, 0..100000, comma-separated" --caps -1
    refuse "$tool" "wexo-tvm-bwe-sim: --seconds: seconds per capacity 1..3600" --seconds 0
    refuse "$tool" "wexo-tvm-bwe-sim: --delay: milliseconds 0..5000" --delay 5001
    refuse "$tool" "wexo-tvm-bwe-sim: --loss-step: a percentage 0..100" --loss-step 10x
    refuse "$tool" "wexo-tvm-bwe-sim: --start: kbit/s 10..100000" --start 9
    refuse "$tool" "wexo-tvm-bwe-sim: --max: kbit/s 10..100000" --max ""
    refuse "$tool" "wexo-tvm-bwe-sim: --queue-ms: milliseconds 10..100000" --queue-ms 1e3
    refuse "$tool" "wexo-tvm-bwe-sim: --seed: a number 0..4294967295" --seed 4294967296
    refuse "$tool" "wexo-tvm-bwe-sim: --csv: a file name" --csv ""
    refuse "$tool" "wexo-tvm-bwe-sim: --delay without its value" --delay
    refuse "$tool" "wexo-tvm-bwe-sim: unknown option --phase" --phase 3
    refuse "$tool" "wexo-tvm-bwe-sim: unknown option extra" extra
    # Status 2 for all of them; a file that cannot be written is 1.
    rc=0; "$tool" --seconds 0 2> /dev/null || rc=$?
    [ "$rc" = 2 ] || fail "bad argument status $rc"
    rc=0; "$tool" --seconds 1 --csv "$work/dir" 2> "$work/err.txt" || rc=$?
    [ "$rc" = 1 ] && grep -qxF "wexo-tvm-bwe-sim: cannot write $work/dir: Is a directory" "$work/err.txt" ||
      fail "unwritable CSV: status $rc"
    ;;
  *) fail "mode $mode" ;;
esac
echo PASS
