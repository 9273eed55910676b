#!/usr/bin/python3
"""send_lateness on made-up streams of 20 ms packets, and on a capture that
scapy writes and tshark reads."""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from send_lateness import lateness  # noqa: E402


def stream(times, clock=8000, ts0=1000, seq0=100):
    """Packet k carries 20 ms of audio from ts0 and leaves at times[k]."""
    return [(t, (seq0 + k) & 0xFFFF, (ts0 + k * clock // 50) & 0xFFFFFFFF) for k, t in enumerate(times)]


def cycles(n, cycle_ms=64 / 3.0, stall_at=None, stall_ms=0.0):
    """A sender handing over its 20 ms packets at the end of each 21.3 ms
    device cycle in which they are complete; at cycle stall_at its thread
    runs stall_ms late, then catches up on the cycles that fell due."""
    out, k, c = [], 0, 0
    resume = (stall_at + 1) * cycle_ms + stall_ms if stall_at is not None else 0.0
    while k < n:
        end = (c + 1) * cycle_ms
        while k < n and (k + 1) * 20.0 <= end:
            out.append(10.0 + (max(end, resume) if stall_at is not None and c >= stall_at else end) / 1000.0)
            k += 1
        c += 1
    return out


CASES = [
    # name, rows, clock, worst lateness (ms) and its tolerance
    ("punctual", stream([5.0 + 0.02 * k for k in range(400)]), 8000, 0.0, 1e-6),
    ("framing of 21.3 ms cycles", stream(cycles(400)), 8000, 20.0, 1e-6),
    # Cycle 149 ends at 3200 ms and hands over packet 158, complete since
    # 3180 ms (20 ms of framing), and 159: 158 leaves 20 + 50 ms late.
    ("a 50 ms stall caught up", stream(cycles(400, stall_at=149, stall_ms=50.0)), 8000, 70.0, 1e-6),
    ("the timestamp wraps", stream([5.0 + 0.02 * k for k in range(400)], ts0=0xFFFFFFFF - 8 * 160), 8000, 0.0, 1e-6),
    ("a 48 kHz clock", stream(cycles(400, stall_at=44, stall_ms=30.0), clock=48000), 48000, 50.0, 1e-6),
]


def main():
    bad = 0
    for name, rows, clock, worst, tol in CASES:
        got_clock, late = lateness(rows)
        ok = got_clock == clock and abs(max(late) - worst) <= tol and min(late) == 0.0
        print("%-28s clock %s worst %.2f ms: %s" % (name, got_clock, max(late), "ok" if ok else "WRONG, want %d %.1f" %
                                                    (clock, worst)))
        bad += not ok
    if lateness(stream([1.0]))[0] is not None:
        print("one packet: a figure where there is none")
        bad += 1

    # The tool on a capture: a PCMU stream to a port with a 50 ms stall,
    # and telephone events beside it (their timestamps stay on the
    # event's start) that are not the media stream.
    from scapy.all import IP, UDP, Raw, wrpcap, Ether  # noqa: E402
    with tempfile.TemporaryDirectory() as d:
        pkts = []
        for t, seq, ts in stream(cycles(200, stall_at=74, stall_ms=50.0)):
            rtp = bytes([0x80, 0, seq >> 8, seq & 0xFF]) + ts.to_bytes(4, "big") + b"\x11\x22\x33\x44" + b"\xff" * 160
            p = Ether() / IP(src="127.73.1.1", dst="127.73.1.2") / UDP(sport=21504, dport=21506) / Raw(rtp)
            p.time = t
            pkts.append(p)
        for k in range(10):
            seq = 300 + k
            rtp = bytes([0x80, 101, seq >> 8, seq & 0xFF]) + (5000).to_bytes(4, "big") + b"\x11\x22\x33\x44" + b"\x01\x0a\x00\xa0"
            p = Ether() / IP(src="127.73.1.1", dst="127.73.1.2") / UDP(sport=21504, dport=21506) / Raw(rtp)
            p.time = 11.0 + 0.05 * k
            pkts.append(p)
        pkts.sort(key=lambda p: p.time)
        pcap = os.path.join(d, "wire.pcap")
        wrpcap(pcap, pkts)
        tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "send_lateness.py")
        out = subprocess.run(["/usr/bin/python3", tool, pcap, "21506", "21508"], capture_output=True, text=True).stdout
        print(out, end="")
        lines = out.splitlines()
        if not (len(lines) == 2 and lines[0].startswith("RTP to 21506 (payload type 0, 200 packets, clock 8000 Hz): "
                                                        "sent up to 70.0 ms") and
                lines[1] == "RTP to 21508: no packets on the capture"):
            print("the tool's lines are not the stall's")
            bad += 1
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
