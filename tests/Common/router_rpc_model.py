#!/usr/bin/python3
"""Independent writer of the router service's request and reply bodies, from the operations'
tables: binary value encoding (type byte 0), big-endian, strings as a 32-bit length and bytes.

  router_rpc_model.py requests   one line per operation: name, version, hex of the request body
  router_rpc_model.py replies    one line per operation: name, result code, hex of a reply body
  router_rpc_model.py arc        channelBind request arguments and its replies
  router_rpc_model.py auth NONCE SECRET   the "accessAuth" value
  router_rpc_model.py unreach CODE ADDR   hex of an unreachable notice's body (code 2 or 3)
  router_rpc_model.py chanunreach NUMBER   hex of a channel-unreachable notice's body (code 6)
"""
import hashlib
import struct
import sys


def i32(v):
    return struct.pack(">i", v)


def i16(v):
    return struct.pack(">h", v)


def u16(v):
    return struct.pack(">H", v)


def f64(v):
    return struct.pack(">d", v)


def text(s):
    b = s.encode()
    return struct.pack(">I", len(b)) + b


def boolean(v):
    return b"\x01" if v else b"\x00"


def head(version):
    # Stream type, then the version list of the request: count 1 and the version.
    return b"\x00" + i16(1) + i16(version)


def level_cost(a, b, c, d):
    return u16(a) + u16(b) + u16(c) + u16(d)


def int_str_map(m):
    return i32(len(m)) + b"".join(i32(k) + text(v) for k, v in sorted(m.items()))


def str_vec(v):
    return i32(len(v)) + b"".join(text(s) for s in v)


def path_quality(name, delay, send_loss, recv_loss):
    return text(name) + i32(delay) + i16(send_loss) + i16(recv_loss)


# The inputs the C++ test passes, in table order.
REQUESTS = [
    ("clientLoad", 1, f64(116.25) + f64(-39.5)),
    ("clientResolveHosts", 0, text("arc@room.example")),
    ("clientConnect1", 0, i32(11) + i32(-22) + i32(33)),
    ("clientConnect2", 0, i32(11) + i32(-22) + i32(33) + i32(44) + i32(55)),
    ("clientConnect3", 0, i32(11) + i32(-22)),
    ("clientConnect4", 0, i32(11) + i32(-22) + i32(44) + i32(55)),
    ("clientReport", 0, i32(11) + i32(-22) + f64(0.125) + f64(1e10) + i32(7) + struct.pack(">q", 1 << 40)),
    ("clientPortStates", 0, i32(9) + i32(100) + i32(200)),
    ("clientPathQualitys", 0, i32(3) + i32(70001) + i32(2)),
    ("clientUploadLog", 0, text("line 1\nline 2")),
    ("clientChannelBind", 0, b"".join(i32(v) for v in (1, 2, 3, 4, 5, 6, 7, 8, 9, -10))),
]

# A reply of every operation: result, outputs, then an empty trailer (no reason, no parameters).
ROUTERS = {1: "udp -h 127.0.0.1 -p 9001", 3: "tcp -h 127.0.0.1 -p 9003"}
TRAILER = text("")
REPLIES = [
    ("clientLoad", 1, boolean(True) + int_str_map(ROUTERS) + text("group-b")),
    ("clientLoad", 0, boolean(True) + int_str_map(ROUTERS)),
    ("clientResolveHosts", 0, boolean(True) + str_vec(["127.0.0.5", "127.0.0.6"])),
    ("clientConnect1", 0, boolean(True) + i32(70001)),
    ("clientConnect2", 0, boolean(True) + i32(70001) + level_cost(1, 2, 3, 65535) + level_cost(5, 6, 7, 8)
     + text("udp -h 127.0.0.1 -p 9002")),
    ("clientConnect3", 0, boolean(True) + i32(7) + i32(70001)),
    ("clientConnect4", 0, boolean(True) + i32(7) + i32(70001) + level_cost(1, 2, 3, 65535) + level_cost(5, 6, 7, 8)
     + text("udp -h 127.0.0.1 -p 9002")),
    ("clientPortStates", 0, boolean(True) + int_str_map({100: "open", 150: "bound"})),
    ("clientPathQualitys", 0, boolean(True) + text("via-3") + i32(2) + path_quality("r3", 40, 1, 2)
     + path_quality("p2p", -1, -1, 300)),
    ("clientUploadLog", 0, boolean(False)),
    ("clientChannelBind", 0, boolean(True) + i32(0x1234) + i32(30000)),
]


def main():
    mode = sys.argv[1]
    if mode == "requests":
        for name, version, body in REQUESTS:
            print(name, version, (head(version) + body).hex())
    elif mode == "replies":
        for name, rslt, body in REPLIES:
            print(name, rslt, (b"\x00" + body + TRAILER).hex())
    elif mode == "arc":
        # Arguments after the version list, the reply at version 0 (true), the version answer.
        print("args", 0, (b"\x00" + b"".join(i32(v) for v in (5, 1, 7, 70001, 40, 3, 70002, 41, 0x55, 9000))).hex())
        print("reply", 0, (b"\x00" + boolean(True)).hex())
        print("versions", 0x10000, (b"\x00" + i16(1) + i16(0)).hex())
    elif mode == "auth":
        nonce, secret = sys.argv[2], sys.argv[3]
        digest = hashlib.md5((nonce + "wexoarc" + secret).encode()).hexdigest()
        print(nonce + "%" + digest[4:12])
    elif mode == "unreach":
        code, addr = int(sys.argv[2]), sys.argv[3]
        text = {2: "wexo-unreach-host-2", 3: "wexo-unreach-port-3"}[code]
        print((bytes([code]) + hashlib.md5((addr + text).encode()).hexdigest().encode()).hex())
    elif mode == "chanunreach":
        number = struct.pack(">i", int(sys.argv[2]))
        digest = hashlib.md5(number + b"wexo-unreach-chan-6").hexdigest().encode()
        print((b"\x06" + number + digest).hex())
    else:
        sys.exit("unknown mode")


main()
