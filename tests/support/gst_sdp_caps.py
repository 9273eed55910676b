#!/usr/bin/python3
"""Prints the RTP caps GStreamer's SDP reader (GstSdp) derives from the first
media section of an SDP file: one line per payload type of its m= line,
"PT caps", with the media's attributes merged in as GStreamer's RTP elements
take them. Usage: gst_sdp_caps.py FILE
"""
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstSdp", "1.0")
from gi.repository import Gst, GstSdp  # noqa: E402

Gst.init(None)
with open(sys.argv[1], encoding="utf-8") as f:
    res, message = GstSdp.SDPMessage.new_from_text(f.read())
if res != GstSdp.SDPResult.OK or message.medias_len() < 1:
    print("error")
    sys.exit(1)
media = message.get_media(0)
for i in range(media.formats_len()):
    pt = int(media.get_format(i))
    caps = media.get_caps_from_media(pt)
    if caps is None:
        print(pt, "none")
        continue
    media.attributes_to_caps(caps)
    print(pt, caps.get_structure(0).to_string())
