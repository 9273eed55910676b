#!/usr/bin/python3
"""A REQ client of the realtime statistics service.

usage: stats_service_client.py ENDPOINT burst|one
burst: 100 requests of 1 to 16 bytes, each answered with the three members
in order and a non-decreasing time; "overX" answered; "over" with its zero
byte gets no reply within 1.5 s. one: a single request. Prints "ok"."""
import json
import sys

import zmq


def ask(sock, payload):
    sock.send(payload)
    if not sock.poll(3000):
        sys.exit("no reply to %r" % payload)
    reply = json.loads(sock.recv(), object_pairs_hook=list)
    keys = [k for k, _ in reply]
    if keys != ["roomId", "time", "kelvrajson"]:
        sys.exit("members %s" % keys)
    d = dict(reply)
    if not isinstance(d["roomId"], str) or not isinstance(d["time"], str):
        sys.exit("roomId and time are strings")
    return d


def main():
    endpoint, mode = sys.argv[1], sys.argv[2]
    ctx = zmq.Context()
    sock = ctx.socket(zmq.REQ)
    sock.setsockopt(zmq.LINGER, 0)
    sock.connect(endpoint)
    if mode == "one":
        ask(sock, b"x")
    else:
        last = -1
        for i in range(100):
            n = i % 16 + 1
            payload = bytes((65 + (i + k) % 26) for k in range(n))
            d = ask(sock, payload)
            t = int(d["time"])
            if t < last:
                sys.exit("time went back: %d after %d" % (t, last))
            last = t
        ask(sock, b"overX")
        ask(sock, b"over\x01")
        sock.send(b"over\x00")
        if sock.poll(1500):
            sys.exit("a reply to over")
    print("ok")


main()
