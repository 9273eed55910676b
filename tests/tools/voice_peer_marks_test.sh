#!/usr/bin/env bash
# wexo-voice-peer's play marks on the wire: party A plays a WAV file as its
# microphone with marks at 100 and 300 ms; dumpcap captures A's RTP on lo and
# tshark reads the play-duration element (header extension id 11) of every
# packet: 7 and then 9 appear, each from its mark on, and 65535 once the file
# has ended; bad marks are refused.
set -euo pipefail
peer=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
. "$here/lo_capture.sh"
trap 'stop_capture; for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"

refuse() {   # MESSAGE ARGS...
  local want=$1; shift
  if "$peer" "$@" > out.txt 2> err.txt; then fail "accepted: $*"; fi
  grep -qF -- "$want" err.txt || fail "no \"$want\" for $*: $(cat err.txt)"
}
sox -n -r 16000 -c 1 -b 16 mic.wav synth 3 sine 440 vol 0.3
sox -n -r 16000 -c 1 -b 16 marked.wav synth 0.8 sine 700 vol 0.3
base=(--mic mic.wav --spk x.wav --local 127.0.0.1:25434 --remote 127.0.0.1:25436 --codec PCMU)
refuse "--play-marks needs --mic-file" "${base[@]}" --play-marks 100:7
bad="--play-marks: MS:DURATION pairs, positions rising, durations 1 to 65534"
for marks in 100 100:0 100:65535 300:7,100:9 100:7, a:7 100:7x; do
  refuse "$bad" "${base[@]}" --mic-file marked.wav --play-marks "$marks"
done

port=25440
net=$(/usr/bin/python3 "$here/loopback_block.py" 78 $port $((port + 1))) || fail "no free loopback block"
start_capture a.pcap "udp and src host $net.1 and dst host $net.2 and dst port $port"

"$peer" --mic mic.wav --spk hb.wav --local $net.2:$port --remote $net.1:$port --codec PCMU --tail 500 > b.txt 2>&1 &
pids+=($!)
"$peer" --mic mic.wav --spk ha.wav --local $net.1:$port --remote $net.2:$port --codec PCMU --tail 500 \
  --mic-file marked.wav --play-marks 100:7,300:9 > a.txt 2>&1 || fail "party A: $(cat a.txt)"
wait "${pids[0]}" || fail "party B: $(cat b.txt)"
pids=()
stop_capture

# The element's values in capture order, each run of equal values once.
tshark -r a.pcap -d udp.port==$port,rtp -Y rtp -T fields -e rtp.ext.rfc5285.id -e rtp.ext.rfc5285.data 2> tshark.txt \
  > fields.txt || fail "tshark: $(cat tshark.txt)"
/usr/bin/python3 - fields.txt <<'PY' || fail "play durations on the wire"
import sys
seen, packets = [], 0
for line in open(sys.argv[1]):
    cols = line.rstrip("\n").split("\t")
    packets += 1
    if len(cols) < 2 or not cols[0]:
        continue
    for i, d in zip(cols[0].split(","), cols[1].split(",")):
        d = d.replace(":", "")
        if i == "11" and len(d) == 4:
            v = int(d, 16)
            if not seen or seen[-1] != v:
                seen.append(v)
print(f"{packets} RTP packets, play durations {seen}")
assert packets >= 100, packets
assert seen == [7, 9, 65535], seen
PY
echo "wexo-voice-peer play marks: ok"
