#!/usr/bin/env bash
# wexo-mediafile end to end for AVI and audio files: ffmpeg-made H.264 and AV1
# with a sox-made WAV muxed into AVI and read by ffprobe and ffmpeg's decoder,
# split recordings, a crashed recording recovered, audio files listed, and bad
# input refused. MP4: mediafile_mp4_test.sh.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
probe() { ffprobe -v error -count_packets -show_entries stream=codec_name,width,height,sample_rate,nb_read_packets -of csv "$@"; }
decoded() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{ print $NF }'; }

# Bad use: usage or a clear error, never exit 0.
if "$tool" 2> "$work/err"; then fail "no arguments accepted"; fi
grep -q '^usage: wexo-mediafile' "$work/err" || fail "no usage text"
printf 'not a recording\n' > "$work/bad.avi"
cp "$work/bad.avi" "$work/bad.mp4"
if "$tool" info "$work/bad.avi" 2> "$work/err"; then fail "text file accepted"; fi
grep -q 'not an AVI file' "$work/err" || fail "no error for a text file: $(cat "$work/err")"
if "$tool" info "$work/missing.wav" 2> "$work/err"; then fail "missing file accepted"; fi
grep -q 'cannot read' "$work/err" || fail "no error for a missing file"
if "$tool" recover "$work/bad.avi" 2> "$work/err"; then fail "recover without side file accepted"; fi
grep -q 'not recovered' "$work/err" || fail "no error for recover: $(cat "$work/err")"
if "$tool" info "$work/bad.mp4" 2> "$work/err"; then fail "text file accepted as MP4"; fi
grep -q 'not an MP4 file' "$work/err" || fail "no error for a text file as MP4: $(cat "$work/err")"
if "$tool" merge "$work/m.avi" "$work/bad.avi" 2> "$work/err"; then fail "AVI merge accepted"; fi
grep -q 'only MP4 recordings are merged' "$work/err" || fail "no error for AVI merge: $(cat "$work/err")"
if "$tool" unscramble "$work/bad.avi" "$work/u.avi" 2> "$work/err"; then fail "AVI unscramble accepted"; fi
grep -q 'only MP4 recordings are unscrambled' "$work/err" || fail "no error for AVI unscramble"
if "$tool" info "$work/x.doc" 2> "$work/err"; then fail "unknown kind accepted"; fi
if "$tool" frobnicate x 2> /dev/null; then fail "unknown command accepted"; fi

ffmpeg -v error -f lavfi -i testsrc=size=160x120:rate=30 -frames:v 60 -c:v libx264 -g 30 \
  -keyint_min 30 -sc_threshold 0 -bf 0 -pix_fmt yuv420p -f h264 "$work/in.h264"
sox -n -r 16000 -b 16 -c 1 "$work/in.wav" synth 2.5 sine 440
if "$tool" mux "$work/in.h264" "$work/out.avi" --fps 0 2> "$work/err"; then fail "--fps 0 accepted"; fi
if "$tool" mux "$work/in.h264" "$work/out.avi" --scramble 2> "$work/err"; then fail "scrambled AVI accepted"; fi
grep -q 'MP4 files only' "$work/err" || fail "no error for --scramble on AVI: $(cat "$work/err")"
if "$tool" mux "$work/in.h264" "$work/in.wav" "$work/out.mp4" --size 160x120 2> "$work/err"; then
  fail "WAV audio in MP4 accepted"; fi
grep -q 'ADTS AAC' "$work/err" || fail "no error for WAV in MP4: $(cat "$work/err")"
if "$tool" mux "$work/in.wav" "$work/out.avi" 2> "$work/err"; then fail "wav as video accepted"; fi
sox -n -r 16000 -b 16 -c 2 "$work/stereo.wav" synth 0.5 sine 440
if "$tool" mux "$work/in.h264" "$work/stereo.wav" "$work/out.avi" 2> "$work/err"; then
  fail "stereo audio accepted"; fi
grep -q 'mono' "$work/err" || fail "no error for stereo audio"

# H.264 with L16 audio.
"$tool" mux "$work/in.h264" "$work/in.wav" "$work/out.avi" --size 160x120 > /dev/null
[ ! -e "$work/out.avi.index" ] || fail "side file left after a normal close"
[ "$(probe "$work/out.avi")" = "$(printf 'stream,h264,160,120,60\nstream,pcm_s16le,16000,200')" ] ||
  fail "ffprobe: $(probe "$work/out.avi")"
[ "$(decoded "$work/out.avi")" = "$(decoded "$work/in.h264")" ] || fail "decoded pictures differ"
"$tool" info "$work/out.avi" > "$work/info"
grep -qx 'video H264-SVC 160x120 fps 30 frames 60 key-interval 30 duration-ms 2000' "$work/info" ||
  fail "info: $(cat "$work/info")"
grep -qx 'audio L16 16000 Hz channels 1' "$work/info" || fail "info: $(cat "$work/info")"

# Split every second: three files whose frames add up.
"$tool" mux "$work/in.h264" "$work/split.avi" --split 1 > /dev/null
total=0
for f in split split-1; do
  n=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/$f.avi")
  total=$((total + n))
done
[ "$total" = 60 ] || fail "split files hold $total frames"

# A recording cut off after 45 frames, then recovered.
if ! "$tool" mux "$work/in.h264" "$work/in.wav" "$work/crash.avi" --crash-after 45 > /dev/null; then
  fail "crash run"; fi
[ -s "$work/crash.avi.index" ] || fail "no side file after the crash"
"$tool" recover "$work/crash.avi" > "$work/info"
grep -q 'frames 45 ' "$work/info" || fail "recover: $(cat "$work/info")"
[ ! -e "$work/crash.avi.index" ] || fail "side file left after recover"
[ "$(probe "$work/crash.avi" | head -1)" = "stream,h264,160,120,45" ] ||
  fail "recovered: $(probe "$work/crash.avi")"
[ "$(decoded "$work/crash.avi")" = "$(decoded "$work/in.h264" | head -45)" ] ||
  fail "recovered pictures differ"

# AV1 temporal units.
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=30 -frames:v 8 -c:v libaom-av1 -cpu-used 8 \
  -g 4 -f obu "$work/in.obu"
"$tool" mux "$work/in.obu" "$work/av1.avi" --size 64x48 > /dev/null
[ "$(probe "$work/av1.avi")" = "stream,av1,64,48,8" ] || fail "AV1: $(probe "$work/av1.avi")"
grep -q '^video AV1 64x48' <("$tool" info "$work/av1.avi") || fail "AV1 info"

# Audio files.
"$tool" info "$work/in.wav" > "$work/info"
grep -qx 'codec L16 16000 Hz channels 1' "$work/info" || fail "wav info: $(cat "$work/info")"
grep -qx 'duration-ms 2500' "$work/info" || fail "wav info: $(cat "$work/info")"
ffmpeg -v error -f lavfi -i sine=f=440:d=1 -ar 16000 -ac 1 -c:a aac -f adts "$work/in.aac"
frames=$(ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$work/in.aac")
"$tool" info "$work/in.aac" > "$work/info"
grep -qx 'codec AAC 16000 Hz channels 1' "$work/info" || fail "aac info: $(cat "$work/info")"
grep -q "^blocks $frames of 32 ms" "$work/info" || fail "aac blocks ($frames): $(cat "$work/info")"
printf '#!AMR\n' > "$work/empty.amr"
"$tool" info "$work/empty.amr" | grep -qx 'duration-ms 0' || fail "empty AMR"
echo "wexo-mediafile: all checks passed"
