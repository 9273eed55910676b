#!/usr/bin/python3
"""Echo return loss enhancement at the party that hears echo.

usage: voice_peer_erle.py MIC.raw SPEAKER.raw OUT.raw
All 16 kHz mono 16-bit raw, starting together: the device-side microphone
(the echo alone: that party is silent), what its speaker played, and a
canceller's output. ERLE per 10 ms block is the microphone's power over the
output's; the median over the blocks after 3 s in which the far end plays
(speaker power above its median) is printed in dB.
"""
import sys

import numpy as np


def blocks(path, n=160):
    x = np.fromfile(path, dtype="<i2").astype(np.float64)
    m = len(x) // n
    return np.mean(x[: m * n].reshape(m, n) ** 2, axis=1)


mic, spk, out = (blocks(p) for p in sys.argv[1:4])
n = min(len(mic), len(spk), len(out))
mic, spk, out = mic[:n], spk[:n], out[:n]
far = spk > np.median(spk)
far[:300] = False
print(f"{np.median(10 * np.log10((mic[far] + 1) / (out[far] + 1))):.1f}")
