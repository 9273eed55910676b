#!/usr/bin/python3
"""Recomputes the SDK demo's figures from the two clients' files alone (the
WAVs, the block and frame logs, the summaries' receive-stage counts), with
NumPy and code of its own, and checks them against demo.json: each
direction's mouth-to-ear delay (median, p95) and video delay (median, p95)
within 2 ms; bursts and frames arrived, frames lost after recovery and the
loss measured at the stages (per medium, per direction and pooled) within 1
point; the delay's ratio to its floor within 0.01.

usage: verify-demo.py DIR [--a NAME] [--b NAME] [--json FILE] [--threshold T]
DIR holds DIR/alice and DIR/bob (--a, --b) and DIR/demo.json (--json).
Prints each check with "met" or "NOT met"; exit status 0 when all are met,
1 when one is not, 2 on bad input.
"""
import argparse
import json
import sys
import wave

import numpy as np

RATE = 16000
BLOCK = 160
BURST = 320
DELAY_TOL_MS = 2.0
POINT_TOL = 1.0


class Bad(Exception):
    pass


# ------------------------------------------------------------------ inputs

def read_wav(path):
    try:
        with wave.open(path, "rb") as w:
            if w.getsampwidth() != 2 or w.getnchannels() != 1 or w.getframerate() != RATE:
                raise Bad("%s: 16-bit mono PCM at 16000 Hz expected" % path)
            return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64) / 32768.0
    except (OSError, wave.Error, EOFError) as e:
        raise Bad("%s: %s" % (path, e))


def read_lines(path, required=True):
    out = []
    try:
        with open(path) as f:
            lines = f.read().split("\n")
    except OSError as e:
        if required:
            raise Bad("%s: %s" % (path, e))
        return out
    for no, line in enumerate(lines, 1):
        if not line.strip():
            continue
        try:
            o = json.loads(line)
        except ValueError:
            # A last line cut short by a killed client.
            if no >= len(lines) - 1 and not line.rstrip().endswith("}"):
                break
            raise Bad("%s:%d: not JSON" % (path, no))
        if not isinstance(o, dict):
            raise Bad("%s:%d: not an object" % (path, no))
        out.append(o)
    return out


def stage_of(o):
    if not isinstance(o, dict):
        return None
    n, d = o.get("in"), o.get("dropped")
    if isinstance(n, int) and isinstance(d, int) and 0 <= d <= n:
        return (n, d)
    return None


class Client:
    def __init__(self, folder):
        self.dir = folder
        try:
            with open(folder + "/summary.json") as f:
                summary = json.load(f)
        except (OSError, ValueError):
            summary = {}
        stage = summary.get("stage") if isinstance(summary, dict) else None
        stage = stage if isinstance(stage, dict) else {}
        self.stage = {m: stage_of(stage.get(m)) for m in ("audio", "video")}
        self.joined = self.left = None
        for s in read_lines(folder + "/steps.jsonl", required=False):
            if s.get("step") == "joined":
                self.joined = s.get("mono_us")
            elif s.get("step") == "left":
                self.left = s.get("mono_us")
        self.sent = read_wav(folder + "/sent.wav")
        self.heard = read_wav(folder + "/heard.wav")
        self.sent_blocks = {int(o["seq"]): int(o["mono_us"]) for o in read_lines(folder + "/sent_audio.jsonl")}
        self.heard_blocks = {int(o["seq"]): int(o["mono_us"]) for o in read_lines(folder + "/heard_audio.jsonl")}
        self.sent_frames = [(int(o["frame"]), int(o["mono_us"])) for o in read_lines(folder + "/sent_frames.jsonl")]
        self.recv_frames = [(int(o["frame"]), int(o["mono_us"])) for o in read_lines(folder + "/recv_frames.jsonl")]

    def presence(self):
        times = list(self.sent_blocks.values()) + list(self.heard_blocks.values()) + [t for _, t in self.sent_frames]
        if not times:
            return 0, 0
        lo = self.joined if self.joined is not None else min(times)
        hi = self.left if self.left is not None else max(times)
        return lo, hi


def sample_time(blocks, sample):
    """CLOCK_MONOTONIC µs of a sample of a block-logged recording (62.5 µs apart in a block)."""
    t = blocks.get(int(sample) // BLOCK)
    return None if t is None else t + (int(sample) % BLOCK) * 1e6 / RATE


# ------------------------------------------------------------------ figures

def burst_template():
    n = np.arange(BURST)
    return 0.5 * np.hanning(BURST) * np.sin(2 * np.pi * 2000.0 * n / RATE)


def normalised_correlation(x, t):
    """At every offset s: sum x[s+i] t[i] / (|t| |x[s:s+len(t)]|), through the FFT."""
    n = len(x) - len(t) + 1
    if n <= 0:
        return np.zeros(0)
    size = 1 << int(np.ceil(np.log2(len(x) + len(t))))
    c = np.fft.irfft(np.fft.rfft(x, size) * np.conj(np.fft.rfft(t, size)), size)[:n]
    e = np.concatenate(([0.0], np.cumsum(x * x)))
    energy = e[len(t):len(t) + n] - e[:n]
    score = np.zeros(n)
    live = energy > 1e-12
    score[live] = c[live] / (np.linalg.norm(t) * np.sqrt(energy[live]))
    return score


def find_bursts(x, threshold):
    """Best offsets above the threshold, each silencing half a second either side."""
    score = normalised_correlation(x, burst_template())
    cand = np.nonzero(score >= threshold)[0]
    order = cand[np.lexsort((cand, -score[cand]))]
    taken = np.zeros(len(score), dtype=bool)
    found = []
    for s in order:
        if taken[s]:
            continue
        found.append((int(s), float(score[s])))
        taken[max(0, s - RATE // 2):s + RATE // 2 + 1] = True
    return sorted(found)


def quantiles(v):
    if not v:
        return None
    a = np.asarray(v, dtype=float)
    return {"n": len(v), "median": float(np.percentile(a, 50)), "p95": float(np.percentile(a, 95))}


def pct(part, whole):
    return 100.0 * part / whole if whole else None


def direction(src, dst, threshold):
    a, b = src.presence(), dst.presence()
    begin, end = max(a[0], b[0]), min(a[1], b[1]) - 1000000
    end = max(end, begin)
    inside = lambda t: begin <= t < end
    d = {}
    sent = []
    k = 1
    while k * RATE + BURST <= len(src.sent):
        t = sample_time(src.sent_blocks, k * RATE)
        if t is not None and inside(t):
            sent.append((k, t))
        k += 1
    matched, delays = set(), []
    for sample, _ in find_bursts(dst.heard, threshold):
        h = sample_time(dst.heard_blocks, sample)
        if h is None:
            continue
        before = [s for s in sent if s[1] <= h]
        if not before:
            continue
        kk, ts = max(before, key=lambda s: s[1])
        if h - ts >= 1e6 or kk in matched:
            continue
        matched.add(kk)
        delays.append((h - ts) / 1000.0)
    d["bursts_sent"], d["bursts_arrived"] = len(sent), len(delays)
    d["bursts_pct"] = pct(len(delays), len(sent))
    d["m2e"] = quantiles(delays)

    sent_at = {}
    for f, t in src.sent_frames:
        if inside(t) and f not in sent_at:
            sent_at[f] = t
    first_seen = {}
    for f, t in dst.recv_frames:
        if f >= 0 and f in sent_at and f not in first_seen:
            first_seen[f] = t
    recovered = begin + 2000000
    after = [f for f, t in sent_at.items() if t >= recovered]
    lost = [f for f in after if f not in first_seen]
    d["frames_sent"], d["frames_arrived"] = len(sent_at), len(first_seen)
    d["frames_pct"] = pct(len(first_seen), len(sent_at))
    d["frames_lost_pct"] = pct(len(lost), len(after))
    d["video"] = quantiles([(first_seen[f] - sent_at[f]) / 1000.0 for f in first_seen])

    d["stage"] = dst.stage
    d["loss"] = {m: (pct(s[1], s[0]) if s else None) for m, s in dst.stage.items()}
    given = [s for s in dst.stage.values() if s]
    d["loss"]["pooled"] = pct(sum(s[1] for s in given), sum(s[0] for s in given)) if given else None
    return d


# ------------------------------------------------------------------ checks

class Checks:
    def __init__(self):
        self.missed = 0

    def close(self, what, mine, theirs, tol, unit):
        if mine is None and theirs is None:
            print("%-44s none here, none in demo.json: met" % what)
            return
        ok = mine is not None and isinstance(theirs, (int, float)) and abs(mine - theirs) <= tol
        shown = lambda v: "none" if v is None else "%.2f" % v
        print("%-44s %s here, %s in demo.json (within %g %s): %s"
              % (what, shown(mine), shown(theirs) if isinstance(theirs, (int, float)) else theirs, tol, unit,
                 "met" if ok else "NOT met"))
        self.missed += not ok

    def equal(self, what, mine, theirs):
        ok = mine == theirs
        print("%-44s %s here, %s in demo.json: %s" % (what, mine, theirs, "met" if ok else "NOT met"))
        self.missed += not ok


def get(o, *path):
    for p in path:
        if not isinstance(o, dict):
            return None
        o = o.get(p)
    return o


def main():
    ap = argparse.ArgumentParser(description="The SDK demo's figures recomputed from its clients' files.")
    ap.add_argument("dir")
    ap.add_argument("--a", default="alice")
    ap.add_argument("--b", default="bob")
    ap.add_argument("--json")
    ap.add_argument("--threshold", type=float, default=0.5)
    args = ap.parse_args()
    try:
        clients = {n: Client("%s/%s" % (args.dir, n)) for n in (args.a, args.b)}
        path = args.json or args.dir + "/demo.json"
        try:
            with open(path) as f:
                demo = json.load(f)
        except (OSError, ValueError) as e:
            raise Bad("%s: %s" % (path, e))
        dirs = {(get(x, "from"), get(x, "to")): x for x in demo.get("directions", []) if isinstance(x, dict)}
    except Bad as e:
        print("verify-demo: %s" % e, file=sys.stderr)
        return 2
    checks = Checks()
    floor = demo.get("floor_ms")
    pooled_in = pooled_dropped = 0
    for src, dst in ((args.a, args.b), (args.b, args.a)):
        name = "%s->%s" % (src, dst)
        mine = direction(clients[src], clients[dst], args.threshold)
        theirs = dirs.get((src, dst))
        if theirs is None:
            print("%-44s no such direction in demo.json: NOT met" % name)
            checks.missed += 1
            continue
        checks.equal(name + " bursts sent", mine["bursts_sent"], get(theirs, "audio", "bursts_sent"))
        checks.close(name + " bursts arrived %", mine["bursts_pct"], get(theirs, "audio", "arrived_pct"),
                     POINT_TOL, "points")
        for q in ("median", "p95"):
            checks.close("%s mouth-to-ear %s ms" % (name, q), get(mine, "m2e", q),
                         get(theirs, "audio", "mouth_to_ear_ms", q), DELAY_TOL_MS, "ms")
        if isinstance(floor, (int, float)) and floor > 0 and mine["m2e"]:
            checks.close(name + " mouth-to-ear / floor", mine["m2e"]["median"] / floor,
                         get(theirs, "audio", "over_floor"), 0.01, "")
        checks.close(name + " frames arrived %", mine["frames_pct"], get(theirs, "video", "arrived_pct"),
                     POINT_TOL, "points")
        checks.close(name + " frames lost after recovery %", mine["frames_lost_pct"],
                     get(theirs, "video", "lost_after_recovery_pct"), POINT_TOL, "points")
        for q in ("median", "p95"):
            checks.close("%s video delay %s ms" % (name, q), get(mine, "video", q),
                         get(theirs, "video", "delay_ms", q), DELAY_TOL_MS, "ms")
        for m in ("audio", "video", "pooled"):
            checks.close("%s loss measured %s %%" % (name, m), mine["loss"][m],
                         get(theirs, "loss", "measured_pct", m), POINT_TOL, "points")
        for s in mine["stage"].values():
            if s:
                pooled_in += s[0]
                pooled_dropped += s[1]
    checks.close("loss measured, pooled %", pct(pooled_dropped, pooled_in), demo.get("loss_pooled_pct"),
                 POINT_TOL, "points")
    print("verify-demo: %s" % ("every figure agrees" if not checks.missed else "%d NOT met" % checks.missed))
    return 1 if checks.missed else 0


if __name__ == "__main__":
    sys.exit(main())
