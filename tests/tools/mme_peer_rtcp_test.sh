#!/bin/bash
# A 14 s PCMU call between two wexo-mme-peer processes on loopback, captured
# with dumpcap. A's sends go through the engine's emulator with 10 % loss and
# 20 ms delay with 10 ms jitter, B's with 30 ms delay, so B's reports of A's
# stream carry loss, jitter and a round trip. A reads its stream's RTCP figures 12 s in through the voice
# table's RtcpGetSta slot; each of the ten is held against tshark's reading of
# the capture: the fraction lost, cumulative lost, extended highest sequence
# number and jitter of B's last report before the reading, the loss ratio
# over B's reports of the 10 s before it, the round trip of that report
# (its arrival less the NTP time of A's report it names and B's delay since
# then), and A's packets and bytes sent and received as the RTP on the wire
# counts them. A also sends the push-to-talk element (slots 67 and 68): in
# each of A's RTP packets tshark reads it under RFC 8285 id 9, bit for bit
# as the values given lay it out.
set -euo pipefail
peer=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lo_capture.sh"
. "$here/work_dir.sh"
work_dir mme_peer_rtcp
sox -n -r 16000 -c 1 -b 16 a.wav synth 14 sine 440 vol 0.3
sox -n -r 16000 -c 1 -b 16 b.wav synth 14 sine 700 vol 0.3
net=$(/usr/bin/python3 "$here/loopback_block.py" 74 5004 5005 5006) || fail "no free loopback block"
start_capture call.pcap "udp and net $net.0/24"
mark_capture call.pcap $net.1 5006 rtcp
# PTT: type 5, squ 1, id 45, pm 0, ptts 1, sct 1, extension data 0xBEEF.
"$peer" --mic a.wav --spk ha.wav --local $net.1:5004 --remote $net.2:5004 --codec PCMU --limit 20,10,10 \
  --rtcp-sta 12 --ptt 5,1,45,0,1,1,48879 --tail 500 > a.txt 2>&1 &
pa=$!
"$peer" --mic b.wav --spk hb.wav --local $net.2:5004 --remote $net.1:5004 --codec PCMU --limit 30,0 --tail 500 \
  > b.txt 2>&1 || { cat b.txt; fail "peer B"; }
wait "$pa" || { cat a.txt; fail "peer A"; }
stop_capture
grep '^rtcp_sta ' a.txt > sta.txt || { cat a.txt; fail "A printed no RTCP figures"; }
cat sta.txt
tshark -n -r call.pcap -d udp.port==5004,rtp -Y "rtcp.pt==201 || rtcp.pt==200" -T fields -E separator=';' \
  -e frame.time_epoch -e ip.src -e rtcp.ssrc.identifier -e rtcp.ssrc.fraction -e rtcp.ssrc.cum_nr \
  -e rtcp.ssrc.ext_high -e rtcp.ssrc.jitter -e rtcp.ssrc.lsr -e rtcp.ssrc.dlsr -e rtcp.timestamp.ntp.msw \
  -e rtcp.timestamp.ntp.lsw 2> /dev/null > rtcp.txt
tshark -n -r call.pcap -d udp.port==5004,rtp -Y "rtp.version==2" -T fields -E separator=';' -e frame.time_epoch \
  -e ip.src -e rtp.ssrc -e rtp.seq -e rtp.payload -e rtp.ext.profile -e rtp.ext.rfc5285.id \
  -e rtp.ext.rfc5285.data 2> /dev/null > rtp.txt
/usr/bin/python3 - "$net" <<'PY' || fail "RtcpGetSta against tshark"
import sys
net = sys.argv[1]
a, b = net + ".1", net + ".2"
sta = open("sta.txt").read().split()
assert sta[2] != "failed", sta
t = float(sta[1])
fraction, cum, ratio, ext, jitter, rtt, bsent, psent, brecv, precv = (int(v) for v in sta[2:])
rtp = [l.split(";") for l in open("rtp.txt").read().split("\n") if l]
ours = [r for r in rtp if r[1] == a]
ssrc = ours[0][2]
# A's reports by the middle 32 bits of their NTP time, which B's name
# (LSR), with that time in seconds since 1970.
lines = [l.split(";") for l in open("rtcp.txt").read().split("\n") if l]
sent = {}
for r in lines:
    if r[1] == a and r[9]:
        msw, lsw = int(r[9]), int(r[10])
        sent[((msw & 0xFFFF) << 16) | (lsw >> 16)] = msw - 2208988800 + lsw / 2**32
# B's reports of A's stream, as far as A had them at the reading.
reports = []
for r in lines:
    if r[1] != b or float(r[0]) > t:
        continue
    ids = r[2].split(",")
    if ssrc not in ids:
        continue
    k = ids.index(ssrc)
    f = [int(r[i].split(",")[k]) for i in (3, 4, 5, 6, 7, 8)]
    trip = (float(r[0]) - sent[f[4]] - f[5] / 65536) * 1000 if f[4] in sent else None
    reports.append((float(r[0]), f[0], f[1], f[2], f[3], trip, f[4]))
assert len(reports) >= 2, reports
last = reports[-1]
print("last report: fraction %d cum %d ext %d jitter %d rtt %s" % last[1:6])
assert last[4] > 0, "no jitter in B's report" 
assert fraction == last[1] * 100 // 256, (fraction, last)
assert cum == last[2], (cum, last)
assert ext == last[3], (ext, last)
assert jitter == last[4] * 1000 // 8000, (jitter, last)
# The ratio over the reports of the 10 s up to the last one (the receiver
# keeps those); a report just at the edge of the window may fall either way.
def over(first):
    if first[2] >= last[2] or first[3] == last[3]:
        return 0
    return (last[2] - first[2]) * 100 // (last[3] - first[3])
near = [r for r in reports if last[0] - r[0] <= 10.05]
edge = [r for r in near if last[0] - r[0] >= 9.95]
choices = {over(near[0])} | {over(r) for r in edge} | ({over(near[1])} if edge and len(near) > 1 else set())
assert ratio in choices, (ratio, choices)
# Each of A's reports is lost at 10 % too: in about one call in 120 none
# reached B before its last report (LSR 0), and there is no round trip.
if last[6] == 0:
    assert rtt == 0, (rtt, last)
else:
    assert last[5] is not None and abs(rtt - last[5]) <= 3, (rtt, last[5])
# A's RTP: the sequence numbers it used up to the reading (the emulator's
# losses never reached the wire), 160 PCMU bytes each; a packet counted at
# the reading may still be in the emulator's 20 to 30 ms, one on the wire
# before it may have come a moment late to A's count.
def span(until):
    seqs = [int(r[3]) for r in ours if float(r[0]) <= until]
    return (seqs[-1] - seqs[0]) % 65536 + 1
assert span(t - 0.1) <= psent <= span(t + 0.1), (psent, span(t - 0.1), span(t + 0.1))
assert bsent == psent * 160, (bsent, psent)
def came(until):
    return [r for r in rtp if r[1] == b and float(r[0]) <= until]
theirs = came(t)
assert len(came(t - 0.1)) <= precv <= len(theirs), (precv, len(came(t - 0.1)), len(theirs))
assert brecv == precv * 160, (brecv, precv)
assert all(len(r[4].replace(":", "")) == 320 for r in theirs)
# The push-to-talk element in every one of A's packets, as tshark reads the
# RFC 8285 one-byte header (0xBEDE): id 9 with these 4 bytes.
typ, squ, pid, pm, ptts, sct, data = 5, 1, 45, 0, 1, 1, 0xBEEF
want = bytes([typ << 5 | squ << 4 | pid >> 2, (pid & 3) << 6 | pm << 5 | ptts << 4 | sct << 3 | 1, data >> 8,
              data & 0xFF])
for r in ours:
    assert r[5] == "0xbede", r
    ids, datas = r[6].split(","), r[7].split(",")
    assert "9" in ids, r
    got = bytes.fromhex(datas[ids.index("9")].replace(":", ""))
    assert got == want, (got.hex(), want.hex())
print("RtcpGetSta: %s; PTT element %s on %d packets" % (" ".join(sta[2:]), want.hex(), len(ours)))
PY
