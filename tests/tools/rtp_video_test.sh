#!/usr/bin/env bash
# wexo-rtp-video end to end: ffmpeg and aomenc clips packetized into pcaps
# that tshark reads, depacketized back (with FEC recovery) into streams that
# decode like the clips (ffmpeg framemd5, dav1d md5).
set -euo pipefail
tool=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"

ffmpeg -v error -f lavfi -i testsrc=size=128x96:rate=10 -frames:v 12 -pix_fmt yuv420p clip.y4m
enc() { ffmpeg -v error -i clip.y4m -g 6 "$@"; }
enc -c:v libx264 -bf 0 -f h264 clip.h264
enc -c:v libx265 -x265-params bframes=0:log-level=error -f hevc clip.h265
enc -c:v libvpx -f ivf clip8.ivf
enc -c:v libvpx-vp9 -f ivf clip9.ivf
enc -c:v h263p -f h263 clip.h263
aomenc --rt --cpu-used=10 --kf-max-dist=6 --limit=12 --obu -q -o clip.obu clip.y4m 2> /dev/null

# Decoded pictures of a stream, one md5 per frame (timestamps left out).
frames() { ffmpeg -v error "$@" -f framemd5 - | grep -v '^#' | awk -F, '{ print $NF }'; }
# The same for a clip, decoded once.
clip_frames() { [ -f "$1.md5" ] || frames -i "$1" > "$1.md5"; cat "$1.md5"; }
[ "$(clip_frames clip.h264 | sort -u | wc -l)" -ge 10 ] || fail "ffmpeg decodes too few distinct frames"

# tshark's view of a pcap: payload type, marker, SSRC, malformed flag, IP length.
rtp_fields() {
  tshark -n -r "$1" -d udp.port==5006,rtp -d rtp.pt==127,rtp_rfc2198 -T fields -E separator='|' \
    -e rtp.p_type -e rtp.marker -e rtp.ssrc -e _ws.malformed -e ip.len 2> /dev/null
}

# Every codec without FEC: tshark reads the packets, --depay gives the clip back.
for c in clip.h264:out.h264: clip.h265:out.h265: clip8.ivf:out8.ivf:vp8 clip9.ivf:out9.ivf:vp9 \
         clip.h263:out.h263:; do
  IFS=: read -r in out codec <<< "$c"
  summary=$("$tool" --mtu 300 "$in" "$in.pcap")
  packets=$(sed -n 's/.*frames, \([0-9]*\) packets.*/\1/p' <<< "$summary")
  rtp_fields "$in.pcap" > "$in.txt"
  [ "$(wc -l < "$in.txt")" = "$packets" ] || fail "$in: tshark saw $(wc -l < "$in.txt") of $packets packets"
  awk -F'|' '$1 != "96" || $4 != "" || $5 > 300 { bad = 1 } END { exit bad }' "$in.txt" ||
    fail "$in: payload type, malformed or over the MTU"
  [ "$(awk -F'|' '$2 == "True" || $2 == "1"' "$in.txt" | wc -l)" = 12 ] || fail "$in: markers"
  [ "$packets" -gt 12 ] || fail "$in: $packets packets at MTU 300 (frames not cut)"
  "$tool" --depay ${codec:+--codec $codec} "$in.pcap" "$out" | grep -q '12 frames written, 0 incomplete' ||
    fail "$in: depay"
  [ "$(frames -i "$out")" = "$(clip_frames "$in")" ] || fail "$in: decoded frames differ"
done
# The IVF output carries the picture size.
ffprobe -v error -select_streams v -show_entries stream=width,height -of csv=p=0 out9.ivf | grep -q '^128,96$' ||
  fail "VP9 size"

# AV1 (no standard RTP peer for this aggregation header): aomenc's OBU stream
# through our packetizer, the module's parser and the reassembly decodes in dav1d
# like the stream itself.
"$tool" --mtu 400 clip.obu av1.pcap > /dev/null
"$tool" --depay av1.pcap out.obu | grep -q '12 frames written, 0 incomplete' || fail "AV1 depay"
dav1d -q -i clip.obu --muxer md5 -o clip.md5
dav1d -q -i out.obu --muxer md5 -o out.md5
[ "$(cat clip.md5)" = "$(cat out.md5)" ] || fail "AV1 decode differs"
"$tool" --depay --codec av1 av1.pcap out.ivf > /dev/null
[ "$(frames -i out.ivf)" = "$(clip_frames clip.obu)" ] || fail "AV1 in IVF"
# aomenc's IVF through RED+ULPFEC with loss: recovered, and still the same pictures.
aomenc --rt --cpu-used=10 --kf-max-dist=6 --limit=12 --ivf -q -o clip_av1.ivf clip.y4m 2> /dev/null
"$tool" --fec 100 --loss 4 --seed 3 --mtu 300 clip_av1.ivf av1fec.pcap > /dev/null
"$tool" --depay av1fec.pcap fec.obu > depay.txt
grep -Eq ' [1-9][0-9]* recovered, 12 frames written, 0 incomplete' depay.txt || fail "AV1 FEC: $(cat depay.txt)"
dav1d -q -i fec.obu --muxer md5 -o fec.md5
[ "$(cat clip.md5)" = "$(cat fec.md5)" ] || fail "AV1 decode after recovery differs"

# RED+ULPFEC with loss: tshark sees media and FEC inside RED; the dropped media
# packets come back through the FEC receiver and the frames are whole.
for in in clip.h264 clip8.ivf; do
  codec=; [ "$in" = clip8.ivf ] && codec=vp8
  "$tool" --fec 100 --loss 4 --seed 3 --mtu 300 "$in" fec.pcap > fec.txt
  dropped=$(sed -n 's/.*, \([0-9]*\) dropped/\1/p' fec.txt)
  [ "$dropped" -gt 0 ] || fail "$in: nothing dropped"
  tshark -n -r fec.pcap -d udp.port==5006,rtp -d rtp.pt==127,rtp_rfc2198 -T fields -E separator="|" \
    -e rtp.p_type -e _ws.malformed 2> /dev/null > red.txt
  grep -q '^127,96|$' red.txt || fail "$in: RED media"
  grep -q '^127,125|$' red.txt || fail "$in: RED FEC"
  out=fec.${in##*.}
  "$tool" --depay ${codec:+--codec $codec} fec.pcap "$out" > depay.txt
  recovered=$(sed -n 's/.*packets, \([0-9]*\) recovered.*/\1/p' depay.txt)
  [ "$recovered" -gt 0 ] || fail "$in: nothing recovered: $(cat depay.txt)"
  grep -q '12 frames written, 0 incomplete' depay.txt || fail "$in: FEC depay: $(cat depay.txt)"
  [ "$(frames -i "$out")" = "$(clip_frames "$in")" ] || fail "$in: frames after recovery differ"
done
# The same loss without FEC leaves frames incomplete, and they are not written.
"$tool" --loss 10 --seed 3 --mtu 300 clip.h264 lossy.pcap > /dev/null
"$tool" --depay lossy.pcap lossy.h264 | grep -Eq ', 0 recovered, ([0-9]|1[01]) frames written, [1-9][0-9]* incomplete' ||
  fail "loss without FEC"

# Bad input: errors, not crashes.
head -c 100 clip.h264.pcap > cut.pcap
if "$tool" --depay cut.pcap cut.h264 > /dev/null 2>&1; then :; fi
"$tool" --depay clip.h264 x.h264 > /dev/null 2>&1 && fail "a stream read as pcap"
"$tool" --depay clip.h264.pcap x.ivf > /dev/null 2>&1 && fail "IVF output without a codec"
"$tool" clip.y4m x.pcap > /dev/null 2>&1 && fail "unknown input accepted"
"$tool" --mtu 20 clip.h264 x.pcap > /dev/null 2>&1 && fail "MTU 20 accepted"
head -c 3000 clip.obu > cut.obu
printf '\x32\xff\xff\xff\x0f' >> cut.obu
"$tool" cut.obu x.pcap > /dev/null 2>&1 && fail "damaged OBU stream accepted"
echo "rtp video tool: ok"
