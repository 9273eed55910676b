#!/usr/bin/python3
"""Turns an rtpdump file (the RTP tools' format) into a pcap capture that
tshark reads, since tshark 4.0 reads no rtpdump.

  rtpdump2pcap.py IN.rtpdump OUT.pcap [--dst HOST:PORT]

rtpdump: a first line "#!rtpplay1.0 address/port\\n", a 16-byte header (start
seconds, start microseconds, source address, source port, padding; big-endian),
then per packet: record length = packet length + 8 (2 bytes), RTP length
(2 bytes; 0 for RTCP), time offset in ms since the start (4 bytes), the packet.
Each packet becomes an Ethernet/IPv4/UDP datagram at start + offset from the
header's source (127.0.0.1:5000 when the header holds none) to the destination
(default 127.0.0.1:5004; RTCP records to the port after it).
"""
import socket
import struct
import sys


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: rtpdump2pcap.py IN.rtpdump OUT.pcap [--dst HOST:PORT]")
    dst_host, dst_port = "127.0.0.1", 5004
    if len(argv) >= 5 and argv[3] == "--dst":
        host, port = argv[4].rsplit(":", 1)
        dst_host, dst_port = host, int(port)
    with open(argv[1], "rb") as f:
        data = f.read()
    nl = data.find(b"\n")
    if nl < 0 or not (data.startswith(b"#!rtpplay1.0") or data.startswith(b"#!RTPencode1.0")):
        sys.exit("not an rtpdump file: " + argv[1])
    pos = nl + 1
    if len(data) < pos + 16:
        sys.exit("short rtpdump header")
    sec, usec, src, sport = struct.unpack("!IIIH", data[pos:pos + 14])
    pos += 16
    src_ip = struct.pack("!I", src) if src else socket.inet_aton("127.0.0.1")
    sport = sport or 5000
    dst_ip = socket.inet_aton(dst_host)
    out = struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 1)
    ident = 0
    while pos + 8 <= len(data):
        rec_len, rtp_len, offset = struct.unpack("!HHI", data[pos:pos + 8])
        if rec_len < 8 or pos + rec_len > len(data):
            sys.exit("broken record at byte %d" % pos)
        pkt = data[pos + 8:pos + rec_len]
        pos += rec_len
        port = dst_port if rtp_len else dst_port + 1
        udp = struct.pack("!HHHH", sport, port, 8 + len(pkt), 0) + pkt
        ident += 1
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), ident & 0xFFFF, 0x4000, 64, 17, 0,
                         src_ip, dst_ip)
        ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
        frame = b"\x02\0\0\0\0\x02" + b"\x02\0\0\0\0\x01" + b"\x08\x00" + ip + udp
        t_us = sec * 1000000 + usec + offset * 1000
        out += struct.pack("<IIII", t_us // 1000000, t_us % 1000000, len(frame), len(frame)) + frame
    if pos != len(data):
        sys.exit("trailing bytes at %d" % pos)
    with open(argv[2], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
