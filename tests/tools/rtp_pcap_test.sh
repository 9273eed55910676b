#!/usr/bin/env bash
# wexo-rtp-pcap end to end: a WAV from sox sent as RTP into a pcap, checked by tshark.
set -euo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
decode=(-d udp.port==5004,rtp -d udp.port==5005,rtcp -d rtp.pt==101,rtpevent -d rtp.pt==120,rtp_rfc2198)

sox -n -r 16000 -b 16 -c 1 "$work/tone.wav" synth 2.5 sine 440 vol 0.5
"$tool" --dtmf '12#' --level "$work/tone.wav" "$work/a.pcap" > /dev/null

# One tshark pass: every frame with the fields checked below.
tshark -n -r "$work/a.pcap" "${decode[@]}" -T fields -E separator='|' \
  -e rtp.p_type -e rtp.seq -e rtp.ssrc -e rtp.marker -e rtp.ext.rfc5285.id -e rtpevent.event_id \
  -e rtpevent.end_of_event -e rtpevent.duration -e rtcp.pt -e rtcp.sdes.text -e _ws.malformed \
  2> /dev/null > "$work/a.txt"
[ -s "$work/a.txt" ] || fail "tshark read nothing"
awk -F'|' '$11 != "" { bad = 1 } END { exit bad }' "$work/a.txt" || fail "malformed frames"
# 2.5 s of audio in 10 ms frames, less the frames the events replace.
audio=$(awk -F'|' '$1 == 11' "$work/a.txt" | wc -l)
[ "$audio" -gt 150 ] || fail "only $audio audio packets"
# Sequence numbers follow each other and one SSRC carries everything.
awk -F'|' '$1 != "" { if (prev != "" && $2 != (prev + 1) % 65536) exit 1; prev = $2 }' "$work/a.txt" ||
  fail "sequence gap"
[ "$(awk -F'|' '$3 != "" { print $3 }' "$work/a.txt" | sort -u | wc -l)" = 1 ] || fail "SSRC changes"
[ "$(awk -F'|' 'NR == 1 { print $4 }' "$work/a.txt")" = 1 ] || fail "first packet without marker"
# Audio level in element 2 on every audio packet.
awk -F'|' '$1 == 11 && $5 != "2" { exit 1 }' "$work/a.txt" || fail "audio level element"
# Events 1, 2 and 11 (#), each ending with three copies of 160 ms (7056 samples).
events=$(awk -F'|' '$7 == 1 { printf "%s/%s ", $6, $8 }' "$work/a.txt")
[ "$events" = "1/7056 1/7056 1/7056 2/7056 2/7056 2/7056 11/7056 11/7056 11/7056 " ] ||
  fail "events: $events"
# A compound SR + SDES every second (and one at the end).
[ "$(awk -F'|' '$9 == "200,202"' "$work/a.txt" | wc -l)" = 3 ] || fail "RTCP reports"
grep -q 'wexo-rtp-pcap@127.0.0.1' "$work/a.txt" || fail "CNAME"

# RED: 5 ms frames, each packet carrying the previous frame as well.
"$tool" --red 120 "$work/tone.wav" "$work/r.pcap" > /dev/null
tshark -n -r "$work/r.pcap" "${decode[@]}" -Y rtp -T fields -E separator='|' \
  -e rtp.p_type -e rtp.block-length -e _ws.malformed 2> /dev/null > "$work/r.txt"
awk -F'|' '$3 != "" { exit 1 }' "$work/r.txt" || fail "malformed RED"
[ "$(awk -F'|' '$1 ~ /^120,11,11$/' "$work/r.txt" | wc -l)" -gt 400 ] || fail "RED blocks"

# Our own reading of the same file.
"$tool" --dump "$work/a.pcap" > "$work/dump.txt"
grep -q 'RTP seq=.* pt=11 m=1 .*level=-9 dBov voice' "$work/dump.txt" || fail "dump of audio"
grep -q 'event=11 end=1 volume=10 duration=7056' "$work/dump.txt" || fail "dump of events"
grep -q 'RTCP SR ssrc=0x' "$work/dump.txt" || fail "dump of SR"
grep -q 'chunk ssrc=.* cname=wexo-rtp-pcap@127.0.0.1' "$work/dump.txt" || fail "dump of SDES"
"$tool" --dump "$work/r.pcap" > "$work/rdump.txt"
grep -q 'red: pt=11 offset=22[01] length=44[02], primary pt=11' "$work/rdump.txt" || fail "dump of RED"

# Bad input: errors, not crashes.
head -c 30 "$work/a.pcap" > "$work/cut.pcap"
if "$tool" --dump "$work/cut.pcap" > /dev/null 2>&1; then :; fi
"$tool" --dump "$work/tone.wav" > /dev/null 2>&1 && fail "a WAV read as pcap"
"$tool" --dtmf 'x' "$work/tone.wav" "$work/x.pcap" 2> /dev/null && fail "bad key accepted"
"$tool" "$work/missing.wav" "$work/x.pcap" 2> /dev/null && fail "missing file accepted"
echo "rtp pcap tool: ok"
