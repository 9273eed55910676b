#!/usr/bin/python3
"""Writes the pcap captures of the pcap reader tests into DIR (argument 1).

Good captures (the same RTP traffic behind each link type):
  ether_le.pcap ether_be.pcap  Ethernet, little- and big-endian file headers,
                               with RTCP, TCP, ARP, DNS, IPv6, an IPv4 fragment
                               pair, a 5000-byte UDP payload and a 2000-byte RTP
                               packet among the RTP packets
  null_le.pcap null_be.pcap    BSD loopback (family 2 and 30) in both orders
  sll.pcap sll2.pcap           Linux cooked capture, versions 1 and 2
  upper_pdu.pcap               exported PDUs (link 252): 60 bytes of tags, then IP
  three.pcap                   3 RTP packets of SSRC 0x11223344, pt 96, and RTCP
  t2p_v4.pcap t2p_v6.pcap      RTP written by text2pcap (Ethernet/IPv4 and /IPv6)
Bad captures: link105.pcap, magic.pcap, version.pcap, truncated.pcap (a record
cut in the middle), empty.pcap (no file header).
"""
import os
import struct
import subprocess
import sys

from scapy.all import ARP, DNS, DNSQR, IP, TCP, UDP, Ether, IPv6, Raw, fragment

out = sys.argv[1]
BASE = 1700000000.0


def rtp(ssrc, pt, seq, ts, size=20, marker=0):
    hdr = struct.pack("!BBHII", 0x80, (marker << 7) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc)
    return hdr + bytes((seq + i) & 0xFF for i in range(size))


def rtcp_sr(ssrc):
    return struct.pack("!BBHIIIIII", 0x80, 200, 6, ssrc, 1, 2, 3, 4, 5)


def udp4(payload, sport=40000, dport=5004, src="10.0.0.1", dst="10.0.0.2"):
    return IP(src=src, dst=dst) / UDP(sport=sport, dport=dport) / Raw(payload)


def udp6(payload, sport=40000, dport=5004):
    return IPv6(src="2001:db8::1", dst="2001:db8::2") / UDP(sport=sport, dport=dport) / Raw(payload)


def traffic(with_extras):
    """(time, ip packet or raw link bytes marker, ...) of the test traffic."""
    t = 0.0
    pkts = []
    a, v = 0xA1A1A1A1, 0x0B0B0B0B
    for i in range(6):
        pkts.append((t, udp4(rtp(a, 0, 100 + i, 160 * i))))
        pkts.append((t + 0.0021, udp4(rtp(v, 96, 65534 + i, 3000 * i, 100, i % 2), dport=5006)))
        t += 0.020
    pkts.append((t, udp4(rtcp_sr(a), dport=5005)))
    pkts.append((t + 0.001, udp6(rtp(0x6666, 97, 7, 70))))
    if with_extras:
        pkts.append((t + 0.002, IP(src="10.0.0.1", dst="10.0.0.2") / TCP(sport=1, dport=2) / Raw(b"x" * 30)))
        pkts.append((t + 0.003, "arp"))
        pkts.append((t + 0.004, IP(src="10.0.0.1", dst="10.0.0.3") / UDP(sport=5353, dport=53) /
                     DNS(id=0x1234, qd=DNSQR(qname="example.com"))))
        frags = fragment(udp4(rtp(a, 0, 200, 0, 1400)), fragsize=800)
        pkts.append((t + 0.005, frags[0]))
        pkts.append((t + 0.006, frags[1]))
        pkts.append((t + 0.007, udp4(rtp(a, 0, 201, 160, 5000 - 12))))   # over 4096: skipped
        pkts.append((t + 0.008, udp4(rtp(v, 96, 300, 9000, 2000 - 12), dport=5006)))
    t += 0.1
    for i in range(3):
        pkts.append((t + 0.020 * i, udp4(rtp(a, 0, 106 + i, 960 + 160 * i))))
    return pkts


def ip_bytes(p):
    return bytes(p)


def link(kind, p):
    if p == "arp":
        return bytes(Ether(src="02:00:00:00:00:01", dst="ff:ff:ff:ff:ff:ff") / ARP()), True
    body = ip_bytes(p)
    v6 = body[0] >> 4 == 6
    etype = 0x86DD if v6 else 0x0800
    if kind == 1:
        return bytes(Ether(src="02:00:00:00:00:01", dst="02:00:00:00:00:02", type=etype)) + body, True
    if kind in ("null_le", "null_be"):
        fam = 30 if v6 else 2
        return struct.pack("<I" if kind == "null_le" else ">I", fam) + body, True
    if kind == 113:
        return struct.pack("!HHH8sH", 0, 1, 6, b"\x02\x00\x00\x00\x00\x01\x00\x00", etype) + body, True
    if kind == 276:
        return struct.pack("!HHIHBB8s", etype, 0, 1, 1, 0, 6, b"\x02\x00\x00\x00\x00\x01\x00\x00") + body, True
    if kind == 252:
        def tag(t, v):
            v = v + b"\0" * (-len(v) % 4)
            return struct.pack("!HH", t, len(v)) + v
        tags = (tag(12, b"ip") + tag(20, body[12:16]) + tag(21, body[16:20]) + tag(24, struct.pack("!I", 3)) +
                tag(25, struct.pack("!I", 1)) + tag(26, struct.pack("!I", 2)) + tag(32, struct.pack("!I", 9)) +
                struct.pack("!HH", 0, 0))
        assert len(tags) == 60
        return tags + body, not v6
    raise ValueError(kind)


def write(name, linktype, records, big=False, magic=0xA1B2C3D4, version=(2, 4)):
    e = ">" if big else "<"
    data = struct.pack(e + "IHHiIII", magic, version[0], version[1], 0, 0, 65535, linktype)
    for t, frame in records:
        sec = int(t)
        usec = int(round((t - sec) * 1e6))
        data += struct.pack(e + "IIII", sec, usec, len(frame), len(frame)) + frame
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
    return data


def frames(kind, with_extras=True):
    recs = []
    for t, p in traffic(with_extras):
        if p == "arp" and kind != 1:
            continue
        frame, ok = link(kind, p)
        if ok:
            recs.append((BASE + t, frame))
    return recs


write("ether_le.pcap", 1, frames(1))
write("ether_be.pcap", 1, frames(1), big=True)
write("null_le.pcap", 0, frames("null_le"))
write("null_be.pcap", 0, frames("null_be"), big=True)
write("sll.pcap", 113, frames(113))
write("sll2.pcap", 276, frames(276))
write("upper_pdu.pcap", 252, frames(252, with_extras=False))

three = [(BASE + 0.0, link(1, udp4(rtp(0x11223344, 96, 1, 0)))[0]),
         (BASE + 0.010, link(1, udp4(rtcp_sr(0x11223344), dport=5005))[0]),
         (BASE + 1.2345, link(1, udp4(rtp(0x11223344, 96, 2, 90)))[0]),
         (BASE + 2.0, link(1, udp4(rtp(0x11223344, 96, 3, 180)))[0])]
write("three.pcap", 1, three)

write("link105.pcap", 105, [])
write("magic.pcap", 1, [], magic=0xA1B23C4E)
write("version.pcap", 1, [], version=(2, 3))
good = write("truncated.pcap", 1, three)
with open(os.path.join(out, "truncated.pcap"), "wb") as f:
    # Cut inside the second record's data; a whole third record follows
    # nothing, so the scan cannot reach the file's end.
    cut = 24 + 16 + len(three[0][1]) + 16 + 10
    f.write(good[:cut])
with open(os.path.join(out, "empty.pcap"), "wb") as f:
    f.write(b"\xd4\xc3\xb2\xa1\x02\x00")

# The same RTP written by another tool: text2pcap from a hex dump.
dump = []
for i in range(6):
    p = rtp(0xABCDEF01, 8, 500 + i, 160 * i, 160)
    dump.append("12:00:%02d.%06d" % (i // 3, (i * 377777) % 1000000))
    dump += ["%06x  %s" % (o, " ".join("%02x" % b for b in p[o:o + 16])) for o in range(0, len(p), 16)]
with open(os.path.join(out, "t2p.txt"), "w") as f:
    f.write("\n".join(dump) + "\n")
for name, extra in (("t2p_v4.pcap", []), ("t2p_v6.pcap", ["-6", "2001:db8::1,2001:db8::2"])):
    subprocess.run(["text2pcap", "-q", "-F", "pcap", "-t", "%H:%M:%S.%f"] + extra +
                   ["-u", "5004,5004", os.path.join(out, "t2p.txt"), os.path.join(out, name)],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
