#!/usr/bin/env bash
# wexo-video-codec end to end: OpenH264 with three temporal layers through the
# codec database; ffprobe counts the pictures, ffmpeg's decode equals the
# tool's own decode, PSNR holds, and the descriptors follow the pattern; the
# framework's H.264/H.265 classes the same way; the library codecs (AV1,
# MJPEG, MPEG-4) by their picture counts, AV1 also by its decode.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=15 -frames:v 16 -pix_fmt yuv420p "$work/in.y4m"
"$tool" --codec openh264 --rate 400 --layers 3/1 "$work/in.y4m" "$work/out.h264" --decode "$work/back.y4m" \
  > "$work/log" || { cat "$work/log"; fail "openh264 encode"; }
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$work/out.h264")
[ "$frames" = 16 ] || fail "ffprobe reads $frames pictures"
ffmpeg -v error -y -i "$work/out.h264" -f rawvideo -pix_fmt yuv420p "$work/ffmpeg.yuv"
ffmpeg -v error -y -i "$work/back.y4m" -f rawvideo -pix_fmt yuv420p "$work/back.yuv"
cmp -s "$work/ffmpeg.yuv" "$work/back.yuv" || fail "our decode differs from ffmpeg's"
grep -q '^frame 0 layer 0 key .*\[t0 s0/1 idr drop 0\]' "$work/log" || fail "first picture not an IDR: $(head -2 "$work/log")"
# Temporal ids 0 2 1 2 and drop levels 0 3 1 5 0 4 2 6 repeat.
got=$(sed -n 's/^frame \([0-9]*\) .*\[t\([0-9]\) s0\/1[a-z ]* drop \([0-9]*\)\].*/\2:\3/p' "$work/log" | head -8 | tr '\n' ' ')
[ "$got" = "0:0 2:3 1:1 2:5 0:0 2:4 1:2 2:6 " ] || fail "descriptors $got"
awk '/^frames/ { for (i = 1; i < NF; ++i) if ($i == "psnr") p = $(i + 1) } END { exit !(p >= 30) }' "$work/log" \
  || fail "PSNR: $(tail -1 "$work/log")"
# Two simulcast layers on the clip's own clock: every picture in both layers.
"$tool" --codec svc --rate 600 --layers 1/2 "$work/in.y4m" "$work/svc.h264" > "$work/log" || { cat "$work/log"; fail "svc"; }
grep -q '^frames 16 pictures 32 ' "$work/log" || fail "svc: $(tail -1 "$work/log")"
grep -q '^frame 15 layer 0 .*\[t0 s0/2' "$work/log" || fail "svc: no lower layer descriptor"
# The framework's H.264 and H.265 classes (the soft platform layer): ffmpeg reads
# every picture and the tool's own decode is ffmpeg's.
for codec in h264 h265; do
  "$tool" --codec $codec --rate 600 "$work/in.y4m" "$work/f.$codec" --decode "$work/fb.y4m" > "$work/log" \
    || { cat "$work/log"; fail "$codec encode"; }
  ffmpeg -v error -y -i "$work/f.$codec" -f rawvideo -pix_fmt yuv420p "$work/ff.yuv"
  ffmpeg -v error -y -i "$work/fb.y4m" -f rawvideo -pix_fmt yuv420p "$work/fb.yuv"
  [ "$(stat -c %s "$work/ff.yuv")" = $((320 * 240 * 3 / 2 * 16)) ] || fail "$codec: ffmpeg decodes $(stat -c %s "$work/ff.yuv") bytes"
  cmp -s "$work/ff.yuv" "$work/fb.yuv" || fail "$codec: our decode differs from ffmpeg's"
  grep -q "^frame 0 layer 0 key" "$work/log" || fail "$codec: first picture not a key frame"
done
# AV1 layers come from libaom, every picture in both layers.
"$tool" --codec av1-svc --rate 600 --layers 1/2 "$work/in.y4m" "$work/svc.ivf" > "$work/log" \
  || { cat "$work/log"; fail "av1-svc"; }
grep -q '^codec av1-svc (SVC_libaom)' "$work/log" || fail "av1-svc: $(head -1 "$work/log")"
grep -q '^frames 16 pictures 32 ' "$work/log" || fail "av1-svc: $(tail -1 "$work/log")"
"$tool" --codec vp8 "$work/in.y4m" "$work/x.h264" 2> /dev/null && fail "an unknown codec accepted"
"$tool" --codec openh264 "$work/in.y4m" "$work/x.webm" 2> /dev/null && fail "an unknown container accepted"
# The library codecs through the same database: ffprobe reads every picture;
# dav1d's decode of our AV1 equals ffmpeg's.
for c in av1:ivf mjpeg:mjpeg mpeg4:m4v; do
  codec=${c%%:*} ext=${c##*:}
  "$tool" --codec "$codec" --rate 600 "$work/in.y4m" "$work/l.$ext" --decode "$work/lb.y4m" > "$work/log" \
    || { cat "$work/log"; fail "$codec encode"; }
  frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
             "$work/l.$ext")
  [ "$frames" = 16 ] || fail "$codec: ffprobe reads $frames pictures"
  grep -q '^frames 16 pictures 16 ' "$work/log" || fail "$codec: $(tail -1 "$work/log")"
done
"$tool" --codec av1 --rate 600 "$work/in.y4m" "$work/l.ivf" --decode "$work/lb.y4m" > /dev/null
ffmpeg -v error -y -i "$work/l.ivf" -f rawvideo -pix_fmt yuv420p "$work/ff.yuv"
ffmpeg -v error -y -i "$work/lb.y4m" -f rawvideo -pix_fmt yuv420p "$work/lb.yuv"
cmp -s "$work/ff.yuv" "$work/lb.yuv" || fail "av1: our decode differs from ffmpeg's"
echo ok
