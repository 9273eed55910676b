#!/usr/bin/env bash
# wexo-play end to end: a sox-made tone played at speed 2.0 and 0.5 lasts half
# and twice as long (soxi) and keeps its pitch (sox stat's frequency guess);
# the pictures of an ffmpeg-made H.264 AVI come out as ffmpeg decodes them
# (framemd5 of the Y4M file), its sound into a WAV file, and so do libx264's
# default, Main and Baseline MP4s; the stereo AAC of
# ffmpeg-made MP4 and AVI files as ffmpeg decodes it; bad use refused.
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
if "$tool" "$work/missing.mp4" "$work/o.wav" 2> "$work/err"; then fail "missing MP4 accepted"; fi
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
# libx264's default (High, B pictures), Main and Baseline MP4s: all 150
# pictures as ffmpeg decodes them (above Baseline on the hardware decoder).
for profile in "" "-profile:v main" "-profile:v baseline"; do
  # shellcheck disable=SC2086
  ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 150 -c:v libx264 $profile \
    -pix_fmt yuv420p "$work/x.mp4"
  "$tool" "$work/x.mp4" "$work/x.wav" "$work/x.y4m" 2> /dev/null || fail "libx264 $profile MP4 not played"
  [ "$(md5s "$work/x.y4m" | wc -l)" = 150 ] || fail "libx264 $profile: $(md5s "$work/x.y4m" | wc -l) of 150 pictures"
  [ "$(md5s "$work/x.mp4")" = "$(md5s "$work/x.y4m")" ] || fail "libx264 $profile: pictures differ from ffmpeg's"
done
# ffmpeg-made recordings with stereo AAC (ffmpeg's default): the sound plays
# whole and as ffmpeg decodes it (SNR at the best lag past the first 0.5 s).
for kind in mp4:48000 avi:32000; do
  ext=${kind%%:*} rate=${kind##*:}
  ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i "sine=f=440:r=$rate,volume=0.5" \
    -t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -b:a 96k "$work/st.$ext"
  "$tool" "$work/st.$ext" "$work/st.wav" || fail "stereo AAC $ext not played"
  ffmpeg -v error -y -i "$work/st.$ext" -map 0:a -ac 1 -ar "$(soxi -r "$work/st.wav")" "$work/ref.wav"
  /usr/bin/python3 - "$work/st.wav" "$work/ref.wav" <<'PY' || fail "stereo AAC $ext sound unlike ffmpeg's decoding"
import sys, wave, numpy
def read(p):
    w = wave.open(p)
    return w.getframerate(), numpy.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(float)
rate, got = read(sys.argv[1])
_, want = read(sys.argv[2])
if len(got) < 0.95 * len(want):
    sys.exit("played %d samples of %d" % (len(got), len(want)))
ref = want[rate // 2:rate * 3 // 2]
best = max(10 * numpy.log10(numpy.sum(ref ** 2) / max(numpy.sum((got[rate // 2 + lag:rate * 3 // 2 + lag] - ref) ** 2), 1e-9))
           for lag in range(-rate // 10, rate // 10) if rate // 2 + lag >= 0)
sys.exit(0 if best > 30 else "SNR %.1f dB" % best)
PY
done
echo "wexo-play: ok"
