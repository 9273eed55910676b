#!/usr/bin/env bash
# End-to-end runs of wexo-render, its PNG read back by ffprobe and Pillow: two
# layers in z-order and a blur, the same picture on GLES1, GLES2 and the CPU
# renderer (plain and blurred, the blur against SciPy's), the scene renderer
# following a motion script, the beauty
# filter before rendering, and bad
# arguments or files refused with a message.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

ffmpeg -v error -y -f lavfi -i testsrc2=size=640x480:rate=1 -frames:v 1 -pix_fmt yuv420p "$work/a.y4m"
ffmpeg -v error -y -f lavfi -i smptebars=size=320x240:rate=1 -frames:v 1 -pix_fmt yuv420p "$work/b.y4m"

"$tool" --type 1 --layer "$work/a.y4m:z=0:fill=1" --layer "$work/b.y4m:z=1:fill=2:move=0.1,0.1,0.6,0.4" \
  --effect 1 --size 375x667 "$work/out.png" > "$work/log"
[ "$(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$work/out.png")" = "png,375,667" ] \
  || fail "ffprobe: $(ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$work/out.png")"

"$tool" --type 1 --layer "$work/a.y4m:fill=1" --size 200x150 "$work/gles2.png" > /dev/null
"$tool" --type 0 --layer "$work/a.y4m:fill=1" --size 200x150 "$work/gles1.png" > /dev/null
"$tool" --type metal --layer "$work/a.y4m:fill=1" --size 200x150 "$work/metal.png" > /dev/null
"$tool" --type metal --effect 1 --layer "$work/a.y4m:fill=1" --size 200x150 "$work/metal-blur.png" > /dev/null

/usr/bin/python3 - "$work" <<'PY' || fail "pictures"
import sys
import numpy as np
from PIL import Image
w = sys.argv[1]
out = np.asarray(Image.open(w + '/out.png').convert('RGBA')).astype(float)
assert out.shape == (667, 375, 4), out.shape
# The whole view is covered by the cropped first layer: opaque everywhere.
assert (out[..., 3] == 255).all()
# The second layer sits over it in its rectangle; the blur leaves no hard
# column edges of the colour bars inside it.
top = out[80:250, 60:210, :3]
assert np.abs(np.diff(top, axis=1)).max() < 40, np.abs(np.diff(top, axis=1)).max()
g1 = np.asarray(Image.open(w + '/gles1.png').convert('RGB')).astype(float)
g2 = np.asarray(Image.open(w + '/gles2.png').convert('RGB')).astype(float)
d = np.abs(g1 - g2)
assert d.mean() < 2.0 and np.median(d) <= 1, (d.mean(), np.median(d))
m = np.asarray(Image.open(w + '/metal.png').convert('RGB')).astype(float)
d = np.abs(m - g2)
assert d.mean() < 2.0 and np.median(d) <= 1, (d.mean(), np.median(d))
from scipy.ndimage import gaussian_filter
mb = np.asarray(Image.open(w + '/metal-blur.png').convert('RGB')).astype(float)
# The blur runs on the picture before it is scaled into the view, so the
# reference blurs by 9 texels, 200/640 of that in view pixels.
ref = np.stack([gaussian_filter(m[..., c], 9.0 * 200 / 640, mode='nearest') for c in range(3)], -1)
e = ((ref - mb)[10:-10, 10:-10] ** 2).mean()
assert 10 * np.log10(255.0 ** 2 / e) > 25, 10 * np.log10(255.0 ** 2 / e)
PY


# The beauty filter first: smoothing flattens the grain of a skin-toned
# picture, whitening with the shipped identity table keeps its colours.
ffmpeg -v error -y -f lavfi -i "color=c=0xd8a080:size=320x240:rate=1,noise=alls=12" -frames:v 1 -pix_fmt yuv420p \
  "$work/skin.y4m"
"$tool" --type 1 --layer "$work/skin.y4m:fill=1" --size 320x240 "$work/plain.png" > /dev/null
"$tool" --type 1 --beauty smooth=80,whiten=40 --layer "$work/skin.y4m:fill=1" --size 320x240 "$work/beauty.png" > /dev/null
"$tool" --type 1 --beauty smooth=0 --layer "$work/skin.y4m:fill=1" --size 320x240 "$work/neutral.png" > /dev/null
/usr/bin/python3 - "$work" <<'PY' || fail "beauty pictures"
import sys
import numpy as np
from PIL import Image
w = sys.argv[1]
load = lambda n: np.asarray(Image.open(w + '/' + n).convert('RGB')).astype(float)
plain, beauty, neutral = load('plain.png'), load('beauty.png'), load('neutral.png')
assert np.abs(neutral - plain).mean() < 3, np.abs(neutral - plain).mean()
assert np.abs(beauty - plain).mean() > 0.5, np.abs(beauty - plain).mean()
grad = lambda a: np.abs(np.diff(a, axis=1)).mean()
assert grad(beauty) < 0.7 * grad(neutral), (grad(beauty), grad(neutral))
PY
# A scene renderer matching the motion script: tilted away for half a second,
# then held at the target; progress 90 to 100 over the second's hold, then the
# fly-in, and the flat picture at the end is the plain one.
/usr/bin/python3 - "$work/motion.csv" <<'PY'
import math, sys
rows = ['# gx,gy,gz']
rows += ['0,%f,%f' % (-math.sin(1.2), -math.cos(1.2))] * 30
rows += ['0,%f,%f' % (-math.sin(0.5), -math.cos(0.5))] * 120
open(sys.argv[1], 'w').write('\n'.join(rows) + '\n')
PY
"$tool" --type 2 --attitude "$work/motion.csv" --match '{"attitude":[0.5,0],"duration":1}' \
  --layer "$work/a.y4m:fill=1" --size 200x150 "$work/scene.png" > "$work/scene.log"
/usr/bin/python3 - "$work" <<'PY' || fail "scene"
import sys
import numpy as np
from PIL import Image
w = sys.argv[1]
m = [tuple(map(int, l.split()[1:])) for l in open(w + '/scene.log') if l.startswith('match ')]
t = [a for a, b in m]; p = [b for a, b in m]
assert p[:30] == [int(90 - 0.7 * 90 / np.pi)] * 30, p[:30]
held = p[30:]
assert held[0] == 90 and held[-1] == 100 and held == sorted(held), held
# 1 s of sensor time from the first held reading to completion.
assert abs((t[-1] - t[30]) - 1000) <= 17, (t[30], t[-1])
scene = np.asarray(Image.open(w + '/scene.png').convert('RGB')).astype(float)
plain = np.asarray(Image.open(w + '/gles2.png').convert('RGB')).astype(float)
d = np.abs(scene - plain)
assert d.mean() < 1.0, d.mean()
PY
printf '0,0,-1\n0,zero,-1\n' > "$work/bad.csv"
if "$tool" --type 2 --attitude "$work/bad.csv" --layer "$work/a.y4m" "$work/x.png" 2> "$work/err"; then fail "bad motion accepted"; fi
grep -q "bad.csv:2: not a gravity vector" "$work/err" || fail "motion message: $(cat "$work/err")"
if "$tool" --type 1 --attitude "$work/motion.csv" --layer "$work/a.y4m" "$work/x.png" 2> /dev/null; then fail "--attitude on type 1"; fi
for bad in smooth=101 colour=5 table=13 smooth; do
  if "$tool" --beauty "$bad" --layer "$work/a.y4m" "$work/x.png" 2> /dev/null; then fail "--beauty $bad accepted"; fi
done
if "$tool" --layer "$work/missing.y4m" "$work/x.png" 2> "$work/err"; then fail "missing file accepted"; fi
grep -q "cannot open" "$work/err" || fail "missing file message: $(cat "$work/err")"
if "$tool" --type 1 --effect 3 --layer "$work/a.y4m" "$work/x.png" 2> "$work/err"; then fail "effect 3 accepted"; fi
grep -q "effect 3 refused" "$work/err" || fail "effect message: $(cat "$work/err")"
if "$tool" --size 0x5 --layer "$work/a.y4m" "$work/x.png" 2> /dev/null; then fail "bad size accepted"; fi
echo ok
