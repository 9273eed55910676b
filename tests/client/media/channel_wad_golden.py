#!/usr/bin/python3
# The control messages' payloads written with struct from their layout, one
# "NAME WADID HEX" line per message, for the channel's golden test:
#   level items: >H index, byte (layer 0 << 4 | layer 1), byte (2 << 4 | 3),
#   byte 0x80 when a key frame is needed.
#   channel_wad_golden.py SCREEN_FPS SCREEN_BITRATE
import struct
import sys

screen_fps, screen_bitrate = int(sys.argv[1]), int(sys.argv[2])


def item(index, levels, key):
    return struct.pack(">HBBB", index, levels[0] << 4 | levels[1], levels[2] << 4 | levels[3], 0x80 if key else 0)


def line(name, wad, payload):
    print(name, wad, payload.hex())


line("twice", 1, item(5, (3, 2, 0, 0), True))
# 3, 7 and 9 asked one after the other; then 7 withdrawn.
line("ask3", 1, item(3, (1, 0, 0, 0), True))
line("ask7", 1, item(3, (1, 0, 0, 0), False) + item(7, (2, 2, 0, 0), True))
line("ask9", 1, item(3, (1, 0, 0, 0), False) + item(7, (2, 2, 0, 0), False) + item(9, (0, 4, 0, 0), True))
line("withdraw7", 1, item(7, (0, 0, 0, 0), False) + item(3, (1, 0, 0, 0), False) + item(9, (0, 4, 0, 0), False))
# 250 actors 1..250 at level 6 of layer 0, the last one new.
items = [item(i, (6, 0, 0, 0), i == 250) for i in range(1, 251)]
line("many1", 1, b"".join(items[:203]))
line("many2", 1, b"".join(items[203:]))
line("screen", 2, item(0, (9, 0, 0, 0), True))
line("fps", 3, struct.pack(">B", 15))
line("audio", 4, struct.pack(">B", 0))
line("mos", 6, bytes([1, 2, 3, 4, 5]))
line("codec", 9, struct.pack(">B", 2))
line("protect", 10, struct.pack(">B", 1))
line("asscreen", 11, struct.pack(">BBI", 1, screen_fps, screen_bitrate))
line("adaptive", 12, struct.pack(">BI", 0, 800000))
line("reset", 1, b"")
