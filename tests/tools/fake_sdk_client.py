#!/usr/bin/python3
"""A stand-in for wexo-sdk-client in scripts/demo's test: the same options,
the same files in --out, no SDK. Both copies start their media on a whole second of CLOCK_MONOTONIC and tell
it each other (t0 in --out); each hears the other's bursts 100 + k ms late
(burst k) and its frames 80 ms late, frame 7 of every 50 never.
FAKE_FAIL=NAME makes that client fail its join (status 1); FAKE_HANG=NAME
makes it sleep instead of ending; FAKE_ARGS=FILE appends its arguments."""
import json
import math
import os
import random
import sys
import time
import wave

args = sys.argv[1:]
if "--help" in args:
    print("usage: fake_sdk_client.py --name N --peer P --service H:P --out DIR --seconds N [...]")
    sys.exit(0)
if len(args) % 2:
    print("fake: an option without a value", file=sys.stderr)
    sys.exit(2)
o = dict(zip(args[0::2], args[1::2]))
out, name, peer, secs = o["--out"], o["--name"], o["--peer"], int(o["--seconds"])
if os.environ.get("FAKE_ARGS"):
    with open(os.environ["FAKE_ARGS"], "a") as f:
        f.write(" ".join(args) + "\n")
os.makedirs(out + "/data", exist_ok=True)


def mono():
    return time.monotonic_ns() // 1000


steps = open(out + "/steps.jsonl", "w")


def step(s, **k):
    d = {"step": s, "mono_us": mono()}
    d.update(k)
    steps.write(json.dumps(d) + "\n")
    steps.flush()


open(out + "/client.log", "w").write("fake client log\n")
step("engine")
time.sleep(0.1)
step("logged_in")
if os.environ.get("FAKE_HANG") == name:
    time.sleep(3600)
if os.environ.get("FAKE_FAIL") == name:
    step("failed", what="joined", detail="join refused 7")
    sys.exit(1)
time.sleep(0.1)
step("joined", join_ms=100, login_ms=100)
t0 = (mono() // 1000000 + 1) * 1000000
while mono() < t0:
    time.sleep(0.001)
with open(out + "/t0.tmp", "w") as f:
    f.write(str(t0))
os.rename(out + "/t0.tmp", out + "/t0")
peer_t0_file = os.path.join(os.path.dirname(os.path.abspath(out)), peer, "t0")
end = time.monotonic() + 30
while not os.path.exists(peer_t0_file) and time.monotonic() < end:
    time.sleep(0.01)
peer_t0 = int(open(peer_t0_file).read())

n = secs * 16000
rng = random.Random(1 if name == "alice" else 2)


def burst(x, at, g):
    for i in range(320):
        if at + i < len(x):
            w = 0.5 - 0.5 * math.cos(2 * math.pi * i / 319)
            x[at + i] += g * 0.5 * w * math.sin(2 * math.pi * 2000 * i / 16000)


sent = [rng.gauss(0, 0.02) for _ in range(n)]
heard = [rng.gauss(0, 0.02) for _ in range(n)]
for k in range(1, secs):
    burst(sent, 16000 * k, 1)
    at = (peer_t0 + k * 1000000 + (100 + k) * 1000 - t0) * 16 // 1000   # heard pulls start at t0
    if at >= 0:
        burst(heard, at, 0.8)


def write_wav(path, x):
    w = wave.open(path, "wb")
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(16000)
    w.writeframes(b"".join(int(max(-1, min(0.999, v)) * 32767).to_bytes(2, "little", signed=True) for v in x))
    w.close()


write_wav(out + "/sent.wav", sent)
write_wav(out + "/heard.wav", heard)
with open(out + "/sent_audio.jsonl", "w") as f, open(out + "/heard_audio.jsonl", "w") as g:
    for b in range(n // 160):
        f.write(json.dumps({"seq": b, "mono_us": t0 + 10000 * b}) + "\n")
        g.write(json.dumps({"seq": b, "mono_us": t0 + 10000 * b}) + "\n")
with open(out + "/sent_frames.jsonl", "w") as f, open(out + "/recv_frames.jsonl", "w") as g:
    for fr in range(secs * 15):
        t, p = t0 + fr * 66667, peer_t0 + fr * 66667
        f.write(json.dumps({"frame": fr, "mono_us": t}) + "\n")
        if fr % 50 != 7:
            g.write(json.dumps({"frame": fr, "sent_us": p & 0xFFFFFFFF, "mono_us": p + 80000,
                                "width": 640, "height": 360}) + "\n")
step("first_sound")
step("first_picture")
sent_at = mono()
step("message_sent")
time.sleep(0.05)
got_at = mono()
step("message_received", text="hello " + name, **{"from": peer})
# The engine's layout: the voice stream's receive text (its loss the middle
# of EpdRate/lr/dc), the video stream's, the receive channel's loss.
text = ("Audio Receiving Stats:\r\n  Packets:        120\r\n  BitRate:        24.0\r\n"
        "  EpdRate/lr/dc:  1/3/0\r\n  Tmos:           4.1\r\nVideo Receiving Stats:\r\n"
        "  Packets:        300\r\n  Bitrate:        480\r\n  SMOS:            4.0\r\n"
        "Subscribe Stats:\r\n  Audio:          true\r\n")
net = "Recv Statistic:\r\n  Packets:       400|2|0|0\r\n  Lost:          12\r\n  Lost Ratio:    2\r\n"
with open(out + "/stats.jsonl", "w") as f:
    for s in range(1, secs):
        f.write(json.dumps({"mono_us": t0 + s * 1000000,
                            "stats": {"Network": net, "Participants": [{"uid-" + name: "Publish Stats:\r\n"},
                                                                     {"uid-" + peer: text}]}}) + "\n")
while mono() < t0 + secs * 1000000:
    time.sleep(0.01)
step("left")
with open(out + "/summary.json", "w") as f:
    json.dump({"name": name, "peer": peer, "uid": "uid-" + name, "peer_uid": "uid-" + peer, "seed": int(o.get("--seed", 1)), "seconds": secs,
               "limits": {"delay_ms": float(o.get("--delay", 0)), "jitter_ms": float(o.get("--jitter", 0)),
                          "loss_pct": float(o.get("--loss", 0))},
               "login_ms": 100, "join_ms": 100,
               "message": {"sent_mono_us": sent_at, "received_mono_us": got_at, "text": "hello", "count": 1},
               "stage": {"audio": {"in": 1000, "dropped": 30}, "video": {"in": 2000, "dropped": 61}},
               "exit": "ok"}, f)
