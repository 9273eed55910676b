#!/usr/bin/env bash
# The SDK demo's measured call, run by its parts as scripts/demo runs them
# (the local cloud service, two wexo-sdk-client processes of libwexo.so, the
# figures tool), two 15 s runs with fixed seeds, each client on a host of a
# loopback block of its own:
#   both: each client joins within 3 s; demo.json validates against
#     docs/schemas/demo.json; scripts/verify-demo.py recomputes its delays
#     and losses from the WAVs, frame logs and stage counts and agrees;
#   clean link: at least 98 % of the frames and of the bursts arrive in each
#     direction, mouth-to-ear at most 400 ms (p95);
#   --delay 40 --jitter 10 --loss 3 at each receive stage: mouth-to-ear from
#     40 (least) to 440 ms (p95), at most 3 % of the frames lost after the
#     first two seconds, the loss measured at the stages, pooled over both
#     directions and media, within 2 points of 3 %, each direction's and
#     medium's report (the median of its per-second statistics) within 2
#     points of the loss measured there, the message received once;
# and the runners' options: `scripts/demo --loss x` exits 2, `scripts/demo-voice
# --help` lists its options.
#
#   sdk_demo_test.sh CLIENT CLOUD FIGURES
set -euo pipefail
client=$1 cloud=$2 figures=$3
root=$(cd "$(dirname "$0")/../.." && pwd)
py=/usr/bin/python3
work=$(mktemp -d)
. "$root/tests/tools/sdk_demo_parts.sh"
trap 'sdk_demo_stop; rm -rf "$work"' EXIT
# A failed run keeps its folder (the clients' logs, WAVs, frame logs, demo.json) for a look.
fail() {
  echo "FAIL: $*"
  sdk_demo_stop
  kept=${TMPDIR:-/tmp}/sdk_demo-failed-$(date +%Y%m%d-%H%M%S)-$$
  cp -a "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  exit 1
}

# The runners refuse a bad value before they install or build anything.
set +e
bash "$root/scripts/demo" --loss x > "$work/badloss.txt" 2>&1
status=$?
set -e
[ "$status" = 2 ] || { cat "$work/badloss.txt"; fail "scripts/demo --loss x exits $status, not 2"; }
bash "$root/scripts/demo-voice" --help > "$work/voicehelp.txt" 2>&1 || { cat "$work/voicehelp.txt"; fail "scripts/demo-voice --help"; }
grep -q -- "--codec" "$work/voicehelp.txt" || { cat "$work/voicehelp.txt"; fail "scripts/demo-voice --help lists no options"; }

# alice on .1 and bob on .2 of a block no other test uses while we run.
net=$("$py" "$root/tests/tools/loopback_block.py" 77 21620 21622) || fail "no free loopback block"

run() {   # NAME SEED CLIENT-OPTIONS...
  local name=$1 seed=$2 x=$work/$1
  shift 2
  mkdir -p "$x"
  sdk_demo_service "$x" "$cloud" || fail "$name: no service"
  local status=0
  sdk_demo_clients "$x" "$client" "$net.1" "$net.2" "$seed" 15 "$@" || status=1
  sdk_demo_stop
  [ "$status" = 0 ] || { tail -n 5 "$x/alice.txt" "$x/bob.txt"; fail "$name: a client failed"; }
  "$figures" --out "$x" > "$x/table.txt" 2>&1 || { cat "$x/table.txt"; fail "$name: the figures tool"; }
  "$py" - "$root/docs/schemas/demo.json" "$x/demo.json" << 'PY' || fail "$name: demo.json does not validate"
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
errors = list(jsonschema.Draft202012Validator(schema).iter_errors(json.load(open(sys.argv[2]))))
for e in errors[:5]:
    print("demo.json: %s at %s" % (e.message, "/".join(map(str, e.absolute_path))))
sys.exit(1 if errors else 0)
PY
  "$py" "$root/scripts/verify-demo.py" "$x" > "$x/verify.txt" 2>&1 ||
    { grep "NOT met\|verify-demo" "$x/verify.txt"; fail "$name: verify-demo.py disagrees with demo.json"; }
}

check() {   # NAME PYTHON-CONDITIONS (j: demo.json, d: the directions by "from->to")
  "$py" - "$work/$1/demo.json" "$2" << 'PY' || { cat "$work/$1/table.txt"; fail "$1"; }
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

both_join='all(v is not None and v <= 3000 for v in j["join_ms"].values())'

run clean 11
check clean "$both_join;
  all(v['audio']['arrived_pct'] >= 98 and v['video']['arrived_pct'] >= 98 for v in d.values());
  all(v['audio']['mouth_to_ear_ms']['p95'] <= 400 for v in d.values())"

run lossy 21 --delay 40 --jitter 10 --loss 3
check lossy "$both_join;
  all(v['audio']['mouth_to_ear_ms']['min'] >= 40 and v['audio']['mouth_to_ear_ms']['p95'] <= 440 for v in d.values());
  all(v['video']['lost_after_recovery_pct'] <= 3 for v in d.values());
  abs(j['loss_pooled_pct'] - 3) <= 2;
  all(abs(v['loss']['reported_pct'][m + '_median'] - v['loss']['measured_pct'][m]) <= 2
      for v in d.values() for m in ('audio', 'video'));
  all(v['message']['count'] == 1 for v in d.values())"
echo PASS
