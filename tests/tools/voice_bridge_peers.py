#!/usr/bin/python3
"""Two RTP peers of our own around wexo-voice-bridge, on 127.0.0.1 (or $VOICE_BRIDGE_HOST).

  voice_bridge_peers.py PEER1_PORT BRIDGE1_PORT PEER2_PORT [EVENT_PT]

Peer 1 sends 3 s of a 1 kHz tone as PCMU (20 ms packets) to the bridge's
first leg and, with EVENT_PT, telephone event 5 (RFC 4733) in the middle;
peer 2 listens on its port for what the bridge's second leg sends. Prints
"pcmu=N tone_share=F events=E": the PCMU packets peer 2 got, the share of
their energy at 1 kHz, and the telephone events (code 5) it got.
"""
import math
import os
import socket
import struct
import sys
import time

import numpy as np


def ulaw(sample):
    sign = 0x80 if sample < 0 else 0
    magnitude = min(abs(int(sample)), 32635) + 132
    exponent = max(0, min(7, int(math.log2(magnitude)) - 7))
    mantissa = (magnitude >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def unulaw(byte):
    byte = ~byte & 0xFF
    sign = byte & 0x80
    exponent = (byte >> 4) & 0x07
    mantissa = byte & 0x0F
    magnitude = ((mantissa << 3) + 132) << exponent
    magnitude -= 132
    return -magnitude if sign else magnitude


def main():
    peer1, bridge1, peer2 = (int(a) for a in sys.argv[1:4])
    event_pt = int(sys.argv[4]) if len(sys.argv) > 4 else None
    host = os.environ.get("VOICE_BRIDGE_HOST", "127.0.0.1")
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tx.bind((host, peer1))
    rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rx.bind((host, peer2))
    rx.setblocking(False)
    got = []
    seq, ts, n = 0, 0, 0
    start = time.monotonic()
    for k in range(150):
        if event_pt is not None and 60 <= k < 70:
            end = k >= 67
            duration = (k - 59) * 160
            payload = struct.pack("!BBH", 5, (0x80 if end else 0) | 10, duration)
            header = struct.pack("!BBHII", 0x80, (0x80 if k == 60 else 0) | event_pt, seq, 60 * 160, 0x1234)
        else:
            samples = [8000 * math.sin(2 * math.pi * 1000 * (n + i) / 8000) for i in range(160)]
            payload = bytes(ulaw(s) for s in samples)
            header = struct.pack("!BBHII", 0x80, 0, seq, ts, 0x1234)
        n += 160
        tx.sendto(header + payload, (host, bridge1))
        seq, ts = seq + 1, ts + 160
        deadline = start + (k + 1) * 0.02
        while time.monotonic() < deadline:
            try:
                got.append(rx.recv(2048))
            except BlockingIOError:
                time.sleep(0.002)
    time.sleep(0.5)
    while True:
        try:
            got.append(rx.recv(2048))
        except BlockingIOError:
            break
    pcm, events = [], 0
    for p in got:
        if len(p) < 12 or p[0] >> 6 != 2:
            continue
        pt = p[1] & 0x7F
        body = p[12 + 4 * (p[0] & 0x0F):]
        if pt == 0:
            pcm.extend(unulaw(b) for b in body)
        elif event_pt is not None and pt == event_pt and len(body) == 4 and body[0] == 5:
            events += 1
    pcmu = sum(1 for p in got if len(p) >= 12 and p[1] & 0x7F == 0)
    x = np.array(pcm[-8000:], dtype=float)
    share = 0.0
    if len(x) == 8000:
        spectrum = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
        band = spectrum[990:1011].sum()  # 1 Hz bins: 990..1010 Hz
        share = band / spectrum.sum()
    print("pcmu=%d tone_share=%.3f events=%d" % (pcmu, share, events))


if __name__ == "__main__":
    main()
