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

# Bad input: a clear error, never a crash. A delay beyond what the mobile
# canceller's far-end buffer reaches at 16 kHz is refused, not run at 5 dB.
. "$here/refuse.sh"
head -c 30 "$work/mic.wav" > "$work/broken.wav"
sox -q "$work/mic.wav" -r 44100 "$work/mic44.wav"
f=$work/far.wav m=$work/mic.wav x=$work/x.wav
refuse "$aec" "wexo-aec: $work/broken.wav: no PCM format and data found" "$f" "$work/broken.wav" "$x"
refuse "$aec" "wexo-aec: cannot open $work/missing.wav: No such file or directory" "$work/missing.wav" "$m" "$x"
refuse "$aec" "wexo-aec: the inputs differ in rate (16000 and 44100 Hz)" "$f" "$work/mic44.wav" "$x"
refuse "$aec" "wexo-aec: 44100 Hz is not supported by aecm" -m aecm "$work/mic44.wav" "$work/mic44.wav" "$x"
refuse "$aec" "wexo-aec: -m nope: not aec or aecm" -m nope "$f" "$m" "$x"
refuse "$aec" "wexo-aec: -d 900: not a delay of 0..500 ms" -d 900 "$f" "$m" "$x"
refuse "$aec" "wexo-aec: -d without its value" -d
refuse "$aec" "wexo-aec: unknown option -x" -x "$f" "$m" "$x"
refuse "$aec" "wexo-aec: three files are needed: FAR.wav MIC.wav OUT.wav" "$f" "$m"
refuse "$aec" "wexo-aec: -d 240: aecm reaches delays of 0..235 ms at 16000 Hz" -m aecm -d 240 "$f" "$m" "$x"
refuse "$aec" "wexo-aec: cannot write $work/no/x.wav: No such file or directory" "$f" "$m" "$work/no/x.wav"
echo "wexo-aec: ok"
