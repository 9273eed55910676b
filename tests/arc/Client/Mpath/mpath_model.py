#!/usr/bin/python3
"""An independent model of the multipath head and the 36-byte report, written from their tables.

usage: mpath_model.py gen COUNT SEED   random heads and reports, their fields and their bytes
       mpath_model.py read             decodes "head HEX" and "report HEX" lines from stdin

Head: one big-endian 32-bit word; bits 31-30 kind, 29-28 path, 27-14 sequence (mod 16384),
13-0 the stamp shifted right by 2 (low 14 bits); a reader multiplies that field by 4.
Report: valid[4] bytes, then clock[4], extra delay[4], loss[4], send delay[4], big-endian u16.
"""
import random
import struct
import sys

REPORT = struct.Struct(">4B4H4H4H4H")


def pack_head(kind, path, seq, stamp):
    word = (kind << 30) | ((path & 3) << 28) | ((seq & 0x3FFF) << 14) | ((stamp >> 2) & 0x3FFF)
    return struct.pack(">I", word)


def unpack_head(b):
    (word,) = struct.unpack(">I", b[:4])
    return word >> 30, (word >> 28) & 3, (word >> 14) & 0x3FFF, (word & 0x3FFF) * 4


def gen(count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        kind, path = rng.randrange(4), rng.randrange(4)
        seq, stamp = rng.randrange(1 << 31), rng.randrange(1 << 31)
        print("head %d %d %d %d %s" % (kind, path, seq, stamp, pack_head(kind, path, seq, stamp).hex()))
        valid = [rng.randrange(2) for _ in range(4)]
        rest = [rng.randrange(1 << 16) for _ in range(16)]
        print("report %s %s" % (" ".join(map(str, valid + rest)), REPORT.pack(*valid, *rest).hex()))


def read():
    for line in sys.stdin:
        what, hexed = line.split()
        b = bytes.fromhex(hexed)
        if what == "head":
            print("head %d %d %d %d" % unpack_head(b))
        else:
            assert len(b) == REPORT.size, len(b)
            print("report " + " ".join(map(str, REPORT.unpack(b))))


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "gen":
        gen(int(sys.argv[2]), int(sys.argv[3]))
    elif len(sys.argv) == 2 and sys.argv[1] == "read":
        read()
    else:
        print(__doc__.splitlines()[2].strip(), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
