#!/usr/bin/env bash
# wexo-vcm-rates over a trace of 2000 -> 300 -> 1500 kbit/s with 0, 10 and
# 40 % loss: the encoder's target plus the protection never exceeds the
# channel, the encode size steps only after its intervals (shrinking after
# more than 1.25 s, growing after more than 2.5 s), smoothed loss above 35 %
# holds growth back, and the FEC the RTP module's generator makes at the
# chosen rates costs the share media optimisation counts on. Bad traces and
# arguments fail with a message.
set -euo pipefail
rates=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cat > "$work/net.csv" <<'CSV'
time_s,bandwidth_kbps,loss_pct,rtt_ms
0,2000,0,50
20,300,10,80
40,300,40,80
60,1500,40,60
80,1500,0,60
105,1500,5,60
130,1500,5,60
CSV

for method in hybrid fec nack; do
  "$rates" --trace "$work/net.csv" --size 1280x720 --fps 30 --$method --interval 100 > "$work/$method.csv" \
    || fail "$method run"
  /usr/bin/python3 - "$work/$method.csv" "$method" <<'PY' || fail "$method checks"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
method = sys.argv[2]
f = lambda r, k: float(r[k])
assert len(rows) == 1300, len(rows)
# Target plus protection within the channel, at every tenth of a second.
for r in rows:
    assert f(r, "target_kbps") + f(r, "protection_kbps") <= f(r, "channel_kbps"), r
# Resizes: each at its own time, spaced by the intervals.
changes = []
for r in rows:
    at, area = f(r, "resized_at_s"), f(r, "width") * f(r, "height")
    if at >= 0 and (not changes or changes[-1][0] != at):
        changes.append((at, area))
assert len(changes) >= 2, changes
for (t0, a0), (t1, a1) in zip(changes, changes[1:]):
    assert a1 != a0
    assert t1 - t0 > (2.5 if a1 > a0 else 1.25), (t0, a0, t1, a1)
assert any(a1 < a0 for (_, a0), (_, a1) in zip(changes, changes[1:])) or changes[0][1] < 1280 * 720
assert any(a1 > a0 for (_, a0), (_, a1) in zip(changes, changes[1:])), changes
# 1500 kbit/s but 40 % loss (smoothed above 35 % from 60 s): no growth.
held = [f(r, "width") * f(r, "height") for r in rows if 60 < f(r, "time_s") <= 80]
assert max(held) == held[0] and held[0] < 1280 * 720, held[:5]
assert f(rows[-1], "width") == 1280 and f(rows[-1], "height") == 720, rows[-1]
if method == "nack":
    assert all(f(r, "fec_kbps") == 0 for r in rows)
    lossy = [r for r in rows if 65 < f(r, "time_s") <= 80]
    share = sum(f(r, "nack_kbps") for r in lossy) / sum(f(r, "video_kbps") for r in lossy)
    assert abs(share - 0.4) < 0.02, share
else:
    # FEC generated at the chosen rates against the share (D/255)/(D/255 + 1).
    for lo, hi in ((65, 80), (115, 130)):
        seg = [r for r in rows if lo < f(r, "time_s") <= hi]
        sent = sum(f(r, "fec_kbps") for r in seg) / sum(f(r, "fec_kbps") + f(r, "video_kbps") for r in seg)
        d = [f(r, "fec_delta") / 255 for r in seg]
        predicted = sum(x / (x + 1) for x in d) / len(d)
        assert predicted > 0.15, predicted
        assert abs(sent - predicted) < 0.05, (lo, sent, predicted)
print(method, "ok:", len(changes), "resizes")
PY
done

# One row per second by default, the last at the trace's end.
"$rates" --trace "$work/net.csv" --size 640x480 --fps 15 --codec i420 > "$work/plain.csv"
[ "$(wc -l < "$work/plain.csv")" = 131 ] || fail "rows: $(wc -l < "$work/plain.csv")"
tail -1 "$work/plain.csv" | grep -q '^130.000,1500,' || fail "last row: $(tail -1 "$work/plain.csv")"

expect_error() {
  local code=$1 want=$2; shift 2
  set +e
  "$rates" "$@" > "$work/out" 2> "$work/err"
  local got=$?
  set -e
  [ "$got" = "$code" ] || fail "exit $got for $*"
  grep -q -e "$want" "$work/err" || fail "message for $*: $(cat "$work/err")"
}
printf '0,1000,0,50\n5,abc,0,50\n9,900,0,50\n' > "$work/bad.csv"
expect_error 1 "bad.csv:2: bandwidth_kbps" --trace "$work/bad.csv" --size 640x480 --fps 30
printf '0,1000,0,50\n5,900,0,50\n5,800,0,50\n' > "$work/order.csv"
expect_error 1 "order.csv:3: times must rise" --trace "$work/order.csv" --size 640x480 --fps 30
printf '0,1000,0,50\n' > "$work/short.csv"
expect_error 1 "at least two rows" --trace "$work/short.csv" --size 640x480 --fps 30
expect_error 2 "cannot read" --trace "$work/none.csv" --size 640x480 --fps 30
expect_error 2 "size wants" --trace "$work/net.csv" --size 640 --fps 30
expect_error 2 "one of --nack" --trace "$work/net.csv" --size 640x480 --fps 30 --nack --fec
expect_error 2 "are needed" --size 640x480 --fps 30
echo "vcm rates ok"
