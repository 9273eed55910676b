#!/bin/bash
# Live video statistics between two wexo-mme-peer processes on loopback
# (127.77.Y.1 and 127.77.Y.2), each figure held against what tshark reads
# from the receiver's pcap of the RTP it got:
# - bit rates, within 5 % of the captured RTP's: the last seconds'
#   "vrecv Bitrate" (the decoder's incoming rate) and the session report's
#   recvkbps (received bytes over the report window) count the payload
#   alone; the report's received traffic rate (the once-a-second refill's)
#   counts each packet's payload plus 40 header bytes;
# - loss: the sender drops 20 % of its video RTP (--limit 0,20): the first
#   arrivals in the pcap miss about that share (a packet arriving after a
#   later one was lost once and resent on a NACK), the receiver's report
#   shows loss no greater than that and event 25 reports the receive level;
# - 5 % loss at 15 fps (--limit 0,5): the report's send and receive bit
#   rates within 8 % of the payload each pcap holds over the report's window,
#   its receive loss within 20 per mille of the limiter's (the first
#   arrivals' gaps), its receive opinion score at least 3.5;
# - remote zoom: a asks b for twice the zoom around the middle: after the
#   initial packet (region 00 00 ff) a's RTP carries the region 3f 3f 7f in
#   its RFC 8285 one-byte header extension (id 6, after the request's
#   sub-type byte), b's RTP carries its answer (the next sub-types, the
#   region it cut) and a prints event 26.
set -euo pipefail
peer=$1
here=$(cd "$(dirname "$0")" && pwd)
work=${KEEP_WORK:-$(mktemp -d)}
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
cd "$work"
# The video-only options without --video: the usage and exit status 2.
for opt in --events --ric; do
  set +e
  "$peer" --mic a.wav --spk b.wav --local 127.0.0.1:7000 --remote 127.0.0.1:7002 --codec PCMU $opt \
    > out.txt 2> err.txt
  rc=$?
  set -e
  [ "$rc" = 2 ] && grep -q "^usage: wexo-mme-peer" err.txt || fail "$opt without --video gave $rc"
done
net=$(/usr/bin/python3 "$here/loopback_block.py" 77 5006) || fail "no free loopback block"

# call NAME SECONDS [SENDER OPTIONS...]: a receives with its texts, report
# and events; b sends with the options given.
call() {
  local name=$1 secs=$2
  shift 2
  "$peer" --video H264 --vlocal $net.1:5006 --vremote $net.2:5006 --seconds "$secs" --vout "$name.pcap" --stats \
    --report --events > "$name.a.txt" 2> "$name.a.err" &
  pids+=($!)
  "$peer" --video H264 --vlocal $net.2:5006 --vremote $net.1:5006 --seconds "$secs" --events "$@" \
    > "$name.b.txt" 2> "$name.b.err" || fail "$name: sender: $(cat "$name.b.err")"
  wait "${pids[0]}" || fail "$name: receiver: $(cat "$name.a.err")"
  pids=()
}

# check.py TEXT PCAP MODE: MODE "rates" or "loss PERCENT".
cat > check.py <<'PY'
import re, subprocess, sys
txt, pcap, mode = sys.argv[1], sys.argv[2], sys.argv[3:]
out = subprocess.run(["tshark", "-r", pcap, "-d", "udp.port==5004,rtp", "-T", "fields", "-E", "separator=,",
                      "-e", "frame.time_relative", "-e", "rtp.seq", "-e", "udp.length", "-e", "rtp.ext.len"],
                     capture_output=True, text=True, check=True).stdout
pk = []  # (time, sequence number, payload bytes)
for row in out.splitlines():
    f = row.split(",")
    if len(f) < 4 or not f[1]:
        continue  # multiplexed RTCP
    ext = 4 + 4 * int(f[3]) if f[3] else 0
    pk.append((float(f[0]), int(f[1]), int(f[2]) - 8 - 12 - ext))
assert len(pk) > 30, f"{len(pk)} RTP packets captured"
lines = open(txt).read().splitlines()
# The pcap's clock starts when the receive loop does, 0.1 s before the
# printing loop's (the pictures start a tenth of a second late).
OFF = 0.1
def kbps(a, b, per_packet=0):
    return sum(n + per_packet for t, _, n in pk if a < t <= b) * 8 / (b - a) / 1000
text = [(float(l.split()[0]), int(l.split()[-1])) for l in lines if re.match(r"^[0-9.]+ vrecv   Bitrate:", l)]
reports = [(float(l.split()[0]), dict(kv.split("=", 1) for kv in l.split()[2:]))
           for l in lines if re.match(r"^[0-9.]+ vreport codec=", l)]
events = [[int(w) for w in l.split()[8:]] for l in lines if re.match(r"^[0-9.]+ event 25 ", l)]
assert len(text) >= 4 and reports, f"{len(text)} bit rate lines, {len(reports)} reports"
t_rep, last = reports[-1]
if mode[0] == "rates":
    # Three whole seconds after the first: the engine's ticks and the
    # printing loop's seconds differ by a fraction of a second at each end.
    last3 = text[-3:]
    got = sum(v for _, v in last3) / 3
    want = kbps(last3[0][0] - 1 + OFF, last3[-1][0] + OFF)
    assert abs(got - want) <= 0.05 * want, f"texts {[v for _, v in last3]} kbit/s, tshark payload {want:.1f}"
    rep_want = kbps(pk[0][0] - 1e-9, t_rep + OFF)
    rep_got = int(last["recvkbps"])
    assert abs(rep_got - rep_want) <= 0.05 * rep_want, f"report {rep_got} kbit/s, tshark payload {rep_want:.1f}"
    # The traffic rate of the refill's last three ticks ("sent/received").
    traffic = [(t, int(f["traffic"].split("/")[1].removesuffix("kbps"))) for t, f in reports[-3:]]
    tr_got = sum(v for _, v in traffic) / 3
    tr_want = kbps(traffic[0][0] - 1 + OFF, traffic[-1][0] + OFF, 40)
    assert abs(tr_got - tr_want) <= 0.05 * tr_want, \
        f"traffic {[v for _, v in traffic]} kbit/s, tshark payload + 40 a packet {tr_want:.1f}"
    print(f"texts {got:.1f} / tshark {want:.1f} kbit/s; report {rep_got} / tshark {rep_want:.1f} kbit/s; "
          f"traffic {tr_got:.1f} / tshark + 40 a packet {tr_want:.1f} kbit/s")
else:
    pct = float(mode[1])
    top, late = -1, 0
    for _, s, _ in pk:  # in arrival order; no wrap in a short call
        late += s < top
        top = max(top, s)
    first_loss = 100.0 * late / (top - pk[0][1] + 1)
    assert abs(first_loss - pct) <= 6, f"{first_loss:.1f} % of the first arrivals missing, not about {pct}"
    loss = int(last["loss"]) / 10.0  # per mille
    assert 0 < loss <= first_loss + 3, f"report loss {loss} %, first arrivals missing {first_loss:.1f} %"
    print(f"first arrivals missing {first_loss:.1f} %, report loss {loss} %")
recv = [v for d, v in events if d == 2]
assert recv, "no event 25 for the receive direction"
print("report level", last["level"], "mos", [f["mos"] for _, f in reports][-3:], "loss", [f["loss"] for _, f in reports])
print("level", min(recv))  # the lowest the receive level fell
print("events", " ".join(f"{d}:{v}" for d, v in events))
PY

# Bit rates of a call without loss; its quality level is the reference.
call clean 6
/usr/bin/python3 check.py clean.a.txt clean.pcap rates > clean.out 2>&1 || fail "bit rates: $(cat clean.out)"
cat clean.out
clean_level=$(sed -n 's/^level //p' clean.out)

# 20 % of the sender's video RTP dropped.
call lossy 8 --limit 0,20
/usr/bin/python3 check.py lossy.a.txt lossy.pcap loss 20 > lossy.out 2>&1 || fail "loss: $(cat lossy.out)"
cat lossy.out
# The receive level is printed, not compared with the clean call's: NACK
# resends fill most gaps, and the loss the receiver is left with (3-6 %)
# keeps level 4 in some runs.
echo "receive level $(sed -n 's/^level //p' lossy.out) at 20 % loss, $clean_level without"

# 5 % of b's video RTP dropped at 15 fps, each side capturing what it gets.
# b starts first and runs a second longer: its pcap then holds all a sent
# (the engine counts what leaves from the start of sending), and a's last
# seconds are not b's stop.
"$peer" --video H264 --vlocal $net.2:5006 --vremote $net.1:5006 --seconds 8 --fps 15 --limit 0,5 \
  --vout five.b.pcap > five.b.txt 2> five.b.err &
pids+=($!)
"$peer" --video H264 --vlocal $net.1:5006 --vremote $net.2:5006 --seconds 7 --fps 15 --vout five.a.pcap \
  --report > five.a.txt 2> five.a.err || fail "5 %: receiver: $(cat five.a.err)"
wait "${pids[0]}" || fail "5 %: sender: $(cat five.b.err)"
pids=()
cat > five.py <<'PY'
import re, subprocess, sys
txt, apcap, bpcap = sys.argv[1:4]
def rtp(pcap):
    # frame.time_epoch: the capture's own clock, which starts with the
    # receive loop (frame.time_relative would start at the first packet).
    out = subprocess.run(["tshark", "-r", pcap, "-d", "udp.port==5004,rtp", "-T", "fields", "-E", "separator=,",
                          "-e", "frame.time_epoch", "-e", "rtp.seq", "-e", "udp.length", "-e", "rtp.ext.len",
                          "-e", "rtcp.ssrc.high_seq"], capture_output=True, text=True, check=True).stdout
    pk, rr = [], []  # (time, sequence number, payload bytes); (time, highest sequence reported)
    for row in out.splitlines():
        f = row.split(",")
        if f[1]:
            ext = 4 + 4 * int(f[3]) if f[3] else 0
            pk.append((float(f[0]), int(f[1]), int(f[2]) - 8 - 12 - ext))
        elif f[4]:
            rr.append((float(f[0]), int(f[4]) & 0xFFFF))
    return pk, rr
a, _ = rtp(apcap)    # what b sent through the limiter
b, arr = rtp(bpcap)  # what a sent, and a's receiver reports
assert len(a) > 60 and len(b) > 60, f"{len(a)} and {len(b)} RTP packets captured"
rep = [(float(l.split()[0]), l) for l in open(txt) if re.match(r"^[0-9.]+ vreport codec=", l)]
assert rep, "no report"
t, line = rep[-1]
recv_kbps = int(re.search(r" recvkbps=(\d+)", line)[1])
send_kbps = int(re.search(r" sendkbps=(\d+)", line)[1])
recv_loss = int(re.findall(r" loss=(\d+)", line)[1])  # the second loss= and mos= are the receive ones
recv_mos = float(re.findall(r" mos=([0-9.]+)/", line)[1])
OFF = 0.1  # the printing loop starts a tenth after the capture clock
# Receive window: from the first packet to the report.
want = sum(n for tt, _, n in a if tt <= t + OFF) * 8 / (t + OFF - a[0][0]) / 1000
assert abs(recv_kbps - want) <= 0.08 * want, f"report recvkbps {recv_kbps}, tshark payload {want:.1f}"
# Send window: from a's start of sending, its first picture a tenth later
# (b's pcap shows it at b[0]), to the report; b's clock is not a's, so the
# window is placed on b's pcap from that first packet.
swant = sum(n for tt, _, n in b if tt <= b[0][0] + t) * 8 / (t + OFF) / 1000
assert abs(send_kbps - swant) <= 0.08 * swant, f"report sendkbps {send_kbps}, tshark payload {swant:.1f}"
# The limiter's loss: sequence gaps among the first arrivals (a later
# arrival below the highest is a NACK resend). The receiver counts the same
# (resends do not offset its count), but as of its last receiver report
# before the statistics tick: the gaps are counted up to the highest
# sequence number of each report a sent in the two and a half seconds
# before the report line (their times on b's clock, placed as above).
first = a[0][1]
def gaps_pm(high):
    top, late = -1, 0
    for _, s, _ in a:
        if s <= high:
            late += s < top
            top = max(top, s)
    return 1000.0 * late / (high - first + 1)
at = t + b[0][0]
cand = [gaps_pm(h) for tt, h in arr if at - 2.5 < tt <= at + 0.1 and h >= first]
assert cand, f"no receiver report of a before {at:.2f} s on b's clock"
assert min(abs(recv_loss - pm) for pm in cand) <= 20, \
    f"report loss {recv_loss} per mille, limiter's {[round(pm, 1) for pm in cand]}"
total = gaps_pm(max(s for _, s, _ in a))
# The limiter's generator has a fixed seed: a short call's hundred-odd
# draws fall below 5 % less often than that (2 to 3 %).
assert total > 0, "the limiter dropped nothing"
assert recv_mos >= 3.5, f"receive score {recv_mos} at 15 fps"
print(f"5 %: recv {recv_kbps} / tshark {want:.1f} kbit/s, send {send_kbps} / tshark {swant:.1f} kbit/s, "
      f"loss {recv_loss} per mille / limiter {[round(pm, 1) for pm in cand]} ({total:.1f} over the call), "
      f"receive score {recv_mos}")
PY
/usr/bin/python3 five.py five.a.txt five.a.pcap five.b.pcap > five.out 2>&1 || fail "5 % loss: $(cat five.out)"
cat five.out

# Remote zoom: the header extension elements of each captured RTP packet,
# read from the UDP payload tshark gives.
cat > ext.py <<'PY'
import subprocess, sys
out = subprocess.run(["tshark", "-r", sys.argv[1], "-T", "fields", "-e", "udp.payload"],
                     capture_output=True, text=True, check=True).stdout
for row in out.split():
    b = bytes.fromhex(row.replace(":", ""))
    if len(b) < 12 or 200 <= b[1] <= 206 or not b[0] & 0x10:
        continue  # RTCP, or RTP without an extension
    i = 12 + 4 * (b[0] & 15)
    assert b[i:i + 2] == b"\xbe\xde", f"extension profile {b[i:i + 2].hex()}, not the one-byte form"
    ext = b[i + 4:i + 4 + 4 * (b[i + 2] << 8 | b[i + 3])]
    j = 0
    while j < len(ext):
        if ext[j] == 0:  # padding
            j += 1
            continue
        n = (ext[j] & 15) + 1
        print(ext[j] >> 4, ext[j + 1:j + 1 + n].hex())
        j += 1 + n
PY
"$peer" --video H264 --vlocal $net.1:5006 --vremote $net.2:5006 --seconds 4 --vout zoom.a.pcap --events \
  --zoom 2 --focus 0.5,0.5 > zoom.a.txt 2> zoom.a.err &
pids+=($!)
"$peer" --video H264 --vlocal $net.2:5006 --vremote $net.1:5006 --seconds 4 --vout zoom.b.pcap --ric \
  > zoom.b.txt 2> zoom.b.err || fail "zoom: b: $(cat zoom.b.err)"
wait "${pids[0]}" || fail "zoom: a: $(cat zoom.a.err)"
pids=()
[ ! -s zoom.a.err ] || fail "zoom: a: $(cat zoom.a.err)"
/usr/bin/python3 ext.py zoom.b.pcap > asked.txt || fail "a's extensions: $(cat asked.txt)"
/usr/bin/python3 ext.py zoom.a.pcap > answered.txt || fail "b's extensions: $(cat answered.txt)"
read -r id first < asked.txt || fail "no header extension in a's RTP"
[ "$id" = 6 ] && [ "${first:2}" = 0000ff ] || fail "a's first extension $id $first, not id 6 with 00 00 ff"
# The request's sub-type byte B: the answer comes as B+1 or B+2.
asked=$(grep -m1 "^6 ..3f3f7f$" asked.txt) || fail "a never asked for 3f 3f 7f: $(sort -u asked.txt | tr '\n' ' ')"
sub=${asked:2:2}
next=$(printf %02x $((0x$sub + 1))) after=$(printf %02x $((0x$sub + 2)))
grep -Ev "^6 ..0000ff$" answered.txt | grep -Eq "^6 ($next|$after)" ||
  fail "b never answered: $(sort -u answered.txt | tr '\n' ' ')"
grep -q "^[0-9.]* event 26 " zoom.a.txt || fail "no event 26 at a"
echo "zoom: asked $asked, answered $(grep -Ev "^6 ..0000ff$" answered.txt | sort -u | tr '\n' ' ')"
echo "PASS"
