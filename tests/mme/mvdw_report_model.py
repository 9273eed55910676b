#!/usr/bin/python3
"""A model of a video stream's session report: reads one JSON case a line
(the stream's running figures, the engine's answers and the clock) and
writes the 200-byte record the report must fill, as lowercase hex.

Single-precision averages and the float fields are computed with NumPy's
float32, the discontinuity and the scores in double precision; the record
is packed little-endian with struct in the field order of the C header."""
import json
import math
import struct
import sys

import numpy as np

LAYOUT = "<32s32s6I2f8If5If11I"
assert struct.calcsize(LAYOUT) == 200


def u32(v):
    return v & 0xFFFFFFFF


def round_avg(total, count):
    if count == 0:
        return 0
    q = np.float32(total) / np.float32(count)  # float32 division
    return int(float(q) + 0.5)


def window_kbps(now_bytes, base, acc_us, mark_us, now_us):
    span = acc_us
    if mark_us != 0 and now_us > mark_us + 2000000:
        span += now_us - mark_us
    if span <= 0:
        return 0
    return u32(u32(now_bytes - base) * 8 * 1000 // span)


def score100(x):
    return max(0, min(100, math.trunc(x)))


def level(recv_kbps, rtt, loss_pm, jitter):
    c = 5 if recv_kbps >= 800 else 4 if recv_kbps >= 400 else 3 if recv_kbps >= 200 else 2 if recv_kbps >= 100 else 1
    a = score100(rtt * -0.0394 + 98.924)
    b = score100((loss_pm // 10) * -1.4257 + 102.36)
    g = score100(jitter * -0.353 + 98.836)
    f = a * b * g
    if c >= 4 and f >= 900000:
        return 5
    if c >= 3 and f >= 700000:
        return 4
    if c >= 3 and f >= 500000:
        return 3
    if c >= 2 and f >= 300000:
        return 2
    return 1


def clamp15(v):
    return min(5.0, max(1.0, v))


def recv_mos(recv_kbps, recv_fr, render_fr, rtt, disc):
    if recv_kbps == 0 and recv_fr == 0 and render_fr == 0:
        return 1.0
    m = float(render_fr)
    r = clamp15(0.2907 * m - 0.0048 * m * m + 0.6651)
    s = clamp15(5.0 if rtt <= 10 else 8.9061 - 0.887 * math.log(rtt))
    u = clamp15(5.0 - 0.0667 * disc)
    return clamp15(5 * math.sqrt(r) * math.sqrt(s) * math.sqrt(u) / 11.180339887498949)


def report(c):
    addr = ("%s:%d" % (c["ip"], c["port"]))[:31].encode()
    codec, sw, sh = (c["codec"].encode(), c["cw"], c["ch"]) if c["codecOk"] else (b"", 0, 0)
    send_kbps = recv_kbps = 0
    if c["countersOk"]:
        send_kbps = window_kbps(c["bs"], c["bsBase"], c["sAcc"], c["sMark"], c["now"])
        recv_kbps = window_kbps(c["br"], c["brBase"], c["rAcc"], c["rMark"], c["now"])
    n = c["rSamples"]
    recv_jit = c["rJitSum"] // n if n else 0
    rtt = c["rttSum"] // n if n else 0
    recv_fr = round_avg(c["decSum"], c["decCnt"])
    render_fr = round_avg(c["rendSum"], c["rendCnt"])
    d1, d2 = c["disc1"], c["disc2"]
    disc = int(d1 * 60.0 / (float(d1) + float(d2)) + 0.5) if d1 else 0
    lvl = level(recv_kbps, rtt, c["rLossPm"], recv_jit)
    mos = recv_mos(recv_kbps, recv_fr, render_fr, rtt, disc)
    f32 = lambda v: float(np.float32(v))
    return struct.pack(
        LAYOUT, codec, addr,
        sw, sh, send_kbps, round_avg(c["sFrSum"], c["sFrCnt"]),
        c["sJitSum"] // c["sSamples"] if c["sSamples"] else 0, c["sLossPm"],
        f32(c["sMosAvg"]), f32(c["sMos"]),
        c["encTime"], c["rLossPm"], recv_jit, recv_kbps, recv_fr, render_fr, disc, lvl,
        f32(mos),
        rtt, c["sendBps"] // 1000, c["encFr"], c["outW"], c["outH"],
        f32(c["rMos"]),
        c["recvBps"] // 1000, c["recvFr"], c["recvW"], c["recvH"], c["sLossPm"], c["lastJit"], c["lastRtt"],
        c["cpu1"], c["cpu2"], u32(c["bwe"]) >> 10, c["target"])


for line in sys.stdin:
    if line.strip():
        print(report(json.loads(line)).hex())
