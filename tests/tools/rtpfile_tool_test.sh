#!/usr/bin/env bash
# wexo-rtpfile end to end: listing captures and rtpdump files, and replaying one
# over UDP to a receiver on loopback.
set -euo pipefail
tool=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
py=/usr/bin/python3

# Bad use: usage or a clear error, never exit 0.
if "$tool" 2> "$work/err"; then fail "no arguments accepted"; fi
grep -q '^usage: wexo-rtpfile' "$work/err" || fail "no usage text"
printf 'not a capture\n' > "$work/bad.txt"
if "$tool" info "$work/bad.txt" 2> "$work/err"; then fail "text file accepted"; fi
grep -q 'not a readable rtpdump file or pcap capture' "$work/err" || fail "no error for a text file"
if "$tool" dump "$work/missing" 2> /dev/null; then fail "missing file accepted"; fi
if "$tool" play "$work/bad.txt" --to nowhere 2> "$work/err"; then fail "bad --to accepted"; fi
grep -q -- '--to needs' "$work/err" || fail "no error for a bad --to"
if "$tool" frobnicate x 2> /dev/null; then fail "unknown command accepted"; fi

# A pcap capture: the reader's summary.
"$py" "$root/tests/modules/utility/pcap_cases.py" "$work"
"$tool" info "$work/three.pcap" > "$work/info"
grep -qx 'format: pcap' "$work/info" || fail "format: $(cat "$work/info")"
grep -qx 'duration: 2000 ms' "$work/info" || fail "duration: $(cat "$work/info")"
grep -q '^SSRC: 11223344, 3 packets, pt=96' "$work/info" || fail "summary: $(cat "$work/info")"
[ "$("$tool" dump "$work/three.pcap" | awk '{ print $9 }' | tr '\n' ' ')" = "seq=1 seq=2 seq=3 " ] ||
  fail "dump of three.pcap"

# An rtpdump file of 25 packets 20 ms apart and an RTCP report, written from the format.
"$py" - "$work/a.rtpdump" <<'PY'
import struct, sys
d = b"#!rtpplay1.0 127.0.0.1/5004\n" + b"\0" * 16
for i in range(25):
    p = struct.pack("!BBHII", 0x80, 96 | (0x80 if i == 0 else 0), 1000 + i, 3000 * i, 0xFEEDF00D) + bytes([i]) * 40
    d += struct.pack("!HHI", len(p) + 8, len(p), 20 * i) + p
    if i == 12:
        r = struct.pack("!BBHI", 0x80, 201, 1, 0xFEEDF00D)
        d += struct.pack("!HHI", len(r) + 8, 0, 20 * i) + r
open(sys.argv[1], "wb").write(d)
PY
"$tool" info "$work/a.rtpdump" > "$work/info"
grep -qx 'format: rtpdump' "$work/info" || fail "rtpdump format"
grep -qx 'packets: 26 (RTCP 1)' "$work/info" || fail "rtpdump packets: $(cat "$work/info")"
grep -q '^SSRC: feedf00d, 25 packets, pt=96' "$work/info" || fail "rtpdump summary"
[ "$("$tool" dump "$work/a.rtpdump" | grep -c 'RTCP pt=201')" = 1 ] || fail "RTCP line"
"$tool" dump "$work/a.rtpdump" | head -1 | grep -q 'marker$' || fail "marker bit"

# Replay to a receiver on loopback: every packet arrives, in order, on its port.
port=$((20000 + RANDOM % 9000))
"$py" - "$port" "$work/got" <<'PY' &
import select, socket, sys
port = int(sys.argv[1])
socks = []
for p in (port, port + 1):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", p))
    socks.append(s)
open(sys.argv[2] + ".ready", "w").close()
got = []
while len(got) < 26:
    r, _, _ = select.select(socks, [], [], 20)
    if not r:
        break
    for s in r:
        data = s.recv(2048)
        got.append("%d %s" % (s.getsockname()[1] - port, data.hex()))
open(sys.argv[2], "w").write("\n".join(got) + "\n")
PY
# The deadline only tells a hang: on two loaded cores starting Python can take seconds.
end=$((SECONDS + 60))
while [ "$SECONDS" -lt "$end" ] && [ ! -e "$work/got.ready" ]; do sleep 0.1; done
[ -e "$work/got.ready" ] || fail "receiver did not start"
"$tool" play "$work/a.rtpdump" --to "127.0.0.1:$port" --sdp "$work/play.sdp" --rtpmap "96 H264/90000" > "$work/play"
grep -q '^sent 26 of 26 packets (rtpdump)' "$work/play" || fail "play: $(cat "$work/play")"
wait
[ "$(wc -l < "$work/got")" = 26 ] || fail "received $(wc -l < "$work/got") packets"
[ "$(grep -c '^1 ' "$work/got")" = 1 ] || fail "RTCP not on the next port"
# Same bytes, on each port in the order the file holds them.
"$py" - "$work/a.rtpdump" "$work/got" <<'PY' || fail "received packets differ"
import sys
d = open(sys.argv[1], "rb").read()
pos = d.index(b"\n") + 17
want = []
while pos < len(d):
    n, plen = int.from_bytes(d[pos:pos + 2], "big"), int.from_bytes(d[pos + 2:pos + 4], "big")
    want.append("%d %s" % (0 if plen else 1, d[pos + 8:pos + n].hex()))
    pos += n
got = open(sys.argv[2]).read().split("\n")[:-1]
# Two sockets: each port's packets keep their order, but a late reader may take an RTCP report
# before an RTP packet sent ahead of it.
def by_port(lines):
    return [[l for l in lines if l.startswith(k + " ")] for k in ("0", "1")]
sys.exit(0 if by_port(got) == by_port(want) else 1)
PY
grep -qx "m=video $port RTP/AVP 96" "$work/play.sdp" || fail "sdp: $(cat "$work/play.sdp")"
grep -qx 'a=rtpmap:96 H264/90000' "$work/play.sdp" || fail "sdp rtpmap"
echo PASS
