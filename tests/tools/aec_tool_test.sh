#!/usr/bin/env bash
# wexo-aec on the echo fixture (espeak-ng speech, sox, a NumPy room): both
# cancellers reach their thresholds over the seconds where only the far end
# talks; sox reads what the tool wrote.
set -euo pipefail
aec=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
python=/usr/bin/python3  # Debian's, where the package list installs NumPy

"$python" "$here/../modules/audio_processing/aec/make_echo_fixture.py" "$work" 16000 100

# Seconds 2 and 5 hold far speech only (the second voice talks at 3.8-5.0 s and from 6.8 s).
erle_of() { awk '$1 == 2 || $1 == 5 { s += $4; n++ } END { printf "%.1f", s / n }' "$1"; }

"$aec" -d 100 "$work/far.wav" "$work/mic.wav" "$work/out.wav" > "$work/aec.txt"
[ "$(soxi -r "$work/out.wav")" = 16000 ] || fail "rate"
[ "$(soxi -s "$work/out.wav")" = "$(soxi -s "$work/mic.wav")" ] || fail "length"
e=$(erle_of "$work/aec.txt")
awk -v e="$e" 'BEGIN { exit !(e >= 25) }' || fail "aec ERLE $e dB"

"$aec" -m aecm -d 100 "$work/far.wav" "$work/mic.wav" "$work/outm.wav" > "$work/aecm.txt"
e=$(erle_of "$work/aecm.txt")
awk -v e="$e" 'BEGIN { exit !(e >= 12) }' || fail "aecm ERLE $e dB"

# Bad input: an error, never a crash.
head -c 30 "$work/mic.wav" > "$work/broken.wav"
if "$aec" "$work/far.wav" "$work/broken.wav" "$work/x.wav" 2> /dev/null; then fail "broken file accepted"; fi
sox -q "$work/mic.wav" -r 44100 "$work/mic44.wav"
if "$aec" "$work/far.wav" "$work/mic44.wav" "$work/x.wav" 2> /dev/null; then fail "rate mismatch accepted"; fi
if "$aec" -m aecm "$work/mic44.wav" "$work/mic44.wav" "$work/x.wav" 2> /dev/null; then fail "44.1 kHz accepted by aecm"; fi
if "$aec" -m nope "$work/far.wav" "$work/mic.wav" "$work/x.wav" 2> /dev/null; then fail "bad mode accepted"; fi
if "$aec" -d 900 "$work/far.wav" "$work/mic.wav" "$work/x.wav" 2> /dev/null; then fail "bad delay accepted"; fi
echo "wexo-aec: ok"
