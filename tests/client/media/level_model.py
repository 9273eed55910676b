#!/usr/bin/python3
"""A model of the level controller and its send-level decision, written from
their description apart from the C++: single precision (NumPy float32) where
the description asks for it, unsigned 32-bit integer arithmetic where it says
so, doubles for the rest. Generates random traces (fixed seed), replays them
through wexo-levelctl in one batch and compares every decision line.

    level_model.py WEXO_LEVELCTL [--traces N] [--seed S]
    level_model.py WEXO_LEVELCTL --bad     (bad traces are refused with status 2)
Exit status 0 when every line agrees, 1 on the first difference."""
import json
import os
import random
import subprocess
import sys
import tempfile

import numpy as np

F = np.float32
M32 = 0xFFFFFFFF


def u32(x):
    return int(x) & M32


def trunc(x):
    """A C cast of a non-negative float to an integer."""
    return int(float(x))


CODEC_RATIO = {2: 0.55, 3: 0.8, 4: 0.6}


class Monitor:
    def __init__(self):
        self.samples = [0] * 5
        self.slot = 0
        self.rloss = [-1] * 3
        self.rrtt = [-1] * 3
        self.rslot = 0
        self.relay = (0, 0)
        self.last = (0, 0, 0, 0, 0)
        self.last_time = 0

    def mean(self):
        nz = [s for s in self.samples if s]
        return sum(nz) // len(nz) if nz else 0

    def bitrate(self, e):
        if e < self.mean() // 2:
            self.samples = [0] * 5
            self.slot = 0
        self.samples[self.slot] = e
        self.slot = (self.slot + 1) % 5

    def report(self, loss, rtt):
        self.rloss[self.rslot] = loss
        self.rrtt[self.rslot] = rtt
        self.rslot = (self.rslot + 1) % 3

    def current(self):
        pairs = [(l, r) for l, r in zip(self.rloss, self.rrtt) if l != -1 and r != -1]
        loss = sum(p[0] for p in pairs) // len(pairs) if pairs else 0
        rtt = sum(p[1] for p in pairs) // len(pairs) if pairs else 0
        return (self.mean(), loss, rtt, self.relay[0], self.relay[1])

    def net_state(self, force, now):
        st = self.current()
        if not force:
            e, last = F(st[0]), F(self.last[0])
            if (last * F(0.9) <= e <= last * F(1.1) and abs(st[1] - self.last[1]) <= 4
                    and abs(st[2] - self.last[2]) <= 50 and abs(st[3] - self.last[3]) <= 4
                    and abs(st[4] - self.last[4]) <= 50 and u32(now - self.last_time) < 5000):
                return False, st
        self.last = st
        self.last_time = now
        return True, st


def zero_state():
    return {"nack": 0, "limited": 0, "ared": 0, "ares": 0, "sfec": 0, "sres": 0, "slvl": 0,
            "vfec": 0, "vres": 0, "vlv": [0, 0, 0, 0]}


class Controller:
    def __init__(self):
        self.profile = None
        self.protect = False
        self.mode = True
        self.as_screen = False
        self.tors = 2
        self.tcount = 2
        self.tfps = 30
        self.codec = 0
        self.ratios = [1.0, 1.0, 1.0, 1.0]
        self.sratio = 1.0
        self.areq = 0
        self.adaptive = [0] * 15
        self.nack_usable = True
        self.nack_thr = 600
        self.state = zero_state()
        self.dfps = 30
        self.vbitrate = 0
        self.cfps = 30
        self.pub = (False, False, False)
        self.asub = True
        self.ssub_on = False
        self.nsub = 0
        self.vsub = [0, 0, 0, 0]
        self.ssub = 0
        self.mon = Monitor()
        self.dirty = False
        self.w = None

    # --- profile and inputs

    def table(self):
        return self.profile["screen_table"] if self.as_screen else self.profile["video_table"]

    def take_table(self):
        t = self.table()
        self.tfps = min(255, int(max(l[2] for l in t["layers"])))
        self.cfps = self.tfps
        self.ladders = t["ladders"]
        self.tcount = t["temporal"]
        if self.tcount == 1 and self.ladders[0][0] != self.ladders[0][1]:
            self.tcount = 4

    def set_profile(self, p):
        self.profile = p
        self.take_table()
        self.tors = p["tors"]
        self.areq = p["akbps"] * 1000 + 96000 // p["ptime"]
        self.ratios = [1.0] * 4

    def set_codec(self, t):
        if t == self.codec:
            return
        self.codec = t
        if t == 1:
            self.ratios = [1.0] * 4
            self.sratio = 1.0
        else:
            r = CODEC_RATIO.get(t, 1.0)
            for i in range(len(self.profile["video_table"]["layers"])):
                self.ratios[i] = r
            self.sratio = r

    def set_as_screen(self, on):
        if on == self.as_screen:
            return
        self.as_screen = on
        self.take_table()
        self.dirty = True

    def set_adaptive(self, b):
        if b == self.adaptive[14]:
            return
        self.adaptive = [int(b * ((14.0 + 3.0 * k) / 56.0)) for k in range(15)] if b else [0] * 15
        if b:
            self.adaptive[14] = b
        self.dirty = True

    def capture(self, f):
        if (f != 0 and f >= 2 * self.cfps) or (self.cfps != 0 and self.cfps >= 2 * f):
            self.dirty = True
        self.cfps = f

    def subscribe(self, levels, kind):
        levels = [min(l, 15) for l in levels]
        if kind == 3:
            self.ssub = levels[0]
            self.ssub_on = levels[0] != 0
        else:
            self.vsub = levels
            self.nsub = sum(1 for l in levels if l)

    # --- arithmetic

    def estimate(self, base, level, fps, tfps, resend, fec, ratio, mode):
        def scaled(x):
            return u32(fps * x) // tfps if tfps else 0
        r = F(ratio)
        if mode:
            v = scaled(level)
            extra = u32(v * fec) // 100
            if fec >= 1 and tfps and trunc(float(F(level) * r / F(tfps * 11200)) + 0.5) < 5:
                extra = u32(extra * 2)
            total = u32(v + extra)
        else:
            extra = u32(scaled(base) * fec) // 100
            if fec >= 1 and tfps and trunc(
                    float(F(base) * r * F(2 ** (self.tcount - 1)) / F(tfps * 11200)) + 0.5) < 5:
                extra = u32(extra * 2)
            total = u32(scaled(level) + extra)
        if resend >= 1:
            total = u32(total * (resend + 1))
        if self.codec < 2:
            return total
        return trunc(F(total) * r)

    def max_need(self):
        pa, pv, ps = self.pub
        s = 2 * self.areq if pa and self.asub else 0
        if pv and self.nsub > 0:
            for i in range(4):
                c = self.vsub[i]
                if not c:
                    continue
                a = self.ladder(i)[c - 1]
                r = F(self.ratios[i])
                if self.mode:
                    e, f = a, r * F(a)
                else:
                    e = self.ladder(i)[0]
                    f = r * F(e) * F(2 ** (self.tcount - 1))
                a = u32(a + (2 * e if trunc(float(f / F(11200)) + 0.5) < 5 else e))
                s = u32(s + (a if self.codec < 2 else trunc(r * F(a))))
        if ps and self.ssub_on:
            a = self.profile["screen_table"]["ladders"][0][self.ssub - 1]
            r = F(self.sratio)
            a = u32(a + (2 * a if trunc(float(r * F(a) / F(11200)) + 0.5) < 5 else a))
            s = u32(s + (a if self.codec < 2 else trunc(r * F(a))))
        return s

    def ladder(self, k):
        return self.ladders[k] if k < len(self.ladders) else [0] * 15

    def area(self, k):
        layers = self.table()["layers"]
        return layers[k][0] * layers[k][1] if k < len(layers) else 0

    def phi(self, nack_on, n):
        L = self.w[1]
        if not nack_on or L == 0:
            return F(1.0)
        p = F(L) / F(100)
        if n == 0:
            return F(1) + p
        x = p
        for _ in range(n):
            x = x * p
        return F(1) + x * F(n) / F(n + 1)

    def loss_share(self, x, copies):
        lf = F(self.w[1]) / F(100)
        for _ in range(copies + 1):
            x = trunc(F(x) * lf)
        return x

    # --- the decision

    def check(self, force, now):
        changed, st = self.mon.net_state(force or self.dirty, now)
        if not changed:
            return False
        self.dirty = False
        self.w = st
        S = zero_state()
        E, L, R = st[0], st[1], st[2]
        pa, pv, ps = self.pub
        A = self.audio_rule(S) if pa and self.asub else 0
        Fl = self.profile["vfec"]
        if self.nack_usable:
            if R * 1.2 < self.nack_thr:
                nack_on = True
            elif R >= self.nack_thr:
                nack_on = False
            else:
                nack_on = self.state["nack"] != 0
        else:
            nack_on = False
        budget = E - A
        C = 0
        if ps and self.ssub_on:
            C = self.screen_rule(Fl, nack_on, budget, S)
            budget = budget - C + S["nack"]
        self.dfps = self.cfps
        V = self.video_rule(Fl, nack_on, budget, S, force) if pv and self.nsub > 0 else 0
        if nack_on:
            left = E - (C + A + V)
            if S["nack"] <= left:
                S["nack"] = left
            else:
                more = F(left) * F(1.1)
                S["nack"] = min(S["nack"], trunc(more) if more > 0 else 0)

        def pack(v):
            return v[3] << 12 | v[2] << 8 | v[1] << 4 | v[0]
        if (pv or ps) and (S["slvl"] < self.ssub or pack(S["vlv"]) < pack(self.vsub)):
            S["limited"] = 1
        if S == self.state:
            return False
        self.state = S
        self.vbitrate = V
        return True

    def audio_rule(self, S):
        G = self.profile["afec"]
        if G <= 0:
            return self.areq
        L, RL = self.w[1], self.w[3]
        prev = self.state
        n = 0
        if L > 2 or (L > 0 and prev["ared"]):
            S["ared"] = 1
            if G >= 2:
                p = prev["ares"]
                if L >= 76: n = 4
                elif L >= 71: n = 4 if p >= 4 else 3
                elif L >= 57: n = 3
                elif L >= 51: n = 3 if p >= 3 else 2
                elif L >= 38: n = 2
                elif L >= 31: n = 2 if p >= 2 else 1
                elif L >= 19: n = 1
                elif L >= 11: n = 1 if p >= 1 else 0
        else:
            S["ared"] = 1 if RL > 2 or (RL > 0 and prev["ared"]) else 0
        S["ares"] = n
        b = self.areq * (2 if S["ared"] else 1)
        if n:
            u = b * 8 // 10
            q = self.w[0] // u if u else 0
            if q > n:
                return u * (n + 1)
            S["ares"] = q - 1 if q >= 2 else 0
            return self.w[0]
        return b

    def pre_distribute(self, Fl, nack_on, fec, n):
        if Fl <= 0:
            return 0, 0
        L, RL, R = self.w[1], self.w[3], self.w[2]
        heavy = L > 24 or RL > 24 or ((L > 19 or RL > 19) and fec >= 100)
        if not heavy:
            f = fec
            n = 0
            if L > 19 or RL > 19: fec = 80
            elif (L >= 16 or RL >= 16) and f >= 80: fec = 80
            elif L > 14 or RL > 14: fec = 60
            elif (L >= 11 or RL >= 11) and f >= 60: fec = 60
            elif L > 9 or RL > 9: fec = 40
            elif (L >= 6 or RL >= 6) and f >= 40: fec = 40
            elif L > 4 or RL > 4: fec = 20
            elif (L >= 2 or RL >= 2) and f >= 20: fec = 20
            else: fec = 10
        else:
            fec = 100
            if Fl < 2:
                n = 0
            else:
                p = n
                q = 1 if self.state["nack"] == 0 else 0

                def h(x):
                    return p >= x + q
                if L < 25: lv = 0
                elif L <= 29: lv = 1 if h(1) else 0
                elif L <= 47: lv = 1
                elif L <= 54: lv = 2 if h(2) else 1
                elif L <= 64: lv = 2
                elif L <= 69: lv = 3 if h(3) else 2
                elif L <= 74:
                    lv = 3 if R < 70 else (4 if h(4) else 3)
                elif L <= 79:
                    if R < 70: lv = 4 if h(4) else 3
                    elif R < 100: lv = 5 if h(5) else (4 if h(4) else 3)
                    else: lv = 5 if h(5) else 4
                else:
                    if R < 70: lv = 4
                    elif R < 100: lv = 5 if h(5) else 4
                    else: lv = 5
                n = lv + (0 if nack_on else 1)
        if not nack_on and L != 0:
            fec = min(100, fec + (40 if L > 8 else 20))
        return fec, n

    def screen_rule(self, Fl, nack_on, budget, S):
        ladder = self.adaptive if self.adaptive[0] else self.profile["screen_table"]["ladders"][0]
        fec, n0 = self.pre_distribute(Fl, nack_on, self.state["sfec"], self.state["sres"])
        S["sfec"] = fec
        result = None
        if ladder[0] < budget:
            for n in range(n0, -1, -1):
                for i in range(self.ssub, 0, -1):
                    if i <= 14 and ladder[i - 1] == ladder[i]:
                        continue
                    v = ladder[i - 1]
                    extra = u32(v * fec) // 100
                    if fec != 0 and trunc(float(F(self.sratio) * F(v) / F(11200)) + 0.5) < 5:
                        extra = u32(extra * 2)
                    need = u32(u32(v + extra) * (n + 1 if n >= 1 else 1))
                    if self.codec >= 2:
                        need = trunc(F(self.sratio) * F(need))
                    if trunc(self.phi(nack_on, n) * F(need)) <= budget:
                        S["slvl"], S["sres"], result = i, n, need
                        break
                if result is not None:
                    break
        if result is None:
            S["slvl"], S["sres"], result = 1, 0, budget
        if nack_on and self.w[1] != 0:
            S["nack"] = self.loss_share(ladder[S["slvl"] - 1], S["sres"])
        return result

    def video_rule(self, Fl, nack_on, budget, S, force):
        fec, n = self.pre_distribute(Fl, nack_on, self.state["vfec"], self.state["vres"])
        T = 0
        ok = False
        if self.ladder(0)[0] < budget:
            T, levels, n, fec = self.pre_decide(nack_on, budget, n, fec)
            ok = T != 0
        if ok:
            S["vfec"], S["vres"] = fec, n
            c = self.tcount
            if self.tors == 1 and c in (3, 4):
                for k in (3, 2, 1):
                    if levels[k] and levels[k] < 6 // (5 - c):
                        levels[k] = 0
                        levels[k - 1] = 12 // (5 - c)
            S["vlv"] = levels
            if not force and not self.as_screen:
                self.spa_changed(S, nack_on, budget, T)
        else:
            S["vfec"], S["vres"] = fec, 0
            S["vlv"] = [0, 0, 0, 0]
            chosen = None
            if self.protect:
                for k in range(4):
                    if self.tors == 3:
                        q = k <= 2 and self.vsub[k + 1] != 0
                    elif self.tors == 1:
                        q = k == 0
                    else:
                        q = self.vsub[k] != 0
                        if not q:
                            above = [j for j in range(k + 1, 4) if self.vsub[j]]
                            if above:
                                a = self.area(k)
                                q = a > 0 and self.area(above[0]) // a <= 16
                    if q:
                        chosen = k
                        break
            if chosen is not None:
                S["vlv"][chosen] = 1
            elif not force and not self.as_screen:
                self.spa_changed(S, nack_on, budget, 0)
        result = raw = 0
        for k in range(4):
            lv = S["vlv"][k]
            if lv:
                result = u32(result + self.estimate(self.ladder(k)[0], self.ladder(k)[lv - 1], self.dfps, self.tfps,
                                                    S["vres"], S["vfec"], self.ratios[k], self.mode))
                raw = u32(raw + self.ladder(k)[lv - 1])
        if nack_on and self.w[1] != 0:
            S["nack"] += self.loss_share(raw, S["vres"])
        return result

    def pre_decide(self, nack_on, budget, n, fec):
        l0 = self.ladder(0)
        while True:
            levels = list(self.vsub)
            if self.as_screen:
                for k in range(1, 4):
                    if levels[k]:
                        levels[0] = 15
                        levels[k] = 0
            for k in range(3, -1, -1):
                if not levels[k]:
                    continue
                for v in range(15, 0, -1):
                    if v <= 14 and l0[v - 1] == l0[v]:
                        continue
                    total = 0
                    for j in range(4):
                        if levels[j]:
                            total = u32(total + self.estimate(self.ladder(j)[0], self.ladder(j)[min(levels[j], v) - 1],
                                                              self.dfps, self.tfps, n, fec, self.ratios[j], self.mode))
                    if trunc(self.phi(nack_on, n) * F(total)) <= budget:
                        for j in range(k + 1):
                            levels[j] = min(levels[j], v)
                        return total, levels, n, fec
                if k >= 1:
                    if self.tors == 1:
                        take = True
                    elif self.tors == 3:
                        take = self.vsub[k] != 0
                    else:
                        take = self.vsub[k - 1] != 0
                        if not take:
                            first = [j for j in range(k, 4) if self.vsub[j]]
                            if first:
                                b = self.area(k - 1)
                                take = b > 0 and self.area(first[0]) // b <= 16
                    if take:
                        levels[k - 1] = 15
                levels[k] = 0
            if n > 0:
                n -= 1
            else:
                fec = fec - 20 if fec > 20 else fec - 10
                if fec < 0:
                    return 0, [0, 0, 0, 0], 0, 0

    def spa_changed(self, S, nack_on, budget, T):
        P, N = self.state["vlv"], S["vlv"]

        def mask(v):
            return sum(1 << k for k in range(4) if v[k])
        r, t = mask(P), mask(N)
        if r == t or S["vres"] != self.state["vres"]:
            return
        if S["vfec"] != self.state["vfec"]:
            if abs(self.vbitrate - T) < 0.07 * self.vbitrate:
                S["vlv"] = list(P)
                S["vfec"] = self.state["vfec"]
            return
        c = self.tcount
        if t < r:
            idx = 6 // (5 - c) - 1 if self.tors == 1 else 0
            w = 0
            for k in range(4):
                if P[k]:
                    w = u32(w + self.estimate(self.ladder(k)[idx], self.ladder(k)[idx], self.dfps, self.tfps,
                                              self.state["vres"], self.state["vfec"], self.ratios[k], self.mode))
            if float(self.phi(nack_on, self.state["vres"]) * F(w)) <= 1.05 * budget:
                S["vlv"] = [1 if P[k] else 0 for k in range(4)]
            return
        w = 0
        for k in range(4):
            if N[k]:
                w = u32(w + self.estimate(self.ladder(k)[0], self.ladder(k)[N[k] - 1], self.dfps, self.tfps,
                                          S["vres"], S["vfec"], self.ratios[k], self.mode))
        if c < 2 or float(self.phi(nack_on, S["vres"]) * F(w)) <= 0.8 * budget:
            return
        d = {2: 1, 3: 2, 4: 4}[c]
        stepped = False
        for k in range(4):
            if N[k] > d:
                stepped = True
                N[k] -= d
                while N[k] >= 2 and self.ladder(k)[N[k] - 2] == self.ladder(k)[N[k] - 1]:
                    N[k] -= 1
            elif N[k] > 0:
                N[k] = 1
        if not stepped and r != 0:
            S["vlv"] = list(P)


def default_profile():
    def ladder(b):
        return [int(np.float32(b) * np.float32(0.6)), int(np.float32(b) * np.float32(0.8))] + [b] * 13
    ramp = [int(753000 * ((14.0 + 3.0 * k) / 56.0)) for k in range(14)] + [753000]
    return {"tors": 2, "afec": 2, "vfec": 2, "akbps": 16, "ptime": 60,
            "video_table": {"temporal": 2, "layers": [[160, 90, 24], [320, 180, 24], [640, 360, 24]],
                            "ladders": [ladder(70000), ladder(180000), ladder(480000)]},
            "screen_table": {"temporal": 1, "layers": [[1920, 1080, 12]], "ladders": [ramp]}}


SIZES = [(160, 90), (320, 180), (480, 270), (640, 360), (1280, 720), (1920, 1080)]


def random_ladder(rng, top):
    pattern = rng.choice(["flat", "t2", "steps", "ramp"])
    if pattern == "flat":
        return [top] * 15
    if pattern == "t2":
        return [top * 6 // 10, top * 8 // 10] + [top] * 13
    if pattern == "steps":
        cuts = sorted(rng.sample(range(1, 15), rng.randint(1, 6)))
        vals, v = [], max(1000, top // 4)
        for k in range(15):
            if k in cuts:
                v = min(top, v + rng.randint(1, max(1, top // 3)))
            vals.append(v)
        vals[14] = top
        return sorted(vals)
    return sorted(rng.randint(top // 4, top) for _ in range(14)) + [top]


def random_profile(rng):
    n = rng.randint(1, 4)
    sizes = sorted(rng.sample(SIZES, n), key=lambda s: s[0] * s[1])
    fps = rng.choice([12, 15, 24, 30])
    tops = sorted(rng.randint(30000, 2500000) for _ in range(n))
    stop = rng.randint(100000, 2000000)
    return {"op": "profile", "tors": rng.randint(1, 3), "afec": rng.randint(0, 2), "vfec": rng.randint(0, 2),
            "akbps": rng.choice([16, 24, 32]), "ptime": rng.choice([20, 40, 60]), "temporal": rng.randint(1, 4),
            "layers": [[w, h, fps] for w, h in sizes], "ladders": [random_ladder(rng, t) for t in tops],
            "screen": random_ladder(rng, stop), "screen_layer": [1920, 1080, rng.choice([5, 10, 12])]}


def random_op(rng):
    k = rng.random()
    if k < 0.18:
        return {"op": "bitrate", "e": int(10 ** rng.uniform(4, 6.8))}
    if k < 0.34:
        return {"op": "net", "loss": rng.choice([0, 0, 1, 3, 5, 8, 12, 17, 20, 26, 30, 49, 56, 66, 72, 77, 85,
                                                rng.randint(0, 100)]),
                "rtt": rng.choice([20, 50, 80, 100, 450, 520, 560, 600, 700, rng.randint(0, 800)])}
    if k < 0.38:
        return {"op": "relay", "loss": rng.choice([0, 0, 1, 3, 10, 22, 30]), "rtt": rng.randint(0, 300)}
    if k < 0.46:
        return {"op": "sub", "type": 2, "levels": [rng.choice([0, 0, 1, 3, 6, 10, 15, 20]) for _ in range(4)]}
    if k < 0.49:
        return {"op": "sub", "type": 3, "levels": [rng.choice([0, 1, 5, 15]), 0, 0, 0]}
    if k < 0.53:
        return {"op": "pub", "audio": rng.randint(0, 1), "video": rng.randint(0, 1), "screen": rng.randint(0, 1)}
    if k < 0.55:
        return {"op": "audiosub", "on": rng.randint(0, 1)}
    if k < 0.58:
        return {"op": "protect", "on": rng.randint(0, 1)}
    if k < 0.60:
        return {"op": "mode", "on": rng.randint(0, 1)}
    if k < 0.62:
        return {"op": "codec", "type": rng.randint(0, 4)}
    if k < 0.65:
        return {"op": "fps", "fps": rng.choice([0, 5, 10, 15, 20, 24, 30, 60])}
    if k < 0.67:
        return {"op": "asscreen", "on": rng.randint(0, 1)}
    if k < 0.69:
        return {"op": "adaptive", "bitrate": rng.choice([0, 300000, 800000])}
    if k < 0.71:
        return {"op": "nack", "usable": rng.randint(0, 1), "threshold": rng.choice([300, 600, 900])}
    if k < 0.75:
        return {"op": "advance", "ms": rng.choice([100, 1000, 4999, 5000, 6000])}
    return {"op": "check", "force": rng.randint(0, 1)}


BAD_TRACES = [
    "{\"op\":\"check\"}",                                  # a missing field
    "{\"op\":\"net\",\"loss\":101,\"rtt\":5}",               # out of range
    "{\"op\":\"sub\",\"type\":2,\"levels\":[1,2,3]}",        # three levels
    "{\"op\":\"fly\"}",
    "[1,2]",
    "{\"op\":\"bitrate\",\"e\":\"12\"}",                    # a string, not a number
    "{\"op\":\"profile\",\"tors\":2}",
    "{\"op\":\"net\",\"loss\":3,",                          # cut short
]


def check_bad(tool):
    """Every bad line: status 2, a message naming the line, decisions before it printed."""
    for text in BAD_TRACES:
        with tempfile.NamedTemporaryFile("w", suffix=".jsonl", delete=False) as f:
            f.write('{"op":"check","force":1}\n' + text + "\n")
            path = f.name
        try:
            out = subprocess.run([tool, path], capture_output=True, text=True, check=False)
        finally:
            os.unlink(path)
        if out.returncode != 2 or "line 2" not in out.stderr or len(out.stdout.splitlines()) != 1:
            print(f"bad trace {text!r}: status {out.returncode}, {out.stderr!r}", file=sys.stderr)
            return 1
    out = subprocess.run([tool], capture_output=True, text=True, check=False)
    if out.returncode != 2 or "usage" not in out.stderr:
        print("no arguments: no usage", file=sys.stderr)
        return 1
    print(f"{len(BAD_TRACES)} bad traces refused")
    return 0


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__, file=sys.stderr)
        return 2
    tool = args[0]
    if "--bad" in args:
        return check_bad(tool)
    traces = int(args[args.index("--traces") + 1]) if "--traces" in args else 20000
    seed = int(args[args.index("--seed") + 1]) if "--seed" in args else 141
    rng = random.Random(seed)
    ops = []
    for _ in range(traces):
        ops.append({"op": "reset"})
        if rng.random() < 0.9:
            ops.append(random_profile(rng))
        ops.append({"op": "pub", "audio": 1, "video": 1, "screen": rng.randint(0, 1)})
        ops.append({"op": "sub", "type": 2, "levels": [15, 15, 15, 0]})
        for _ in range(rng.randint(8, 30)):
            ops.append(random_op(rng))
        ops.append({"op": "check", "force": 1})
    with tempfile.NamedTemporaryFile("w", suffix=".jsonl", delete=False) as f:
        for o in ops:
            f.write(json.dumps(o, separators=(",", ":")) + "\n")
        path = f.name
    try:
        out = subprocess.run([tool, path], capture_output=True, text=True, check=False)
    finally:
        os.unlink(path)  # 24 MB a run: none left behind in the temp folder
    if out.returncode != 0:
        print("wexo-levelctl failed:", out.stderr, file=sys.stderr)
        return 1
    got = out.stdout.splitlines()
    now = 1000000
    c = Controller()
    c.set_profile(default_profile())
    line = 0
    checks = 0
    for number, o in enumerate(ops, 1):
        op = o["op"]
        if op == "reset":
            c = Controller()
            c.set_profile(default_profile())
        elif op == "profile":
            p = {k: o[k] for k in ("tors", "afec", "vfec", "akbps", "ptime")}
            p["video_table"] = {"temporal": o["temporal"], "layers": o["layers"], "ladders": o["ladders"]}
            p["screen_table"] = {"temporal": 1, "layers": [o["screen_layer"]], "ladders": [o["screen"]]}
            c.set_profile(p)
        elif op == "pub":
            c.pub = (bool(o["audio"]), bool(o["video"]), bool(o["screen"]))
        elif op == "sub":
            c.subscribe(o["levels"], o["type"])
        elif op == "audiosub":
            c.asub = bool(o["on"])
        elif op == "protect":
            c.protect = bool(o["on"])
        elif op == "mode":
            c.mode = bool(o["on"])
        elif op == "codec":
            c.set_codec(o["type"])
        elif op == "fps":
            c.capture(o["fps"])
        elif op == "asscreen":
            c.set_as_screen(bool(o["on"]))
        elif op == "adaptive":
            c.set_adaptive(o["bitrate"])
        elif op == "nack":
            c.nack_usable, c.nack_thr = bool(o["usable"]), o["threshold"]
        elif op == "bitrate":
            c.mon.bitrate(o["e"])
        elif op == "net":
            c.mon.report(o["loss"], o["rtt"])
        elif op == "relay":
            c.mon.relay = (o["loss"], o["rtt"])
        elif op == "advance":
            now += o["ms"]
        elif op == "check":
            changed = c.check(bool(o["force"]), now)
            want = dict(c.state)
            want["changed"] = 1 if changed else 0
            want["video"] = c.vbitrate
            want["maxneed"] = c.max_need()
            if line >= len(got):
                print(f"trace line {number}: the tool printed too few lines", file=sys.stderr)
                return 1
            have = json.loads(got[line])
            line += 1
            checks += 1
            if have != want:
                print(f"trace line {number}: model {json.dumps(want)}\n  tool {json.dumps(have)}", file=sys.stderr)
                return 1
    if line != len(got):
        print("the tool printed more lines than the model", file=sys.stderr)
        return 1
    print(f"{traces} traces, {checks} decisions agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
