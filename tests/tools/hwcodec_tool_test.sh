#!/usr/bin/env bash
# wexo-hwcodec end to end: a Y4M clip encoded by the codec classes and decoded
# by ffmpeg (PSNR), and an ffmpeg stream decoded by the classes, compared with
# ffmpeg's own decode byte for byte.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 30 -pix_fmt yuv420p "$work/in.y4m"
ffmpeg -v error -y -i "$work/in.y4m" -f rawvideo "$work/in.yuv"
for codec in H264 H265; do
  fmt=h264; [ $codec = H265 ] && fmt=hevc
  "$tool" enc --codec $codec --kbps 800 "$work/in.y4m" "$work/out.$fmt" 2> "$work/log" || { cat "$work/log"; fail "$codec enc"; }
  ffmpeg -v error -y -f $fmt -i "$work/out.$fmt" -f rawvideo -pix_fmt yuv420p "$work/dec.yuv"
  psnr=$(ffmpeg -nostats -f rawvideo -pix_fmt yuv420p -s 320x240 -i "$work/dec.yuv" \
    -f rawvideo -pix_fmt yuv420p -s 320x240 -i "$work/in.yuv" \
    -lavfi psnr -f null - 2>&1 | sed -n 's/.*average:\([0-9.]*\).*/\1/p')
  awk -v p="$psnr" 'BEGIN { exit !(p >= 32) }' || fail "$codec PSNR $psnr"
  "$tool" dec --codec $codec "$work/out.$fmt" "$work/back.y4m" 2> "$work/log" || { cat "$work/log"; fail "$codec dec"; }
  ffmpeg -v error -y -i "$work/back.y4m" -f rawvideo -pix_fmt yuv420p "$work/back.yuv"
  cmp -s "$work/back.yuv" "$work/dec.yuv" || fail "$codec: our decode differs from ffmpeg's"
done
# Standard encoders' default streams (B pictures, held back for reordering):
# every picture comes out and the tool ends at once with 0.
md5s() { ffmpeg -v error -i "$1" -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }
for c in H264:h264:libx264 H265:hevc:libx265; do
  IFS=: read -r codec fmt enc <<< "$c"
  ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30 -frames:v 60 -c:v $enc -pix_fmt yuv420p \
    -f $fmt "$work/b.$fmt" 2> /dev/null
  start=$SECONDS
  "$tool" dec --codec $codec "$work/b.$fmt" "$work/b.y4m" 2> "$work/log" || { cat "$work/log"; fail "$codec B pictures: dec"; }
  [ $((SECONDS - start)) -lt 10 ] || fail "$codec B pictures: the decode took $((SECONDS - start)) s"
  grep -q "^60 pictures 320x240" "$work/log" || fail "$codec B pictures: $(cat "$work/log")"
  [ "$(md5s "$work/b.y4m")" = "$(md5s "$work/b.$fmt")" ] || fail "$codec B pictures: differ from ffmpeg's decode"
done
"$tool" dec "$work/in.y4m" "$work/x.y4m" 2> /dev/null && fail "a Y4M file decoded as H.264"
"$tool" enc --codec VP8 "$work/in.y4m" "$work/x" 2> /dev/null && fail "an unknown codec accepted"
echo ok
