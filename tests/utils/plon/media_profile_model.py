#!/usr/bin/python3
# The media profile as its tables state it, written independently of the C++
# code: the default join-request profile in short or long keys, and request
# ladders computed with NumPy in the precision each factor is applied in.
#   media_profile_model.py short|long     the default profile as JSON
#   media_profile_model.py ladders        reads "T B" lines, prints 15 numbers each
import json
import sys

import numpy as np


def ladder(t, b):
    f32 = np.float32(b)
    if t == 1:
        out = [b] * 15
    elif t == 2:
        out = [int(f32 * np.float32(f)) for f in (0.6, 0.8)] + [b] * 13
    elif t == 3:
        out = [int(f32 * np.float32(f)) for f in (0.4, 0.55, 0.7, 0.775, 0.85, 0.925)] + [b] * 9
    elif t == 4:
        single = (0.25, 0.325, 0.4, 0.4625, 0.525, 0.5875, 0.65)
        double = (0.69375, 0.7375, 0.78125, 0.825, 0.86875, 0.9125, 0.95625)
        out = [int(f32 * np.float32(f)) for f in single] + [int(np.float64(b) * f) for f in double] + [b]
    else:
        out = [int(np.float64(b) * ((14 + 3 * k) / 56)) for k in range(15)]
    out[14] = b
    return out


JUNIOR = [(160, 90, 70000), (320, 180, 180000), (640, 360, 480000)]


def layers(rows, t, fr, ladder_t):
    return [{"wid": w, "hei": h, "fr": fr, "pbrs": ladder(ladder_t, br)} for (w, h, br) in rows]


def profile(short):
    k = (lambda s, l: s) if short else (lambda s, l: l)
    aud = {k("cdc", "PlonMediaCodec"): "opus", k("pt", "PlonMediaPayload"): 116, k("fec", "PlonMediaFec"): 1,
           k("rpt", "PlonRedPayload"): 114, k("srtp", "PlonMediaSrtp"): 0, k("pkttime", "PlonAudioPktTime"): 60,
           k("cdckbr", "PlonCodecKbitRate"): 16, k("dpt", "PlonDtmfPayload"): -1}

    def video(screen):
        v = {k("cdc", "PlonMediaCodec"): "H264-SVC", k("pt", "PlonMediaPayload"): 125,
             k("fec", "PlonMediaFec"): 1, k("fpt", "PlonFecPayload"): 123, k("rpt", "PlonRedPayload"): 124,
             k("srtp", "PlonMediaSrtp"): 0, k("keyp", "PlonKeyPeriod"): 0}
        if not screen:
            v["tors"] = 2   # "dsub" -1 and "stmmbr" -1 are not written
        if short:
            if screen:
                v.update({"vidqg": 3, "slnum": 1, "tlnum": 1,
                          "lprof": layers([(1920, 1080, 753000)], 1, 12, 0)})
            else:
                v.update({"vidqg": 0, "slnum": 3, "tlnum": 2, "lprof": layers(JUNIOR, 2, 24, 2)})
        return v

    return {k("mdver", "PlonMediaVersion"): 2.0, k("aud", "PlonAudioProfile"): aud,
            k("vid", "PlonVideoProfile"): video(False), k("scr", "PlonScreenProfile"): video(True)}


if sys.argv[1] == "ladders":
    for line in sys.stdin:
        t, b = (int(x) for x in line.split())
        print(" ".join(str(v) for v in ladder(t, b)))
else:
    print(json.dumps(profile(sys.argv[1] == "short"), separators=(",", ":")))
