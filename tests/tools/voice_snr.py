"""Speech through a voice link against the codec library's own round trip.

    voice_snr.py CODEC in.wav out.wav

Encodes and decodes in.wav with the Debian codec library itself (libopus,
spandsp's G.722, vo-amrwbenc with opencore-amrwb, G.711 by its tables), then
measures the signal-to-noise ratio of that round trip and of out.wav against
in.wav. Both are aligned the same way: one delay for the whole file found by
cross-correlation, then each 100 ms block may move up to 2 ms more (a jitter
buffer stretches or shrinks time a little). Prints both figures and exits 1
when the link is more than 0.5 dB below the library.
"""
import ctypes
import sys
import wave

import numpy as np


def read(path):
    with wave.open(path, 'rb') as w:
        assert w.getsampwidth() == 2 and w.getnchannels() == 1, path
        return w.getframerate(), np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.int16)


def lib(name):
    return ctypes.CDLL(name)


def g711(x, law):
    # The segment tables of G.711 by their definition, through Python's own codec.
    import audioop  # noqa: deprecated but present in Debian 12's Python
    raw = x.tobytes()
    if law == 'u':
        back = audioop.ulaw2lin(audioop.lin2ulaw(raw, 2), 2)
    else:
        back = audioop.alaw2lin(audioop.lin2alaw(raw, 2), 2)
    return np.frombuffer(back, dtype='<i2').astype(np.int16)


def g722(x):
    sp = lib('libspandsp.so.2')
    sp.g722_encode_init.restype = ctypes.c_void_p
    sp.g722_decode_init.restype = ctypes.c_void_p
    enc = sp.g722_encode_init(None, 64000, 0)
    dec = sp.g722_decode_init(None, 64000, 0)
    n = len(x) // 320 * 320
    out = np.zeros(n, dtype=np.int16)
    code = (ctypes.c_uint8 * 160)()
    for i in range(0, n, 320):
        block = np.ascontiguousarray(x[i:i + 320])
        m = sp.g722_encode(ctypes.c_void_p(enc), code, block.ctypes.data_as(ctypes.c_void_p), 320)
        pcm = np.zeros(320, dtype=np.int16)
        sp.g722_decode(ctypes.c_void_p(dec), pcm.ctypes.data_as(ctypes.c_void_p), code, m)
        out[i:i + 320] = pcm
    return out


def amrwb(x, mode=8):
    enc = lib('libvo-amrwbenc.so.0')
    dec = lib('libopencore-amrwb.so.0')
    enc.E_IF_init.restype = ctypes.c_void_p
    dec.D_IF_init.restype = ctypes.c_void_p
    es = enc.E_IF_init()
    ds = dec.D_IF_init()
    n = len(x) // 320 * 320
    out = np.zeros(n, dtype=np.int16)
    buf = (ctypes.c_uint8 * 64)()
    for i in range(0, n, 320):
        block = np.ascontiguousarray(x[i:i + 320])
        enc.E_IF_encode(ctypes.c_void_p(es), mode, block.ctypes.data_as(ctypes.c_void_p), buf, 0)
        pcm = np.zeros(320, dtype=np.int16)
        dec.D_IF_decode(ctypes.c_void_p(ds), buf, pcm.ctypes.data_as(ctypes.c_void_p), 0)
        out[i:i + 320] = pcm
    return out


def opus(x, rate, bitrate=20000):
    op = lib('libopus.so.0')
    op.opus_encoder_create.restype = ctypes.c_void_p
    op.opus_decoder_create.restype = ctypes.c_void_p
    err = ctypes.c_int(0)
    enc = op.opus_encoder_create(rate, 1, 2048, ctypes.byref(err))  # OPUS_APPLICATION_VOIP
    dec = op.opus_decoder_create(rate, 1, ctypes.byref(err))
    op.opus_encoder_ctl(ctypes.c_void_p(enc), 4002, ctypes.c_int(bitrate))  # OPUS_SET_BITRATE
    frame = rate // 50
    n = len(x) // frame * frame
    out = np.zeros(n, dtype=np.int16)
    packet = (ctypes.c_uint8 * 1500)()
    for i in range(0, n, frame):
        block = np.ascontiguousarray(x[i:i + frame])
        m = op.opus_encode(ctypes.c_void_p(enc), block.ctypes.data_as(ctypes.c_void_p), frame, packet, 1500)
        pcm = np.zeros(frame, dtype=np.int16)
        op.opus_decode(ctypes.c_void_p(dec), packet, m, pcm.ctypes.data_as(ctypes.c_void_p), frame, 0)
        out[i:i + frame] = pcm
    return out


def delay_of(ref, y, rate, most_ms=600):
    """The lag (samples) by which y trails ref, by FFT cross-correlation."""
    n = 1
    while n < len(ref) + len(y):
        n *= 2
    c = np.fft.irfft(np.fft.rfft(y.astype(float), n) * np.conj(np.fft.rfft(ref.astype(float), n)), n)
    most = rate * most_ms // 1000
    return int(np.argmax(c[:most]))


def snr(ref, y, rate):
    """SNR in dB after the whole-file delay and a 2 ms slide per 100 ms block."""
    d = delay_of(ref, y, rate)
    block, slide = rate // 10, rate // 500
    sig = err = 0.0
    for start in range(slide, len(ref) - block - slide, block):
        r = ref[start:start + block].astype(float)
        if start + d + block + slide > len(y):
            break
        best = None
        for s in range(-slide, slide + 1):
            seg = y[start + d + s:start + d + s + block].astype(float)
            e = float(np.sum((r - seg) ** 2))
            best = e if best is None or e < best else best
        sig += float(np.sum(r ** 2))
        err += best
    return 10 * np.log10(sig / max(err, 1e-9)), d * 1000.0 / rate


def main():
    codec, inp, outp = sys.argv[1].lower(), sys.argv[2], sys.argv[3]
    rate, x = read(inp)
    orate, y = read(outp)
    assert rate == orate, 'rates differ'
    if codec == 'pcmu':
        ref = g711(x, 'u')
    elif codec == 'pcma':
        ref = g711(x, 'a')
    elif codec == 'g722':
        ref = g722(x)
    elif codec == 'amr-wb':
        ref = amrwb(x)
    elif codec == 'opus':
        ref = opus(x, rate)
    else:
        sys.exit('unknown codec ' + codec)
    lib_snr, lib_delay = snr(x, ref, rate)
    link_snr, link_delay = snr(x, y, rate)
    print('%s: library %.2f dB (delay %.1f ms), link %.2f dB (delay %.1f ms)'
          % (codec, lib_snr, lib_delay, link_snr, link_delay))
    sys.exit(0 if link_snr >= lib_snr - 0.5 else 1)


if __name__ == '__main__':
    main()
