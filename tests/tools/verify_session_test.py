#!/usr/bin/python3
"""scripts/verify-session.py's wire figures on made-up links: the jitter over
the pairs the transport's receiver takes (bursts sharing a send time,
retransmissions, late packets, a gap of 5 s or more) beside every packet's,
and the loss over a span of a receiver's extended highest sequences (gaps,
a retransmitted loss, the sequence wrap) from the peer's counts, and the
kbit/s over the transport's meter's window at its edges (whole monotonic ms,
a send stage's delay) with the wall-less-monotonic offset from send times."""
import importlib.util
import math
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("verify_session", os.path.join(HERE, "..", "..", "scripts",
                                                                             "verify-session.py"))
vs = importlib.util.module_from_spec(spec)
spec.loader.exec_module(vs)


def link(rows):
    """rows: (capture s, send s, sequence, flag); one IP size for all."""
    L = vs.Link("x")
    for t, s, q, flag in rows:
        L.add(t, 100, 148, s, q, flag, None, None)
    L.jitter_series()
    return L


def bursts(n, spread_ms, period_ms=20.0, per=3, seq0=0):
    """n bursts of per packets sharing a send time, captured spread_ms apart
    after a constant 10 ms of transit."""
    rows, q = [], seq0
    for b in range(n):
        s = 100.0 + b * period_ms / 1000.0
        for k in range(per):
            rows.append((s + 0.010 + k * spread_ms / 1000.0, s, q, 0))
            q += 1
    return rows


def ewma(ds):
    j = 0.0
    for d in ds:
        j += (d - j) / 16
    return j


def jitter_cases():
    # Each burst's first packet arrives (per - 1) * spread after the last one of the burst before
    # would if it kept its transit: the receiver takes one pair a burst, |D| = 2 ms.
    n = 50
    rows = bursts(n, 1.0)
    every = ewma(([1.0, 1.0, 2.0] * n)[:3 * n - 1])
    # A retransmission and a packet behind the highest sequence, both captured 30 ms late, and a
    # padding packet without a sequence: none of them moves the receiver's figure.
    odd = list(rows)
    odd.insert(10, (odd[9][0] + 0.030, odd[9][1] - 0.040, 4, 0x20))
    odd.insert(20, (odd[19][0] + 0.030, odd[19][1] - 0.040, 7, 0))
    odd.insert(30, (odd[29][0], odd[29][1], None, 0x10))
    # Apart by 5 s or more: no update.
    gap = [(100.010, 100.0, 0, 0), (100.030, 100.020, 1, 0), (106.030, 100.040, 2, 0), (106.050, 100.060, 3, 0)]
    return [
        # name, rows, the receiver's pairs, every packet
        ("steady, one packet a send time", bursts(n, 0.0, per=1), 0.0, 0.0),
        ("bursts of three, 1 ms apart", rows, ewma([2.0] * (n - 1)), every),
        ("a retransmission, a late packet, padding", odd, ewma([2.0] * (n - 1)), None),
        ("a gap of 6 s", gap, 0.0, None),
    ]


def loss_cases():
    # 100 first transmissions, 10 of (20, 70] lost, one of them retransmitted, one duplicated.
    lost = {25, 30, 31, 40, 41, 42, 50, 60, 65, 70}
    rows = [(100.0 + q * 0.01, 100.0 + q * 0.01, q, 0) for q in range(100) if q not in lost]
    rows.append((101.5, 100.3, 30, 0x20))
    rows.append((101.6, 100.41, 41, 0x40))
    # Across the wrap: the wire's unwrapped sequences 65500..65599, the receiver's extended highest
    # counting one wrap (65536 + 30); 65530 and 65540 lost.
    wrap = [(100.0 + k * 0.01, 100.0 + k * 0.01, 65500 + k, 0) for k in range(100) if 65500 + k not in (65530, 65540)]
    return [
        # name, rows, h0, h1, percent
        ("ten of fifty lost, one resent", rows, 20, 70, 20.0),
        ("none lost before the span", rows, 0, 20, 0.0),
        ("across the wrap", wrap, 65520, 65536 + 30, 2 * 100.0 / 46),
        ("a receiver two wraps on", wrap, 65520 + 2 * 65536, 65536 * 3 + 30, 2 * 100.0 / 46),
        ("an empty span", rows, 70, 70, None),
    ]


def counts_cases():
    def figs(counts):
        return [{"wall": 1000.0 * (1000 + k) + 7, "channel": {"sendCounts": c}} for k, c in enumerate(counts)]
    grow = [[0, 0]] + [[k * 3, 1000 + k * 60] for k in range(1, 12)]
    return [
        # name, figures, index, (percent, h0, h1) or None
        ("5 s back", figs(grow), 11, (100.0 * 15 / 300, 1360, 1660)),
        ("early on: the first report", figs(grow), 4, (100.0 * 9 / 180, 1060, 1240)),
        ("no report yet", figs(grow), 0, None),
        ("the same report", figs([[0, 0], [2, 500], [2, 500]]), 2, None),
    ]


# Wall less monotonic (ms) and a figure's wall time (s): the read falls 0.75 ms into monotonic ms N.
OFFSET, T1 = 1000.25, 200.0
N = 198999


def kbps_cases():
    # Received: captured (s before T1); the meter's stamp is the ms the packet arrived in.
    recv = [(2.0005, True),     # 2000.5 ms back, stamped N - 2000: held (the 2 s before T1 miss it)
            (2.0008, False),    # stamped N - 2001
            (1.0, True),
            (0.0002, True),     # the read's own ms, captured by T1
            (-0.0001, False)]   # after the figure's time
    # Sent through a 40 ms stage: the meter's stamp is the header's send time (monotonic ms).
    sent = [(N - 2000, 40, True),
            (N - 2001, 40, False),
            (N - 1, 40, True),  # captured after T1, counted when sent
            (N, 40, False),     # the read's own ms, captured after T1
            (N, 0, True)]
    rx = [(T1 - back, None, held) for back, held in recv]
    tx = [((m + OFFSET + delay + 0.3) / 1000.0, m, held) for m, delay, held in sent]
    return [
        # name, side, rows (capture s, stamp, held)
        ("received, at the window's edges", "recv", rx),
        ("sent through a 40 ms stage", "send", tx),
    ]


def read_cases():
    wall = T1 * 1000
    return [
        # name, figure, the meters' read ms
        ("the figure's ms", {"wall": wall}, N),
        ("read in it", {"wall": wall, "readMono": N}, N),
        ("read in the ms before", {"wall": wall, "readMono": N - 1}, N - 1),
        ("monotonic ms past 32 bits", {"wall": wall + 2 ** 32, "readMono": N - 1}, N - 1 + 2 ** 32),
        ("a later ms: the figure's", {"wall": wall, "readMono": N + 1}, N),
    ]


def offset_cases():
    # Send times in whole ms; the capture 0.2-0.9 ms into the ms after the send, 3 us of way to lo.
    def sends(n, extra_ms):
        return [((m + OFFSET + (0.2 + 0.7 * ((m * 7) % 10) / 9.0) + 0.003 + extra_ms) / 1000.0, m)
                for m in range(190000, 190000 + n)]
    return [
        # name, links, the least per link less OFFSET
        ("one link", {"x": sends(50, 0)}, {"x": 0.203}),
        ("a link behind a 40 ms stage", {"x": sends(50, 0), "y": sends(50, 40)}, {"x": 0.203, "y": 40.203}),
    ]


def main():
    bad = 0
    for name, side, rows in kbps_cases():
        L = vs.Link("x")
        for t, m, _ in sorted(rows):
            L.add(t, 100, 148, None, None, 0, None, None, m)
        got, want = L.kbps(T1, N, OFFSET, side), 100 * 8 / 1000.0 / 2 * sum(h for _, _, h in rows)
        ok = math.isclose(got, want)
        print("kbit/s %-42s %.2f: %s" % (name, got, "ok" if ok else "WRONG, want %.2f" % want))
        bad += not ok
    for name, fig, want in read_cases():
        got = vs.read_ms(fig, OFFSET)
        print("read ms %-41s %d: %s" % (name, got, "ok" if got == want else "WRONG, want %d" % want))
        bad += got != want
    for name, rows, want in offset_cases():
        links = {}
        for n, r in rows.items():
            L = links[n] = vs.Link(n)
            for t, m in r:
                L.add(t, 100, 148, None, None, 0, None, None, m)
        least, per = vs.wall_less_mono(links)
        ok = all(math.isclose(per[n] - OFFSET, w, abs_tol=1e-6) for n, w in want.items()) and \
            math.isclose(least - OFFSET, min(want.values()), abs_tol=1e-6)
        print("offset %-42s %.4f: %s" % (name, least - OFFSET, "ok" if ok else "WRONG, want %s" % want))
        bad += not ok
    for name, rows, want, every in jitter_cases():
        L = link(rows)
        got = L.jitter(rows[-1][0] if rows[-1][0] >= L.t[-1] else L.t[-1])
        got_every = L.jitter(L.t[-1], L.every)
        ok = math.isclose(got, want, abs_tol=1e-9) and (every is None or math.isclose(got_every, every, abs_tol=1e-9))
        print("jitter %-42s %.4f (every packet %.4f): %s" % (name, got, got_every,
                                                            "ok" if ok else "WRONG, want %.4f" % want))
        bad += not ok
    for name, rows, h0, h1, want in loss_cases():
        rows = sorted(rows)
        got = link(rows).span_loss(h0, h1, rows[-1][0])
        ok = got is None if want is None else got is not None and math.isclose(got, want, abs_tol=1e-9)
        print("loss %-44s %s: %s" % (name, vs.fmt(got), "ok" if ok else "WRONG, want %s" % vs.fmt(want)))
        bad += not ok
    for name, figs, i, want in counts_cases():
        got = vs.counts_loss(figs, i, "sendCounts")
        ok = got == want if want is None or got is None else \
            math.isclose(got[0], want[0]) and got[1:] == want[1:]
        print("counts %-42s %s: %s" % (name, got, "ok" if ok else "WRONG, want %s" % (want,)))
        bad += not ok
    print("FAILED" if bad else "OK")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
