#!/usr/bin/python3
# Reads wexo-tvm-bwe-sim's CSV with NumPy: recomputes the bottleneck's queue
# row by row from the bytes that entered it and its capacity (a FIFO drained
# at the capacity: from one row to the next the backlog grows by the new
# bytes' sending time and shrinks by 100 ms, exactly while it does not run
# empty), the send rate from the bytes and the receiver's 2-second incoming
# rate from the payload bytes of the last 20 rows; then prints the figures.
#
#   tvm_bwe_sim_check.py CSV CAPS SECONDS START
#
# Figures per phase, from 8 s after a drop and 15 s after a rise (the start
# is a rise from START), each asserted: every row's estimate within
# 0.7-1.15 x capacity and the queue's 95th percentile within 250 ms. On an
# open link (capacity 0) the phase's estimate mean is printed.
import sys

import numpy

COLUMNS = ["time_ms", "cap_kbps", "sent_kbps", "incoming_kbps", "estimate_kbps", "queue_ms", "state", "region",
           "status", "announced_kbps", "trend", "rtt_ms", "fraction_lost", "loss_pct", "loss_cut", "sent_bytes",
           "dropped_bytes", "recv_bytes"]


def fail(why):
    print("FAIL:", why)
    sys.exit(1)


def main():
    path, caps, seconds, start = sys.argv[1], [int(c) for c in sys.argv[2].split(",")], int(sys.argv[3]), \
        int(sys.argv[4])
    with open(path) as f:
        header = f.readline().strip().split(",")
    if header != COLUMNS:
        fail("columns %s" % header)
    t = numpy.loadtxt(path, delimiter=",", skiprows=1)
    col = {name: t[:, i] for i, name in enumerate(COLUMNS)}
    phase_ms = seconds * 1000
    total = phase_ms * len(caps)
    if not numpy.array_equal(col["time_ms"], numpy.arange(100, total + 1, 100)):
        fail("a row every 100 ms up to %d" % total)
    want_caps = numpy.array([caps[min(int(x // phase_ms), len(caps) - 1)] for x in col["time_ms"]])
    if not numpy.array_equal(col["cap_kbps"], want_caps):
        fail("capacity schedule")

    # Send rate: the bytes of the row.
    if numpy.abs(col["sent_kbps"] - col["sent_bytes"] * 8 / 100).max() > 0.006:
        fail("sent_kbps is not sent_bytes x 8 / 100 ms")

    # The queue, one row from the one before.
    cap = col["cap_kbps"]
    queue = col["queue_ms"]
    accepted = col["sent_bytes"] - col["dropped_bytes"]
    if (accepted < 0).any():
        fail("more dropped than sent")
    steady = numpy.concatenate(([False], cap[1:] == cap[:-1])) & (cap > 0)
    service = numpy.where(cap > 0, accepted * 8 / numpy.maximum(cap, 1), 0)
    previous = numpy.concatenate(([0.0], queue[:-1]))
    model = numpy.maximum(0.0, previous + service - 100)
    # Each packet's sending time is a whole microsecond, rounded up.
    slack = 0.001 * (accepted / 140 + 2)
    busy = steady & (previous >= 100)
    if (numpy.abs(queue - model)[busy] > slack[busy]).any():
        i = numpy.argmax(numpy.where(busy, numpy.abs(queue - model) - slack, -1))
        fail("queue at %d ms: %.3f, recomputed %.3f" % (col["time_ms"][i], queue[i], model[i]))
    # A row in which the queue ran empty keeps at most what came after.
    rest = steady & ~busy
    if ((queue - model)[rest] < -slack[rest]).any() or ((queue - model)[rest] > service[rest] + slack[rest]).any():
        fail("queue of a row that ran empty")
    if (queue[cap == 0] != 0).any():
        fail("a queue on an open link")

    # The incoming rate over the last 2 s of payload.
    recv = col["recv_bytes"]
    window = numpy.convolve(recv, numpy.ones(20))[:len(recv)] * 8 / 2000
    inc = col["incoming_kbps"]
    late = numpy.arange(len(recv)) >= 20
    off = numpy.abs(inc - window)[late] - (0.03 * window[late] + 10)
    if (off > 0).any():
        i = numpy.nonzero(late)[0][numpy.argmax(off)]
        fail("incoming at %d ms: %.1f, recomputed %.1f" % (col["time_ms"][i], inc[i], window[i]))

    ok = True
    for p, c in enumerate(caps):
        begin, end = p * phase_ms, (p + 1) * phase_ms
        before = start if p == 0 else caps[p - 1]
        drop = c != 0 and (before == 0 or c < before)
        settle = 8000 if drop else 15000
        if settle >= phase_ms:
            settle = phase_ms * 3 // 4
        rows = (col["time_ms"] > begin + settle) & (col["time_ms"] <= end)
        est = col["estimate_kbps"][rows]
        if c == 0:
            print("phase %d open: estimate mean %.0f kbit/s" % (p + 1, est.mean()))
            continue
        ratio = est / c
        p95 = numpy.percentile(queue[rows], 95)
        print("phase %d cap %d from %d ms: estimate %.2f-%.2f x capacity (mean %.3f), queue p95 %.0f ms" %
              (p + 1, c, begin + settle, ratio.min(), ratio.max(), ratio.mean(), p95))
        if ratio.min() < 0.7 or ratio.max() > 1.15:
            print("estimate outside 0.7-1.15 x %d kbit/s" % c)
            ok = False
        if p95 > 250:
            print("queue p95 %.0f ms above 250 ms" % p95)
            ok = False
    sys.exit(0 if ok else 1)


main()
