#!/usr/bin/env bash
# End-to-end runs of wexo-video-pipe, read back by ffprobe, ffmpeg and djpeg:
# rotation without scaling equals ffmpeg's transpose bit for bit, decimation
# halves the rate, crop and fit give their sizes, bad input fails clearly.
set -euo pipefail
pipe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
probe() { ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$1"; }

ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=10 -frames:v 12 -pix_fmt yuv420p "$work/in.y4m"

# Same size and rate: the pictures pass unchanged but for the rotation.
"$pipe" "$work/in.y4m" --rotate 90 "$work/rot.y4m" --snapshot "$work/s.jpg" > "$work/log"
[ "$(probe "$work/rot.y4m")" = "144,176,12" ] || fail "rotated size or count: $(probe "$work/rot.y4m")"
ffmpeg -v error -y -i "$work/in.y4m" -vf transpose=clock -f rawvideo "$work/ref.yuv"
ffmpeg -v error -y -i "$work/rot.y4m" -f rawvideo "$work/rot.yuv"
cmp -s "$work/rot.yuv" "$work/ref.yuv" || fail "rotated pictures differ from ffmpeg's transpose"
[ "$(djpeg -pnm "$work/s.jpg" | head -c 11 | tr "\n" " ")" = "P6 144 176 " ] || fail "snapshot size"

# 30 frames/s to 15: every second picture (the first, before any rate is
# known, is kept too); crop to 16:9, or fit 4:3 into it.
"$pipe" --synthetic --frames 60 --target 320x180@15 --crop "$work/crop.y4m" > "$work/log"
[ "$(probe "$work/crop.y4m")" = "320,180,31" ] || fail "crop: $(probe "$work/crop.y4m")"
"$pipe" --synthetic --frames 20 --target 320x180@30 --denoise "$work/fit.y4m" > /dev/null
[ "$(probe "$work/fit.y4m")" = "232,176,20" ] || fail "fit: $(probe "$work/fit.y4m")"
"$pipe" --synthetic --frames 10 --zoom "$work/zoom.y4m" > /dev/null
[ "$(probe "$work/zoom.y4m")" = "640,480,10" ] || fail "zoom: $(probe "$work/zoom.y4m")"

# Bad input: a clear message and a non-zero status.
expect_error() {
  local want=$1; shift
  if "$pipe" "$@" > "$work/out" 2> "$work/err"; then fail "accepted: $*"; fi
  grep -q -e "$want" "$work/err" || fail "message for $*: $(cat "$work/err")"
}
printf 'not a y4m\n' > "$work/bad.y4m"
printf 'YUV4MPEG2 W99999 H2 F30:1\n' > "$work/huge.y4m"
printf 'YUV4MPEG2 W64 H48 F30:1 C444\n' > "$work/c444.y4m"
expect_error "cannot open" "$work/missing.y4m" "$work/o.y4m"
expect_error "not a YUV4MPEG2 file" "$work/bad.y4m" "$work/o.y4m"
expect_error "bad picture size" "$work/huge.y4m" "$work/o.y4m"
expect_error "only 4:2:0" "$work/c444.y4m" "$work/o.y4m"
expect_error "--target wants" --synthetic --target 0x0@0 "$work/o.y4m"
expect_error "--rotate takes" --synthetic --rotate 45 "$work/o.y4m"
expect_error "either --synthetic or an input" --synthetic "$work/in.y4m" "$work/o.y4m"
expect_error "no output file"
expect_error "cannot write" --synthetic /nonexistent/dir/o.y4m
echo "wexo-video-pipe: ok"
