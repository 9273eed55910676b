#!/usr/bin/python3
"""Which Opus packets of an RTP stream carry in-band FEC (SILK's LBRR frames),
read from the payload bytes tshark prints: the range decoder's first bits of
the first frame are its voice-activity flag and then the LBRR flag (RFC 6716,
4.2.3 and 4.2.4).

usage: opus_lbrr.py < "seq<TAB>payload-hex" lines; prints "seq VAD LBRR"
per packet, each flag 0 or 1 ("seq - -" for a packet that is not mono SILK
or hybrid).
"""
import sys


def first_frame(p):
    """The first frame's bytes of an Opus packet, or None."""
    if len(p) < 2:
        return None
    code = p[0] & 3
    if code in (0, 1):
        return p[1:]
    if code == 2:
        n, at = p[1], 2
        if n >= 252:
            if len(p) < 3:
                return None
            n, at = n + 4 * p[2], 3
        return p[at:at + n]
    # Code 3: frame count, padding, then (constant bit rate) the frames.
    count, at = p[1], 2
    if count & 0x40:
        while at < len(p) and p[at] == 255:
            at += 1
        at += 1
    if count & 0x80:
        return None   # variable sizes: not what the engine sends
    return p[at:]


class Range:
    def __init__(self, data):
        self.data, self.pos = data, 0
        self.rng = 128
        self.rem = self.next()
        self.val = 127 - (self.rem >> 1)
        self.normalize()

    def next(self):
        b = self.data[self.pos] if self.pos < len(self.data) else 0
        self.pos += 1
        return b

    def normalize(self):
        while self.rng <= 1 << 23:
            self.rng <<= 8
            s = self.rem
            self.rem = self.next()
            s = ((s << 8) | self.rem) >> 1
            self.val = ((self.val << 8) + (255 & ~s)) & 0x7FFFFFFF

    def bit(self):
        s = self.rng >> 1
        one = self.val < s
        if not one:
            self.val -= s
        self.rng = s if one else self.rng - s
        self.normalize()
        return one


def lbrr(p):
    if not p or (p[0] & 0x04) or (p[0] >> 3) >= 16:
        return None   # stereo or CELT only
    frame = first_frame(p)
    if not frame:
        return None
    # One voice-activity flag per 20 ms of the Opus frame, then the LBRR flag.
    config = p[0] >> 3
    ms = [10, 20, 40, 60][config & 3] if config < 12 else [10, 20][config & 1]
    r = Range(frame)
    vad = [r.bit() for _ in range(max(1, ms // 20))]
    return int(vad[0]), int(r.bit())


for line in sys.stdin:
    f = line.split()
    if len(f) < 2:
        continue
    v = lbrr(bytes.fromhex(f[1].replace(":", "")))
    print(f[0], "- -" if v is None else "%d %d" % v)
