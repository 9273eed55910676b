#!/usr/bin/env bash
# The measured call of scripts/demo-voice, 8 s each, with the built tools:
#   clean PCMU: delay at most 1.5 x its floor, segmental SNR at least 15 dB;
#   G.722, 5 % loss, 20 ms jitter: concealed ms from 0.75 to 2 times lost
#     packets x 20 ms, and no run of digital silence over 40 ms in B's
#     speaker stream while A speaks;
#   Opus at the engine's 20 kbit/s with 20 ms of minimum playout delay (the
#     demo's settings for it), 5 % loss: the parties agree on opus through
#     their descriptions, each asking for in-band FEC, send at that rate, set
#     that delay, both directions lose packets; tshark's view of A's first
#     talk spurt: at least 20 of its first 25 packets carry FEC (LBRR) from
#     the first packet on; each direction measures a log-spectral distance of
#     at most 6 dB (a lost frame is decoded from the next packet's in-band
#     FEC, which the delay keeps in the jitter buffer when the frame falls
#     due; a clean call at this rate, FEC within it, measures 4.9 to 5.3 dB);
#     the telephone events A sends out of band between its turns (159#, each
#     sent in packets repeated until three end packets) detected by B in
#     spite of the loss;
#   echo at B with the canceller: ERLE at least 18 dB;
#   clean PCMU over 40 ms each way, the parties' unit cycles half a cycle
#     apart (the demo's default) and together (--phase-b 0, as two real
#     devices may run): each direction's delay together at most 10 ms above
#     its delay apart (the floor itself moves with the phase: together it
#     can be lower), and the listener's preferred jitter-buffer level no
#     higher;
#   G.722, 5 % loss, with a file as A's microphone and B's engine recording
#     the call: the recording correlates at least 0.8 with A's speech, B's
#     and B's heard signal, each 250 ms block aligned on its own; the
#     engine's rtpdump reader (wexo-rtpfile) lists B's dump with the SSRC,
#     payload type, sequence number, timestamp and length that tshark finds
#     on the wire for every packet in its range.
# In every run each direction uses the codec the listener offered first.
# The calls run two at a time, clean beside G.722, then Opus beside echo.
# tshark on the loopback capture of the G.722 call (CI runs as root; ICMP
# errors quoting a datagram sent after its listener left are not traffic): each
# direction's RTP carries the payload type, SSRC and (in its SDES) CNAME of
# the listener's description, with sender reports and SDES beside it; each
# listener's rtpdump, turned into a pcap by tests/support/rtpdump2pcap.py,
# holds for tshark the stream of the capture (SSRC, payload, packets, loss);
# the loss tshark counts over the six streams of the three lossy calls lies
# within 2 points of the limiter's long-run loss.
# Every run's figures are recomputed by scripts/verify-callq.py (the demo
# fails when they disagree).
#
#   voice_demo_test.sh PEER CALLQ RTPFILE
set -euo pipefail
peer=$1 callq=$2 rtpfile=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A failed run keeps its captures, WAVs and figures for a look afterwards.
fail() {
  echo "FAIL: $*"
  kept=${TMPDIR:-/tmp}/voice_demo-failed-$(date +%Y%m%d-%H%M%S)-$$
  cp -a "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  exit 1
}
py=/usr/bin/python3

# Two calls at a time, each on ports of its own below the ephemeral range:
# the parties' threads run real-time, so neither call nor the other's figures
# hold the other up. A is on .1 and B on .2 of a loopback block where all the
# ports were free: other tests bind 127.0.0.1's ports. The block is ours until
# we end: a copy of this test beside us takes another.
ports=()
for p in 21504 21506 21508 21510 21512 21514; do ports+=($p $((p + 1))); done
net=$("$py" "$root/tests/tools/loopback_block.py" 76 "${ports[@]}") || fail "no free loopback block"
host_a=$net.1 host_b=$net.2
demo() {   # NAME PORTS OPTIONS...
  local name=$1 ports=$2
  shift 2
  bash "$root/scripts/demo-voice" --peer "$peer" --callq "$callq" --seconds 8 --ports "$ports" --hosts "$host_a,$host_b" \
    --out "$work/$name" "$@" > "$work/$name.txt" 2>&1 || { cat "$work/$name.txt"; fail "demo $name"; }
}
both() {   # waits for the two demos started in the background
  local status=0
  wait "$1" || status=1
  wait "$2" || status=1
  [ "$status" = 0 ] || exit 1
}
# How late each party put its RTP on the wire (the capture sees a datagram
# when it is sent): a punctual party's packets spread over one 21.3 ms cycle
# of its device (plus the emulated link's delay and jitter in a call that
# has them); more is its thread run late, which the listener's jitter buffer
# answers with delay and concealment. Told with a failed check.
sent() {   # NAME
  local p
  [ -s "$work/$1/loopback.pcap" ] || return 0
  p=$(sed -n 's/^[ab]: .* --local [0-9.]*:\([0-9]*\) .*$/\1/p' "$work/$1/commands.txt" 2> /dev/null)
  [ -n "$p" ] && "$py" "$root/tests/tools/send_lateness.py" "$work/$1/loopback.pcap" $p || true
}
check() {   # NAME PYTHON-CONDITIONS (d: the directions by name, x: the run's folder)
  "$py" - "$work/$1" "$2" <<'PY' || { cat "$work/$1.txt"; sent "$1"; fail "$1"; }
import json, sys, wave
import numpy as np
x = sys.argv[1]
d = {v["name"]: v for v in json.load(open(x + "/stats.json"))["directions"]}

def silent_runs_ms(direction):
    """Longest run of exact zeros in the heard stream while the talker speaks."""
    v = d[direction]
    w = wave.open(v["heard"]["path"])
    rate = w.getframerate()
    h = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2")
    if w.getnchannels() > 1:
        h = h.reshape(-1, w.getnchannels())[:, 0]
    t = wave.open(v["talker"]["path"])
    trate = t.getframerate()
    s = np.frombuffer(t.readframes(t.getnframes()), dtype="<i2").astype(float)
    # The talker's 20 ms frames within 40 dB of the loudest, placed on the heard stream.
    f = trate // 50
    e = (s[:len(s) // f * f].reshape(-1, f) ** 2).mean(axis=1)
    active = e >= e.max() * 1e-4
    offset = (v["talker"]["start"] + v["delay_ms"] / 1000.0 - v["heard"]["start"]) * rate
    longest = run = 0
    for i in range(len(h)):
        k = int((i - offset) / rate * 50)
        speaking = 0 <= k < len(active) and active[k]
        run = run + 1 if speaking and h[i] == 0 else 0
        longest = max(longest, run)
    return 1000.0 * longest / rate

bad = []
for cond in sys.argv[2].split(";"):
    try:
        ok = eval(cond.strip())
    except KeyError as e:
        ok = False
        print("no %s figure in stats.json (the party tool wrote no source for it)" % e)
    if not ok:
        bad.append(cond)
for name, v in d.items():
    print(name, {k: v.get(k) for k in ("codec", "delay_ms", "floor_ms", "seg_snr_db", "lsd_db", "packets_lost",
                                       "concealed_ms", "rtcp_jitter_ms")},
          v.get("echo"))
for c in bad:
    print("not so:", c)
sys.exit(1 if bad else 0)
PY
}

demo clean 21504,21506 --codec PCMU --loss 0 --jitter 0 --delay 0 & p1=$!
demo g722 21508,21510 --codec G722 --loss 5 --jitter 20 --delay 20 & p2=$!
both "$p1" "$p2"
check clean 'all(v["codec"] == "PCMU" for v in d.values());
             all(v["delay_ms"] <= 1.5 * v["floor_ms"] for v in d.values());
             all(v["seg_snr_db"] >= 15 for v in d.values())'

# The first payload type of the listener's m= line, and its a=ssrc.
wire() {   # NAME LISTENER PORT
  local x=$work/$1 sdp=$work/$1/$2.sdp port=$3
  local pt ssrc cname got
  pt=$(awk '/^m=audio/ { print $4; exit }' "$sdp")
  read -r ssrc cname < <(sed -n 's/^a=ssrc:\([0-9]*\) cname:\(.*\)$/\1 \2/p' "$sdp")
  [ -n "$ssrc" ] && [ -n "$cname" ] || fail "$1: no a=ssrc line in $sdp"
  got=$(tshark -r "$x/loopback.pcap" -d "udp.port==$port,rtp" -Y "udp.dstport==$port && rtp && !icmp" \
        -T fields -e rtp.p_type -e rtp.ssrc 2> /dev/null | sort -u)
  [ "$got" = "$(printf '%s\t0x%08x' "$pt" "$ssrc")" ] || fail "$1: RTP to $port: \"$got\", not pt $pt SSRC $ssrc"
  got=$(tshark -r "$x/loopback.pcap" -d "udp.port==$port,rtp" -Y "udp.dstport==$port && rtcp.sdes.type == 1 && !icmp" \
        -T fields -e rtcp.sdes.text 2> /dev/null | sort -u)
  [ "$got" = "$cname" ] || fail "$1: SDES to $port: CNAME \"$got\", not \"$cname\""
  for t in 200 202; do
    tshark -r "$x/loopback.pcap" -d "udp.port==$port,rtp" -Y "udp.dstport==$port && rtcp.pt == $t" \
      -T fields -e frame.number 2> /dev/null | grep -q . || fail "$1: no RTCP packet type $t to $port"
  done
}

# tshark's line for the RTP stream to PORT in FILE (its frames up to the
# last FRAME, when given): SSRC, payload, packets, lost, lost percent.
streams() {   # FILE PORT [FRAME]
  tshark -r "$1" -d "udp.port==$2,rtp" -2 -R "frame.number <= ${3:-2147483647}" -q -z rtp,streams 2> /dev/null |
    awk -v p="$2" '$6 == p && match($0, /[0-9]+ +-?[0-9]+ \(-?[0-9.]+%\)/) {
      pay = substr($0, index($0, $7) + length($7), RSTART - index($0, $7) - length($7))
      gsub(/ /, "", pay)  # payload types, as "RTPType-108,RTPType-116"
      split(substr($0, RSTART, RLENGTH), t, /[ ()%]+/)
      print $7, pay, t[1], t[2], t[3] }'
}
# The listener's rtpdump through the pcap converter: tshark finds in it the
# stream of the capture, with the capture's SSRC, payload, packets and loss.
# Both ends of the call stop at about the same moment: the capture may miss
# the last packets still on their way, and the listener may leave before the
# last captured ones reach it; both count up to the last packet they share.
dumped() {   # NAME LISTENER PORT
  local x=$work/$1 got want last upto cupto= host=$host_a
  [ "$2" = b ] && host=$host_b
  "$py" "$root/tests/support/rtpdump2pcap.py" "$x/$2-received.rtpdump" "$x/$2-received.pcap" \
    --dst "$host:$3" || fail "$1: the converter refuses $2-received.rtpdump"
  last=$(tshark -r "$x/loopback.pcap" -d "udp.port==$3,rtp" -Y "udp.dstport==$3 && rtp" -T fields -e rtp.seq \
           2> /dev/null | tail -n 1)
  upto=$(tshark -r "$x/$2-received.pcap" -d "udp.port==$3,rtp" -Y "rtp.seq == ${last:-0}" -T fields \
           -e frame.number 2> /dev/null | head -n 1)
  if [ -z "$upto" ]; then
    last=$(tshark -r "$x/$2-received.pcap" -d "udp.port==$3,rtp" -T fields -e rtp.seq 2> /dev/null | tail -n 1)
    cupto=$(tshark -r "$x/loopback.pcap" -d "udp.port==$3,rtp" -Y "udp.dstport==$3 && rtp.seq == ${last:-0}" \
              -T fields -e frame.number 2> /dev/null | tail -n 1)
    [ -n "$cupto" ] || cupto=0
  fi
  got=$(streams "$x/$2-received.pcap" "$3" "$upto")
  want=$(streams "$x/loopback.pcap" "$3" "$cupto")
  [ -n "$want" ] && [ "$got" = "$want" ] ||
    fail "$1: tshark on $2's converted rtpdump: \"$got\", on the capture: \"$want\""
}
# tshark's loss over the streams of the lossy calls (NAME:PORT ...) is
# within 2 points of the limiter's long-run loss at LOSS percent, (L + 1) /
# 102 with its model. Pooled, since one 8 s stream of 420 packets strays
# from it by 1.15 points (one standard deviation, the model being nearly
# Bernoulli): over four such streams 2 points were 3.5 of their 0.57, which
# a sound limiter missed once in about 2000 runs (seen: 63 of 1684 lost,
# 3.7 %); over six they are 4.3 of 0.47, once in about 60000.
limited() {   # LOSS NAME:PORT...
  local loss=$1 n=0 l=0 s
  shift
  for s in "$@"; do
    read -r _ _ p k _ < <(streams "$work/${s%%:*}/loopback.pcap" "${s#*:}")
    n=$((n + p + k)) l=$((l + k))
  done
  awk -v n="$n" -v l="$l" -v L="$loss" 'BEGIN { d = 100 * l / n - 100 * (L + 1) / 102; exit !(n > 0 && d <= 2 && d >= -2) }' ||
    fail "tshark counts $l of $n packets lost on $*, not within 2 points of the limiter's $(awk -v L="$loss" 'BEGIN { printf "%.1f", 100 * (L + 1) / 102 }') %"
}

check g722 'all(v["codec"] == "G722" for v in d.values());
            all(0.75 * 20 * v["packets_lost"] <= v["concealed_ms"] <= 2 * 20 * v["packets_lost"] for v in d.values());
            all(v["packets_lost"] > 0 for v in d.values());
            silent_runs_ms("A-B") <= 40'
if [ -s "$work/g722/loopback.pcap" ]; then
  wire g722 b 21510
  wire g722 a 21508
  dumped g722 b 21510
  dumped g722 a 21508
elif [ "$(id -u)" = 0 ]; then
  fail "g722: no loopback capture although we run as root"
fi

demo opus 21504,21506 --codec opus --loss 5 --jitter 0 --delay 0 --dtmf 159# & p1=$!
demo echo 21508,21510 --codec G722 --loss 0 --jitter 0 --delay 0 --echo & p2=$!
both "$p1" "$p2"
grep -qx 'B detected: 159#' "$work/opus/dtmf.txt" ||
  { cat "$work/opus.txt"; fail "opus: B detected \"$(cat "$work/opus/dtmf.txt" 2> /dev/null)\", not 159#"; }
for party in a b; do
  grep -q '^sending opus/16000 at 20000 bit/s' "$work/opus/$party.log" ||
    fail "opus: party $party does not send at 20 kbit/s: $(grep '^sending' "$work/opus/$party.log")"
  grep -qx 'a=fmtp:116 useinbandfec=1' "$work/opus/$party.sdp" || fail "opus: party $party asks for no in-band FEC"
  grep -qx 'minimum playout delay 20 ms' "$work/opus/$party.log" ||
    fail "opus: party $party set no minimum playout delay of 20 ms"
done
check opus 'all(v["codec"] == "OPUS" and v["codec_rate"] == 16000 for v in d.values());
            all(v["packets_lost"] > 0 for v in d.values());
            all(v["lsd_db"] <= 6 for v in d.values())'
if [ -s "$work/opus/loopback.pcap" ]; then
  # From the first packet with voice activity: FEC at once, not after the
  # first loss report.
  fec=$(tshark -r "$work/opus/loopback.pcap" -d "udp.port==21506,rtp" -Y "udp.dstport==21506 && rtp && !icmp" \
          -T fields -e rtp.seq -e rtp.payload 2> /dev/null | "$py" "$root/tests/tools/opus_lbrr.py" |
        awk '$2 == "1" { talk = 1 } talk && n < 25 { n++; fec += ($3 == "1") } END { print fec + 0 }')
  [ "$fec" -ge 20 ] || fail "opus: $fec of A's first 25 packets of speech carry in-band FEC, not 20"
elif [ "$(id -u)" = 0 ]; then
  fail "opus: no loopback capture although we run as root"
fi

check echo 'd["A-B"]["echo"]["erle_db"] >= 18'

demo apart 21504,21506 --codec PCMU --loss 0 --jitter 0 --delay 40 & p1=$!
demo together 21508,21510 --codec PCMU --loss 0 --jitter 0 --delay 40 --phase-b 0 & p2=$!
both "$p1" "$p2"
"$py" - "$work" << 'PY' || { cat "$work/apart.txt" "$work/together.txt"; fail "phase"; }
import csv, json, sys
w = sys.argv[1]
runs = {r: {v["name"]: v for v in json.load(open("%s/%s/stats.json" % (w, r)))["directions"]} for r in ("apart", "together")}
ok = True
for name in ("A-B", "B-A"):
    a, t = runs["apart"][name]["delay_ms"], runs["together"][name]["delay_ms"]
    print("%s: delay %.1f ms with the cycles apart, %.1f together" % (name, a, t))
    ok &= t <= a + 10
for listener in ("a", "b"):
    pref = {r: max(int(row["preferred_ms"]) for row in csv.DictReader(open("%s/%s/%s-jb.csv" % (w, r, listener))))
            for r in runs}
    print("%s's preferred level: %d ms apart, %d together" % (listener, pref["apart"], pref["together"]))
    ok &= pref["together"] <= pref["apart"]
sys.exit(0 if ok else 1)
PY

# A's engine plays a file in place of its microphone (speaking in turns, as
# the demo's voices do) and B's engine records the whole call: sox reads the
# recording, which follows A's speech, B's own and what B heard, each block
# aligned on its own; B's report is closed with its end mark.
espeak-ng -v en-us -s 150 -w "$work/say.wav" "The quick brown fox jumps over the lazy dog, and then it runs away."
sox "$work/say.wav" -r 16000 -c 1 -b 16 "$work/mic.wav" trim 0 2.4 pad 0.5 2.1 repeat 1
demo files 21512,21514 --codec G722 --loss 5 --jitter 20 --delay 20 --mic-file "$work/mic.wav" \
  --record-call "$work/files/call.wav" --report "$work/files/report.txt"
"$py" "$root/tests/tools/call_recording_check.py" "$work/files/call.wav" 0.8 \
  "$work/files/a.wav" "$work/files/b.wav" "$work/files/b-heard.wav" || fail "files: the call recording"
[ "$(tail -c 6 "$work/files/report.txt")" = $'\n<END>' ] || fail "files: the report does not end with <END>"
grep -qx 'channel 0:' "$work/files/report.txt" || fail "files: no channel in the report"
if [ -s "$work/files/loopback.pcap" ]; then
  "$rtpfile" dump "$work/files/b-received.rtpdump" |
    awk -F'\t' '$4 ~ /^RTP / { split($4, f, /[ =]/); n = $3; sub(/ bytes/, "", n)
                               printf "0x%s\t%s\t%s\t%s\t%d\n", f[3], f[5], f[7], f[9], n }' \
    > "$work/files/dump-fields.txt"
  # The first and the last packet B kept bound the range; a wrap of the
  # sequence number within it joins its two ends.
  [ -s "$work/files/dump-fields.txt" ] || fail "files: wexo-rtpfile lists no RTP packet in b-received.rtpdump"
  read -r lo hi < <(awk -F'\t' 'NR == 1 { lo = $3 } { hi = $3 } END { print lo, hi }' "$work/files/dump-fields.txt")
  tshark -r "$work/files/loopback.pcap" -d "udp.port==21514,rtp" \
    -Y "udp.dstport==21514 && rtp && !icmp && (rtp.seq >= $lo $([ "$hi" -ge "$lo" ] && echo '&&' || echo '||') rtp.seq <= $hi)" \
    -T fields -e rtp.ssrc -e rtp.p_type -e rtp.seq -e rtp.timestamp -e udp.length 2> /dev/null |
    awk -F'\t' '{ printf "%s\t%s\t%s\t%s\t%d\n", $1, $2, $3, $4, $5 - 8 }' > "$work/files/wire-fields.txt"
  # The capture stops a moment before B does: it may miss B's last packets
  # (a loaded machine: up to a second of them).
  n=$(wc -l < "$work/files/wire-fields.txt")
  [ "$n" -gt 0 ] && [ "$(wc -l < "$work/files/dump-fields.txt")" -le $((n + 50)) ] &&
    head -n "$n" "$work/files/dump-fields.txt" | cmp -s - "$work/files/wire-fields.txt" ||
    fail "files: wexo-rtpfile's view of B's rtpdump differs from tshark's of the wire: $(diff "$work/files/dump-fields.txt" "$work/files/wire-fields.txt" | head -5)"
elif [ "$(id -u)" = 0 ]; then
  fail "files: no loopback capture although we run as root"
fi
if [ -s "$work/opus/loopback.pcap" ] && [ -s "$work/files/loopback.pcap" ]; then
  limited 5 g722:21510 g722:21508 opus:21506 opus:21504 files:21514 files:21512
fi
echo PASS
