#!/usr/bin/python3
"""Checks wexo-mpath runs from their files (PREFIX-<run>.trace, PREFIX-<run>.payloads).

usage: mpath_check.py DIR | mpath_check.py --relayed PREFIX
DIR holds the five runs of mpath_test.sh: alone0 (path 0 alone), alone2 (path 2 alone), both,
clear (a clear-cut pair whose better path is alone2's) and blackhole (the near side's chosen
path loses everything from the time its trace names).
--relayed: one run (PREFIX.trace, PREFIX.payloads) of two media sessions whose payloads a
service relays: each path's setting is that of the sender's hop to the service, the hop on to
the receiver is clean and the service picks its path, so a payload's loss and delay are those
of the path it left on, whichever it arrived on. Its paths and both selectors' hold rule are
checked as for the runs above.

- A data-carrying path's loss and delay, per direction: the payloads sent on it (before a
  blackhole) lose within 3 points of its setting, and their median delay is within 10 ms of
  it. A path carries data for the loss check when the 3 points are at least four binomial
  standard deviations of its payload count at the set loss (fewer payloads say nothing at
  3 points); for the delay check when 20 payloads arrived on it.
- Each change of a selector's first path obeys the hold rule on the recorded scores: the old
  path was not best for longer than the hold (20 s, 400 ms less per point of the challenger's
  lead) less the slack of the records, and no challenger stayed best longer than the hold plus
  that slack without taking over. The slack: a calculation every report period (+50 ms of
  ticks), scores recorded as whole numbers (a point, 400 ms) and a record every 100 ms.
- The clear-cut run delivers within 1 point and 10 ms (median) of its better path alone, both
  directions pooled.
- After the blackhole the near side's payloads move to another path within 1000 ms + 5 report
  periods + the hold time, plus one section (a tenth of a period) by which the silent path's
  last statistics may be older, the other path's one-way delay and the 10 ms ticks that carry
  the report and the record step.
"""
import csv
import json
import math
import os
import statistics
import sys

RUNS = ("alone0", "alone2", "both", "clear", "blackhole")
SIDES = ("near", "far")


class Run:
    def __init__(self, prefix, name, relayed=False):
        self.relayed = relayed
        with open(f"{prefix}-{name}.trace" if name else f"{prefix}.trace") as f:
            lines = [json.loads(l) for l in f if l.strip()]
        self.name = name
        self.head = lines[0]
        self.paths = {int(p): s for p, s in self.head["paths"].items()}
        self.samples = [l for l in lines[1:] if "near" in l]
        self.blackhole = next(((l["t"], l["blackhole"]) for l in lines if "blackhole" in l), None)
        with open(f"{prefix}-{name}.payloads" if name else f"{prefix}.payloads") as f:
            self.payloads = [
                {"dir": r["dir"], "sent": float(r["sent_ms"]), "path": int(r["sent_path"]),
                 "recv": float(r["recv_ms"]), "recv_path": int(r["recv_path"])}
                for r in csv.DictReader(f)]

    def delivered(self, rows):
        got = [r for r in rows if r["recv"] >= 0]
        return got, (len(got) / len(rows) if rows else 0.0)


def fail(msg):
    print(msg)
    sys.exit(1)


def min_payloads(loss_percent):
    p = loss_percent / 100
    return math.ceil(16 * p * (1 - p) / 0.03 ** 2)


def check_paths(run, out):
    for side in SIDES:
        for path, setting in sorted(run.paths.items()):
            rows = [r for r in run.payloads if r["dir"] == side and r["path"] == path]
            if run.blackhole:
                rows = [r for r in rows if r["sent"] < run.blackhole[0]]
            got, share = run.delivered(rows)
            if not run.relayed and any(r["recv_path"] != path for r in got):
                fail(f"{run.name} {side}: a payload sent on path {path} arrived on another")
            loss = 100 * (1 - share) if rows else 0
            med = statistics.median(r["recv"] - r["sent"] for r in got) if got else -1
            checked = []
            if len(rows) >= min_payloads(setting["loss"]):
                checked.append("loss")
                if abs(loss - setting["loss"]) > 3:
                    fail(f"{run.name} {side} path {path}: {len(rows)} payloads lost {loss:.2f} %, set {setting['loss']} %")
            if len(got) >= 20:
                checked.append("delay")
                if abs(med - setting["delay"]) > 10:
                    fail(f"{run.name} {side} path {path}: median delay {med:.1f} ms, set {setting['delay']} ms")
            out.append(f"{run.name} {side} path {path}: {len(rows)} payloads, loss {loss:.2f} % (set {setting['loss']}), "
                       f"median delay {med:.1f} ms (set {setting['delay']}); checked: {', '.join(checked) or 'nothing'}")


def best_of(scores):
    """The best path by recorded scores (ties to the lower path), or None."""
    best = None
    for p in sorted(scores):
        if scores[p] > 0 and (best is None or scores[p] > scores[best]):
            best = p
    return best


def check_hold(run, side, out):
    """Both directions of the hold rule on one selector's records."""
    changes = 0
    first = -1
    surely, possibly = None, None  # last record in which the first path was surely / possibly best
    for s in run.samples:
        me = s[side]
        t, now = s["t"], me["first"]
        scores = {int(p): v["score"] for p, v in me["paths"].items()}
        slack = me["period"] + 50 + 400 + 100
        if now != first:
            if first >= 0 and now >= 0:
                changes += 1
                lead = scores.get(now, 0) - scores.get(first, 0)
                hold = 20000 - 400 * lead
                elapsed = t - (surely if surely is not None else t)
                if elapsed < hold - slack:
                    fail(f"{run.name} {side}: first path {first} -> {now} at {t} ms, {elapsed} ms after {first} was "
                         f"last best, hold {hold} ms at a lead of {lead}")
                out.append(f"{run.name} {side}: {first} -> {now} at {t} ms, {elapsed} ms after {first} was last best "
                           f"(hold {hold} ms at a lead of {lead})")
            first = now
            surely = possibly = t
            continue
        if first < 0:
            continue
        mine = scores.get(first, 0)
        others = [v for p, v in scores.items() if p != first]
        if mine > 0 and all(mine > v + 1 for v in others):
            surely = t
        if mine > 0 and all(mine >= v - 1 for v in others):
            possibly = t
        b = best_of(scores)
        if b is not None and b != first:
            hold = 20000 - 400 * (scores[b] - mine)
            if t - possibly > hold + slack:
                fail(f"{run.name} {side}: path {b} best for {t - possibly} ms at {t} ms (lead {scores[b] - mine}, "
                     f"hold {hold} ms) and {first} still first")
    return changes


def pooled(run):
    got, share = run.delivered(run.payloads)
    return share, statistics.median(r["recv"] - r["sent"] for r in got)


def check_blackhole(run, out):
    if not run.blackhole:
        fail("blackhole: the trace names no blackhole")
    at, path = run.blackhole
    other = [p for p in run.paths if p != path]
    moved = None
    for r in sorted((r for r in run.payloads if r["dir"] == "near" and r["sent"] >= at), key=lambda r: r["sent"]):
        if r["path"] == path:
            moved = None
        elif moved is None:
            moved = r["sent"]
    if moved is None:
        fail(f"blackhole: the near side's payloads stayed on path {path}")
    after = [s for s in run.samples if s["t"] >= at]
    period = max(max(s[side]["period"] for side in SIDES) for s in after if s["t"] <= moved + 100)
    switch = next(s for s in after if s["near"]["first"] != path and s["near"]["first"] >= 0)
    scores = {int(p): v["score"] for p, v in switch["near"]["paths"].items()}
    hold = max(0, 20000 - 400 * (scores[switch["near"]["first"]] - scores.get(path, 0)) + 400)
    delay = max(run.paths[p]["delay"] for p in other)
    bound = 1000 + 5 * (period + 50) + hold + period / 10 + delay + 10 + 100
    took = moved - at
    if took > bound:
        fail(f"blackhole of path {path} at {at} ms: payloads moved after {took:.0f} ms, bound {bound:.0f} ms "
             f"(period {period} ms, hold {hold} ms)")
    out.append(f"blackhole of path {path} at {at} ms: payloads moved after {took:.0f} ms "
               f"(bound {bound:.0f} ms: period {period} ms, hold {hold} ms)")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--relayed":
        run = Run(sys.argv[2], "", relayed=True)
        run.name = os.path.basename(sys.argv[2])
        out = []
        check_paths(run, out)
        for side in SIDES:
            check_hold(run, side, out)
        print("\n".join(out))
        return 0
    if len(sys.argv) != 2:
        print(__doc__.splitlines()[2], file=sys.stderr)
        return 2
    prefix = sys.argv[1]
    runs = {name: Run(os.path.join(prefix, name), {"alone0": "path0", "alone2": "path2"}.get(name, "both"))
            for name in RUNS}
    for name, run in runs.items():
        run.name = name
    out = []
    for run in runs.values():
        check_paths(run, out)
        if len(run.paths) > 1:
            for side in SIDES:
                check_hold(run, side, out)
    share_c, delay_c = pooled(runs["clear"])
    share_b, delay_b = pooled(runs["alone2"])
    if abs(share_c - share_b) > 0.01 or abs(delay_c - delay_b) > 10:
        fail(f"clear-cut run: delivered {100 * share_c:.2f} %, median {delay_c:.1f} ms; its better path alone "
             f"{100 * share_b:.2f} %, {delay_b:.1f} ms")
    out.append(f"clear-cut run: delivered {100 * share_c:.2f} %, median {delay_c:.1f} ms; better path alone "
               f"{100 * share_b:.2f} %, {delay_b:.1f} ms")
    check_blackhole(runs["blackhole"], out)
    print("\n".join(out))
    return 0


if __name__ == "__main__":
    sys.exit(main())
