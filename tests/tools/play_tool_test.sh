#!/usr/bin/env bash
# wexo-play end to end: a sox-made tone played at speed 2.0 and 0.5 lasts half
# and twice as long (soxi) and keeps its pitch (sox stat's frequency guess);
# the pictures of an ffmpeg-made H.264 AVI come out as ffmpeg decodes them
# (framemd5 of the Y4M file), its sound into a WAV file; bad use refused.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
md5s() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{ print $NF }'; }
near() { awk -v a="$1" -v b="$2" -v tol="$3" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d <= tol * b) }'; }

if "$tool" 2> "$work/err"; then fail "no arguments accepted"; fi
grep -q '^usage: wexo-play' "$work/err" || fail "no usage text"
if "$tool" "$work/missing.wav" "$work/o.wav" 2> "$work/err"; then fail "missing file accepted"; fi
grep -q 'cannot play' "$work/err" || fail "no error for a missing file: $(cat "$work/err")"
if "$tool" "$work/a.xyz" "$work/o.wav" 2> "$work/err"; then fail "unknown kind accepted"; fi

sox -n -r 16000 -b 16 -c 1 "$work/tone.wav" synth 2 sine 440 vol 0.5
for speed in 2.0 0.5; do
  "$tool" "$work/tone.wav" --speed "$speed" "$work/s$speed.wav" || fail "speed $speed"
  d=$(soxi -D "$work/s$speed.wav")
  want=$(awk -v s="$speed" 'BEGIN { print 2 / s }')
  near "$d" "$want" 0.02 || fail "speed $speed lasted $d s, not $want"
  f=$(sox "$work/s$speed.wav" -n stat 2>&1 | awk '/Rough   frequency/ { print $3 }')
  near "$f" 440 0.03 || fail "speed $speed moved the tone to $f Hz"
done

ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -f lavfi -i sine=f=440:r=8000 \
  -frames:v 30 -c:v libx264 -g 30 -bf 0 -profile:v baseline -pix_fmt yuv420p \
  -c:a pcm_mulaw -ac 1 -t 1 "$work/in.avi"
"$tool" "$work/in.avi" --volume 0.5 "$work/av.wav" "$work/av.y4m" || fail "AVI not played"
[ "$(md5s "$work/in.avi")" = "$(md5s "$work/av.y4m")" ] || fail "pictures differ from ffmpeg's decoding"
soxi "$work/av.wav" > /dev/null || fail "AVI sound not a WAV file"
echo "wexo-play: ok"
