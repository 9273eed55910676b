#!/usr/bin/python3
"""An independent peer of the actor protocol, written with pyzmq and struct
from the frame tables alone, for the actor tests.

  actor_peer.py server HOST ROUTER_PORT PUB_PORT SUB_PORT UDP_PORT
      an actor server for our actor "alice" (path "/room"); the test drives
      alice through the steps below as the callbacks arrive.
  actor_peer.py client TCP_ENDPOINT UDP_PORT
      an actor "py" on our test actor server, talking to our actor "c".

Every frame received is compared byte for byte with what the tables say; the
first difference ends the script with status 1 and says which. "OK" on
standard output when the whole conversation went as expected.
"""
import socket
import struct
import sys
import time

import zmq

TIMEOUT = 10.0


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def expect_frames(sock, want, what, skip=lambda f: False):
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end:
        if sock.poll(100):
            got = sock.recv_multipart()
            if skip(got):
                continue
            if got != want:
                fail("%s: got %r, want %r" % (what, got, want))
            return
    fail(what + ": nothing came")


def expect_datagram(udp, want, what, skip=lambda d: False):
    end = time.monotonic() + TIMEOUT
    while time.monotonic() < end:
        udp.settimeout(max(0.01, end - time.monotonic()))
        try:
            data, addr = udp.recvfrom(4096)
        except socket.timeout:
            break
        if skip(data):
            continue
        if data != want:
            fail("%s: got %r, want %r" % (what, data, want))
        return addr
    fail(what + ": no datagram")


def serve(host, router_port, pub_port, sub_port, udp_port):
    ctx = zmq.Context()
    router = ctx.socket(zmq.ROUTER)
    xsub = ctx.socket(zmq.XSUB)
    xpub = ctx.socket(zmq.XPUB)
    for s in (router, xsub, xpub):
        s.setsockopt(zmq.LINGER, 0)
    xpub.setsockopt(zmq.XPUB_VERBOSE, 1)
    router.bind("tcp://%s:%d" % (host, router_port))
    xsub.bind("tcp://%s:%d" % (host, pub_port))
    xpub.bind("tcp://%s:%d" % (host, sub_port))
    xsub.send(b"\x01")  # every topic
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((host, udp_port))

    registration = struct.pack("<IB", 0, 5) + b"alice"
    is_registration = lambda d: d == registration
    own = 42

    # Hello and the two welcomes, '*' standing for the host.
    expect_frames(router, [b"alice", b"\x00", b"/room"], "hello")
    router.send_multipart([b"alice", b"alice", b"tcp://*:%d" % pub_port, b"tcp://*:%d" % sub_port])
    router.send_multipart([b"alice", b"udp://*:%d" % udp_port])
    expect_frames(xpub, [b"\x01alice"], "subscription to the own name")
    addr = expect_datagram(udp, registration, "registration")
    udp.sendto(struct.pack("<II", 0, own) + b"alice", addr)

    # Stream, both ways.
    expect_frames(router, [b"alice", b"bob", b"to bob"], "stream data")
    router.send_multipart([b"alice", b"carol", b"to alice"])

    # Datagrams: a new peer by name, the binding, data from it, then by id.
    expect_datagram(udp, struct.pack("<IB", 0, 3) + b"bob" + b"dgram one", "data to a new peer", is_registration)
    udp.sendto(struct.pack("<II", own, 7) + b"bob", addr)
    udp.sendto(struct.pack("<I", 7) + b"from bob", addr)
    expect_datagram(udp, struct.pack("<I", 7) + b"dgram two", "data to a known peer", is_registration)
    # A sender without a name: the inquiry repeats its datagram behind the own id.
    udp.sendto(struct.pack("<I", 9) + b"unknown", addr)
    expect_datagram(udp, struct.pack("<II", own, 9) + b"unknown", "inquiry", is_registration)
    udp.sendto(struct.pack("<II", own, 9) + b"dave", addr)
    udp.sendto(struct.pack("<I", 9) + b"unknown", addr)

    # Bus: a subscription, a message of two frames to it, then one published by alice.
    expect_frames(xpub, [b"\x01room"], "subscription")
    xpub.send_multipart([b"room", b"part1", b"part2"])
    expect_frames(xsub, [b"news", b"flash"], "published")
    router.send_multipart([b"alice", b"server", b"bus ok"])

    # Keep-alive: the own id alone, ahead of the stream message that woke the actor.
    expect_datagram(udp, struct.pack("<I", own), "keep-alive", is_registration)
    expect_frames(router, [b"alice", b"server", b"nudge"], "nudge")
    print("OK")


def client(endpoint, udp_port):
    host = endpoint[len("tcp://"):endpoint.rindex(":")]
    ctx = zmq.Context()
    dealer = ctx.socket(zmq.DEALER)
    dealer.setsockopt(zmq.IDENTITY, b"py")
    dealer.setsockopt(zmq.LINGER, 0)
    dealer.connect(endpoint)
    dealer.send_multipart([b"\x00", b"/"])
    got = []
    end = time.monotonic() + TIMEOUT
    while len(got) < 2 and time.monotonic() < end:
        if dealer.poll(100):
            got.append(dealer.recv_multipart())
    if len(got) != 2 or got[0][0] != b"py" or len(got[0]) != 3 or len(got[1]) != 1:
        fail("welcomes: %r" % got)
    pub_ep, sub_ep = [e.decode().replace("*", host, 1) for e in got[0][1:]]
    udp_ep = got[1][0].decode()
    if udp_ep != "udp://*:%d" % udp_port:
        fail("welcome 2: " + udp_ep)
    server = (host, udp_port)
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((host, 0))
    udp.settimeout(TIMEOUT)
    udp.sendto(struct.pack("<IB", 0, 2) + b"py", server)
    reply = udp.recvfrom(4096)[0]
    if len(reply) != 10 or reply[8:] != b"py":
        fail("registration reply %r" % reply)
    own = struct.unpack_from("<I", reply, 4)[0]
    pub = ctx.socket(zmq.PUB)
    sub = ctx.socket(zmq.SUB)
    for s in (pub, sub):
        s.setsockopt(zmq.LINGER, 0)
    pub.connect(pub_ep)
    sub.setsockopt(zmq.SUBSCRIBE, b"py")
    sub.connect(sub_ep)

    dealer.send_multipart([b"c", b"hello c"])
    expect_frames(dealer, [b"c", b"hello py"], "stream from c")

    udp.sendto(struct.pack("<IB", 0, 1) + b"c" + b"u1", server)
    binding = udp.recvfrom(4096)[0]
    if len(binding) != 9 or binding[8:] != b"c" or struct.unpack_from("<I", binding)[0] != own:
        fail("binding %r" % binding)
    cid = struct.unpack_from("<I", binding, 4)[0]
    expect_datagram(udp, struct.pack("<I", cid) + b"u2", "datagram from c")
    udp.sendto(struct.pack("<I", cid) + b"u3", server)

    # The bus, both ways; publishers join late, so each side repeats until heard.
    end = time.monotonic() + TIMEOUT
    heard = acked = False
    while not (heard and acked) and time.monotonic() < end:
        if not acked:
            pub.send_multipart([b"c", b"py news"])
        if sub.poll(50):
            if sub.recv_multipart() != [b"py", b"c news"]:
                fail("bus message to py")
            if not heard:
                dealer.send_multipart([b"c", b"got bus"])
            heard = True
        if dealer.poll(0):
            if dealer.recv_multipart() != [b"c", b"bus ok"]:
                fail("bus acknowledgement")
            acked = True
    if not (heard and acked):
        fail("bus: heard %s, acknowledged %s" % (heard, acked))

    udp.sendto(struct.pack("<I", own), server)  # keep-alive
    # An inquiry: answered with the binding and the datagram again.
    udp.sendto(struct.pack("<II", own, cid) + b"again", server)
    expect_datagram(udp, struct.pack("<II", own, cid) + b"c", "binding after the inquiry")
    expect_datagram(udp, struct.pack("<I", cid) + b"again", "datagram again")
    dealer.send_multipart([b"c", b"done"])
    print("OK")


if __name__ == "__main__":
    if len(sys.argv) == 7 and sys.argv[1] == "server":
        serve(sys.argv[2], *[int(a) for a in sys.argv[3:]])
    elif len(sys.argv) == 4 and sys.argv[1] == "client":
        client(sys.argv[2], int(sys.argv[3]))
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
