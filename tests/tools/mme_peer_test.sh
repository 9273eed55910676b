#!/bin/bash
# Calls between two wexo-mme-peer processes on loopback (127.74.Y.1 and
# 127.74.Y.2, port 5004 each, Y a free block), on the engine's sockets and through the EL
# send callback, with PCMU, G.722 and opus, SRTP off, AES, SM4 and ZUC. Each
# party speaks (espeak-ng); wexo-callq measures the segmental SNR of what the
# other heard, the two files aligned by the monotonic start stamps of the
# parties' audio loops, which run real-time as a sound card's do. The RED,
# audio-processing (in turns) and RTX calls play tones; the other must hear it (its
# share of the heard energy, by FFT, less a telephone event's tone pair). The AES call is captured with dumpcap: no RTP payload on the wire
# equals a payload decrypted by our Python RFC 3711 decryptor (the SRTCP
# packets authenticate too), which tshark reads as PCMU with a 20 ms
# timestamp step; the SM4 call's, decrypted with SM4-CTR, reads as opus. A
# PCMU call with RED and a telephone event is read by tshark's RFC 2198 and
# RFC 4733 dissectors. The AES call runs without
# multiplexing: its SRTCP arrives on the RTCP port only, its SRTP on the RTP port.
# One PCMU call runs with echo cancellation, noise suppression and gain control on.
# A 20 s call through the emulator compares the statistics each party reports
# with what tshark reads on the wire. A call with NACK and RTX under 10 % loss
# shows RFC 4588 retransmissions of the lost packets. An EN-form stream sends
# a speech file played locally (the playout mix) as ADTS AAC. One party sends a
# spoken file in place of its microphone while the other records the call.
set -euo pipefail
peer=$1
src=$2
callq=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
. "$here/lo_capture.sh"
# A failed run keeps its captures, WAVs and figures for a look afterwards.
cleanup() {
  local rc=$?
  [ -n "$capture" ] && kill "$capture" 2> /dev/null || true
  if [ "$rc" != 0 ]; then
    local kept=${TMPDIR:-/tmp}/mme_peer-failed-$(date +%Y%m%d-%H%M%S)-$$
    mv "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
cd "$work"
sox -n -r 16000 -c 1 -b 16 a.wav synth 2 sine 440 vol 0.3
sox -n -r 16000 -c 1 -b 16 b.wav synth 2 sine 700 vol 0.3
# The echo-cancelling call's tones take turns, with half a second between
# them. Both tones at once keep both parties talking for the whole call, and
# each canceller then sees, in what it plays, the other canceller's small
# leak of its own tone: a steady tone matches itself at every lag, so that
# leak looks like an echo of the microphone and each filter learns it, which
# feeds the other's leak in turn. Whether that loop dies out or grows hangs on
# the round trip and the parties' start offset: a run under load had each
# party hearing its own tone at 7 % of what it heard (0.881 and 0.906 of the
# far tone), where 88 runs by hand gave at most 0.6 %.
sox -n -r 16000 -c 1 -b 16 a_turn.wav synth 1 sine 440 vol 0.3 pad 0 1.5
sox -n -r 16000 -c 1 -b 16 b_turn.wav synth 1 sine 700 vol 0.3 pad 1.5 0
key=$(printf '3a%.0s' $(seq 30))
espeak-ng -v en-us -s 150 -w say.wav "The quick brown fox jumps over the lazy dog, and then it runs away."
espeak-ng -v en-us -s 150 -w say2.wav "She sells sea shells by the sea shore every single morning."
espeak-ng -v en-us -s 150 -w say3.wav "The quick brown fox jumps over the lazy dog, and then it runs away into the forest."
espeak-ng -v en-us -s 150 -w say4.wav "She sells sea shells by the sea shore every single morning of the week."
sox say3.wav -r 16000 -c 1 -b 16 sa.wav pad 0 0.5
sox say4.wav -r 16000 -c 1 -b 16 sb.wav pad 0 0.5
# The speech calls' talkers start a second into the call, as a caller speaks
# once the call is up: over the call's first second on a loaded machine the
# jitter buffers settle, one of them often growing its delay from 60 to
# 135 ms by stretching what it plays, and speech from the first block on
# scored those moves (an opus call 9.4 dB where a settled one reaches 10.3
# to 11.3).
sox say3.wav -r 16000 -c 1 -b 16 lead_a.wav pad 1 0.5
sox say4.wav -r 16000 -c 1 -b 16 lead_b.wav pad 1 0.5
# The segmental SNR (wexo-callq, equalised) a direction must reach: what the
# voice engine's own call chain (wexo-voice-peer through scripts/demo-voice, audio
# processing off) measures on the same speech, PCMU 18, G.722 13 to 14, opus
# 10.4 to 11.5 dB, less a dB or so; 15 is that chain's own bar for PCMU. Both
# chains high-pass the microphone, which costs G.722 most.
declare -A bar=([PCMU]=15 [G722]=12 [OPUS]=9.5)
# A block of 127.74.0.0/16 whose two addresses have ports 5004 and 5005 free.
net=$(/usr/bin/python3 "$here/loopback_block.py" 74 5004 5005 5006) || fail "no free loopback block"

share() { # FILE TONE [EVENT]: the tone's share of the heard energy, less the
  # tone pair of the RFC 4733 event the call carried (played out as heard
  # audio: about 7 % of a 2 s call)
  /usr/bin/python3 - "$@" <<'PY'
import sys, wave
import numpy as np
w = wave.open(sys.argv[1])
x = np.frombuffer(w.readframes(w.getnframes()), dtype=np.int16).astype(float)
X = np.abs(np.fft.rfft(x)) ** 2
f = np.fft.rfftfreq(len(x), 1 / w.getframerate())
total = X.sum()
if len(sys.argv) > 3:
    # RFC 4733 events 0-15 are 0-9, *, #, A-D: their keypad row and column tones
    key = "0123456789*#ABCD"[int(sys.argv[3])]
    row, col = next((r, line.index(key)) for r, line in enumerate(["123A", "456B", "789C", "*0#D"]) if key in line)
    for g in ((697, 770, 852, 941)[row], (1209, 1336, 1477, 1633)[col]):
        total -= X[abs(f - g) < 20].sum()
print("%.3f" % (X[abs(f - float(sys.argv[2])) < 20].sum() / max(total, 1)))
PY
}

stamp() { awk '/^mic_start_ns/ { printf "%.6f", $2 / 1e9 }' "$1"; }

call() { # NAME tone|turns|CODEC OPTIONS...: tones heard (at once, or in turns), or speech through CODEC (as wexo-callq names it)
  local name=$1 what=$2 ma=a.wav mb=b.wav event=
  shift 2
  local args=("$@") k
  for ((k = 0; k + 1 < ${#args[@]}; k++)); do [ "${args[k]}" = --dtmf ] && event=${args[k + 1]}; done
  [ "$what" = turns ] && { what=tone ma=a_turn.wav mb=b_turn.wav; }
  [ "$what" = tone ] || { ma=lead_a.wav mb=lead_b.wav; }
  rm -f ha.wav hb.wav
  start_capture "$name.pcap" "udp and dst host $net.1"
  # "Capturing on" comes before dumpcap sees every packet: on a loaded
  # machine it missed the first RED packet, the one without redundancy.
  mark_capture "$name.pcap" $net.1 5006 "$name"
  "$peer" --mic $ma --spk ha.wav --local $net.1:5004 --remote $net.2:5004 "$@" --tail 1000 --realtime \
    --stamps sta.txt &
  local pa=$!
  "$peer" --mic $mb --spk hb.wav --local $net.2:5004 --remote $net.1:5004 "$@" --tail 1000 --realtime \
    --stamps stb.txt || fail "$name: peer B"
  wait "$pa" || fail "$name: peer A"
  stop_capture
  if [ "$what" = tone ]; then
    local sa sb
    sa=$(share ha.wav 700 $event)
    sb=$(share hb.wav 440 $event)
    echo "$name: A hears $sa, B hears $sb"
    /usr/bin/python3 -c "import sys; sys.exit(0 if min($sa, $sb) > 0.9 else 1)" || fail "$name: tone not heard"
    return
  fi
  local ta tb
  ta=$(stamp sta.txt) tb=$(stamp stb.txt)
  "$callq" --json "$name.json" --dir A-B --talker $ma@"$ta" --heard hb.wav@"$tb" --codec "$what" \
    --dir B-A --talker $mb@"$tb" --heard ha.wav@"$ta" --codec "$what" > "$name.txt" 2>&1 ||
    { cat "$name.txt"; fail "$name: wexo-callq"; }
  grep -E 'delay|segmental' "$name.txt" | sed "s/^/$name /"
  /usr/bin/python3 - "$name.json" "${bar[$what]}" <<'PY' || fail "$name: speech below ${bar[$what]} dB"
import json, sys
d = json.load(open(sys.argv[1]))["directions"]
sys.exit(0 if all(v["seg_snr_db"] >= float(sys.argv[2]) for v in d) else 1)
PY
}

call pcmu PCMU --codec PCMU
call g722_el G722 --codec G722 --el
call opus_zuc OPUS --codec opus --srtp zuc --key "$key"
call opus_sm4_el OPUS --codec opus --el --srtp sm4 --key "$key"
call pcmu_aes PCMU --codec PCMU --srtp aes --key "$key" --no-mux
call pcmu_red tone --codec PCMU --red 105 --dtmf 5 --no-rtcp
call pcmu_apm turns --codec PCMU --aec --ns --agc
call pcmu_rtx tone --codec PCMU --rtx 101 --limit 20,10

# The EN form streams the engine's playout mix, not the microphone, as
# encoded frames without RTP (AAC: ADTS). A plays its speech locally, so it is
# in that mix, and keeps what the EN callback sends: ffprobe reads it as
# ADTS AAC and its decode carries the speech within a dB of ffmpeg's own
# AAC encode of the same file at the codec's rate.
sox -n -r 16000 -c 1 -b 16 quiet.wav trim 0 5
"$peer" --mic quiet.wav --spk ha.wav --local $net.1:5004 --remote $net.2:5004 --codec AAC --en --play-file sa.wav \
  --en-out en.aac --tail 1000 --realtime || fail "aac_en: peer"
[ "$(ffprobe -v error -show_entries format=format_name:stream=codec_name,sample_rate,channels -of csv=p=0 en.aac | tr '\n' ' ')" = \
  "aac,32000,1 aac " ] || fail "aac_en: en.aac is not ADTS AAC at 32 kHz mono"
ffmpeg -v error -y -i en.aac -ar 16000 -ac 1 en.wav
ffmpeg -v error -y -i sa.wav -ar 32000 -c:a aac -b:a 32k ref.aac
ffmpeg -v error -y -i ref.aac -ar 16000 -ac 1 ref.wav
for h in en ref; do
  "$callq" --json $h.json --dir A --talker sa.wav --heard $h.wav --codec G722 > $h.txt 2>&1 ||
    { cat $h.txt; fail "aac_en: wexo-callq on $h.wav"; }
  grep segmental $h.txt | sed "s/^/aac_en $h /"
done
/usr/bin/python3 - en.json ref.json <<'PY' || fail "aac_en: the EN stream's speech is more than 1 dB below ffmpeg's AAC"
import json, sys
en, ref = (json.load(open(f))["directions"][0]["seg_snr_db"] for f in sys.argv[1:])
sys.exit(0 if en >= ref - 1 else 1)
PY

# RTX (RFC 4588) towards A: its own SSRC and sequence numbers; each one's
# payload starts with the original sequence number (OSN) of a packet missing
# from the media stream on the wire, then that packet's 160 PCMU bytes, under
# its RTP timestamp. How many losses are repaired is the engine's NACK policy
# (the receiver asks only for packets still due for playout, its requests
# and the resends cross the emulator too): 100 % on a quiet machine, a third
# under load; printed, and at least one is needed.
tshark -n -r pcmu_rtx.pcap -d udp.port==5004,rtp -Y "rtp.version==2" -T fields -e rtp.p_type -e rtp.ssrc \
  -e rtp.seq -e rtp.timestamp -e rtp.payload 2> /dev/null > rtx.txt
/usr/bin/python3 - <<'PY' || fail "RTX"
rows = [l.split("\t") for l in open("rtx.txt").read().split("\n") if l]
media = [r for r in rows if r[0] == "0"]
rtx = [r for r in rows if r[0] == "101"]
assert len(media) + len(rtx) == len(rows) and media and rtx, (len(media), len(rtx), len(rows))
assert len({r[1] for r in rtx}) == 1 and rtx[0][1] not in {r[1] for r in media}, "RTX SSRC"
seqs = [int(r[2]) for r in rtx]
assert all(1 <= (b - a) % 65536 <= 5 for a, b in zip(seqs, seqs[1:])), seqs  # a few lost
seq0, ts0 = int(media[0][2]), int(media[0][3])
have = {(int(r[2]) - seq0) % 65536 for r in media}
lost = set(range(max(have))) - have
osn = set()
for r in rtx:
    p = bytes.fromhex(r[4].replace(":", ""))
    o = (int.from_bytes(p[:2], "big") - seq0) % 65536
    assert o in lost, "OSN %d is not a lost packet" % o
    assert (int(r[3]) - ts0) % 2**32 == o * 160 and len(p) == 162, (o, r[3], len(p))
    osn.add(o)
print("RTX: %d of %d lost packets resent in %d packets" % (len(osn), len(lost), len(rtx)))
PY

# A sends a spoken file in place of its 440 Hz microphone (speech, then
# silence); B speaks in the second half and records the call. B hears the
# file and nothing of A's microphone in its silence; soxi reads B's
# recording as 16 kHz mono 16-bit of B's call length, and sox's samples
# follow the file, B's own speech and what B heard (block-aligned correlation).
sox say.wav -r 16000 -c 1 -b 16 file.wav trim 0 2.4 pad 0 2.6
sox say2.wav -r 16000 -c 1 -b 16 bsay.wav trim 0 2.4 pad 2.6 0
sox -n -r 16000 -c 1 -b 16 atone.wav synth 5 sine 440 vol 0.3
rm -f ha.wav hb.wav call.wav
"$peer" --mic atone.wav --spk ha.wav --local $net.1:5004 --remote $net.2:5004 --codec G722 --send-file file.wav --realtime \
  --tail 1000 --stamps sta.txt &
pa=$!
"$peer" --mic bsay.wav --spk hb.wav --local $net.2:5004 --remote $net.1:5004 --codec G722 --record-call call.wav --realtime \
  --tail 1000 --stamps stb.txt || fail "files: peer B"
wait "$pa" || fail "files: peer A"
[ "$(soxi -r call.wav) $(soxi -c call.wav) $(soxi -b call.wav)" = "16000 1 16" ] ||
  fail "files: call.wav is $(soxi -r call.wav) Hz, $(soxi -c call.wav) channels, $(soxi -b call.wav) bits"
samples=$(soxi -s call.wav)
[ "$samples" -ge 88000 ] && [ "$samples" -le 100000 ] || fail "files: call.wav holds $samples samples, not about 6 s"
# The file's silence on B's time line: A's audio loop may start well after
# B's on a loaded machine (half a second put the file's last words in B's
# window), so the window moves by the parties' start stamps.
quiet_at=$(/usr/bin/python3 -c "print('%.3f' % max(0, 2.9 + $(stamp sta.txt) - $(stamp stb.txt)))")
quiet=$(sox hb.wav -n trim "$quiet_at" 1.2 stat 2>&1 | awk '/RMS +amplitude/ { print $3 }')
/usr/bin/python3 -c "import sys; sys.exit(0 if $quiet < 0.003 else 1)" ||
  fail "files: B hears A's microphone (RMS $quiet) while the file is silent"
/usr/bin/python3 "$here/call_recording_check.py" hb.wav 0.8 file.wav || fail "files: B does not hear the file"
/usr/bin/python3 "$here/call_recording_check.py" call.wav 0.8 file.wav bsay.wav hb.wav ||
  fail "files: the call recording"

# RED (RFC 2198) under 105 and an RFC 4733 event under 108 as tshark reads
# them: every RED packet but the first carries the PCMU frame 160 samples
# back, the previous packet's primary one; event 5 starts with a marker and
# ends three times. The call runs without RTCP, since RED follows the
# reported loss and the first loss-free report would switch it off.
tshark -n -r pcmu_red.pcap -d udp.port==5004,rtp -d rtp.pt==105,rtp_rfc2198 -d rtp.pt==108,rtpevent \
  -Y "rtp.version==2" -T fields -E separator=';' -e rtp.p_type -e rtp.marker -e rtp.payload -e rtpevent.event_id \
  -e rtpevent.end_of_event -e rtp.timestamp 2> /dev/null > red.txt
/usr/bin/python3 - <<'PY' || fail "RED and telephone events"
rows = [l.split(";") for l in open("red.txt").read().split("\n") if l]
red = [r for r in rows if r[0].split(",")[0] == "105"]
events = [r for r in rows if r[0] == "108"]
# Without RTCP no loss report switches RED off: every audio packet is RED.
assert len(red) >= 50 and len(red) + len(events) == len(rows), (len(red), len(events), len(rows))
assert all(r[0] == "105,0" for r in red[:1]) and all(r[0] == "105,0,0" for r in red[1:]), set(r[0] for r in red)
prev = None
for i, r in enumerate(red):
    p = bytes.fromhex(r[2].split(",")[0].replace(":", ""))  # the whole payload, then its blocks
    if i == 0:
        assert r[1] == "1" and p[0] == 0 and len(p) == 161, (r[1], p[:1], len(p))
        prev = p[1:]
        continue
    assert r[1] == "0" and p[0] == 0x80 and p[4] == 0 and len(p) == 325, (i, p[:5], len(p))
    assert int.from_bytes(p[1:4], "big") == (160 << 10) | 160, (i, p[1:4])
    # Across the event the redundant frame is the one the event replaced.
    if (int(r[5]) - int(red[i - 1][5])) % 2**32 == 160:
        assert p[5:165] == prev, "packet %d: the redundant block is not the previous frame" % i
    prev = p[165:]
assert events and all(r[3] == "5" for r in events), events
assert events[0][1] == "1" and [r[4] for r in events].count("1") == 3, events
PY

# RTCP is told apart by its port as well as by its packet type.
SRCDIR="$src/tests/mme" /usr/bin/python3 - "$key" <<'PY' || fail "decryptor"
import os, sys
sys.path.insert(0, os.environ["SRCDIR"])
import srtp_oracle
r = srtp_oracle.Rfc3711(bytes.fromhex(sys.argv[1]))
srtp_oracle.self_check()
rtp, rtcp = [], 0
for port, p in srtp_oracle.read_pcap("pcmu_aes.pcap"):
    if port == 5006:
        continue  # the capture's start mark
    if 192 <= p[1] <= 223:
        assert port == 5005, port
        r.rtcp_packet(p)
        rtcp += 1
    else:
        assert port == 5004, port
        rtp.append((5004, r.rtp_packet(p)))
assert rtcp > 0, "no SRTCP"  # and all of it on the RTCP port
srtp_oracle.write_pcap("plain.pcap", rtp)
PY
tshark -n -r plain.pcap -d udp.port==5004,rtp -Y "rtp.version==2" -T fields -e rtp.p_type -e rtp.timestamp \
  -e rtp.payload 2> /dev/null > plain.txt
tshark -n -r pcmu_aes.pcap -d udp.port==5004,rtp -Y "rtp.version==2" -T fields -e rtp.payload 2> /dev/null > wire.txt
[ "$(wc -l < plain.txt)" -ge 50 ] || fail "too few packets decrypted: $(wc -l < plain.txt)"
/usr/bin/python3 - <<'PY' || fail "decrypted stream"
rows = [l.split("\t") for l in open("plain.txt").read().split("\n") if l]
wire = set(l.strip() for l in open("wire.txt"))
assert all(r[0] == "0" for r in rows), "payload types"
steps = {(int(b[1]) - int(a[1])) % 2**32 for a, b in zip(rows, rows[1:])}
assert steps == {160}, steps
payloads = [r[2].replace(":", "") for r in rows]
assert all(len(p) == 320 for p in payloads), "payload sizes"
assert not any(p in w.replace(":", "") for p in payloads for w in wire), "plain payload on the wire"
PY
# The SM4 call (opus over EL, RTCP multiplexed) decrypted the same way with
# SM4 for the keystream: its SRTCP authenticates, tshark reads one dynamic
# payload type whose timestamp step is the duration the opus TOC byte of
# every packet gives (RFC 6716 3.1), and no decrypted payload is on the wire.
SRCDIR="$src/tests/mme" /usr/bin/python3 - "$key" <<'PY' || fail "SM4 decryptor"
import os, sys
sys.path.insert(0, os.environ["SRCDIR"])
import srtp_oracle
r = srtp_oracle.Rfc3711(bytes.fromhex(sys.argv[1]), "sm4")
rtp, rtcp = [], 0
for port, p in srtp_oracle.read_pcap("opus_sm4_el.pcap"):
    if port == 5006:
        continue  # the capture's start mark
    if 192 <= p[1] <= 223:
        r.rtcp_packet(p)
        rtcp += 1
    else:
        rtp.append((5004, r.rtp_packet(p)))
assert rtcp > 0, "no SRTCP"
srtp_oracle.write_pcap("plain_sm4.pcap", rtp)
PY
tshark -n -r plain_sm4.pcap -d udp.port==5004,rtp -Y "rtp.version==2" -T fields -e rtp.p_type -e rtp.timestamp \
  -e rtp.payload 2> /dev/null > plain_sm4.txt
tshark -n -r opus_sm4_el.pcap -d udp.port==5004,rtp -Y "rtp.version==2" -T fields -e rtp.payload 2> /dev/null \
  > wire_sm4.txt
/usr/bin/python3 - <<'PY' || fail "SM4 decrypted stream"
rows = [l.split("\t") for l in open("plain_sm4.txt").read().split("\n") if l]
wire = set(l.strip().replace(":", "") for l in open("wire_sm4.txt"))
assert len(rows) >= 25 and len({r[0] for r in rows}) == 1 and 96 <= int(rows[0][0]) <= 127, len(rows)
def samples(toc, second):
    config, code = toc >> 3, toc & 3
    ms = [10, 20, 40, 60][config % 4] if config < 12 else [10, 20][config % 2] if config < 16 \
        else [2.5, 5, 10, 20][config % 4]
    frames = 1 if code == 0 else 2 if code < 3 else second & 0x3F
    return int(ms * 48 * frames)
payloads = [bytes.fromhex(r[2].replace(":", "")) for r in rows]
steps = {(int(b[1]) - int(a[1])) % 2**32 for a, b in zip(rows, rows[1:])}
durations = {samples(p[0], p[1]) for p in payloads}
assert len(steps) == 1 and steps == durations, (steps, durations)
assert not any(p.hex() in w for p in payloads for w in wire), "plain payload on the wire"
print("SM4: %d packets, payload type %s, %d samples each" % (len(rows), rows[0][0], steps.pop()))
PY
# A 20 s PCMU call through the transport's emulator (40 ms delay, 10 ms
# jitter, 5 % loss each way), captured both ways: what each party reports
# (--stats) against what tshark reads on the wire. Bit rates count the RTP
# header (UDP payload = payload + 12 bytes); the sender's rate also counts
# the packets the emulator dropped after the engine sent them.
sox -n -r 8000 -c 1 -b 16 la.wav synth 20 sine 440 vol 0.3
sox -n -r 8000 -c 1 -b 16 lb.wav synth 20 sine 700 vol 0.3
start_capture live.pcap "udp and net $net.0/24"
"$peer" --mic la.wav --spk ha.wav --local $net.1:5004 --remote $net.2:5004 --codec PCMU --limit 40,5,10 --stats --realtime \
  --tail 500 > live_a.txt &
pa=$!
"$peer" --mic lb.wav --spk hb.wav --local $net.2:5004 --remote $net.1:5004 --codec PCMU --limit 40,5,10 --stats --realtime \
  --tail 500 > live_b.txt || fail "live: peer B"
wait "$pa" || fail "live: peer A"
stop_capture
# Every printed text line is 34 characters; each party printed both texts every second.
for f in live_a.txt live_b.txt; do
  awk '$2 == "sent" || $2 == "recv" { sub(/^[0-9.]+ (sent|recv) /, ""); if (length($0) != 34) exit 1 }' "$f" ||
    fail "$f: a text line is not 34 characters"
  [ "$(grep -c ' sent   BitRate:' "$f")" -ge 18 ] || fail "$f: the sent text was not printed each second"
done
wire() { # stream towards $1: rtp,streams row; io,stat frames and UDP length sum
  tshark -n -r live.pcap -d udp.port==5004,rtp -q -z rtp,streams 2> /dev/null | awk -v d="$1" '$5 == d && $6 == 5004'
  local f="ip.dst==$1 && rtp.version==2 && rtp.p_type==0"
  tshark -n -r live.pcap -d udp.port==5004,rtp -q -z io,stat,0,"FRAMES()$f","SUM(udp.length)udp.length && $f" \
    2> /dev/null | grep -E '^\| *[0-9.]+ *<> *(Dur|[0-9.]+) *\|'
}
wire $net.2 > wire_ab.txt
wire $net.1 > wire_ba.txt
# Arrival times and RTP timestamps of every packet, and the receivers' RTCP reports.
tshark -n -r live.pcap -d udp.port==5004,rtp -Y "rtp.version==2 && rtp.p_type==0" -T fields -e ip.dst \
  -e frame.time_relative -e rtp.timestamp -e rtp.seq 2> /dev/null > arrivals.txt
tshark -n -r live.pcap -d udp.port==5004,rtp -Y "rtcp.ssrc.jitter" -T fields -e ip.src -e frame.time_relative \
  -e rtcp.ssrc.jitter -e rtcp.ssrc.cum_nr -e rtcp.ssrc.high_seq 2> /dev/null > reports.txt
/usr/bin/python3 - live_a.txt live_b.txt wire_ab.txt wire_ba.txt $net.2 $net.1 <<'PY' || fail "live statistics against the wire"
import re, sys
arrivals = [l.split("\t") for l in open("arrivals.txt").read().split("\n") if l]
reports = [l.split("\t") for l in open("reports.txt").read().split("\n") if l]
def wire_jitter(dst, w):
    """The RFC 3550 jitter (ms) towards dst after each arrival, whose mean
    must be tshark's. Returns the receiver's RTCP reports of it from the
    16th packet on (their jitter field, ms) beside the wire's at each, and the
    figure the sender keeps: at its 2 s refreshes from 5 s on the latest
    report, cut to whole ms of the RTP clock, the mean of those cut again.
    The latest report may be the call's first one, sent before the 16th
    packet, when the emulator dropped every report after it up to a refresh
    (three in a row in one run: the sender kept 5 ms, its first report's 0
    at the refreshes of 6 and 8 s, where the later reports alone give 7)."""
    pk = [(float(t), int(ts)) for d, t, ts, _ in arrivals if d == dst]
    j, series = 0.0, []
    for (t0, s0), (t1, s1) in zip(pk, pk[1:]):
        j += (abs((t1 - t0) * 8000 - (s1 - s0)) - j) / 16
        series.append((t1, j / 8))
    mean = sum(v for _, v in [(pk[0][0], 0.0)] + series) / len(pk)
    assert abs(mean - w["jitter"]) < 0.05, (mean, w["jitter"])
    at = lambda t: [v for u, v in series if u <= t][-1]
    every = [(float(t), int(jit.split(",")[0])) for src, t, jit, *_ in reports if src == dst and jit]
    rr = [(t, v) for t, v in every if t >= series[15][0]]
    assert len(rr) >= 3, rr
    pairs = [(v / 8, at(t)) for t, v in rr]
    samples, k = [], pk[0][0] + 6
    while k <= pk[-1][0]:
        seen = [v for t, v in every if t <= k]
        if seen:
            samples.append(seen[-1] // 8)
        k += 2
    return pairs, sum(samples) // len(samples)
def wire_loss(dst, path):
    """The receiver's loss figure as the wire gives it. The engine takes the
    cumulative lost of the last RTCP report its receiver built before the
    statistics refresh and the packets received at that refresh: lost * 1000 /
    (packets + lost). On the wire (the emulator keeps the order, so arrivals
    run in sequence) a report covering up to extended sequence number H after
    n arrivals has H - first + 1 - n lost, which must be the report's own
    count; the refresh came after the P-th arrival, P being the received
    text's count printed beside the report. A receiver that started after
    its peer misses the first packets on the wire (they come before it
    listens): its first counted packet is the first that makes its first
    report's count. Returns the figures the report may give: that of the
    last report seen before the refresh (or the one before it when the two
    share the gap the refresh fell in), and the wire's figure at the refresh
    as the upper end where the last report was lost on the way (the
    emulator drops RTCP too)."""
    seq, ext = [int(q) for d, _, _, q in arrivals if d == dst], []
    for q in seq:
        ext.append(q if not ext else ext[-1] + ((q - ext[-1] + 0x8000) % 0x10000) - 0x8000)
    assert all(b > a for a, b in zip(ext, ext[1:])), "arrivals out of order"
    blocks = []
    for src, t, _, cum, high in [r for r in reports if r[0] == dst and len(r) == 5]:
        h = int(high.split(",")[0])
        blocks.append((float(t), sum(1 for e in ext if e <= h), int(cum.split(",")[0])))
    assert blocks, "no receiver reports"
    first = lambda k: ext[blocks[0][1] - 1] - ext[k] + 1 - (blocks[0][1] - k)
    k = next((k for k in range(blocks[0][1]) if first(k) == blocks[0][2]), None)
    assert k is not None and ext[k] - ext[0] < 100, ("first report", blocks[0], ext[:10])
    lost_after = lambda n: ext[n - 1] - ext[k] + 1 - (n - k)
    blocks = [(t, n - k, lost) for t, n, lost in blocks]
    for t, n, lost in blocks:
        assert lost == lost_after(n + k), (t, lost, lost_after(n + k))
    lines = open(path).read().split("\n")
    at = max(i for i, l in enumerate(lines) if l.startswith("report "))
    packets = lambda part: [l for l in part if " recv   Packets:" in l]
    beside = packets(lines[:at])[-1:] + packets(lines[at:])
    counts = sorted({int(l.split()[-1]) for l in beside})
    assert counts and counts[-1] + k <= len(ext), (counts, k, len(ext))
    pm = lambda lost, pkts: lost * 1000 // (pkts + lost)
    exact, bounds = set(), []
    for p in counts:
        before = [(n, lost) for _, n, lost in blocks if n <= p]
        assert before, p
        exact.add(pm(before[-1][1], p))
        if before[-1][0] == p and len(before) > 1:
            exact.add(pm(before[-2][1], p))
        bounds.append((pm(before[-1][1], p), pm(lost_after(p + k), p)))
    return exact, bounds, counts
def report(path):
    line = [l for l in open(path) if l.startswith("report ")][-1]
    return {k: v for k, v in re.findall(r"(\w+)=(\S+)", line)}
def wire(path):
    rows = open(path).read().split("\n")
    s = rows[0].split()
    # start, end, packets, lost, mean jitter (ms)
    start, end, pkts, lost, jitter = float(s[0]), float(s[1]), int(s[8]), int(s[9]), float(s[15])
    frames, length = [int(x) for x in re.findall(r"\|\s*(\d+)\s*(?=\|)", rows[1])[-2:]]
    assert frames == pkts, (frames, pkts)
    return dict(dur=end - start + 0.02, pkts=pkts, lost=lost, rtp_bytes=length - 8 * frames, jitter=jitter)
a, b = report(sys.argv[1]), report(sys.argv[2])
ab, ba = wire(sys.argv[3]), wire(sys.argv[4])
def near(what, got, want, rel):
    print("%s: reported %.2f, wire %.2f" % (what, got, want))
    assert abs(got - want) <= rel * want, what
for name, tx, rx, w, dst in (("A to B", a, b, ab, sys.argv[5]), ("B to A", b, a, ba, sys.argv[6])):
    kbps = w["rtp_bytes"] * 8 / w["dur"] / 1000
    sent = kbps * (w["pkts"] + w["lost"]) / w["pkts"]  # the emulator drops after the engine counted
    # The report's rates are whole kbit/s, cut: half a unit is added back.
    near(name + " sent kbit/s", int(tx["send_kbps"]) + 0.5, sent, 0.05)
    near(name + " received kbit/s", int(rx["recv_kbps"]) + 0.5, kbps, 0.05)
    # The receiver's figure against the same figure from the wire (above);
    # the call's whole loss, the emulator's draw of about 5 %, runs above it
    # by the loss since the last report.
    loss = int(rx["recv_loss_pm"])
    on_wire = 1000 * w["lost"] / (w["pkts"] + w["lost"])
    exact, bounds, counts = wire_loss(dst, sys.argv[1] if rx is a else sys.argv[2])
    print("%s: receive loss %d per mille, wire %s at the refresh (%s packets), %.1f over the call" %
          (name, loss, "/".join(map(str, sorted(exact))), "/".join(map(str, counts)), on_wire))
    assert 20 <= on_wire <= 100, on_wire
    if loss not in exact:
        assert any(lo <= loss <= hi for lo, hi in bounds), (loss, exact, bounds)
        print("%s: the last report before the refresh was not on the wire (%s)" % (name, bounds))
    # The jitter the receiver reports over RTCP against the wire's (tshark's
    # RFC 3550 estimate) at the same instants: their means within 10 %. The
    # sender's figure follows those reports through its whole-ms cuts; which
    # report a refresh takes depends on the refresh's instant, so 1 ms either way.
    pairs, kept = wire_jitter(dst, w)
    got, want = [sum(p[i] for p in pairs) / len(pairs) for i in (0, 1)]
    near(name + " jitter in the receiver's reports (ms)", got, want, 0.10)
    j = int(tx["send_jitter"])
    print("%s: reported jitter %d ms, %d ms from the reports, %.2f ms over the call" % (name, j, kept, w["jitter"]))
    assert abs(j - kept) <= 1, (j, kept)
PY
echo "ok"
