#!/usr/bin/env bash
# wexo-voice-peer: two of them make a call on 127.0.0.1. Each talker is
# espeak-ng speech; what each party heard must be the other talker
# (voice_peer_check.py aligns and correlates them), unclipped, exactly as
# long as the call. Then a table of arguments the tool must refuse.
set -euo pipefail
peer=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/refuse.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# A second of silence first: the parties start a moment apart.
espeak-ng -w "$work/a22.wav" "this is the first talker of the call, counting one two three four five six seven, and the weather today is fine"
espeak-ng -v en-us -w "$work/b22.wav" "and here the second talker answers from the other side, reading nine ten eleven twelve, thank you very much"
for t in a b; do
  sox -q "$work/${t}22.wav" -r 16000 "$work/$t.wav" vol 0.5 pad 1 0
  sox -q "$work/$t.wav" -r 8000 -t raw -e signed -b 16 "$work/$t.raw"
done

# call CODEC RATE FRAMES MODE PORT: both parties at once, then the checks.
call() {
  local codec=$1 rate=$2 frames=$3 mode=$4 port=$5 tail=2000
  local dir="$work/$codec-$rate"
  mkdir -p "$dir/dev"
  "$peer" --mic "$work/a.wav" --spk "$dir/heard-a.wav" --codec "$codec" --rate "$rate" --frames "$frames" \
    --local "127.0.0.1:$port" --remote "127.0.0.1:$((port + 2))" --tail $tail --dev-out "$dir/dev" \
    > "$dir/a.out" 2> "$dir/a.err" &
  pids+=($!)
  local pa=$!
  "$peer" --mic "$work/b.wav" --spk "$dir/heard-b.wav" --codec "$codec" --rate "$rate" --frames "$frames" \
    --local "127.0.0.1:$((port + 2))" --remote "127.0.0.1:$port" --tail $tail \
    > "$dir/b.out" 2> "$dir/b.err" || fail "$codec: party b: $(cat "$dir/b.err")"
  wait "$pa" || fail "$codec: party a: $(cat "$dir/a.err")"
  for pair in a:b b:a; do
    local who=${pair%%:*} talker=${pair##*:}
    local heard="$dir/heard-$who.wav"
    [ "$(soxi -r "$heard")" = "$rate" ] || fail "$codec: $who heard at $(soxi -r "$heard") Hz"
    # Exactly the call: the microphone (whole 10 ms blocks) and the tail.
    local mic16 want got
    mic16=$(soxi -s "$work/$who.wav")
    want=$(( mic16 / 160 * rate / 100 + tail * rate / 1000 ))
    got=$(soxi -s "$heard")
    [ $(( got > want ? got - want : want - got )) -le "$frames" ] || fail "$codec: $who heard $got samples, want $want"
    local peak
    peak=$(sox "$heard" -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
    awk -v p="$peak" 'BEGIN { exit !(p < 0.99) }' || fail "$codec: $who clips (peak $peak)"
    sox -q "$heard" -r 8000 -t raw -e signed -b 16 "$dir/heard-$who.raw"
    /usr/bin/python3 "$here/voice_peer_check.py" "$dir/heard-$who.raw" "$work/$talker.raw" "$mode" \
      > "$dir/check-$who.txt" || fail "$codec at $rate: $who hears $talker poorly: $(cat "$dir/check-$who.txt")"
    echo "$codec at $rate Hz, $who hears $talker: $(cat "$dir/check-$who.txt")"
  done
  # The device-side streams of party a: what the speaker played is what a
  # heard, the microphone what a said, both stamped.
  grep -Eq '^mic_start_ns [1-9][0-9]*$' "$dir/dev/stamps.txt" || fail "$codec: no microphone stamp"
  grep -Eq '^speaker_start_ns [1-9][0-9]*$' "$dir/dev/stamps.txt" || fail "$codec: no speaker stamp"
  sox -q "$dir/dev/speaker.wav" "$dir/dev-head.wav" trim 0 "$(soxi -s "$dir/heard-a.wav")s"
  sox -q "$dir/dev-head.wav" -t raw "$dir/dev-head.raw"
  sox -q "$dir/heard-a.wav" -t raw "$dir/heard-a.pcm"
  cmp -s "$dir/dev-head.raw" "$dir/heard-a.pcm" || fail "$codec: device speaker differs from the heard file"
  [ "$(soxi -s "$dir/dev/mic.wav")" -ge "$(( $(soxi -s "$work/a.wav") * rate / 16000 ))" ] || fail "$codec: short mic"
}

call PCMU 48000 1024 wave 25404
call G722 44100 441 wave 25414
call opus 48000 1024 envelope 25424

# Arguments the tool refuses, each with its message.
ok="$work/a.wav"
base=(--mic "$ok" --spk "$work/x.wav" --local 127.0.0.1:25434 --remote 127.0.0.1:25436)
refuse "$peer" "--mic, --spk, --local, --remote and --codec are required" "${base[@]}"
refuse "$peer" "--codec: unknown codec NOPE" "${base[@]}" --codec NOPE
refuse "$peer" "--aec and --aecm exclude each other" "${base[@]}" --codec PCMU --aec --aecm
refuse "$peer" "--echo-delay needs --echo" "${base[@]}" --codec PCMU --echo-delay 60
refuse "$peer" "--loss: 0 to 100 percent" "${base[@]}" --codec PCMU --loss 101
refuse "$peer" "--jitter: 0 to 1000 ms" "${base[@]}" --codec PCMU --jitter -1
refuse "$peer" "--rate: 8000 to 48000 Hz, a multiple of 100" "${base[@]}" --codec PCMU --rate 44101
refuse "$peer" "--frames: counts 1 to 8192, separated by commas" "${base[@]}" --codec PCMU --frames 441,,2
refuse "$peer" "--local: not IPv4:PORT: localhost:5004" --mic "$ok" --spk "$work/x.wav" --codec PCMU \
  --local localhost:5004 --remote 127.0.0.1:25436
refuse "$peer" "--remote: not IPv4:PORT: 127.0.0.1:70000" --mic "$ok" --spk "$work/x.wav" --codec PCMU \
  --local 127.0.0.1:25434 --remote 127.0.0.1:70000
refuse "$peer" "unknown argument --bogus" "${base[@]}" --codec PCMU --bogus
refuse "$peer" "--tail needs a value" "${base[@]}" --codec PCMU --tail
echo "not a wave" > "$work/bad.wav"
msg=$("$peer" --mic "$work/bad.wav" --spk "$work/x.wav" --local 127.0.0.1:25434 --remote 127.0.0.1:25436 \
  --codec PCMU 2>&1 >/dev/null) && fail "a damaged microphone WAV was accepted"
grep -q "bad.wav" <<< "$msg" || fail "the damaged WAV is not named: $msg"
echo ok
