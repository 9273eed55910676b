#!/usr/bin/env bash
# wexo-neteq-inspect over a capture written with Python and checked with tshark:
# a lost packet shows up in the NACK list, a reordered one is stored in order,
# and the 10 ms decisions play everything out.
set -euo pipefail
inspect=$1
py=/usr/bin/python3  # Debian's, where the package list installs scapy
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; cat "$work/out.txt" 2>/dev/null | head -80; exit 1; }

# PCMU 20 ms packets every 20 ms on UDP 5004; seq 5 lost, 8 and 9 swapped.
"$py" - "$work/rtp.pcap" <<'PY'
import struct, sys
out = open(sys.argv[1], 'wb')
out.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, 1))
def frame(seq, ts, t_ms, pt=0, payload=b'\x7f' * 160):
    rtp = struct.pack('!BBHII', 0x80, pt, seq, ts, 0x1234) + payload
    udp = struct.pack('!HHHH', 5004, 5004, 8 + len(rtp), 0) + rtp
    ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                     bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])) + udp
    eth = b'\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x08\x00' + ip
    out.write(struct.pack('<IIII', t_ms // 1000, (t_ms % 1000) * 1000, len(eth), len(eth)) + eth)
order = [0, 1, 2, 3, 4, 6, 7, 9, 8] + list(range(10, 20))
for i, seq in enumerate(order):
    frame(seq, seq * 160, 1000 + 20 * i)
PY

# The capture is what we meant: tshark reads 19 RTP packets, seq 5 missing.
seqs=$(tshark -n -r "$work/rtp.pcap" -d udp.port==5004,rtp -T fields -e rtp.seq 2>/dev/null | tr '\n' ' ')
[ "$seqs" = "0 1 2 3 4 6 7 9 8 10 11 12 13 14 15 16 17 18 19 " ] || fail "tshark read: $seqs"

"$inspect" "$work/rtp.pcap" --pt 0=pcmu --nack > "$work/out.txt" || fail "exit status"
grep -q "^# .*19 RTP packets" "$work/out.txt" || fail "packet count"
grep -A2 "packet seq 6 " "$work/out.txt" | grep -q "nack: 5$" || fail "missing 5 not listed"
grep -A1 "packet seq 8 " "$work/out.txt" | grep -q "stored:.* 8@1280/160" || fail "8 not stored"
grep -q " ms  normal " "$work/out.txt" || fail "no normal decision"
grep -Eq "opt [0-9]+\.[0-9]{2}  filt [0-9]+\.[0-9]{2}" "$work/out.txt" || fail "levels"

# Bad arguments and a missing file are refused without a crash.
"$inspect" "$work/rtp.pcap" --pt 0=nosuch > /dev/null 2>&1 && fail "unknown codec accepted"
"$inspect" "$work/missing.pcap" --pt 0=pcmu > /dev/null 2>&1 && fail "missing file accepted"
head -c 60 "$work/rtp.pcap" > "$work/cut.pcap"
set +e
"$inspect" "$work/cut.pcap" --pt 0=pcmu > /dev/null 2>&1
rc=$?
set -e
[ $rc -le 1 ] || fail "cut capture: status $rc"
echo ok
