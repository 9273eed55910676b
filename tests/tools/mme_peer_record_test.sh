#!/bin/bash
# mme_peer_record_test.sh PEER [SECONDS]: a PCMU call of SECONDS (default
# 12) between two wexo-mme-peer processes on loopback, B recording the whole
# call with the engine-wide call recorder. Each party's microphone is its own
# band-limited noise, so every stretch of the call names its source and its
# place. Window by window (2 s each, from the third second) the recording is
# held against B's microphone and what B heard: each side is in every window
# (correlation at least 0.3 with the window of its source), and at its
# place, the recording's lag to it within 20 ms of that side's lag over the
# whole call, the two sides' lags within 20 ms of each other. B's tool hands
# in its microphone blocks and takes its speaker blocks on two threads, each
# on its own 10 ms clock from the same start (--speaker-thread), as a sound
# card's two callbacks run: block n of each is due at the same moment, and a
# loaded machine delays and bunches each side apart from the other. Run
# under scripts/overload it shows a recording that keeps both sides at their
# places when they come late and in bursts.
set -euo pipefail
peer=$1
seconds=${2:-12}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/work_dir.sh"
work_dir mme_peer_record
/usr/bin/python3 - "$seconds" <<'PY'
import sys, wave
import numpy as np
seconds = int(sys.argv[1])
for name, seed in (("a.wav", 1), ("b.wav", 2)):
    x = np.random.default_rng(seed).normal(0, 1, seconds * 16000)
    # Below 3 kHz, where PCMU carries it: a windowed-sinc low-pass.
    k = np.arange(-64, 65)
    h = np.sinc(2 * 3000 / 16000 * k) * np.hamming(len(k))
    x = np.convolve(x, h / h.sum(), mode="same")
    x = (x / np.std(x) * 0.08 * 32767).clip(-32767, 32767).astype("<i2")
    with wave.open(name, "wb") as w:
        w.setnchannels(1), w.setsampwidth(2), w.setframerate(16000)
        w.writeframes(x.tobytes())
PY
net=$(/usr/bin/python3 "$here/loopback_block.py" 74 5004 5005) || fail "no free loopback block"
"$peer" --mic a.wav --spk ha.wav --local $net.1:5004 --remote $net.2:5004 --codec PCMU --tail 500 \
  > a.txt 2>&1 &
pa=$!
"$peer" --mic b.wav --spk hb.wav --local $net.2:5004 --remote $net.1:5004 --codec PCMU --tail 500 \
  --speaker-thread --stall 300 --record-all call.wav > b.txt 2>&1 || { cat b.txt; fail "peer B"; }
wait "$pa" || { cat a.txt; fail "peer A"; }
[ "$(soxi -r call.wav) $(soxi -c call.wav) $(soxi -b call.wav)" = "16000 1 16" ] ||
  fail "call.wav is $(soxi -r call.wav) Hz, $(soxi -c call.wav) channels, $(soxi -b call.wav) bits"
/usr/bin/python3 - "$seconds" <<'PY' || fail "the recording does not hold both sides at their places"
import sys, wave
import numpy as np
seconds = int(sys.argv[1])
RATE, WINDOW, REACH = 16000, 2.0, 0.5
def read(name):
    with wave.open(name) as w:
        return np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float64)
call, mic, heard = read("call.wav"), read("b.wav"), read("hb.wav")
assert len(call) >= (seconds - 1.5) * RATE, "call.wav holds %.1f s" % (len(call) / RATE)
def lag_of(x, ref, start):
    """The lag (samples, recording minus source) at which the window of ref
    from start matches x best, searched within REACH s, and the normalised
    correlation there."""
    n = int(WINDOW * RATE)
    r = ref[start:start + n]
    reach = int(REACH * RATE)
    lo, hi = max(0, start - reach), min(len(x), start + reach + n)
    seg = x[lo:hi]
    if len(seg) < n or not r.any():
        return None, 0.0
    m = 1
    while m < len(seg) + n:
        m *= 2
    c = np.fft.irfft(np.fft.rfft(seg, m) * np.conj(np.fft.rfft(r, m)), m)[:len(seg) - n + 1]
    e = np.sqrt(np.convolve(seg * seg, np.ones(n), "valid"))
    k = int(np.argmax(c / np.maximum(e, 1e-9)))
    return lo + k - start, float(c[k] / max(e[k] * np.sqrt(np.sum(r * r)), 1e-9))
starts = range(2 * RATE, int(min(len(mic), len(heard)) - (WINDOW + 1.0) * RATE), int(WINDOW * RATE))
rows = []
for s in starts:
    rows.append((s / RATE,) + lag_of(call, mic, s) + lag_of(call, heard, s))
bad = []
for side, i in (("microphone", 1), ("heard", 3)):
    missing = [r[0] for r in rows if r[i] is None or r[i + 1] < 0.3]
    if missing:
        bad.append("%s side missing at %s s" % (side, missing))
if not bad:
    mlag = int(np.median([r[1] for r in rows]))
    hlag = int(np.median([r[3] for r in rows]))
    print("lags over the call: microphone %.1f ms, heard %.1f ms" % (mlag / 16, hlag / 16))
    if abs(mlag - hlag) > 0.020 * RATE:
        bad.append("the sides are %.1f ms apart" % ((mlag - hlag) / 16))
    for r in rows:
        for side, i, lag in (("microphone", 1, mlag), ("heard", 3, hlag)):
            if abs(r[i] - lag) > 0.020 * RATE:
                bad.append("%s side %.1f ms off its place at %.0f s" % (side, (r[i] - lag) / 16, r[0]))
for r in rows:
    print("%5.0f s: microphone %s ms (%.2f), heard %s ms (%.2f)" %
          (r[0], "-" if r[1] is None else "%.1f" % (r[1] / 16), r[2], "-" if r[3] is None else "%.1f" % (r[3] / 16),
           r[4]))
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
PY
echo "the recording holds both sides at their places over $seconds s"
