#!/usr/bin/env bash
# wexo-tvm-peer: refuses bad arguments with status 2; two peers over wexo-tvm-relay (on its own estimate) on a loopback
# block, each over the engine double (800 kbit/s video, 40 kbit/s audio), A's send stage with 10 %
# loss and 40 ms delay: at least 99 % of A's video RTP sequence numbers reach B's double, share data
# goes both ways, and tshark with tests/tools/tvm.lua reads A's RTP inside the TVM packets of a
# capture of lo. Then the same two peers peer to peer (--p2p), on their own estimates.
set -euo pipefail
tool=$(realpath "$1")
relay=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  stop_capture 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.out; do echo "== $f"; cat "$f"; done; exit 1; }
. "$here/refuse.sh"
. "$here/lo_capture.sh"

refuse "$tool" "wexo-tvm-peer: --self wants ID:INDEX" --self a --peer b:2 --relay 127.0.0.1:5000
refuse "$tool" "wexo-tvm-peer: --peer wants ID:INDEX of another participant" --self a:1 --peer a:2 --relay 127.0.0.1:5000
refuse "$tool" "wexo-tvm-peer: --relay wants HOST:PORT on 127.0.0.0/8" --self a:1 --peer b:2 --relay 10.0.0.1:5000
refuse "$tool" "wexo-tvm-peer: --p2p wants HOST:PORT on 127.0.0.0/8" --self a:1 --peer b:2 --relay 127.0.0.1:5000 --p2p x
refuse "$tool" "wexo-tvm-peer: --limits wants send|recv,D,J,L,BW,R,Q" --self a:1 --peer b:2 --relay 127.0.0.1:5000 --limits up,1,2,3,4,5,6
refuse "$tool" "wexo-tvm-peer: --engine knows only double" --self a:1 --peer b:2 --relay 127.0.0.1:5000 --engine real
refuse "$tool" "wexo-tvm-peer: unknown argument --colour" --colour red
refuse "$tool" "wexo-tvm-peer: --layer wants 0 to 3" --self a:1 --peer b:2 --relay 127.0.0.1:5000 --layer 4
refuse "$tool" "wexo-tvm-peer: --mic and --spk go together" --self a:1 --peer b:2 --relay 127.0.0.1:5000 --mic a.wav
refuse "$tool" "wexo-tvm-peer: --mic, --spk, --vsource and --vpics need the real engines" --self a:1 --peer b:2 \
  --relay 127.0.0.1:5000 --engine double --vpics seen.y4m
refuse "$tool" "wexo-tvm-peer: --srtp wants a key of 30 characters" --self a:1 --peer b:2 --relay 127.0.0.1:5000 --srtp abc
refuse "$tool" "wexo-tvm-peer: --seconds wants 1 to 3600" --self a:1 --peer b:2 --relay 127.0.0.1:5000 --seconds 0
refuse "$tool" "wexo-tvm-peer: --relay without its value" --relay
rc=0; "$tool" > /dev/null 2>&1 || rc=$?
[ "$rc" -eq 2 ] || fail "no arguments: status $rc, not 2"

port=47310
block=$(/usr/bin/python3 "$here/loopback_block.py" 85 "$port") || fail "no free loopback block"
cd "$work"

# start NAME ARGS...: a process reading NAME.in and writing NAME.out; its input stays open on fd.
declare -A fd
start() {
  local name=$1; shift
  mkfifo "$work/$name.in"
  "$@" < "$work/$name.in" > "$work/$name.out" 2> "$work/$name.err" &
  pids+=($!)
  exec {f}> "$work/$name.in"
  fd[$name]=$f
  for _ in $(seq 400); do [ -s "$work/$name.out" ] && return 0; sleep 0.05; done
  fail "$name did not start: $(cat "$work/$name.err")"
}
say() { echo "$2" >&"${fd[$1]}"; }
# wait_line NAME PATTERN: until a line of NAME.out holds PATTERN (10 s).
wait_line() {
  for _ in $(seq 200); do grep -q -- "$2" "$work/$1.out" && return 0; sleep 0.05; done
  fail "$1 never printed $2"
}
# ask_stats NAME: a fresh stats line of NAME (10 s).
ask_stats() {
  local before
  before=$(grep -c '^{"sent"' "$work/$1.out" || true)
  say "$1" stats
  for _ in $(seq 200); do
    [ "$(grep -c '^{"sent"' "$work/$1.out" || true)" -gt "$before" ] && return 0
    sleep 0.05
  done
  fail "$1 never answered stats"
}
finish() {
  for n in "$@"; do eval "exec ${fd[$n]}>&-"; done
  for p in "${pids[@]}"; do wait "$p" || fail "a process ended with status $?"; done
  pids=()
}

# check MODE VIDEO: share data both ways, 12 s of media, then the figures (VIDEO 1: the 99 % of A's video).
check() {
  say a "share from-a-$1"; say b "share from-b-$1"
  wait_line b "\"share\":\"from-a-$1\""
  wait_line a "\"share\":\"from-b-$1\""
  sleep 12
  say a stop; say b stop
  wait_line a stopped; wait_line b stopped
  # The last repairs: until B's double holds every video sequence number A sent (10 s), then the figures.
  local figures=$work/figures.py
  cat > "$figures" <<'PY'
import json, sys
def stats(path):
    return [json.loads(l) for l in open(path) if l.startswith('{"sent"')][-1]
a, b = stats(sys.argv[1]), stats(sys.argv[2])
sent, got = a["sent"]["video"], b["received"]["videoSeqs"]
if sys.argv[3] == "settled":
    sys.exit(0 if got >= sent else 1)
print("%s: A sent %d video packets, B's double got %d of their sequence numbers (%.2f %%), audio %d of %d"
      % (sys.argv[3], sent, got, 100.0 * got / max(sent, 1), b["received"]["audio"], a["sent"]["audio"]))
assert b["received"]["audio"] >= 0.8 * a["sent"]["audio"] > 400, "audio"
if sys.argv[4] == "1":
    assert sent > 500, "too little video sent"
    assert got >= 0.99 * sent, "fewer than 99 %"
    assert got <= sent
PY
  local end=$((SECONDS + 10))
  while :; do
    ask_stats a; ask_stats b
    /usr/bin/python3 "$figures" "$work/a.out" "$work/b.out" settled && break
    [ "$SECONDS" -lt "$end" ] || break
    sleep 0.1
  done
  /usr/bin/python3 "$figures" "$work/a.out" "$work/b.out" "$1" "$2" || fail "figures of $1"
}

# Server mode over the relay, with a capture of the relay's port.
start relay "$relay" --listen "$block.1:$port" --room room
start_capture "$work/lo.pcapng" "udp port $port and host $block.1"
mark_capture "$work/lo.pcapng" "$block.1" "$port" relay
start a "$tool" --self a:1 --peer b:2 --relay "$block.1:$port" --engine double --limits send,40,0,10,0,0,1000
start b "$tool" --self b:2 --peer a:1 --relay "$block.1:$port" --engine double
check relay 1
# Everything before this mark is in the file once the mark is.
mark_capture "$work/lo.pcapng" "$block.1" "$port" end
stop_capture
finish a b relay
# Both peers' video has one SSRC: A's is what leaves A's port. That port is a free one, which may be
# one tshark gives another protocol (41170, say): the TVM heuristic goes first.
aport=$(grep -o '"port":[0-9]*' "$work/a.out" | head -1 | cut -d: -f2)
rtp=$(tshark -o udp.try_heuristic_first:TRUE -X lua_script:"$here/tvm.lua" -r "$work/lo.pcapng" \
        -Y "udp.srcport == $aport && tvm.type == 2 && rtp.ssrc == 0x00071de0" \
        -T fields -e rtp.seq 2> "$work/tshark.err" | sort -un | wc -l) || fail "tshark: $(cat "$work/tshark.err")"
echo "tshark: $rtp distinct RTP sequence numbers of A's video on lo"
[ "$rtp" -gt 500 ] || fail "tshark read $rtp RTP packets of A's video (A's port $aport): $(cat dumpcap.txt "$work/tshark.err")"

# Peer to peer: A on .1, B on .2.
rm -f "$work"/*.in "$work"/*.out
start a "$tool" --self a:1 --peer b:2 --p2p "$block.1:$port" --relay "$block.2:$port" --engine double \
  --limits send,40,0,10,0,0,1000
start b "$tool" --self b:2 --peer a:1 --p2p "$block.2:$port" --relay "$block.1:$port" --engine double
check p2p 1
finish a b
echo OK
