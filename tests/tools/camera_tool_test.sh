#!/usr/bin/env bash
# End-to-end runs of wexo-camera: a .y4m camera turned by 90 degrees, whose
# every recorded picture is one of ffmpeg's transposed input pictures; the
# back camera's scene at the nearest format, read back by ffprobe, and shown
# through the GLES2 renderer into a PNG that Pillow reads; bad arguments
# refused.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

ffmpeg -v error -y -f lavfi -i testsrc2=size=328x248:rate=30 -frames:v 40 -pix_fmt yuv420p "$work/in.y4m"
"$tool" --camera "$work/in.y4m" --size 328x248 --fps 15 --rotate 90 --frames 6 "$work/out.y4m" > "$work/log"
[ "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/out.y4m")" = "248,328" ] \
  || fail "size: $(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/out.y4m")"
ffmpeg -v error -i "$work/in.y4m" -vf transpose=clock -f framemd5 - | awk '!/^#/ {print $NF}' | sort -u > "$work/want"
ffmpeg -v error -i "$work/out.y4m" -f framemd5 - | awk '!/^#/ {print $NF}' > "$work/got"
[ "$(wc -l < "$work/got")" = 6 ] || fail "pictures: $(wc -l < "$work/got")"
while read -r h; do grep -qx "$h" "$work/want" || fail "a picture that is no transposed input picture"; done < "$work/got"

"$tool" --camera back --size 320x240 --fps 15 --frames 3 "$work/back.y4m" > /dev/null
[ "$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$work/back.y4m")" = "352,288" ] \
  || fail "back camera size"

"$tool" --camera back --size 320x240 --fps 15 --frames 3 --view "$work/view.png" "$work/shown.y4m" > /dev/null
/usr/bin/python3 - "$work/view.png" <<'PY' || fail "view"
import sys
import numpy as np
from PIL import Image
v = np.asarray(Image.open(sys.argv[1]).convert('RGBA')).astype(float)
assert v.shape == (240, 320, 4), v.shape
# The scene fills the view (fill mode 1), opaque. The camera's pictures come at
# 90 degrees, as a sensor's do: the scene's ramp, dark at its top, runs from
# the bright left of the view to its dark right.
assert v[:, :, 3].min() == 255
left, right = v[:, 10:40, :3].mean(), v[:, 240:280, :3].mean()
assert left > right + 60, (left, right)
PY

for bad in "--size 10" "--fps 0" "--rotate 45" "--camera $work/missing.y4m"; do
  # shellcheck disable=SC2086
  if "$tool" $bad "$work/x.y4m" 2> /dev/null; then fail "accepted: $bad"; fi
done
echo ok
