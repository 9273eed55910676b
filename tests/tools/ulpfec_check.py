# RED/ULPFEC on the wire of a video call, for video_call_test.sh:
#   ulpfec_check.py rows.csv map.txt RED_PT FEC_PT FPS
# rows.csv holds "seq,udp payload" per RTP packet (tshark), map.txt the
# number of each picture the receiver wrote. Every RTP packet is RED with one
# block; the blocks carry media and ULPFEC; each ULPFEC packet whose media
# all went out XORs them as RFC 5109 says; one that names a single packet
# that never went out rebuilds a time stamp between its neighbours'; and a
# picture with a packet that never went out still arrives (without resends
# only FEC rebuilds it).
import sys
rows, mapping, red_pt, fec_pt, fps = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
packets, order, last = {}, [], None   # order: sequence numbers unwrapped, as sent
for line in open(rows):
    if line.strip():
        seq, payload = line.split(",")
        seq = int(seq)
        if seq in packets:
            continue
        packets[seq] = bytes.fromhex(payload.strip().replace(":", ""))
        last = seq if last is None else last + ((seq - last + 0x8000) & 0xFFFF) - 0x8000
        order.append(last)
assert packets, "no RTP on the wire"


def header_len(p):
    h = 12 + 4 * (p[0] & 0x0F)
    return h + (4 + 4 * (p[h + 2] << 8 | p[h + 3]) if p[0] & 0x10 else 0)

media, fec, blocks = {}, {}, set()
for s, p in packets.items():
    assert p[1] & 0x7F == red_pt, f"packet {s} is not RED"
    h = header_len(p)
    assert not p[h] & 0x80, "one block per RED packet"
    blocks.add(p[h] & 0x7F)
    inner = bytes([p[0], (p[1] & 0x80) | (p[h] & 0x7F)]) + p[2:h] + p[h + 1:]
    (fec if p[h] & 0x7F == fec_pt else media)[s] = inner
assert fec_pt in blocks and len(blocks) == 2, f"RED blocks {sorted(blocks)}"

# RFC 5109: each ULPFEC packet XORs the packets its mask names. One whose
# media all went out is checked; one that names a single media packet that
# never went out gives that packet's time stamp (the XOR of its own with the
# others'), so the picture it belonged to is known even when the packet was
# its first or last one.
checked, recoverable = 0, {}   # recoverable: lost sequence number -> time stamp
for s, p in fec.items():
    f = p[header_len(p):]
    long_mask = f[0] & 0x40
    base = f[2] << 8 | f[3]
    protection = f[10] << 8 | f[11]
    mask = int.from_bytes(f[12:18] if long_mask else f[12:14], "big")
    bits = 48 if long_mask else 16
    names = [(base + i) & 0xFFFF for i in range(bits) if mask >> (bits - 1 - i) & 1]
    missing = [n for n in names if n not in media]
    if not names or len(missing) > 1:
        continue
    head, ts, length = bytearray(2), 0, 0
    body = bytearray(protection)
    for n in names:
        if n in missing:
            continue
        m = media[n]
        head[0] ^= m[0]; head[1] ^= m[1]
        ts ^= int.from_bytes(m[4:8], "big")
        length ^= len(m) - 12
        for i, b in enumerate(m[12:12 + protection]):
            body[i] ^= b
    if missing:
        ts ^= int.from_bytes(f[4:8], "big")
        assert recoverable.setdefault(missing[0], ts) == ts, f"FEC {s}: time stamp of {missing[0]}"
        continue
    assert (f[0] & 0x3F, f[1]) == (head[0] & 0x3F, head[1]), f"FEC {s}: P, X, CC, M and PT recovery"
    assert int.from_bytes(f[4:8], "big") == ts, f"FEC {s}: time stamp recovery"
    assert (f[8] << 8 | f[9]) == length, f"FEC {s}: length recovery"
    assert f[18 if long_mask else 14:] == bytes(body), f"FEC {s}: payload"
    checked += 1
assert checked >= 1, "no FEC packet with all its media on the wire"

# A media packet that never went out: the picture it belonged to arrives only
# when the receiver rebuilt it, there being no resends. The picture is known
# from a ULPFEC packet that can rebuild it, or, for one between two packets
# of one picture (its predecessor is media without the marker), from those.
order = sorted(o for o in order if o & 0xFFFF in media)
start = int.from_bytes(media[order[0] & 0xFFFF][4:8], "big")   # picture 0, the first key frame
received = {int(line) for line in open(mapping)}


def picture(ts):
    return round(((ts - start) & 0xFFFFFFFF) / 90 * fps / 1000)


lost = {}   # picture -> its lost packets
for a, b in zip(order, order[1:]):
    ma, mb = media[a & 0xFFFF], media[b & 0xFFFF]
    ta, tb = int.from_bytes(ma[4:8], "big"), int.from_bytes(mb[4:8], "big")
    for s in range(a + 1, b):
        s &= 0xFFFF
        if s in recoverable:
            # No B-frames: time stamps do not fall along the sequence numbers.
            assert (recoverable[s] - ta) & 0xFFFFFFFF <= (tb - ta) & 0xFFFFFFFF, \
                f"FEC rebuilds {s} with time stamp {recoverable[s]}, not between {ta} and {tb}"
            lost.setdefault(picture(recoverable[s]), []).append(s)
        elif s not in fec and not ma[1] & 0x80 and ta == tb:
            lost.setdefault(picture(ta), []).append(s)
rebuilt = sorted(p for p in lost if p in received)
print(f"{len(media)} media and {len(fec)} FEC packets, {checked} FEC packets XOR-checked, "
      f"{len(recoverable)} lost packets FEC can rebuild, {len(lost)} pictures with a lost packet, "
      f"{len(rebuilt)} of them arrived: {rebuilt}")
assert rebuilt, "no picture rebuilt from FEC"
