#!/usr/bin/python3
"""call_recording_check on a call that espeak-ng speaks and libopus (through
ffmpeg) carries: one and the same recording, started at other instants as
two peers start apart, reads the same; the other voice and a recording with
a gap read lower."""
import importlib.util
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("crc", os.path.join(here, "call_recording_check.py"))
crc = importlib.util.module_from_spec(spec)
spec.loader.exec_module(crc)
RATE = crc.RATE


def run(*cmd):
    subprocess.run(cmd, check=True, capture_output=True)


def read(path):
    return crc.sox_read(path)


def write(path, x):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(np.round(x * 32768), -32768, 32767).astype("<i2").tobytes())


def talker(tmp, name, voice, lines, first):
    """The lines taking turns every 5 s from first, 2.4 s each, in 12 s (the last one cut)."""
    says = []
    for i, line in enumerate(lines):
        raw = os.path.join(tmp, "%s%d.wav" % (name, i))
        run("espeak-ng", "-v", voice, "-s", "150", "-w", raw, line)
        says.append(read(raw)[:int(2.4 * RATE)])
    track = np.zeros(12 * RATE)
    for k, t in enumerate(np.arange(first, 12, 5.0)):
        s = says[k % len(says)]
        a = int(t * RATE)
        n = min(len(s), len(track) - a)
        track[a:a + n] = s[:n]
    path = os.path.join(tmp, name + ".wav")
    write(path, track)
    return path, track


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        ref, track = talker(tmp, "a", "en-us", ["The quick brown fox jumps over the lazy dog, and then it runs away.",
                                                "Please call me back when the meeting in the blue room is over.",
                                                "Numbers sound clear: one, two, three, four, five, six, seven."], 0.5)
        other, _ = talker(tmp, "b", "en+f3", ["A voice on a call should sound as if the speaker stood next to you.",
                                              "Every packet carries speech and pictures across the network."], 3.0)
        # A call's send path: the voice engine's 80 Hz high-pass stage (its
        # phase turn is what a waveform match feels most), then Opus as the
        # profile sends it.
        b = np.array([4012, -8024, 4012]) / 4096.0
        a1, a2 = 8002 / 4096.0, -3913 / 4096.0
        y = np.zeros_like(track)
        x1 = x2 = y1 = y2 = 0.0
        for i, v in enumerate(track):
            o = b[0] * v + b[1] * x1 + b[2] * x2 + a1 * y1 + a2 * y2
            x2, x1, y2, y1 = x1, v, y1, o
            y[i] = o
        sent = os.path.join(tmp, "sent.wav")
        write(sent, y)
        coded = os.path.join(tmp, "sent.opus")
        run("ffmpeg", "-loglevel", "error", "-y", "-i", sent, "-c:a", "libopus", "-b:a", "16k", "-application", "voip",
            "-frame_duration", "60", coded)
        heard_path = os.path.join(tmp, "heard.wav")
        run("ffmpeg", "-loglevel", "error", "-y", "-i", coded, "-ar", str(RATE), "-ac", "1", heard_path)
        heard = read(heard_path)[:len(track)]
        ref_x = read(ref)

        # The listener's recording as it starts 500 ms before to 500 ms after the talker's.
        readings = []
        for ms in range(-500, 501, 40):
            s = ms * RATE // 1000
            x = np.concatenate([np.zeros(s), heard])[:len(heard)] if s >= 0 else \
                np.concatenate([heard[-s:], np.zeros(-s)])
            readings.append((ms, crc.correlation(x, ref_x, 2 * RATE)[0]))
        values = [r for _, r in readings]
        spread = max(values) - min(values)
        print("start offsets -500..500 ms: correlation %.3f..%.3f" % (min(values), max(values)))
        if spread > 0.015:
            failures.append("the reading moves with the start offset by %.3f: %s" %
                            (spread, ", ".join("%d ms %.3f" % r for r in readings)))
        base = float(np.median(values))

        # Half a second of the talker's speech lost: read lower.
        gap = heard.copy()
        gap[int(1.0 * RATE):int(1.5 * RATE)] = 0
        r_gap = crc.correlation(gap, ref_x, 2 * RATE)[0]
        print("a 500 ms gap: %.3f against %.3f" % (r_gap, base))
        if not r_gap < base - 0.01:
            failures.append("a 500 ms gap reads %.3f against %.3f" % (r_gap, base))
        # The other voice is not the talker.
        r_other = crc.correlation(read(other), ref_x, 2 * RATE)[0]
        print("the other voice: %.3f" % r_other)
        if r_other > 0.3:
            failures.append("the other voice reads %.3f" % r_other)
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
