#!/bin/bash
# The bounds of a video call under loss on a busy machine: each call runs as
# an ordinary process (time-shared) pinned to a set of CPUs with one busy loop
# of scripts/overload per CPU beside it, as a machine whose every core also
# runs a busy loop.
#   nack  two-way H.264 with NACK through the transports' 5 % random loss
#         (mme_tests MvdwNackCall, 30 s calls): the longest freeze of each
#         direction, 95th percentile <= 200 ms (from 10 calls on) and none
#         over 400 ms
#   fec   one-way H.264 at 640x480, 15 fps, 500 kbit/s with FEC only through
#         the sender's 5 % random loss (wexo-video-call, 150 pictures): after
#         the first second at least 95 % of the pictures that went out arrive
#         over the calls, and no freeze (pictures missing in a row) passes
#         1.2 s; the share of the pictures fed is printed beside it (at this
#         rate the protection's cost leaves the encoder a frame rate of
#         about 11 of the camera's 15)
#   sync  lip sync (wexo-mme-peer, flashes and beeps, the voice 250 ms late,
#         --sync, no --keep-frames, 24 s calls): a beep never lacks its
#         flash, every fed picture is sent (none missing among the received
#         RTP time stamps, read by tshark; from 10 calls on) and the flash -
#         beep offsets of the last seconds lie within +-40 ms at the 95th
#         percentile
#   video_bounds_test.sh BUILD SOURCE PART [CALLS]
# CALLS defaults to 20; CTest runs one or two (the short form) and the label
# "long" the full count. Shares and percentiles hold from 10 calls on; the
# short form checks the hard limits (a freeze, a beep without its flash). WEXO_BOUNDS_CPUS picks the CPUs (default the first
# four this process may use, or all when there are fewer), one loop each.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
part=$3
calls=${4:-20}
here=$src/tests/tools
overload=$src/scripts/overload
work=$(mktemp -d)
pids=()
cleanup() {
  local rc=$?
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  if [ "$rc" != 0 ]; then
    local kept=${TMPDIR:-/tmp}/video_bounds_$part-failed-$(date +%Y%m%d-%H%M%S)-$$
    mv "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
cd "$work"
# The first four CPUs this process may run on, not CPUs 0-3: under a taskset
# or a cpuset those may be another job's, or refused.
own_cpus=$(/usr/bin/python3 -c "import os; print(','.join(map(str, sorted(os.sched_getaffinity(0))[:4])))")
cpus=${WEXO_BOUNDS_CPUS:-$own_cpus}
loops=$(/usr/bin/python3 -c "
import sys
n = 0
for r in sys.argv[1].split(','):
    a, _, b = r.partition('-')
    n += int(b or a) - int(a) + 1
print(n)" "$cpus")
echo "$part: $calls calls on CPUs $cpus beside $loops busy loops"
busy() { "$overload" "$cpus" -n "$loops" "$@"; }

case $part in
nack)
  seconds=${WEXO_NACK_CALL_SECONDS:-30}
  for ((i = 1; i <= calls; i++)); do
    WEXO_NACK_CALL_SECONDS=$seconds busy "$build/mme_tests" --gtest_filter='MvdwNackCall.*' > call$i.txt 2>&1 ||
      fail "call $i: $(grep -E 'Failure|freeze|stream' call$i.txt | head -20)"
    grep -E '^(stream|freeze)' call$i.txt
    sed -n 's/^freeze stream [01]: \([0-9]*\) ms.*/\1/p' call$i.txt >> freezes.txt
  done
  /usr/bin/python3 - freezes.txt "$calls" <<'PY'
import sys
import numpy as np
v = [float(x) for x in open(sys.argv[1])]
assert len(v) == 2 * int(sys.argv[2]), f"{len(v)} freezes for {sys.argv[2]} calls"
p95 = float(np.percentile(v, 95, method="higher"))
print(f"nack: longest freezes of {len(v)} directions: median {np.median(v):.0f} ms, 95th percentile {p95:.0f} ms, "
      f"max {max(v):.0f} ms")
assert max(v) <= 400, "a freeze over 400 ms"
# A percentile of a few calls is their largest: the short form checks the limit alone.
assert len(v) < 20 or p95 <= 200, "the 95th percentile over 200 ms"
PY
  ;;
fec)
  call=$build/tools/wexo-video-call
  base=27606
  block=$(/usr/bin/python3 "$here/loopback_block.py" 31 $base $((base + 1)) $((base + 2)) $((base + 3)) $((base + 4))) ||
    fail "no free loopback block"
  for ((i = 1; i <= calls; i++)); do
    rm -rf dump && mkdir dump
    busy "$call" --camera synthetic --size 640x480 --fps 15 --frames 150 --loss 5 --fec --ip "$block.1" \
      --port $base --map map$i.txt --dump dump fec$i.y4m 2> log$i.txt || fail "call $i: $(cat log$i.txt)"
    /usr/bin/python3 - dump/send-out.rtp map$i.txt >> figures.txt <<'PY' || fail "call $i: $(cat log$i.txt)"
import struct
import sys
data = open(sys.argv[1], "rb").read()
i = data.index(b"\n") + 1 + 16
stamps = []
while i + 8 <= len(data):
    length, plen = struct.unpack("!HH", data[i:i + 4])
    p = data[i + 8:i + length]
    i += length
    if plen and len(p) >= 12 and not 192 <= p[1] <= 223:
        ts = struct.unpack("!I", p[4:8])[0]
        if not stamps or stamps[-1] != ts:
            stamps.append(ts)
# The pictures that went out, as indexes of the fed ones (a picture every
# 6000 ticks from the first, which is picture 0; capture times are whole
# ms, so a tick count is rounded), and those that arrived.
sent = sorted({round((ts - stamps[0]) % (1 << 32) / 6000) for ts in stamps} & set(range(150)))
got = sorted({int(l) for l in open(sys.argv[2])} & set(range(150)))
assert set(got) <= set(sent), f"arrived but never sent: {sorted(set(got) - set(sent))}"
late_sent = [x for x in sent if x >= 15]
late_got = [x for x in got if x >= 15]
gap = max(b - a - 1 for a, b in zip([-1] + got, got + [150]))
print(f"{len(late_got)} {len(late_sent)} {gap} {len(got)} {len(sent)}")
PY
    tail -1 figures.txt | while read -r g s gap all sent_all; do
      echo "call $i: $all of 150 pictures arrived ($sent_all went out); after the first second $g of $s sent" \
        "($((100 * g / s)) %; $((100 * g / 135)) % of the fed), longest run missing $gap pictures"
    done
  done
  /usr/bin/python3 - figures.txt <<'PY'
import sys
rows = [[int(x) for x in l.split()] for l in open(sys.argv[1])]
share = [g / s for g, s, _, _, _ in rows]
total = sum(g for g, *_ in rows) / sum(s for _, s, *_ in rows)
fed = sum(g for g, *_ in rows) / (135 * len(rows))
gaps = [gap for _, _, gap, _, _ in rows]
print(f"fec: after the first second {100 * total:.1f} % of the pictures sent arrived over {len(rows)} calls "
      f"({100 * min(share):.1f}-{100 * max(share):.1f} % a call; {100 * fed:.1f} % of those fed); longest run "
      f"missing {max(gaps)} pictures ({(max(gaps) + 1) * 1000 / 15:.0f} ms)")
# A share of a few calls swings with one call's losses (a call 84-100 %): the
# short form checks the freeze limit alone.
assert len(rows) < 10 or total >= 0.95, "fewer than 95 % of the pictures sent arrived after the first second"
assert (max(gaps) + 1) * 1000 / 15 <= 1200, "a freeze over 1.2 s"
PY
  ;;
sync)
  peer=$build/tools/wexo-mme-peer
  net=$(/usr/bin/python3 "$here/loopback_block.py" 77 5004 5006 5008) || fail "no free loopback block"
  /usr/bin/python3 "$here/lipsync_offsets.py" sounds
  for ((i = 1; i <= calls; i++)); do
    busy "$peer" --mic beeps.wav --spk ha.wav --local $net.1:5004 --remote $net.2:5004 --codec PCMU --video H264 \
      --vsource flash --limit 250,0,20 > a.txt 2> a.err &
    pids=($!)
    busy "$peer" --mic quiet.wav --spk hb.wav --local $net.2:5004 --remote $net.1:5004 --codec PCMU --video H264 \
      --vrender b$i.log --vout b$i.pcap --stamps b.st --sync > b.txt 2> b.err || fail "call $i receiver: $(cat b.err)"
    wait "${pids[0]}" || fail "call $i sender: $(cat a.err)"
    pids=()
    # Every picture fed reaches the far end (no loss on the video): tshark's
    # reading of the received RTP, one time stamp a picture, 6000 ticks apart.
    tshark -n -r b$i.pcap -d udp.port==5004,rtp -T fields -e rtp.p_type -e rtp.timestamp > rtp$i.txt 2> /dev/null ||
      fail "call $i: tshark cannot read the received video"
    /usr/bin/python3 - rtp$i.txt >> drops.txt <<'PY' || fail "call $i: tshark's reading has no video"
import collections
import sys
rows = [l.split() for l in open(sys.argv[1]) if len(l.split()) == 2]
# The video's payload type is its packets' (an RTCP packet read as RTP has another).
pt = collections.Counter(p for p, _ in rows).most_common(1)[0][0]
stamps = [int(t) for p, t in rows if p == pt]
# Whole pictures from the first one received (a time stamp may wrap).
steps = sorted({round(((t - stamps[0] + (1 << 31)) % (1 << 32) - (1 << 31)) / 6000) for t in stamps})
missing = sorted(set(range(steps[0], steps[-1] + 1)) - set(steps))
print(len(missing), len(steps), " ".join(map(str, missing[:20])))
PY
    /usr/bin/python3 "$here/lipsync_offsets.py" offsets hb.wav b.st b$i.log >> offsets.txt || fail "call $i"
    tail -1 offsets.txt | { IFS='|' read -r o rest; read -r w seen span <<< "$rest"
      echo "call $i: flash - beep ${o}ms; $seen of the $span pictures of the span shown, $w seconds' white picture not shown"; }
    tail -1 drops.txt | { read -r missing got which; echo "call $i: $got pictures fed in the span arrived, $missing missing ${which:+($which)}"; }
  done
  /usr/bin/python3 - offsets.txt "$calls" drops.txt <<'PY'
import sys
import numpy as np
missing = [int(l.split()[0]) for l in open(sys.argv[3])]
print(f"sync: {sum(missing)} fed pictures missing over {len(missing)} calls ({sum(1 for m in missing if m)} calls lost any)")
# On a machine far busier than a loop per core a call now and then loses
# pictures (1 of 303 single calls with four loops on two CPUs lost 11 in its
# first 1.3 s to the 10 kbit/s an early TMMBR gives before any report
# block): the bound is checked over the long form's calls, the short form
# prints it.
assert int(sys.argv[2]) < 10 or not sum(missing), "fed pictures missing"
offs, whites = [], 0
for line in open(sys.argv[1]):
    a, b = line.split("|")
    offs += [float(x) for x in a.split()]
    whites += int(b.split()[0])
p95 = float(np.percentile(np.abs(offs), 95, method="higher"))
print(f"sync: {len(offs)} beeps, flash - beep median {np.median(offs):.1f} ms, |offset| 95th percentile {p95:.1f} ms, "
      f"range {min(offs):.1f} to {max(offs):.1f} ms; {whites} seconds read from a later picture")
# A call's offset holds steady and differs from call to call (3-55 ms): the
# short form checks that every beep has its flash alone.
assert int(sys.argv[2]) < 10 or p95 <= 40, "lip sync beyond +-40 ms at the 95th percentile"
PY
  ;;
*) fail "unknown part $part" ;;
esac
echo PASS
