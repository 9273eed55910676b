#!/usr/bin/python3
"""The lowest PSNR (dB, over all three planes) between the decoded pictures
of a recording and the camera's pictures with the watermark blended in by
NumPy: arguments width, height, the prepared watermark (Y, U, V, alpha and
half alpha planes), the camera's pictures and the decoded pictures (I420,
one after the other, in the same order)."""
import math
import sys

import numpy as np


def main():
    w, h = int(sys.argv[1]), int(sys.argv[2])
    n, q = w * h, (w * h) // 4
    mark = np.fromfile(sys.argv[3], np.uint8)
    wy, wu, wv = mark[:n], mark[n:n + q], mark[n + q:n + 2 * q]
    wa, wha = mark[n + 2 * q:2 * n + 2 * q], mark[2 * n + 2 * q:]
    size = n + 2 * q
    src = np.fromfile(sys.argv[4], np.uint8).reshape(-1, size).astype(np.int32)
    dec = np.fromfile(sys.argv[5], np.uint8).reshape(-1, size).astype(np.int32)
    assert len(src) == len(dec) and len(src) > 0
    pic = np.concatenate([wy, wu, wv]).astype(np.int32)
    alpha = np.concatenate([wa, wha, wha]).astype(np.int32)
    want = ((255 - alpha) * src + pic * alpha) // 255
    worst = math.inf
    for a, b in zip(want, dec):
        mse = np.mean((a - b) ** 2)
        worst = min(worst, math.inf if mse == 0 else 10 * math.log10(255 * 255 / mse))
    print("%.2f" % worst)


if __name__ == "__main__":
    main()
