#!/usr/bin/python3
"""Writes a pre-encoded video file (".svc") from libx264 units that ffmpeg
makes, and prints one line a frame: F1 F2 and LENGTH:FIRST-BYTES-HEX for
each unit.

usage: svc_writer.py OUT FPS FRAMES [--every-picture]
Without --every-picture only the even frames end a picture (F1 bit 7)."""
import struct
import subprocess
import sys

out, fps, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
every = "--every-picture" in sys.argv
w, h = 64, 48
raw = subprocess.run(
    ["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=%dx%d:rate=%d" % (w, h, fps), "-frames:v",
     str(count), "-c:v", "libx264", "-preset", "ultrafast", "-x264-params", "threads=1:sliced-threads=0",
     "-bsf:v", "h264_mp4toannexb", "-f", "h264", "-"], check=True, capture_output=True).stdout

# NAL units between start codes.
units, i, starts = [], 0, []
while True:
    j = raw.find(b"\x00\x00\x01", i)
    if j < 0:
        break
    starts.append(j + 3)
    i = j + 3
for k, s in enumerate(starts):
    end = starts[k + 1] - 3 if k + 1 < len(starts) else len(raw)
    u = raw[s:end]
    while u.endswith(b"\x00") and k + 1 < len(starts):
        u = u[:-1]
    units.append(u)

# A frame ends with its slice (one slice a picture).
frames, cur = [], []
for u in units:
    cur.append(u)
    if u[0] & 0x1F in (1, 5):
        frames.append(cur)
        cur = []

with open(out, "wb") as f:
    f.write(struct.pack(">HHB", w, h, fps))
    for n, fr in enumerate(frames):
        idr = any(u[0] & 0x1F == 5 for u in fr)
        f1 = (0x80 if every or n % 2 == 0 else 0) | ((n % 8) << 4) & 0x70 | (n & 0x0F)
        f2 = ((n * 37) & 0xBF) | (0x40 if idr else 0)
        f.write(struct.pack(">BBB", len(fr), f1, f2))
        for u in fr:
            f.write(struct.pack(">I", len(u)) + u)
        print(f1, f2, " ".join("%d:%s" % (len(u), u[:4].hex()) for u in fr))
