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

# Bad input: a clear error, never a crash. The components without a 48 kHz
# mode and the mobile echo control's delay reach are refused before any frame.
. "$(dirname "$0")/refuse.sh"
sox -q "$work/noisy.wav" -r 22050 "$work/odd.wav"
sox -q "$work/noisy.wav" -r 48000 "$work/n48.wav"
sox -q "$work/noisy.wav" -r 32000 "$work/n32.wav"
head -c 30 "$work/noisy.wav" > "$work/broken.wav"
n=$work/noisy.wav
refuse "$apm" "wexo-apm: 22050 Hz is not one of 8000, 16000, 32000, 48000" "$work/odd.wav" "$work/x.wav"
refuse "$apm" "wexo-apm: -ns 5: not a level 0..3" -ns 5 "$n" "$work/x.wav"
refuse "$apm" "wexo-apm: -agc x: not a mode 0..2" -agc x "$n" "$work/x.wav"
refuse "$apm" "wexo-apm: -delay 501: not a delay of 0..500 ms" -aec -delay 501 "$n" "$n" "$work/x.wav"
refuse "$apm" "wexo-apm: -ns without its value" -ns
refuse "$apm" "wexo-apm: unknown option -hpf" -hpf "$n" "$work/x.wav"
refuse "$apm" "wexo-apm: -aec and -aecm exclude each other" -aec -aecm "$n" "$n" "$work/x.wav"
refuse "$apm" "wexo-apm: three files are needed with echo control: IN.wav FAR.wav OUT.wav" -aec "$n" "$work/x.wav"
refuse "$apm" "wexo-apm: $work/broken.wav: no PCM format and data found" "$work/broken.wav" "$work/x.wav"
refuse "$apm" "wexo-apm: cannot open $work/missing.wav: No such file or directory" "$work/missing.wav" "$work/x.wav"
refuse "$apm" "wexo-apm: cannot write $work/no/x.wav: No such file or directory" "$n" "$work/no/x.wav"
refuse "$apm" "wexo-apm: noise suppression takes 8, 16 or 32 kHz, not 48000 Hz" -ns 1 "$work/n48.wav" "$work/x.wav"
refuse "$apm" "wexo-apm: gain control takes 8, 16 or 32 kHz, not 48000 Hz" -agc 1 "$work/n48.wav" "$work/x.wav"
refuse "$apm" "wexo-apm: the echo canceller takes 8, 16 or 32 kHz, not 48000 Hz" -aec "$work/n48.wav" "$work/n48.wav" "$work/x.wav"
refuse "$apm" "wexo-apm: the mobile echo control takes 8 or 16 kHz, not 32000 Hz" -aecm "$work/n32.wav" "$work/n32.wav" "$work/x.wav"
refuse "$apm" "wexo-apm: -delay 240: the mobile echo control reaches 0..235 ms at 16000 Hz" -aecm -delay 240 "$n" "$n" "$work/x.wav"
# What 48 kHz does take: the high-pass filter and the level meter, on the whole file.
"$apm" "$work/n48.wav" "$work/out48.wav" > /dev/null || fail "48 kHz without components refused"
[ "$(soxi -s "$work/out48.wav")" = "$(soxi -s "$work/n48.wav")" ] || fail "48 kHz length"
"$apm" -aecm -delay 235 "$n" "$n" "$work/x.wav" > /dev/null || fail "-aecm with 235 ms at 16 kHz refused"
echo "wexo-apm: ok"
