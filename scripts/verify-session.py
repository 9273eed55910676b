#!/usr/bin/python3
"""Sets the wire's figures of one scripts/demo-session case beside what the
peers printed, and reports each check "met" or "NOT met".

The peers' figures are their JSON lines (DIR/a.jsonl, b.jsonl: one a second,
from the Tvm_* statistics calls); the wire's come from the capture of lo
(DIR/lo.pcapng) read by tshark with tests/tools/tvm.lua, which locates the
TVM header (type, send time, sequence, flag) and the RTP inside. A header's
send time is the sender's monotonic milliseconds: each process printed at
start its wall clock less that clock ("wallMinusMono"), which moves it to
the capture's wall clock. Never the peers' logs.

Per peer and second, from 5 s on, against the wire of the same link and
direction (server mode: peer to relay and back; peer to peer: peer to peer):
  kbit/s   within 5 % of the link's TVM payload bytes in the transport's own
           window over 2 s: the samples its meter holds at the read, those
           stamped (whole monotonic ms) from the read's ms less 2000 on, each
           sent packet by its header's send time, each received one by its
           capture on the monotonic clock (wall less monotonic from the
           capture: the least capture less send time of any packet)
  loss     over the 5 s before, from the peer's own counts (cumulative lost and
           extended highest sequence of the link's last report, then and 5 s
           earlier): within 2 points of the first transmissions missing from
           the wire over the same span of sequence numbers
  RTT      within 25 ms of the two links' send-to-capture delays summed, taken
           on the round trip the figure measured: the sender report the
           other side's last report echoed (its send-time field against its
           capture) and that report (the same on the way back); the 5 s
           median of the media packets' delays stays in wire.txt beside it
  jitter   within 20 % or 3 ms of RFC 3550 jitter of send and capture times,
           at the report the figure came from (the other side's last report
           for the send link, the peer's own last one for the receive link),
           over the packets the receiver takes: new ones (not a retransmission,
           ahead of the highest sequence), a pair counted when its send times
           differ (wire.txt keeps the every-packet figure beside it)
  state    the channel's network state = evalNetwStatus of the wire's loss
           (10 s), jitter and freshness (5, less one per 1200 ms since the
           later of the peer's last report and the last TVCP packet to it),
           one step off allowed where a wire figure one step away gives it
  MOS      the audio TMOS, video TMOS and PMOS = their formulas of the
           printed inputs (0.01)
(DIR/wire.txt holds the figures side by side; DIR/reports.txt each report
about a send link beside the wire over that report's own interval)
and per case: the wall less monotonic offset from the capture within 1 ms of
each printed one; one opus and one H264-SVC SSRC per direction with the
profile's payload types (tshark); with the 600 kbit/s cap the wire stays
under it and A's levels fall; clean: heard speech correlates >= 0.8 with the
talker, decoded pictures >= 30 dB against the pattern; every second B's
statistics JSON parses with the subscribed layer's size and its PMOS, and the
pyzmq poll got a parsable reply each second from both peers.

usage: verify-session.py --case NAME --dir DIR --voices DIR --seconds N --host H --port P
                         [--p2p --host-b H] [--relay-out FILE]
Exit status 1 when a check is NOT met.
"""
import argparse
import bisect
import importlib.util
import json
import math
import os
import subprocess
import sys
import wave

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..")
LUA = os.path.join(ROOT, "tests", "tools", "tvm.lua")
# The media profile's payload types: opus 116 (RED 114), H264-SVC 125 (RED 124, FEC 123).
AUDIO_PTS, VIDEO_PTS = {116, 114}, {125, 124, 123}
LAYER = (640, 360)                     # the layer the peers ask for (2 of the default group)
FROM = 5.0                             # seconds into the case before figures count

results = []


def check(name, ok, detail):
    results.append((name, bool(ok), detail))
    print("%-44s %-8s %s" % (name, "met" if ok else "NOT met", detail))


# ---- the formulas ----

def audio_tmos(expand):
    e = expand
    return max(-0.00006 * e ** 3 + 0.0067 * e ** 2 - 0.255 * e + 4.9514, 1.0)


def video_tmos(render_fps, rtt, discont):
    m, r, d = render_fps, rtt, discont
    clamp = lambda v: min(max(v, 1.0), 5.0)
    R = clamp(0.2907 * m - 0.0048 * m * m + 0.6651)
    S = clamp(5.0 if r <= 10 else 8.9061 - 0.887 * math.log(r))
    U = clamp(5 - 0.0667 * d)
    return clamp(5 * math.sqrt(R) * math.sqrt(S) * math.sqrt(U) / 11.180339887498949)


def pmos(rw, rh, sw, sh):
    if rw * rh == 0 or sw * sh == 0:
        return 1.0
    return min(max(0.894 * math.log(rw * rh / (sw * sh)) + 5.0355, 1.0), 5.0)


def score(v):
    return int(min(max(math.trunc(v), 0), 100))


def eval_netw_status(rtt, loss, jitter, cap):
    if cap == 0:
        return 0
    s = score(loss * -1.4257 + 102.36) * score(rtt * -0.0394 + 98.924) * score(jitter * -0.353 + 98.836)
    if cap >= 5 and s > 909999:
        return 5
    if cap >= 4 and s > 709999:
        return 4
    if cap >= 3 and s >= 510000:
        return 3
    if cap >= 2 and s >= 310000:
        return 2
    return 1


# ---- the wire ----

class Link:
    """The TVM datagrams of one direction: capture wall time, IP bytes, send
    time on the capture's clock, sequence, flag, RTP SSRC and payload type."""

    def __init__(self, name):
        self.name = name
        self.t, self.size, self.ip, self.sent, self.seq, self.first = [], [], [], [], [], []
        self.stamp = []  # the header's send time, unwrapped: the sender's monotonic ms
        self.resent = []  # retransmissions (flag 0x20)
        self.rtp = {}   # (ssrc, pt) -> packets
        self.srs = {}   # sender report send-time field -> capture time
        self.blocks = []  # (capture time, own send-time field, last SR, delay since last SR) of SRs with a block
        self.fractions = []  # (capture time, fraction lost, jitter) of the same blocks
        self.tvcp = []   # capture times of the TVCP packets
        self.closes = []  # capture times of the TVCP packets with a report block (an interval closed)

    def add(self, t, size, ip, sent, seq, flag, ssrc, pt, stamp=None):
        self.t.append(t)
        self.stamp.append(stamp)
        self.size.append(size)
        self.ip.append(ip)
        self.sent.append(sent)
        self.seq.append(seq)
        # First copies: not padding (0x10), a retransmission (0x20) or a redundant copy (0x40).
        self.first.append(flag is not None and flag & 0x70 == 0)
        self.resent.append(flag is not None and flag & 0x20 != 0)
        if ssrc is not None and pt is not None:
            self.rtp[(ssrc, pt)] = self.rtp.get((ssrc, pt), 0) + 1

    def kbps(self, t1, now, offset, side):
        """The transport's meter (kbit/s) read in monotonic ms `now`, just
        before t1 (capture clock, s): the payload bytes of the samples it
        holds, over 2 s. A sample is stamped with the whole monotonic ms it
        came in (side "send": the header's send time, taken with the sample;
        "recv": the capture on the monotonic clock, the receiver's stamp less
        its microseconds of delivery) and held from now less 2000 on, so up to
        2001 ms back; one of the read's own ms counts when captured by t1.
        offset: wall less monotonic ms."""
        # A sender's stage may hold a packet after its stamp (a delay, or a queue of up to 1 s).
        a, b = bisect.bisect_right(self.t, t1 - 3.0), bisect.bisect_right(self.t, t1 + 2.0)
        got = 0
        for i in range(a, b):
            m = self.stamp[i] if side == "send" and self.stamp[i] is not None else \
                math.floor(self.t[i] * 1000 - offset)
            if m >= now - 2000 and (m < now or self.t[i] <= t1):
                got += self.size[i]
        return got * 8 / 1000.0 / 2.0

    def ip_kbps(self, t1):
        """IP bytes captured in (t1 - 1, t1], in kbit/s."""
        a, b = bisect.bisect_right(self.t, t1 - 1), bisect.bisect_right(self.t, t1)
        return sum(self.ip[a:b]) * 8 / 1000.0

    def loss(self, t1, span=5.0):
        """Percent of first transmissions lost among those sent in the window
        (sequence numbers unwrapped, gaps counted)."""
        a, b = bisect.bisect_right(self.t, t1 - span), bisect.bisect_right(self.t, t1)
        seqs = sorted({self.seq[i] for i in range(a, b) if self.first[i] and self.seq[i] is not None})
        if len(seqs) < 2:
            return None
        expected = seqs[-1] - seqs[0] + 1
        return 100.0 * (expected - len(seqs)) / expected

    def delay(self, t1, span=5.0):
        """Median send-to-capture delay (ms) of the window's media packets."""
        a, b = bisect.bisect_right(self.t, t1 - span), bisect.bisect_right(self.t, t1)
        d = [(self.t[i] - self.sent[i]) * 1000 for i in range(a, b) if self.sent[i] is not None]
        return float(np.median(d)) if d else None

    def add_tvcp(self, t, payload):
        """The sender reports of a TVCP packet (items after the 3-byte header)."""
        self.tvcp.append(t)
        at = 3
        while at + 2 <= len(payload):
            ty, ln, body = payload[at], payload[at + 1], at + 2
            if ln >= 252:
                ln, body = int.from_bytes(payload[at + 1:at + 3], "big") & 0x3FF, at + 3
            item = payload[body:body + ln]
            if (ty == 1 and ln == 32 or ty == 2 and ln == 20) and (not self.closes or self.closes[-1] != t):
                self.closes.append(t)
            if ty == 2 and ln == 20 and len(item) == ln:
                self.fractions.append((t, item[0], int.from_bytes(item[8:12], "big")))
            if ty == 1 and ln in (12, 32) and len(item) == ln:
                sent = int.from_bytes(item[8:12], "big")
                self.srs.setdefault(sent, t)
                if ln == 32:
                    self.blocks.append((t, sent, int.from_bytes(item[24:28], "big"),
                                        int.from_bytes(item[28:32], "big")))
                    # Fraction lost (of 255) and jitter (ms) of what the other side received.
                    self.fractions.append((t, item[12], int.from_bytes(item[20:24], "big")))
            at = body + ln

    def jitter_series(self):
        """RFC 3550 jitter (ms) after each packet, of transit = capture - send:
        over every packet (self.every), and over the pairs the transport's
        receiver takes (self.jit): a new packet (not a retransmission, its
        sequence ahead of the highest) against the new packet before it, when
        their send times differ and |D| < 5 s."""
        j, last, every = 0.0, None, []
        k, prev, high, taken = 0.0, None, None, []
        for t, s, q, resent in zip(self.t, self.sent, self.seq, self.resent):
            if s is not None:
                transit = (t - s) * 1000
                if last is not None:
                    j += (abs(transit - last) - j) / 16
                last = transit
                if q is not None and not resent and (high is None or q > high):
                    high = q
                    if prev is not None and s != prev[0]:
                        d = abs(transit - prev[1])
                        if d < 5000:
                            k += (d - k) / 16
                    prev = (s, transit)
            every.append(j)
            taken.append(k)
        self.every, self.jit = every, taken

    def jitter(self, t1, series=None):
        i = bisect.bisect_right(self.t, t1) - 1
        return (series or self.jit)[i] if i >= 0 else None

    def span_loss(self, h0, h1, t1):
        """Percent of the first transmissions with a sequence in (h0, h1] (a
        receiver's extended highest sequences, placed on the wire's unwrapped
        ones near t1) that never showed on the wire."""
        b = bisect.bisect_right(self.t, t1)
        near = [self.seq[i] for i in range(max(0, b - 200), b) if self.seq[i] is not None]
        if h1 <= h0 or not near:
            return None
        base = near[-1] - ((near[-1] - h1) % 65536)
        if near[-1] - base > 32768:
            base += 65536
        lo, hi = base - (h1 - h0), base
        got = {self.seq[i] for i in range(len(self.t))
               if self.first[i] and self.seq[i] is not None and lo < self.seq[i] <= hi}
        return 100.0 * (hi - lo - len(got)) / (hi - lo)

    def interval_loss(self, t0, t1):
        """Percent of first transmissions lost between two reports of the
        receiver (captured at t0 and t1): those above the highest sequence
        captured by t0, up to the highest captured by t1."""
        a, b = bisect.bisect_right(self.t, t0), bisect.bisect_right(self.t, t1)
        before = [self.seq[i] for i in range(a) if self.first[i] and self.seq[i] is not None]
        inside = [self.seq[i] for i in range(a, b) if self.first[i] and self.seq[i] is not None]
        if not before or not inside:
            return None
        low = max(before)
        got = {q for q in inside if q > low}
        expected = max(inside) - low
        return 100.0 * (expected - len(got)) / expected if expected > 0 else None


def counts_loss(figs, i, key):
    """The loss (percent) of a link over the 5 s before figure i from the
    peer's counts (cumulative lost, extended highest sequence of its last
    report), against the last figure 5 s before (the figures' reads run a
    little late) with a report, or early on the first with one: (percent,
    highest then, highest now); None without two reports apart."""
    now = figs[i]["channel"].get(key)
    if not now or not now[1]:
        return None
    t = figs[i]["wall"] / 1000.0
    before = [f["channel"][key] for f in figs[:i] if f["channel"].get(key) and f["channel"][key][1]]
    early = [f["channel"][key] for f in figs[:i]
             if f["wall"] / 1000.0 <= t - 4.8 and f["channel"].get(key) and f["channel"][key][1]]
    then = early[-1] if early else before[0] if before else None
    if then is None or now[1] <= then[1]:
        return None
    return 100.0 * (now[0] - then[0]) / (now[1] - then[1]), then[1], now[1]


def last_before(times, t1):
    i = bisect.bisect_right(times, t1) - 1
    return times[i] if i >= 0 else None


def freshness(S, R, t1, slack=0.0):
    """The channel's freshness count at t1 from the wire: 5, less one per whole
    1200 ms since the later of its last report (the close of the interval
    whose last media arrival it keeps, media flowing) and the last TVCP packet
    that reached it."""
    ends = [x for x in (last_before(S.closes, t1), last_before(R.tvcp, t1)) if x is not None]
    if not ends:
        return 5
    return max(0, 5 - int(max(0.0, t1 - max(ends) + slack) * 1000 // 1200))


def round_trip(S, R, offsets, sender, other, t1):
    """The wire's RTT (ms) of the round trip that the sender's figure at t1
    measured: the other side's last report with a block captured before t1
    echoes one of the sender's reports; the send-to-capture delay of that
    report on S (its send-time field is the sender's monotonic ms) plus that of
    the answer on R (its own send-time field, the other side's clock)."""
    def delay(captured, field, clock):
        # The field holds the low 32 bits of the sender's monotonic ms.
        mono = captured * 1000 - offsets[clock]
        return mono - (field + round((mono - field) / 2 ** 32) * 2 ** 32)

    for t, sent, lsr, dlsr in reversed(R.blocks):
        if t > t1 or not lsr or lsr not in S.srs:
            continue
        return delay(S.srs[lsr], lsr, sender) + delay(t, sent, other)
    return None


def unwrap(values):
    out, base, last = [], 0, None
    for v in values:
        if v is None:
            out.append(None)
            continue
        if last is not None and v < last - 32768:
            base += 65536
        elif last is not None and v > last + 32768:
            base -= 65536
        last = v
        out.append(v + base)
    return out


def read_wire(pcap, offsets, links):
    """links: name -> (sender name, match(src, sport, dst, dport))."""
    fields = ["frame.time_epoch", "ip.src", "udp.srcport", "ip.dst", "udp.dstport", "udp.length", "tvm.valid",
              "tvm.type", "tvm.sendtime", "tvm.seq", "tvm.flag", "rtp.ssrc", "rtp.p_type", "udp.payload"]
    cmd = ["tshark", "-o", "udp.try_heuristic_first:TRUE", "-X", "lua_script:" + LUA, "-r", pcap, "-T", "fields",
           "-E", "separator=\t", "-E", "occurrence=f"]
    for f in fields:
        cmd += ["-e", f]
    text = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    out = {n: Link(n) for n in links}
    raw = {n: [] for n in links}
    for line in text.splitlines():
        v = line.split("\t")
        if len(v) < len(fields) or v[6] != "1" or v[7] == "":
            continue
        src, sport, dst, dport = v[1], int(v[2]), v[3], int(v[4])
        for n, (sender, match) in links.items():
            if match(src, sport, dst, dport):
                if v[7] == "5":
                    out[n].add_tvcp(float(v[0]), bytes.fromhex(v[13].replace(":", "")))
                else:
                    raw[n].append(v)
                break
    for n, rows in raw.items():
        sender = links[n][0]
        off = offsets[sender] / 1000.0
        # One sequence space a sender; padding (type 6) and keep-alives without one take no part.
        seqs = unwrap([int(v[9]) if v[9] and v[7] != "6" and not (v[7] == "7" and v[9] == "0") else None
                       for v in rows])
        for v, seq in zip(rows, seqs):
            t = float(v[0])
            sent = stamp = None
            if v[8]:
                # The low 32 bits of the sender's monotonic ms, near the capture.
                mono = t * 1000 - offsets[sender]
                s = int(v[8])
                stamp = s + round((mono - s) / 2 ** 32) * 2 ** 32
                sent = stamp / 1000.0 + off
            flag = int(v[10], 0) if v[10] else None
            ssrc = int(v[11], 0) if v[11] else None
            pt = int(v[12]) if v[12] else None
            # The TVM payload: the UDP payload less the 12-byte header.
            out[n].add(t, max(0, int(v[5]) - 8 - 12), int(v[5]) + 20, sent, seq, flag, ssrc, pt, stamp)
        out[n].jitter_series()
    return out


def read_ms(fig, offset):
    """The monotonic ms of a figure's kbit/s read: the one its time falls in,
    or the earlier one the peer read just before the statistics call (the
    meters read microseconds after it)."""
    at = math.floor(fig["wall"] - offset)
    back = (at - fig["readMono"]) % 2 ** 32 if "readMono" in fig else 0
    return at - back if back <= 1000 else at


def wall_less_mono(wire):
    """The wall clock less the monotonic one (ms, one for every process of the
    host), from the capture: a header's send time is the whole ms of its
    stamp, taken just before the send, so capture less send time runs from
    the offset to 1 ms above it plus the way to lo, and its least over
    thousands of packets lies microseconds above the offset. The printed
    offsets are whole ms, up to 1 ms off. Per link and over all."""
    per = {n: min((t * 1000 - m for t, m in zip(L.t, L.stamp) if m is not None), default=None)
           for n, L in wire.items()}
    known = [v for v in per.values() if v is not None]
    return (min(known) if known else None), per


# ---- files ----

def lines(path):
    with open(path) as f:
        return [l for l in f.read().splitlines() if l.strip()]


def first_json(path, key):
    for l in lines(path):
        if l.startswith("{"):
            d = json.loads(l)
            if key in d:
                return d
    raise SystemExit("%s: no line with %s" % (path, key))


def remote_of(stats):
    r = stats.get("remoteactor") or []
    return r[0] if r else {}


def fnum(text, default=None):
    try:
        return float(text)
    except (TypeError, ValueError):
        return default


def y4m_frames(path, limit=None):
    with open(path, "rb") as f:
        header = f.readline().split()
        w = int([h for h in header if h.startswith(b"W")][0][1:])
        h = int([x for x in header if x.startswith(b"H")][0][1:])
        size = w * h * 3 // 2
        frames = []
        while limit is None or len(frames) < limit:
            line = f.readline()
            if not line.startswith(b"FRAME"):
                break
            data = f.read(size)
            if len(data) < size:
                break
            frames.append(np.frombuffer(data[:w * h], dtype=np.uint8).reshape(h, w))
    return w, h, frames


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--voices", required=True)
    ap.add_argument("--seconds", type=int, required=True)
    ap.add_argument("--host", required=True)
    ap.add_argument("--host-b")
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--p2p", action="store_true")
    ap.add_argument("--relay-out")
    ap.add_argument("--known", action="append", default=[],
                    help="a check (a part of its name) known NOT met: reported, not failing the run")
    o = ap.parse_args()
    d = o.dir
    start = {w: first_json(os.path.join(d, w + ".out"), "port") for w in "ab"}
    offsets = {w: start[w]["wallMinusMono"] for w in "ab"}
    if o.p2p:
        ha, hb = o.host, o.host_b
        links = {"a>b": ("a", lambda s, sp, t, tp: s == ha and t == hb),
                 "b>a": ("b", lambda s, sp, t, tp: s == hb and t == ha)}
        send, recv = {"a": "a>b", "b": "b>a"}, {"a": "b>a", "b": "a>b"}
        answers = {"a": "b", "b": "a"}
    else:
        relay = first_json(o.relay_out, "port")
        offsets["relay"] = relay["wallMinusMono"]
        pa, pb, pr = start["a"]["port"], start["b"]["port"], o.port
        links = {"a>r": ("a", lambda s, sp, t, tp: sp == pa and tp == pr),
                 "r>a": ("relay", lambda s, sp, t, tp: tp == pa and sp == pr),
                 "b>r": ("b", lambda s, sp, t, tp: sp == pb and tp == pr),
                 "r>b": ("relay", lambda s, sp, t, tp: tp == pb and sp == pr)}
        send, recv = {"a": "a>r", "b": "b>r"}, {"a": "r>a", "b": "r>b"}
        answers = {"a": "relay", "b": "relay"}
    wire = read_wire(os.path.join(d, "lo.pcapng"), offsets, links)
    print("== %s: %s" % (o.case, ", ".join("%s %d packets" % (n, len(l.t)) for n, l in wire.items())))
    offset, per_link = wall_less_mono(wire)
    if offset is None:
        raise ValueError("no TVM send times on the wire")
    # Each printed offset is whole ms less whole ms: within 1 ms of the true one.
    check("%s: wall less monotonic from the capture" % o.case, all(abs(offset - v) < 1 for v in offsets.values()),
          "%.3f ms (least per link: %s; printed: %s)" % (
              offset, ", ".join("%s %s" % (n, "-" if v is None else "%.3f" % v) for n, v in per_link.items()),
              ", ".join("%s %d" % kv for kv in offsets.items())))
    figs = {w: [json.loads(l) for l in lines(os.path.join(d, w + ".jsonl"))] for w in "ab"}
    t0 = min(f[0]["wall"] for f in figs.values() if f) / 1000.0

    # Per peer and second, the printed figures beside the wire's.
    table = open(os.path.join(d, "wire.txt"), "w")
    table.write("peer second | kbit/s send wire recv wire | loss 5 s (counts) send wire recv wire | "
                "rtt wire (round trip, 5 s) | jitter send wire (every packet) recv wire (every packet) | state wire\n")
    for w in "ab":
        S, R = wire[send[w]], wire[recv[w]]
        bad = {k: [] for k in ("kbps", "loss", "rtt", "jitter", "state", "amos", "vmos")}
        counted = 0
        for i, f in enumerate(figs[w]):
            t = f["wall"] / 1000.0
            sec = t - t0
            if sec < FROM:
                continue
            counted += 1
            c = f["channel"]
            now = read_ms(f, offset)
            ws, wr = S.kbps(t, now, offset, "send"), R.kbps(t, now, offset, "recv")
            # The loss over the 5 s before from the peer's counts, the wire's over the same sequences.
            (ms, ls), (mr, lr) = [(None, None) if span is None else (span[0], L.span_loss(span[1], span[2], t))
                                  for span, L in ((counts_loss(figs[w], i, "sendCounts"), S),
                                                  (counts_loss(figs[w], i, "recvCounts"), R))]
            ds, dr = S.delay(t), R.delay(t)
            trip = round_trip(S, R, offsets, w, answers[w], t)
            # The jitter figures are those of the last closed intervals: the other side's last report
            # about S, and the peer's own last report (its receiver closed the interval of R then).
            js = S.jitter(last_before([x[0] for x in R.fractions], t) or t)
            jr = R.jitter(last_before(S.closes, t) or t)
            l10 = R.loss(t, 10.0)
            fresh = freshness(S, R, t)
            state = eval_netw_status(0, round(l10), round(jr), fresh) if l10 is not None and jr is not None else None
            table.write("%s %5.1f | %d %.0f %d %.0f | %s %s %s %s | %d %s %s | %d %s (%s) %d %s (%s) | %d/%d %s\n" % (
                w, sec, c["sendKbps"], ws, c["recvKbps"], wr, fmt(ms), fmt(ls), fmt(mr), fmt(lr),
                c["rtt"], fmt(trip), fmt(None if ds is None or dr is None else ds + dr), c["sendJitter"], fmt(js),
                fmt(S.jitter(last_before([x[0] for x in R.fractions], t) or t, S.every)), c["recvJitter"], fmt(jr),
                fmt(R.jitter(last_before(S.closes, t) or t, R.every)), f["netState"], f.get("channelState", -1),
                fmt(state)))
            for mine, theirs, what in ((c["sendKbps"], ws, "send"), (c["recvKbps"], wr, "recv")):
                if not (theirs > 0 and abs(mine - theirs) <= 0.05 * theirs):
                    bad["kbps"].append("%.0fs %s %d/%.0f" % (sec, what, mine, theirs))
            for mine, theirs, what in ((ms, ls, "send"), (mr, lr, "recv")):
                if mine is None or theirs is None or abs(mine - theirs) > 2:
                    bad["loss"].append("%.0fs %s %s/%s" % (sec, what, fmt(mine), fmt(theirs)))
            if trip is None or abs(c["rtt"] - trip) > 25:
                bad["rtt"].append("%.0fs %d/%s" % (sec, c["rtt"], fmt(trip)))
            for mine, theirs, what in ((c["sendJitter"], js, "send"), (c["recvJitter"], jr, "recv")):
                if theirs is None or abs(mine - theirs) > max(3.0, 0.2 * theirs):
                    bad["jitter"].append("%.0fs %s %d/%s" % (sec, what, mine, fmt(theirs)))
            got = f.get("channelState", -1)
            if state is None:
                bad["state"].append("%.0fs no wire figures" % sec)
            elif got != state:
                # One step at a boundary: of the loss, the jitter or the age (the figure is read a
                # little after its wall time).
                near = {eval_netw_status(0, max(0, round(l10) + dl), max(0, round(jr) + dj), freshness(S, R, t, da))
                        for dl in (-1, 0, 1) for dj in (-2, 0, 2) for da in (-0.05, 0, 0.05)}
                if not (abs(got - state) == 1 and got in near):
                    bad["state"].append("%.0fs %d/%d" % (sec, got, state))
            a = f.get("audio")
            if a and a["recvKbps"]:
                e = fnum(a["expand"].split("/")[0])
                if e is None or abs(a["tmos"] - audio_tmos(e)) > 0.01:
                    bad["amos"].append("%.0fs %s of %s" % (sec, a["tmos"], a["expand"]))
            elif sec >= FROM + 1:
                bad["amos"].append("%.0fs no audio report" % sec)
            v = f.get("video")
            if v:
                want = 1.0 if v["recvKbps"] == 0 and v["recvFps"] == 0 and v["renderFps"] == 0 else \
                    video_tmos(v["renderFps"], v["rtt"], v["discont"])
                if abs(v["tmos"] - want) > 0.01:
                    bad["vmos"].append("%.0fs %s/%.2f" % (sec, v["tmos"], want))
            else:
                bad["vmos"].append("%.0fs no video report" % sec)
        for k, what in (("kbps", "kbit/s within 5 %"), ("loss", "loss within 2 points"),
                        ("rtt", "RTT within 25 ms"), ("jitter", "jitter within 20 % or 3 ms"),
                        ("state", "network state"), ("amos", "audio TMOS formula"),
                        ("vmos", "video TMOS formula")):
            check("%s %s: %s" % (o.case, w.upper(), what), counted > 0 and not bad[k],
                  "%d seconds%s" % (counted, "; off: " + ", ".join(bad[k][:4]) if bad[k] else ""))
    table.close()
    # Each report the other side sent about a peer's send link beside the wire
    # over that report's own interval (the figures above are the last report's).
    with open(os.path.join(d, "reports.txt"), "w") as rep:
        rep.write("peer second | fraction lost %, wire over the interval | jitter, wire (the receiver's "
                  "pairs, every packet)\n")
        for w in "ab":
            S, R = wire[send[w]], wire[recv[w]]
            for (p0, _, _), (p1, frac, jit) in zip(R.fractions, R.fractions[1:]):
                rep.write("%s %5.1f | %.1f %s | %d %s %s\n" % (
                    w, p1 - t0, frac * 100 / 255.0, fmt(S.interval_loss(p0, p1)), jit, fmt(S.jitter(p1)),
                    fmt(S.jitter(p1, S.every))))

    # The RTP streams per direction.
    streams = subprocess.run(["tshark", "-o", "udp.try_heuristic_first:TRUE", "-X", "lua_script:" + LUA, "-r",
                              os.path.join(d, "lo.pcapng"), "-q", "-z", "rtp,streams"],
                             capture_output=True, text=True).stdout
    open(os.path.join(d, "tshark-streams.txt"), "w").write(streams)
    for n, l in wire.items():
        audio = {s for (s, pt), k in l.rtp.items() if pt in AUDIO_PTS and k > 10}
        video = {s for (s, pt), k in l.rtp.items() if pt in VIDEO_PTS and k > 10}
        check("%s %s: one opus and one H264-SVC SSRC" % (o.case, n), len(audio) == 1 and len(video) == 1,
              "opus %s, H264-SVC %s (payload types %s)" % (sorted(hex(s) for s in audio), sorted(hex(s) for s in video),
                                                          sorted({pt for (_, pt) in l.rtp})))

    if o.case == "cap":
        S = wire[send["a"]]
        # Every second of the link from 5 s on: the IP bytes of its media packets.
        ends = [t0 + FROM + k for k in range(1, int(o.seconds - FROM) + 1)]
        worst = max((S.ip_kbps(t) for t in ends), default=0)
        check("cap: A's wire under 600 kbit/s", 0 < worst <= 600, "highest second %.0f kbit/s (IP)" % worst)
        # The levels A sends (the sum of the four layers' bytes), each second: from 5 s on they
        # fall below those B asked for (uncapped, A sends all it is asked).
        sums = [(f["wall"] / 1000.0 - t0, sum(f["sending"]), sum(f["asked"])) for f in figs["a"]]
        later = [(v, a) for t, v, a in sums if t >= FROM]
        check("cap: A's levels fall", later and any(v < a for v, a in later),
              "levels sent %s, asked %s" % ([v for _, v, _ in sums], [a for _, _, a in sums]))

    if o.case == "clean":
        for talker, listener in (("a", "b"), ("b", "a")):
            r = subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tests", "tools", "call_recording_check.py"),
                                os.path.join(d, listener + "-heard.wav"), "0.8",
                                os.path.join(o.voices, talker + ".wav")], capture_output=True, text=True)
            check("clean %s hears %s: correlation >= 0.8" % (listener.upper(), talker.upper()), r.returncode == 0,
                  r.stdout.strip() or r.stderr.strip()[-200:])
        for talker, listener in (("a", "b"), ("b", "a")):
            seen = os.path.join(d, listener + "-seen.y4m")
            if not os.path.exists(seen) or os.path.getsize(seen) < 100:
                check("clean %s sees %s: pictures >= 30 dB" % (listener.upper(), talker.upper()), False, "no pictures")
                continue
            pw, ph, pattern = y4m_frames(os.path.join(o.voices, talker + "-pattern.y4m"))
            sw, sh, frames = y4m_frames(seen)
            if (sw, sh) != (pw, ph) or not frames:
                check("clean %s sees %s: pictures >= 30 dB" % (listener.upper(), talker.upper()), False,
                      "%d pictures of %dx%d, the pattern %dx%d" % (len(frames), sw, sh, pw, ph))
                continue
            small = np.stack([p[::4, ::4].astype(np.float32) for p in pattern])
            # Pictures from 5 s on (24 a second), every sixth: each against its best match in the pattern.
            picked = frames[int(FROM * 24)::6] or frames[-1:]
            values = []
            for f in picked:
                k = int(np.argmin(np.mean((small - f[::4, ::4].astype(np.float32)) ** 2, axis=(1, 2))))
                values.append(psnr(f, pattern[k]))
            check("clean %s sees %s: pictures >= 30 dB" % (listener.upper(), talker.upper()), min(values) >= 30,
                  "%d pictures, PSNR-Y lowest %.1f dB, median %.1f dB" % (len(values), min(values),
                                                                        float(np.median(values))))

    # B's statistics JSON every second; the poll's replies.
    bad, n = [], 0
    for f in figs["b"]:
        n += 1
        try:
            j = json.loads(f["json"])
        except (KeyError, ValueError) as e:
            bad.append("%.0fs no JSON (%s)" % (f["wall"] / 1000.0 - t0, e))
            continue
        r = remote_of(j) if isinstance(j, dict) else {}
        if not r:
            bad.append("%.0fs no remote actor" % (f["wall"] / 1000.0 - t0))
            continue
        sw, sh = fnum(r.get("videoSubW"), -1), fnum(r.get("videoSubH"), -1)
        rw, rh = fnum(r.get("videoRecvW"), 0), fnum(r.get("videoRecvH"), 0)
        vt, vb, pm = fnum(r.get("videoTmos"), 0), fnum(r.get("videoRecvBr"), 0), fnum(r.get("videoPmos"), -1)
        want = pmos(rw, rh, sw, sh) if vt != 0 and vb != 0 else 0.0
        if f["wall"] / 1000.0 - t0 >= FROM and ((sw, sh) != LAYER or abs(pm - want) > 0.01):
            bad.append("%.0fs %sx%s PMOS %s/%.2f" % (f["wall"] / 1000.0 - t0, r.get("videoSubW"),
                                                     r.get("videoSubH"), r.get("videoPmos"), want))
    check("%s B: statistics JSON each second" % o.case, n >= o.seconds - 2 and not bad,
          "%d lines%s" % (n, "; off: " + ", ".join(bad[:4]) if bad else ""))
    for w in "ab":
        replies = [json.loads(l) for l in lines(os.path.join(d, w + "-poll.jsonl"))]
        ok = 0
        for r in replies:
            try:
                body = json.loads(r["reply"])
                ok += isinstance(body, dict) and "kelvrajson" in body
            except (KeyError, ValueError):
                pass
        check("%s %s: a parsable poll reply each second" % (o.case, w.upper()),
              replies and ok == len(replies) and len(replies) >= o.seconds - 2,
              "%d of %d replies" % (ok, len(replies)))
    for dname in ("A-B", "B-A"):
        path = os.path.join(d, "callq-%s.txt" % dname)
        if os.path.exists(path):
            print("wexo-callq %s: %s" % (dname, " ".join(lines(path)[-3:])[:300]))
    failed = [r for r in results if not r[1]]
    known = [r for r in failed if any(k in r[0] for k in o.known)]
    print("%s: %d checks, %d met, %d NOT met%s" % (o.case, len(results), len(results) - len(failed), len(failed),
                                                  " (%d of them known)" % len(known) if known else ""))
    return 1 if len(failed) > len(known) else 0


def fmt(v):
    return "-" if v is None else "%.1f" % v


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (OSError, ValueError, KeyError) as e:
        # A run's file missing or cut short: say which, not a trace.
        print("verify-session.py: %s" % e, file=sys.stderr)
        sys.exit(1)
