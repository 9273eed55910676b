"""The send-side enhancement's formulas in NumPy: gamma correction with its
smoothing, table reuse and chroma boost (double precision, libm pow), then
the contrast stretch (single precision). Reads I420 frames of W x H from IN,
writes the enhanced frames to OUT, and prints one line per frame: whether the
gamma table was rebuilt, the chroma factor c (0 when none) and the contrast
cuts lo and hi.

usage: picture_enhance_model.py IN OUT W H GAMMA CONTRAST
"""
import math
import sys

import numpy as np

f32 = np.float32


class Gamma:
    def __init__(self):
        self.initialized = False
        self.dark = 5.0
        self.smoothed = 0.0
        self.table_mean = -100.0
        self.table = np.zeros(256, np.uint8)
        self.since = 100

    def apply(self, frame, n):
        y = frame[:n]
        mean = (1 + int(y.sum(dtype=np.uint64))) / n
        if not self.initialized:
            self.smoothed = mean
            self.table[:] = 0
            self.initialized = True
        self.smoothed = mean * 0.7 + self.smoothed * 0.3
        s = self.smoothed
        if 90 <= s <= 160:
            return "keep", 0
        if s <= 30:
            g = self.dark
        elif s < 90:
            g = s * s * 0.0011111111111111111 - 0.2 * s + 10
        elif s < 200:
            g = 1 + 0.55 * (s - 160) / -40
        else:
            g = 0.45
        reuse_over = self.since > 29
        self.since += 1
        rebuilt = abs(mean - self.table_mean) >= 5 or reuse_over
        if rebuilt:
            e = 1 / g
            for v in range(256):
                self.table[v] = int(math.pow(255.0, 1 - e) * math.pow(float(v), e))
            self.since = 0
            self.table_mean = mean
        else:
            self.smoothed = mean
        y[:] = self.table[y]
        r = (int(y.sum(dtype=np.uint64)) / n) / mean
        if r >= 2:
            c = min((r - 2) * 50 + 50, 100.0) + 100
        elif r >= 1:
            c = r * 50 - 50 + 100
        else:
            return "rebuilt" if rebuilt else "reused", 0
        b = c * -128 / 100 + 128.5
        chroma = np.array([min(max(int(b + c * v / 100), 0), 255) for v in range(256)], np.uint8)
        rest = frame[n:n * 3 // 2]
        rest[:] = chroma[rest]
        return "rebuilt" if rebuilt else "reused", c


def contrast(frame, n):
    y = frame[:n]
    hist = np.bincount(y, minlength=256)
    m = f32(f32(int(y.sum(dtype=np.uint64))) / f32(n))
    mi = int(m)
    lo = 0
    if mi >= 1:
        limit = min(mi, 50)
        lo = limit
        count = 0
        for v in range(limit):
            count += int(hist[v])
            if count > n * 0.001:
                lo = v
                break
    hi = 0
    if mi < 255:
        bins = min(254 - mi, 54) + 1
        hi = bins
        count = 0
        for k in range(bins):
            count += int(hist[255 - k])
            if count > n * 0.01:
                hi = k
                break
    table = np.zeros(256, np.uint8)
    v = max(lo - 4, 0)
    while v <= 254 and v < m:
        t = f32(f32(f32(f32(v) - m) * f32(255)) / f32(255 - lo))
        table[v] = max(0, int(f32(f32(t + m) + f32(0.5))))
        v += 1
    if v <= 255:
        table[v] = v
        v += 1
    while v <= 255 and v < 261 - hi:
        t = f32(f32(f32(f32(v) - m) * f32(255)) / f32(255 - hi))
        table[v] = min(255, int(f32(f32(t + m) + f32(0.5))))
        v += 1
    while v <= 255:
        table[v] = 255
        v += 1
    y[:] = table[y]
    return lo, hi


def main():
    src, dst, w, h, use_gamma, use_contrast = sys.argv[1:7]
    w, h = int(w), int(h)
    n = w * h
    size = n * 3 // 2
    data = np.fromfile(src, np.uint8)
    out = []
    gamma = Gamma()
    for i in range(len(data) // size):
        frame = data[i * size:(i + 1) * size].copy()
        state, c, lo, hi = "off", 0, -1, -1
        if use_gamma == "1":
            state, c = gamma.apply(frame, n)
        if use_contrast == "1":
            lo, hi = contrast(frame, n)
        out.append(frame)
        print(state, "%.6f" % c, lo, hi)
    np.concatenate(out).tofile(dst)


main()
