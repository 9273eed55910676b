#!/usr/bin/python3
# A model of the delay-trend detector written from its formulas, replaying a
# trace: "P send size arrival timestamp" (a packet), "E kbps rtt" (the
# engine's estimate and round trip), "R region". For each packet it prints
# whether the packet was evaluated, the trend (repr), the trend value and
# the state.
import math
import sys


def wrapping(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


class Detector:
    def __init__(self):
        self.trend = 0.0
        self.state = 0
        self.overuse = 0
        self.arrival = 0
        self.timestamp = 0
        self.size = 0
        self.window_start = 0
        self.maxima = [100, 100, 100]
        self.window = 0
        self.estimate = 0
        self.rtt = 10
        self.rtt_changed = False
        self.region = 2
        self.value = 0

    def update(self, send, size, arrival, timestamp):
        ts = timestamp if timestamp else send
        if ts == 0:
            return False
        prev_ts, prev_arrival, prev_size = self.timestamp, self.arrival, self.size
        self.timestamp, self.arrival, self.size = ts, arrival, size
        if prev_ts == 0:
            return False
        d_ts = wrapping(ts - prev_ts)
        if d_ts < 0 or (ts < 65535 and prev_ts > 16711680):
            return False
        d_arrival = arrival - prev_arrival
        self.detect(d_arrival - d_ts, size - prev_size, arrival, max(d_arrival, 0))
        return True

    def detect(self, delta, d_size, now, dt):
        threshold = 50 if self.region == 0 else 75
        size_term = 0.0
        if self.estimate >= 10:
            size_term = min(max(8.0 * d_size / (self.estimate * 1.5), 0.0), 1000.0)
        if self.window_start == 0:
            self.window_start = now
        if now - self.window_start >= 3501:
            self.window = (self.window + 1) % 3
            self.maxima[self.window] = 30
            self.window_start = now
        self.maxima[self.window] = max(self.maxima[self.window], delta)
        m = min(max(self.maxima), 550)
        x = min(dt, 2000) / 1000.0
        if self.trend <= 0:
            x *= 2
        c = 0.001 if self.trend > 0 else 0.002
        self.trend = self.trend / (math.pow(2.0, x) + c) + delta
        self.trend = min(max(self.trend, -200.0), 3500.0 + m + size_term)
        if self.rtt >= 2501 and self.rtt_changed and self.estimate >= 31:
            self.trend = 2000.0 if self.rtt >= 4000 else float(self.rtt // 2)
            self.rtt_changed = False
        self.value = int(self.trend - m - size_term)
        if self.value > threshold:
            self.overuse += dt
            if self.overuse >= 35:
                self.state = 1
        else:
            self.overuse = 0
            self.state = 2 if self.value > 10 else 0


def main():
    d = Detector()
    for line in open(sys.argv[1]):
        f = line.split()
        if f[0] == "P":
            ok = d.update(int(f[1]), int(f[2]), int(f[3]), int(f[4]))
            print(int(ok), repr(d.trend), d.value, d.state)
        elif f[0] == "E":
            d.estimate = min(int(f[1]), 2**31 - 1)
            if int(f[2]) != d.rtt:
                d.rtt = int(f[2])
                d.rtt_changed = True
        elif f[0] == "R":
            d.region = int(f[1])


main()
