#!/usr/bin/env bash
# wexo-neteq-play on a sox-made tone: sox reads the played file back (rate,
# length, level), one report line per simulated second, refusals of bad options.
set -euo pipefail
play=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null | head -40; exit 1; }

sox -n -r 8000 -c 1 -b 16 "$work/in.wav" synth 3 sine 300 vol 0.5
for codec in pcmu pcma l16; do
  "$play" "$work/in.wav" "$work/out.wav" --codec $codec --ptime 20 --loss 10 --burst 2 --jitter 60 \
      --reorder 2 --drift 0.3 --seed 7 > "$work/out.txt" || fail "$codec run"
  [ "$(soxi -r "$work/out.wav")" = 8000 ] || fail "$codec rate"
  n=$(soxi -s "$work/out.wav")
  [ "$n" -ge 24000 ] && [ "$n" -le 28000 ] || fail "$codec length $n"
  rms=$(sox "$work/out.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
  awk -v r="$rms" 'BEGIN { exit !(r > 0.2 && r < 0.5) }' || fail "$codec level $rms"
  [ "$(grep -c '^[0-9]' "$work/out.txt")" -ge 3 ] || fail "$codec per-second lines"
done
if "$play" "$work/in.wav" "$work/x.wav" --codec opus > /dev/null 2>&1; then fail "unknown codec accepted"; fi
if "$play" "$work/in.wav" "$work/x.wav" --loss abc > /dev/null 2>&1; then fail "bad number accepted"; fi
if "$play" "$work/missing.wav" "$work/x.wav" > /dev/null 2>&1; then fail "missing input accepted"; fi
echo OK
