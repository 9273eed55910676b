#!/usr/bin/python3
"""GStreamer's Opus RTP elements as a peer. Packets go in and out as 2-byte
big-endian lengths each followed by one RTP packet.

  gst_opus_rtp.py depay CAPS IN OUT.raw
      IN's packets through rtpopusdepay and opusdec under the RTP caps CAPS
      (as GstSdp makes them from a description); OUT.raw gets the sound as
      signed 16-bit mono at 48 kHz. Prints the number of samples.
  gst_opus_rtp.py pay PT SECONDS OUT
      A 700 Hz tone through opusenc (20 ms frames) and rtpopuspay with
      payload type PT. Prints the caps of its packets.
"""
import struct
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

Gst.init(None)


def run(pipeline, sink, on_sample):
    sink.connect("new-sample", lambda s: (on_sample(s.emit("pull-sample")), Gst.FlowReturn.OK)[1])
    pipeline.set_state(Gst.State.PLAYING)
    msg = pipeline.get_bus().timed_pop_filtered(60 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if msg is None or msg.type == Gst.MessageType.ERROR:
        print("error", msg.parse_error()[0].message if msg else "timeout")
        sys.exit(1)


def depay(caps, path, out):
    data = open(path, "rb").read()
    p = Gst.parse_launch(
        "appsrc name=src format=time ! rtpopusdepay ! opusdec ! audioconvert ! audioresample ! "
        "audio/x-raw,format=S16LE,channels=1,rate=48000 ! appsink name=sink emit-signals=true sync=false"
    )
    src = p.get_by_name("src")
    src.set_property("caps", Gst.Caps.from_string(caps))
    pcm = bytearray()

    def take(sample):
        b = sample.get_buffer()
        pcm.extend(b.extract_dup(0, b.get_size()))

    at = 0
    while at + 2 <= len(data):
        n = struct.unpack(">H", data[at:at + 2])[0]
        src.emit("push-buffer", Gst.Buffer.new_wrapped(data[at + 2:at + 2 + n]))
        at += 2 + n
    src.emit("end-of-stream")
    run(p, p.get_by_name("sink"), take)
    open(out, "wb").write(pcm)
    print(len(pcm) // 2)


def pay(pt, seconds, out):
    p = Gst.parse_launch(
        "audiotestsrc wave=sine freq=700 volume=0.25 samplesperbuffer=960 num-buffers=%d ! "
        "audio/x-raw,rate=48000,channels=1 ! opusenc frame-size=20 ! rtpopuspay pt=%d name=pay ! "
        "appsink name=sink emit-signals=true sync=false" % (int(float(seconds) * 50), int(pt))
    )
    packets = bytearray()
    caps = []

    def take(sample):
        if not caps:
            caps.append(sample.get_caps().to_string())
        b = sample.get_buffer()
        d = b.extract_dup(0, b.get_size())
        packets.extend(struct.pack(">H", len(d)) + d)

    run(p, p.get_by_name("sink"), take)
    open(out, "wb").write(packets)
    print(caps[0] if caps else "")


if sys.argv[1] == "depay":
    depay(*sys.argv[2:5])
else:
    pay(*sys.argv[2:5])
