#!/usr/bin/env bash
# wexo-bwe-sim. Modes "remb" and "tmmbr" run the loop on the simulated clock
# (one seed gives one run): the bottleneck's capacity steps through 1200, 300,
# 600, 2500 and 1200 kbit/s, 30 s each; from 10 s after each step to the next
# the receiver's estimate must average 60..130 % of the capacity and fall
# below it at least once, the encoder rate the sender was given must follow
# it, and the packets' wait in the bottleneck's queue must stay within the
# figures of that step below. Mode "loss", also simulated: an open link at the
# encoder's maximum, then 20 % loss: the rate controller's loss test must cut
# the estimate to about 85 % of the incoming rate and settle the cut at the
# next loss measurement (undone when the loss did not fall, compensated when it
# did). In these modes a loss-driven cut may only come on a flat incoming rate.
# Mode "loopback": a few seconds over the UDP transport on 127.0.0.1 in real
# time, and bad arguments refused with a reason.
set -euo pipefail
tool=$1
mode=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2> /dev/null || true; exit 1; }

case "$mode" in
  remb | tmmbr) args=(--virtual --feedback "$mode" --caps 1200,300,600,2500,1200 --phase 30 --delay 20) ;;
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

"$tool" "${args[@]}" --csv "$work/bwe.csv" > "$work/out.txt" || fail "tool failed"
cat "$work/out.txt"
# The summary names every step with its queue.
[ "$(grep -c '^phase .*, queue mean [0-9]* ms, p95 [0-9]* ms$' "$work/out.txt")" -ge 2 ] || fail "phase lines"

/usr/bin/python3 - "$work/bwe.csv" "$mode" "$work/out.txt" << 'PY' || fail "closed loop"
import csv, sys
mode = sys.argv[2]
rows = list(csv.DictReader(open(sys.argv[1])))
cols = ["time_ms", "cap_kbps", "target_kbps", "sent_kbps", "incoming_kbps", "estimate_kbps",
        "rtt_ms", "fraction_lost", "loss_cut", "queue_ms"]
assert rows and list(rows[0].keys()) == cols, "CSV columns"
rows = [{k: int(v) for k, v in r.items()} for r in rows]
ok = True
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
    # Per step: the queue's mean and 95th percentile of the packets' waits
    # (ms) that the loop gives as it stands, from the phase lines. The
    # detector answers a growing delay, not a standing one: a queue left by a
    # step down, or built while the rate creeps above the capacity in HOLD,
    # drains only while the saw is under the capacity, and a full queue
    # (the 2.5 s tail drop) shows no growth at all. The figures hold this
    # loop, with the default seed, to what it does today; a change that
    # shortens the queue lowers them. Other seeds move the reports a little
    # and the loop a lot: step means of 60 ms to the full 2.5 s queue.
    bounds = {"remb": [(150, 400), (2000, 2500), (600, 1200), (450, 1100), (1800, 2300)],
              "tmmbr": [(150, 400), (1050, 2000), (150, 400), (450, 1150), (2300, 2500)]}[mode]
    phases = {}
    for line in open(sys.argv[3]):
        if line.startswith("phase "):
            f = line.split()
            phases[int(f[1])] = (int(line.split("queue mean ")[1].split()[0]),
                                 int(line.split("p95 ")[1].split()[0]))
    for phase, cap in enumerate([1200, 300, 600, 2500, 1200]):
        start = phase * 30000
        part = [r for r in rows if start + 10000 <= r["time_ms"] < start + 30000]
        assert part and all(r["cap_kbps"] == cap for r in part), "capacity schedule"
        est = sum(r["estimate_kbps"] for r in part) / len(part)
        tgt = sum(r["target_kbps"] for r in part) / len(part)
        mean, p95 = phases[phase + 1]
        print("cap %d: estimate %.0f target %.0f kbit/s, queue mean %d p95 %d ms" % (cap, est, tgt, mean, p95))
        if not (0.6 * cap <= est <= 1.3 * cap):
            print("estimate %.0f outside 60..130 %% of %d" % (est, cap)); ok = False
        if min(r["estimate_kbps"] for r in part) >= cap:
            print("estimate never fell below %d" % cap); ok = False
        if abs(tgt - est) > 0.15 * cap:
            print("sender rate %.0f does not follow the estimate %.0f" % (tgt, est)); ok = False
        # The rows' own means agree with the phase line's.
        waited = [r["queue_ms"] for r in part]
        if not (0.7 * mean - 20 <= sum(waited) / len(waited) <= 1.3 * mean + 20):
            print("row queue mean %.0f against %d" % (sum(waited) / len(waited), mean)); ok = False
        if mean > bounds[phase][0] or p95 > bounds[phase][1]:
            print("queue mean %d p95 %d ms beyond %d / %d" % (mean, p95, *bounds[phase])); ok = False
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
