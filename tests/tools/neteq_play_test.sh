#!/usr/bin/env bash
# wexo-neteq-play on a sox-made tone: sox reads the played file back (rate,
# length, level), one report line per simulated second, refusals of bad options.
set -euo pipefail
play=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null | head -40; exit 1; }

sox -n -r 8000 -c 1 -b 16 "$work/in.wav" synth 3 sine 300 vol 0.5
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
if "$play" --pcap "$work/cap.pcap" "$work/x.wav" --codec pcma > /dev/null 2>&1; then fail "pcap without matching packets accepted"; fi
if "$play" --pcap "$work/cap.pcap" "$work/x.wav" --loss 5 > /dev/null 2>&1; then fail "network option with a capture accepted"; fi
if "$play" --pcap "$work/in.wav" "$work/x.wav" > /dev/null 2>&1; then fail "damaged capture accepted"; fi

if "$play" "$work/in.wav" "$work/x.wav" --codec opus > /dev/null 2>&1; then fail "unknown codec accepted"; fi
if "$play" "$work/in.wav" "$work/x.wav" --loss abc > /dev/null 2>&1; then fail "bad number accepted"; fi
if "$play" "$work/missing.wav" "$work/x.wav" > /dev/null 2>&1; then fail "missing input accepted"; fi
echo OK
