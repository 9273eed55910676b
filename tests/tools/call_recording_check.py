#!/usr/bin/python3
"""Checks a call recording against the signals it should hold: for each
REF the recording, read through sox, is aligned block by block with the
demo's own aligner (scripts/verify-callq.py; the jitter buffer's time
stretching moves the lag along the call), each block at the lag of its best
normalised match, so that the reading does not depend on where the blocks
fall on the speech, and the correlation is pooled over the frames where REF
speaks. Prints one line per REF; exit status 1 when
any correlation is below MIN.

usage: call_recording_check.py CALL.wav MIN REF.wav [REF.wav ...]
"""
import importlib.util
import math
import os
import subprocess
import sys

import numpy as np

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
spec = importlib.util.spec_from_file_location("verify_callq", os.path.join(root, "scripts", "verify-callq.py"))
callq = importlib.util.module_from_spec(spec)
spec.loader.exec_module(callq)

RATE = 16000


def sox_read(path):
    """The file as 16 kHz mono floats, as sox decodes and resamples it."""
    raw = subprocess.run(["sox", path, "-t", "raw", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed",
                          "-L", "-"], check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<i2").astype(np.float64) / 32768.0


def correlation(x, ref, max_lag):
    n = 1
    while n < len(x) + len(ref):
        n *= 2
    c = np.fft.irfft(np.fft.rfft(x, n) * np.conj(np.fft.rfft(ref, n)), n)
    lags = np.arange(-max_lag, max_lag + 1)
    best = int(lags[int(np.argmax(c[lags % n]))])
    H, R = callq.align_blocks(x, ref, RATE, best, normalised=True)[:2]
    energy = (R ** 2).sum(axis=1)
    active = energy >= energy.max() * 1e-3
    H, R = H[active], R[active]
    return float(np.sum(H * R) / math.sqrt(np.sum(H * H) * np.sum(R * R))), best * 1000.0 / RATE


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    x = sox_read(sys.argv[1])
    least = float(sys.argv[2])
    status = 0
    for path in sys.argv[3:]:
        r, lag_ms = correlation(x, sox_read(path), 2 * RATE)
        ok = r >= least
        status |= not ok
        print("%s: correlation %.3f at %.0f ms%s" % (os.path.basename(path), r, lag_ms, "" if ok else " (too low)"))
    return status


if __name__ == "__main__":
    sys.exit(main())
