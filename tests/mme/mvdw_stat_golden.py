#!/usr/bin/python3
"""Writes the video statistics templates (full, sent, received) built from
their row lists: 34 characters a row, the value N/A at column 18, CR LF.
A label with "sub" is a sub-row (four blanks); "header" rows carry no value."""
import sys

FULL = [
    ("Sent Statistics:", "header"), "Packets:", "Lost:", "Lost Ratio:", "Jitter:", "FPS/Key-F/SLI-F:",
    "Resolution:", "Bitrate(Total):", ("Cdc/Set:", "sub"), ("FEC:", "sub"), ("NACK:", "sub"),
    ("redNum:", "sub"), ("QP:", "sub"), "Codec:", "SpMos:", "PSNR:", "EncodeTime:",
    ("Received Statistics:", "header"), "Packets:", "Lost:", "Lost Ratio:", "Jitter:", "Framerate:",
    "Resolution:", "Bitrate:", "Codec:", "PvMos:", "DecodeTime:",
    ("General Statistics:", "header"), "Capture Res:", "Capture Fr:", "Render Fr:", "RTT:",
    "Netw Status:", "CPU Load:",
    ("Configuration:", "header"), "Capture:", "Local IP:", "Local Port:", "Remote IP:", "Remote Port:",
    "RTCP Mux:", "SRTP:", "Codec:", "Payload:", "Bitrate:", "Framerate:", "Resolution:", "Auto Fallback:",
    "FEC:", "FIR:", "Key Interval:", ("Repeat:", "sub"), "NACK:", "RTX:", "TMMBR:", "RPSI:", "Small NALU:",
    "ARS:", ("BR Min:", "sub"), ("BR Max:", "sub"), ("FR Min:", "sub"), ("FR Max:", "sub"), "Res. Ctrl:",
    "Res. Mode:", "Fr Ctrl:", "CPU Load Ctrl:", ("Target:", "sub"), "Bw Efficient:", "Error Conceal:",
    "Enhance color:", "Boost bright:", "Boost contrast:", "RTP Ext:", "Render Name:",
]
SENT = ["Packets:", "Capture Res:", "Capture Fr:", "FPS/IDR:", "Resolution:", "Bitrate/Setrate:",
        ("QP:", "sub"), "EncodeTime:", "Codec:"]
RECV = ["Packets:", "Bitrate:", "FPS/FIR:", "Resolution:", "Render FR:", "DecodeTime:", "Codec:", "PvMos:"]


def text(rows):
    out = []
    for r in rows:
        label, kind = (r, "") if isinstance(r, str) else r
        if kind == "header":
            line = label.ljust(34)
        else:
            line = ((" " * 4 if kind == "sub" else " " * 2) + label).ljust(18) + "N/A"
            line = line.ljust(34)
        assert len(line) == 34, label
        out.append(line + "\r\n")
    return "".join(out)


assert (len(FULL), len(SENT), len(RECV)) == (75, 9, 8)
for name, rows in zip(sys.argv[1:4], (FULL, SENT, RECV)):
    with open(name, "w", newline="") as f:
        f.write(text(rows))
