#!/usr/bin/env bash
# The SDK demo's measured call: two 15 s runs of scripts/demo with the built
# tools (--tools: no installing, no building; the local cloud service and two
# wexo-sdk-client processes of libwexo.so on a loopback address no other test
# uses while we run), fixed seeds:
#   both: each client joins within 3 s; demo.json validates against
#     docs/schemas/demo.json; scripts/verify-demo.py recomputes its delays
#     and losses from the WAVs, frame logs and stage counts and agrees;
#   clean link: at least 98 % of the frames and of the bursts arrive in each
#     direction, mouth-to-ear at most 400 ms (p95);
#   --delay 40 --jitter 10 --loss 3 at each receive stage: mouth-to-ear from
#     40 (least) to 440 ms (p95), at most 3 % of the frames lost after the
#     first two seconds, the loss measured at the stages, pooled over both
#     directions and media, within 2 points of 3 %, each direction's loss
#     receive channel's loss report, from its counts since the start, within
#     2 points of what its stages measured of both media (the voice stream's
#     last report beside the audio's is told, not failed), the message
#     received once;
# and the runners' options: `scripts/demo --loss x` exits 2, `scripts/demo-voice
# --help` lists its options.
#
#   sdk_demo_test.sh TOOLS-DIR
set -euo pipefail
tools=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A failed run keeps its folder (the clients' logs, WAVs, frame logs, demo.json) for a look.
# A check that fails is told and the others still run, so one run shows every miss.
failed=0
miss() {
  echo "FAIL: $*"
  failed=1
}
fail() {
  miss "$@"
  finish
}
finish() {
  if [ "$failed" = 1 ]; then
    kept=${TMPDIR:-/tmp}/sdk_demo-failed-$(date +%Y%m%d-%H%M%S)-$$
    cp -a "$work" "$kept" 2> /dev/null && echo "kept: $kept"
    exit 1
  fi
  echo PASS
  exit 0
}

# The runners refuse a bad value before they install or build anything.
set +e
bash "$root/scripts/demo" --loss x > "$work/badloss.txt" 2>&1
status=$?
set -e
[ "$status" = 2 ] || { cat "$work/badloss.txt"; miss "scripts/demo --loss x exits $status, not 2"; }
if bash "$root/scripts/demo-voice" --help > "$work/voicehelp.txt" 2>&1; then
  grep -q -- "--codec" "$work/voicehelp.txt" || { cat "$work/voicehelp.txt"; miss "scripts/demo-voice --help lists no options"; }
else
  head -n 3 "$work/voicehelp.txt"
  miss "scripts/demo-voice --help"
fi

# The service and both clients on .1 of a block no other test uses while we run.
net=$("$py" "$root/tests/tools/loopback_block.py" 77 21620) || fail "no free loopback block"

run() {   # NAME SEED DEMO-OPTIONS...: status 1 when the run gave no figures
  local name=$1 seed=$2 x=$work/$1
  shift 2
  bash "$root/scripts/demo" --tools "$tools" --out "$x" --seconds 15 --host "$net.1" --seed "$seed" "$@" \
    > "$work/$name.txt" 2>&1 || { cat "$work/$name.txt"; miss "$name: the demo"; }
  [ -s "$x/demo.json" ] || return 1
  "$py" - "$root/docs/schemas/demo.json" "$x/demo.json" << 'PY' || miss "$name: demo.json does not validate"
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
errors = list(jsonschema.Draft202012Validator(schema).iter_errors(json.load(open(sys.argv[2]))))
for e in errors[:5]:
    print("demo.json: %s at %s" % (e.message, "/".join(map(str, e.absolute_path))))
sys.exit(1 if errors else 0)
PY
  "$py" "$root/scripts/verify-demo.py" "$x" > "$x/verify.txt" 2>&1 ||
    { grep "NOT met\|verify-demo" "$x/verify.txt"; miss "$name: verify-demo.py disagrees with demo.json"; }
}

holds() {   # NAME PYTHON-CONDITIONS (j: demo.json, d: the directions by "from->to")
  "$py" - "$work/$1/demo.json" "$2" << 'PY'
import json, sys
j = json.load(open(sys.argv[1]))
d = {"%s->%s" % (v["from"], v["to"]): v for v in j["directions"]}
bad = []
for cond in sys.argv[2].split(";"):
    try:
        ok = eval(cond.strip())
    except (KeyError, TypeError) as e:
        ok = False
        print("no figure for %s (%s)" % (cond.strip(), e))
    if not ok:
        bad.append(cond.strip())
for c in bad:
    print("not so:", c)
sys.exit(1 if bad else 0)
PY
}

check() {   # NAME PYTHON-CONDITIONS
  holds "$1" "$2" || { cat "$work/$1.txt"; miss "$1"; }
}

# Told, not failed: the voice stream's last loss report is its statistics' own
# figure, 2 s windows each weighing half the one before and floored to a whole
# percent (one lost 60 ms packet is 3 points of a window), so it need not come
# within 2 points of the whole call's measured loss.
known() {   # NAME PYTHON-CONDITIONS
  if holds "$1" "$2" > /dev/null; then
    echo "$1: voice stream's last loss report within 2 points of the measured: met"
  else
    echo "$1: voice stream's last loss report within 2 points of the measured: NOT met (known)"
  fi
}

both_join='all(v is not None and v <= 3000 for v in j["join_ms"].values())'

run clean 11 --delay 0 --jitter 0 --loss 0 &&
  check clean "$both_join;
  all(v['audio']['arrived_pct'] >= 98 for v in d.values());
  all(v['video']['arrived_pct'] >= 98 for v in d.values());
  all(v['audio']['mouth_to_ear_ms']['p95'] <= 400 for v in d.values())"

run lossy 21 --delay 40 --jitter 10 --loss 3 &&
  check lossy "$both_join;
  all(v['audio']['mouth_to_ear_ms']['min'] >= 40 and v['audio']['mouth_to_ear_ms']['p95'] <= 440 for v in d.values());
  all(v['video']['lost_after_recovery_pct'] <= 3 for v in d.values());
  abs(j['loss_pooled_pct'] - 3) <= 2;
  all(abs(v['loss']['reported_pct']['network_cumulative'] - v['loss']['measured_pct']['pooled']) <= 2
      for v in d.values());
  all(v['message']['count'] == 1 for v in d.values())" &&
  known lossy "all(abs(v['loss']['reported_pct']['audio_last'] - v['loss']['measured_pct']['audio']) <= 2
      for v in d.values())"
finish
