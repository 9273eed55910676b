#!/usr/bin/python3
"""nack_check on small wires: six pictures of two packets, key frames at 0 and 4."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nack_check import check  # noqa: E402

IDR, P = "65:88", "41:9a"


def wire(never=(), pictures=6, keys=(0, 4), seq0=65534):
    """tshark rows of the sender's RTP; `never`: (picture, packet) that never reached the wire."""
    rows = []
    for n in range(pictures):
        for k in range(2):
            if (n, k) not in never:
                rows.append([str(1000 + 6000 * n), "1" if k else "0", str((seq0 + 2 * n + k) & 0xFFFF),
                             IDR if n in keys else P])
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
    ("the key frame after it not received", wire(never={(1, 1)}), everything_but(1, 2, 3, 4),
     "sent but not received: [4]", None),
    ("three packets never on the wire", wire(never={(1, 1), (2, 1), (3, 1)}), everything_but(1, 2, 3),
     "3 packets never reached the wire", None),
]

failures = 0
for name, rows, got, error, excused in CASES:
    try:
        _, out, _, _ = check(rows, got, 6)
        result = None
    except AssertionError as e:
        result, out = str(e), None
    ok = (error is None and result is None and out == excused) or (error and result and error in result)
    print(f"{'ok' if ok else 'FAIL'}: {name}: {result or f'excused {sorted(out)}'}")
    failures += not ok
sys.exit(1 if failures else 0)
