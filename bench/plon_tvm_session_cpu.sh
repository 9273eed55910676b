#!/usr/bin/env bash
# CPU of one media-client peer against a party of the bare engines: two
# wexo-tvm-peer processes through wexo-tvm-relay, each sending a voice (Opus)
# and a 640x360, 24 frame/s pattern (H264-SVC, the profile's three layers) and
# asking for the other's top layer, against two wexo-mme-peer processes
# carrying the same voice and pattern over UDP (Opus, H.264 at the three layers'
# summed rate) without the media client. Per run: peer A's user and system CPU
# seconds per second of session, for both, and the ratio (target at most
# 1.25x); then the median of the runs. Runs one after the other, both kinds
# in each run, on the CPUs this script is pinned to.
#
#   bench/plon_tvm_session_cpu.sh [BUILD-DIR [RUNS [SECONDS]]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${2:-3}
seconds=${3:-20}
tvm=$build/tools/wexo-tvm-peer relay=$build/tools/wexo-tvm-relay mme=$build/tools/wexo-mme-peer
for t in "$tvm" "$relay" "$mme"; do
  [ -x "$t" ] || { echo "no $t: build wexo-tvm-peer, wexo-tvm-relay and wexo-mme-peer first" >&2; exit 1; }
done
[[ $runs =~ ^[1-9][0-9]*$ && $seconds =~ ^[1-9][0-9]*$ ]] || { echo "RUNS and SECONDS are whole numbers" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
port=47510
block=$(/usr/bin/python3 "$root/tests/tools/loopback_block.py" 87 "$port" $((port + 10)) $((port + 12)) $((port + 20)) \
  $((port + 22))) ||
  { echo "no free loopback block" >&2; exit 1; }
espeak-ng -v en-us -s 150 -w "$work/say.wav" "The quick brown fox jumps over the lazy dog, and then it runs away."
sox "$work/say.wav" -r 16000 -c 1 -b 16 "$work/voice.wav" repeat $((seconds / 3 + 1)) trim 0 "$seconds"
ffmpeg -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=24 -t "$seconds" -pix_fmt yuv420p "$work/pattern.y4m"
# cpu LOG COMMAND...: runs COMMAND, appends its user + system seconds to LOG.
cpu() {
  local log=$1
  shift
  /usr/bin/time -f "%U %S" -a -o "$log" "$@" > /dev/null 2>> "$work/err.txt"
}
for run in $(seq "$runs"); do
  rm -f "$work"/*.cpu
  mkfifo "$work/relay.in"
  "$relay" --listen "$block.1:$port" > "$work/relay.out" < "$work/relay.in" &
  rpid=$!
  exec {rin}> "$work/relay.in"
  for _ in $(seq 200); do [ -s "$work/relay.out" ] && break; sleep 0.05; done
  for who in a b; do
    other=b si=1 oi=2
    [ "$who" = a ] || { other=a si=2 oi=1; }
    cpu "$work/tvm-$who.cpu" "$tvm" --self "$who:$si" --peer "$other:$oi" --relay "$block.1:$port" \
      --mic "$work/voice.wav" --spk "$work/tvm-$who-heard.wav" --vsource "$work/pattern.y4m" --layer 2 \
      --seconds "$seconds" < <(sleep $((seconds + 10))) &
    eval "t_$who=\$!"
  done
  wait "$t_a" "$t_b"
  exec {rin}>&-
  wait "$rpid" || true
  rm -f "$work/relay.in"
  for who in a b; do
    # Voice on the port, video on the port + 2 (the tool's default).
    l=$((port + 10)) r=$((port + 20))
    [ "$who" = a ] || { l=$((port + 20)) r=$((port + 10)); }
    cpu "$work/mme-$who.cpu" "$mme" --mic "$work/voice.wav" --spk "$work/mme-$who-heard.wav" \
      --local "$block.1:$l" --remote "$block.1:$r" --codec opus --video H264 --vsource "$work/pattern.y4m" \
      --fps 24 --vbitrate 730000 --tail 0 &
    eval "m_$who=\$!"
  done
  wait "$m_a" "$m_b"
  /usr/bin/python3 - "$work" "$seconds" "$run" <<'PY'
import sys
work, seconds, run = sys.argv[1], float(sys.argv[2]), sys.argv[3]
def cpu(name):
    lines = open("%s/%s.cpu" % (work, name)).read().splitlines()
    if any(l.startswith("Command") for l in lines):
        sys.exit("%s: %s" % (name, " ".join(l for l in lines if l.startswith("Command"))))
    u, s = lines[-1].split()[:2]
    return (float(u) + float(s)) / seconds
t, m = cpu("tvm-a"), cpu("mme-a")
print("run %s: media client peer %.3f CPU s/s, bare engines %.3f CPU s/s, ratio %.3f" % (run, t, m, t / m))
open("%s/ratios" % work, "a").write("%f\n" % (t / m))
PY
done
/usr/bin/python3 - "$work/ratios" <<'PY'
import statistics, sys
r = sorted(float(l) for l in open(sys.argv[1]))
print("median ratio %.3f of %d runs (lowest %.3f, highest %.3f); target at most 1.25x" % (
    statistics.median(r), len(r), r[0], r[-1]))
PY
