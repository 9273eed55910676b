#!/usr/bin/python3
"""What one party heard against what the other said.

usage: voice_peer_check.py HEARD.raw TALKER.raw MODE
Both are 8 kHz mono 16-bit raw (sox converted them), limited here to
300-3000 Hz: every codec of the call carries that band, and the engine's
resamplers (four of them between the two WAVs for an 8 kHz codec) keep its
phase close to linear, which a pure delay can then align.

The jitter buffer stretches and shortens the audio while it plays (by tens
of milliseconds at a time), so the delay is aligned per quarter second: the
delay is anchored at the median of every speech window's best lag over 3 s
(one window disturbed by a stall must not set it), the first window is
searched within 150 ms of that anchor and each later one within 150 ms of
the delay before it, to 1/8 sample (the gain drops out of the normalised
correlation). MODE "wave" needs a speech-weighted mean correlation of 0.9;
"envelope" compares 10 ms RMS envelopes over 1 s windows and needs 0.8, for
codecs that keep the sound but not the waveform. Prints the figures; exits
1 on a miss.
"""
import sys

import numpy as np

RATE = 8000


def load(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def band(x, lo=300.0, hi=3000.0):
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / RATE)
    spectrum[(f < lo) | (f > hi)] = 0
    return np.fft.irfft(spectrum, len(x))


def upsample(x, factor):
    spectrum = np.fft.rfft(x)
    wide = np.zeros(len(x) * factor // 2 + 1, complex)
    wide[: len(spectrum)] = spectrum
    return np.fft.irfft(wide, len(x) * factor) * factor


def envelope(x, n=80):
    m = len(x) // n
    return np.sqrt(np.mean(x[: m * n].reshape(m, n) ** 2, axis=1))


def ncc(a, b):
    a, b = a - a.mean(), b - b.mean()
    return float(np.dot(a, b) / np.sqrt(np.dot(a, a) * np.dot(b, b) + 1e-9))


def best_lag(heard, window, lo, hi):
    """Integer lag in [lo, hi) where heard[lag:] best matches window
    (normalised cross-correlation, so loud stretches do not win alone)."""
    seg = heard[lo : hi + len(window)]
    w = window - window.mean()
    size = 1
    while size < len(seg) + len(w):
        size *= 2
    xc = np.fft.irfft(np.fft.rfft(seg, size) * np.conj(np.fft.rfft(w, size)), size)[: hi - lo]
    csum = np.concatenate(([0.0], np.cumsum(seg**2)))
    energy = csum[len(w) : len(w) + hi - lo] - csum[: hi - lo]
    return lo + int(np.argmax(xc / np.sqrt(energy + 1e-9)))


def window_corr(heard_up, talker_up, start, win, lag, factor):
    """Best correlation within one sample of `lag`, at 1/factor sample."""
    w = talker_up[start * factor : (start + win) * factor]
    best = -1.0
    for k in range((lag - 1) * factor, (lag + 1) * factor + 1):
        h = heard_up[start * factor + k : start * factor + k + len(w)]
        if k + start * factor >= 0 and len(h) == len(w):
            best = max(best, ncc(h, w))
    return best


def main():
    heard, talker, mode = load(sys.argv[1]), load(sys.argv[2]), sys.argv[3]
    heard, talker = band(heard), band(talker)
    fine = mode == "wave"
    if mode == "envelope":
        heard, talker = envelope(heard), envelope(talker)
        per_s = RATE / 80
        win, need = int(per_s), 0.8
    else:
        per_s = RATE
        win, need = RATE // 4, 0.9
    first, near = int(3 * per_s), int(0.15 * per_s)
    factor = 8 if fine else 1
    heard_up = upsample(heard, factor) if fine else heard
    talker_up = upsample(talker, factor) if fine else talker
    loudness = np.sqrt(np.mean(talker**2))
    speech = [start for start in range(0, len(talker) - win + 1, win)
              if np.sqrt(np.mean(talker[start : start + win] ** 2)) >= 0.3 * loudness]  # else nothing to align

    def wide(start):
        # The heard file may start after the talker did (lag below 0).
        lo, hi = max(start - first, 0), min(start + first, len(heard) - win - 8)
        return best_lag(heard, talker[start : start + win], lo, hi) - start if hi > lo else None

    found = [lag for lag in map(wide, speech) if lag is not None]
    anchor = int(np.median(found)) if found else 0
    corrs = []
    lags = []
    for start in speech:
        window = talker[start : start + win]
        previous = lags[-1] if lags else anchor
        lo, hi = start + previous - near, start + previous + near
        lo, hi = max(lo, 0), min(hi, len(heard) - win - 8)
        if hi <= lo:
            break
        lag = best_lag(heard, window, lo, hi)
        c = window_corr(heard_up, talker_up, start, win, lag - start, factor)
        lags.append(lag - start)
        if "-v" in sys.argv:
            print(f"{start / per_s:.2f}s delay {(lag - start) * 1000 / per_s:.0f} ms correlation {c:.3f}")
        corrs.append(c)
    if not corrs:
        print("no speech windows to compare")
        return 1
    c = float(np.median(corrs))
    print(f"{mode} correlation {c:.3f} over {len(lags)} windows, "
          f"delays {min(lags) * 1000 / per_s:.0f}..{max(lags) * 1000 / per_s:.0f} ms")
    return 0 if c >= need else 1


sys.exit(main())
