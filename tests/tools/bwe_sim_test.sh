#!/usr/bin/env bash
# wexo-bwe-sim end to end on 127.0.0.1. Modes "remb" and "tmmbr": the
# limiter's capacity steps through 1200, 300 and 600 kbit/s, 25 s each; from
# 10 s after each step to the next the receiver's estimate must average
# 60..130 % of the capacity and fall below it at least once (the controller
# saws around it), and the encoder rate the sender was given must follow it. Mode
# "loss": an open link at the encoder's maximum, then 20 % loss: the rate
# controller's loss test must cut the estimate to about 85 % of the incoming rate
# and settle the cut at the next loss measurement (undone when the loss did
# not fall, compensated when it did). In every mode a loss-driven cut may only
# come on a flat incoming rate.
set -euo pipefail
tool=$1
mode=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2> /dev/null || true; exit 1; }

case "$mode" in
  remb | tmmbr) args=(--feedback "$mode" --caps 1200,300,600 --phase 25 --delay 20) ;;
  loss) args=(--feedback tmmbr --caps 0,0 --loss 0,20 --phase 12 --start 800 --max 1000 --delay 20) ;;
  *) fail "mode $mode" ;;
esac
# The loop runs on real sockets and the wall clock: on a loaded machine one run can miss the band
# by scheduling alone, so a miss is run once more before it counts.
attempt() {
"$tool" "${args[@]}" --csv "$work/bwe.csv" > "$work/out.txt" || { echo "tool failed"; return 1; }
cat "$work/out.txt"

/usr/bin/python3 - "$work/bwe.csv" "$mode" << 'PY' || return 1
import csv, sys
mode = sys.argv[2]
rows = list(csv.DictReader(open(sys.argv[1])))
cols = ["time_ms", "cap_kbps", "target_kbps", "sent_kbps", "incoming_kbps", "estimate_kbps",
        "rtt_ms", "fraction_lost", "loss_cut"]
assert rows and list(rows[0].keys()) == cols, "CSV columns"
rows = [{k: int(v) for k, v in r.items()} for r in rows]
seconds = 75 if mode != "loss" else 24
# One row per 100 ms.
assert seconds * 10 - 30 <= len(rows) <= seconds * 10 + 10, "rows: %d" % len(rows)
ok = True
if mode != "loss":
    for phase, cap in enumerate([1200, 300, 600]):
        start = phase * 25000
        # 15 s is about two saws at 300 kbit/s (one rises from 65 % to 150 % or more
        # over 6-8 s), so where the saw stands moves the window's mean by +-20 %.
        part = [r for r in rows if start + 10000 <= r["time_ms"] < start + 25000]
        assert part and all(r["cap_kbps"] == cap for r in part), "capacity schedule"
        est = sum(r["estimate_kbps"] for r in part) / len(part)
        tgt = sum(r["target_kbps"] for r in part) / len(part)
        print("cap %d: estimate %.0f target %.0f kbit/s" % (cap, est, tgt))
        if not (0.6 * cap <= est <= 1.3 * cap):
            print("estimate %.0f outside 60..130 %% of %d" % (est, cap)); ok = False
        if min(r["estimate_kbps"] for r in part) >= cap:
            print("estimate never fell below %d" % cap); ok = False
        if abs(tgt - est) > 0.15 * cap:
            print("sender rate %.0f does not follow the estimate %.0f" % (tgt, est)); ok = False
else:
    cuts = [i for i, r in enumerate(rows) if r["loss_cut"]]
    print("loss cuts at", [rows[i]["time_ms"] for i in cuts])
    if not cuts or rows[cuts[0]]["time_ms"] < 12000:
        print("no loss cut after the loss began"); ok = False
    else:
        i = cuts[0]
        # Cuts are counted from the engine trace, which its own thread delivers:
        # the count can trail the estimate's fall by a row.
        before = max(r["estimate_kbps"] for r in rows[i - 3:i])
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
# The round trip includes the 2 x 20 ms the limiters add.
late = [r["rtt_ms"] for r in rows if r["rtt_ms"]]
assert late and min(late) >= 38, "RTT below the added delay"
# A loss-driven cut only on an incoming rate that did not rise over the last second.
for i, r in enumerate(rows):
    if r["loss_cut"] and i >= 10:
        before = rows[i - 10]["incoming_kbps"]
        if r["incoming_kbps"] > before * 1.05 + 10:
            print("loss cut at %d ms while incoming rose %d -> %d" % (r["time_ms"], before, r["incoming_kbps"]))
            ok = False
sys.exit(0 if ok else 1)
PY
}
attempt || { echo "closed loop outside the bounds; running it once more"; attempt; } || fail "closed loop"
echo PASS
