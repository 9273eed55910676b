#!/usr/bin/python3
"""scripts/verify-demo.py and docs/schemas/demo.json on a made-up run of the
SDK demo whose figures are known by construction: alice's pushes heard by bob
87.5 ms later (one burst cut out), bob's by alice 120 ms later under speech-
like noise as loud as the burst's tail, frames 60-62 ms late with three lost
after recovery, stage counts with 3 % and 4 % dropped. The true demo.json
validates and is met; one moved by 3 ms or 2 points is not, and the schema
refuses a document missing a field or carrying a wrong type. With a figures
tool given (wexo-demo-figures), its demo.json of the same files validates and
agrees with the recomputation.

usage: verify_demo_test.py VERIFY-DEMO SCHEMA [FIGURES-TOOL]
"""
import copy
import json
import os
import shutil
import subprocess
import sys
import tempfile
import wave

import jsonschema
import numpy as np

RATE = 16000
T0 = 5_000_000_000          # CLOCK_MONOTONIC µs of the first push
SECONDS = 6
FRAME_US = 1_000_000 / 15


def write_wav(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes((np.clip(x, -1, 32767 / 32768) * 32768).astype("<i2").tobytes())


def lines(path, rows):
    with open(path, "w") as f:
        for r in rows:
            f.write(json.dumps(r) + "\n")


def talk(seed):
    """Speech-like noise (bands of it switched on and off) with the bursts at each whole second."""
    rng = np.random.default_rng(seed)
    n = SECONDS * RATE
    x = np.convolve(rng.normal(0, 0.08, n), np.hanning(9) / 4, mode="same")
    x *= np.repeat(rng.random(n // 1600 + 1) > 0.4, 1600)[:n]
    t = np.arange(320)
    burst = 0.5 * np.hanning(320) * np.sin(2 * np.pi * 2000 * t / RATE)
    for k in range(1, SECONDS):
        x[k * RATE:k * RATE + 320] += burst
    return x


def client(folder, name, peer, talker, heard_from, delay_samples, cut_burst, frame_delay_ms, frames_lost, stage):
    os.makedirs(folder)
    n = SECONDS * RATE
    write_wav(folder + "/sent.wav", talker)
    lines(folder + "/sent_audio.jsonl", [{"seq": i, "mono_us": T0 + 10000 * i} for i in range(n // 160)])
    # Pulls start 50 ms after the pushes: heard sample j is sent sample j + 800 - delay.
    shift = delay_samples - 800
    heard = np.zeros(n)
    heard[shift:] = heard_from[:n - shift]
    if cut_burst:
        at = cut_burst * RATE + shift
        heard[at - 200:at + 520] = 0
    write_wav(folder + "/heard.wav", heard)
    lines(folder + "/heard_audio.jsonl", [{"seq": i, "mono_us": T0 + 50000 + 10000 * i} for i in range(n // 160)])
    frames = int(SECONDS * 15)
    lines(folder + "/sent_frames.jsonl", [{"frame": f, "mono_us": int(T0 + f * FRAME_US)} for f in range(frames)])
    recv = []
    for f in range(frames):
        if f in frames_lost:
            continue
        sent = int(T0 + f * FRAME_US)
        recv.append({"frame": f, "sent_us": sent & 0xFFFFFFFF, "mono_us": sent + 1000 * (frame_delay_ms + f % 3),
                     "width": 640, "height": 360})
    recv.insert(5, {"frame": -1, "mono_us": T0 + 400000, "width": 640, "height": 360})
    lines(folder + "/recv_frames.jsonl", recv)
    lines(folder + "/steps.jsonl", [
        {"step": "engine", "mono_us": T0 - 900000},
        {"step": "logged_in", "mono_us": T0 - 500000},
        {"step": "joined", "mono_us": T0 - 100000, "join_ms": 80.0, "login_ms": 400.0},
        {"step": "left", "mono_us": T0 + SECONDS * 1000000}])
    lines(folder + "/stats.jsonl", [])
    with open(folder + "/summary.json", "w") as f:
        json.dump({"name": name, "peer": peer, "seed": 7, "seconds": SECONDS,
                   "limits": {"delay_ms": 40, "jitter_ms": 10, "loss_pct": 3}, "login_ms": 400.0, "join_ms": 80.0,
                   "message": {"sent_mono_us": T0 + 1000000, "received_mono_us": T0 + 1030000, "text": "hi",
                               "count": 1},
                   "stage": stage, "exit": "ok"}, f)
    open(folder + "/client.log", "w").close()


def quant(v):
    a = np.asarray(v, dtype=float)
    return {"n": len(v), "median": float(np.percentile(a, 50)), "p95": float(np.percentile(a, 95)),
            "min": float(a.min()), "max": float(a.max())}


def truth_direction(src, dst, delay_ms, bursts_lost, frame_delay_ms, frames_lost, stage, floor):
    # The window: the joins at T0 - 0.1 s to the leaves less a second; bursts 1 to 4 sent in it.
    begin, end = T0 - 100000, T0 + (SECONDS - 1) * 1000000
    ks = [k for k in range(1, SECONDS) if T0 + k * 1000000 < end]
    arrived = [k for k in ks if k not in bursts_lost]
    sent = [f for f in range(SECONDS * 15) if T0 + f * FRAME_US < end]
    after = [f for f in sent if T0 + f * FRAME_US >= begin + 2000000]
    got = [f for f in sent if f not in frames_lost]
    vd = [frame_delay_ms + f % 3 for f in got]
    m2e = quant([delay_ms] * len(arrived))
    la, lv = 100 * stage["audio"]["dropped"] / stage["audio"]["in"], 100 * stage["video"]["dropped"] / stage["video"]["in"]
    pooled = 100 * (stage["audio"]["dropped"] + stage["video"]["dropped"]) / (stage["audio"]["in"] + stage["video"]["in"])
    return {
        "from": src, "to": dst, "window_us": {"begin": begin, "end": end},
        "audio": {"bursts_sent": len(ks), "bursts_arrived": len(arrived), "arrived_pct": 100 * len(arrived) / len(ks),
                  "mouth_to_ear_ms": m2e, "over_floor": m2e["median"] / floor,
                  "bursts": [{"k": k, "sent_us": T0 + k * 1e6, "heard_us": T0 + k * 1e6 + delay_ms * 1000,
                              "delay_ms": delay_ms, "score": 0.99} for k in arrived]},
        "video": {"frames_sent": len(sent), "frames_arrived": len(got), "arrived_pct": 100 * len(got) / len(sent),
                  "frames_after_recovery": len(after),
                  "frames_lost_after_recovery": len([f for f in after if f in frames_lost]),
                  "lost_after_recovery_pct": 100 * len([f for f in after if f in frames_lost]) / len(after),
                  "frames_unreadable": 1, "stamp_mismatches": 0, "delay_ms": quant(vd)},
        "loss": {"measured_pct": {"audio": la, "video": lv, "pooled": pooled}, "stage": stage,
                 "reported_pct": {"audio_last": None, "video_last": None, "network_last": None, "audio_median": None,
                                  "video_median": None, "network_median": None, "network_cumulative": None,
                                  "audio_per_second": [], "video_per_second": [], "network_per_second": []}},
        "bitrate_kbps": {"audio": None, "video": None},
        "message": {"ms": 30.0, "count": 1},
    }


def files(name):
    return {"dir": name, "client_log": name + "/client.log", "steps": name + "/steps.jsonl",
            "summary": name + "/summary.json", "sent_wav": name + "/sent.wav", "heard_wav": name + "/heard.wav",
            "sent_audio": name + "/sent_audio.jsonl", "heard_audio": name + "/heard_audio.jsonl",
            "sent_frames": name + "/sent_frames.jsonl", "recv_frames": name + "/recv_frames.jsonl",
            "stats": name + "/stats.jsonl"}


def main():
    verify, schema_path = sys.argv[1], sys.argv[2]
    figures = sys.argv[3] if len(sys.argv) > 3 else None
    with open(schema_path) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    work = tempfile.mkdtemp()
    failures = []

    def expect(ok, what):
        print("%s: %s" % ("ok" if ok else "FAIL", what))
        if not ok:
            failures.append(what)

    try:
        a_talk, b_talk = talk(1), talk(2)
        sa = {"audio": {"in": 300, "dropped": 9}, "video": {"in": 500, "dropped": 15}}   # at bob, from alice
        sb = {"audio": {"in": 300, "dropped": 6}, "video": {"in": 500, "dropped": 20}}   # at alice, from bob
        run = work + "/run"
        # Alice hears bob 120 ms late (1920 samples), bob hears alice 87.5 ms late with burst 3 cut.
        client(run + "/alice", "alice", "bob", a_talk, b_talk, 1920, None, 70, [], sb)
        client(run + "/bob", "bob", "alice", b_talk, a_talk, 1400, 3, 60, [40, 41, 42], sa)
        floor = 90.0
        demo = {
            "seed": 7, "seconds": SECONDS, "limits": {"delay_ms": 40, "jitter_ms": 10, "loss_pct": 3},
            "join_ms": {"alice": 80.0, "bob": 80.0}, "login_ms": {"alice": 400.0, "bob": 400.0},
            "floor_ms": floor,
            "floor": {"delay_ms": 40, "jitter_ms": 10, "push_ms": 10, "packet_ms": 20, "packet_ms_from": "profile",
                      "jitter_buffer_min_ms": 10, "jitter_buffer_min_from": "the jitter buffer's least target"},
            "loss_pooled_pct": 100 * (9 + 15 + 6 + 20) / 1600,
            "directions": [truth_direction("alice", "bob", 87.5, [3], 60, [40, 41, 42], sa, floor),
                           truth_direction("bob", "alice", 120.0, [], 70, [], sb, floor)],
            "files": {"demo_json": "demo.json", "alice": files("alice"), "bob": files("bob")},
        }
        errors = [e.message for e in validator.iter_errors(demo)]
        expect(not errors, "the true demo.json validates %s" % errors[:1])

        def verdict(doc):
            with open(run + "/demo.json", "w") as f:
                json.dump(doc, f)
            p = subprocess.run([sys.executable, verify, run], capture_output=True, text=True)
            return p.returncode, p.stdout + p.stderr

        code, out = verdict(demo)
        expect(code == 0, "verify-demo meets the true figures")
        if code:
            print(out)
        for path, by, what in (
                (("directions", 0, "audio", "mouth_to_ear_ms", "median"), 3, "a median 3 ms off"),
                (("directions", 1, "video", "delay_ms", "p95"), -3, "a video p95 3 ms off"),
                (("directions", 0, "video", "lost_after_recovery_pct"), 2, "frames lost 2 points off"),
                (("directions", 1, "loss", "measured_pct", "video"), 2, "a stage loss 2 points off"),
                (("loss_pooled_pct",), -2, "the pooled loss 2 points off")):
            doc = copy.deepcopy(demo)
            o = doc
            for p in path[:-1]:
                o = o[p]
            o[path[-1]] += by
            code, out = verdict(doc)
            expect(code == 1 and "NOT met" in out, "verify-demo refuses " + what)
        doc = copy.deepcopy(demo)
        doc["directions"][0]["audio"]["bursts_sent"] = 5
        expect(verdict(doc)[0] == 1, "verify-demo refuses a wrong burst count")
        expect(verdict({"directions": []})[0] == 1, "verify-demo refuses a demo.json without directions")
        os.rename(run + "/bob/heard.wav", run + "/heard.wav")
        expect(verdict(demo)[0] == 2, "verify-demo: a missing recording is bad input")
        os.rename(run + "/heard.wav", run + "/bob/heard.wav")

        for change, what in ((lambda d: d.pop("floor_ms"), "no floor"),
                             (lambda d: d["directions"][0]["audio"].update(bursts_sent=-1), "a negative count"),
                             (lambda d: d["directions"].pop(), "one direction"),
                             (lambda d: d["floor"].update(packet_ms_from="guess"), "an unknown packet-time source"),
                             (lambda d: d["directions"][1]["video"].update(arrived_pct=101), "101 %"),
                             (lambda d: d.update(extra=1), "an unknown member")):
            doc = copy.deepcopy(demo)
            change(doc)
            expect(not validator.is_valid(doc), "the schema refuses " + what)

        if figures:
            # The figures tool's own demo.json of these files: it validates and the recomputation meets it.
            p = subprocess.run([figures, "--out", run], capture_output=True, text=True)
            expect(p.returncode == 0, "the figures tool reads the run (%s)" % p.stderr.strip()[:200])
            if p.returncode == 0:
                with open(run + "/demo.json") as f:
                    made = json.load(f)
                errors = [e.message for e in validator.iter_errors(made)]
                expect(not errors, "the figures tool's demo.json validates %s" % errors[:1])
                p = subprocess.run([sys.executable, verify, run], capture_output=True, text=True)
                expect(p.returncode == 0, "verify-demo meets the figures tool's demo.json")
                if p.returncode:
                    print(p.stdout)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("PASS" if not failures else "FAILED: %d" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
