#!/usr/bin/python3
"""Echo-canceller fixture: far speech (espeak-ng, resampled by sox), its echo
through a decaying-noise room response (NumPy) delayed by a given time, and a
microphone signal = echo + a second voice in marked spans + noise at -55 dBFS.

usage: make_echo_fixture.py OUT_DIR RATE DELAY_MS [JUMP_MS]
Writes far.wav, mic.wav, near.wav (the clean second voice) and echo.wav
(the clean echo), 16-bit mono at RATE. With JUMP_MS the echo delay grows by
JUMP_MS after 6 s and the far talker goes on to the end (a delay jump)."""
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

FAR_TEXT = ("The quick brown fox jumps over the lazy dog while seven wise owls "
            "watch from the old oak tree near the quiet river bank.")
FAR_TEXT2 = ("Bright morning light falls across the valley as farmers begin "
             "their long day of careful work in the fields.")
NEAR_TEXT = "Please call me back tomorrow at nine."
NEAR_TEXT2 = "I think we should meet on Friday instead."


def speak(text, voice, rate, tmp):
    path = os.path.join(tmp, "s.wav")
    out = os.path.join(tmp, "r.raw")
    subprocess.run(["espeak-ng", "-v", voice, "-s", "165", "-w", path, text], check=True)
    subprocess.run(["sox", "-R", "-q", path, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1",
                    "-r", str(rate), out], check=True)
    return np.fromfile(out, dtype=np.int16).astype(np.float64)


def rms_scale(x, dbfs):
    r = np.sqrt(np.mean(x[np.abs(x) > 1e-3] ** 2))
    return x * (32768.0 * 10 ** (dbfs / 20) / r)


def place(total, seg, start, length):
    y = np.zeros(total)
    seg = seg[:length]
    y[start:start + len(seg)] = seg
    return y


def write(path, x, rate):
    x = np.clip(np.round(x), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(x.tobytes())


def main():
    out_dir, rate, delay_ms = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    jump_ms = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    rng = np.random.default_rng(20240611)
    s = lambda sec: int(round(sec * rate))
    with tempfile.TemporaryDirectory() as tmp:
        far1 = speak(FAR_TEXT, "en", rate, tmp)
        far2 = speak(FAR_TEXT2, "en", rate, tmp)
        near1 = speak(NEAR_TEXT, "en+f3", rate, tmp)
        near2 = speak(NEAR_TEXT2, "en+f3", rate, tmp)
    far_all = np.concatenate([far1, far2, far1])
    if jump_ms:
        total = s(12.0)
        far = place(total, rms_scale(far_all, -22), 0, s(12.0))
        near = np.zeros(total)
    else:
        total = s(9.0)
        far = place(total, rms_scale(far_all, -22), 0, s(6.0))
        near = place(total, rms_scale(near1, -26), s(3.8), s(1.2))
        near += place(total, rms_scale(near2, -26), s(6.8), s(1.8))

    # Room: decaying noise over 150 ms, echo return loss of about 6 dB.
    n = np.arange(s(0.15))
    h = rng.standard_normal(len(n)) * np.exp(-n / (0.025 * rate))
    h *= 10 ** (-6 / 20) / np.sqrt(np.sum(h ** 2))
    size = 1 << int(np.ceil(np.log2(total + len(h))))
    conv = np.fft.irfft(np.fft.rfft(far, size) * np.fft.rfft(h, size), size)[:total]
    d = s(delay_ms / 1000.0)
    echo = np.concatenate([np.zeros(d), conv])[:total]
    if jump_ms:
        d2 = s((delay_ms + jump_ms) / 1000.0)
        late = np.concatenate([np.zeros(d2), conv])[:total]
        echo[s(6.0):] = late[s(6.0):]
    noise = rng.standard_normal(total) * 32768.0 * 10 ** (-55 / 20)
    mic = echo + near + noise
    write(os.path.join(out_dir, "far.wav"), far, rate)
    write(os.path.join(out_dir, "mic.wav"), mic, rate)
    write(os.path.join(out_dir, "near.wav"), near, rate)
    write(os.path.join(out_dir, "echo.wav"), echo, rate)


if __name__ == "__main__":
    main()
