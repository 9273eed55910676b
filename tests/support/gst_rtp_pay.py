# GStreamer's RTP payloaders as a peer: the frames of a clip go into the
# payloader given, 1/rate s apart, and out as RFC 4571 framed RTP (and, when a
# fourth file is named, as UDP datagrams 5004 -> 5006 in a raw-IP pcap).
#
#   gst_rtp_pay.py KIND CLIP CAPS PAYLOADER OUT.rtp [OUT.pcap]
#
# KIND: h264 / h265 (Annex B, cut into access units), ivf, h263 (pictures at
# their start codes). Prints the number of frames, then (H.264/H.265) the NAL
# unit types the clip holds.
import struct
import sys

import gi

gi.require_version('Gst', '1.0')
from gi.repository import Gst

kind, clip, caps, pay, out = sys.argv[1:6]
pcap = sys.argv[6] if len(sys.argv) > 6 else None
data = open(clip, 'rb').read()
frames, types = [], set()
if kind in ('h264', 'h265'):
    nals, i = [], data.find(b'\x00\x00\x01')
    while i >= 0:
        j = data.find(b'\x00\x00\x01', i + 3)
        nals.append(data[i + 3:] if j < 0 else data[i + 3:j].rstrip(b'\x00'))
        i = j
    # A new access unit at a delimiter, parameter set or SEI, or at a first
    # slice, following a slice.
    slice_seen = False
    for n in nals:
        if kind == 'h264':
            t = n[0] & 0x1F
            is_slice = t in (1, 5)
            first = is_slice and len(n) > 1 and n[1] & 0x80
            opens = t in (6, 7, 8, 9)
        else:
            t = (n[0] >> 1) & 0x3F
            is_slice = t <= 31
            first = is_slice and len(n) > 2 and n[2] & 0x80
            opens = t in (32, 33, 34, 35, 39)
        types.add(t)
        if not frames or (slice_seen and (opens or first)):
            frames.append(b'')
            slice_seen = False
        frames[-1] += b'\x00\x00\x00\x01' + n
        slice_seen |= is_slice
elif kind == 'ivf':
    pos = int.from_bytes(data[6:8], 'little')
    while pos + 12 <= len(data):
        n = int.from_bytes(data[pos:pos + 4], 'little')
        frames.append(data[pos + 12:pos + 12 + n])
        pos += 12 + n
else:  # h263: pictures start with a byte-aligned 22-bit start code
    starts = [i for i in range(len(data) - 2)
              if data[i] == 0 and data[i + 1] == 0 and (data[i + 2] & 0xFC) == 0x80]
    starts.append(len(data))
    frames = [data[a:b] for a, b in zip(starts, starts[1:])]

Gst.init(None)
p = Gst.parse_launch('appsrc name=src format=time caps="%s" ! %s ! rtpstreampay ! filesink location=%s'
                     % (caps, pay, out))
src = p.get_by_name('src')
p.set_state(Gst.State.PLAYING)
for k, f in enumerate(frames):
    b = Gst.Buffer.new_wrapped(f)
    b.pts = k * Gst.SECOND // 10
    b.duration = Gst.SECOND // 10
    src.emit('push-buffer', b)
src.emit('end-of-stream')
msg = p.get_bus().timed_pop_filtered(20 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
p.set_state(Gst.State.NULL)
if not msg or msg.type != Gst.MessageType.EOS:
    sys.exit('gstreamer failed')

if pcap:
    d, pos, n = open(out, 'rb').read(), 0, 0
    with open(pcap, 'wb') as f:
        f.write(struct.pack('<IHHiIII', 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
        while pos + 2 <= len(d):
            size = d[pos] << 8 | d[pos + 1]
            rtp = d[pos + 2:pos + 2 + size]
            pos += 2 + size
            udp = struct.pack('>HHHH', 5004, 5006, 8 + len(rtp), 0) + rtp
            ip = struct.pack('>BBHHHBBH4s4s', 0x45, 0, 20 + len(udp), 0, 0, 64, 17, 0,
                             b'\x7f\x00\x00\x01', b'\x7f\x00\x00\x01') + udp
            f.write(struct.pack('<IIII', n // 100, n % 100 * 10000, len(ip), len(ip)) + ip)
            n += 1
print(len(frames))
if types:
    print(' '.join(str(t) for t in sorted(types)))
