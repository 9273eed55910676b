#!/usr/bin/env bash
# wexo-neteq-inspect over captures written with Python and checked with tshark:
# a lost packet shows up in the NACK list, a reordered one is stored in order,
# and the 10 ms decisions play everything out; comfort noise is played, a
# timestamp jump leaves the jitter positive, capture times running backwards
# are taken in order, a gap of hours is skipped after its first minute; bad captures and arguments are refused with a reason.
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

# Speech, then comfort noise (RFC 3389 SIDs, payload type 13) every 100 ms,
# then speech again: the SIDs go to the comfort-noise decoder and play as cng.
"$py" - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
def capture(path, packets, link=1):
    out = open(path, 'wb')
    out.write(struct.pack('<IHHiIII', 0xa1b2c3d4, 2, 4, 0, 0, 65535, link))
    for t_ms, rtp in packets:
        udp = struct.pack('!HHHH', 5004, 5004, 8 + len(rtp), 0) + rtp
        ip = struct.pack('!BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 0, 0x4000, 64, 17, 0,
                         bytes([127, 0, 0, 1]), bytes([127, 0, 0, 1])) + udp
        eth = b'\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x08\x00' + ip
        out.write(struct.pack('<IIII', t_ms // 1000, (t_ms % 1000) * 1000, len(eth), len(eth)) + eth)
def rtp(seq, ts, pt=0, payload=b'\x7f' * 160, first=0x80):
    return struct.pack('!BBHII', first, pt, seq, ts & 0xFFFFFFFF, 0x1234) + payload
sid = bytes([40, 130, 110, 140, 120, 128, 128, 128, 128, 128, 128, 128, 128])
cn = [(1000 + 20 * k, rtp(k, 160 * k)) for k in range(10)]
cn += [(1200 + 100 * k, rtp(10 + k, 1600 + 800 * k, 13, sid)) for k in range(10)]
cn += [(2200 + 20 * k, rtp(20 + k, 9600 + 160 * k)) for k in range(10)]
capture(work + '/cn.pcap', cn)
# A timestamp jump of 2^31 - 1 in the middle of a steady stream.
capture(work + '/jump.pcap', [(1000 + 20 * k, rtp(k, 160 * k + (0x7FFFFFFF if k >= 10 else 0)))
                              for k in range(20)])
# Capture times: packet 5 stamped 300 ms before packet 4.
capture(work + '/back.pcap', [(1000 + 20 * k - (300 if k == 5 else 0), rtp(k, 160 * k)) for k in range(10)])
# Ten hours between two halves of a stream.
capture(work + '/gap.pcap', [(1000 + 20 * k + (36000000 if k >= 5 else 0), rtp(k, 160 * k)) for k in range(10)])
# Not Ethernet: the same frames under link type 802.11.
capture(work + '/wlan.pcap', cn[:3], link=105)
# Broken RTP: 15 CSRCs announced in a 20-byte header, a padding longer than the payload.
capture(work + '/broken.pcap', [(1000, rtp(0, 0)), (1020, rtp(1, 160, payload=b'\0' * 8, first=0x8F)),
                                (1040, rtp(2, 320, payload=b'\x7f' * 10 + b'\x40', first=0xA0))])
# Nothing on the port asked for.
capture(work + '/empty.pcap', [])
PY

# tshark reads the comfort noise as payload type 13 between the speech.
pts=$(tshark -n -r "$work/cn.pcap" -d udp.port==5004,rtp -T fields -e rtp.p_type 2>/dev/null | uniq -c |
  awk '{ printf "%s*%s ", $1, $2 }')
[ "$pts" = "10*0 10*13 10*0 " ] || fail "tshark read: $pts"
"$inspect" "$work/cn.pcap" --pt 0=pcmu --pt 13=cn > "$work/out.txt" || fail "comfort noise: exit status"
[ "$(grep -c "pt 13 bytes 13$" "$work/out.txt")" = 10 ] || fail "comfort noise packets"
grep -q " ms  cng .*payloads 1 " "$work/out.txt" || fail "no SID played"
grep -q "^# 30 frames, 30 RTP packets" "$work/out.txt" || fail "comfort noise count"

# The jitter after a jump of 2^31 - 1: RFC 3550 in floating point over the
# same arrivals, with D in 32-bit two's complement and the Q4 value capped.
"$inspect" "$work/jump.pcap" --pt 0=pcmu > "$work/out.txt" || fail "jump: exit status"
ours=$(sed -n 's/^# .* jitter \(-\?[0-9.]*\) ms$/\1/p' "$work/out.txt")
want=$("$py" -c '
j = 0.0; last = None
for k in range(20):
    ts = (160 * k + (0x7FFFFFFF if k >= 10 else 0)) & 0xFFFFFFFF
    transit = (ts - 160 * k) & 0xFFFFFFFF
    if last is not None:
        d = (transit - last) & 0xFFFFFFFF
        d = d - (1 << 32) if d >= (1 << 31) else d
        j = min(j + (abs(d) - j) / 16, (2 ** 31 - 1) / 16)
    last = transit
print("%.2f" % (j * 1000 / 8000))')
awk -v o="$ours" -v w="$want" 'BEGIN { d = o - w; exit !(o > 0 && d * d <= (0.001 * w) ^ 2) }' ||
  fail "jitter after the jump: ${ours:-none} ms, RFC 3550 gives $want ms"

# Capture times running backwards: the late-stamped packet arrives with the one ahead of it.
"$inspect" "$work/back.pcap" --pt 0=pcmu > "$work/out.txt" || fail "backwards: exit status"
grep -q "^ *80.0 ms  packet seq 5 " "$work/out.txt" || fail "packet 5 not taken at 80 ms"
grep -q "^# 10 frames, 10 RTP packets, .*, 1 stamped before the packet ahead of them$" "$work/out.txt" ||
  fail "backwards not counted"

# A long gap plays its first minute and skips the rest.
"$inspect" "$work/gap.pcap" --pt 0=pcmu > "$work/out.txt" || fail "gap: exit status"
grep -q "^# 35940.0 s without packets skipped$" "$work/out.txt" || fail "gap not skipped"
[ "$(wc -l < "$work/out.txt")" -lt 7000 ] || fail "gap: $(wc -l < "$work/out.txt") lines"
grep -q "^36000100.0 ms  packet seq 5 " "$work/out.txt" || fail "gap: packet 5 time"

# Bad captures and arguments: a reason and a status other than 0.
. "$(dirname "$0")/refuse.sh"
refuse "$inspect" "wexo-neteq-inspect: $work/wlan.pcap: link type 105 (IEEE802_11) is not Ethernet, Linux cooked capture or raw IP" \
  "$work/wlan.pcap" --pt 0=pcmu
refuse "$inspect" "wexo-neteq-inspect: $work/broken.pcap: 2 broken RTP packets, the first in frame 2: 15 CSRCs do not fit in 20 bytes" \
  "$work/broken.pcap" --pt 0=pcmu
grep -q "frame 3: broken RTP: a padding of 64 bytes after a payload of 11$" <("$inspect" "$work/broken.pcap" --pt 0=pcmu 2> /dev/null) ||
  fail "padding reason"
refuse "$inspect" "wexo-neteq-inspect: $work/empty.pcap: no RTP packets" "$work/empty.pcap" --pt 0=pcmu
refuse "$inspect" "wexo-neteq-inspect: $work/rtp.pcap: no RTP packets on port 6000" "$work/rtp.pcap" --pt 0=pcmu --port 6000
refuse "$inspect" "wexo-neteq-inspect: $work/missing.pcap: No such file or directory" "$work/missing.pcap" --pt 0=pcmu
refuse "$inspect" "wexo-neteq-inspect: --pt 0=nosuch: unknown codec nosuch" "$work/rtp.pcap" --pt 0=nosuch
refuse "$inspect" "wexo-neteq-inspect: --pt 128=pcmu: not a payload type 0..127 and a codec" "$work/rtp.pcap" --pt 128=pcmu
refuse "$inspect" "wexo-neteq-inspect: --port 70000: not a port 0..65535" "$work/rtp.pcap" --pt 0=pcmu --port 70000
refuse "$inspect" "wexo-neteq-inspect: --slots x: not a number of packets 2..1000" "$work/rtp.pcap" --pt 0=pcmu --slots x
refuse "$inspect" "wexo-neteq-inspect: no payload type given (--pt N=codec)" "$work/rtp.pcap"
refuse "$inspect" "wexo-neteq-inspect: unknown option --jitter" "$work/rtp.pcap" --pt 0=pcmu --jitter 3
head -c 60 "$work/rtp.pcap" > "$work/cut.pcap"
set +e
"$inspect" "$work/cut.pcap" --pt 0=pcmu > /dev/null 2> "$work/err.txt"
rc=$?
set -e
[ $rc = 1 ] && grep -q "^wexo-neteq-inspect: $work/cut.pcap: truncated" "$work/err.txt" ||
  fail "cut capture: status $rc, $(cat "$work/err.txt")"
echo ok
