"""NumPy models of the picture filters, written from their formulas, for the
filter tests. Usage: filters_model.py CASE W H IN [OUT] [ARGS...]; IN holds
I420 pictures back to back; results go to stdout (one line per picture) and,
for filters that change pictures, to OUT."""
import sys
import numpy as np


def frames(path, w, h, size=None):
    data = np.fromfile(path, dtype=np.uint8)
    size = size or w * h + 2 * ((w + 1) // 2) * ((h + 1) // 2)
    return [data[i:i + size].copy() for i in range(0, len(data), size)]


def stats(y, w, h):
    a = w * h
    e = 0 if a < 25344 else 1 if a < 101376 else 2 if a < 307200 else 3
    s = y.reshape(h, w)[::1 << e, ::1 << e]
    hist = np.bincount(s.ravel(), minlength=256).astype(np.int64)
    n = a >> (2 * e)
    total = int(s.astype(np.int64).sum())
    return dict(hist=hist, sum=total, n=n, mean=total // n, e=e, samples=s)


class Brightness:
    def __init__(self):
        self.bright = self.dark = 0

    def run(self, st):
        n, hist, mean = st['n'], st['hist'], st['mean']
        high = hist[230:].sum() / n
        if high >= 0.4:
            self.bright += 1
            self.dark = 0
            return 2 if self.bright > 2 else 0
        if 90 <= mean <= 170:
            self.bright = self.dark = 0
            return 0
        low = hist[:20].sum() / n
        sd = np.sqrt(((st['samples'].astype(np.float64) - mean) ** 2).sum() / n)
        cum = np.cumsum(hist)
        below = lambda p: int(np.nonzero(cum < p * n)[0].max()) if (cum < p * n).any() else 0
        p5, med, p95 = below(0.05), below(0.5), below(0.95)
        if hist[0] >= 0.5 * n:
            med = 140
        if hist[0] >= 0.95 * n:
            p95 = 255
        self.dark = self.dark + 1 if sd < 55 and p5 < 50 and (med < 60 or low > 0.2 or mean < 80 or p95 < 130) else 0
        self.bright = self.bright + 1 if (sd < 52 and p95 > 200 and med > 160 and
                                          (med > 185 or high > 0.25 or mean > 185 or p5 > 140)) else 0
        return 1 if self.dark > 2 else 2 if self.bright > 2 else 0


class Deflicker:
    QUANTS = [0, 13, 26, 51, 76, 102, 128, 153, 179, 204, 229, 242, 247, 255]
    PROB = [102, 205, 410, 614, 819, 1024, 1229, 1434, 1638, 1843, 1946, 1987]

    def __init__(self):
        self.means = [0] * 32
        self.ts = [0] * 32
        self.length = 0
        self.rate = 0
        self.hist = [list(self.QUANTS) for _ in range(15)]

    def detect(self):
        L = self.length
        if L < 2:
            return 2
        m = (sum(self.means[:L]) + L // 2) // L
        state = cross = 0
        for v in self.means[:L]:
            c = 1 if v >= m + 160 else -1 if v <= m - 160 else 0
            if state == 0:
                state = -c
            if c != 0 and c == -state:
                cross += 1
                state = c
        span = (self.ts[0] - self.ts[L - 1]) & 0xFFFFFFFF
        if span == 0:
            return 2
        f = cross * 720000 // span
        if f <= 32 or self.rate == 0:
            return 2
        k = 1
        while True:
            for a in (k * self.rate - f, k * self.rate + f):
                if abs(a - 1600) < 40 or abs(a - 1920) < 40:
                    return 1
                if a > 1959:
                    return 0
            k += 1

    def run(self, y, w, h, ts, st):
        self.means = [st['sum'] * 16 // st['n']] + self.means[:31]
        self.ts = [ts] + self.ts[:31]
        if self.ts[31]:
            span, limit = ts - self.ts[31], 44640000
        elif self.ts[1]:
            span, limit = ts - self.ts[1], 1440000
        else:
            self.length, self.rate = 1, 0
            span = None
        if span is not None:
            if span > limit:
                self.length = 1
            else:
                q = limit // span if span else 512
                self.length = 0 if q >= 512 else q // 16
            L = self.length
            if L > 1 and self.ts[L - 1]:
                if ts - self.ts[L - 1]:
                    self.rate = (L - 1) * 1440000 // (ts - self.ts[L - 1])
            elif self.ts[1] and ts - self.ts[1]:
                self.rate = 1440000 // (ts - self.ts[1])
        flick = self.detect()
        if flick != 1:
            return 0, flick
        sample = np.sort(y.reshape(h, w)[::8].ravel())
        t = len(sample)
        q = [0] + [int(sample[(t * p) >> 11]) for p in self.PROB] + [255]
        self.hist = [q] + self.hist[:14]
        n = min((self.rate + 32) >> 5, 15)
        win = np.array(self.hist[:n]) if n else None
        lo = win.min(axis=0) if n else np.full(14, 255)
        hi = win.max(axis=0) if n else np.zeros(14, int)
        target = [int(hi[i]) * (64 + 8 * i) + int(lo[i]) * (64 - 8 * i) if i < 8 else int(hi[i]) * 128
                  for i in range(14)]
        lut = np.arange(256)
        for i in range(1, 14):
            if q[i] < q[i - 1]:
                continue
            dq = q[i] - q[i - 1]
            s = int((target[i] - target[i - 1]) / dq) if dq else 0
            for v in range(q[i - 1], q[i] + 1):
                lut[v] = min(max((target[i - 1] + s * (v - q[i - 1]) + 64) >> 7, 0), 255)
        y[:] = lut[y]
        return 0, flick


class Denoise:
    def __init__(self):
        self.mean = self.moment = None

    def run(self, y):
        if self.mean is None or len(self.mean) != len(y):
            self.mean = np.zeros(len(y), np.int64)
            self.moment = np.zeros(len(y), np.int64)
        v = y.astype(np.int64)
        self.mean = (self.mean * 179 + v * 19712) >> 8
        self.moment = (self.moment * 179 + v * v * 19712) >> 8
        var = self.moment - ((self.mean * self.mean) >> 8)
        dev = ((v * 256 - self.mean) ** 2) >> 16
        hit = (var < 19200) & (dev < 75)
        y[hit] = (self.mean[hit] >> 8).astype(np.uint8)
        return int(hit.sum())


def spatial(buf, w, h, luma, weight, mode):
    plane = buf[:w * h] if luma else buf[w * h:]
    rows = len(plane) // w
    p = plane[:rows * w].reshape(rows, w).astype(np.int64)
    for yy in range(1, rows - 1):
        for xx in range(1, w - 1):
            nb = [p[yy - 1, xx - 1], p[yy - 1, xx], p[yy - 1, xx + 1], p[yy, xx - 1], p[yy, xx + 1],
                  p[yy + 1, xx - 1], p[yy + 1, xx], p[yy + 1, xx + 1]]
            if mode == 0:
                val = (sum(nb) - max(nb) - min(nb)) // 6
            else:
                val = (sum(nb) + weight * p[yy, xx]) // (weight + 8)
            p[yy, xx] = min(max(val, 0), 255)
    plane[:rows * w] = p.ravel().astype(np.uint8)


def color_table():
    kc = [0, 48, 64, 80, 96, 112, 128, 144, 160, 176, 192, 208, 224, 255]
    kd = [0, 0, -2, -6, -8, -4, -1, 5, 8, 5, 1, 0, 0, 0]
    o = np.arange(256)
    fade = np.exp(-((o - 128) / 33.375) ** 2)
    t = np.zeros((256, 256), np.int64)
    for c in range(256):
        d = float(np.interp(c, kc, kd))
        t[c] = np.clip(c + np.floor(d * fade + 0.5), 0, 255)
    return t


def metrics(cur, prev, w, h):
    skip = 4 if (w >= 1920 and h >= 1080) else 2 if (h >= 576 and w >= 704) else 1
    b = 8
    c_end = b + ((w - 2 * b) // 16) * 16
    img = cur.reshape(h, w).astype(np.int64)
    rows = np.arange(b, h - b, skip)
    cols = np.arange(b, c_end)
    c = img[np.ix_(rows, cols)]
    l, r = img[np.ix_(rows, cols - 1)], img[np.ix_(rows, cols + 1)]
    u, d = img[np.ix_(rows - 1, cols)], img[np.ix_(rows + 1, cols)]
    S = c.sum()
    if S:
        spatial_err = [(np.abs(4 * c - u - d - l - r).sum() >> 2) / S, (np.abs(2 * c - l - r).sum() >> 1) / S,
                       (np.abs(2 * c - u - d).sum() >> 1) / S]
    else:
        spatial_err = [0, 0, 0]
    motion = 0.0
    if prev is not None:
        p = prev.reshape(h, w).astype(np.int64)[np.ix_(rows, cols)]
        N = c.size
        D = np.abs(c - p).sum()
        var = (c * c).sum() / N - (c.sum() / N) ** 2
        if D > 0 and var > 0:
            motion = (D / N) / np.sqrt(var)
    return [motion] + spatial_err


def main():
    case, w, h, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    rest = sys.argv[5:]
    out = []
    if case == 'stats':
        b = Brightness()
        for f in frames(path, w, h):
            st = stats(f[:w * h], w, h)
            print(st['mean'], st['sum'], st['n'], st['e'], b.run(st), ' '.join(map(str, st['hist'])))
    elif case == 'deflicker':
        fps = float(rest[1])
        d = Deflicker()
        for i, f in enumerate(frames(path, w, h)):
            ts = 90000 + int(round(i * 90000 / fps))
            y = f[:w * h]
            st = stats(y, w, h)
            r, flick = d.run(y, w, h, ts, st)
            print(r, flick)
            out.append(f)
    elif case == 'denoise':
        d = Denoise()
        for f in frames(path, w, h):
            print(d.run(f[:w * h]))
            out.append(f)
    elif case == 'spatial':
        length, luma, weight, mode = int(rest[1]), int(rest[2]), int(rest[3]), int(rest[4])
        for f in frames(path, w, h, length):
            spatial(f, w, h, luma, weight, mode)
            out.append(f)
    elif case == 'color':
        t = color_table()
        cs = ((w + 1) // 2) * ((h + 1) // 2)
        for f in frames(path, w, h):
            u = f[w * h:w * h + cs].astype(np.int64)
            v = f[w * h + cs:].astype(np.int64)
            f[w * h:w * h + cs] = t[u, v]
            f[w * h + cs:] = t[v, u]
            out.append(f)
    elif case == 'metrics':
        prev = None
        for f in frames(path, w, h):
            print(' '.join('%.9g' % x for x in metrics(f[:w * h], prev, w, h)))
            prev = f[:w * h]
    if out:
        np.concatenate(out).tofile(rest[0])


main()
