#!/usr/bin/python3
"""verify-callq and a near tie in the alignment: one 250 ms block of the
heard stream matches the talker at two lags whose correlation peaks lie a
hair's breadth from the thousandth that makes the weaker a candidate, so a
second computation of the same recordings (wexo-callq's) may read the block
either way. The verifier accepts callq's speech figures when they follow
either reading, and still finds figures that follow neither.

usage: verify_callq_tie_test.py CALLQ VERIFY
"""
import json, os, shutil, subprocess, sys, tempfile, wave
import numpy as np

callq, verify = (os.path.abspath(p) for p in sys.argv[1:3])
work = tempfile.mkdtemp(prefix="verify_callq_tie-")
rate, block, search = 16000, 4000, 3200
lag, far, tie_block = 1600, 2400, 6      # samples: the call's lag; the block's other lag
rng = np.random.default_rng(5)
talker = rng.normal(0, 3000, 4 * rate)
j0 = lag + tie_block * block             # the block's start in the heard stream (first = lag)
quarter = block // 4


def heard_with(a):
    """The talker at the call's lag, except that the block's first quarter
    is at the other lag and its rest at the call's lag scaled by a."""
    h = np.zeros(len(talker) + lag)
    h[lag:] = talker
    h[j0:j0 + quarter] = talker[j0 - far:j0 + quarter - far]
    h[j0 + quarter:j0 + block] *= a
    return h


src = open(verify).read().replace('if __name__ == "__main__":', "if False:")
vc = {"__name__": "verify_callq"}
exec(compile(src, verify, "exec"), vc)


def peaks(h, r):
    """The block's correlation at the two lags, computed as the verifier
    does (the slice of r, the reference as the blocks match it, around the
    call's lag)."""
    hs = h[j0:j0 + block]
    pad = np.concatenate([np.zeros(len(h) + block), r, np.zeros(len(h) + block)])
    rs = pad[len(h) + block + j0 - lag - search:][:block + 2 * search]
    m = 1
    while m < len(rs) + block:
        m *= 2
    c = np.fft.irfft(np.fft.rfft(rs, m) * np.conj(np.fft.rfft(hs, m)), m)[:2 * search + 1]
    return c[lag + search - lag], c[lag + search - far]


# The other lag's peak is the higher; the call's lag (the previous block's,
# so the one the verifier prefers among candidates) within 0.02 % above the
# thousandth. Both peaks are linear in a for a given reference: solve for
# that ratio, then again against the reference as the verifier shapes it
# for the heard stream so made, until a stays put.
target = 1 - 1e-3 + 2e-4
a, r = None, talker
for _ in range(6):
    n0, f0 = peaks(heard_with(0.0), r)
    n1, f1 = peaks(heard_with(1.0), r)
    a = (target * f0 - n0) / ((n1 - n0) - target * (f1 - f0))
    r = vc["shaped_reference"](heard_with(a), talker, rate, lag, 1)
h = heard_with(a)
near, other = peaks(h, r)
assert other > near and abs(near / other - target) < 1e-9, (near, other, near / other)


def write(path, x):
    w = wave.open(path, "wb")
    w.setnchannels(1), w.setsampwidth(2), w.setframerate(rate)
    w.writeframes(np.clip(np.round(x), -32768, 32767).astype("<i2").tobytes())
    w.close()


os.chdir(work)
write("talker.wav", talker)
write("heard.wav", h)
subprocess.run([callq, "--json", "stats.json", "--dir", "tie", "--talker", "talker.wav", "--heard", "heard.wav",
                "--codec", "L16"], check=True, stdout=subprocess.DEVNULL)

d = json.load(open("stats.json"))["directions"][0]
ours = vc["speech"](d)
assert ours["ties"] == [tie_block], ours["ties"]
flipped = vc["speech"](d, [tie_block])
# The readings' figures lie apart by more than the verifier's 0.5 dB.
assert abs(flipped["seg_snr_db"] - ours["seg_snr_db"]) > 0.8, (ours, flipped)

failed = []


def run(name, figures, agree):
    s = json.load(open("stats.json"))
    s["directions"][0].update(figures)
    json.dump(s, open(name, "w"))
    r = subprocess.run(["/usr/bin/python3", verify, name], capture_output=True, text=True)
    if (r.returncode == 0) != agree:
        failed.append("%s: status %d\n%s" % (name, r.returncode, r.stdout + r.stderr))
    return r.stdout


speech_keys = ("seg_snr_db", "seg_snr_plain_db", "lsd_db")
for reading, name in ((ours, "ours.json"), (flipped, "flipped.json")):
    out = run(name, {k: reading[k] for k in speech_keys}, True)
    if reading is flipped and "tie: the lag of block %d is a near tie" % tie_block not in out:
        failed.append("flipped.json: no word of the tie:\n" + out)
# Off both readings by 1 dB: the tie excuses nothing else.
run("neither.json", {k: max(ours[k], flipped[k]) + 1 for k in speech_keys}, False)
for f in failed:
    print("FAIL:", f)
if failed:
    print("kept:", work)
    sys.exit(1)
shutil.rmtree(work)
print("PASS")
