"""Models of the receive-side jitter estimator and of the time-stamp
extrapolator, written from their equations with NumPy, for the estimator
tests. Usage: estimator_model.py jitter|extrapolator < ops; one output line
per query op.

jitter ops:  u T_US DELAY_MS SIZE INCOMPLETE | f T_US | n T_US | r RTT | g T_US MULT
extrapolator ops: u NOW_MS TS | e TS"""
import sys
import numpy as np


class Rtt:
    def __init__(self):
        self.got = False
        self.mean = self.var = 0.0
        self.max = 0
        self.count = 1
        self.jump = self.drift = 0
        self.js = [0] * 5
        self.ds = [0] * 5

    def ms(self):
        return int(self.max + 0.5)

    def short(self, s):
        self.max, self.mean = max(s), float(np.mean(s))

    def update(self, r):
        if not self.got:
            if r == 0:
                return
            self.got = True
        r = min(r, 3000)
        f = (self.count - 1) / self.count if self.count > 1 else 0.0
        self.count = min(self.count + 1, 35)
        om, ov = self.mean, self.var
        self.mean = f * self.mean + (1 - f) * r
        self.var = f * self.var + (1 - f) * (r - self.mean) ** 2
        self.max = max(r, self.max)
        if not self.jump_ok(r):
            self.mean, self.var = om, ov
            return
        if self.max - self.mean > 3.5 * np.sqrt(self.var):
            if self.drift < 5:
                self.ds[self.drift] = r
                self.drift += 1
            if self.drift >= 5:
                self.short(self.ds[:self.drift])
                self.count, self.drift = 6, 0
        else:
            self.drift = 0

    def jump_ok(self, r):
        diff = self.mean - r
        if abs(diff) <= 2.5 * np.sqrt(self.var):
            self.jump = 0
            return True
        sign = 1 if diff >= 0 else -1
        if sign != (1 if self.jump >= 0 else -1):
            self.jump = 0
        if abs(self.jump) < 5:
            self.js[abs(self.jump)] = r
            self.jump += sign
        if abs(self.jump) < 5:
            return False
        self.short(self.js[:abs(self.jump)])
        self.count, self.jump = 6, 0
        return True


class Jitter:
    def __init__(self):
        self.theta = np.array([1 / 64000.0, 0.0])
        self.P = np.array([[1e-4, 0.0], [0.0, 100.0]])
        self.Q = np.array([[2.5e-10, 0.0], [0.0, 1e-10]])
        self.var_noise = 4.0
        self.avg, self.var_fs, self.max_fs = 500.0, 100.0, 500.0
        self.su_sum = self.su_n = 0
        self.last_us = -1
        self.prev_est = -1.0
        self.prev_size = 0
        self.mean_noise = 0.0
        self.n_noise = 1
        self.filtered = 0.0
        self.startup = 0
        self.nack_us = 0
        self.nacks = 0
        self.rtt = Rtt()
        self.ring = np.zeros(30, dtype=np.int64)
        self.ix = 0

    def tick(self, t):
        if self.last_us != -1:
            self.ring[self.ix] = t - self.last_us
            self.ix = (self.ix + 1) % 30
        self.last_us = t

    def fps(self):
        s, c = int(self.ring.sum()), int(np.count_nonzero(self.ring))
        return c * 1e6 / s if s > 0 and c else None

    def noise(self, x, inc):
        n = self.n_noise
        a = (n - 1) / n
        self.n_noise = min(n + 1, 400)
        f = self.fps()
        if f is not None:
            sc = 30.0 / min(f, 30.0)
            if self.n_noise < 30:
                sc = (sc * self.n_noise + (30 - self.n_noise)) / 30.0
            a = a ** sc
        m = a * self.mean_noise + (1 - a) * x
        v = a * self.var_noise + (1 - a) * (x - self.mean_noise) ** 2
        if not inc or v > self.var_noise:
            self.mean_noise, self.var_noise = m, v
        self.var_noise = max(self.var_noise, 1.0)

    def kalman(self, d, ds):
        self.P = self.P + self.Q
        if self.max_fs < 1:
            return
        h = np.array([ds, 1.0])
        Mh = self.P @ h
        sigma = max((300 * np.exp(-abs(ds) / self.max_fs) + 1) * np.sqrt(self.var_noise), 1.0)
        den = h @ Mh + sigma
        if abs(den) < 1e-9:
            return
        K = Mh / den
        self.theta = self.theta + K * (d - h @ self.theta)
        self.theta[0] = max(self.theta[0], 1e-6)
        self.P = (np.eye(2) - np.outer(K, h)) @ self.P

    def estimate(self):
        thr = max(2.33 * np.sqrt(self.var_noise) - 30, 1.0)
        e = self.theta[0] * (self.max_fs - self.avg) + thr
        if e < 1.0:
            e = 1.0 if self.prev_est <= 0.01 else self.prev_est
        self.prev_est = e
        return e

    def update(self, t, d, s, inc):
        if s == 0:
            return
        self.tick(t)
        if self.su_n < 5:
            self.su_sum += s
            self.su_n += 1
        elif self.su_n == 5:
            self.avg = self.su_sum / 5.0
            self.su_n = 6
        if not inc or s > self.avg:
            m = 0.97 * self.avg + 0.03 * s
            if s < self.avg + 2 * np.sqrt(self.var_fs):
                self.avg = m
            self.var_fs = 0.97 * self.var_fs + 0.03 * (s - m) ** 2
        self.max_fs = max(0.9999 * self.max_fs, s)
        p, self.prev_size = self.prev_size, s
        if p == 0:
            return
        ds = s - p
        cap = int(3.5 * np.sqrt(self.var_noise) + 0.5)
        d = min(max(d, -cap), cap)
        dev = d - (self.theta[0] * ds + self.theta[1])
        sd = np.sqrt(self.var_noise)
        if abs(dev) < 15 * sd or s > self.avg + 3 * np.sqrt(self.var_fs):
            self.noise(dev, inc)
            if (not inc or dev >= 0) and ds > -0.25 * self.max_fs:
                self.kalman(d, ds)
        else:
            self.noise(15 * sd if dev >= 0 else -15 * sd, inc)
        if self.startup < 30:
            self.startup += 1
        else:
            self.filtered = self.estimate()

    def get(self, t, mult):
        if t - self.nack_us > 60000000:
            self.nacks = 0
        e = max(self.filtered, self.estimate())
        if self.nacks >= 3:
            e += self.rtt.ms() * mult
        return e


def run_jitter(lines):
    j = Jitter()
    out = []
    for ln in lines:
        f = ln.split()
        if not f:
            continue
        op = f[0]
        if op == 'u':
            j.update(int(f[1]), int(f[2]), int(f[3]), f[4] == '1')
        elif op == 'f':
            j.tick(int(f[1]))
        elif op == 'n':
            j.nacks = min(j.nacks + 1, 3)
            j.nack_us = int(f[1])
        elif op == 'r':
            j.rtt.update(int(f[1]))
        elif op == 'g':
            out.append('%.6f' % j.get(int(f[1]), float(f[2])))
    return out


class Extrapolator:
    def __init__(self, now):
        self.reset(now)

    def reset(self, now):
        self.start = self.prev = now
        self.first_ts = 0
        self.w = np.array([90.0, 0.0])
        self.P = np.array([[1.0, 0.0], [0.0, 1e10]])
        self.wraps = 0
        self.prev_ts = 0
        self.first = True
        self.count = 0
        self.pos = self.neg = 0.0

    def detect(self, e):
        e = min(max(e, -7000.0), 7000.0)
        self.pos = max(self.pos + e - 6600, 0.0)
        self.neg = min(self.neg + e + 6600, 0.0)
        if self.pos > 60000 or self.neg < -60000:
            self.pos = self.neg = 0.0
            return True
        return False

    def update(self, now, ts):
        if now - self.prev > 10000:
            self.reset(now)
        else:
            self.prev = now
        w = 0
        if self.prev_ts != 0:
            if ts < self.prev_ts and ((ts - self.prev_ts) & 0xFFFFFFFF) < 0x80000000:
                w = 1
            elif ts >= self.prev_ts and 0 < ((self.prev_ts - ts) & 0xFFFFFFFF) < 0x80000000:
                w = -1
        self.wraps += w
        self.prev_ts = ts
        t = float(now - self.start)
        if self.first:
            self.w[1] = -self.w[0] * t
            self.first_ts = ts
            self.first = False
        self.w[1] -= w * 4294967295.0
        h = np.array([t, 1.0])
        res = (float(ts) - self.first_ts) - h @ self.w
        if self.detect(res) and self.count >= 2:
            self.P[1, 1] = 1e10
        K = self.P @ h
        K = K / (1.0 + h @ K)
        self.w = self.w + K * res
        self.P = self.P - np.outer(K, h) @ self.P
        if self.count < 2:
            self.count += 1

    def local(self, ts):
        if self.count == 0:
            return -1
        if self.count < 2:
            return self.prev + int(((ts - self.prev_ts) & 0xFFFFFFFF) / 90.0 + 0.5)
        if self.w[0] < 0.001:
            return self.start
        return int((float(ts) - self.first_ts - self.w[1]) / self.w[0] + self.start + 0.5)


def run_extrapolator(lines):
    x = None
    out = []
    for ln in lines:
        f = ln.split()
        if not f:
            continue
        if f[0] == 's':
            x = Extrapolator(int(f[1]))
        elif f[0] == 'u':
            x.update(int(f[1]), int(f[2]))
        elif f[0] == 'e':
            out.append(str(x.local(int(f[1]))))
    return out


if __name__ == '__main__':
    lines = sys.stdin.read().splitlines()
    res = run_jitter(lines) if sys.argv[1] == 'jitter' else run_extrapolator(lines)
    print('\n'.join(res))
