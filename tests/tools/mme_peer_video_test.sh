#!/bin/bash
# Video calls between wexo-mme-peer processes on loopback (127.76.Y.1 and
# 127.76.Y.2, Y a free block) through the video channels' C interface. Each
# party writes the RTP it received as a pcap; what a pcap holds is read by
# tshark (RTP of one payload type) and put back into an H.264 Annex B stream
# (RFC 6184 single units, STAP-A and FU-A) that ffprobe and ffmpeg read:
# the profile and level each sender was asked for (66 at 3.1, 100 at 4.0)
# and pictures that decode without a message. A third party receives what
# the second relays of the first's video, which ffmpeg decodes too, and
# renders pictures that each match one of the first's source file. The
# statistics and report lines come each second, as texts or as one line
# saying the getter gave nothing. Lip sync: a picture that turns white in the
# first frame of each second and a beep at each whole second of the same
# start, the beeps' voice stream delayed 250 ms by the emulator: the receiver
# logs when each picture is rendered (CLOCK_MONOTONIC) and what it plays from
# the time of its first speaker block; with --sync the flashes of the last
# seconds of a 24 s call come within 40 ms of their beeps, without it the
# flashes run ahead by far more (the engine's sync catches up 10 to 15 s in).
# The flash sender's frame dropper and decimator rate its camera by the
# pictures' capture times: timed where pictures reach the encoder, a loaded
# machine's late hand-overs read as just under 14.5 a second and the
# decimator dropped about one in fifteen, now and then a second's one white
# picture, which left its beep without a flash. The receiver logs each
# picture's RTP timestamp too, which
# tells a picture's place in its second: a second whose white picture a newer
# one replaced after a stall is read from the first picture of it shown, less
# its place.
# An AV1 sender with the capacity probe, its encode times made too long by a
# test hook, falls back to H.264: AV1 then H.264 RTP, each decoding in ffmpeg.
# Bad options give the usage and exit 2.
set -euo pipefail
peer=$1
here=$(cd "$(dirname "$0")" && pwd)
work=${KEEP_WORK:-$(mktemp -d)}
pids=()
# A failed run keeps its captures, logs and WAVs for a look afterwards.
cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  if [ "$rc" != 0 ] && [ -z "${KEEP_WORK:-}" ]; then
    local kept=${TMPDIR:-/tmp}/mme_peer_video-failed-$(date +%Y%m%d-%H%M%S)-$$
    mv "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  fi
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
cd "$work"

# Bad options: the usage and exit status 2, nothing started.
while IFS= read -r args; do
  set +e
  # shellcheck disable=SC2086
  "$peer" $args > out.txt 2> err.txt
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "'$args' gave $rc, not 2"
  grep -q "^usage: wexo-mme-peer" err.txt || fail "'$args' printed no usage"
done <<'ARGS'
--video H264 --seconds 2
--video H264 --vlocal 127.0.0.1:7000 --vremote 127.0.0.1:7002
--video H264 --vlocal 127.0.0.1:7000 --vremote 127.0.0.1:7002 --seconds 0
--video H264 --vlocal 127.0.0.1:7000 --vremote 127.0.0.1:7002 --seconds 2 --size 17x9
--video H264 --vlocal 127.0.0.1:7000 --vremote 127.0.0.1:7002 --seconds 2 --focus 2,0.5 --zoom 2
--video H264 --vlocal 127.0.0.1:7000 --vremote 127.0.0.1:7002 --seconds 2 --focus 0.5,0.5
--video H264 --vlocal 127.0.0.1:7000 --vremote 127.0.0.1:7002 --seconds 2 --sync
--video H264 --vlocal 127.0.0.1:7000 --vremote 127.0.0.1:7002 --seconds 2 --fps x
--profile 66 --mic a.wav --spk b.wav --local 127.0.0.1:7000 --remote 127.0.0.1:7002 --codec PCMU
--keep-frames --mic a.wav --spk b.wav --local 127.0.0.1:7000 --remote 127.0.0.1:7002 --codec PCMU
ARGS

net=$(/usr/bin/python3 "$here/loopback_block.py" 76 5004 5006 5008) || fail "no free loopback block"

# rtp.pcap OUT.h264 [PT]: the payload type tshark reads and the Annex B
# stream (of the packets of PT only, when given).
depacketise() {
  tshark -r "$1" -d udp.port==5004,rtp -T fields -E separator=, -e rtp.p_type -e rtp.seq -e rtp.payload \
    > "$1.csv" 2> /dev/null || fail "tshark cannot read $1"
  /usr/bin/python3 - "$1.csv" "$2" "${3:-}" <<'PY'
import sys
rows = [line.strip().split(",") for line in open(sys.argv[1]) if line.strip()]
rows = [r for r in rows if r[0]]  # multiplexed RTCP has no RTP payload type
if sys.argv[3]:
    rows = [r for r in rows if r[0] == sys.argv[3]]
assert rows, "no RTP in the capture"
pts = {r[0] for r in rows}
assert len(pts) == 1, f"payload types {pts}"
out = bytearray()
for _, _, p in sorted(rows, key=lambda r: int(r[1])):  # no wrap in a short call
    b = bytes.fromhex(p.replace(":", ""))
    kind = b[0] & 0x1F
    if kind == 24:
        i = 1
        while i + 2 <= len(b):
            n = b[i] << 8 | b[i + 1]
            out += b"\0\0\0\1" + b[i + 2:i + 2 + n]
            i += 2 + n
    elif kind == 28:
        if b[1] & 0x80:
            out += b"\0\0\0\1" + bytes([(b[0] & 0xE0) | (b[1] & 0x1F)])
        out += b[2:]
    else:
        out += b"\0\0\0\1" + b
# A party that starts late joins at the next key picture (its SPS).
sps = out.find(b"\0\0\0\1" + bytes([0x67]))
assert sps >= 0, "no sequence parameter set received"
open(sys.argv[2], "wb").write(out[sps:])
print(f"{len(rows)} packets of payload type {pts.pop()}")
PY
}
decodes() { # IN.h264 MIN: ffmpeg decodes at least MIN pictures without a message
  ffmpeg -v error -i "$1" -f framemd5 -y "$1.md5" 2> "$1.log" || fail "ffmpeg on $1: $(cat "$1.log")"
  [ ! -s "$1.log" ] || fail "ffmpeg on $1: $(cat "$1.log")"
  n=$(grep -vc '^#' "$1.md5")
  [ "$n" -ge "$2" ] || fail "$1: $n pictures decoded, fewer than $2"
}
probe() { # IN.h264 PROFILE LEVEL
  got=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,level -of csv=p=0 "$1")
  [ "$got" = "h264,$2,$3" ] || fail "$1: ffprobe says '$got', not h264,$2,$3"
}

# A call of two parties, each asked for its own profile and level, with the
# statistics and report lines.
"$peer" --video H264 --vlocal $net.1:5006 --vremote $net.2:5006 --seconds 4 --profile 66 --level 31 \
  --vout a.pcap --stats --report > a.txt 2> a.err &
pids+=($!)
"$peer" --video H264 --vlocal $net.2:5006 --vremote $net.1:5006 --seconds 4 --profile 100 --level 40 \
  --vout b.pcap > b.txt 2> b.err &
pids+=($!)
wait "${pids[0]}" || fail "party a: $(cat a.err)"
wait "${pids[1]}" || fail "party b: $(cat b.err)"
pids=()
depacketise a.pcap a.h264 || fail "a's capture"
depacketise b.pcap b.h264 || fail "b's capture"
probe a.h264 High 40        # what b sent
probe b.h264 "Constrained Baseline" 31 || probe b.h264 Baseline 31
decodes a.h264 20
decodes b.h264 20
for tag in vsent vrecv; do
  n=$(grep -c "^[0-9.]* $tag " a.txt || true)
  [ "$n" -ge 2 ] || fail "$n $tag lines: $(head -5 a.txt)"
done
n=$(grep -c "^[0-9.]* vreport " a.txt || true)
[ "$n" -ge 2 ] || fail "$n report lines"
# The last second's report and realtime JSON describe a running H.264 call.
/usr/bin/python3 - a.txt <<'PY' || fail "report or realtime lines: $(grep -E 'vreport|vrealtime' a.txt | tail -2)"
import json, re, sys
lines = open(sys.argv[1]).read().splitlines()
rep = [l for l in lines if re.match(r"^[0-9.]+ vreport ", l)][-1]
f = dict(kv.split("=", 1) for kv in rep.split()[2:])
assert f["codec"] == "H264", f
assert 1 <= int(f["level"]) <= 5, f
assert f["send"].startswith("352x288@") and f["recv"].startswith("352x288@"), f
assert 5 <= int(f["send"].split("@")[1]) <= 30, f  # frames a second, not the packed layer word
assert int(f["sendkbps"]) > 0 and int(f["recvkbps"]) > 0, f
rt = [l for l in lines if re.match(r"^[0-9.]+ vrealtime ", l)][-1]
j = json.loads(rt.split(" ", 2)[2])
assert set(j) >= {"sendBr", "recvBr", "rtt"}, j
assert j["sendBr"] > 0 and j["recvBr"] > 0, j
PY

# A relay: b relays what a sends (an ffmpeg test picture from a Y4M file) to
# c, whose rendered pictures each match a picture of a's file (30 dB or more).
# c joins a second late, mostly after the relay's first key picture: it starts
# from the key picture it asks b for.
ffmpeg -v error -f lavfi -i testsrc=size=352x288:rate=15 -frames:v 75 -pix_fmt yuv420p -y src.y4m
"$peer" --video H264 --vlocal $net.2:5006 --vremote $net.1:5006 --seconds 5 --relay $net.1:5008 > b.txt 2> b.err &
pids+=($!)
"$peer" --video H264 --vlocal $net.1:5006 --vremote $net.2:5006 --seconds 5 --vsource src.y4m > a.txt 2> a.err &
pids+=($!)
sleep 1
"$peer" --video H264 --vlocal $net.1:5008 --vremote $net.2:5008 --seconds 4 --vout c.pcap --vpics c.y4m \
  > c.txt 2> c.err &
pids+=($!)
wait "${pids[2]}" || fail "party c: $(cat c.err)"
wait "${pids[0]}" || fail "party b: $(cat b.err)"
wait "${pids[1]}" || fail "party a: $(cat a.err)"
pids=()
depacketise c.pcap c.h264 || fail "c's capture"
decodes c.h264 20
PYTHONPATH="$here" /usr/bin/python3 - src.y4m c.y4m <<'PY' || fail "c's pictures against a's file"
import sys
import numpy as np
from y4m_io import read_y4m
_, _, src = read_y4m(sys.argv[1])
w, h, got = read_y4m(sys.argv[2])
assert (w, h) == (352, 288) and len(got) >= 30, f"{len(got)} pictures of {w}x{h}"
s = np.stack([f[0].astype(float) for f in src])
psnr = []
for g in got:
    mse = ((s - g[0].astype(float)) ** 2).reshape(len(src), -1).mean(axis=1).min()
    psnr.append(99.0 if mse == 0 else 10 * np.log10(255 ** 2 / mse))
assert min(psnr) >= 30, f"lowest {min(psnr):.1f} dB"
print(f"{len(got)} relayed pictures, {min(psnr):.1f} to {max(psnr):.1f} dB")
PY

# The capacity probe: an AV1 sender whose encode times the test hook makes
# 100 ms longer (over its 66 ms budget at 15 frames a second) falls back to
# its H.264 codec within seconds. The pcap shows AV1's payload type (119),
# then H.264's (121) and nothing after; each part decodes in ffmpeg: the AV1
# part as a low-overhead OBU stream (the packets' OBUs keep their size
# fields: a temporal delimiter, then what the packets of one timestamp carry
# after their aggregation header byte), the H.264 part as above.
# The receiver starts first and stops last: it must see the sequence header
# of the first key picture, the only one in a call this short, and the last
# picture whole.
"$peer" --video AV1 --vlocal $net.2:5006 --vremote $net.1:5006 --seconds 8 --vout p.pcap > b.txt 2> b.err &
pids+=($!)
WEXO_TEST_ENCODE_EXTRA_MS=100 "$peer" --video AV1 --vlocal $net.1:5006 --vremote $net.2:5006 --seconds 6 \
  --probe > a.txt 2> a.err &
pids+=($!)
wait "${pids[0]}" || fail "party b: $(cat b.err)"
wait "${pids[1]}" || fail "party a: $(cat a.err)"
pids=()
tshark -r p.pcap -d udp.port==5004,rtp -T fields -E separator=, -e rtp.p_type -e rtp.seq -e rtp.timestamp \
  -e rtp.payload > p.csv 2> /dev/null || fail "tshark cannot read p.pcap"
/usr/bin/python3 - p.csv p.obu <<'PY' || fail "the fallback's payload types"
import sys
rows = [line.strip().split(",") for line in open(sys.argv[1]) if line.strip()]
rows = sorted((r for r in rows if r[0]), key=lambda r: int(r[1]))
runs = []
for r in rows:
    if not runs or runs[-1][0] != r[0]:
        runs.append([r[0], 0])
    runs[-1][1] += 1
assert [t for t, _ in runs] == ["119", "121"], f"payload type runs {runs}"
out, last, started = bytearray(), None, False
for _, _, ts, p in (r for r in rows if r[0] == "119"):
    b = bytes.fromhex(p.replace(":", ""))
    started = started or bool(b[0] & 0x08)  # N: a new sequence, its header first
    if not started:
        continue
    if ts != last:
        out += b"\x12\x00"
        last = ts
    out += b[1:]
assert started, "no AV1 sequence start received"
open(sys.argv[2], "wb").write(out)
print(f"{runs[0][1]} AV1 packets, then {runs[1][1]} H.264 packets")
PY
ffmpeg -v error -c:v libdav1d -f obu -i p.obu -f framemd5 -y p.obu.md5 2> p.obu.log || fail "ffmpeg on p.obu: $(cat p.obu.log)"
[ ! -s p.obu.log ] || fail "ffmpeg on p.obu: $(cat p.obu.log)"
n=$(grep -vc '^#' p.obu.md5)
[ "$n" -ge 5 ] || fail "p.obu: $n AV1 pictures decoded, fewer than 5"
depacketise p.pcap p.h264 121 || fail "the fallback's H.264"
decodes p.h264 20

# Lip sync: beeps at 1..23 s, flashes at every whole second.
/usr/bin/python3 "$here/lipsync_offsets.py" sounds
offset() { # [--sync]: the median flash - beep offset in ms over beeps at 19..23 s
  # The voice goes 250 ms late, with 20 ms of jitter: the engine syncs only
  # once the voice playout holds 40 ms or more, which a jitter-free loopback
  # call of PCMU does not reach on an idle machine.
  "$peer" --mic beeps.wav --spk ha.wav --local $net.1:5004 --remote $net.2:5004 --codec PCMU --video H264 \
    --vsource flash --limit 250,0,20 > a.txt 2> a.err &
  local pa=$!
  "$peer" --mic quiet.wav --spk hb.wav --local $net.2:5004 --remote $net.1:5004 --codec PCMU --video H264 \
    --vrender b.log --stamps b.st "$@" > b.txt 2> b.err || fail "receiver: $(cat b.err)"
  wait $pa || fail "sender: $(cat a.err)"
  local line
  line=$(/usr/bin/python3 "$here/lipsync_offsets.py" offsets hb.wav b.st b.log) || { echo "$line"; return 1; }
  /usr/bin/python3 -c "import sys, statistics; print(int(round(statistics.median(float(x) for x in sys.argv[1].split('|')[0].split()))))" "$line"
}
synced=$(offset --sync) || fail "lip sync: $synced"
free=$(offset) || fail "without lip sync: $free"
echo "flash - beep: $synced ms with --sync, $free ms without"
[ "${synced#-}" -le 40 ] || fail "with --sync the flashes are $synced ms from their beeps"
[ "$free" -le -100 ] || fail "without --sync the flashes are only $free ms from their beeps"
echo "PASS"
