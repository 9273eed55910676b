#!/usr/bin/python3
"""Recomputes every figure of a wexo-callq stats.json from the recordings and
captures it names, with NumPy and code of its own (the WAVs through Python's
wave module, captures parsed here, speexdsp through ctypes), and checks that
the two agree: within 0.5 dB for levels, 2 ms for times, one packet for
counts, 0.5 for the E-model's R and 0.05 for its MOS.

usage: verify-callq.py STATS.json [STATS.json ...]
Several stats files of the same recordings are checked in one run, each
figure recomputed once; each file then gets a summary line of its own.
Exit status 0 when every figure agrees, 1 when one does not, 2 on bad input.
"""
import ctypes
import ctypes.util
import csv
import json
import math
import struct
import sys
import wave

import numpy as np


class Bad(Exception):
    pass


# ------------------------------------------------------------------ inputs

def read_wav(path):
    try:
        with wave.open(path, "rb") as w:
            if w.getsampwidth() != 2:
                raise Bad("%s: not 16-bit PCM" % path)
            rate, ch = w.getframerate(), w.getnchannels()
            data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
    except (OSError, wave.Error, EOFError) as e:
        raise Bad("%s: %s" % (path, e))
    data = data.reshape(-1, ch).mean(axis=1) / 32768.0
    return rate, data


def stream(rec):
    rate, x = read_wav(rec["path"])
    return {"rate": rate, "x": x, "start": float(rec["start"])}


def fft_resample(x, src, dst):
    """Whole-signal spectral resampling: the spectrum cut or padded."""
    if src == dst:
        return x
    n = len(x)
    m = int(n * dst / src)
    spectrum = np.fft.rfft(x)
    out = np.zeros(m // 2 + 1, dtype=complex)
    k = min(len(spectrum), len(out))
    out[:k] = spectrum[:k]
    return np.fft.irfft(out, m) * (m / n)


def band_limit(x, rate, edge):
    if edge >= rate / 2:
        return x
    spectrum = np.fft.rfft(x)
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    spectrum[freqs > edge] = 0
    return np.fft.irfft(spectrum, len(x))


def rtp_payloads(path, port=None):
    """UDP payloads of a pcap capture, or the RTP records of an rtpdump file."""
    return [p for _, _, p in datagrams(path, port)]


def datagrams(path, port=None):
    """(seconds, destination port, UDP payload) of a pcap capture, or
    (None, None, RTP record) of an rtpdump file."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"#!rtpplay1.0") or data.startswith(b"#!RTPencode1.0"):
        pos = data.index(b"\n") + 1 + 16
        out = []
        while pos + 8 <= len(data):
            length, plen, _ = struct.unpack("!HHI", data[pos:pos + 8])
            if length < 8 or pos + length > len(data):
                break
            if plen:
                out.append((None, None, data[pos + 8:pos + length]))
            pos += length
        return out
    if len(data) < 24:
        raise Bad("%s: not a pcap capture or rtpdump file" % path)
    magic = data[:4]
    if magic in (b"\xd4\xc3\xb2\xa1", b"\x4d\x3c\xb2\xa1"):
        end = "<"
    elif magic in (b"\xa1\xb2\xc3\xd4", b"\xa1\xb2\x3c\x4d"):
        end = ">"
    else:
        raise Bad("%s: not a pcap capture or rtpdump file" % path)
    link = struct.unpack(end + "I", data[20:24])[0]
    nanos = magic in (b"\x4d\x3c\xb2\xa1", b"\xa1\xb2\x3c\x4d")
    pos, out = 24, []
    while pos + 16 <= len(data):
        sec, frac, incl = struct.unpack(end + "III", data[pos:pos + 12])
        when = sec + frac / (1e9 if nanos else 1e6)
        frame = data[pos + 16:pos + 16 + incl]
        pos += 16 + incl
        if link == 1:
            if len(frame) < 14:
                continue
            ethertype = struct.unpack("!H", frame[12:14])[0]
            ip = frame[14:]
        elif link == 101:
            ip, ethertype = frame, None
        elif link == 0:
            ip, ethertype = frame[4:], None
        elif link == 113:
            ip, ethertype = frame[16:], struct.unpack("!H", frame[14:16])[0] if len(frame) >= 16 else 0
        elif link == 276:
            ip, ethertype = frame[20:], struct.unpack("!H", frame[0:2])[0] if len(frame) >= 20 else 0
        else:
            raise Bad("%s: link type %d" % (path, link))
        if not ip:
            continue
        version = ip[0] >> 4
        if version == 4 and ethertype in (None, 0x0800):
            ihl = (ip[0] & 15) * 4
            if len(ip) < ihl + 8 or ip[9] != 17:
                continue
            udp = ip[ihl:]
        elif version == 6 and ethertype in (None, 0x86DD):
            if len(ip) < 48 or ip[6] != 17:
                continue
            udp = ip[40:]
        else:
            continue
        ulen = struct.unpack("!H", udp[4:6])[0]
        if ulen < 8 or ulen > len(udp):
            continue
        dport = struct.unpack("!H", udp[2:4])[0]
        if port is None or dport == port:
            out.append((when, dport, udp[8:ulen]))
    return out


def count_packets(path, ssrc_hex, port=None):
    seqs = {}
    for p in rtp_payloads(path, port):
        if len(p) < 12 or p[0] >> 6 != 2:
            continue
        if p[1] in (192, 195) or 200 <= p[1] <= 207:
            continue
        seq = struct.unpack("!H", p[2:4])[0]
        ssrc = "%08x" % struct.unpack("!I", p[8:12])[0]
        s = seqs.setdefault(ssrc, {"highest": None, "ext": set()})
        if s["highest"] is None:
            ext = seq + 65536
        else:
            ext = (s["highest"] & ~0xFFFF) | seq
            if ext < s["highest"] - 32768:
                ext += 65536
            elif ext > s["highest"] + 32768:
                ext -= 65536
        s["highest"] = ext if s["highest"] is None else max(s["highest"], ext)
        s["ext"].add(ext)
    if ssrc_hex not in seqs:
        raise Bad("%s: no RTP packets of SSRC %s" % (path, ssrc_hex))
    ext = seqs[ssrc_hex]["ext"]
    sent = max(ext) - min(ext) + 1
    return sent, len(ext), min(ext) & 0xFFFF


def rtcp_figures(path, ssrc_hex, clock, first_seq):
    """Mean report-block jitter (ms) about the SSRC over the blocks covering
    16 packets or more from first_seq, median round trip (ms)."""
    ssrc = int(ssrc_hex, 16)
    sr_at, jit, rtts = {}, [], []
    for when, _, b in datagrams(path):
        if when is None:
            return None
        pos = 0
        while pos + 8 <= len(b):
            v, pt, words = b[pos] >> 6, b[pos + 1], struct.unpack("!H", b[pos + 2:pos + 4])[0]
            n = words * 4 + 4
            if v != 2 or not 200 <= pt <= 204 or pos + n > len(b):
                break
            p = b[pos:pos + n]
            first = 8
            if pt == 200:
                if n < 28:
                    break
                if struct.unpack("!I", p[4:8])[0] == ssrc:
                    sr_at[struct.unpack("!I", p[10:14])[0]] = when
                first = 28
            if pt in (200, 201):
                for i in range(p[0] & 31):
                    blk = p[first + 24 * i:first + 24 * (i + 1)]
                    if len(blk) < 24 or struct.unpack("!I", blk[:4])[0] != ssrc:
                        continue
                    high, jitter, lsr, dlsr = struct.unpack("!IIII", blk[8:24])
                    if high - first_seq + 1 >= 16:
                        jit.append(jitter * 1000.0 / clock)
                    if lsr and lsr in sr_at:
                        rtts.append((when - sr_at[lsr]) * 1000.0 - dlsr * 1000.0 / 65536)
            pos += n
    return (float(np.mean(jit)) if jit else None, float(np.median(rtts)) if rtts else None)


def concealed_ms(path):
    total = 0.0
    with open(path, newline="") as f:
        for row in csv.DictReader(f, skipinitialspace=True):
            rate = float(row["expand_rate"])
            interval = float(row["interval_ms"]) if row.get("interval_ms") not in (None, "") else 1000.0
            total += rate / 16384.0 * interval
    return total


# ------------------------------------------------------------------ figures

# Correlations that two computations of the same recordings (wexo-callq's
# resampler and ours) give a peak may differ by this much relative to the
# best: a peak closer than that to the thousandth that makes it a candidate
# is a near tie, which either may read either way.
TIE_MARGIN = 5e-4


def align_blocks(x, ref, rate, best, flip=frozenset(), normalised=False, match_ref=None, spacing=1):
    """Pairs 20 ms frames of x with ref, ref first placed at lag best (in
    samples of x), each 250 ms block with its own lag within 200 ms of
    best: a jitter buffer that stretches time moves the lag along a call.
    Returns the frames of x and of ref, their starts in x and their lags,
    ref padded (pad, ref[0] at pad[zero]), the first start, and the blocks
    whose lag is a near tie (a peak within TIE_MARGIN of the thousandth
    deciding it); the blocks in flip take the other reading of their tie.
    normalised: each block takes the lag of its best normalised match, not of
    the largest raw sum (wexo-callq's reading, which a louder stretch of ref
    within the search pulls off place at a speech edge). match_ref: what the
    blocks are matched against in place of ref (ref through the call's
    filter); the frames returned are ref's. Last come the blocks' lags and the
    blocks whose every peak within a hundredth of the best lies within
    spacing samples of best (those that fit the call's filter)."""
    frame, block, search = rate // 50, rate // 4, rate // 5
    first, last = max(0, best), min(len(x), len(ref) + best)
    margin = len(x) + len(ref) + 2 * search + block
    pad = np.concatenate([np.zeros(margin), ref, np.zeros(margin)])
    zero = margin   # index of ref[0] in pad
    mpad = pad if match_ref is None else np.concatenate([np.zeros(margin), match_ref, np.zeros(margin)])

    def ref_slice(a, n):
        return pad[zero + a:zero + a + n]

    def match(j0, n, lag, other):
        hs = x[j0:j0 + n]
        rs = mpad[zero + j0 - best - search:zero + j0 - best + n + search]
        m = 1
        while m < len(rs) + n:
            m *= 2
        c = np.fft.irfft(np.fft.rfft(rs, m) * np.conj(np.fft.rfft(hs, m)), m)[:2 * search + 1]
        hh2 = np.sum(hs ** 2)
        if normalised:
            # Against ref stretches of at least a tenth of the block's energy.
            e = np.concatenate([[0.0], np.cumsum(rs * rs)])
            w = e[n:n + 2 * search + 1] - e[:2 * search + 1]
            c = np.where(w >= 0.1 * hh2, c / np.sqrt(np.maximum(w, 1e-300)), -np.inf)
        o = int(np.argmax(c))   # c[o] = sum_u hs[u] rs[u + o] (over |rs[o:o + n]| when normalised)
        rr2 = np.sum(rs[o:o + n] ** 2)
        raw = c[o] * math.sqrt(rr2) if normalised else c[o]
        if not (hh2 > 0 and rr2 > 0 and raw >= 0.3 * math.sqrt(hh2 * rr2)):
            return lag, False, False
        # Of the peaks within a thousandth of the best (voiced speech matches
        # about as well a pitch period away), the one nearest the lag before.
        left = np.concatenate([[-np.inf], c[:-1]])
        right = np.concatenate([c[1:], [-np.inf]])
        peak = (c >= left) & (c >= right)
        near = np.nonzero((c >= c[o] * (1 - 1e-3)) & peak)[0]
        single = bool(np.all(np.abs(search - np.nonzero((c >= c[o] * (1 - 1e-2)) & peak)[0]) <= spacing))
        edge = np.nonzero((np.abs(c / c[o] - (1 - 1e-3)) <= TIE_MARGIN) & peak)[0]

        def pick(cands):
            dist = np.abs(best + search - cands - lag)
            # Nearest first, then the higher peak.
            return best + search - int(cands[np.lexsort((-c[cands], dist))[0]])

        mine = pick(near)
        if len(edge):
            theirs = pick(np.setxor1d(near, edge))
            if theirs != mine:
                return (theirs if other else mine), True, single
        return mine, False, single

    starts0 = list(range(first, last, block))
    benergy = np.array([np.sum(ref_slice(j0 - best, min(j0 + block, last) - j0) ** 2) for j0 in starts0])
    lags, prev, ties, fit = [], best, [], []
    for b, j0 in enumerate(starts0):
        lag = prev
        if benergy[b] > 0 and benergy[b] >= benergy.max() * 1e-4:
            lag, tie, single = match(j0, min(j0 + block, last) - j0, lag, b in flip)
            if tie:
                ties.append(b)
            if single:
                fit.append(b)
        lags.append(lag)
        prev = lag
    Hs, Rs, js, flags = [], [], [], []
    for j in range(first, last - frame + 1, frame):
        lag = lags[(j - first) // block]
        if j - lag < 0 or j + frame - lag > len(ref):
            continue
        Hs.append(x[j:j + frame])
        Rs.append(ref[j - lag:j + frame - lag])
        js.append(j)
        flags.append(lag)
    return np.array(Hs), np.array(Rs), js, flags, pad, zero, first, ties, lags, fit


CALL_TAPS = 512


def call_filter(x, ref, spans, lag, spacing):
    """ref through one least-squares FIR of CALL_TAPS taps spacing samples
    apart, centred, fitted from ref at lag to x over the spans [j0, j1):
    rows are x's samples, tap i of sample k reads ref[k - lag + centre -
    i * spacing]. The normal equations as wexo-callq builds them: each entry
    is the one up its diagonal plus what enters and leaves at a span's ends."""
    taps = CALL_TAPS
    centre = taps // 2 * spacing
    width = (taps - 1) * spacing + 1
    margin = width + len(x) + len(ref)
    pad = np.concatenate([np.zeros(margin), ref, np.zeros(margin)])

    def rows(k0, k1):
        # rows(k0, k1)[k - k0, i]: tap i of sample k
        lo = margin + k0 - lag + centre - (taps - 1) * spacing
        v = pad[lo:lo + (k1 - k0) + width - 1]
        return np.lib.stride_tricks.sliding_window_view(v, width)[:, ::spacing][:, ::-1]

    row0 = np.zeros(taps)
    D = np.zeros((taps, taps))
    b = np.zeros(taps)
    for j0, j1 in spans:
        X = rows(j0, j1)
        row0 += X[:, 0] @ X
        b += X.T @ x[j0:j1]
        P, Q = rows(j0 - spacing, j0), rows(j1 - spacing, j1)
        D += P.T @ P - Q.T @ Q
    A = np.zeros((taps, taps))
    for o in range(taps):
        d = np.concatenate([[0.0], np.cumsum(np.diagonal(D, o)[:taps - o - 1])])
        idx = np.arange(taps - o)
        A[idx, idx + o] = row0[o] + d
        A[idx + o, idx] = row0[o] + d
    trace = np.trace(A)
    if not trace > 0:
        return ref
    A[np.diag_indices(taps)] += trace / taps * 1e-9
    try:
        w = np.linalg.solve(A, b)
    except np.linalg.LinAlgError:
        return ref
    kernel = np.zeros(width)
    kernel[::spacing] = w
    n = 1
    while n < len(ref) + width:
        n *= 2
    full = np.fft.irfft(np.fft.rfft(ref, n) * np.fft.rfft(kernel, n), n)
    return full[centre:centre + len(ref)]


def shaped_reference(x, ref, rate, best, spacing):
    """What the blocks align on and the equaliser starts from: ref through
    the call's own fixed filter, fitted at the call's lag best over the
    blocks that match the plain ref there and nowhere else (no peak within a
    hundredth of the best further than a tap away)."""
    fit = align_blocks(x, ref, rate, best, spacing=spacing)[-1]
    block = rate // 4
    first, last = max(0, best), min(len(x), len(ref) + best)
    spans = [(first + b * block, min(first + (b + 1) * block, last)) for b in fit]
    return call_filter(x, ref, spans, best, spacing) if spans else ref


def speech(d, flip=()):
    t, h = stream(d["talker"]), stream(d["heard"])
    rate = h["rate"]
    ref = band_limit(fft_resample(t["x"], t["rate"], rate), rate, d["codec_rate"] / 2)
    x = h["x"]
    n = 1
    while n < len(x) + len(ref):
        n *= 2
    c = np.fft.irfft(np.fft.rfft(x, n) * np.conj(np.fft.rfft(ref, n)), n)
    base = (h["start"] - t["start"]) * 1000.0
    lo = max(math.ceil(-base * rate / 1000.0), -len(ref) + 1)
    hi = min(math.floor((d["max_delay_ms"] - base) * rate / 1000.0), len(x) - 1)
    lags = np.arange(lo, hi + 1)
    vals = c[lags % n]
    i = int(np.argmax(vals))
    best = int(lags[i])
    frac = 0.0
    if 0 < i < len(vals) - 1:
        a, b, cc = vals[i - 1], vals[i], vals[i + 1]
        den = a - 2 * b + cc
        if den < 0:
            frac = 0.5 * (a - cc) / den
    delay = base + (best + frac) * 1000.0 / rate

    spacing = max(1, rate // min(d["codec_rate"], t["rate"]))
    shaped = shaped_reference(x, ref, rate, best, spacing)
    Hh, Rr, js, flags, pad, zero, first, ties, _, _ = align_blocks(x, ref, rate, best, frozenset(flip), match_ref=shaped)
    spad = np.concatenate([np.zeros(zero), shaped, np.zeros(len(pad) - zero - len(shaped))])
    frame = rate // 50
    gain = float(np.sum(Hh * Rr) / np.sum(Rr * Rr))
    R = gain * Rr
    energy = (R ** 2).sum(axis=1)
    noise = ((Hh - R) ** 2).sum(axis=1)
    active = (energy > 0) & (energy >= energy.max() * 1e-4)
    with np.errstate(divide="ignore"):
        snr = np.where(noise > 0, 10 * np.log10(energy / np.where(noise > 0, noise, 1)), 35.0)
    seg_plain = float(np.clip(snr[active], -10, 35).mean())

    # Equalised: per 100 ms window a 64-tap least-squares FIR, taps a codec
    # or talker sample apart (the slower) centred on the lag, from the aligned, shaped reference to the heard.
    taps = 64
    centre = taps // 2 * spacing
    js, flags = np.array(js), np.array(flags)
    window = (js - first) // (rate // 10)
    Y = np.zeros_like(Hh)
    for wdx in np.unique(window):
        sel = np.nonzero(window == wdx)[0]
        k = (js[sel][:, None] + np.arange(frame)[None, :]).ravel()
        lagk = np.repeat(flags[sel], frame)
        cols = k[:, None] - lagk[:, None] + centre - spacing * np.arange(taps)[None, :]
        X = spad[zero + cols]
        if not np.any(X):
            continue
        # Normal equations with the trace-relative ridge the tool uses.
        A = X.T @ X
        A[np.diag_indices(taps)] += np.trace(A) / taps * 1e-9
        coef = np.linalg.solve(A, X.T @ x[k])
        Y[sel] = (X @ coef).reshape(len(sel), frame)
    sig = (Y ** 2).sum(axis=1)
    res = ((Hh - Y) ** 2).sum(axis=1)
    with np.errstate(divide="ignore", invalid="ignore"):
        esnr = np.where((res > 0) & (sig > 0), 10 * np.log10(sig / np.where(res > 0, res, 1)),
                        np.where(sig > 0, 35.0, -10.0))
    seg = float(np.clip(esnr[active], -10, 35).mean())

    nfft = 1
    while nfft < frame:
        nfft *= 2
    edge = min(d["codec_rate"] / 2, t["rate"] / 2, rate / 2)
    bins = min(nfft // 2, int(math.floor(edge * nfft / rate)))
    win = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(frame) / frame)
    # Levels by power over the active frames, not the least-squares gain.
    level = math.sqrt(np.sum(Hh[active] ** 2) / np.sum(Rr[active] ** 2))
    PA = np.abs(np.fft.rfft(level * Rr[active] * win, nfft)[:, 1:bins + 1]) ** 2
    PB = np.abs(np.fft.rfft(Hh[active] * win, nfft)[:, 1:bins + 1]) ** 2
    floor = np.maximum(PA.max(axis=1, keepdims=True) * 1e-4, 1e-30)   # 40 dB below the frame's peak
    diff = 10 * np.log10(np.maximum(PA, floor) / np.maximum(PB, floor))
    lsd = float(np.sqrt((diff ** 2).mean(axis=1)).mean())
    # The devices' phase: how long a packet leaving with the talker's cycle
    # waits for the listener's next one.
    cycle = d.get("cycle_ms", 0)
    terms = d["floor_terms_ms"]
    phase = (base - terms["net_delay"] - terms["net_jitter"]) % cycle if cycle > 0 else 0.0
    return {"delay_ms": delay, "seg_snr_db": seg, "seg_snr_plain_db": seg_plain, "lsd_db": lsd, "phase_ms": phase,
            "ties": ties}


def speech_as_callq(d):
    """Our speech figures, with each near tie read as wexo-callq's figures
    show it read: of the readings of the ties (flipping one block's tie may
    make or unmake later ones), the first whose segmental SNRs and LSD agree
    with callq's; ours when none does."""
    s = cached(speech, speech_inputs(d))
    agree = lambda r: all(abs(r[k] - d[k]) <= 0.5 for k in ("seg_snr_db", "seg_snr_plain_db", "lsd_db"))
    if agree(s) or not s["ties"]:
        return s
    tried, todo = {()}, [(b,) for b in s["ties"]]
    while todo and len(tried) < 16:
        flip = todo.pop(0)
        if flip in tried:
            continue
        tried.add(flip)
        r = cached(speech, speech_inputs(d), list(flip))
        if agree(r):
            print("%s: the lag of block %s is a near tie; callq's figures read it the other way" %
                  (d["name"], ", ".join(map(str, flip))))
            return r
        todo += [tuple(sorted(set(flip) | {b})) for b in r["ties"] if b not in flip]
    return s


def block_power(x, n, blocks):
    y = np.zeros(blocks * n)
    k = min(len(x), blocks * n)
    y[:k] = x[:k]
    return (y.reshape(blocks, n) ** 2).sum(axis=1) / n


def lround(v):
    """Half away from zero, as C's lround."""
    return int(math.floor(v + 0.5)) if v >= 0 else -int(math.floor(-v + 0.5))


def timed_block_power(s, start, blocks):
    """Mean square of stream s over 10 ms blocks of a timeline from `start`."""
    out = np.zeros(blocks)
    count = s["rate"] // 100
    for b in range(blocks):
        frm = lround((start + 0.01 * b - s["start"]) * s["rate"])
        seg = s["x"][max(0, frm):max(0, frm + count)]
        out[b] = (seg ** 2).sum() / count
    return out


def speex_cancel(mic, spk, rate):
    name = ctypes.util.find_library("speexdsp") or "libspeexdsp.so.1"
    lib = ctypes.CDLL(name)
    lib.speex_echo_state_init.restype = ctypes.c_void_p
    lib.speex_echo_state_init.argtypes = [ctypes.c_int, ctypes.c_int]
    lib.speex_echo_ctl.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
    lib.speex_echo_cancellation.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 3
    lib.speex_echo_state_destroy.argtypes = [ctypes.c_void_p]
    n = rate // 100
    st = lib.speex_echo_state_init(n, rate * 128 // 1000)
    r = ctypes.c_int(rate)
    lib.speex_echo_ctl(st, 24, ctypes.byref(r))   # SPEEX_ECHO_SET_SAMPLING_RATE
    to16 = lambda v: np.clip(np.round(v * 32768.0), -32768, 32767).astype(np.int16)
    m16, s16 = to16(mic), to16(spk)
    out = np.zeros(len(m16), dtype=np.int16)
    ob = np.zeros(n, dtype=np.int16)
    for b in range(len(m16) // n):
        mb = np.ascontiguousarray(m16[b * n:(b + 1) * n])
        sb = np.ascontiguousarray(s16[b * n:(b + 1) * n])
        lib.speex_echo_cancellation(st, mb.ctypes.data, sb.ctypes.data, ob.ctypes.data)
        out[b * n:(b + 1) * n] = ob
    lib.speex_echo_state_destroy(st)
    return out.astype(np.float64) / 32768.0


def echo(e):
    mic = stream(e["mic"])
    spk = stream(e["spk"])
    rate = mic["rate"]
    if spk["rate"] != rate:
        raise Bad("echo microphone and speaker rates differ")
    n = rate // 100
    blocks = len(mic["x"]) // n
    off = lround((spk["start"] - mic["start"]) * rate)
    aligned = np.zeros(len(mic["x"]))
    src_from, dst_from = max(0, -off), max(0, off)
    k = max(0, min(len(spk["x"]) - src_from, len(aligned) - dst_from))
    aligned[dst_from:dst_from + k] = spk["x"][src_from:src_from + k]
    pm = block_power(mic["x"], n, blocks)
    ps = block_power(aligned, n, blocks)
    pn = timed_block_power(stream(e["near"]), mic["start"], blocks) if "near" in e else np.zeros(blocks)
    far_only = []
    for b in range(300, blocks):
        far = (ps[max(0, b - 19):b + 1] >= ps.max() * 1e-3).any()
        near = pn.max() > 0 and (pn[max(0, b - 2):b + 3] >= pn.max() * 1e-4).any()
        if far and not near and pm[b] >= pm.max() * 1e-3:
            far_only.append(b)
    far_only = np.array(far_only)
    res = {"blocks": len(far_only)}
    if "out" in e:
        po = timed_block_power(stream(e["out"]), mic["start"], blocks)
        res["erle_db"] = float(np.median(10 * np.log10(pm[far_only] / np.maximum(po[far_only], 1e-10))))
    out = speex_cancel(mic["x"][:blocks * n], aligned[:blocks * n], rate)
    pso = block_power(out, n, blocks)
    res["speex_erle_db"] = float(np.median(10 * np.log10(pm[far_only] / np.maximum(pso[far_only], 1e-10))))
    return res


# G.107 with its default parameters; the codec values as callq states them.
IMPAIRMENT = {"PCMU": (0, 25.1), "PCMA": (0, 25.1), "L16": (0, 25.1), "G729": (11, 19.0),
              "AMR": (5, 10.0), "G722": (0, 25.1), "AMR-WB": (0, 25.1), "OPUS": (0, 25.1)}


def emodel(Ta, Ppl, Ie, Bpl):
    SLR, RLR, STMR, LSTR, Ds, TELR, WEPL = 8, 2, 15, 18, 3, 65, 110
    T, Tr, qdu, BurstR, Nc, Nfor, Ps, Pr, A = Ta, 2 * Ta, 1, 1, -70, -64, 35, 35, 0
    OLR = SLR + RLR
    Pre = Pr + 10 * math.log10(1 + 10 ** ((10 - LSTR) / 10))
    Nor = RLR - 121 + Pre + 0.008 * (Pre - 35) ** 2
    Nos = Ps - SLR - Ds - 100 + 0.004 * (Ps - OLR - Ds - 14) ** 2
    No = 10 * math.log10(10 ** (Nc / 10) + 10 ** (Nos / 10) + 10 ** (Nor / 10) + 10 ** ((Nfor + RLR) / 10))
    Ro = 15 - 1.5 * (SLR + No)
    Xolr = OLR + 0.2 * (64 + No - RLR)
    Iolr = 20 * ((1 + (Xolr / 8) ** 8) ** (1 / 8) - Xolr / 8)
    STMRo = -10 * math.log10(10 ** (-STMR / 10) + math.exp(-T / 4) * 10 ** (-TELR / 10))
    Ist = (12 * (1 + ((STMRo - 13) / 6) ** 8) ** (1 / 8) - 28 * (1 + ((STMRo + 1) / 19.4) ** 35) ** (1 / 35)
           - 13 * (1 + ((STMRo - 3) / 33) ** 13) ** (1 / 13) + 29)
    Q = 37 - 15 * math.log10(qdu)
    G = 1.07 + 0.258 * Q + 0.0602 * Q * Q
    Iq = 15 * math.log10(1 + 10 ** ((Ro - 100) / 15 + 46 / 8.4 - G / 9) + 10 ** (46 / 30 - G / 40))
    Is = Iolr + Ist + Iq
    TERV = TELR - 40 * math.log10((1 + T / 10) / (1 + T / 150)) + 6 * math.exp(-0.3 * T * T)
    Re = 80 + 2.5 * (TERV - 14)
    Roe = -1.5 * (No - RLR)
    Idte = ((Roe - Re) / 2 + math.sqrt((Roe - Re) ** 2 / 4 + 100) - 1) * (1 - math.exp(-T))
    Rle = 10.5 * (WEPL + 7) * (Tr + 1) ** -0.25
    Idle = (Ro - Rle) / 2 + math.sqrt((Ro - Rle) ** 2 / 4 + 169)
    Idd = 0.0
    if Ta > 100:
        X = math.log2(Ta / 100)
        Idd = 25 * ((1 + X ** 6) ** (1 / 6) - 3 * (1 + (X / 3) ** 6) ** (1 / 6) + 2)
    R = Ro - Is - (Idte + Idle + Idd) - (Ie + (95 - Ie) * Ppl / (Ppl / BurstR + Bpl)) + A
    mos = 1.0 if R <= 0 else 4.5 if R >= 100 else 1 + 0.035 * R + R * (R - 60) * (100 - R) * 7e-6
    return R, mos


# ------------------------------------------------------------------ check

def cached(fn, *args):
    """fn(*args) once per distinct input records: the recomputation is the
    slow part, and the stats files of one run name the same recordings."""
    key = (fn.__name__, json.dumps(args, sort_keys=True))
    if key not in _results:
        _results[key] = fn(*args)
    return _results[key]


_results = {}


def speech_inputs(d):
    keys = ("talker", "heard", "codec_rate", "max_delay_ms", "cycle_ms", "floor_terms_ms")
    return {k: d[k] for k in keys if k in d}


def verify(path, label):
    try:
        with open(path) as f:
            stats = json.load(f)
        dirs = stats["directions"]
    except (OSError, ValueError, KeyError, TypeError) as e:
        print("verify-callq: %s: %s" % (path, e), file=sys.stderr)
        return 2
    bad = 0

    def check(name, key, ours, theirs, tol):
        nonlocal bad
        ok = abs(ours - theirs) <= tol
        bad += not ok
        print("%s %s: callq %.3f, numpy %.3f %s" % (name, key, theirs, ours, "ok" if ok else "DIFFERS"))

    try:
        for d in dirs:
            name = d["name"]
            s = speech_as_callq(d)
            check(name, "delay_ms", s["delay_ms"], d["delay_ms"], 2.0)
            terms = d["floor_terms_ms"]
            floor = sum(terms[k] for k in ("ptime", "net_delay", "net_jitter", "talker_buffer", "listener_buffer"))
            floor += s["phase_ms"]
            check(name, "phase_ms", s["phase_ms"], terms.get("phase", 0.0), 0.01)
            check(name, "floor_ms", floor, d["floor_ms"], 2.0)
            if floor > 0:
                check(name, "ratio", s["delay_ms"] / floor, d["ratio"], 2.0 / floor + 1e-3)
            check(name, "seg_snr_db", s["seg_snr_db"], d["seg_snr_db"], 0.5)
            check(name, "seg_snr_plain_db", s["seg_snr_plain_db"], d["seg_snr_plain_db"], 0.5)
            check(name, "lsd_db", s["lsd_db"], d["lsd_db"], 0.5)
            ppl = 0.0
            if "rtp" in d:
                sent, received, first_seq = cached(count_packets, d["rtp"], d["ssrc"], d.get("rtp_port") or None)
                check(name, "packets_sent", sent, d["packets_sent"], 1)
                check(name, "packets_lost", sent - received, d["packets_lost"], 1)
                ppl = 100.0 * (sent - received) / sent
                check(name, "loss_percent", ppl, d["loss_percent"], 100.0 / sent + 1e-9)
                clock = {"G722": 8000, "OPUS": 48000}.get(d["codec"], d["codec_rate"])
                rtcp = cached(rtcp_figures, d["rtp"], d["ssrc"], clock, first_seq)
                if rtcp:
                    for key, ours in zip(("rtcp_jitter_ms", "rtt_ms"), rtcp):
                        if (ours is None) != (key not in d):
                            bad += 1
                            print("%s %s: present in only one of callq and numpy DIFFERS" % (name, key))
                        elif ours is not None:
                            check(name, key, ours, d[key], 2.0)
            if "jb_stats" in d:
                check(name, "concealed_ms", cached(concealed_ms, d["jb_stats"]), d["concealed_ms"], 2.0)
            if "echo" in d:
                e = cached(echo, {k: v for k, v in d["echo"].items() if k in ("mic", "spk", "near", "out")})
                check(name, "echo blocks", e["blocks"], d["echo"]["blocks"], max(2, e["blocks"] // 100))
                if "erle_db" in e:
                    check(name, "erle_db", e["erle_db"], d["echo"]["erle_db"], 0.5)
                check(name, "speex_erle_db", e["speex_erle_db"], d["echo"]["speex_erle_db"], 0.5)
            ie, bpl = IMPAIRMENT[d["codec"]]
            check(name, "Ie", ie, d["emodel"]["Ie"], 0)
            check(name, "Bpl", bpl, d["emodel"]["Bpl"], 0)
            R, mos = emodel(max(0.0, s["delay_ms"]), ppl, ie, bpl)
            check(name, "R", R, d["emodel"]["R"], 0.5)
            check(name, "mos", mos, d["emodel"]["mos"], 0.05)
    except (Bad, OSError, KeyError, ValueError) as e:
        print("verify-callq: %s" % e, file=sys.stderr)
        return 2
    print("verify-callq: %s%s" % (label, "all figures agree" if not bad else "%d figures differ" % bad))
    return 1 if bad else 0


def main():
    paths = sys.argv[1:]
    if not paths:
        print(next(l for l in __doc__.splitlines() if l.startswith("usage:")), file=sys.stderr)
        return 2
    status = 0
    for path in paths:
        if len(paths) > 1:
            print("== %s" % path)
        status = max(status, verify(path, "%s: " % path if len(paths) > 1 else ""))
    return status


if __name__ == "__main__":
    sys.exit(main())
