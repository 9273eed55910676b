#!/usr/bin/env bash
# End-to-end run of wexo-frames on pictures and a stream made by ffmpeg, its
# outputs read back by ffmpeg, djpeg and Python's json module.
set -euo pipefail
frames=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
py=/usr/bin/python3  # Debian's, where the package list installs the modules

ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=1:duration=1 -frames:v 1 -pix_fmt nv12 -f rawvideo "$work/in.nv12"
ffmpeg -v error -y -f rawvideo -pix_fmt nv12 -s 320x240 -i "$work/in.nv12" -vf crop=160:120:16:8,transpose=clock \
  -pix_fmt yuv420p -f rawvideo "$work/ref.yuv"
[ "$("$frames" convert 14 320x240 -c 16,8,160,120 -r 90 "$work/in.nv12" "$work/out.yuv")" = 120x160 ] || fail "size"
cmp -s "$work/out.yuv" "$work/ref.yuv" || fail "converted picture differs from ffmpeg's"

"$frames" capture 120x160 -e 130 -f 1 -i cam0 -s 60x80 "$work/snap.jpg" "$work/out.yuv" "$work/cap.yuv" > "$work/log"
[ "$(stat -c %s "$work/cap.yuv")" = 28800 ] || fail "captured picture size"
[ "$(djpeg -pnm "$work/snap.jpg" | head -c 9 | tr "\n" " ")" = "P6 60 80 " ] || fail "snapshot size"
grep -q '^event 22 videoCapDidStart {"Capture":"cam0","Face":1,"Width":120,"Height":160,"Angle":0}$' "$work/log" ||
  fail "start event"
grep -q '^event 34 ' "$work/log" || fail "snapshot event"
sed -n 's/^kelvra //p' "$work/log" | "$py" -c 'import json,sys; d=json.loads(sys.stdin.read()); assert d["cs_v_cap_w"] == 120' ||
  fail "kelvra text"

ffmpeg -v error -y -f lavfi -i testsrc=size=128x96:rate=10 -frames:v 3 -c:v libx264 -g 2 -bf 0 \
  -bsf:v h264_metadata=aud=insert -f h264 "$work/x.h264"
"$frames" split "$work/x.h264" > "$work/nals"
[ "$(head -1 "$work/nals" | cut -d' ' -f2)" = 7 ] || fail "first unit is not the SPS"
tail -1 "$work/nals" | grep -q " last$" || fail "last unit not marked"
! grep -q "^nal 9 " "$work/nals" || fail "delimiters delivered"
echo "wexo-frames: ok"
