#!/usr/bin/env bash
# wexo-mpath over loopback: five 15 s runs side by side, each on a loopback block of its own
# (near selector on .1, far on .2, paths 0 and 2 on ports 9300 and 9302), each far socket behind
# its own driver's emulator; mpath_check.py reads their traces and payloads:
# - path 0 alone (4 %, 25 ms) and path 2 alone (0.5 %, 20 ms): the payloads' loss and delay;
# - both, the better path 0 (0.5 %, 20 ms) opened at 2 s beside path 2 (5 %, 60 ms), which
#   carries the data first: the hold rule on every change of the first path, both sides;
# - the clear-cut pair (20 %, 150 ms against 0.5 %, 20 ms) delivers as its better path alone;
# - path 0 (0.5 %, 20 ms) beside path 2 (1 %, 30 ms), the near side's chosen path blackholed
#   at 5 s: its payloads move within the bound.
set -euo pipefail
mpath=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done; rm -rf "$work"' EXIT
# A failed run keeps its traces and payloads for a look afterwards.
fail() {
  echo "FAIL: $*"
  kept=${TMPDIR:-/tmp}/mpath-failed-$(date +%Y%m%d-%H%M%S)-$$
  cp -a "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  exit 1
}

set +e
"$mpath" > "$work/usage.out" 2> "$work/usage.err"
rc=$?
"$mpath" --path0 loss=6 --seconds 1 > /dev/null 2>&1
rc2=$?
set -e
[ "$rc" = 2 ] && grep -q "^usage: wexo-mpath" "$work/usage.err" || fail "no arguments: status $rc, not the usage"
[ "$rc2" = 2 ] || fail "a path without its delay: status $rc2, not the usage"

port=9300
# start NAME ARGS...: one run in the background on a block of its own.
start() {
  local name=$1 block
  shift
  block=$(/usr/bin/python3 "$here/loopback_block.py" 81 $port $((port + 2))) || fail "no free loopback block"
  "$mpath" --near "$block.1" --far "$block.2" --port $port --seconds 15 --out "$work/$name" "$@" \
    > "$work/$name.out" 2> "$work/$name.err" &
  pids+=($!)
}
start alone0 --run 0 --path0 loss=4,delay=25
start alone2 --run 2 --path2 loss=0.5,delay=20
start both --run both --path0 loss=0.5,delay=20,open=2 --path2 loss=5,delay=60
start clear --run both --path0 loss=20,delay=150 --path2 loss=0.5,delay=20
start blackhole --run both --path0 loss=0.5,delay=20 --path2 loss=1,delay=30 --blackhole 5
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || fail "run $i: $(cat "$work"/*.err)"
done
pids=()
for name in alone0 alone2 both clear blackhole; do
  [ ! -s "$work/$name.err" ] || fail "$name: $(cat "$work/$name.err")"
  cat "$work/$name.out"
done
/usr/bin/python3 "$here/mpath_check.py" "$work" > "$work/check.out" 2>&1 || fail "$(cat "$work/check.out")"
cat "$work/check.out"
echo "PASS"
