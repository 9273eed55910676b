#!/usr/bin/env bash
# wexo-bwe-sim. Modes "remb" and "tmmbr" run the loop on the simulated clock
# for seeds 1..20 (one seed gives one run; the seeds move the reports, the
# stream's numbers and so the loop): the bottleneck's capacity steps through
# 1200, 300, 600, 2500 and 1200 kbit/s, 30 s each. At every step of every
# seed, from 5 s after the step to the next, the packets' wait in the
# bottleneck's queue must average 100 ms at most with a 95th percentile of
# 250 ms at most, the link must carry at least 0.8 of its capacity, the
# receiver's estimate must average 60..130 % of it and the encoder rate the
# sender was given must follow the estimate. Mode "loss", also simulated: an
# open link at the encoder's maximum, then 20 % loss: the rate controller's
# loss test must cut the estimate to about 85 % of the incoming rate and
# settle the cut at the next loss measurement (undone when the loss did not
# fall, compensated when it did). In these modes a loss-driven cut may only
# come on a flat incoming rate. Mode "loopback": a few seconds over the UDP
# transport on 127.0.0.1 in real time, and bad arguments refused with a
# reason.
set -euo pipefail
tool=$1
mode=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2> /dev/null || true; exit 1; }

seeds=(1)
case "$mode" in
  remb | tmmbr)
    args=(--virtual --feedback "$mode" --caps 1200,300,600,2500,1200 --phase 30 --delay 20)
    seeds=($(seq 1 20))
    ;;
  loss) args=(--virtual --feedback tmmbr --caps 0,0 --loss 0,20 --phase 12 --start 800 --max 1000 --delay 20) ;;
  loopback) args=(--feedback remb --caps 1200,600 --phase 3 --delay 20) ;;
  *) fail "mode $mode" ;;
esac

if [ "$mode" = loopback ]; then
  . "$(dirname "$0")/refuse.sh"
  mkdir "$work/dir"
  refuse "$tool" "wexo-bwe-sim: --feedback: remb or tmmbr" --feedback nack
  refuse "$tool" "wexo-bwe-sim: --caps: 1..32 capacities in kbit/s, 0..100000, comma-separated" --caps 300,,600
  refuse "$tool" "wexo-bwe-sim: --loss: 1..32 percentages 0..100, comma-separated" --loss 101
  refuse "$tool" "wexo-bwe-sim: --phase: seconds 1..3600" --phase 0
  refuse "$tool" "wexo-bwe-sim: --seed: a number 0..4294967295" --seed -1
  refuse "$tool" "wexo-bwe-sim: --fps: frames per second 1..120" --fps 12x
  refuse "$tool" "wexo-bwe-sim: --delay without its value" --virtual --delay
  refuse "$tool" "wexo-bwe-sim: unknown option --rtx" --rtx 1
  refuse "$tool" "wexo-bwe-sim: unknown option extra" --virtual extra
  refuse "$tool" "wexo-bwe-sim: cannot write $work/dir: Is a directory" --virtual --csv "$work/dir"
fi

for seed in "${seeds[@]}"; do
  "$tool" "${args[@]}" --seed "$seed" --csv "$work/bwe-$seed.csv" > "$work/out-$seed.txt" || fail "tool failed, seed $seed"
  # The summary names every step with its queue.
  [ "$(grep -c '^phase .*, queue mean [0-9]* ms, p95 [0-9]* ms$' "$work/out-$seed.txt")" -ge 2 ] ||
    fail "phase lines, seed $seed"
done
cp "$work/out-${seeds[0]}.txt" "$work/out.txt"

/usr/bin/python3 - "$work" "$mode" "${seeds[@]}" << 'PY' || fail "closed loop"
import csv, sys
work, mode, seeds = sys.argv[1], sys.argv[2], sys.argv[3:]
ok = True
for seed in seeds:
  rows = list(csv.DictReader(open("%s/bwe-%s.csv" % (work, seed))))
  cols = ["time_ms", "cap_kbps", "target_kbps", "sent_kbps", "incoming_kbps", "estimate_kbps",
          "rtt_ms", "fraction_lost", "loss_cut", "queue_ms", "link_kbps"]
  assert rows and list(rows[0].keys()) == cols, "CSV columns"
  rows = [{k: int(v) for k, v in r.items()} for r in rows]
  out = "%s/out-%s.txt" % (work, seed)
  if len(seeds) == 1:
    print(open(out).read(), end="")
  if mode == "loopback":
      # Real time on a shared machine: only that the loop closes.
      assert 50 <= len(rows) <= 61, "rows: %d" % len(rows)
      late = [r for r in rows if r["time_ms"] >= 3000]
      assert late and all(r["estimate_kbps"] > 0 for r in late), "no estimate in the second step"
      assert all(r["cap_kbps"] == (1200 if r["time_ms"] < 3000 else 600) for r in rows), "capacity schedule"
      assert max(r["target_kbps"] for r in rows) > 300, "the sender never left its start rate"
      assert all(0 <= r["queue_ms"] <= 2600 for r in rows), "queue beyond its length"
  elif mode == "loss":
      # The simulated clock gives exactly one row per 100 ms.
      assert [r["time_ms"] for r in rows] == list(range(100, 24000, 100)), "row times"
      cuts = [i for i, r in enumerate(rows) if r["loss_cut"]]
      print("loss cuts at", [rows[i]["time_ms"] for i in cuts])
      if not cuts or rows[cuts[0]]["time_ms"] < 12000:
          print("no loss cut after the loss began"); ok = False
      else:
          i = cuts[0]
          before = rows[i - 1]["estimate_kbps"]
          cut = rows[i]["estimate_kbps"]
          incoming = rows[i]["incoming_kbps"]
          after = [r["estimate_kbps"] for r in rows[i:i + 50]]
          # 85 % of the controller's own incoming rate, which runs a little
          # ahead of the one-second mean measured here.
          if not (cut <= 0.9 * before and 0.6 * incoming <= cut <= 1.05 * incoming):
              print("cut %d from %d, incoming %d" % (cut, before, incoming)); ok = False
          if all(e == cut for e in after):
              print("cut never settled: %s" % after); ok = False
          print("estimate %d, cut to %d, then %d" % (before, cut, after[-1]))
  else:
      assert [r["time_ms"] for r in rows] == list(range(100, 150000, 100)), "row times"
      # Per step, from the phase lines: the queue's mean and 95th percentile
      # of the packets' waits and the link's use, from 5 s after the step.
      phases = {}
      for line in open(out):
          if line.startswith("phase "):
              phases[int(line.split()[1])] = (float(line.split("use ")[1].split(",")[0]),
                                              int(line.split("queue mean ")[1].split()[0]),
                                              int(line.split("p95 ")[1].split()[0]))
      figures = []
      for phase, cap in enumerate([1200, 300, 600, 2500, 1200]):
          start = phase * 30000
          part = [r for r in rows if start + 5000 <= r["time_ms"] < start + 30000]
          assert part and all(r["cap_kbps"] == cap for r in part), "capacity schedule"
          est = sum(r["estimate_kbps"] for r in part) / len(part)
          tgt = sum(r["target_kbps"] for r in part) / len(part)
          use, mean, p95 = phases[phase + 1]
          figures.append("%d: %d/%d ms %.2f" % (cap, mean, p95, use))
          bad = []
          if mean > 100 or p95 > 250:
              bad.append("queue mean %d p95 %d ms beyond 100 / 250" % (mean, p95))
          if use < 0.8:
              bad.append("use %.2f under 0.8" % use)
          if not (0.6 * cap <= est <= 1.3 * cap):
              bad.append("estimate %.0f outside 60..130 %% of %d" % (est, cap))
          if abs(tgt - est) > 0.15 * cap:
              bad.append("sender rate %.0f does not follow the estimate %.0f" % (tgt, est))
          # The rows' own means agree with the phase line's.
          waited = sum(r["queue_ms"] for r in part) / len(part)
          if not (0.7 * mean - 20 <= waited <= 1.3 * mean + 20):
              bad.append("row queue mean %.0f against %d" % (waited, mean))
          for b in bad:
              print("seed %s cap %d: %s" % (seed, cap, b))
          ok = ok and not bad
      print("seed %2s  %s" % (seed, "   ".join(figures)))
  if mode != "loopback":
      # The round trip includes the 2 x 20 ms of the link.
      late = [r["rtt_ms"] for r in rows if r["rtt_ms"]]
      assert late and min(late) >= 40, "RTT below the link's delay"
      # A loss-driven cut only on an incoming rate that did not rise over the last second.
      for i, r in enumerate(rows):
          if r["loss_cut"] and i >= 10:
              before = rows[i - 10]["incoming_kbps"]
              if r["incoming_kbps"] > before * 1.05 + 10:
                  print("loss cut at %d ms while incoming rose %d -> %d" % (r["time_ms"], before, r["incoming_kbps"]))
                  ok = False
sys.exit(0 if ok else 1)
PY
echo PASS
