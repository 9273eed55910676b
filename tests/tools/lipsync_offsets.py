#!/usr/bin/python3
"""The lip-sync check of the flash and beep calls (tests/tools/mme_peer_video_test.sh,
tests/tools/video_bounds_test.sh).

  lipsync_offsets.py sounds              writes beeps.wav (a 60 ms 1 kHz beep at each
                                         whole second 1..23 of 24 s, 16 kHz mono) and
                                         quiet.wav (24 s of silence)
  lipsync_offsets.py offsets HEARD.wav STAMPS RENDER.log
                                         one line: the flash - beep offset in ms of
                                         each beep at 19 s and later, then "|", the
                                         seconds whose white picture was not shown,
                                         the pictures shown and the pictures of their
                                         span; fails on a beep without its flash

HEARD.wav is what the receiver played, STAMPS holds "speaker_start_ns N" (the
time of its first speaker block), RENDER.log a line "ns luma rtp" per rendered
picture. The pictures' capture times are on the sender's schedule, so the
white pictures' RTP timestamps lie whole seconds (90000) apart and a picture's
second and its place in it follow from its timestamp. Where a newer picture
replaced a second's white one after a stall (the renderer keeps the
newest), that second's flash was due on the screen when its first
picture shown was, less its place.
"""
import sys
import wave

import numpy as np

RATE = 16000


def sounds():
    x = np.zeros(24 * RATE)
    t = np.arange(int(0.06 * RATE)) / RATE
    for k in range(1, 24):
        x[k * RATE:k * RATE + len(t)] = 0.5 * np.sin(2 * np.pi * 1000 * t)
    for name, v in (("beeps.wav", x), ("quiet.wav", np.zeros(24 * RATE))):
        f = wave.open(name, "wb")
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(RATE)
        f.writeframes((v * 32767).astype("<i2").tobytes())
        f.close()


def offsets(heard, stamps, log):
    spk0 = int(dict(line.split() for line in open(stamps))["speaker_start_ns"])
    f = wave.open(heard)
    r = f.getframerate()
    x = np.frombuffer(f.readframes(f.getnframes()), "<i2").astype(float)
    beeps = []  # onsets: the first loud sample after half a second of quiet
    for i in np.flatnonzero(np.abs(x) > 3000):
        if not beeps or i - beeps[-1] > r // 2:
            beeps.append(i)
    beeps = [spk0 + i * 1e9 / r for i in beeps]
    rendered = [(int(t), float(y), int(ts)) for t, y, ts in (line.split() for line in open(log))]
    whites = [(t, ts) for t, y, ts in rendered if y > 150]
    assert whites, "no white picture rendered"
    ts0 = whites[0][1]
    for t, ts in whites:
        assert (ts - ts0) % (1 << 32) % 90000 == 0, f"white pictures at RTP {ts0} and {ts}: not whole seconds apart"
    first = {}
    for t, y, ts in rendered:
        sec, place = divmod((ts - ts0 + (1 << 31)) % (1 << 32) - (1 << 31), 90000)
        if sec not in first or (t, place) < first[sec][:2]:
            first[sec] = (t, place)
    late_white = {sec: place for sec, (t, place) in first.items() if place}
    flashes = sorted(t - place * 1e9 / 90000 for t, place in first.values())
    if late_white:
        print(f"white pictures not shown, read from their seconds' first picture shown (second: RTP ticks"
              f" into it): {late_white}", file=sys.stderr)
    assert len(beeps) >= 20 and flashes, f"{len(beeps)} beeps, {len(flashes)} flashes"
    late = [b for b in beeps if b - spk0 > 18.5e9]  # the beeps of 19 s and later
    offs = [min((fl - b for fl in flashes), key=abs) / 1e6 for b in late]
    assert all(abs(o) < 500 for o in offs), f"a beep without its flash: {offs}"
    # A picture the sender dropped is missing from the rendered timestamps
    # (one every 6000); the renderer, which keeps the newest, may skip one
    # after a stall too.
    seen = {round(((ts - ts0 + (1 << 31)) % (1 << 32) - (1 << 31)) / 6000) for _, _, ts in rendered}
    print(" ".join(f"{o:.1f}" for o in offs), f"| {len(late_white)} {len(seen)} {max(seen) - min(seen) + 1}")


if __name__ == "__main__":
    if sys.argv[1:2] == ["sounds"]:
        sounds()
    elif sys.argv[1:2] == ["offsets"] and len(sys.argv) == 5:
        offsets(*sys.argv[2:5])
    else:
        sys.exit(__doc__)
