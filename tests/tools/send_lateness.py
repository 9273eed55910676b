#!/usr/bin/python3
"""How far behind its own schedule a sender put its RTP on the wire.

A packet's lateness is its capture time less the time its RTP timestamp
says it was due, both from the stream's first packet, less the least of
them: a punctual sender of 20 ms packets on 21.3 ms device cycles spreads
them over one cycle (about 20 ms); more is the sender's thread running
late, which the listener's jitter buffer rightly answers with delay. On a
loopback capture that is the sending party's doing alone: the capture sees
a datagram when it is sent.

    send_lateness.py PCAP PORT...   a line per RTP stream to each port
"""
import subprocess
import sys

CLOCKS = (8000, 16000, 48000, 90000)


def lateness(rows):
    """rows: (time s, sequence number, RTP timestamp) in capture order.
    Returns (clock Hz, lateness of each packet in ms, least first = 0),
    the clock read off the stream as the nearest usual RTP clock."""
    if len(rows) < 2:
        return None, []
    # Unwrap the 32-bit timestamps along the capture order.
    ts, base, prev = [], 0, rows[0][2]
    for _, _, t in rows:
        d = (t - prev) & 0xFFFFFFFF
        if d >= 0x80000000:
            d -= 0x100000000
        base += d
        prev = t
        ts.append(base)
    span_t = rows[-1][0] - rows[0][0]
    span_ts = ts[-1] - ts[0]
    if span_t <= 0 or span_ts <= 0:
        return None, []
    clock = min(CLOCKS, key=lambda c: abs(c - span_ts / span_t))
    late = [1000.0 * ((r[0] - rows[0][0]) - (t - ts[0]) / clock) for r, t in zip(rows, ts)]
    low = min(late)
    return clock, [v - low for v in late]


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(p / 100.0 * len(s)))]


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip().splitlines()[-1].strip(), file=sys.stderr)
        return 2
    pcap = argv[1]
    for port in argv[2:]:
        out = subprocess.run(["tshark", "-r", pcap, "-d", "udp.port==%s,rtp" % port,
                              "-Y", "udp.dstport==%s && rtp && !icmp" % port,
                              "-T", "fields", "-e", "frame.time_epoch", "-e", "rtp.seq", "-e", "rtp.timestamp",
                              "-e", "rtp.p_type"], capture_output=True, text=True)
        rows = {}
        for line in out.stdout.splitlines():
            f = line.split("\t")
            if len(f) == 4 and f[0] and f[3]:
                rows.setdefault(f[3], []).append((float(f[0]), int(f[1]), int(f[2])))
        if not rows:
            print("RTP to %s: no packets on the capture" % port)
            continue
        # The media stream: the payload type with the most packets (not
        # the telephone events beside it).
        pt, media = max(rows.items(), key=lambda kv: len(kv[1]))
        clock, late = lateness(media)
        if clock is None:
            print("RTP to %s: too few packets" % port)
            continue
        print("RTP to %s (payload type %s, %d packets, clock %d Hz): sent up to %.1f ms behind the "
              "timestamps' schedule (median %.1f, 99th percentile %.1f)" %
              (port, pt, len(media), clock, max(late), percentile(late, 50), percentile(late, 99)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
