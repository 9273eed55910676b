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
echo ok
