#!/usr/bin/env bash
# wexo-record end to end: the two tones of a call into WAV (read by soxi, both
# tones found by a DFT in Python), AMR (decoded by ffmpeg), AAC at 16, 32
# and 48 kHz (decoded by ffmpeg, both tones found, played back), a 10 fps
# camera into 25 fps MP4 and AVI (ffprobe: 25 fps, H.264, sound), MP4 split
# by time and by size into files that each start on a key frame and whose
# pictures add up, and bad use refused. The files play back through
# wexo-play, whose pictures equal ffmpeg's decoding.
set -euo pipefail
tool=$1
play=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
md5s() { ffmpeg -v error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{ print $NF }'; }
frames() { ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }

if "$tool" 2> "$work/err"; then fail "no arguments accepted"; fi
grep -q '^usage: wexo-record' "$work/err" || fail "no usage text"
if "$tool" --synthetic-camera "$work/a.wav" 2> "$work/err"; then fail "camera into WAV accepted"; fi
if "$tool" "$work/a.xyz" 2> "$work/err"; then fail "unknown kind accepted"; fi
if "$tool" "$work/missing/a.wav" 2> "$work/err"; then fail "unwritable file accepted"; fi
grep -q 'cannot record' "$work/err" || fail "no error for an unwritable file: $(cat "$work/err")"

"$tool" --tone 440 --peer-tone 660 --seconds 2 "$work/call.wav" || fail "WAV"
[ "$(soxi -r "$work/call.wav")" = 16000 ] || fail "WAV rate"
d=$(soxi -D "$work/call.wav")
awk -v d="$d" 'BEGIN { exit !(d > 1.9 && d < 2.05) }' || fail "WAV lasted $d s"
# Both tones are the two strongest lines of a WAV file's spectrum (past its
# first 0.2 s).
two_tones() {
  /usr/bin/python3 - "$1" <<'PY'
import sys, wave, numpy
w = wave.open(sys.argv[1])
rate = w.getframerate()
x = numpy.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(float)[rate // 5:]
s = numpy.abs(numpy.fft.rfft(x))
f = numpy.fft.rfftfreq(len(x), 1 / rate)
peaks = sorted(f[numpy.argsort(s)[-2:]])
sys.exit(0 if abs(peaks[0] - 440) < 5 and abs(peaks[1] - 660) < 5 else 1)
PY
}
two_tones "$work/call.wav" || fail "the two tones are not both in the WAV file"
"$tool" --seconds 2 "$work/call.amr" || fail "AMR"
ffmpeg -v error -i "$work/call.amr" -f s16le - | wc -c | awk '{ exit !($1 > 30000) }' || fail "AMR not decoded"
# AAC files are bare ADTS streams that ffmpeg decodes at the rate recorded.
for rate in 16000 32000 48000; do
  "$tool" --seconds 2 --aac-rate $rate "$work/call$rate.aac" || fail "AAC at $rate Hz"
  [ "$(ffprobe -v error -show_entries stream=codec_name,sample_rate -of csv=p=0 "$work/call$rate.aac")" = "aac,$rate" ] \
    || fail "AAC at $rate Hz: $(ffprobe -v error -show_streams "$work/call$rate.aac" | grep -E 'codec_name|sample_rate')"
  ffmpeg -v error -i "$work/call$rate.aac" -y "$work/aac.wav" || fail "AAC at $rate Hz not decoded"
  two_tones "$work/aac.wav" || fail "the two tones are not both in the AAC file at $rate Hz"
  "$play" "$work/call$rate.aac" "$work/back.wav" || fail "AAC at $rate Hz not played back"
done
if "$tool" --aac-rate 44100 "$work/a.aac" 2> "$work/err"; then fail "AAC at 44100 Hz accepted"; fi
# 48 kHz AAC in MP4: the audio configuration gives ffmpeg the right rate.
"$tool" --synthetic-camera --seconds 2 --aac-rate 48000 "$work/cam48.mp4" || fail "MP4 with 48 kHz AAC"
[ "$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$work/cam48.mp4")" = 48000 ] \
  || fail "MP4 sound is not at 48 kHz"
ffmpeg -v error -i "$work/cam48.mp4" -map 0:a -y "$work/aac.wav" || fail "MP4 48 kHz sound not decoded"
two_tones "$work/aac.wav" || fail "the two tones are not both in the 48 kHz MP4 sound"

for kind in mp4 avi; do
  "$tool" --synthetic-camera --seconds 4 "$work/cam.$kind" || fail "$kind"
  [ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,r_frame_rate -of csv=p=0 "$work/cam.$kind")" = "h264,25/1" ] \
    || fail "$kind is not 25 fps H.264: $(ffprobe -v error -show_streams "$work/cam.$kind" | grep -E 'codec_name|frame_rate')"
  ffprobe -v error -select_streams a:0 -show_entries stream=codec_type -of csv=p=0 "$work/cam.$kind" | grep -q audio || fail "$kind has no sound"
  n=$(frames "$work/cam.$kind")
  [ "$n" -ge 95 ] && [ "$n" -le 101 ] || fail "$kind has $n pictures for 4 s"
  "$play" "$work/cam.$kind" "$work/back.wav" "$work/back.y4m" || fail "$kind not played back"
  [ "$(md5s "$work/cam.$kind")" = "$(md5s "$work/back.y4m")" ] || fail "$kind played back unlike ffmpeg's decoding"
done

check_split() {
  local total=0 f
  for f in "$@"; do
    [ "$(ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 "$f" | head -1 | cut -c1)" = K ] \
      || fail "$f does not start on a key frame"
    total=$(( total + $(frames "$f") ))
  done
  [ "$total" -ge 145 ] && [ "$total" -le 151 ] || fail "split pictures add up to $total for 6 s"
}
"$tool" --synthetic-camera --seconds 6 --split-time 2 "$work/t.mp4" || fail "split by time"
[ -f "$work/t-1.mp4" ] && [ -f "$work/t-2.mp4" ] || fail "no files split by time: $(ls "$work")"
check_split "$work"/t*.mp4
"$tool" --synthetic-camera --seconds 6 --split-size 0.03 "$work/z.mp4" || fail "split by size"
[ -f "$work/z-1.mp4" ] || fail "no files split by size"
check_split "$work"/z*.mp4
echo "wexo-record: ok"
