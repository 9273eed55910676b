#!/usr/bin/env bash
# wexo-voice-peer: two of them make a call on 127.0.0.1. Each talker is
# espeak-ng speech; what each party heard must be the other talker
# (voice_peer_check.py aligns and correlates them), unclipped, exactly as
# long as the call. Then the echo at a silent party whose room sends its
# speaker back to its microphone: the engine's cancellers against speexdsp's.
# Last, a table of arguments the tool must refuse. With "refuse" as the
# third argument only the table runs.
set -euo pipefail
peer=$1
speex=$2
only=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/refuse.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
# A failed run keeps its recordings and figures for a look afterwards.
fail() {
  echo "FAIL: $*"
  kept=${TMPDIR:-/tmp}/voice_peer-failed-$(date +%Y%m%d-%H%M%S)-$$
  cp -a "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  exit 1
}
# The parties on a loopback block of their own (a on .1, b on .2), where
# every port they bind was free: other tests bind 127.0.0.1's ports, and a
# copy of this test beside us holds a block of its own.
ports=(25434 25436)
for p in 25404 25414 25424 25444 25454; do ports+=($p $((p + 1)) $((p + 2)) $((p + 3))); done
net=$(/usr/bin/python3 "$here/loopback_block.py" 75 "${ports[@]}") || fail "no free loopback block"

# Arguments the tool refuses, each with its message.
refusals() {
  ok="$work/ok.wav"
  sox -q -n -r 16000 -b 16 -c 1 "$ok" trim 0 0.1
  base=(--mic "$ok" --spk "$work/x.wav" --local "$net.1:25434" --remote "$net.2:25436")
  refuse "$peer" "--mic, --spk, --local, --remote and --codec are required" "${base[@]}"
  refuse "$peer" "--codec: unknown codec NOPE" "${base[@]}" --codec NOPE
  refuse "$peer" "--aec and --aecm exclude each other" "${base[@]}" --codec PCMU --aec --aecm
  refuse "$peer" "--echo-delay needs --echo" "${base[@]}" --codec PCMU --echo-delay 60
  refuse "$peer" "--loss: 0 to 100 percent" "${base[@]}" --codec PCMU --loss 101
  refuse "$peer" "--jitter: 0 to 1000 ms" "${base[@]}" --codec PCMU --jitter -1
  refuse "$peer" "--rate: 8000 to 48000 Hz, a multiple of 100" "${base[@]}" --codec PCMU --rate 44101
  refuse "$peer" "--bitrate: 1000 to 512000 bit/s" "${base[@]}" --codec opus --bitrate 999
  refuse "$peer" "--min-delay: 0 to 1000 ms" "${base[@]}" --codec opus --min-delay 1001
  refuse "$peer" "--frames: counts 1 to 8192, separated by commas" "${base[@]}" --codec PCMU --frames 441,,2
  refuse "$peer" "--local: not IPv4:PORT: localhost:5004" --mic "$ok" --spk "$work/x.wav" --codec PCMU \
    --local localhost:5004 --remote 127.0.0.1:25436
  refuse "$peer" "--remote: not IPv4:PORT: 127.0.0.1:70000" --mic "$ok" --spk "$work/x.wav" --codec PCMU \
    --local 127.0.0.1:25434 --remote 127.0.0.1:70000
  refuse "$peer" "unknown argument --bogus" "${base[@]}" --codec PCMU --bogus
  refuse "$peer" "--tail needs a value" "${base[@]}" --codec PCMU --tail
  refuse "$peer" "--rtpdump: cannot write $work/none/r.rtpdump" "${base[@]}" --codec PCMU \
    --rtpdump "$work/none/r.rtpdump"
  refuse "$peer" "--jb-stats: cannot write $work/none/jb.csv" "${base[@]}" --codec PCMU --jb-stats "$work/none/jb.csv"
  # Negotiation by SDP: options, then a peer's description we cannot send to
  # (not SDP; no codec of ours), each refused before the call.
  local=(--mic "$ok" --spk "$work/x.wav" --local "$net.1:25434" --codec PCMU)
  refuse "$peer" "--sdp-in and --sdp-out go together" "${local[@]}" --sdp-in "$work/theirs.sdp"
  refuse "$peer" "--codec: not NAME/RATE: PCMU/abc" "${base[@]}" --codec PCMU/abc
  refuse "$peer" "--sdp-out: cannot write $work/none/ours.sdp" "${local[@]}" --sdp-out "$work/none/ours.sdp" \
    --sdp-in "$work/theirs.sdp"
  echo "not a description" > "$work/theirs.sdp"
  refuse "$peer" "$work/theirs.sdp: the description sets up no sending (SetSendDescription failed)" "${local[@]}" \
    --sdp-out "$work/ours.sdp" --sdp-in "$work/theirs.sdp"
  printf 'v=0\no=- 1 1 IN IP4 127.0.0.1\ns=-\nt=0 0\nm=audio 25436 RTP/AVP 96\nc=IN IP4 127.0.0.1\na=rtpmap:96 NOPE/8000\n' \
    > "$work/theirs.sdp"
  refuse "$peer" "$work/theirs.sdp: the description sets up no sending (SetSendDescription failed)" "${local[@]}" \
    --sdp-out "$work/ours.sdp" --sdp-in "$work/theirs.sdp"
  grep -q '^m=audio 25434 RTP/AVP 0 8 ' "$work/ours.sdp" || fail "our description: $(cat "$work/ours.sdp")"
  echo "not a wave" > "$work/bad.wav"
  msg=$("$peer" --mic "$work/bad.wav" --spk "$work/x.wav" --local "$net.1:25434" --remote "$net.2:25436" \
    --codec PCMU 2>&1 >/dev/null) && fail "a damaged microphone WAV was accepted"
  grep -q "bad.wav" <<< "$msg" || fail "the damaged WAV is not named: $msg"
}
if [ "$only" = refuse ]; then
  refusals
  echo ok
  exit 0
fi

# A second of silence first: the parties start a moment apart.
espeak-ng -w "$work/a22.wav" "this is the first talker of the call, counting one two three four five six seven, and the weather today is fine"
espeak-ng -v en-us -w "$work/b22.wav" "and here the second talker answers from the other side, reading nine ten eleven twelve, thank you very much"
for t in a b; do
  sox -q "$work/${t}22.wav" -r 16000 "$work/$t.wav" vol 0.5 pad 1 0
  sox -q "$work/$t.wav" -r 8000 -t raw -e signed -b 16 "$work/$t.raw"
done

# call CODEC RATE FRAMES MODE PORT: both parties at once, then the checks.
# Party b also writes what it received as rtpdump and its jitter buffer's
# statistics.
call() {
  local codec=$1 rate=$2 frames=$3 mode=$4 port=$5 tail=2000
  local dir="$work/$codec-$rate"
  mkdir -p "$dir/dev"
  "$peer" --mic "$work/a.wav" --spk "$dir/heard-a.wav" --codec "$codec" --rate "$rate" --frames "$frames" --realtime \
    --local "$net.1:$port" --remote "$net.2:$((port + 2))" --tail $tail --dev-out "$dir/dev" \
    > "$dir/a.out" 2> "$dir/a.err" &
  pids+=($!)
  local pa=$!
  "$peer" --mic "$work/b.wav" --spk "$dir/heard-b.wav" --codec "$codec" --rate "$rate" --frames "$frames" --realtime \
    --local "$net.2:$((port + 2))" --remote "$net.1:$port" --tail $tail \
    --rtpdump "$dir/b.rtpdump" --jb-stats "$dir/b-jb.csv" \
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
  # b's rtpdump holds a's stream, a packet each 20 ms of a's call; its
  # statistics a row each second of b's call, over the whole call, with
  # little concealed on a loopback without loss.
  /usr/bin/python3 - "$dir/b.rtpdump" "$dir/b-jb.csv" "$(soxi -D "$dir/heard-a.wav")" \
    "$(soxi -D "$dir/heard-b.wav")" "$codec" <<'PY' || fail "$codec: b's rtpdump or statistics"
import csv, struct, sys
dump, stats, a_s, b_s, codec = sys.argv[1], sys.argv[2], float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
data = open(dump, "rb").read()
assert data.startswith(b"#!rtpplay1.0 "), data[:20]
pos = data.index(b"\n") + 1 + 16
ssrcs, n = set(), 0
while pos < len(data):
    length, plen, _ = struct.unpack("!HHI", data[pos:pos + 8])
    pkt = data[pos + 8:pos + length]
    assert length > 8 and len(pkt) == length - 8 and pkt[0] >> 6 == 2, (pos, length, plen)
    pos += length
    if plen == 0:
        continue  # RTCP
    assert plen == length - 8, (pos, length, plen)
    ssrcs.add(pkt[8:12])
    n += 1
want = a_s * 50
assert len(ssrcs) == 1 and 0.9 * want <= n <= 1.02 * want, (ssrcs, n, want)
rows = list(csv.DictReader(open(stats)))
assert len(rows) in (int(b_s), int(b_s) + 1), (len(rows), b_s)
total = sum(float(r["interval_ms"]) for r in rows)
concealed = sum(int(r["expand_rate"]) / 16384 * float(r["interval_ms"]) for r in rows)
assert abs(total - 1000 * b_s) <= 50, (total, b_s)
assert 0 <= concealed <= 600, concealed
print(f"{codec}: b received {n} packets, concealed {concealed:.0f} ms in {len(rows)} rows")
PY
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

# Echo: a talks, b is silent in a room (150 ms response, 60 ms away). The
# echo return loss enhancement of b's processed microphone over its device
# microphone, far-end blocks after 3 s: AEC at least 18 dB and not below
# speexdsp's canceller on the same device streams less 1 dB; AECM 10 dB.
/usr/bin/python3 - "$work/room.wav" <<'PY'
import sys, wave
import numpy as np
rate = 16000
n = int(0.15 * rate)
h = np.random.default_rng(7).standard_normal(n) * np.exp(-np.arange(n) / (0.03 * rate))
h[0] += 1.0
h *= 0.5 / np.sqrt(np.sum(h**2))
w = wave.open(sys.argv[1], "wb")
w.setnchannels(1), w.setsampwidth(2), w.setframerate(rate)
w.writeframes((h * 32767).astype("<i2").tobytes())
PY
sox -q -n -r 16000 -b 16 -c 1 "$work/silence.wav" trim 0 "$(soxi -D "$work/b.wav")"
echo_call() {
  local canceller=$1 port=$2 need=$3
  local dir="$work/echo$canceller"
  mkdir -p "$dir/dev"
  "$peer" --mic "$work/a.wav" --spk "$dir/heard-a.wav" --codec G722 --realtime \
    --local "$net.1:$port" --remote "$net.2:$((port + 2))" > "$dir/a.out" 2> "$dir/a.err" &
  pids+=($!)
  local pa=$!
  "$peer" --mic "$work/silence.wav" --spk "$dir/heard-b.wav" --codec G722 "$canceller" --realtime \
    --echo "$work/room.wav" --echo-delay 60 --apm-out "$dir/apm.wav" --dev-out "$dir/dev" \
    --local "$net.2:$((port + 2))" --remote "$net.1:$port" > "$dir/b.out" 2> "$dir/b.err" \
    || fail "echo $canceller: party b: $(cat "$dir/b.err")"
  wait "$pa" || fail "echo $canceller: party a: $(cat "$dir/a.err")"
  [ "$(soxi -r "$dir/apm.wav")" = 16000 ] || fail "echo $canceller: processed microphone at $(soxi -r "$dir/apm.wav") Hz"
  # The speaker's samples from the moment the microphone started.
  local mic_ns spk_ns skip
  mic_ns=$(awk '/^mic_start_ns/ { print $2 }' "$dir/dev/stamps.txt")
  spk_ns=$(awk '/^speaker_start_ns/ { print $2 }' "$dir/dev/stamps.txt")
  skip=$(( (mic_ns - spk_ns) * 48 / 1000000 ))
  [ "$skip" -ge 0 ] || skip=0
  sox -q "$dir/dev/mic.wav" -r 16000 -t raw -e signed -b 16 "$dir/mic.raw"
  sox -q "$dir/dev/speaker.wav" -r 16000 -t raw -e signed -b 16 "$dir/spk.raw" trim "${skip}s"
  sox -q "$dir/apm.wav" -t raw "$dir/apm.raw"
  "$speex" "$dir/mic.raw" "$dir/spk.raw" 16000 60 "$dir/speex.raw" || fail "speexdsp oracle failed"
  local ours theirs
  ours=$(/usr/bin/python3 "$here/voice_peer_erle.py" "$dir/mic.raw" "$dir/spk.raw" "$dir/apm.raw")
  theirs=$(/usr/bin/python3 "$here/voice_peer_erle.py" "$dir/mic.raw" "$dir/spk.raw" "$dir/speex.raw")
  echo "echo $canceller: ERLE $ours dB (speexdsp $theirs dB)"
  awk -v e="$ours" -v n="$need" 'BEGIN { exit !(e >= n) }' || fail "echo $canceller: ERLE $ours dB < $need dB"
  if [ "$canceller" = --aec ]; then
    awk -v e="$ours" -v s="$theirs" 'BEGIN { exit !(e >= s - 1) }' \
      || fail "echo --aec: ERLE $ours dB below speexdsp's $theirs dB"
  fi
}
echo_call --aec 25444 18
echo_call --aecm 25454 10

refusals
echo ok
