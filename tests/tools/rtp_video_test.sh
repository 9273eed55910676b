#!/usr/bin/env bash
# wexo-rtp-video end to end: ffmpeg and aomenc clips packetized into pcaps
# that tshark reads, depacketized back (with FEC recovery) into streams that
# decode like the clips (ffmpeg framemd5, dav1d md5).
#   rtp_video_test.sh TOOL [PART]   PART: codecs, av1, fec, h265, loss or refuse (default all),
# so that CTest can run the parts side by side.
set -euo pipefail
tool=$(realpath "$1")
only=${2:-}
here=$(realpath "$(dirname "$0")")
gst_pay=$here/../support/gst_rtp_pay.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
part() { [ -z "$only" ] || [ "$only" = "$1" ]; }
case $only in ""|codecs|av1|fec|h265|loss|refuse) ;; *) fail "unknown part $only" ;; esac
cd "$work"

# The clips, each encoded once when a part first needs it.
enc() { ffmpeg -v error -i clip.y4m -g 6 "$@"; }
clips() {
  local f
  for f; do
    [ -f "$f" ] && continue
    [ "$f" = clip.y4m ] || clips clip.y4m
    case $f in
      clip.y4m) ffmpeg -v error -f lavfi -i testsrc=size=128x96:rate=10 -frames:v 12 -pix_fmt yuv420p clip.y4m ;;
      clip.h264) enc -c:v libx264 -bf 0 -f h264 clip.h264 ;;
      clip.h265) enc -c:v libx265 -x265-params bframes=0:log-level=error -f hevc clip.h265 ;;
      clip8.ivf) enc -c:v libvpx -f ivf clip8.ivf ;;
      clip9.ivf) enc -c:v libvpx-vp9 -f ivf clip9.ivf ;;
      clip.h263) enc -c:v h263p -f h263 clip.h263 ;;
      clip.obu) aomenc --rt --cpu-used=10 --kf-max-dist=6 --limit=12 --obu -q -o clip.obu clip.y4m 2> /dev/null ;;
    esac
  done
}

# Decoded pictures of a stream, one md5 per frame (timestamps left out).
frames() { ffmpeg -v error "$@" -f framemd5 - | grep -v '^#' | awk -F, '{ print $NF }'; }
# The same for a clip, decoded once.
clip_frames() { [ -f "$1.md5" ] || frames -i "$1" > "$1.md5"; cat "$1.md5"; }

# tshark's view of a pcap: payload type, marker, SSRC, malformed flag, IP length.
rtp_fields() {
  tshark -n -r "$1" -d udp.port==5006,rtp -d rtp.pt==127,rtp_rfc2198 -T fields -E separator='|' \
    -e rtp.p_type -e rtp.marker -e rtp.ssrc -e _ws.malformed -e ip.len 2> /dev/null
}

if part codecs; then
clips clip.h264 clip.h265 clip8.ivf clip9.ivf clip.h263
[ "$(clip_frames clip.h264 | sort -u | wc -l)" -ge 10 ] || fail "ffmpeg decodes too few distinct frames"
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
fi

if part av1; then
clips clip.obu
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
fi

if part fec; then
clips clip.h264 clip8.ivf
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
fi

if part h265; then
# H.265 from GStreamer's payloader into a pcap: a table of libx265 streams whose
# pictures start with every slice type libx265 writes (TRAIL_N 0, TRAIL_R 1,
# TSA_N 2, RASL 8/9, IDR 19/20, CRA 21) or with a delimiter (35). --depay gives
# every picture back: the same frames as the clip and as GStreamer's depayloader.
for c in "keyint=12:0 1 8 9 20 21" "keyint=12:temporal-layers=1:2" "keyint=12:open-gop=0:radl=2:19" \
         "keyint=12:aud=1:35"; do
  params=${c%:*} types=${c##*:}
  ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=30 -frames:v 60 -pix_fmt yuv420p \
    -c:v libx265 -x265-params "$params:log-level=error" -f hevc gst.h265
  seen=$(/usr/bin/python3 "$gst_pay" h265 gst.h265 video/x-h265,stream-format=byte-stream,alignment=au \
    "rtph265pay mtu=300 config-interval=-1" gst.rtp gst.pcap | tail -1) || fail "$params: GStreamer payloader"
  for t in $types; do
    grep -qw "$t" <<< "$seen" || fail "$params: no NAL type $t in the clip ($seen)"
  done
  "$tool" --depay gst.pcap ours.h265 > depay.txt
  grep -q '60 frames written, 0 incomplete' depay.txt || fail "$params: $(tail -1 depay.txt)"
  gst-launch-1.0 -q filesrc location=gst.rtp \
    ! application/x-rtp-stream,media=video,clock-rate=90000,encoding-name=H265 ! rtpstreamdepay \
    ! rtph265depay ! video/x-h265,stream-format=byte-stream,alignment=au ! filesink location=theirs.h265
  frames -i gst.h265 > gst.md5
  [ "$(wc -l < gst.md5)" = 60 ] || fail "$params: ffmpeg decodes $(wc -l < gst.md5) frames of the clip"
  [ "$(frames -i theirs.h265)" = "$(cat gst.md5)" ] || fail "$params: GStreamer's depayloader differs"
  [ "$(frames -i ours.h265)" = "$(cat gst.md5)" ] || fail "$params: our frames differ"
done
fi

if part loss; then
# Loss without FEC: --depay writes exactly the frames it can tell are whole
# (tshark compares the lossy capture with the whole one): every packet arrived,
# and so did the one before the frame, or a lost parameter set, delimiter or
# SEI would go unnoticed.
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=30 -frames:v 600 -pix_fmt yuv420p -c:v libx264 -g 6 \
  -bf 0 -f h264 long.h264
ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=30 -frames:v 600 -pix_fmt yuv420p -c:v libx265 \
  -x265-params keyint=6:log-level=error -f hevc long.h265
seq_ts() { tshark -n -r "$1" -d udp.port==5006,rtp -T fields -e rtp.seq -e rtp.timestamp 2> /dev/null; }
for in in long.h264 long.h265; do
  "$tool" --mtu 300 "$in" whole.pcap > /dev/null
  seq_ts whole.pcap > whole.txt
  for loss in 5 10 20; do
    "$tool" --mtu 300 --loss "$loss" --seed 7 "$in" lossy.pcap > /dev/null
    seq_ts lossy.pcap > lossy.txt
    # Frames whose packets and predecessor arrived, and the other frames of
    # which some packets arrived.
    read -r whole rest < <(awk 'NR == FNR { got[$1] = 1; next }
      { seq[FNR] = $1; if (!($2 in first)) first[$2] = FNR; n[$2]++
        if ($1 in got) { h[$2]++; if (!start) start = FNR } }
      END { for (t in n) { f = first[t]; ok = h[t] == n[t] && (f == start || seq[f - 1] in got)
                           w += ok; r += h[t] > 0 && !ok }
            print w, r }' lossy.txt whole.txt)
    "$tool" --depay lossy.pcap "lossy.${in##*.}" > depay.txt
    grep -q ", $whole frames written, $rest incomplete" depay.txt ||
      fail "$in at $loss % loss: $whole whole frames and $rest others, but $(tail -1 depay.txt)"
  done
done
fi

if part refuse; then
clips clip.h264 clip.obu
"$tool" --mtu 300 clip.h264 clip.h264.pcap > /dev/null
# Bad input: a clear error and a non-zero exit, never a crash.
head -c 100 clip.h264.pcap > cut.pcap
head -c 3000 clip.obu > cut.obu
printf '\x32\xff\xff\xff\x0f' >> cut.obu
. "$here/refuse.sh"
t=wexo-rtp-video
refuse "$tool" "$t: cut.pcap: truncated record" --depay cut.pcap cut.h264
refuse "$tool" "$t: cannot open missing.pcap: No such file or directory" --depay missing.pcap x.h264
refuse "$tool" "$t: clip.h264: not a pcap file" --depay clip.h264 x.h264
refuse "$tool" "$t: give --codec vp8, vp9 or av1 for an IVF output" --depay clip.h264.pcap x.ivf
refuse "$tool" "$t: unknown codec vp7" --depay --codec vp7 clip.h264.pcap x.ivf
refuse "$tool" "$t: x.mp4: unknown output type" --depay clip.h264.pcap x.mp4
refuse "$tool" "$t: give an input and an output file" --depay clip.h264.pcap
refuse "$tool" "$t: cannot write nodir/x.h264: No such file or directory" --depay clip.h264.pcap nodir/x.h264
refuse "$tool" "$t: clip.y4m: unknown input type" clip.y4m x.pcap
refuse "$tool" "$t: cannot read missing.h264: No such file or directory" missing.h264 x.pcap
refuse "$tool" "$t: cut.obu: damaged OBU stream" cut.obu x.pcap
refuse "$tool" "$t: --mtu 20: not a number in 100..1500" --mtu 20 clip.h264 x.pcap
refuse "$tool" "$t: --loss 101: not a number in 0..100" --loss 101 clip.h264 x.pcap
refuse "$tool" "$t: --fec x: not a number in 0..100" --fec x clip.h264 x.pcap
refuse "$tool" "$t: --seed -1: not a number in 0..2147483647" --seed -1 clip.h264 x.pcap
refuse "$tool" "$t: unknown option --bogus" --bogus clip.h264 x.pcap
fi
echo "rtp video tool${only:+ ($only)}: ok"
