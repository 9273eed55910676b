#!/usr/bin/python3
"""Independent model of the media servers' wire forms, written from the operations' tables: the
binary value codec (codec byte 0, integers big-endian, strings as a signed 32-bit length and the
bytes, sets and string maps in the framework's string order: shorter first, then bytes), a request
as codec byte, version list (1, 0) and the arguments, a reply as codec byte, the bool, the outputs
and the trailer (the reason text; result parameters only when there are any).

  media_wire_model.py requests [MEMBER]     one line per case: name, command, hex of the arguments;
                                            MEMBER names the session in the Content connect
  media_wire_model.py check CONTENT_ID      reads "name rslt hex" lines (the replies), prints one
                                            "ok name" or "FAIL name: why" line each
"""
import os
import struct
import sys

# The primitives of the value codec, as the Account services' model writes them.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ziz"))
from cloud_wire_model import i16, i32, i64, skey, text  # noqa: E402


def strset(s):
    s = [x.encode() if isinstance(x, str) else x for x in s]
    return i32(len(s)) + b"".join(text(x) for x in sorted(set(s), key=skey))


def strmap(m):
    m = {(k.encode() if isinstance(k, str) else k): (v.encode() if isinstance(v, str) else v) for k, v in m.items()}
    return i32(len(m)) + b"".join(text(k) + text(m[k]) for k in sorted(m, key=skey))


def p2phost(mapped, mport, local, lport):
    return text(mapped) + i32(mport) + text(local) + i32(lport)


HEAD = b"\x00" + i16(1) + i16(0)

# name -> (command, arguments); the Content connect names the session by the member the connect's
# answer held.
def requests(member):
    return [
    ("connect", "connect.Endpoint.Endpoint",
     HEAD + text("pair-py") + strset(["bb", "a", "ccc"]) + strmap({"Client.ArcPort": "4000", "k": "v"})),
    ("p2pNoPeer", "p2pSync.P2pEndpoint.Endpoint", HEAD + p2phost("10.0.0.1", 40000, "192.168.1.2", 5000)),
    ("contentUnknown", "connect.ContentDirect.Content", HEAD + text("Endpoint:x") + strset(["media-session:999999"])),
    ("content", "connect.ContentDirect.Content", HEAD + text("Endpoint:x") + strset([member, "zz"])),
    ("contentReconnect", "reconnect.ContentDirect.Content", HEAD + text("Endpoint:x")),
    ("reconnect", "reconnect.Endpoint.Endpoint", HEAD),
    ("release", "release.Endpoint.Endpoint", HEAD + i64(7) + i64(-9)),
    ]


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("short at %d" % self.pos)
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def boolean(self):
        b = self.take(1)[0]
        if b not in (0, 1):
            raise ValueError("bool byte %d" % b)
        return b == 1

    def text(self):
        return self.take(self.i32())

    def strlist(self):
        return [self.text() for _ in range(self.i32())]

    def end(self):
        if self.pos != len(self.data):
            raise ValueError("%d bytes left" % (len(self.data) - self.pos))


def reply(data):
    r = Reader(data)
    if r.take(1) != b"\x00":
        raise ValueError("codec byte")
    return r


def trailer(r, reason):
    got = r.text()
    if got != reason.encode():
        raise ValueError("reason %r, not %r" % (got, reason))
    r.end()


def ordered(keys):
    return keys == sorted(keys, key=skey)


def check(name, rslt, data, content_id):
    if rslt != 0:
        raise ValueError("result word %#x" % rslt)
    r = reply(data)
    ok = r.boolean()
    if name == "connect":
        if not ok:
            raise ValueError("false")
        results = r.strlist()
        if not ordered(results) or b"r1" not in results or not any(x.startswith(b"media-session:") for x in results):
            raise ValueError("results %r" % results)
        n = r.i32()
        pairs = [(r.text(), r.text()) for _ in range(n)]
        keys = [k for k, _ in pairs]
        want = {b"out.p2p": b"1", b"out.mpathFactor": b"2,3", b"out.directContent": content_id.encode()}
        if not ordered(keys) or dict(pairs) != want:
            raise ValueError("values %r" % pairs)
        trailer(r, "")
    elif name == "p2pNoPeer":
        host = (r.text(), r.i32(), r.text(), r.i32())
        if ok or host != (b"", 0, b"", 0):
            raise ValueError("answer %r %r" % (ok, host))
        trailer(r, "p2p-error:no peer")
    elif name in ("contentUnknown", "contentReconnect"):
        if ok:
            raise ValueError("true")
        trailer(r, "session-error:unknown media session")
    elif name == "reconnect":
        if ok:
            raise ValueError("true")
        trailer(r, "session-error:no session to reconnect")
    elif name in ("content", "release"):
        if not ok:
            raise ValueError("false")
        trailer(r, "")
    else:
        raise ValueError("unknown case")


def main():
    if sys.argv[1:2] == ["requests"] and len(sys.argv) <= 3:
        for name, cmd, data in requests(sys.argv[2] if len(sys.argv) == 3 else "media-session:0"):
            print(name, cmd, data.hex())
        return 0
    if sys.argv[1:2] == ["check"] and len(sys.argv) == 3:
        for line in sys.stdin:
            parts = line.split()
            if len(parts) != 3:
                continue
            name, rslt, data = parts[0], int(parts[1]), bytes.fromhex(parts[2])
            try:
                check(name, rslt, data, sys.argv[2])
                print("ok", name)
            except ValueError as e:
                print("FAIL %s: %s" % (name, e))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
