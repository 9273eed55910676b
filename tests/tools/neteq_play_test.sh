#!/usr/bin/env bash
# wexo-neteq-play on a sox-made tone: sox reads the played file back (rate,
# length, level) for every codec through two coding modules, one report line
# per simulated second, tshark dissects the --pcap-out capture (RTP, RED
# blocks, AMR tables of contents), a scapy-made capture and the tool's own
# 16 and 48 kHz captures played back, with a minimum playout delay, refusals of
# bad input with their reason.
set -euo pipefail
play=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null | head -40; exit 1; }

sox -D -n -r 8000 -c 1 -b 16 "$work/in.wav" synth 3 sine 300 vol 0.5
sox -D -n -r 16000 -c 1 -b 16 "$work/in16.wav" synth 3 sine 300 vol 0.5
for codec in pcmu pcma l16; do
  "$play" "$work/in.wav" "$work/out.wav" --codec $codec --ptime 20 --loss 10 --burst 2 --jitter 60 \
      --reorder 2 --drift 0.3 --seed 7 > "$work/out.txt" || fail "$codec run"
  [ "$(soxi -r "$work/out.wav")" = 8000 ] || fail "$codec rate"
  n=$(soxi -s "$work/out.wav")
  [ "$n" -ge 24000 ] && [ "$n" -le 28000 ] || fail "$codec length $n"
  rms=$(sox "$work/out.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
  awk -v r="$rms" 'BEGIN { exit !(r > 0.2 && r < 0.5) }' || fail "$codec level $rms"
  [ "$(grep -c '^[0-9]' "$work/out.txt")" -ge 3 ] || fail "$codec per-second lines"
done
for codec in g722 amr amr-wb g729 opus aac l16; do
  "$play" "$work/in16.wav" "$work/out.wav" --codec $codec --loss 5 --jitter 40 --red --ars \
      > "$work/out.txt" 2> /dev/null || fail "$codec run"
  [ "$(soxi -r "$work/out.wav")" = 16000 ] || fail "$codec rate"
  n=$(soxi -s "$work/out.wav")
  [ "$n" -ge 48000 ] && [ "$n" -le 56000 ] || fail "$codec length $n"
  rms=$(sox "$work/out.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
  awk -v r="$rms" 'BEGIN { exit !(r > 0.2 && r < 0.5) }' || fail "$codec level $rms"
done

# The sent stream as tshark reads it: RED blocks of PCMU with their timestamp offset.
"$play" "$work/in.wav" "$work/out.wav" --codec pcmu --red --pcap-out "$work/red.pcap" > /dev/null
tshark -n -r "$work/red.pcap" -d udp.port==5004,rtp -d rtp.pt==114,rtp_rfc2198 -T fields \
    -e rtp.p_type -e rtp.block-length -e rtp.timestamp-offset 2>/dev/null > "$work/red.txt"
[ "$(grep -c '^114,0,0	160	160$' "$work/red.txt")" -ge 140 ] || { cat "$work/red.txt" | head; fail "RED blocks"; }
# AMR octet-aligned with 20 ms packets; DTX turns the pause into comfort noise (payload type 13).
sox -D -n -r 8000 -c 1 -b 16 "$work/pause.wav" synth 1 sine 300 vol 0.5 pad 0 2
"$play" "$work/pause.wav" "$work/out.wav" --codec amr --dtx --pcap-out "$work/amr.pcap" > /dev/null
tshark -n -r "$work/amr.pcap" -d udp.port==5004,rtp -d rtp.pt==103,amr \
    -o "amr.encoding.version:RFC 3267 octet aligned" -T fields -e rtp.p_type -e amr.nb.toc.ft \
    2>/dev/null > "$work/amr.txt"
[ "$(grep -c '^103	7$' "$work/amr.txt")" -ge 45 ] || fail "AMR frames"
grep -q '^13	' "$work/amr.txt" || fail "no comfort noise"

# A capture made by scapy: the tone as u-law RTP, 20 ms apart with jitter,
# two packets lost and one SSRC; played at its capture times.
sox "$work/in.wav" -t raw -e u-law -b 8 "$work/in.ul"
/usr/bin/python3 - "$work/in.ul" "$work/cap.pcap" <<'PY' || fail "scapy capture"
import sys, random
from scapy.all import Ether, IP, UDP, Raw, wrpcap
from scapy.layers.rtp import RTP
data = open(sys.argv[1], 'rb').read()
random.seed(3)
pkts = []
for k in range(len(data) // 160):
    if k in (40, 77):
        continue
    p = Ether() / IP(src='127.0.0.1', dst='127.0.0.1') / UDP(sport=5004, dport=5006) / \
        RTP(version=2, payload_type=0, sequence=(65500 + k) & 0xFFFF, timestamp=(4294960000 + 160 * k) & 0xFFFFFFFF,
            sourcesync=0xCAFE) / Raw(data[160 * k:160 * k + 160])
    p.time = 1700000000 + 0.02 * k + random.uniform(0, 0.04)
    pkts.append(p)
wrpcap(sys.argv[2], pkts)
PY
"$play" --pcap "$work/cap.pcap" "$work/cap.wav" > "$work/out.txt" || fail "pcap run"
n=$(soxi -s "$work/cap.wav")
[ "$n" -ge 23000 ] && [ "$n" -le 27000 ] || fail "pcap length $n"
rms=$(sox "$work/cap.wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
awk -v r="$rms" 'BEGIN { exit !(r > 0.3 && r < 0.4) }' || fail "pcap level $rms"

# Its own captures play back at their own rate: L16 at 16 kHz (payload type
# 118) with comfort noise at 16 kHz (98) over the pause, AAC at 48 kHz (113).
sox -D -n -r 48000 -c 1 -b 16 "$work/in48.wav" synth 3 sine 300 vol 0.5
sox -D -n -r 16000 -c 1 -b 16 "$work/pause16.wav" synth 1 sine 300 vol 0.5 pad 0 2
for run in "l16 in16.wav 16000 118" "aac in48.wav 48000 113" "l16 pause16.wav 16000 118,98"; do
  read -r codec input rate types <<< "$run"
  "$play" "$work/$input" "$work/sent.wav" --codec "$codec" --dtx --pcap-out "$work/own.pcap" > /dev/null 2>&1 ||
    fail "$codec $rate: sending"
  seen=$(tshark -n -r "$work/own.pcap" -d udp.port==5004,rtp -T fields -e rtp.p_type 2> /dev/null | sort -nru |
    paste -sd, -)
  [ "$seen" = "$types" ] || fail "$codec $rate: tshark reads payload types $seen"
  "$play" --pcap "$work/own.pcap" "$work/own.wav" --codec "$codec" > /dev/null || fail "$codec $rate: replay"
  [ "$(soxi -r "$work/own.wav")" = "$rate" ] || fail "$codec $rate: replayed at $(soxi -r "$work/own.wav") Hz"
  n=$(soxi -s "$work/own.wav")
  [ "$n" -ge $((rate * 3)) ] && [ "$n" -le $((rate * 7 / 2)) ] || fail "$codec $rate: replay length $n"
  rms=$(sox "$work/own.wav" -n trim 0.2 0.6 stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
  awk -v r="$rms" 'BEGIN { exit !(r > 0.3 && r < 0.4) }' || fail "$codec $rate: replay level $rms"
done

# Capture times running backwards (the second record 1 s before the first)
# are taken in order: the output keeps the capture's length.
/usr/bin/python3 - "$work/cap.pcap" "$work/back.pcap" <<'PY' || fail "scapy reorder"
import sys
from scapy.all import rdpcap, wrpcap
pkts = rdpcap(sys.argv[1])
pkts[1].time = pkts[0].time - 1
wrpcap(sys.argv[2], pkts)
PY
"$play" --pcap "$work/back.pcap" "$work/back.wav" > /dev/null || fail "backwards capture"
n=$(soxi -s "$work/back.wav")
[ "$n" -ge 23000 ] && [ "$n" -le 27000 ] || fail "backwards capture length $n"

# A minimum playout delay replays a capture as a receiver with that setting
# played it: the buffer grows to it by stretching and stays there.
for m in 0 120; do
  "$play" --pcap "$work/cap.pcap" "$work/min.wav" --min-delay $m > "$work/min$m.txt" || fail "--min-delay $m"
done
awk '$1 == 1 || $1 == 2 { if ($2 < 120) bad = 1; n++ } $1 == 0 && $5 > 0 { grew = 1 }
     END { exit !(n == 2 && !bad && grew) }' "$work/min120.txt" || { cat "$work/min120.txt"; fail "--min-delay 120"; }
awk '$1 == 1 || $1 == 2 { if ($2 >= 120) bad = 1; n++ } END { exit !(n == 2 && !bad) }' "$work/min0.txt" ||
  { cat "$work/min0.txt"; fail "without --min-delay"; }

# Bad input: a reason and a status other than 0.
. "$(dirname "$0")/refuse.sh"
head -c 40 "$work/cap.pcap" > "$work/cut.pcap"
sox -D -n -r 8000 -c 2 -b 16 "$work/stereo.wav" synth 1 sine 300
sox -D -n -r 22050 -c 1 -b 16 "$work/odd.wav" synth 1 sine 300
refuse "$play" "wexo-neteq-play: no RTP packets of pcma (payload type 8) in $work/cap.pcap" \
  --pcap "$work/cap.pcap" "$work/x.wav" --codec pcma
refuse "$play" "wexo-neteq-play: no RTP packets of l16 (payload type 117, 118, 119) in $work/cap.pcap" \
  --pcap "$work/cap.pcap" "$work/x.wav" --codec l16
refuse "$play" "wexo-neteq-play: --loss does not go with --pcap: the capture is the network" \
  --pcap "$work/cap.pcap" "$work/x.wav" --loss 5
refuse "$play" "wexo-neteq-play: $work/in.wav: not a pcap file" --pcap "$work/in.wav" "$work/x.wav"
refuse "$play" "wexo-neteq-play: $work/cut.pcap: truncated record" --pcap "$work/cut.pcap" "$work/x.wav"
refuse "$play" "wexo-neteq-play: cannot open $work/missing.pcap: No such file or directory" \
  --pcap "$work/missing.pcap" "$work/x.wav"
refuse "$play" "wexo-neteq-play: unknown codec ilbc" "$work/in.wav" "$work/x.wav" --codec ilbc
refuse "$play" "wexo-neteq-play: --loss abc: not a number" "$work/in.wav" "$work/x.wav" --loss abc
refuse "$play" "wexo-neteq-play: --seed -1e300: not a number" "$work/in.wav" "$work/x.wav" --seed -1e300
refuse "$play" "wexo-neteq-play: --ptime: 10 to 120 in steps of 10" "$work/in.wav" "$work/x.wav" --ptime 25
refuse "$play" "wexo-neteq-play: --drift: between -50 and 50" "$work/in.wav" "$work/x.wav" --drift 50
refuse "$play" "wexo-neteq-play: unknown option --nack" "$work/in.wav" "$work/x.wav" --nack 1
refuse "$play" "wexo-neteq-play: --min-delay: 0 to 10000 ms" --pcap "$work/cap.pcap" "$work/x.wav" --min-delay -5
refuse "$play" "wexo-neteq-play: --jitter without its value" "$work/in.wav" "$work/x.wav" --jitter
refuse "$play" "wexo-neteq-play: cannot open $work/missing.wav: No such file or directory" "$work/missing.wav" "$work/x.wav"
refuse "$play" "wexo-neteq-play: $work/stereo.wav: mono at 8, 16, 32 or 48 kHz is needed, not 2 channel(s) at 8000 Hz" \
  "$work/stereo.wav" "$work/x.wav"
refuse "$play" "wexo-neteq-play: $work/odd.wav: mono at 8, 16, 32 or 48 kHz is needed, not 1 channel(s) at 22050 Hz" \
  "$work/odd.wav" "$work/x.wav"
refuse "$play" "wexo-neteq-play: amr does not take 30 ms packets" "$work/in.wav" "$work/x.wav" --codec amr --ptime 30
refuse "$play" "wexo-neteq-play: cannot write $work/no/x.wav: No such file or directory" "$work/in.wav" "$work/no/x.wav"
echo OK
