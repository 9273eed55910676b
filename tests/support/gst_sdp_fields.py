#!/usr/bin/python3
"""Prints what GStreamer's SDP reader (GstSdp) finds in an SDP file, one field
per line, in the form the SDP parser tests print their own record:

  v=0 | o=user|id|version|net|addrtype|addr | s= i= u= e= p= |
  c=net|addrtype|addr | b=type|value | k=text | a=text |
  m=media|port|count|proto|formats  followed by  mi= mc= mb= mk= ma=

GstSdp keeps no t=, r= or z= lines, so none are printed. Texts are printed with
their outer blanks trimmed, as our reader keeps them (GstSdp keeps them). Usage:
  gst_sdp_fields.py FILE...   (one block per file, each ended by "--")
"""
import sys

import gi

gi.require_version("GstSdp", "1.0")
from gi.repository import GstSdp  # noqa: E402


def trim(text):
    return text.strip(" \t")


def conn(c):
    addr = c.address or ""
    if c.ttl:
        addr += "/%d" % c.ttl
    if c.addr_number > 1:
        addr += "/%d" % c.addr_number
    return "%s|%s|%s" % (c.nettype or "", c.addrtype or "", addr)


def attr(a):
    return trim(a.key + (":" + a.value if a.value else ""))


def key(k):
    if not k.type:
        return None
    return trim(k.type + (":" + k.data if k.data else ""))


def dump(text):
    res, m = GstSdp.SDPMessage.new_from_text(text)
    if res != GstSdp.SDPResult.OK:
        return ["error"]
    out = []
    if m.get_version():
        out.append("v=" + m.get_version())
    o = m.get_origin()
    if o.username is not None:
        out.append("o=%s|%d|%d|%s|%s|%s" % (o.username, int(o.sess_id), int(o.sess_version),
                                           o.nettype, o.addrtype, o.addr))
    for tag, val in (("s", m.get_session_name()), ("i", m.get_information()), ("u", m.get_uri())):
        if val is not None:
            out.append(tag + "=" + trim(val))
    out += ["e=" + trim(m.get_email(i)) for i in range(m.emails_len())]
    out += ["p=" + trim(m.get_phone(i)) for i in range(m.phones_len())]
    c = m.get_connection()
    if c.nettype is not None:
        out.append("c=" + conn(c))
    for i in range(m.bandwidths_len()):
        b = m.get_bandwidth(i)
        out.append("b=%s|%d" % (b.bwtype, b.bandwidth))
    k = key(m.get_key())
    if k is not None:
        out.append("k=" + k)
    out += ["a=" + attr(m.get_attribute(i)) for i in range(m.attributes_len())]
    for i in range(m.medias_len()):
        md = m.get_media(i)
        fmts = " ".join(md.get_format(j) for j in range(md.formats_len()))
        out.append("m=%s|%d|%d|%s|%s" % (md.get_media(), md.get_port(), md.get_num_ports(),
                                         md.get_proto(), fmts))
        if md.get_information() is not None:
            out.append("mi=" + trim(md.get_information()))
        out += ["mc=" + conn(md.get_connection(j)) for j in range(md.connections_len())]
        for j in range(md.bandwidths_len()):
            b = md.get_bandwidth(j)
            out.append("mb=%s|%d" % (b.bwtype, b.bandwidth))
        k = key(md.get_key())
        if k is not None:
            out.append("mk=" + k)
        out += ["ma=" + attr(md.get_attribute(j)) for j in range(md.attributes_len())]
    return out


for path in sys.argv[1:]:
    with open(path, encoding="utf-8") as f:
        print("\n".join(dump(f.read()) + ["--"]))
