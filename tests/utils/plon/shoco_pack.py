#!/usr/bin/python3
# A compressor for the server reports' short-text model, written from the
# model's tables: each position takes the longest pack (8, 4 or 2 characters
# in 4, 2 or 1 bytes) whose leading character and successors the tables
# hold; other bytes pass, 0x00 and bytes of 0x80 and above behind an escape
# 0x00. Prints, for N seeded report-like texts, "TEXT_HEX PACKED_HEX" lines;
# with --pack, the packed hex of its standard input.
#   shoco_pack.py N SEED
#   shoco_pack.py --pack < TEXT
import random
import sys

LEADING = [0x30, 0x3A, 0x20, 0x66, 0x2C, 0x31, 0x28, 0x32, 0x46, 0x69, 0x6E, 0x29, 0x33, 0x64, 0x42, 0x76,
           0x53, 0x54, 0x72, 0x3B, 0x41, 0x56, 0x45, 0x65, 0x6F, 0x67, 0x73, 0x74, 0x34, 0x38, 0x70, 0x49]
ROWS = {
    0x20: "46 64 32 69 73 42 49 45 61 66 33 31 20 23 4F 6D",
    0x28: "41 31 20 32 23 33 35",
    0x29: "2C 3A",
    0x2C: "20 53 4F 2C 45 30",
    0x30: "30 20 29 31 2C 66 7C 36 35 34 32 38 63",
    0x31: "32 38 29 30 37 33 7C 66 35 39",
    0x32: "30 33 29 37 31 32 35 34 39 38 7C",
    0x33: "3A 30 29 28 2C 31 33 38",
    0x34: "32 39 31",
    0x38: "42 29 30 32 36 38",
    0x3A: "20 66 30 54 46 31 32 33",
    0x3B: "56",
    0x41: "3A",
    0x42: "3A 57 46",
    0x45: "43 34",
    0x46: "45 50 3B 33 31 2C 29",
    0x49: "6E",
    0x53: "55 3A 65",
    0x54: "3B 2C",
    0x56: "3A",
    0x64: "6F 3A 28",
    0x65: "3A 72 65 6E 28",
    0x66: "30 66",
    0x67: "3A 28",
    0x69: "76 3A 63 28 6E 73",
    0x6E: "67 28 3A 20",
    0x6F: "6E 6D 6F",
    0x70: "72",
    0x72: "64 28 65 76 6F",
    0x73: "70 63 20",
    0x74: "28 68",
    0x76: "69 76 65",
}
SUCC = {prev: [int(x, 16) for x in row.split()] for prev, row in ROWS.items()}

# (header bits, header value, packed bytes, offsets, masks)
PACKS = [
    (0x80000000, 1, [26, 24], [15, 3]),
    (0xC0000000, 2, [25, 22, 19, 16], [15, 7, 7, 7]),
    (0xE0000000, 4, [23, 19, 15, 11, 8, 5, 2, 0], [31, 15, 15, 15, 7, 7, 7, 3]),
]


def indices(chunk, offsets, masks):
    if chunk[0] not in LEADING or LEADING.index(chunk[0]) > masks[0]:
        return None
    out = [LEADING.index(chunk[0])]
    for i in range(1, len(chunk)):
        row = SUCC.get(chunk[i - 1], [])
        if chunk[i] not in row or row.index(chunk[i]) > masks[i]:
            return None
        out.append(row.index(chunk[i]))
    return out


def pack(text):
    out = bytearray()
    i = 0
    while i < len(text):
        for head, nbytes, offsets, masks in reversed(PACKS):
            n = len(offsets)
            chunk = text[i:i + n]
            if len(chunk) < n:
                continue
            idx = indices(chunk, offsets, masks)
            if idx is None:
                continue
            w = head
            for v, off in zip(idx, offsets):
                w |= v << off
            out += w.to_bytes(4, "big")[:nbytes]
            i += n
            break
        else:
            c = text[i]
            if c == 0 or c >= 0x80:
                out.append(0)
            out.append(c)
            i += 1
    return bytes(out)


def report(rng):
    # Server report texts: sections of letters, colons, numbers in brackets,
    # commas and semicolons; now and then a byte outside the model.
    parts = []
    for _ in range(rng.randint(1, 8)):
        tag = rng.choice(["SU", "FE", "FP", "BW", "BF", "E4", "VE", "Iv", "ST", "A", "TS", "dn", "re", "vi"])
        nums = ",".join(str(rng.choice([0, 1, 2, 8, 12, 20, 100, 128, 300, 1000, rng.randint(0, 99999)]))
                        for _ in range(rng.randint(1, 5)))
        parts.append("%s:(%s)" % (tag, nums))
    text = rng.choice([";", " ", ",", "; ", ") ("]).join(parts)
    if rng.random() < 0.3:
        pos = rng.randint(0, len(text))
        noise = bytes(rng.choice([0x00, 0x7C, 0x80, 0xE9, 0xF0, 0xFF, 0x23, 0x0A, 0x7E]) for _ in range(rng.randint(1, 3)))
        return text[:pos].encode() + noise + text[pos:].encode()
    return text.encode()


def main():
    if sys.argv[1] == "--pack":
        print(pack(sys.stdin.buffer.read()).hex())
        return
    n, seed = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    for _ in range(n):
        t = report(rng)
        print(t.hex(), pack(t).hex())


main()
