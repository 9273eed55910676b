#!/usr/bin/env bash
# wexo-dtmf writes a WAV file of the asked tones; bad arguments give an error.
set -euo pipefail
dtmf=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$dtmf" --rate 16000 --digits "159#D" --ms 120 --att 6 "$work/out.wav"
[ "$(soxi -r "$work/out.wav")" = 16000 ] || fail "rate"
[ "$(soxi -c "$work/out.wav")" = 1 ] || fail "channels"
# Five tones of 120 ms, each with 100 ms of pause: 5 x 3520 samples.
[ "$(soxi -s "$work/out.wav")" = 17600 ] || fail "length $(soxi -s "$work/out.wav")"
# The row and column tones peak together near -1.5 dBFS at 0 dB; 6 dB of
# attenuation puts the peak near -7.5 dBFS.
peak=$(sox "$work/out.wav" -n stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
awk -v p="$peak" 'BEGIN { exit !(p < -6.9 && p > -8.1) }' || fail "peak $peak dB"

for args in "--rate 44100 x.wav" "--digits 12E x.wav" "--att 37 x.wav" "--ms 5 x.wav" \
            "--ms" "--digits 12" "--rate 8000 --bogus 1 x.wav"; do
  # shellcheck disable=SC2086
  if (cd "$work" && "$dtmf" $args 2> /dev/null); then fail "accepted: $args"; fi
done
if "$dtmf" "$work/no/such/dir/x.wav" 2> "$work/err"; then fail "unwritable path accepted"; fi
grep -q "wexo-dtmf" "$work/err" || fail "no message for an unwritable path"
echo ok
