#!/usr/bin/python3
"""Checks a NACK call: every picture that went out is received, save those the
receiver drops by design.

usage: nack_check.py RTP.csv REQUESTS MAP FED
RTP.csv: tshark's rtp.timestamp, rtp.marker, rtp.seq, rtp.payload and
frame.time_relative of the sender's RTP on the wire (-E separator=,), in
capture order; REQUESTS: the frame.time_relative of the receiver's key-frame
requests (FIR, PLI) on the wire, one a line; MAP: the numbers of the pictures
the receiver wrote, one a line; FED: the pictures fed.
Pictures are numbered by time stamp (90 kHz at 15 fps).
"""
import sys


def key(payload):
    b = bytes.fromhex(payload.replace(":", ""))
    kind = b[0] & 0x1F
    return kind in (5, 7, 24) or (kind == 28 and b[1] & 0x1F == 5)


def check(rows, got, fed, requests=()):
    """Returns (pictures required, pictures excused), or raises AssertionError."""
    assert rows, "no RTP on the wire"
    number = lambda t: round(((int(t) - int(rows[0][0])) & 0xFFFFFFFF) / 6000)
    # A stored picture sent again after the last has a later number; a last
    # picture whose marker packet never went out has no later packet to show
    # the loss.
    sent = {number(t) for t, *_ in rows if number(t) < fed}
    last = max(sent)
    if not any(number(t) == last and m in ("1", "True") for t, m, *_ in rows):
        sent.discard(last)
    # A picture lost whole right before a key frame that went out whole first
    # (its packets on the wire only as resends, after the key frame) is of no
    # use once the key frame is decoded: the receiver drops it by design.
    first, final, keys = {}, {}, set()
    for i, (t, m, s, p, _) in enumerate(rows):
        first.setdefault(number(t), i)
        final[number(t)] = i
        if p and key(p):
            keys.add(number(t))
    dropped = {n for n in sent if any(k > n and final[k] < first[n] for k in keys)}
    # The emulated loss takes resends too: a packet lost on every resend
    # never reaches the wire, and its picture and those that follow it cannot
    # be decoded until the next key frame, which the receiver asks for.
    # Sequence numbers from the lowest on the wire (a resend of a packet sent
    # before the first captured one comes later), across a wrap.
    step = lambda s: ((int(s) - int(rows[0][2]) + 0x8000) & 0xFFFF) - 0x8000
    low = min(step(s) for t, m, s, p, _ in rows)
    seq0 = (int(rows[0][2]) + low) & 0xFFFF
    at, arrived = {}, {}
    for t, m, s, p, when in rows:
        q = step(s) - low
        at.setdefault(q, (number(t), m in ("1", "True")))
        arrived.setdefault(q, float(when))
    broken, late, holes = set(), set(), {}
    for q in range(max(at) + 1):
        if q in at:
            continue
        before, after = at.get(q - 1), at.get(q + 1)
        if before and not before[1]:
            picture = before[0]             # a packet inside or ending a picture
        elif after:
            picture = after[0]              # the first packet of a picture
        else:
            continue                        # a run of losses: its neighbours tell
        holes[q] = picture
        later_keys = [k for k in keys if k > picture]
        end = min(later_keys) if later_keys else fed
        broken |= {n for n in sent if picture <= n < end}
    # Each such packet needs its every resend lost: at 5 % loss about 3 calls
    # in 100 have one; more means resends that never went out.
    lost = [q for q in range(max(at) + 1) if q not in at]
    assert len(lost) <= 2, f"{len(lost)} packets never reached the wire: {[(q + seq0) & 0xFFFF for q in lost[:10]]}"
    # Nor can it ask for packets sent before the first that reached it: a
    # stream whose parameter sets never reached the wire starts with a key
    # frame the decoder refuses, and the receiver asks for another.
    def kinds(payload):
        b = bytes.fromhex(payload.replace(":", ""))
        return {b[1] & 0x1F} if b[0] & 0x1F == 28 else {b[0] & 0x1F}
    opening = set().union(*(kinds(p) for t, m, s, p, _ in rows if p and number(t) == 0))
    if not {7, 8} <= opening:
        later_keys = [k for k in keys if k > 0]
        end = min(later_keys) if later_keys else fed
        broken |= {n for n in sent if n < end}
    # A picture still short of a packet when the receiver gave up waiting
    # and asked for a key frame is dropped with those after it up to that
    # key frame, even when a last resend completes it afterwards.
    for asked in requests:
        before = [q for q in at if arrived[q] < asked]
        if not before:
            continue
        newest = max(before)
        # Short then: a packet below the newest that had arrived, never on
        # the wire or only resent afterwards.
        short = {n for q, n in holes.items() if q < newest}
        short |= {at[q][0] for q in at if q < newest and arrived[q] > asked}
        if short:
            picture = min(short)
            later_keys = [k for k in keys if k > picture]
            end = min(later_keys) if later_keys else fed
            late |= {n for n in sent if picture <= n < end}
    required = sent - dropped - broken - late
    assert required <= got, f"sent but not received: {sorted(required - got)}"
    return required, dropped | broken | late, dropped, broken | late


def main():
    if len(sys.argv) != 5:
        print(next(l for l in __doc__.splitlines() if l.startswith("usage:")), file=sys.stderr)
        return 2
    rows = [line.rstrip("\n").split(",") for line in open(sys.argv[1]) if line.strip()]
    requests = [float(line) for line in open(sys.argv[2]) if line.strip()]
    got = {int(line) for line in open(sys.argv[3]) if line.strip()}
    required, _, dropped, broken = check(rows, got, int(sys.argv[4]), requests)
    print(f"NACK: all {len(required)} pictures on the wire received"
          + (f" ({len(dropped)} lost whole before a key frame, dropped)" if dropped else "")
          + (f" ({len(broken)} undecodable up to the next key frame: a packet missing when the receiver"
             " asked for it, or never on the wire)"
             if broken else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
