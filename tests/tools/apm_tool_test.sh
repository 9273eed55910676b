#!/usr/bin/env bash
# End-to-end run of wexo-apm on espeak-ng speech in sox white noise, checked with sox.
set -euo pipefail
apm=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

espeak-ng -w "$work/espeak.wav" "Please call me back when you are home."
sox -q "$work/espeak.wav" -r 16000 -b 16 "$work/speech.wav" pad 1.5 0.5 norm -20
len=$(soxi -D "$work/speech.wav")
sox -q -D -R -n -r 16000 -b 16 -c 1 "$work/noise.wav" synth "$len" whitenoise vol 0.03
sox -q -m "$work/speech.wav" "$work/noise.wav" "$work/noisy.wav"

"$apm" -ns 2 "$work/noisy.wav" "$work/clean.wav" > "$work/report.txt"
grep -q 'level' "$work/report.txt" || fail "no report"
grep -q 'noise' "$work/report.txt" || fail "no noise level"
[ "$(soxi -r "$work/clean.wav")" = 16000 ] || fail "rate"
[ "$(soxi -s "$work/clean.wav")" = "$(soxi -s "$work/noisy.wav")" ] || fail "length"
# The noise before the speech (0.5 .. 1.3 s) comes down by 10 dB or more.
rms() { sox "$1" -n trim 0.5 0.8 stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
before=$(rms "$work/noisy.wav")
after=$(rms "$work/clean.wav")
awk -v a="$before" -v b="$after" 'BEGIN { exit !(b < a / 3.16) }' || fail "noise $before -> $after"

# Stereo at 32 kHz with the gain control passes through.
sox -q "$work/noisy.wav" -r 32000 -c 2 "$work/noisy32s.wav"
"$apm" -ns 1 -agc 1 "$work/noisy32s.wav" "$work/out32s.wav" > /dev/null
[ "$(soxi -c "$work/out32s.wav")" = 2 ] || fail "stereo"

# Echo control on the echo cancellers' speech fixture (far talker alone from 2 to 3.7 s):
# the full-band canceller at 16 kHz and the mobile one at 8 kHz take the echo down.
fixture="$(dirname "$0")/../modules/audio_processing/aec/make_echo_fixture.py"
py=/usr/bin/python3  # Debian's, where the package list installs NumPy
echo_rms() { sox "$1" -n trim 2 1.7 stat 2>&1 | awk '/RMS +amplitude/ { print $3 }'; }
for run in "aec 16000 20" "aecm 8000 10"; do
  read -r kind rate db <<< "$run"
  mkdir -p "$work/$kind"
  "$py" "$fixture" "$work/$kind" "$rate" 100
  "$apm" "-$kind" -delay 100 "$work/$kind/mic.wav" "$work/$kind/far.wav" "$work/$kind/out.wav" > /dev/null
  mic=$(echo_rms "$work/$kind/mic.wav")
  out=$(echo_rms "$work/$kind/out.wav")
  echo "-$kind at $rate Hz: echo RMS $mic -> $out"
  awk -v a="$mic" -v b="$out" -v db="$db" 'BEGIN { exit !(b < a / 10 ^ (db / 20)) }' ||
    fail "-$kind at $rate Hz: echo $mic -> $out"
done

# Bad input: an error, not a crash.
sox -q "$work/noisy.wav" -r 22050 "$work/odd.wav"
if "$apm" "$work/odd.wav" "$work/x.wav" 2> /dev/null; then fail "22050 Hz accepted"; fi
if "$apm" -ns 5 "$work/noisy.wav" "$work/x.wav" 2> /dev/null; then fail "level 5 accepted"; fi
head -c 30 "$work/noisy.wav" > "$work/broken.wav"
if "$apm" "$work/broken.wav" "$work/x.wav" 2> /dev/null; then fail "broken file accepted"; fi
if "$apm" -aec "$work/noisy.wav" "$work/x.wav" 2> /dev/null; then fail "-aec without far end accepted"; fi
if "$apm" -aec -delay 501 "$work/noisy.wav" "$work/noisy.wav" "$work/x.wav" 2> /dev/null; then fail "delay 501 accepted"; fi
echo "wexo-apm: ok"
