#!/usr/bin/python3
"""A model of the video statistics refill, written from the rules of the
texts and apart from the adapter's code: it reads a script on standard input
(one step a line) and writes the full, sent and received texts after it
(75, 9 and 8 rows of 34 characters and CR LF), then one line per network
quality event ("e <stream> <direction> <level>"), per recorded quality value
("v <key> <value>"), then the logged lines ("l <text>") and the running
figures ("f <field> <value>").

Steps: "set <field> <int>", "now <field>" (the field takes the clock, us),
"out <getter> <values...>" (the getter answers 0 with these), "fail <getter>
<result>", "impl <name>", "ext <name>", "adv <ms>", "stat", "cfg",
"cdc <type> <payload> <name> <bitrate> <fps> <width> <height>"."""
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mvdw_stat_golden as golden  # noqa: E402

ROW = 36


def put(text, row, value):
    """Writes value into row (from 1) of text (a list of characters)."""
    base = (row - 1) * ROW
    line = "".join(text[base:base + 34])
    colon = line[:17].find(":")
    a = colon + 1 if colon >= 0 else 18
    room = 34 - a
    for c in range(a, 34):
        text[base + c] = " "
    v = "null" if value is None else str(value)
    start = 18 if len(v) <= 16 else a
    v = v[:room]
    for i, ch in enumerate(v):
        text[base + start + i] = ch


def onoff(b):
    return "on" if b else "off"


def score(v):
    i = int(v)  # toward zero, as the C cast
    return max(0, min(100, i))


def level(loss, jitter, rtt, status):
    q = score(102.36 - 1.4257 * loss) * score(98.836 - 0.353 * jitter) * score(98.924 - 0.0394 * max(rtt, 0))
    s = 3 if status == 0 else status
    if s > 3 and q >= 900000:
        return 5
    if s >= 3 and q >= 700000:
        return 4
    if s >= 3 and q >= 500000:
        return 3
    if q >= 300000 and s > 1:
        return 2
    return 1


def clamp(v):
    return max(1.0, min(5.0, v))


NAMES = {1: "Very Bad", 2: "Bad", 3: "Normal", 4: "Good", 5: "Very Good"}
CIPHERS = {0: "off", 1: "aes", 2: "zuc", 3: "sm4"}
CODES = {"H264Omx": 11, "H264uv": 11, "OpenH264": 10, "X264": 1, "ZezH264": 2, "ZezH265": 4, "Mjpg": 9,
         "H263": 7, "m4v": 7, "qzH263": 7, "libaom": 6, "WZAV1": 5, "VP8": 12, "VP9": 13}
U32 = 0xFFFFFFFF
# The running figures written after the texts.
FIELDS = ("dwSendRate", "dwRecvRate", "dwRecvLossPm", "dwSendLossPm", "dwRecvLoss10Pm", "dwLastRtt",
          "dwRecvStallCnt", "dwSentJitterSum", "dwStatTicks", "dwSendQuality", "dwRecvQuality")


class Model:
    def __init__(self):
        self.full = list(golden.text(golden.FULL))
        self.sent = list(golden.text(golden.SENT))
        self.recv = list(golden.text(golden.RECV))
        self.f = {"dwSendQuality": U32, "dwRecvQuality": U32}
        self.now = 100000 * 1000
        self.outs = {}
        self.fails = {}
        self.impl = None
        self.ext = None
        self.out = []
        self.log = []
        self.values = []

    def g(self, k):
        return self.f.get(k, 0)

    def call(self, name, n):
        if name in self.fails:
            return None
        return (self.outs.get(name, []) + [0] * n)[:n]

    def value(self, key, v):
        self.values.append("v %d %d" % (key, v))

    def flush(self):
        """The values of a step go out after its events, as one record."""
        self.out += self.values
        self.values = []

    def stat(self):
        f, g, now = self.f, self.g, self.now
        # 1. sending
        send_level, send_lost = 0, 0
        r = self.call("GetSentRTCPStatistics", 6) if g("qwSendStart") and now > g("qwSendStart") + 500000 else None
        if r is not None:
            _, lost, ratio, _, jit, rtt = r
            jms = jit // 90
            put(self.full, 3, lost)
            put(self.full, 4, ratio)
            put(self.full, 5, jms)
            put(self.full, 33, rtt if rtt >= 1 else "N/A")
            if g("bRtcp") and g("bSend"):
                bw = (self.call("GetEstimatedSendBandwidth", 1) or [0])[0]
                for k, v in ((16, bw // 1000), (17, ratio), (19, jms), (18, rtt)):
                    self.value(k, v)
            f["dwSentJitterSum"] = g("dwSentJitterSum") + jms
            send_level = level(ratio, jms, rtt, g("iSendNetwStatus"))
            send_lost = lost
        else:
            for row in (3, 4, 5, 33):
                put(self.full, row, "N/A")
        # 2. receiving
        recv_level, recv_lost = 0, 0
        active = g("qwRecvStart") or g("qwRecvActiveTotal")
        r = self.call("GetReceivedRTCPStatistics", 6) if active else None
        if r is not None:
            _, lost, ratio, ext, jit, rtt = r
            jms = jit // 90
            put(self.full, 20, lost)
            put(self.full, 21, ratio)
            put(self.full, 22, jms)
            if rtt >= 0:
                f["dwLastRtt"] = rtt
            f["dwRecvSamples"] = g("dwRecvSamples") + 1
            if g("bRtcp") and g("bRecv"):
                bw = (self.call("GetEstimatedReceiveBandwidth", 1) or [0])[0]
                for k, v in ((20, bw // 1000), (21, ratio), (23, jms), (22, rtt)):
                    self.value(k, v)
            recv_level = level(ratio, jms, rtt, g("iRecvNetwStatus"))
            if g("dwRecvLastCounter") != 0 and g("dwRecvLastCounter") == ext:
                f["dwRecvStallCnt"] = g("dwRecvStallCnt") + 1
            else:
                f["dwRecvStallCnt"] = 0
            if f["dwRecvStallCnt"] == 1:
                recv_level = 2
            elif f["dwRecvStallCnt"] >= 2:
                recv_level = 1
            f["dwRecvLastCounter"] = ext
            recv_lost = lost
        else:
            for row in (20, 21, 22):
                put(self.full, row, "N/A")
        # 3. packets and loss per mille
        traffic = False
        r = self.call("GetRTPStatistics", 4)
        if r is None:
            put(self.full, 2, "N/A")
            put(self.full, 19, "N/A")
            put(self.sent, 1, "N/A")
            put(self.recv, 1, "N/A")
        else:
            _, ps, _, pr = r
            if g("en"):
                ps = g("dwEnSentPkts")
            traffic = ps != 0 or pr != 0
            put(self.full, 2, ps)
            put(self.sent, 1, ps)
            put(self.full, 19, pr)
            put(self.recv, 1, pr)
            whole = recv_lost + pr
            if whole:
                f["dwRecvLossPm"] = recv_lost * 1000 // whole
            if ps:
                f["dwSendLossPm"] = send_lost * 1000 // ps
            if g("dwRecvSamples") % 10 == 0:
                d = recv_lost - g("base10Lost")
                den = d + pr - g("base10Recv")
                f["dwRecvLoss10Pm"] = d * 1000 // den if den else 0
                f["base10Lost"], f["base10Recv"] = recv_lost, pr
        # 4. events
        if send_level != g("dwSendQuality") and g("bSendActive"):
            f["dwSendQuality"] = send_level
            self.out.append("e %d 1 %d" % (g("dwId"), send_level))
        if recv_level != g("dwRecvQuality") and g("bRecvAlive"):
            f["dwRecvQuality"] = recv_level
            self.out.append("e %d 2 %d" % (g("dwId"), recv_level))
        # 5.
        put(self.full, 34, NAMES.get(recv_level, "Unknown") if g("bRecvAlive") else "Unknown")
        # 6. bit rates
        r = self.call("GetTotalDataCounters", 4)
        if r is None:
            f["dwSendRate"] = f["dwRecvRate"] = 0
        else:
            bs, ps, br, pr = r
            if g("en"):
                bs, ps = g("dwEnSentBytes"), g("dwEnSentPkts")
            if g("tick") and ps >= g("bPs") and pr >= g("bPr"):
                t = now - g("tick")
                f["dwSendRate"] = min(((ps - g("bPs")) * 40 + bs - g("bBs")) * 8000000 // t, U32)
                f["dwRecvRate"] = min(((pr - g("bPr")) * 40 + br - g("bBr")) * 8000000 // t, U32)
            else:
                f["dwSendRate"] = f["dwRecvRate"] = 0
            f["tick"], f["bBs"], f["bPs"], f["bBr"], f["bPr"] = now, bs, ps, br, pr
        if g("bRecv"):
            self.value(13, g("dwRecvRate") // 1000)
        if g("bSend"):
            self.value(7, g("dwSendRate") // 1000)
        # 7. opinion score
        if g("qwWindowStart") and now - g("qwWindowStart") >= 5000000:
            cnt, tot = g("dwWindowFrCnt"), g("dwWindowFrSum")
            fr = int(tot / cnt + 0.5) if cnt else g("dwRecvFrameRate")
            a, b = g("dwWindowDiscSum1"), g("dwWindowDiscSum2")
            d = 0.0667 * round(60 * a / (a + b)) if a else 0.0
            mos = 1.0
            if fr or g("dwRecvFrameRate") or g("dwRecvRate") // 1000:
                h = clamp(0.6651 + 0.2907 * fr - 0.0048 * fr * fr)
                rtt = g("dwLastRtt")
                i = 5.0 if rtt <= 10 else clamp(8.9061 - 0.887 * math.log(rtt))
                ff = clamp(5 - d)
                mos = clamp(5 * math.sqrt(h) * math.sqrt(i) * math.sqrt(ff) / 11.1803398874989)
            if g("bRecv"):
                self.value(15, int(mos * 100))
            f["qwWindowStart"] = now
            for k in ("dwWindowFrCnt", "dwWindowFrSum", "dwWindowDiscSum1", "dwWindowDiscSum2"):
                f[k] = 0
            put(self.full, 27, "%.1f" % mos)
            put(self.recv, 8, "%.1f" % mos)
        self.flush()
        # 8. the log every tenth tick with traffic
        if g("dwStatTicks"):
            f["dwStatTicks"] = 1 if g("dwStatTicks") == U32 else g("dwStatTicks") + 1
            if traffic and f["dwStatTicks"] % 10 == 0:
                rows = 75 if f["dwStatTicks"] == 10 else 34
                self.log.append("l STATS BEGIN")
                text = "".join(self.full)
                for k in range(rows):
                    self.log.append("l " + text[k * ROW:k * ROW + 34])
                self.log.append("l STATS END")

    def cdc(self, kind, payload, name, bitrate, fps, width, height):
        g = self.g
        code = 127
        p = self.impl or ""
        if p.startswith("SVC") and len(p) >= 4:
            p = p[4:]
        code = CODES.get(p, 127)
        self.value(2, code)
        self.flush()
        impl = self.impl if self.impl is not None else "null"
        if self.ext:
            shown = self.ext
            for text, row in ((self.full, 44), (self.sent, 9), (self.full, 14)):
                put(text, row, shown)
        else:
            shown = name
            put(self.full, 44, name)
            put(self.sent, 9, "%s:%s" % (name, impl))
            put(self.full, 14, "%s:%s" % (name, impl))
        put(self.full, 45, payload)
        put(self.full, 46, bitrate // 1000)
        put(self.full, 47, fps)
        put(self.full, 48, "%ux%u" % (width, height))
        for row, v in ((59, onoff(g("bArsEnable"))), (60, g("dwArsMinBr") // 1000), (61, g("dwArsMaxBr") // 1000),
                       (62, g("dwArsMinFr")), (63, g("dwArsMaxFr")), (66, onoff(g("bArsFrCtrl"))),
                       (67, onoff(g("bArsCpuCtrl"))), (68, g("ucArsCpuTarget")), (64, onoff(g("bArsResize"))),
                       (65, g("ucArsResizeMode")), (58, onoff(g("bSmallNalu"))),
                       (57, onoff(g("bRpsi") and shown != "H264")), (70, onoff(g("bConcealError")))):
            put(self.full, row, v)

    def cfg(self):
        g = self.g
        for row, k in ((71, "bEnhanceColor"), (72, "bEnhanceBright"), (73, "bEnhanceContrast"), (69, "bBem"),
                       (54, "bNack"), (51, "ucFirMode"), (56, "bTmmbr"), (42, "bRtcpMux")):
            put(self.full, row, onoff(g(k)))
        rtx = "off"
        if g("bRtx"):
            rtx = "on"
            for k in (0, 2):
                if g("rtx%d" % k):
                    rtx += "|%x:%x" % (g("rtx%d" % k), g("rtx%d" % (k + 1)))
        put(self.full, 55, rtx)
        put(self.full, 52, g("dwKeyInterval") // 1000)
        put(self.full, 53, g("dwKeyRepeat"))
        put(self.full, 50, "%s|%d|%d" % (onoff(g("bRedEnable")), g("ucRedPayload"), g("ucFecPayload")))
        if g("srtpSend") or g("srtpRecv"):
            put(self.full, 43, "%s / %s" % (CIPHERS.get(g("cipherSend"), "off"), CIPHERS.get(g("cipherRecv"), "off")))
        else:
            put(self.full, 43, "off")


def main():
    m = Model()
    for line in sys.stdin.read().splitlines():
        w = line.split(" ")
        op = w[0]
        if op == "set":
            m.f[w[1]] = int(w[2])
        elif op == "now":
            m.f[w[1]] = m.now
        elif op == "out":
            m.outs[w[1]] = [int(x) for x in w[2:]]
            m.fails.pop(w[1], None)
        elif op == "fail":
            m.fails[w[1]] = int(w[2])
        elif op == "impl":
            m.impl = w[1]
        elif op == "ext":
            m.ext = line[4:]
        elif op == "adv":
            m.now += int(w[1]) * 1000
        elif op == "stat":
            m.stat()
        elif op == "cfg":
            m.cfg()
        elif op == "cdc":
            m.cdc(int(w[1]), int(w[2]), w[3], *[int(x) for x in w[4:8]])
        elif op:
            raise SystemExit("unknown step: " + line)
    sys.stdout.write("".join(m.full) + "".join(m.sent) + "".join(m.recv))
    for o in m.out + m.log:
        sys.stdout.write(o + "\n")
    for k in FIELDS:
        sys.stdout.write("f %s %d\n" % (k, m.g(k)))


if __name__ == "__main__":
    main()
