#!/usr/bin/python3
"""Checks the fixed layout of the engine's MP4 recordings and prints a JSON
summary of what it found.

usage: mp4_layout_check.py FILE [--scrambled] [--digest]

--scrambled: every stored byte before the digest is undone through the
documented map (stored = rotl3(byte) ^ 0xA5). --digest: the last 16 bytes are
a tail to leave out. Exits 1 with a message on the first broken rule."""
import json
import struct
import sys


def fail(msg):
    print("layout: " + msg, file=sys.stderr)
    sys.exit(1)


def unscramble(data):
    table = bytes(((((s ^ 0xA5) >> 3) | ((s ^ 0xA5) << 5)) & 0xFF) for s in range(256))
    return data.translate(table)


def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        head = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            head = 16
        if size < head or at + size > end:
            fail("box %r at %d overruns its parent" % (kind, at))
        yield kind.decode("latin-1"), at, at + head, at + size
        at += size
    if at != end:
        fail("boxes end at %d, parent at %d" % (at, end))


def child(data, start, end, kind):
    for k, _, payload, stop in boxes(data, start, end):
        if k == kind:
            return payload, stop
    fail("no %s" % kind)


def u32(data, at):
    return struct.unpack(">I", data[at:at + 4])[0]


def track(data, start, end, mdat_end):
    out = {}
    tkhd = child(data, start, end, "tkhd")
    out["track_id"] = u32(data, tkhd[0] + 12)
    out["tkhd_duration"] = u32(data, tkhd[0] + 20)
    mdia = child(data, start, end, "mdia")
    mdhd = child(data, *mdia, "mdhd")
    out["timescale"] = u32(data, mdhd[0] + 12)
    out["media_duration"] = u32(data, mdhd[0] + 16)
    hdlr = child(data, *mdia, "hdlr")
    out["handler"] = data[hdlr[0] + 8:hdlr[0] + 12].decode("latin-1")
    if hdlr[1] - hdlr[0] != 24:
        fail("hdlr carries name bytes")
    minf = child(data, *mdia, "minf")
    order = [k for k, _, _, _ in boxes(data, *minf)]
    want = ["vmhd" if out["handler"] == "vide" else "smhd", "stbl", "dinf"]
    if order != want:
        fail("minf order %s" % order)
    stbl = child(data, *minf, "stbl")
    kinds = [k for k, _, _, _ in boxes(data, *stbl)]
    out["stbl"] = kinds
    stsd = child(data, *stbl, "stsd")
    out["entry"] = data[stsd[0] + 12:stsd[0] + 16].decode("latin-1")
    stsz = child(data, *stbl, "stsz")
    count = u32(data, stsz[0] + 8)
    sizes = struct.unpack(">%dI" % count, data[stsz[0] + 12:stsz[0] + 12 + 4 * count])
    stts = child(data, *stbl, "stts")
    n = u32(data, stts[0] + 4)
    runs = [struct.unpack(">II", data[stts[0] + 8 + 8 * i:stts[0] + 16 + 8 * i]) for i in range(n)]
    out["stts_entries"] = n
    out["stts_sum"] = sum(c * d for c, d in runs)
    out["stts_last"] = runs[-1][1] if runs else None
    wide = "co64" in kinds
    out["co64"] = wide
    co = child(data, *stbl, "co64" if wide else "stco")
    m = u32(data, co[0] + 4)
    fmt = ">%dQ" % m if wide else ">%dI" % m
    offsets = struct.unpack(fmt, data[co[0] + 8:co[0] + 8 + (8 if wide else 4) * m])
    if m != count:
        fail("%d chunk offsets for %d samples" % (m, count))
    for off, size in zip(offsets, sizes):
        if off < 44 or off + size > mdat_end:
            fail("sample at %d+%d outside the samples" % (off, size))
    out["samples"] = count
    out["bytes"] = sum(sizes)
    if "stss" in kinds:
        stss = child(data, *stbl, "stss")
        k = u32(data, stss[0] + 4)
        keys = struct.unpack(">%dI" % k, data[stss[0] + 8:stss[0] + 8 + 4 * k])
        if list(keys) != sorted(keys):
            fail("stss not ascending")
        out["keys"] = list(keys)
    return out, offsets, sizes


def main():
    args = sys.argv[1:]
    path = args[0]
    if "--digest" not in args and "--scrambled" not in args:
        import mmap
        with open(path, "rb") as f:
            data = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    else:
        data = open(path, "rb").read()
    if "--digest" in args:
        data = data[:-16]
    if "--scrambled" in args:
        data = unscramble(data)
    out = {}
    if data[4:8] != b"ftyp" or u32(data, 0) != 28:
        fail("no 28-byte ftyp at 0")
    major, minor, b1, b2, b3 = struct.unpack(">4sI4s4s4s", data[8:28])
    out["brands"] = [major.decode(), minor, b1.decode(), b2.decode(), b3.decode()]
    if data[32:36] == b"free" and u32(data, 28) == 8:
        if data[40:44] != b"mdat":
            fail("no mdat header at 36")
        out["mdat"] = "normal"
        mdat_end = 36 + u32(data, 36)
    elif data[32:36] == b"mdat" and u32(data, 28) == 1:
        out["mdat"] = "large"
        mdat_end = 28 + struct.unpack(">Q", data[36:44])[0]
    else:
        fail("neither a free box nor a large mdat at 28")
    top = [k for k, _, _, _ in boxes(data, 0, len(data))]
    if top[-1] != "moov":
        fail("moov is not last: %s" % top)
    moov = child(data, 0, len(data), "moov")
    mvhd = child(data, *moov, "mvhd")
    out["movie_timescale"] = u32(data, mvhd[0] + 12)
    out["movie_duration"] = u32(data, mvhd[0] + 16)
    out["next_track_id"] = u32(data, mvhd[1] - 4)
    tracks = []
    spans = []
    for kind, _, payload, stop in boxes(data, *moov):
        if kind == "trak":
            t, offsets, sizes = track(data, payload, stop, mdat_end)
            tracks.append(t)
            spans += list(zip(offsets, sizes))
    out["tracks"] = tracks
    spans.sort()
    at = 44
    for off, size in spans:
        if off != at:
            fail("samples not back to back from 44: %d expected, %d found" % (at, off))
        at += size
    out["samples_end"] = at
    print(json.dumps(out))


main()
