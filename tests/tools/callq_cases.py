#!/usr/bin/python3
"""Recordings of known figures for wexo-callq, written into DIR:

noise (16 kHz): heard = 0.5 x talker, 137.5 ms later (50 ms of start stamps
  and 1400 samples), plus white noise 20 dB down: SNR 20 dB.
drift (16 kHz): as noise, 100 ms later for 5 s and 112.5 ms after: SNR
  20 dB all the same.
resampled (talker 8 kHz band-limited to 3.5 kHz, heard 48 kHz): 92.5 ms
  later (30 ms of stamps and 3000 samples), noise 25 dB down.
  rtp.pcap and rtp.rtpdump: its packets (scapy), 200 numbered across the 16-bit wrap of which
  7 are missing and one is sent twice, beside 40 of another SSRC to port 5004, and RTCP: reports with a jitter
  of 20 ms and round trips of 30 ms.
  jb.csv: expand rates worth 412.5 ms.
allpass (16 kHz): heard = talker through two first-order all-pass sections
  (phase far from linear), 80 ms later, plus white noise 20 dB down: the
  equalised SNR 20 dB, the plain one far below.
highpass (16 kHz): heard = a voiced talker (harmonics of a pitch gliding
  over 100 to 140 Hz) through a second-order high-pass at 100 Hz, whose
  response near the fundamental outlasts the window equaliser, 70 ms later,
  plus white noise 20 dB down: the equalised SNR 20 dB.
band (16 kHz): heard = talker with 2 to 4 kHz 12 dB down, 100 ms later:
  log-spectral distance 12 x sqrt(1/4) = 6 dB over the 8 kHz band.
echo (16 kHz, 10 s): a speaker stream of noise bursts, a microphone with
  its echo 30 ms later and near speech between bursts, and a processed
  microphone with the echo exactly 20 dB down: ERLE 20 dB.
"""
import sys
import wave

import numpy as np

out = sys.argv[1]
rng = np.random.default_rng(7)


def write(name, rate, x):
    pcm = np.clip(np.round(x * 32768), -32768, 32767).astype("<i2")
    with wave.open("%s/%s" % (out, name), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(pcm.tobytes())


def delayed(x, lag, n):
    y = np.zeros(n)
    y[lag:lag + len(x)] = x[:max(0, n - lag)]
    return y


# noise
r = 16000
talker = rng.normal(0, 0.1, 8 * r)
heard = delayed(0.5 * talker, 1400, len(talker) + 2000)
heard += rng.normal(0, 0.05 / 10, len(heard))
write("noise_talker.wav", r, talker)
write("noise_heard.wav", r, heard)

# drift: the playout delay grows by 12.5 ms after 5 s, as when the jitter
# buffer stretches speech; 100 ms before.
talker = rng.normal(0, 0.1, 8 * r)
heard = np.zeros(len(talker) + 2000)
cut = 5 * r
heard[1600:1600 + cut] = 0.5 * talker[:cut]
heard[1800 + cut:1800 + len(talker)] = 0.5 * talker[cut:]
heard += rng.normal(0, 0.05 / 10, len(heard))
write("drift_talker.wav", r, talker)
write("drift_heard.wav", r, heard)

# resampled
spectrum = np.fft.rfft(rng.normal(0, 0.1, 8 * 8000))
spectrum[np.fft.rfftfreq(8 * 8000, 1 / 8000) > 3500] = 0
talker8 = np.fft.irfft(spectrum, 8 * 8000)
up = np.fft.rfft(talker8)
up48 = np.zeros(8 * 48000 // 2 + 1, dtype=complex)
up48[:len(up)] = up
talker48 = np.fft.irfft(up48, 8 * 48000) * 6
heard48 = delayed(talker48, 3000, len(talker48) + 3000)
level = np.sqrt(np.mean(talker48 ** 2))
heard48 += rng.normal(0, level / 10 ** (25 / 20), len(heard48))
write("rs_talker.wav", 8000, talker8)
write("rs_heard.wav", 48000, heard48)

# allpass: y[n] = a x[n] + x[n-1] - a y[n-1], sections a = -0.6 and 0.4.
def allpass(x, a):
    y = np.zeros(len(x))
    prev_x = prev_y = 0.0
    for i, v in enumerate(x):
        prev_y = a * v + prev_x - a * prev_y
        prev_x = v
        y[i] = prev_y
    return y


talker = rng.normal(0, 0.1, 8 * r)
heard = delayed(0.5 * allpass(allpass(talker, -0.6), 0.4), 1280, len(talker) + 2000)
heard += rng.normal(0, 0.05 / 10, len(heard))
write("ap_talker.wav", r, talker)
write("ap_heard.wav", r, heard)

# highpass: a capture path's filter below a voice's fundamental.
t = np.arange(8 * r) / r
f0 = 120 + 20 * np.sin(2 * np.pi * 0.7 * t)
phase = 2 * np.pi * np.cumsum(f0) / r
talker = 0.05 * sum(np.cos(k * phase + rng.uniform(0, 2 * np.pi)) / k * (k * f0 < 7600) for k in range(1, 64))
talker += rng.normal(0, 0.005, len(talker))
w0 = 2 * np.pi * 100 / r
alpha, cw = np.sin(w0) / (2 * np.sqrt(0.5)), np.cos(w0)
b = np.array([(1 + cw) / 2, -(1 + cw), (1 + cw) / 2]) / (1 + alpha)
a1, a2 = -2 * cw / (1 + alpha), (1 - alpha) / (1 + alpha)
filtered = np.zeros(len(talker))
x1 = x2 = y1 = y2 = 0.0
for i, v in enumerate(talker):
    y = b[0] * v + b[1] * x1 + b[2] * x2 - a1 * y1 - a2 * y2
    x2, x1, y2, y1 = x1, v, y1, y
    filtered[i] = y
heard = delayed(0.5 * filtered, 1120, len(talker) + 2000)
heard += rng.normal(0, np.sqrt(np.mean((0.5 * filtered) ** 2)) / 10, len(heard))
write("hp_talker.wav", r, talker)
write("hp_heard.wav", r, heard)

# band
talker = rng.normal(0, 0.1, 6 * r)
spectrum = np.fft.rfft(talker)
f = np.fft.rfftfreq(len(talker), 1 / r)
spectrum[(f > 2000) & (f <= 4000)] *= 10 ** (-12 / 20)
heard = delayed(np.fft.irfft(spectrum, len(talker)), 1600, len(talker) + 1600)
write("band_talker.wav", r, talker)
write("band_heard.wav", r, heard)

# echo: speaker starts 20 ms after the microphone; the echo reaches the
# microphone 30 ms after it played.
n = 10 * r
spk = np.zeros(n)
for start in np.arange(0.0, 10.0, 1.5):
    a, b = int(start * r), int((start + 1.0) * r)
    spk[a:b] = rng.normal(0, 0.1, b - a)
mic_len = n + 320
echo = np.zeros(mic_len)
lag = 800   # 20 ms of stamps + 30 ms
echo[lag:lag + n] += 0.3 * spk[:mic_len - lag]
echo[lag + 40:lag + 40 + n] += 0.1 * spk[:mic_len - lag - 40]
near = np.zeros(mic_len)
for start in np.arange(1.1, 10.0, 1.5):   # in the gaps of the bursts
    a, b = int(start * r), int((start + 0.3) * r)
    near[a:b] = 0.05 * np.sin(2 * np.pi * 220 * np.arange(b - a) / r)
floor = rng.normal(0, 1e-4, mic_len)
write("echo_spk.wav", r, spk)
write("echo_near.wav", r, near)
write("echo_mic.wav", r, echo + near + floor)
write("echo_out.wav", r, 0.1 * echo + near + floor)

# rtp.pcap and jb.csv
from scapy.all import IP, UDP, Ether, Raw, wrpcap  # noqa: E402

pkts = []
missing = {3, 4, 50, 104, 105, 106, 180}   # 104-106 straddle the wrap
for i in range(200):
    if i in missing:
        continue
    seq = (65430 + i) & 0xFFFF
    rtp = bytes([0x80, 0]) + seq.to_bytes(2, "big") + (160 * i).to_bytes(4, "big") + \
        bytes.fromhex("11223344") + bytes(160)
    p = Ether() / IP(src="127.0.0.1", dst="127.0.0.1") / UDP(sport=5004, dport=6004) / Raw(rtp)
    p.time = 1000 + i * 0.02
    pkts.append(p)
    if i == 20:
        pkts.append(p.copy())
    if i % 50 == 0:
        # A sender report, and 280 ms later the receiver's report naming it
        # with 250 ms of DLSR: a round trip of 30 ms; jitter 160 = 20 ms.
        ntp = 3900000000 + i
        rtcp = bytes([0x80, 200, 0, 6]) + bytes.fromhex("11223344") + ntp.to_bytes(4, "big") + \
            bytes.fromhex("80000000") + bytes(12)
        q = Ether() / IP(src="127.0.0.1", dst="127.0.0.1") / UDP(sport=5005, dport=6005) / Raw(rtcp)
        q.time = p.time
        pkts.append(q)
        lsr = ((ntp & 0xFFFF) << 16) | 0x8000
        rr = bytes([0x81, 201, 0, 7]) + bytes.fromhex("99887766") + bytes.fromhex("11223344") + \
            bytes(4) + (65430 + i).to_bytes(4, "big") + (160).to_bytes(4, "big") + lsr.to_bytes(4, "big") + \
            (16384).to_bytes(4, "big")
        q = Ether() / IP(src="127.0.0.1", dst="127.0.0.1") / UDP(sport=6005, dport=5005) / Raw(rr)
        q.time = p.time + 0.28
        pkts.append(q)
    if i == 5:
        # A report before any sender report: jitter only.
        rr = bytes([0x81, 201, 0, 7]) + bytes.fromhex("99887766") + bytes.fromhex("11223344") + \
            bytes(8) + (160).to_bytes(4, "big") + bytes(8)
        q = Ether() / IP(src="127.0.0.1", dst="127.0.0.1") / UDP(sport=6005, dport=5005) / Raw(rr)
        q.time = p.time
        pkts.append(q)
for i in range(40):
    rtp = bytes([0x80, 0]) + (100 + i).to_bytes(2, "big") + (160 * i).to_bytes(4, "big") + \
        bytes.fromhex("55667788") + bytes(160)
    p = Ether() / IP(src="127.0.0.1", dst="127.0.0.1") / UDP(sport=6004, dport=5004) / Raw(rtp)
    p.time = 1000.5 + i * 0.02
    pkts.append(p)
pkts.sort(key=lambda p: p.time)
wrpcap("%s/rtp.pcap" % out, pkts)
# The same traffic as an rtpdump file (RTCP records with an RTP length of 0).
dump = b"#!rtpplay1.0 127.0.0.1/6004\n" + bytes(16)
for p in pkts:
    data = bytes(p[Raw].load)
    rtcp = 200 <= data[1] <= 207
    dump += (len(data) + 8).to_bytes(2, "big") + (0 if rtcp else len(data)).to_bytes(2, "big") + \
        int((p.time - 1000) * 1000).to_bytes(4, "big") + data
open("%s/rtp.rtpdump" % out, "wb").write(dump)

with open("%s/jb.csv" % out, "w") as f:
    f.write("second,expand_rate,preemptive_rate\n")
    for i, q14 in enumerate([0, 1638, 0, 3277, 1843, 0]):   # 100 + 200 + 112.5 ms
        f.write("%d,%d,0\n" % (i, q14))
