#!/usr/bin/python3
"""The client side of the swap-calls exchange, as a model written from the tables of the batch
and of the exchange, driving the local cloud service through a test that runs its commands:

  model -> test   SEND <hex>      one exchange with this batch (the six int32 fields, the requests,
                                  the replies); the test answers REPLY <hex> or FAIL <reason>
                  QUEUE <n>       the service queues n calls into the client; answered OK
                  TICK <ms>       the test's clock moves on; answered OK
                  DONE <json>     the end: what the model sent, dispatched and received

The model loses, duplicates and reorders its batches and the service's replies (seeded), begins
its numbering again once (a new epoch), and goes through a stretch where every reply is lost, so
that the service's packets pile up past its 32-packet window. It checks as it goes:
  - every call of the service is run once (a 2048-id filter; a new server epoch clears it);
  - every reply to its own calls arrives once;
  - an acknowledgement from the service names only packets the model sent it;
  - a packet the service was told of as received is never carried again in a later reply;
  - a batch carries at most the 32 newest packets.

  swap_model.py SEED STEPS
"""
import json
import random
import struct
import sys


def i32(v):
    return struct.pack(">i", v - (1 << 32) if v >= (1 << 31) else v)


def u32(b):
    return struct.unpack(">I", b)[0]


def text(b):
    return i32(len(b)) + b


def strmap(m):
    keys = sorted(m, key=lambda k: (len(k), k))
    return i32(len(m)) + b"".join(text(k) + text(m[k]) for k in keys)


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("short")
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u32(self):
        return u32(self.take(4))

    def i32(self):
        return struct.unpack(">i", self.take(4))[0]

    def text(self):
        return self.take(self.i32())


def encode(batch):
    out = b"".join(i32(batch[k]) for k in ("epoch", "next", "mask", "ackEpoch", "ackNext", "ackMask"))
    reqs = batch["requests"]
    out += i32(len(reqs))
    for rid in sorted(reqs, key=lambda x: x - (1 << 32) if x >= (1 << 31) else x):
        cmd, data, params = reqs[rid]
        out += i32(rid) + text(cmd) + text(data) + strmap(params)
    reps = batch["replies"]
    out += i32(len(reps))
    for rid in sorted(reps, key=lambda x: x - (1 << 32) if x >= (1 << 31) else x):
        result, data = reps[rid]
        out += i32(rid) + i32(result) + text(data)
    return out


def decode(data):
    r = Reader(data)
    b = {k: r.u32() for k in ("epoch", "next", "mask", "ackEpoch", "ackNext", "ackMask")}
    b["requests"] = {}
    for _ in range(max(0, r.i32())):
        rid = r.u32()
        cmd, body = r.text(), r.text()
        params = {}
        for _ in range(max(0, r.i32())):
            k = r.text()
            params.setdefault(k, r.text())
        b["requests"].setdefault(rid, (cmd, body, params))
    b["replies"] = {}
    for _ in range(max(0, r.i32())):
        rid = r.u32()
        result = r.i32()
        b["replies"].setdefault(rid, (result, r.text()))
    if r.pos != len(data):
        raise ValueError("bytes left")
    return b


def echo_args(payload):
    # codec byte, the version list (1, 0), the payload as a stream
    return b"\x00" + struct.pack(">hh", 1, 0) + text(payload)


def echo_payload(result, data):
    # codec byte, bool, stream, then the trailer
    if result != 0 or len(data) < 6 or data[0] != 0 or data[1] != 1:
        return None
    n = struct.unpack(">i", data[2:6])[0]
    return data[6:6 + n]


class Failure(Exception):
    pass


class Model:
    def __init__(self, seed, steps):
        self.rng = random.Random(seed)
        self.steps = steps
        self.problems = []
        self.sent_payloads = []       # every call the model made
        self.answered = {}            # payload -> replies received
        self.dispatched = {}          # payload of a service call -> times run
        self.restarts = 0
        self.exchanges = 0
        self.seq = 0                  # order in which batches reached the service
        self.restart()

    def restart(self):
        self.epoch = self.rng.randrange(1, 1 << 32)
        self.next = 0
        self.oldest = 0
        self.packets = {}             # id -> (requests, replies)
        self.current = ({}, {})
        self.call_id = 0
        self.calls = {}               # call id -> payload
        self.server_epoch = self.server_next = self.server_mask = 0
        self.window = set()           # service call ids seen under the current server epoch
        self.sent_ids = set()         # packet ids the service may acknowledge
        self.told = {}                # service packet id -> seq of the batch that acknowledged it
        self.restarts += 1

    def fail(self, what):
        self.problems.append(what)

    # ------------------------------------------------------------------ the model's side

    def new_call(self, payload):
        self.call_id = (self.call_id + 1) & 0xFFFFFFFF
        self.calls[self.call_id] = payload
        self.current[0][self.call_id] = (b"echo.Echo.Cloud", echo_args(payload), {b"id": b"#Echo"})
        self.sent_payloads.append(payload)

    def batch(self):
        if self.current[0] or self.current[1]:
            self.packets[self.next] = self.current
            self.next = (self.next + 1) & 0xFFFFFFFF
            self.current = ({}, {})
        while (self.next - self.oldest) & 0xFFFFFFFF > 32:
            self.packets.pop(self.oldest, None)
            self.oldest = (self.oldest + 1) & 0xFFFFFFFF
        mask, reqs, reps = 0, {}, {}
        i = self.oldest
        while i != self.next:
            if i in self.packets:
                mask |= 1 << ((self.next - 1 - i) & 0xFFFFFFFF)
                for k, v in self.packets[i][0].items():
                    reqs.setdefault(k, v)
                for k, v in self.packets[i][1].items():
                    reps.setdefault(k, v)
            i = (i + 1) & 0xFFFFFFFF
        return {"epoch": self.epoch, "next": self.next, "mask": mask, "ackEpoch": self.server_epoch,
                "ackNext": self.server_next, "ackMask": self.server_mask, "requests": reqs, "replies": reps,
                "modelEpoch": self.epoch}

    def receive(self, b, seq):
        if b["mask"] >= (1 << 32) or b["mask"] < 0:
            self.fail("mask out of range")
        # Its acknowledgements name packets this model sent it.
        if b["ackEpoch"] == self.epoch:
            for k in range(32):
                if b["ackMask"] & (1 << k):
                    pid = (b["ackNext"] - 1 - k) & 0xFFFFFFFF
                    if pid not in self.sent_ids:
                        self.fail("service acknowledged packet %d it was never sent" % pid)
                    self.packets.pop(pid, None)
        # Packets it was told of as received are not carried by a reply built after that.
        if b["epoch"] == self.server_epoch:
            for k in range(32):
                if b["mask"] & (1 << k):
                    pid = (b["next"] - 1 - k) & 0xFFFFFFFF
                    if pid in self.told and self.told[pid] <= seq:
                        self.fail("packet %d carried after its acknowledgement" % pid)
        # The service's numbering.
        if b["epoch"] == self.server_epoch:
            d = (b["next"] - self.server_next) & 0xFFFFFFFF
            d = d - (1 << 32) if d >= (1 << 31) else d
            if d >= 0:
                self.server_next = b["next"]
                self.server_mask = b["mask"] if d >= 32 else ((self.server_mask << d) | b["mask"]) & 0xFFFFFFFF
            elif d >= -31:
                self.server_mask = (self.server_mask | (b["mask"] << -d)) & 0xFFFFFFFF
        else:
            self.server_epoch, self.server_next, self.server_mask = b["epoch"], b["next"], b["mask"]
            self.window = set()
            self.told = {}
        # The service's calls, once each.
        for rid, (cmd, body, params) in sorted(b["requests"].items()):
            if rid in self.window:
                continue
            self.window.add(rid)
            payload = body[9:] if len(body) >= 9 else b""
            self.dispatched[payload] = self.dispatched.get(payload, 0) + 1
            if self.dispatched[payload] > 1:
                self.fail("service call %r run twice" % payload)
            self.current[1][rid] = (0, b"\x00\x01" + text(payload) + i32(0))
        # Replies to the model's calls, once each.
        for rid, (result, data) in b["replies"].items():
            if rid not in self.calls:
                continue
            payload = self.calls.pop(rid)
            got = echo_payload(result, data)
            if got != payload:
                self.fail("reply for %r carries %r (result %x)" % (payload, got, result))
            self.answered[payload] = self.answered.get(payload, 0) + 1
            if self.answered[payload] > 1:
                self.fail("%r answered twice" % payload)

    # ------------------------------------------------------------------ the test's side

    def ask(self, line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()
        answer = sys.stdin.readline()
        if not answer:
            raise Failure("the test went away")
        return answer.split()

    def send(self, b):
        self.exchanges += 1
        if b["modelEpoch"] == self.epoch:
            for k in range(32):
                if b["mask"] & (1 << k):
                    self.sent_ids.add((b["next"] - 1 - k) & 0xFFFFFFFF)
        answer = self.ask("SEND " + encode(b).hex())
        self.seq += 1
        seq = self.seq
        # What this batch acknowledged is known to the service from now on.
        if b["ackEpoch"] == self.server_epoch:
            for k in range(32):
                if b["ackMask"] & (1 << k):
                    self.told.setdefault((b["ackNext"] - 1 - k) & 0xFFFFFFFF, seq)
        if answer[0] != "REPLY":
            self.fail("exchange failed: " + " ".join(answer[1:]))
            return None
        return (decode(bytes.fromhex(answer[1]) if len(answer) > 1 else b""), seq, b["modelEpoch"])

    def run(self):
        rng = self.rng
        late_batches, late_replies = [], []
        blackout = range(self.steps // 3, self.steps // 3 + 45)
        restart_at = 2 * self.steps // 3
        n = 0
        for step in range(self.steps):
            if step == restart_at:
                self.restart()
            if step not in blackout and rng.random() < 0.5:
                for _ in range(rng.randrange(1, 4)):
                    n += 1
                    self.new_call(("c%d" % n).encode())
            if step in blackout:
                self.ask("QUEUE 1")
            elif rng.random() < 0.3:
                self.ask("QUEUE %d" % rng.randrange(1, 4))
            b = self.batch()
            fate = rng.random()
            to_send = []
            if fate < 0.15:
                pass                                   # lost on the way
            elif fate < 0.25:
                late_batches.append((step + rng.randrange(1, 4), b))
            elif fate < 0.35:
                to_send = [b, b]                       # sent twice
            else:
                to_send = [b]
            for when, old in list(late_batches):
                if when <= step:
                    late_batches.remove((when, old))
                    to_send.append(old)
            for one in to_send:
                r = self.send(one)
                if r is None:
                    continue
                f = rng.random()
                if step in blackout or f < 0.15:
                    continue                           # the reply is lost
                if f < 0.25:
                    late_replies.append((step + rng.randrange(1, 4), r))
                else:
                    late_replies.append((step, r))
            for when, r in sorted(late_replies, key=lambda x: x[0]):
                if when <= step:
                    late_replies.remove((when, r))
                    reply, seq, epoch = r
                    if epoch == self.epoch:            # a reply to an earlier numbering is gone
                        self.receive(reply, seq)
            if step % 10 == 0:
                self.ask("TICK 100")
        # Drain: clean exchanges until every call is answered.
        for _ in range(40):
            r = self.send(self.batch())
            if r is not None:
                self.receive(r[0], r[1])
            if not self.calls and not self.current[1]:
                break
        r = self.send(self.batch())  # acknowledges the last replies
        if self.calls:
            self.fail("calls never answered: %r" % sorted(self.calls.values())[:5])

    def report(self):
        return {"sent": [p.decode() for p in self.sent_payloads],
                "answered": sorted(p.decode() for p in self.answered),
                "dispatched": sorted(p.decode() for p in self.dispatched),
                "restarts": self.restarts - 1, "exchanges": self.exchanges, "problems": self.problems}


def main():
    seed, steps = int(sys.argv[1]), int(sys.argv[2])
    m = Model(seed, steps)
    try:
        m.run()
    except Failure as e:
        m.fail(str(e))
    sys.stdout.write("DONE " + json.dumps(m.report()) + "\n")
    sys.stdout.flush()


if __name__ == "__main__":
    main()
