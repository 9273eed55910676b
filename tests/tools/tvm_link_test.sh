#!/usr/bin/env bash
# wexo-tvm-link: refuses bad arguments with status 2; two transport engines on a loopback
# block's host, each sending through its emulator stage, in real time with fixed seeds:
# 10 % loss with 50 ms each way (media within 600 ms after NACK, none twice, the round trip
# and the receiver's 10 s loss; tshark with tests/tools/tvm.lua reads every datagram of the
# capture and finds as many gaps in the first transmissions as the stage dropped; the same
# through the network driver's emulator), 30 % loss,
# and an 800 kbit/s bottleneck (the share of its capacity delivered over seconds 20-40, the
# one-way delay, the TMMBR after the limit is lifted at 40 s). A third argument "bw" runs the
# bottleneck alone, "loss" all but it (its delay swings around the band: run by hand).
set -euo pipefail
tool=$1
src=$2
legs=${3:-all}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$here/refuse.sh"

refuse "$tool" "usage: wexo-tvm-link [--rate KBPS] [--delay MS] [--loss PCT] [--bw KBPS] [--seconds S]"
refuse "$tool" "wexo-tvm-link: unknown option --colour" --colour red
refuse "$tool" "wexo-tvm-link: --loss without its value" --loss
refuse "$tool" "wexo-tvm-link: bad value for --loss: 101" --loss 101
refuse "$tool" "wexo-tvm-link: bad value for --rate: x" --rate x
refuse "$tool" "wexo-tvm-link: bad value for --host: 10.0.0.1" --host 10.0.0.1
refuse "$tool" "wexo-tvm-link: bad value for --emu: other" --emu other
for args in "--seconds 0" "--delay -1" "--host nowhere"; do
  rc=0
  # shellcheck disable=SC2086
  "$tool" $args > /dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "$args: status $rc, not 2"
done

block=$(/usr/bin/python3 "$here/loopback_block.py" 83 24800) || fail "no loopback block"
host="$block.1"

field() { sed -n "s/.*\b$2=\([-0-9.]*\).*/\1/p" "$1" | tail -1; }
check() {   # file name lo hi
  local v
  v=$(field "$1" "$2")
  [ -n "$v" ] || fail "$1: no $2"
  /usr/bin/python3 -c "import sys; v=float('$v'); sys.exit(0 if $3 <= v <= $4 else 1)" \
    || fail "$(basename "$1"): $2=$v outside $3..$4"
  echo "$(basename "$1"): $2=$v"
}

if [ "$legs" != bw ]; then
"$tool" --host "$host" --rate 1500 --delay 50 --loss 10 --seconds 20 --seed 3 \
  --pcap "$work/loss10.pcap" --csv "$work/loss10.csv" --trace "$work/loss10.trace" > "$work/loss10" \
  || fail "loss 10 run"
check "$work/loss10" within600 0.995 1
check "$work/loss10" twice 0 0
check "$work/loss10" rtt 85 115
check "$work/loss10" loss10 7 13
[ "$(wc -l < "$work/loss10.csv")" -eq 21 ] || fail "loss10.csv: not a header and 20 rows"

# The trace: one row per delivered packet, its times in order, the stage's 50 ms
# between the pacer and the wire (a first transmission the stage dropped has no
# wire time: a resend or a padding copy brought it, through the same stage).
/usr/bin/python3 - "$work/loss10.trace" "$(field "$work/loss10" delivered)" <<'PY' || fail "trace check"
import csv, sys
rows = list(csv.DictReader(open(sys.argv[1])))
assert len(rows) == int(sys.argv[2]), (len(rows), sys.argv[2])
resent = 0
for r in rows:
    made, paced, wire, got = (float(r[k]) for k in ("created_ms", "paced_ms", "wire_ms", "arrival_ms"))
    assert 0 <= made <= paced, r
    if wire < 0:
        resent += 1
        assert got >= paced + 49, r
    else:
        assert paced + 49 <= wire <= got, r
    assert r["state"] in ("0", "1", "2") and r["region"] in ("0", "1", "2"), r
assert 0 < resent < len(rows) * 0.2, resent
print(f"trace: {len(rows)} rows in order, {resent} arrived as copies")
PY

# The capture as tshark reads it with the dissector (tried first: tshark gives some
# of the ports the system picks to other protocols, whose dissectors would win).
tshark -o udp.try_heuristic_first:TRUE -X lua_script:"$here/tvm.lua" -r "$work/loss10.pcap" -T fields -E separator=, \
  -e udp.length -e tvm.valid -e tvm.type -e tvm.flag -e tvm.seq > "$work/fields" 2> "$work/tshark.err" \
  || fail "tshark: $(head -5 "$work/tshark.err")"
/usr/bin/python3 - "$work/fields" "$(field "$work/loss10" drops_inside)" <<'PY' || fail "capture check"
import sys
rows = [l.rstrip("\n").split(",") for l in open(sys.argv[1]) if l.strip()]
bad = [r for r in rows if r[1] != "1"]
assert rows and not bad, f"{len(bad)} of {len(rows)} datagrams do not parse: {bad[:3]}"
seqs, high = set(), None
for r in rows:
    if r[2] == "2" and int(r[3], 16) == 0:
        s = int(r[4])
        if high is None:
            u = 65536 + s
        else:
            d = (s - (high & 0xFFFF)) & 0xFFFF
            u = high + d if d < 32768 else high - (65536 - d)
        high = u if high is None else max(high, u)
        seqs.add(u)
gaps = max(seqs) - min(seqs) + 1 - len(seqs)
drops = int(sys.argv[2])
print(f"capture: {len(rows)} datagrams parse, {gaps} gaps in first transmissions, stage dropped {drops}")
assert gaps == drops, (gaps, drops)
PY

# The same through the network driver's UDP and its emulator.
"$tool" --host "$host" --rate 1500 --delay 50 --loss 10 --seconds 20 --seed 3 --emu net > "$work/net" \
  || fail "--emu net run"
check "$work/net" within600 0.995 1
check "$work/net" twice 0 0
check "$work/net" rtt 85 115
check "$work/net" loss10 7 13

"$tool" --host "$host" --rate 1500 --delay 50 --loss 30 --seconds 20 --seed 4 > "$work/loss30" || fail "loss 30 run"
check "$work/loss30" within600 0.95 1
check "$work/loss30" twice 0 0

fi

if [ "$legs" != loss ]; then
"$tool" --host "$host" --rate 1500 --delay 20 --bw 800 --seconds 55 --lift 40 --seed 5 > "$work/bw" || fail "bottleneck run"
check "$work/bw" cap_share 0.7 1.0
check "$work/bw" owd_p95 0 320
check "$work/bw" tmmbr_above_after 0 15
fi
echo "PASS"
