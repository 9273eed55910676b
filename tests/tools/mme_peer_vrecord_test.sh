#!/bin/bash
# wexo-mme-peer --record: the sent video of a 3 s video stream recorded
# through the adapter's recording slots, read back by ffprobe and ffmpeg:
# - record type 15 is an H.264 MP4 of the stream's size, about 3 s long;
# - --watermark lays its RGBA picture over the recorded frames: the mean V
#   under its red area at alpha 160 is NumPy's blend of red's V over the mean
#   V of a recording without it (within 12 levels), and above its clear rows
#   the two recordings agree;
# - record type 14 is an AVI;
# - bad values (a record type outside 11..18, a watermark of another size,
#   --watermark without --record) give the usage and status 2.
set -euo pipefail
peer=$1
here=$(cd "$(dirname "$0")" && pwd)
work=${KEEP_WORK:-$(mktemp -d)}
cleanup() { [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"; }
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
cd "$work"
net=$(/usr/bin/python3 "$here/loopback_block.py" 83 5006 5008) || fail "no free loopback block"
w=352 h=288
# Red at alpha 160 below row 40, clear above.
/usr/bin/python3 - "$w" "$h" <<'PY'
import sys
import numpy as np
w, h = int(sys.argv[1]), int(sys.argv[2])
p = np.zeros((h, w, 4), np.uint8)
p[:, :, 0] = 255
p[40:, :, 3] = 160
p.tofile("logo.rgba")
np.zeros((h, w, 4), np.uint8)[:, :-8].tofile("small.rgba")
PY
run() { "$peer" --video H264 --seconds 3 --vlocal "$net.1:5006" --vremote "$net.2:5008" "$@"; }
for args in "--record x.mp4 --rectype 9" "--record x.mp4 --rectype 1x" "--record x.mp4 --watermark small.rgba" \
  "--watermark logo.rgba"; do
  set +e
  # shellcheck disable=SC2086
  run $args > out.txt 2> err.txt
  rc=$?
  set -e
  [ "$rc" = 2 ] && grep -q "^usage: wexo-mme-peer" err.txt || fail "'$args' gave $rc, not the usage"
done
run --record plain.mp4 > out.txt 2> err.txt || fail "the plain recording call: $(tail -3 err.txt)"
run --record rec.mp4 --watermark logo.rgba > out.txt 2> err.txt || fail "the recording call: $(tail -3 err.txt)"
got=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 rec.mp4)
[ "$got" = "h264,$w,$h" ] || fail "rec.mp4 reads as '$got'"
dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 rec.mp4)
/usr/bin/python3 -c "import sys; d=float('$dur'); sys.exit(0 if 2.0 < d < 4.0 else 1)" || fail "rec.mp4 lasts $dur s"
for f in plain rec; do ffmpeg -v error -y -i $f.mp4 -f rawvideo -pix_fmt yuv420p $f.yuv; done
/usr/bin/python3 - "$w" "$h" <<'PY' || fail "the watermark is not in the recorded pictures"
import sys
import numpy as np
w, h = int(sys.argv[1]), int(sys.argv[2])
size = w * h * 3 // 2
def v_plane(name):
    pics = np.fromfile(name, np.uint8).reshape(-1, size)
    assert len(pics) >= 30, len(pics)
    return pics[5:, w * h + w * h // 4:].reshape(-1, h // 2, w // 2).astype(float)
plain, rec = v_plane("plain.yuv"), v_plane("rec.yuv")
mark_v = 240  # pure red, BT.601 limited range
want = ((255 - 160) * plain[:, 22:].mean() + mark_v * 160) / 255
got = rec[:, 22:].mean()
clear = abs(rec[:, 2:18].mean() - plain[:, 2:18].mean())
print("under the mark %.1f (NumPy %.1f), clear rows apart by %.1f" % (got, want, clear))
sys.exit(0 if abs(got - want) <= 12 and clear <= 6 else 1)
PY
run --record rec.avi --rectype 14 > out.txt 2> err.txt || fail "the AVI call: $(tail -3 err.txt)"
got=$(ffprobe -v error -show_entries format=format_name -of csv=p=0 rec.avi)
[ "$got" = "avi" ] || fail "rec.avi reads as '$got'"
echo "ok"
