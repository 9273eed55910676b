#!/usr/bin/env bash
# End-to-end run of the audio tools on speech from espeak-ng, checked with sox.
set -euo pipefail
resample=$1
vad=$2
for p in espeak-ng sox; do
  command -v "$p" > /dev/null || { echo "skipped: $p missing"; exit 0; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

espeak-ng -w "$work/espeak.wav" "Hello, this is a short test of the resampler." 
sox -q "$work/espeak.wav" -r 44100 -b 16 "$work/in44.wav" pad 0.5 0.5
sox -q "$work/in44.wav" -c 2 "$work/in44s.wav"

"$resample" "$work/in44.wav" "$work/out48.wav" 48000 > /dev/null
[ "$(soxi -r "$work/out48.wav")" = 48000 ] || fail "rate"
[ "$(soxi -b "$work/out48.wav")" = 16 ] || fail "bits"
in_len=$(soxi -D "$work/in44.wav")
out_len=$(soxi -D "$work/out48.wav")
awk -v a="$in_len" -v b="$out_len" 'BEGIN { d = a - b; if (d < 0) d = -d; exit !(d < 0.011) }' ||
  fail "duration $in_len vs $out_len"
# Level kept within 0.5 dB (RMS amplitude as sox measures it).
rms_in=$(sox "$work/in44.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
rms_out=$(sox "$work/out48.wav" -n stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
awk -v a="$rms_in" -v b="$rms_out" 'BEGIN { r = b / a; exit !(r > 0.944 && r < 1.06) }' ||
  fail "level $rms_in vs $rms_out"

"$resample" "$work/in44s.wav" "$work/out16s.wav" 16000 > /dev/null
[ "$(soxi -c "$work/out16s.wav")" = 2 ] || fail "stereo channels"
[ "$(soxi -r "$work/out16s.wav")" = 16000 ] || fail "stereo rate"

# Bad input gives an error, not a crash.
head -c 30 "$work/in44.wav" > "$work/broken.wav"
if "$resample" "$work/broken.wav" "$work/x.wav" 16000 2> /dev/null; then fail "broken file accepted"; fi
if "$resample" "$work/in44.wav" "$work/x.wav" 12345 2> /dev/null; then fail "odd rate accepted"; fi
if "$vad" /nonexistent.wav 2> /dev/null; then fail "missing file accepted"; fi

# Speech in the middle, silence at both ends: labels at 48 kHz (converted) and 16 kHz.
"$vad" -m 2 -l "$work/labels.txt" "$work/out48.wav" > "$work/vad.txt"
grep -q '#' "$work/vad.txt" || fail "no speech found"
first=$(head -n 1 "$work/labels.txt" | cut -f 1)
awk -v s="$first" 'BEGIN { exit !(s >= 0.3 && s <= 0.7) }' || fail "speech starts at $first"
sox -q "$work/in44.wav" -r 16000 "$work/in16.wav"
"$vad" -f 30 "$work/in16.wav" | grep -q 'speech segments' || fail "16 kHz labelling"
echo "audio tools: ok"
