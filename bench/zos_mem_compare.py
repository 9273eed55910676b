#!/usr/bin/python3
"""Runs bench_zos_mem's allocator patterns, each benchmark in a process of its
own (glibc's heap then holds no other allocator's blocks), rotating through
them for a number of rounds so that the machine's load falls on all alike,
and prints ours over glibc and over mimalloc per operation, and the
throughput of twice and four times the fewest threads over that (for
CrossThread, two pairs and four over one).

  bench/zos_mem_compare.py build/bench/bench_zos_mem [--rounds N]
      [--patterns Batch,CrossThread,MallocFree] [--threads 1,2,4,8]
      [--cpus 0-7] [--min-time 0.2]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

ALLOCS = ("Zos", "Glibc", "Mimalloc")


def run_one(binary, name, cpus, min_time):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        cmd = [binary, "--benchmark_filter=^" + name + "$", "--benchmark_min_time=%s" % min_time,
               "--benchmark_out=" + out.name, "--benchmark_out_format=json"]
        if cpus:
            cmd = ["taskset", "-c", cpus] + cmd
        r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if r.returncode != 0:
            sys.exit("%s failed (%d): %s" % (name, r.returncode, r.stderr.strip()[-400:]))
        d = json.load(open(out.name))
    runs = [b for b in d["benchmarks"] if b.get("run_type") == "iteration"]
    if not runs:
        sys.exit("%s: no run reported" % name)
    b = runs[0]
    # The reported times are per iteration over all threads' iterations: the
    # CPU time is the threads' sum, so this is the CPU time a piece costs.
    # Flat from 1 to N threads means each thread works as fast as one alone.
    items_per_iter = b["items_per_second"] * b["real_time"] * 1e-9
    cpu_ns = b["cpu_time"] / items_per_iter if items_per_iter else float("nan")
    return b["items_per_second"], cpu_ns, d["context"].get("load_avg", [0])[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--patterns", default="Batch,CrossThread,MallocFree")
    ap.add_argument("--threads", default="1,2,4,8")
    ap.add_argument("--cpus", default="")
    ap.add_argument("--min-time", default="0.2")
    a = ap.parse_args()
    if not os.access(a.binary, os.X_OK):
        sys.exit("not an executable: " + a.binary)
    listed = subprocess.run([a.binary, "--benchmark_list_tests"], capture_output=True, text=True,
                            check=True).stdout.split()
    want = []
    for pat in a.patterns.split(","):
        for t in a.threads.split(","):
            for al in ALLOCS:
                for n in listed:
                    if n.startswith("BM_%s%s/" % (al, pat)) and n.endswith("/threads:%s" % t):
                        want.append((pat, int(t), al, n))
    if not want:
        sys.exit("no benchmark matches %s at %s threads" % (a.patterns, a.threads))
    rate, cpu, loads = {}, {}, []
    for _ in range(a.rounds):
        for pat, t, al, n in want:
            r, c, load = run_one(a.binary, n, a.cpus, a.min_time)
            rate.setdefault((pat, t, al), []).append(r)
            cpu.setdefault((pat, t, al), []).append(c)
            loads.append(load)
    med = statistics.median
    print("load average while measured: %.1f-%.1f (%d cores)" % (min(loads), max(loads), os.cpu_count()))
    print("%-12s %3s %9s %9s %9s   %-19s %-19s %s" % ("pattern", "thr", "ours M/s", "glibc", "mimalloc",
                                                     "ours/glibc time", "ours/mimalloc", "cpu ns/op ours glibc mi"))
    for pat in a.patterns.split(","):
        ts = sorted({t for (p, t, _) in rate if p == pat})
        for t in ts:
            z, g, m = (rate.get((pat, t, al)) for al in ALLOCS)
            if not z:
                continue
            def ratio(o):
                if not o:
                    return "-"
                pairs = sorted(oo / zz for zz, oo in zip(z, o))
                return "%.2f (%.2f-%.2f)" % (med(o) / med(z), pairs[0], pairs[-1])
            print("%-12s %3d %9.1f %9.1f %9.1f   %-19s %-19s %s" % (
                pat, t, med(z) / 1e6, med(g) / 1e6 if g else 0, med(m) / 1e6 if m else 0, ratio(g), ratio(m),
                " ".join("%.1f" % med(cpu[(pat, t, al)]) if (pat, t, al) in cpu else "-" for al in ALLOCS)))
        if len(ts) >= 2:
            lo = ts[0]
            hi = lo * 4 if lo * 4 in ts else None
            # Doubling the threads (for CrossThread: one pair to two), then
            # four times as many.
            for hi in (lo * 2, lo * 4):
                if hi not in ts:
                    continue
                # The ratio of the medians, and the range of each round's own
                # ratio (a round runs both counts within seconds).
                def scaling(al):
                    h, l = rate[(pat, hi, al)], rate[(pat, lo, al)]
                    per = sorted(x / y for x, y in zip(h, l))
                    return "%s %.2fx (%.2f-%.2f)" % (al, med(h) / med(l), per[0], per[-1])
                print("%-12s %d over %d threads: %s" % (pat, hi, lo, ", ".join(
                    scaling(al) for al in ALLOCS if (pat, hi, al) in rate and (pat, lo, al) in rate)))


if __name__ == "__main__":
    main()
