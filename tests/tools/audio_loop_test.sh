#!/usr/bin/env bash
# wexo-audio-loop end to end: a sox tone through the unit reaches the engine
# bit-exact (checked by sox's own statistics of the difference), and the
# speaker carries the mixer's output of two espeak-ng voices.
set -euo pipefail
loop=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

sox -q -n -r 44100 -b 16 -c 1 "$work/in.wav" synth 1.5 sine 300-3000 vol 0.4
espeak-ng -w "$work/a.wav" "the first voice of the conference"
espeak-ng -w "$work/b.wav" "and a second voice at the same time"

"$loop" --mic "$work/in.wav" --rec "$work/got.wav" --spk "$work/out.wav" --frames 441,1024,341 \
  --mix "$work/a.wav" "$work/b.wav" > "$work/report.txt"
grep -q 'engine received' "$work/report.txt" || fail "no report"
[ "$(soxi -r "$work/got.wav")" = 44100 ] || fail "record rate"
[ "$(soxi -r "$work/out.wav")" = 44100 ] || fail "speaker rate"
in=$(soxi -s "$work/in.wav")
got=$(soxi -s "$work/got.wav")
[ $((got % 441)) = 0 ] || fail "not whole 10 ms blocks: $got"
[ "$got" -ge "$in" ] || fail "short recording: $got < $in"

# The first $in samples equal the input: their difference is digital silence.
sox -q "$work/got.wav" "$work/head.wav" trim 0 "${in}s"
sox -q -m -v 1 "$work/in.wav" -v -1 "$work/head.wav" "$work/diff.wav"
peak=$(sox "$work/diff.wav" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
awk -v p="$peak" 'BEGIN { exit !(p == 0) }' || fail "recording differs from the input (peak $peak)"

# The speaker is not silent while the voices speak.
rms=$(sox "$work/out.wav" -n trim 0.3 0.8 stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
awk -v r="$rms" 'BEGIN { exit !(r > 0.005) }' || fail "speaker silent ($rms)"

# --alsa through ALSA's own plugins (no sound card): a test-local PCM plays into
# a raw file and records the tone from another. The speaker WAV is what ALSA
# was given, sample for sample, and carries the voices.
# ALSA's null PCM takes periods as fast as they come: half a second of run time
# plays far more than that.
sox -q -n -r 44100 -b 16 -c 1 "$work/short.wav" synth 0.5 sine 300-3000 vol 0.4
sox -q "$work/short.wav" -t raw -e signed -b 16 -c 1 "$work/mic.raw"
cat > "$work/asoundrc" <<CONF
pcm.wexo_test {
  type asym
  playback.pcm { type file slave.pcm "null" format "raw" file "$work/played.raw" }
  capture.pcm { type file slave.pcm "null" format "raw" file "/dev/null" infile "$work/mic.raw" }
}
CONF
ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf:$work/asoundrc" \
  "$loop" --alsa wexo_test --mic "$work/short.wav" --rec "$work/alsa-got.wav" --spk "$work/alsa-out.wav" \
  --mix "$work/a.wav" "$work/b.wav" > "$work/alsa-report.txt"
[ "$(soxi -r "$work/alsa-out.wav")" = 44100 ] || fail "alsa speaker rate"
[ "$(soxi -s "$work/alsa-out.wav")" -gt 0 ] || fail "alsa speaker WAV empty"
sox -q "$work/alsa-out.wav" -t raw "$work/alsa-out.raw"
cmp -s "$work/alsa-out.raw" "$work/played.raw" || fail "speaker WAV differs from what ALSA played"
# The null PCM has no clock: it takes the periods played before the engine's
# first block as fast as ever, so a busy machine puts seconds of silence ahead
# of the voices. They are looked for after it.
rms=$(sox "$work/alsa-out.wav" -n silence 1 1s 0 trim 0.3 0.8 stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
awk -v r="$rms" 'BEGIN { exit !(r > 0.005) }' || fail "alsa speaker silent ($rms)"
[ "$(soxi -s "$work/alsa-got.wav")" -gt 0 ] || fail "alsa recording empty"
echo ok
