#!/usr/bin/python3
"""Reference conference pictures for wexo-video-merge, built with Pillow.

  video_merge_reference.py make DIR FRAMES      writes the synthetic sources
  video_merge_reference.py check MODE OUT.y4m DRAWS ID=FILE...

make: three flat colours (a 640x480, b 320x240, c 480x360), one moving
pattern (m 640x360) and two screens (s43 1024x768, s219 1680x720), FRAMES
pictures each. check: replays the draw list (which picture went where and at
what size) on a black canvas, each picture cut to its tile's aspect as the
resampler does (mode 5 fits it whole) and scaled bilinearly by Pillow, and
compares every output picture; prints the lowest PSNR and fails below 40 dB.
"""
import math
import sys

import numpy as np
from PIL import Image

from y4m_io import read_y4m


def write_y4m(path, w, h, pictures):
    with open(path, 'wb') as f:
        f.write(b'YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n' % (w, h))
        for y, u, v in pictures:
            f.write(b'FRAME\n')
            for p in (y, u, v):
                f.write(np.ascontiguousarray(p, np.uint8).tobytes())


def flat(w, h, yuv, n):
    return [(np.full((h, w), yuv[0]), np.full((h // 2, w // 2), yuv[1]), np.full((h // 2, w // 2), yuv[2]))] * n


def moving(w, h, n):
    out = []
    for t in range(n):
        yy, xx = np.mgrid[0:h, 0:w]
        luma = 128 + 70 * np.sin(2 * math.pi * (xx / 240.0 + t / 20.0)) * np.cos(2 * math.pi * yy / 180.0)
        cy, cx = np.mgrid[0:h // 2, 0:w // 2]
        u = 128 + 40 * np.cos(2 * math.pi * (cx / 100.0 - t / 25.0))
        v = 128 + 40 * np.sin(2 * math.pi * cy / 90.0)
        out.append((luma.round(), u.round(), v.round()))
    return out


def make(folder, n):
    write_y4m(folder + '/a.y4m', 640, 480, flat(640, 480, (82, 90, 240), n))
    write_y4m(folder + '/b.y4m', 320, 240, flat(320, 240, (145, 54, 34), n))
    write_y4m(folder + '/c.y4m', 480, 360, flat(480, 360, (41, 240, 110), n))
    write_y4m(folder + '/m.y4m', 640, 360, moving(640, 360, n))
    write_y4m(folder + '/s43.y4m', 1024, 768, moving(1024, 768, n))
    write_y4m(folder + '/s219.y4m', 1680, 720, moving(1680, 720, n))


def scale(plane, w, h):
    img = Image.fromarray(np.ascontiguousarray(plane, np.uint8))
    return np.asarray(img.resize((w, h), Image.BILINEAR))


def tile(picture, sw, sh, w, h, fit):
    y, u, v = picture
    if not fit and sw * 64 // sh != w * 64 // h:
        cw, ch = sw, sh
        if sh * w < h * sw:
            cw = sh * w // h
        else:
            ch = h * sw // w
        cw &= ~15
        ch &= ~7
        x0 = ((sw - cw) // 2) & ~7
        y0 = ((sh - ch) // 2) & ~3
        y = y[y0:y0 + ch, x0:x0 + cw]
        u = u[y0 // 2:(y0 + ch) // 2, x0 // 2:(x0 + cw) // 2]
        v = v[y0 // 2:(y0 + ch) // 2, x0 // 2:(x0 + cw) // 2]
    return scale(y, w, h), scale(u, w // 2, h // 2), scale(v, w // 2, h // 2)


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def check(mode, out_path, draws_path, sources):
    w, h, out = read_y4m(out_path)
    inputs = {}
    for spec in sources:
        ident, path = spec.split('=', 1)
        inputs[int(ident)] = read_y4m(path)
    draws = {}
    with open(draws_path) as f:
        for line in f:
            k, ident, x, y, tw, th = map(int, line.split())
            draws.setdefault(k, []).append((ident, x, y, tw, th))
    canvas = [np.zeros((h, w), np.uint8), np.full((h // 2, w // 2), 128, np.uint8),
              np.full((h // 2, w // 2), 128, np.uint8)]
    worst = 99.0
    for k, picture in enumerate(out):
        for ident, x, y, tw, th in draws.get(k, []):
            if ident == -1:
                canvas[0][:] = 0
                canvas[1][:] = 128
                canvas[2][:] = 128
                continue
            sw, sh, frames = inputs[ident]
            ty, tu, tv = tile(frames[min(k, len(frames) - 1)], sw, sh, tw, th, mode == 5)
            canvas[0][y:y + th, x:x + tw] = ty
            canvas[1][y // 2:(y + th) // 2, x // 2:(x + tw) // 2] = tu
            canvas[2][y // 2:(y + th) // 2, x // 2:(x + tw) // 2] = tv
        value = min(psnr(picture[i], canvas[i]) for i in range(3))
        worst = min(worst, value)
    drawn = sum(1 for v in draws.values() for d in v if d[0] != -1)
    print('mode %d: %d pictures, %d tiles drawn, lowest PSNR %.2f dB' % (mode, len(out), drawn, worst))
    if not out or not drawn or worst < 40.0:
        sys.exit(1)


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(sys.argv[2], int(sys.argv[3]))
    else:
        check(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:])
