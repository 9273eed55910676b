#!/usr/bin/python3
"""A model of the video engine observers' notices: reads one JSON case a
line ({"op": name, "n": [numbers], "s": [texts]}) and writes for each the
record the observer must post, as "<type> <hex>", or "none".

Records are little-endian 32-bit words from word 0; words a row does not
name are zero. Pointers into a heap record are written as their offset in
the record; a pointer to the codec table's name as all ones."""
import json
import struct
import sys

TABLE_NAMES = {"VP8", "VP9", "H264-SVC", "H264", "H265", "H263", "H263-1998", "AV1", "JPEG"}
TABLE_PTR = 0xFFFFFFFFFFFFFFFF


def rec(size):
    return bytearray(size)


def w(b, word, value, signed=False):
    struct.pack_into("<i" if signed else "<I", b, 4 * word, value & 0xFFFFFFFF if not signed else value)


def q(b, word, value, fmt="<Q"):
    struct.pack_into(fmt, b, 4 * word, value)


def u32(v):
    return v & 0xFFFFFFFF


def pack_rates(r):
    return ((r[0] & 63) << 18) | ((r[1] & 63) << 12) | ((r[2] & 63) << 6) | (r[3] & 63)


assert pack_rates([1, 2, 3, 4]) == 270532


def c_int16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v


def c_div(a, b):
    """C division and remainder: toward zero, the remainder with the dividend's sign."""
    d = abs(a) // abs(b)
    d = -d if (a < 0) != (b < 0) else d
    return d, a - b * d


def quarter_turns(rotation):
    t = c_int16(360 - rotation)
    t = c_int16(c_div(t, 360)[1])
    return c_div(t, 90)[0]


def stat(chn):
    b = rec(144)
    w(b, 2, chn)
    return b


def heap_texts(head, texts, offsets_words):
    """A heap record: head bytes, then the texts with terminators; pointers
    (as offsets) in the given words."""
    b = rec(head)
    data = b""
    for i, t in enumerate(texts):
        q(b, offsets_words[i], head + len(data))
        data += t.encode() + b"\0"
    return b + data


def model(op, n, s):
    if op in ("PerformanceAlarm", "OnRtpExtRotationSupportedOrNot", "IncomingSSRCChanged",
              "IncomingCSRCChanged", "RecordFileBegin", "CameraOveruseAlert", "BrightnessAlarm",
              "NoPictureAlarm", "OnPeriodicDeadOrAlive", "Decode"):
        return None
    if op == "CurrentCpuLoad":
        b = rec(144)
        w(b, 11, n[0])
        w(b, 12, n[1])
        return 11, b
    if op == "IncomingCodecChanged":  # chn, pt, start kbps, max fr, width, height; name
        b = rec(200)
        w(b, 2, n[0])
        w(b, 4, n[1])
        name = s[0][:31]
        if name in TABLE_NAMES:
            q(b, 6, TABLE_PTR)
        else:
            b[48:48 + len(name)] = name.encode()
        w(b, 8, n[2] * 1000)
        w(b, 9, n[3])
        w(b, 10, n[4])
        w(b, 11, n[5])
        return 4, b
    if op == "IncomingRate":  # chn, frameRate, bitrate, incomingFrameRate, decodeTime
        b = stat(n[0])
        w(b, 3, n[1])
        w(b, 4, n[3])
        w(b, 7, n[2])
        w(b, 33, n[4])
        return 8, b
    if op == "DecodeDiscontinuity":
        b = stat(n[0])
        w(b, 24, n[1])
        return 28, b
    if op == "SendFirReqPerSec":
        b = stat(n[0])
        w(b, 21, 1 if n[1] else 0)
        return 27, b
    if op == "RequestNewKeyFrame":
        b = rec(12)
        w(b, 2, n[0])
        return 5, b
    if op == "RtpExtApp":  # chn, subtype, flag; data
        b = rec(28)
        w(b, 0, 26)
        w(b, 1, 28)
        w(b, 2, n[0])
        data = s[0].encode()[:10]
        b[12] = n[1]
        b[13] = len(data)
        b[14:14 + len(data)] = data
        w(b, 6, n[2])
        return 26, b
    if op == "RtcpApp":  # chn, subtype, name; data
        data = s[0].encode()
        b = rec(32)
        w(b, 2, n[0])
        b[12] = n[1]
        struct.pack_into("<H", b, 14, len(data))
        w(b, 4, n[2])
        q(b, 6, 32 if data else 0)
        return 24, b + data
    if op == "SdesName":
        b = rec(268)
        w(b, 0, 18)
        w(b, 1, 268)
        w(b, 2, n[0])
        name = s[0].encode()[:255]
        b[12] = len(name)
        b[13:13 + len(name)] = name
        return 18, b
    if op == "PlayFileBegin":
        b = heap_texts(24, s[:1], [4])
        w(b, 0, 6)
        w(b, 1, len(s[0]) + 25)
        w(b, 2, n[0])
        return 6, b
    if op == "PlayFileEnded":
        b = heap_texts(32, s[:1], [4])
        w(b, 0, 7)
        w(b, 1, len(s[0]) + 33)
        w(b, 2, n[0])
        w(b, 3, n[1], True)
        return 7, b
    if op in ("RecordFileEnded", "RecordError"):  # status, value1, value2; path
        t = 30 if op == "RecordFileEnded" else 29
        b = heap_texts(32, s[:1], [4])
        w(b, 0, t)
        w(b, 1, len(s[0]) + 33)
        w(b, 3, n[0], True)
        w(b, 6, n[1], True)
        w(b, 7, n[2], True)
        return t, b
    if op == "RecordFileSplit":  # index; three texts
        b = heap_texts(32, s[:3], [2, 4, 6])
        w(b, 0, 1)
        w(b, 1, sum(len(x) for x in s[:3]) + 35)
        return 1, b
    if op == "OutgoingRate":  # chn, 4 layer rates, bitrate, avgQp, realQp, psnr x 1000
        b = stat(n[0])
        w(b, 3, pack_rates(n[1:5]))
        w(b, 7, n[5])
        w(b, 15, n[6])
        w(b, 16, n[7])
        q(b, 28, n[8] / 1000.0, "<d")
        return 9, b
    if op == "ProtectionRate":  # chn, tmmbr, total, video, nack, fec (the engine's order)
        b = stat(n[0])
        w(b, 5, n[1])
        w(b, 6, n[2])
        w(b, 7, n[3])
        w(b, 8, n[5])
        w(b, 10, n[4])
        return 10, b
    if op == "SendCodecSize":
        b = stat(n[0])
        w(b, 13, n[1])
        w(b, 14, n[2])
        return 12, b
    if op == "InformExternalEncodeSize":  # capture id, width, height
        b = stat(n[0] & 0xFFFF)
        w(b, 13, n[1])
        w(b, 14, n[2])
        return 12, b
    if op == "SendSvcLevel":  # chn, width, height, count, four level bytes
        b = stat(n[0])
        w(b, 13, n[1])
        w(b, 14, n[2])
        b[100:104] = bytes(n[4:8])
        b[104] = n[3] & 0xFF
        return 13, b
    if op == "CodecError":  # chn, error, value
        b = stat(n[0])
        if n[1] == -1:
            w(b, 35, 3)
        elif n[1] == -2:
            w(b, 35, 2)
            b[104] = n[2] & 0xFF
        elif n[1] == -3:
            w(b, 35, 1)
            w(b, 34, n[2], True)
        else:
            return None
        return 0, b
    if op == "CapturedFrameRate":  # capture id, frame rate
        b = rec(32)
        w(b, 2, n[1])
        q(b, 6, n[0], "<q")
        return 2, b
    if op == "InformActualCaptureSize":  # capture id, width, height
        b = rec(32)
        w(b, 3, n[1])
        w(b, 4, n[2])
        q(b, 6, n[0] & 0xFFFF)
        return 3, b
    if op == "ImageRotationChanged":  # chn, value1, value2, rotation, flag
        b = rec(28)
        w(b, 2, n[0])
        w(b, 3, n[1], True)
        w(b, 4, n[2], True)
        w(b, 5, quarter_turns(n[3]), True)
        w(b, 6, 1 if n[4] else 0)
        return 14, b
    if op == "RenderFrameRate":
        b = stat(n[0])
        w(b, 3, n[1])
        return 15, b
    if op == "RenderDiscontinuity":
        b = stat(n[0])
        w(b, 22, n[1])
        w(b, 23, n[2])
        return 16, b
    if op == "PacketTimeout":
        kinds = {0: 20, 1: 21, 2: 19, 3: 23, 4: 22}
        if n[1] not in kinds:
            return None
        b = rec(12)
        w(b, 2, n[0])
        return kinds[n[1]], b
    raise SystemExit("unknown op " + op)


for line in sys.stdin:
    if not line.strip():
        continue
    c = json.loads(line)
    r = model(c["op"], c.get("n", []), c.get("s", []))
    print("none" if r is None else "%d %s" % (r[0], r[1].hex()))
