"""Y4M pictures as NumPy planes, for the video tests' checks."""
import numpy as np


# (width, height, [(Y, U, V), ...]), each plane a 2-D uint8 array.
def read_y4m(path):
    with open(path, 'rb') as f:
        data = f.read()
    head, _, rest = data.partition(b'\n')
    fields = head.split()
    w = int(next(t[1:] for t in fields if t.startswith(b'W')))
    h = int(next(t[1:] for t in fields if t.startswith(b'H')))
    cw, ch = (w + 1) // 2, (h + 1) // 2
    size = w * h + 2 * cw * ch
    frames = []
    pos = 0
    while pos < len(rest):
        nl = rest.index(b'\n', pos)
        buf = np.frombuffer(rest, np.uint8, size, nl + 1)
        frames.append((buf[:w * h].reshape(h, w), buf[w * h:w * h + cw * ch].reshape(ch, cw),
                       buf[w * h + cw * ch:].reshape(ch, cw)))
        pos = nl + 1 + size
    return w, h, frames
