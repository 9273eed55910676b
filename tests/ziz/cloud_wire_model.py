#!/usr/bin/python3
"""Independent model of the cloud services' wire forms, written from the operations' and records'
tables: binary value codec (a stream opens with the codec byte 0), integers big-endian, strings
and streams as a signed 32-bit length and the bytes, string-keyed maps and sets in the order of
the framework's strings (shorter first, then unsigned bytes).

  cloud_wire_model.py vectors     one line per case: name, hex of the bytes
  cloud_wire_model.py roundtrip   reads "Type hex" lines; reads each value (all bytes, or ERROR)
                                  and prints "Type hex" of the value written again
"""
import struct
import sys


def i16(v):
    return struct.pack(">h", v)


def i32(v):
    return struct.pack(">i", v)


def i64(v):
    return struct.pack(">q", v)


def text(b):
    if isinstance(b, str):
        b = b.encode()
    return i32(len(b)) + b


def boolean(v):
    return b"\x01" if v else b"\x00"


def skey(b):
    """The framework's string order."""
    return (len(b), b)


def head():
    # Codec byte, then the version list of one entry, version 0.
    return b"\x00" + i16(1) + i16(0)


# ------------------------------------------------------------------ readers and writers


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("read stream failed")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def i16(self):
        return struct.unpack(">h", self.take(2))[0]

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def i64(self):
        return struct.unpack(">q", self.take(8))[0]

    def boolean(self):
        return self.take(1)[0] != 0

    def text(self):
        return self.take(self.i32())


def read_strstrmap(r):
    m = {}
    for _ in range(max(0, r.i32())):
        k = r.text()
        v = r.text()
        m.setdefault(k, v)
    return m


def write_strstrmap(m):
    return i32(len(m)) + b"".join(text(k) + text(m[k]) for k in sorted(m, key=skey))


def read_map(r, read_key, read_value):
    m = {}
    for _ in range(max(0, r.i32())):
        k = read_key(r)
        v = read_value(r)
        m.setdefault(k, v)
    return m


def write_map(m, order, write_key, write_value):
    return i32(len(m)) + b"".join(write_key(k) + write_value(m[k]) for k in sorted(m, key=order))


# Account
def read_request(r):
    return (r.text(), r.text(), read_strstrmap(r))


def write_request(v):
    return text(v[0]) + text(v[1]) + write_strstrmap(v[2])


def read_reply(r):
    return (r.i32(), r.text())


def write_reply(v):
    return i32(v[0]) + text(v[1])


def read_request_map(r):
    return read_map(r, Reader.i32, read_request)


def write_request_map(m):
    return write_map(m, lambda k: k, i32, write_request)


def read_reply_map(r):
    return read_map(r, Reader.i32, read_reply)


def write_reply_map(m):
    return write_map(m, lambda k: k, i32, write_reply)


TYPES = {
    "Account.SessionStatus": (lambda r: read_map(r, Reader.text, Reader.i32),
                              lambda m: write_map(m, skey, text, i32)),
    "Account.RequestMap": (read_request_map, write_request_map),
    "Account.ReplyMap": (read_reply_map, write_reply_map),
    "Account.SwapCalls": (lambda r: tuple(r.i32() for _ in range(6)) + (read_request_map(r), read_reply_map(r)),
                          lambda v: b"".join(i32(x) for x in v[:6]) + write_request_map(v[6]) + write_reply_map(v[7])),
    "Account.Message": (lambda r: (r.text(), read_strstrmap(r), r.text()),
                        lambda v: text(v[0]) + write_strstrmap(v[1]) + text(v[2])),
    "Endpoint.P2pHost": (lambda r: (r.text(), r.i32(), r.text(), r.i32()),
                         lambda v: text(v[0]) + i32(v[1]) + text(v[2]) + i32(v[3])),
    "Endpoint.EndpointStatistics": (lambda r: (r.i16(), r.i64(), r.i64()),
                                    lambda v: i16(v[0]) + i64(v[1]) + i64(v[2])),
    "Status.StatusTimes": (lambda r: read_map(r, Reader.text, lambda r2: (r2.text(), r2.i64())),
                           lambda m: write_map(m, skey, text, lambda v: text(v[0]) + i64(v[1]))),
    "User.Relation": (lambda r: (r.text(), r.text()), lambda v: text(v[0]) + text(v[1])),
    "User.Relations": (lambda r: set((r.text(), r.text()) for _ in range(max(0, r.i32()))),
                       lambda s: i32(len(s)) + b"".join(
                           text(t) + text(i) for t, i in sorted(s, key=lambda x: (skey(x[0]), skey(x[1]))))),
    "User.RelationsWithAuthInfo": (
        lambda r: set((r.text(), r.text(), r.boolean()) for _ in range(max(0, r.i32()))),
        lambda s: i32(len(s)) + b"".join(text(t) + text(i) + boolean(a) for t, i, a in
                                         sorted(s, key=lambda x: (skey(x[0]), skey(x[1]), x[2])))),
    "User.AuthMode": (lambda r: (r.text(), read_strstrmap(r)), lambda v: text(v[0]) + write_strstrmap(v[1])),
    "User.RelationsMap": (lambda r: read_map(r, Reader.text, lambda r2: (r2.text(), r2.text())),
                          lambda m: write_map(m, skey, text, lambda v: text(v[0]) + text(v[1]))),
}


def relations(pairs):
    return TYPES["User.Relations"][1](set((t.encode(), i.encode()) for t, i in pairs))


def account_rows():
    """The Account operations and the Client module's calls: requests, and reply bodies without the
    trailer the server call appends."""
    tm = TYPES["Account.SwapCalls"][1]
    msg = lambda t, c: b"\x00" + text(t) + write_strstrmap({}) + text(c)
    batch = tm((1, 2, 3, 4, 5, 6,
                {7: (b"echo.Echo.Cloud", b"\x00\x00\x01", {b"id": b"#Echo"})},
                {9: (0, b"\x00\x01")}))
    true = b"\x00" + boolean(True)
    return [
        ("getAppConfigs", head() + text("key1")),
        ("getAppConfigs_reply", true + write_strstrmap({b"DomainName": b"r", b"CC": b"86"}) + text("e") + text("a") +
         text("u")),
        ("getAccountStatus", head() + text("[uid:u1@r]")),
        ("getAccountStatus_reply", true + write_map({b"s10": 1, b"s1": 2}, skey, text, i32)),
        ("loginSession", head() + text("[uid:u1@r]") + text("s1") +
         write_strstrmap({b"DeviceInfo.CC": b"86", b"__appKey": b"k"})),
        ("loginSession_reply", true + text("u1") + text("t0k") + write_strstrmap({b"mainAccount": b"m"})),
        ("logoutSession_body", true),
        ("swapCalls", head() + text("u1") + text("s1") + batch),
        ("swapCalls_reply", true + batch + write_strstrmap({})),
        ("setSessionProps", head() + text("u1") + text("s1") + write_strstrmap({b"b": b"2", b"a": b"1"})),
        ("getOfflineMessages", head() + text("u1") + text("s1") + i64(-1) + i32(100)),
        ("getOfflineMessages_reply", true + i32(2) + i64(3) + text(msg("t", "c")) + i64(10) + text(msg("u", "")) +
         i64(10)),
        ("sendOnlineMessage", head() + text("[uid:u2@r]") + text("t") + write_strstrmap({b"k": b"v"}) + text("c")),
        ("registerAlive", head() + text("u1") + text("s1") + i64(1700000000000) + i32(180)),
        ("checkAlive", head()),
        ("checkAlive_reply", true + i32(180)),
        ("checkAlive_reply_false", b"\x00" + boolean(False) + i32(0)),
        ("notifyCalls", head() + i64(7) + write_strstrmap({b"why": b"calls"})),
        ("notifyDisconnect", head() + text("server-kick-off:admin:1")),
        ("recvOnlineMessage", head() + text("chat") + write_strstrmap({b"text": b"hi"}) + text("body")),
        ("moreOfflineMessages", head() + i64(41)),
        ("version1", b"\x00" + i16(1) + i16(1)),
        ("version_reply", b"\x00" + i16(1) + i16(0)),
    ]


def vectors():
    rows = [
        ("logoutSession", head() + text("u1") + text("s1")),
        ("logoutSession_reply", b"\x00" + boolean(True) + text("")),
        ("swapCalls_empty", b"\x00" + i32(0) * 6 + i32(0) + i32(0)),
        ("bindRelation", head() + text("username") + text("abc")),
        ("getRegisterInfo", head() + text("username") + text("abc")),
        ("getRegisterInfo_reply", b"\x00" + boolean(True) + i32(4) + text("")),
        ("createUser", head() + i32(0) + text("x") + boolean(False) + i32(0)),
        ("requestAuth", head() + text("username") + text("abc") + text("dev-1") + text("rsaAuth") + i32(0)),
        ("p2pSync", head() + text("ab") + i32(1) + text("") + i32(2)),
        ("release", head() + i16(0) + i64(0) + i64(0)),
        ("release_negative", head()),
        ("reconnect", head()),
        ("getRelations", head()),
        ("setStatus", head() + text("a") + text("b") + i64(0)),
        ("setStatuses_empty", head() + i32(0)),
        ("setStatuses", head() + i32(2) + text("a") + text("y") + i64(1) + text("b") + text("x") + i64(2)),
        ("deleteUser", head() + i32(-1)),
        ("relations", b"\x00" + relations([("phone", "1"), ("qq", "2"), ("email", "3")])),
        ("relations_twice", b"\x00" + relations([("phone", "1"), ("phone", "1")])),
    ] + account_rows()
    for name, data in rows:
        print(name, data.hex())


def roundtrip():
    for line in sys.stdin:
        parts = line.split()
        if len(parts) != 2:
            continue
        name, hexdata = parts
        data = bytes.fromhex(hexdata)
        read, write = TYPES[name]
        try:
            if data[:1] != b"\x00":
                raise ValueError("codec byte")
            r = Reader(data)
            r.pos = 1
            value = read(r)
            if r.pos != len(data):
                raise ValueError("bytes left")
            print(name, (b"\x00" + write(value)).hex())
        except (ValueError, KeyError):
            print(name, "ERROR")


if __name__ == "__main__":
    mode = sys.argv[1] if len(sys.argv) > 1 else ""
    if mode == "vectors":
        vectors()
    elif mode == "roundtrip":
        roundtrip()
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
