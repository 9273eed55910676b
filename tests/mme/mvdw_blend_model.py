#!/usr/bin/python3
"""A model of the recording watermark blend: reads cases from the file named
first (per case four little-endian int32, picture width and height, frame
width and height, then the prepared picture: Y, U, V, alpha and half alpha
planes, then the I420 frame) and writes each blended frame to the file named
second, in the same order.

Every sample is ((255 - a) * frame + picture * a) // 255 over the area the
picture and the frame share from their top left corners: Y with the alpha
plane, U and V with the half alpha plane."""
import struct
import sys

import numpy as np


def blend(f, w, a):
    f = f.astype(np.int32)
    w = w.astype(np.int32)
    a = a.astype(np.int32)
    return (((255 - a) * f + w * a) // 255).astype(np.uint8)


def main():
    data = open(sys.argv[1], "rb").read()
    out = bytearray()
    pos = 0
    while pos < len(data):
        pw, ph, fw, fh = struct.unpack_from("<4i", data, pos)
        pos += 16
        pn, pq = pw * ph, (pw * ph) // 4
        planes = np.frombuffer(data, np.uint8, pn * 2 + pq * 3, pos)
        pos += planes.size
        fcw, fch = (fw + 1) // 2, (fh + 1) // 2
        fsize = fw * fh + 2 * fcw * fch
        frame = np.frombuffer(data, np.uint8, fsize, pos).copy()
        pos += fsize
        py = planes[:pn].reshape(ph, pw)
        pu = planes[pn:pn + pq]
        pv = planes[pn + pq:pn + 2 * pq]
        pa = planes[pn + 2 * pq:2 * pn + 2 * pq].reshape(ph, pw)
        pha = planes[2 * pn + 2 * pq:]
        fy = frame[:fw * fh].reshape(fh, fw)
        fu = frame[fw * fh:fw * fh + fcw * fch].reshape(fch, fcw)
        fv = frame[fw * fh + fcw * fch:].reshape(fch, fcw)
        w, h = min(pw, fw), min(ph, fh)
        fy[:h, :w] = blend(fy[:h, :w], py[:h, :w], pa[:h, :w])
        cw, ch = min(w // 2, fcw), min(h // 2, fch)
        if fw * fh >= 4 and cw > 0 and ch > 0:
            stride = pw // 2
            rows = np.arange(ch)[:, None] * stride + np.arange(cw)[None, :]
            fu[:ch, :cw] = blend(fu[:ch, :cw], pu[rows], pha[rows])
            fv[:ch, :cw] = blend(fv[:ch, :cw], pv[rows], pha[rows])
        out += frame.tobytes()
    open(sys.argv[2], "wb").write(bytes(out))


if __name__ == "__main__":
    main()
