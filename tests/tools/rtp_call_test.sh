#!/usr/bin/env bash
# wexo-rtp-call end to end on 127.0.0.1 (20 s of media by default): 5 % loss and 50 ms each way through
# the send limiter, NACK, RTX and FEC on. Every video frame must arrive whole,
# the reports must tell the loss the packets suffered on the wire and a 100 ms round trip, our audio jitter must
# match tshark's analysis of the received packets, and ffmpeg must decode what
# arrived. Bad arguments and an unusable output folder are refused up front.
set -euo pipefail
tool=$1
seconds=${2:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2> /dev/null || true; exit 1; }

sox -n -r 8000 -b 16 -c 1 "$work/in.wav" synth "$seconds" sine 440 vol 0.5
ffmpeg -v error -f lavfi -i "testsrc=size=176x144:rate=25" -t "$seconds" -c:v libx264 \
  -preset ultrafast -x264-params keyint=25:bframes=0 -bsf:v h264_mp4toannexb -f h264 "$work/in.h264"

# Bad input is refused with a reason before any call is made.
. "$(dirname "$0")/refuse.sh"
touch "$work/file"
w=$work/in.wav v=$work/in.h264
refuse "$tool" "wexo-rtp-call: --out $work/file/sub: Not a directory" --out "$work/file/sub" "$w" "$v"
refuse "$tool" "wexo-rtp-call: --out $work/file: Not a directory" --out "$work/file" "$w" "$v"
refuse "$tool" "wexo-rtp-call: --out without its folder" "$w" "$v" --out
refuse "$tool" "wexo-rtp-call: --loss: a percentage 0..100" --loss 101 "$w" "$v"
refuse "$tool" "wexo-rtp-call: --fps: frames per second 1..120" --fps 0 "$w" "$v"
refuse "$tool" "wexo-rtp-call: --delay: milliseconds 0..1000000" --delay x "$w" "$v"
refuse "$tool" "wexo-rtp-call: unknown option --rtx" --rtx "$w" "$v"
refuse "$tool" "wexo-rtp-call: two inputs are needed, a WAV file and an H.264 stream" "$w"
refuse "$tool" "wexo-rtp-call: cannot open $work/missing.wav: No such file or directory" "$work/missing.wav" "$v"
refuse "$tool" "wexo-rtp-call: cannot read $work/missing.h264: No such file or directory" "$w" "$work/missing.h264"
[ ! -e "$work/file/sub" ] || fail "output made before a refusal"

# The output folder does not exist yet: the tool makes it.
"$tool" --loss 5 --delay 50 --out "$work/out/call" "$work/in.wav" "$work/in.h264" > "$work/out.txt" ||
  fail "tool failed"
mv "$work"/out/call/* "$work/"

# Every video frame complete after NACK, RTX and FEC.
read -r sent complete < <(sed -n 's/^video: \([0-9]*\) frames sent, \([0-9]*\) complete$/\1 \2/p' "$work/out.txt")
[ -n "${sent:-}" ] && [ "$sent" -ge $((seconds * 25 - 1)) ] || fail "video frames sent: ${sent:-none}"
[ "$complete" = "$sent" ] || fail "only $complete of $sent video frames complete"
ffmpeg -v error -i "$work/received.h264" -f null - 2> "$work/decode.txt" || fail "ffmpeg cannot decode"
frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
  -of csv=p=0 "$work/received.h264")
[ "$frames" = "$sent" ] || fail "ffprobe counts $frames frames"

# The senders' view of the receiver reports: the loss and the round trip,
# the median over each link's reports of their round trips (0 until a
# report answers a sender report). The module's running average takes every
# sample alike, so one report held up behind a key frame in the limiter, or a
# party descheduled for a moment on a busy machine, pulls it past the bound
# though the wire's round trip stays 100 ms. Each second prints the latest
# report again: one report is one sample however many seconds it stays the
# latest (audio has about five in 20 s, and the two first, held up while the
# call starts, made the median over the seconds).
median_rtt() {   # LINK
  sed -n "s/^ *[0-9]* s .*$1: \([^|]* rtt [0-9]* ms[^|]*\).*/\1/p" "$work/out.txt" | uniq |
    sed -n 's/.* rtt \([0-9]*\) ms.*/\1/p' | awk '$1 > 0' | sort -n |
    awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
}
final=$(grep '^final' "$work/out.txt")
rtt=$(median_rtt audio)
[ -n "$rtt" ] && [ "$rtt" -ge 90 ] && [ "$rtt" -le 110 ] || fail "audio RTT median $rtt"
vrtt=$(median_rtt video)
[ -n "$vrtt" ] && [ "$vrtt" -ge 90 ] && [ "$vrtt" -le 110 ] || fail "video RTT median $vrtt"
read -r got total < <(sed -n 's/^audio: \([0-9]*\) frames sent, \([0-9]*\) received.*/\2 \1/p' "$work/out.txt")
lost=$(( (total - got) * 1000 / total ))   # per mille
[ "$lost" -ge 20 ] && [ "$lost" -le 90 ] || fail "audio loss $lost per mille"
# The receiver reports (their cumulative loss over the packets they cover,
# which a report lost on the way does not skew) must tell the loss the
# packets suffered on the wire (counted as they left the limiter);
# the limiter itself drops about 5 % (a little more: its loss is bursty).
fraction=$(sed -n 's/^reports: fraction lost \([0-9.]*\)\/255$/\1/p' "$work/out.txt")
wire=$(sed -n 's/^wire: .* fraction lost \([0-9.]*\)\/255$/\1/p' "$work/out.txt")
[ -n "$wire" ] && awk -v w="$wire" 'BEGIN { exit !(w >= 5 && w <= 31) }' ||
  fail "limiter loss ${wire:-none}/255, not about 5 %"
[ -n "$fraction" ] && awk -v f="$fraction" -v w="$wire" 'BEGIN { d = f - w; exit !(d >= -3 && d <= 3) }' ||
  fail "reported fraction lost ${fraction:-none}/255, wire $wire/255"
cumulative=$(sed -n 's/.*audio: fraction lost [0-9]*\/255 cumulative \([0-9]*\) .*/\1/p' <<< "$final")
[ "$cumulative" -gt 0 ] || fail "no loss reported"

# Our interarrival jitter against RFC 3550 (6.4.1) over the arrivals tshark
# reads from the capture, and within tshark's own jitter range for the stream.
ours=$(sed -n 's/^audio: .* receiver jitter \([0-9]*\) (8 kHz units)$/\1/p' "$work/out.txt")
port=$(sed -n 's/^audio: received on port \([0-9]*\)$/\1/p' "$work/out.txt")
tshark -n -r "$work/audio.pcap" -d "udp.port==$port,rtp" -T fields -e frame.time_relative \
  -e rtp.timestamp 2> /dev/null > "$work/arrivals.txt"
rfc=$(/usr/bin/python3 -c '
import sys
j = 0.0; prev = None
for line in open(sys.argv[1]):
    if len(line.split()) != 2:
        continue
    t, ts = line.split()
    r = float(t) * 8000.0
    ts = int(ts)
    if prev and ts != prev[1]:
        d = (r - prev[0]) - (ts - prev[1])
        j += (abs(d) - j) / 16.0
    prev = (r, ts)
print("%.2f" % j)' "$work/arrivals.txt")
awk -v o="$ours" -v r="$rfc" 'BEGIN { d = o - r; if (d < 0) d = -d; if (d > 0.1 * r + 1) exit 1 }' ||
  fail "jitter $ours against RFC 3550 over tshark's arrivals $rfc"
tshark -n -q -r "$work/audio.pcap" -d "udp.port==$port,rtp" -z rtp,streams 2> /dev/null > "$work/streams.txt"
awk -v o="$ours" '/127\.0\.0\.1/ {
    k = ($NF == "X") ? NF - 1 : NF; lo = $(k - 2); hi = $k; found = 1
    if (o / 8.0 < lo - 0.125 || o / 8.0 > hi + 0.125) { print "range", lo, hi; exit 1 } }
  END { if (!found) exit 1 }' "$work/streams.txt" || fail "jitter outside tshark's range: $(cat "$work/streams.txt")"

# The received audio is the tone: sox sees the level of a 0.5 sine.
sox "$work/received.wav" -n stat 2> "$work/stat.txt"
awk '/RMS     amplitude/ { if ($3 < 0.25 || $3 > 0.4) exit 1 }' "$work/stat.txt" || fail "received audio level"
grep -E '^(audio|video|reports|wire|final)' "$work/out.txt"
echo PASS
