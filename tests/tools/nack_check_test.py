#!/usr/bin/python3
"""nack_check on small wires: six pictures, key frames at 0 and 4."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nack_check import check  # noqa: E402

SPS, PPS, IDR, P = "67:42", "68:ce", "7c:85", "41:9a"   # IDR and P pictures as FU-A fragments


def wire(never=(), resent=None, pictures=6, keys=(0, 4), seq0=65534):
    """tshark rows of the sender's RTP, a picture every 66 ms: a key picture
    is SPS, PPS and two IDR fragments, another two P fragments; `never`:
    (picture, packet) that never reached the wire; `resent`: (picture,
    packet, time) that reached it only as a resend at that time."""
    rows, seq = [], seq0
    for n in range(pictures):
        units = [SPS, PPS, IDR, IDR] if n in keys else [P, P]
        for k, unit in enumerate(units):
            row = [str(1000 + 6000 * n), "1" if k == len(units) - 1 else "0", str(seq & 0xFFFF), unit]
            if resent and resent[:2] == (n, k):
                late = row + [str(resent[2])]
            elif (n, k) not in never:
                rows.append(row + [str(0.066 * n + 0.001 * k)])
            seq += 1
    if resent:
        rows.append(late)
        rows.sort(key=lambda r: float(r[4]))
    return rows


def everything_but(*missing):
    return set(range(6)) - set(missing)


CASES = [
    # name, wire, received, error text (None: passes), pictures excused
    ("all there", wire(), everything_but(), None, set()),
    ("a picture on the wire not received", wire(), everything_but(2), "sent but not received: [2]", None),
    # The receiver cannot decode a picture short of a packet, nor those after
    # it up to the key frame it asks for.
    ("a last packet never on the wire", wire(never={(1, 1)}), everything_but(1, 2, 3), None, {1, 2, 3}),
    ("a first packet never on the wire", wire(never={(2, 0)}), everything_but(2, 3), None, {2, 3}),
    # Nor can it ask for what went before the first packet it saw.
    ("the stream's first packet never on the wire", wire(never={(0, 0)}), everything_but(0, 1, 2, 3), None,
     {0, 1, 2, 3}),
    ("the stream's first packets never on the wire, the rest not received", wire(never={(0, 0), (0, 1)}),
     everything_but(0, 1, 2, 3, 5), "sent but not received: [5]", None),
    # The stream's first packet again after the next ones: nothing missing.
    ("the stream's first packet late", (lambda w: w[1:3] + w[:1] + w[3:])(wire()), everything_but(), None, set()),
    # Nor those it gave up on: a resend after its key-frame request.
    ("a resend after the key-frame request", wire(resent=(1, 1, 0.2)), everything_but(1, 2, 3), None, {1, 2, 3},
     [0.15]),
    ("a resend before the key-frame request", wire(resent=(1, 1, 0.1)), everything_but(1, 2, 3),
     "sent but not received: [1, 2, 3]", None, [0.15]),
    ("a key-frame request with nothing missing", wire(), everything_but(2), "sent but not received: [2]", None,
     [0.15]),
    ("the key frame after it not received", wire(never={(1, 1)}), everything_but(1, 2, 3, 4),
     "sent but not received: [4]", None),
    ("three packets never on the wire", wire(never={(1, 1), (2, 1), (3, 1)}), everything_but(1, 2, 3),
     "3 packets never reached the wire", None),
]

failures = 0
for name, rows, got, error, excused, *asked in CASES:
    try:
        _, out, _, _ = check(rows, got, 6, asked[0] if asked else ())
        result = None
    except AssertionError as e:
        result, out = str(e), None
    ok = (error is None and result is None and out == excused) or (error and result and error in result)
    print(f"{'ok' if ok else 'FAIL'}: {name}: {result or f'excused {sorted(out)}'}")
    failures += not ok
sys.exit(1 if failures else 0)
