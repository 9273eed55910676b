#!/usr/bin/python3
"""The statistics JSON's tables as a model: reads the JSON on stdin and checks
its members, their order and their values against the tables for a level and
the remote actors named on the command line (id:screen, screen 1 or 0).

usage: stats_json_model.py LEVEL [ID:SCREEN ...]; exit 0 when the text fits."""
import json
import math
import struct
import sys

LOCAL = [("PlonEvent", 2), ("PlonRoomId", 2), ("localActor", 2), ("sendBWE", 2), ("recvBWE", 2),
         ("sendBr", 2), ("recvBr", 2), ("sendJitter", 2), ("recvJitter", 2), ("sendLossRate", 2),
         ("recvLossRate", 2), ("sendCumuLoss", 2), ("recvCumuLoss", 2), ("encodeTime", 2), ("rtt", 2),
         ("audioSendBr", 1), ("videoSendBr", 1), ("audioLevel", 0), ("event", 0)]
REMOTE = [("actorId", 2), ("audioTmos", 2), ("audioTmosType", 2), ("videoTmos", 2), ("videoTmosType", 2),
          ("videoPmos", 2), ("screen", 2), ("audioRecvBr", 1), ("videoRecvBr", 1), ("videoRenderFPS", 1),
          ("videoSubW", 0), ("videoSubH", 0), ("videoRecvW", 0), ("videoRecvH", 0)]
SCREEN = ["videoTmos", "videoSmos", "videoRecvBr", "videoRenderFPS"]


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def tmos_class(v):
    v = f32(v)
    if not v > 1 or v > 5:
        return 0
    for bound, c in ((2, 1), (2.7, 2), (3.5, 3), (4.1, 4), (4.6, 5)):
        if v <= bound:
            return c
    return 6


def mos(rw, rh, lw, lh):
    if rw * rh <= 0 or lw * lh <= 0:
        return 0.0
    return f32(max(min(0.894 * math.log(rw * rh / (lw * lh)) + 5.0355, 5.0), 1.0))


def g6(x):
    return "%g" % x


def fail(why):
    print(why, file=sys.stderr)
    sys.exit(1)


def keys_for(table, level):
    # A member of minimum level m is written when level <= m (2 = always).
    return [k for k, m in table if level <= m or m == 2]


def main():
    level = int(sys.argv[1])
    remotes = [a.rsplit(":", 1) for a in sys.argv[2:]]
    doc = json.loads(sys.stdin.read(), object_pairs_hook=list)
    names = [k for k, _ in doc]
    want = keys_for(LOCAL, level) + (["remoteactor"] if remotes else [])
    if names != want:
        fail("local members %s, want %s" % (names, want))
    d = dict(doc)
    if d["PlonEvent"] != 13 or isinstance(d["PlonEvent"], bool):
        fail("PlonEvent")
    for k, v in doc:
        if k not in ("PlonEvent", "remoteactor") and not isinstance(v, str):
            fail("%s is not a string" % k)
    if not remotes:
        return
    arr = d["remoteactor"]
    if len(arr) != len(remotes):
        fail("remote count")
    for obj, (rid, screen) in zip(arr, remotes):
        names = [k for k, _ in obj]
        if names != keys_for(REMOTE, level):
            fail("remote members %s" % names)
        o = dict(obj)
        if o["actorId"] != rid:
            fail("actor order: %s, want %s" % (o["actorId"], rid))
        s = [k for k, _ in o["screen"]]
        if s != (SCREEN if screen == "1" else []):
            fail("screen members %s" % s)
        for k, v in obj:
            if k != "screen" and not isinstance(v, str):
                fail("%s is not a string" % k)
        for t, c in (("audioTmos", "audioTmosType"), ("videoTmos", "videoTmosType")):
            if int(o[c]) != tmos_class(float(o[t])):
                fail("%s %s gives class %s" % (t, o[t], o[c]))
        if level == 0 and float(o["videoTmos"]) != 0 and int(o["videoRecvBr"]) != 0:
            m = mos(int(o["videoRecvW"]), int(o["videoRecvH"]), int(o["videoSubW"]), int(o["videoSubH"]))
            if o["videoPmos"] != g6(m):
                fail("videoPmos %s, model %s" % (o["videoPmos"], g6(m)))


main()
