#!/usr/bin/env bash
# wexo-video-call end to end on a 127.x.y.1 address: the synthetic camera at
# 640x480, 15 fps and 500 kbit/s arrives with its size and a mean PSNR of at
# least 32 dB against the pictures fed to the capture device (NumPy); tshark
# reads the H.264 payload type, FU-A fragments, a key frame first and the
# marker on each picture's last packet off a dumpcap capture of lo, and
# ffmpeg, given the captured stream, decodes the pictures our receiver
# rendered (PSNR 45 dB or more, each matched to its best). A run
# with 2 % loss still decodes, as does one through external transports
# with nothing on the wire and rtpdumps of both directions; with --xor no payload on the wire starts
# with a plain H.264 NAL header while XOR with the key gives them all back,
# and the pictures still arrive; a Y4M camera keeps its size; a pre-encoding
# camera's libx264 pictures arrive as the file has them; bad arguments
# and input fail clearly.
#   video_call_test.sh TOOL [PART]   PART: wire, loss, transports, feedback,
# fec or files (default all), so that CTest can run the parts side by side.
set -euo pipefail
call=$1
only=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cd "$work"
# A failed run keeps its captures, pictures and logs for a look afterwards.
fail() {
  echo "FAIL: $*"
  kept=${TMPDIR:-/tmp}/video_call${only:+_$only}-failed-$(date +%Y%m%d-%H%M%S)-$$
  cp -a "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  exit 1
}
part() { [ -z "$only" ] || [ "$only" = "$1" ]; }
case $only in ""|wire|loss|transports|feedback|fec|files) ;; *) echo "FAIL: unknown part $only"; exit 1 ;; esac
source "$here/lo_capture.sh"
trap 'stop_capture; rm -rf "$work"' EXIT

port=27106
block=$(/usr/bin/python3 "$here/loopback_block.py" 29 $port $((port + 1)) $((port + 2)) $((port + 3)) $((port + 4))) || fail "no free loopback block"
ip=$block.1
frames=45

# Pictures: each received one against the fed picture its time stamp names.
psnr() {
  PYTHONPATH="$here" /usr/bin/python3 - "$1" "$2" "$3" "$4" <<'PY'
import sys
import numpy as np
from y4m_io import read_y4m

out, sent, mapping, least = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def y4m(path):
    w, h, frames = read_y4m(path)
    return (w, h), [np.concatenate([p.ravel() for p in f]).astype(np.float64) for f in frames]

dims, got = y4m(out)
sent_dims, fed = y4m(sent)
index = [int(line) for line in open(mapping)]
assert dims == sent_dims == (640, 480), (dims, sent_dims)
assert len(index) == len(got), (len(index), len(got))
assert all(b > a for a, b in zip(index, index[1:])) and index[0] >= 0, index
# A key-frame request after the last fed picture makes the coding module
# send its stored picture again, with a later time stamp: left out.
pairs = [(k, i) for k, i in enumerate(index) if i < len(fed)]
assert len(pairs) >= least, (len(pairs), index)
def one(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)
values = [one(got[k], fed[i]) for k, i in pairs]
print(f"{len(pairs)} of {len(fed)} pictures ({len(got) - len(pairs)} repeats after the last), "
      f"mean PSNR {np.mean(values):.2f} dB, worst {min(values):.2f} dB")
print(f"{np.mean(values):.2f}", file=open("psnr.txt", "w"))
PY
}
# The payload type the calls' H.264 goes out with, as the last call tells.
payload_type() { sed -n 's/^codec H264 payload type \([0-9]*\)$/\1/p' log; }

if part wire; then
start_capture wire.pcap "udp and dst host $ip and (dst port $port or dst port $((port + 4)))"
mark_capture wire.pcap "$ip" $((port + 4)) start
"$call" --camera synthetic --codec H264 --size 640x480 --fps 15 --bitrate 500 --frames $frames --keep-frames \
  --ip "$ip" --port $port --sent sent.y4m --map map.txt out.y4m 2> log || fail "call failed: $(cat log)"
mark_capture wire.pcap "$ip" $((port + 4)) end
stop_capture
cat log
grep -Eq "^capture device (409[7-9]|410[0-6])$" log || fail "capture id: $(cat log)"
grep -q "^sent $frames\$" log || fail "sent count: $(cat log)"
grep -q "^size 640x480\$" log || fail "received size: $(cat log)"
pt=$(payload_type)
sed -n 's/^frames \([0-9]*\)$/\1/p' log > received.txt
[ -n "$pt" ] || fail "no payload type: $(cat log)"
# On a loaded machine a few pictures may go unsent: the capture thread keeps
# only the newest waiting one. (The frame dropper, which reads a late encode
# thread as a camera above 15 fps, is off in the loss-free calls that count.)
psnr out.y4m sent.y4m map.txt $((frames * 3 / 4)) || fail "pictures"
mean=$(cat psnr.txt)
/usr/bin/python3 -c "import sys; sys.exit(0 if float('$mean') >= 32 else 1)" || fail "mean PSNR $mean dB"

# The wire.
tshark -r wire.pcap -d udp.port==$port,rtp -Y "rtp and rtp.version == 2" -T fields -e rtp.p_type -e rtp.marker \
  -e rtp.seq -e rtp.timestamp -e rtp.payload -E separator=, 2> tshark.txt > rtp.csv || fail "tshark: $(cat tshark.txt)"
/usr/bin/python3 - rtp.csv "$pt" $frames <<'PY'
import sys

rows = [line.strip().split(",") for line in open(sys.argv[1]) if line.strip()]
pt, frames = int(sys.argv[2]), int(sys.argv[3])
packets = [(int(t), int(m in ("1", "True")), int(s), int(ts), bytes.fromhex(p.replace(":", ""))) for t, m, s, ts, p in rows]
assert packets, "no RTP on the wire"
types = {p[0] for p in packets}
assert types == {pt}, f"payload types {types}, expected {pt}"
# Pictures in the order they left, each one time stamp.
pictures = []
for p in packets:
    if not pictures or pictures[-1][0][3] != p[3]:
        pictures.append([])
    pictures[-1].append(p)
got = int(open("received.txt").read())
assert got <= len(pictures) <= frames, f"{len(pictures)} pictures on the wire, {got} received"
for picture in pictures:
    marks = [p[1] for p in picture]
    assert marks == [0] * (len(marks) - 1) + [1], f"markers {marks} in picture at {picture[0][3]}"
def nal_types(payload):
    kind = payload[0] & 0x1F
    if kind == 28:          # FU-A: the fragmented unit's type
        return {payload[1] & 0x1F}
    if kind == 24:          # STAP-A
        out, i = set(), 1
        while i + 2 < len(payload):
            n = payload[i] << 8 | payload[i + 1]
            out.add(payload[i + 2] & 0x1F)
            i += 2 + n
        return out
    return {kind}
fu_a = sum(1 for p in packets if p[4][0] & 0x1F == 28)
assert fu_a > 0, "no FU-A fragments"
first = set().union(*(nal_types(p[4]) for p in pictures[0]))
assert {7, 8, 5} <= first, f"first picture carries NAL types {first}"
print(f"{len(packets)} packets of payload type {pt} in {len(pictures)} pictures, {fu_a} FU-A, first NALs {sorted(first)}")
PY

# The same stream decoded by ffmpeg: the captured payloads put back into an
# Annex B stream (RFC 6184 single units, STAP-A and FU-A), in sequence order.
/usr/bin/python3 - rtp.csv ff.h264 <<'PY' || fail "depacketising the capture"
import sys
rows = [line.strip().split(",") for line in open(sys.argv[1]) if line.strip()]
out = bytearray()
for _, _, _, _, p in sorted(rows, key=lambda r: int(r[2])):  # no wrap in a short call
    b = bytes.fromhex(p.replace(":", ""))
    kind = b[0] & 0x1F
    if kind == 24:          # STAP-A
        i = 1
        while i + 2 <= len(b):
            n = b[i] << 8 | b[i + 1]
            out += b"\0\0\0\1" + b[i + 2:i + 2 + n]
            i += 2 + n
    elif kind == 28:        # FU-A: the start carries the rebuilt unit header
        if b[1] & 0x80:
            out += b"\0\0\0\1" + bytes([(b[0] & 0xE0) | (b[1] & 0x1F)])
        out += b[2:]
    else:
        out += b"\0\0\0\1" + b
open(sys.argv[2], "wb").write(out)
PY
ffmpeg -v error -i ff.h264 -fps_mode passthrough -f yuv4mpegpipe -y ff.y4m 2> ff.log || fail "ffmpeg: $(cat ff.log)"
PYTHONPATH="$here" /usr/bin/python3 - out.y4m ff.y4m <<'PY' || fail "ffmpeg's decode: $(cat ff.log)"
import sys
import numpy as np
from y4m_io import read_y4m
_, _, ours = read_y4m(sys.argv[1])
_, _, theirs = read_y4m(sys.argv[2])
flat = lambda f: np.concatenate([p.ravel() for p in f]).astype(np.float64)
ours, theirs = [flat(f) for f in ours], [flat(f) for f in theirs]
assert len(theirs) >= len(ours) > 0, (len(theirs), len(ours))
def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)
best = [max(psnr(o, t) for t in theirs) for o in ours]
assert min(best) >= 45, sorted(best)[:5]
print(f"ffmpeg decoded {len(theirs)} pictures from the capture; ours each match one, worst {min(best):.1f} dB")
PY

# --enhance: the sender brightens (gamma) and stretches its pictures before
# encoding, so what arrives is brighter than what was fed (2.2 levels of mean
# luma on this pattern).
"$call" --camera synthetic --size 640x480 --fps 15 --frames 20 --enhance --ip "$ip" --port $port \
  --sent sent.y4m enhanced.y4m 2> log || fail "enhanced call failed: $(cat log)"
PYTHONPATH="$here" /usr/bin/python3 - enhanced.y4m sent.y4m <<'PY' || fail "enhanced pictures: $(cat log)"
import sys
import numpy as np
from y4m_io import read_y4m
got, fed = (np.mean([f[0].mean() for f in read_y4m(p)[2]]) for p in sys.argv[1:])
print(f"--enhance: mean luma {got:.2f} received, {fed:.2f} fed")
assert got >= fed + 1, (got, fed)
PY
fi

if part loss; then
# 2 % loss: the call completes and the receiver still decodes. Each loss
# breaks the pictures until a key frame, which the sender grants once a
# second, and once more within it when the receiver still asks 300 ms on
# (a third of the key frames are lost): a 10 s call keeps the count clear of
# chance lows (11 to 138 of 150 pictures in 366 loaded calls when a lost key
# frame cost a whole second, once 7; 29 to 136 in 201 since).
"$call" --camera synthetic --size 640x480 --fps 15 --frames 150 --loss 2 --ip "$ip" --port $port \
  --sent sent.y4m --map map.txt lossy.y4m 2> log || fail "lossy call failed: $(cat log)"
psnr lossy.y4m sent.y4m map.txt 10 || fail "lossy pictures: $(cat log)"
fi

if part transports; then
# External transports hand each channel's packets to the other's entry
# (5 % of the RTP dropped, NACK on): the same call, and nothing on the wire.
start_capture ext.pcap "udp and host $ip"
mark_capture ext.pcap "$ip" $((port + 4)) start
"$call" --camera synthetic --size 640x480 --fps 15 --frames $frames --ext-transport --loss 5 --nack \
  --ip "$ip" --port $port --sent sent.y4m --map map.txt --dump "$work" ext.y4m 2> log ||
  fail "external call failed: $(cat log)"
mark_capture ext.pcap "$ip" $((port + 4)) end
stop_capture
grep -q "^calling through external transports\$" log || fail "external call: $(cat log)"
# Alone this part has no earlier call to take the payload type from.
[ -n "${pt:-}" ] || pt=$(payload_type)
[ -n "$pt" ] || fail "no payload type: $(cat log)"
psnr ext.y4m sent.y4m map.txt $((frames * 3 / 4)) || fail "external pictures: $(cat log)"
media=$(tshark -r ext.pcap -Y "udp.dstport != $((port + 4))" 2>/dev/null | wc -l)
[ "$media" -eq 0 ] || fail "external call: $media datagrams on the wire"
# --dump: both directions of both channels; tshark counts the packets.
for f in send-out send-in recv-out recv-in; do
  /usr/bin/python3 "$here/../support/rtpdump2pcap.py" $f.rtp $f.pcap || fail "dump $f"
  rtp=$(tshark -r $f.pcap -d udp.port==5004,rtp -Y "rtp.version == 2 && rtp.p_type == $pt" 2>/dev/null | wc -l)
  rtcp=$(tshark -r $f.pcap -d udp.port==5005,rtcp -Y rtcp 2>/dev/null | wc -l)
  echo "dump $f: $rtp RTP, $rtcp RTCP"
  eval "${f/-/_}_rtp=$rtp; ${f/-/_}_rtcp=$rtcp"
done
# What the sender wrote less the dropped 5 % (and their resends) is what arrived.
[ "$send_out_rtp" -gt 40 ] && [ "$recv_in_rtp" -gt $((send_out_rtp * 80 / 100)) ] &&
  [ "$recv_in_rtp" -le "$send_out_rtp" ] || fail "dumped RTP: sent $send_out_rtp, received $recv_in_rtp"
[ "$recv_out_rtcp" -ge 1 ] && [ "$send_in_rtcp" -eq "$recv_out_rtcp" ] && [ "$send_out_rtcp" -ge 1 ] ||
  fail "dumped RTCP: $send_out_rtcp $send_in_rtcp $recv_out_rtcp $recv_in_rtcp"

# An XOR hook on both channels: headers clear, payloads not; still decodes.
key=wexo-secret
start_capture xor.pcap "udp and dst host $ip and (dst port $port or dst port $((port + 4)))"
mark_capture xor.pcap "$ip" $((port + 4)) start
"$call" --camera synthetic --size 640x480 --fps 15 --frames $frames --xor "$key" --keep-frames --ip "$ip" --port $port \
  --sent sent.y4m --map map.txt xor.y4m 2> log || fail "XOR call failed: $(cat log)"
mark_capture xor.pcap "$ip" $((port + 4)) end
stop_capture
psnr xor.y4m sent.y4m map.txt $((frames * 3 / 4)) || fail "XOR pictures: $(cat log)"
tshark -r xor.pcap -d udp.port==$port,rtp -Y "rtp and rtp.version == 2" -T fields -e rtp.p_type -e rtp.payload \
  -E separator=, 2> tshark.txt > xor.csv || fail "tshark: $(cat tshark.txt)"
/usr/bin/python3 - xor.csv "$pt" "$key" <<'PY'
import sys

rows = [line.strip().split(",") for line in open(sys.argv[1]) if line.strip()]
pt, key = int(sys.argv[2]), sys.argv[3].encode()
payloads = [bytes.fromhex(p.replace(":", "")) for t, p in rows if int(t) == pt]
assert len(payloads) > 20, f"{len(payloads)} RTP packets of payload type {pt}"
plain = {1, 5, 7, 8, 24, 28}
def nal_ok(b):
    return b[0] & 0x80 == 0 and b[0] & 0x1F in plain
def carries_sps(b):
    kind = b[0] & 0x1F
    return kind == 7 or (kind == 24 and b[3] & 0x1F == 7) or (kind == 28 and b[1] & 0x1F == 7)
clear = [p for p in payloads if nal_ok(p)]
assert not clear, f"{len(clear)} of {len(payloads)} payloads start with a plain NAL header"
undone = [bytes(b ^ key[i % len(key)] for i, b in enumerate(p)) for p in payloads]
assert all(nal_ok(u) for u in undone), "a payload is not H.264 under the key"
assert any(carries_sps(u) for u in undone) and not any(carries_sps(p) for p in payloads), "SPS"
print(f"{len(payloads)} XORed payloads, none plain, all H.264 under the key")
PY
fi

if part feedback; then
# Protection at 5 % loss. NACK: the receiver's generic NACKs (RFC 4585) go
# back to the sender's ports and the lost packets come again, so every
# picture that went out arrives, where a key-frame request per loss loses
# most of them. (The sender's frame dropper keeps a few pictures at home
# when resends fill the rate.)
start_capture nack.pcap "udp and dst host $ip and (dst port $port or dst port $((port + 2)) or dst port $((port + 3)) or dst port $((port + 4)))"
mark_capture nack.pcap "$ip" $((port + 4)) start
"$call" --camera synthetic --size 640x480 --fps 15 --frames 60 --loss 5 --nack --ip "$ip" --port $port \
  --map map.txt nack.y4m 2> log || fail "NACK call failed: $(cat log)"
mark_capture nack.pcap "$ip" $((port + 4)) end
stop_capture
got=$(sed -n 's/^frames \([0-9]*\)$/\1/p' log)
echo "NACK at 5 % loss: $got of 60 pictures"
[ "$got" -ge 50 ] || fail "NACK call: $got of 60 pictures: $(cat log)"
nacks=$(tshark -r nack.pcap -d udp.port==$((port + 2)),rtcp -d udp.port==$((port + 3)),rtcp \
  -Y "rtcp.pt == 205 && rtcp.rtpfb.fmt == 1" 2>/dev/null | wc -l)
[ "$nacks" -ge 1 ] || fail "no generic NACK on the wire"
# Every picture that went out arrives, save those the receiver drops by design
# (nack_check.py: the emulated loss takes resends and the stream's first
# packets too, which the receiver cannot have again, and a picture it gave
# up waiting for, asking for a key frame, is of no use once that comes).
tshark -r nack.pcap -d udp.port==$port,rtp -Y "rtp.version == 2" -T fields -e rtp.timestamp -e rtp.marker \
  -e rtp.seq -e rtp.payload -e frame.time_relative -E separator=, 2> /dev/null > nack.csv
tshark -r nack.pcap -d udp.port==$((port + 2)),rtcp -d udp.port==$((port + 3)),rtcp \
  -Y "rtcp.pt == 192 || (rtcp.pt == 206 && rtcp.psfb.fmt == 1)" -T fields -e frame.time_relative \
  2> /dev/null > requests.txt
/usr/bin/python3 "$here/nack_check.py" nack.csv requests.txt map.txt 60 || fail "NACK call lost pictures: $(cat log)"

# REMB: with --remb the receiver's bandwidth estimate goes back to the
# sender's ports as RFC 4585 application feedback "REMB" (about once a second
# on a clean link; under loss the estimator may not settle in a short call).
start_capture remb.pcap "udp and dst host $ip and (dst port $((port + 2)) or dst port $((port + 3)) or dst port $((port + 4)))"
mark_capture remb.pcap "$ip" $((port + 4)) start
"$call" --camera synthetic --size 640x480 --fps 15 --frames 90 --remb --ip "$ip" --port $port remb.y4m 2> log ||
  fail "REMB call failed: $(cat log)"
mark_capture remb.pcap "$ip" $((port + 4)) end
stop_capture
rembs=$(tshark -r remb.pcap -d udp.port==$((port + 2)),rtcp -d udp.port==$((port + 3)),rtcp \
  -Y 'rtcp.pt == 206 && rtcp.psfb.fmt == 15 && rtcp.psfb.remb.identifier == "REMB" && rtcp.psfb.remb.fci.br_mantissa > 0' \
  2> /dev/null | wc -l)
echo "REMB: $rembs"
[ "$rembs" -ge 1 ] || fail "no REMB on the wire"
fi

if part fec; then
# FEC: media goes inside RED (payload type 116) to the receiver. The frame
# dropper is off: it reads a late encode thread as a camera above 15 fps and
# would leave pictures unsent on a loaded machine.
start_capture fec.pcap "udp and dst host $ip and (dst port $port or dst port $((port + 4)))"
mark_capture fec.pcap "$ip" $((port + 4)) start
"$call" --camera synthetic --size 640x480 --fps 15 --frames 30 --fec --keep-frames --ip "$ip" --port $port \
  --map map.txt fec.y4m 2> log || fail "FEC call failed: $(cat log)"
mark_capture fec.pcap "$ip" $((port + 4)) end
stop_capture
types=$(tshark -r fec.pcap -d udp.port==$port,rtp -Y "rtp.version == 2" -T fields -e rtp.p_type 2>/dev/null | sort -u | tr '\n' ' ')
[ "$types" = "116 " ] || fail "FEC call: payload types on the wire: $types"
got=$(sed -n 's/^frames \([0-9]*\)$/\1/p' log)
[ "$got" -ge 25 ] || fail "FEC call: $got of 30 pictures: $(cat log)"
# FEC at 5 % loss: RED carries H.264 and ULPFEC blocks that XOR their media
# (RFC 5109), and pictures with a packet that never went out still arrive.
start_capture fec.pcap "udp and dst host $ip and (dst port $port or dst port $((port + 4)))"
mark_capture fec.pcap "$ip" $((port + 4)) start
"$call" --camera synthetic --size 640x480 --fps 15 --frames 150 --loss 5 --fec --ip "$ip" --port $port \
  --map map.txt fec.y4m 2> log || fail "lossy FEC call failed: $(cat log)"
mark_capture fec.pcap "$ip" $((port + 4)) end
stop_capture
tshark -r fec.pcap -d udp.port==$port,rtp -Y "rtp.version == 2" -T fields -e rtp.seq -e udp.payload -E separator=, \
  2> /dev/null > fec.csv
/usr/bin/python3 "$here/ulpfec_check.py" fec.csv map.txt 116 117 15 || fail "lossy FEC call: $(cat log)"
fi

if part files; then
# A Y4M file as the camera: its own size, its pictures read back by ffprobe.
ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=15 -frames:v 15 -pix_fmt yuv420p clip.y4m
"$call" --camera clip.y4m --frames 100 --keep-frames --ip "$ip" --port $port --map map.txt clip_out.y4m 2> log ||
  fail "Y4M call failed: $(cat log)"
grep -q "^sent 15\$" log || fail "Y4M sent count: $(cat log)"
grep -q "^size 320x240\$" log || fail "Y4M size: $(cat log)"
got=$(ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 clip_out.y4m)
[ "$got" -ge 13 ] || fail "Y4M call: ffprobe reads $got pictures"

# Pre-encoded: a libx264 file replayed by the pre-encoding camera goes out
# as it is; each picture the receiver wrote has the framemd5 of the file's
# picture its time stamp names.
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=15 -frames:v 45 -c:v libx264 -bf 0 \
  -x264-params keyint=15:min-keyint=15:scenecut=0 -pix_fmt yuv420p -f h264 pre.264 || fail "ffmpeg made no pre.264"
"$call" --preencoded pre.264 --size 320x240 --fps 15 --frames 45 --ip "$ip" --port $port --map map.txt pre.y4m \
  2> log || fail "pre-encoded call failed: $(cat log)"
grep -q "^sent 45\$" log || fail "pre-encoded sent count: $(cat log)"
grep -q "^size 320x240\$" log || fail "pre-encoded size: $(cat log)"
framemd5() { ffmpeg -v error -i "$1" -f framemd5 - | sed -n 's/^[^#].*, *\([0-9a-f]\{32\}\)$/\1/p'; }
framemd5 pre.264 > file.md5
framemd5 pre.y4m > got.md5
/usr/bin/python3 - file.md5 got.md5 map.txt <<'PY' || fail "pre-encoded pictures: $(cat log)"
import sys
file, got, index = (open(p).read().split() for p in sys.argv[1:4])
index = [int(i) for i in index]
assert len(file) == 45 and len(got) == len(index) >= 40, (len(file), len(got), len(index))
wrong = [n for n, (i, m) in enumerate(zip(index, got)) if not 0 <= i < 45 or file[i] != m]
assert not wrong, f"pictures unlike the file's: {wrong}"
print(f"pre-encoded: {len(got)} pictures, each the file's own")
PY

# Pre-encoded at 5 % loss with NACK: the camera's pictures come again on
# request like encoded ones (a picture lost whole before a key frame too),
# so nearly all 90 arrive, each the file's own; only a packet lost again on
# every resend within the wait costs the pictures up to the file's next key
# frame (keyint 15). Without NACK each loss does, about half of them.
"$call" --preencoded pre.264 --size 320x240 --fps 15 --frames 90 --loss 5 --nack --ip "$ip" --port $port \
  --map map.txt prenack.y4m 2> log || fail "pre-encoded NACK call failed: $(cat log)"
framemd5 prenack.y4m > got.md5
/usr/bin/python3 - file.md5 got.md5 map.txt <<'PY' || fail "pre-encoded NACK pictures: $(cat log)"
import sys
file, got, index = (open(p).read().split() for p in sys.argv[1:4])
index = [int(i) for i in index]
assert len(got) == len(index) >= 66, (len(got), len(index))
wrong = [n for n, (i, m) in enumerate(zip(index, got)) if not 0 <= i < 45 or file[i] != m]
assert not wrong, f"pictures unlike the file's: {wrong}"
print(f"pre-encoded with NACK at 5 % loss: {len(got)} of 90 pictures, each the file's own")
PY

# Refusals.
refuse() {
  if "$call" "$@" 2> err.txt; then fail "accepted: $*"; fi
  [ -s err.txt ] || fail "no message for: $*"
}
refuse --camera synthetic --size 641x480 x.y4m
refuse --camera synthetic --loss 101 x.y4m
refuse --camera synthetic --codec VP9 x.y4m
refuse --camera synthetic --ip 10.0.0.1 x.y4m
refuse --camera synthetic --xor "" x.y4m
refuse --camera synthetic --limit 5 x.y4m
refuse --camera synthetic --keepalive 66 x.y4m
refuse --camera "$work/missing.y4m" x.y4m
echo "not video" > bad.y4m
refuse --camera bad.y4m x.y4m
refuse --camera synthetic
refuse --camera clip.y4m --size 640x480 x.y4m
refuse --preencoded pre.264 --camera synthetic x.y4m
refuse --preencoded pre.264 --sent s.y4m x.y4m
refuse --preencoded bad.y4m --size 320x240 x.y4m
fi
echo OK
