#!/usr/bin/python3
"""Turns a recorded RTMP connection into a pcap that tshark dissects.

Input on stdin: runs of "C <length>\n<bytes>" (client to server) and
"S <length>\n<bytes>". Output: argv[1], IPv4/TCP on port 1935 with a
three-way handshake and 1400-byte segments."""
import sys
from scapy.all import IP, TCP, Raw, wrpcap

data = sys.stdin.buffer.read()
runs = []
pos = 0
while pos < len(data):
    nl = data.index(b"\n", pos)
    side, length = data[pos:nl].split()
    length = int(length)
    runs.append((side == b"C", data[nl + 1:nl + 1 + length]))
    pos = nl + 1 + length

cli, srv = ("127.0.0.1", 40000), ("127.0.0.2", 1935)
cseq, sseq = 1000, 5000
pkts = [IP(src=cli[0], dst=srv[0]) / TCP(sport=cli[1], dport=srv[1], flags="S", seq=cseq - 1),
        IP(src=srv[0], dst=cli[0]) / TCP(sport=srv[1], dport=cli[1], flags="SA", seq=sseq - 1, ack=cseq),
        IP(src=cli[0], dst=srv[0]) / TCP(sport=cli[1], dport=srv[1], flags="A", seq=cseq, ack=sseq)]
for from_client, payload in runs:
    for off in range(0, len(payload), 1400):
        part = payload[off:off + 1400]
        if from_client:
            pkts.append(IP(src=cli[0], dst=srv[0]) /
                        TCP(sport=cli[1], dport=srv[1], flags="PA", seq=cseq, ack=sseq) / Raw(part))
            cseq += len(part)
        else:
            pkts.append(IP(src=srv[0], dst=cli[0]) /
                        TCP(sport=srv[1], dport=cli[1], flags="PA", seq=sseq, ack=cseq) / Raw(part))
            sseq += len(part)
t = 1.0
for p in pkts:
    p.time = t
    t += 0.001
wrpcap(sys.argv[1], pkts)
