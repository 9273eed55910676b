#!/usr/bin/env bash
# wexo-kelvra against the local service it runs: every "record" line validates against the
# record's schema (python3-jsonschema), the first has "event" 1, the last "event" 2 and none
# between has one; every "cdr" line is JSON, only the last says "call_end" true.
set -euo pipefail
tool=$1
schema=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

timeout 90 "$tool" --room kv --interval 1 --seconds 3 > "$work/out" 2> "$work/err" ||
  fail "status: $(cat "$work/out" "$work/err")"
grep '^record ' "$work/out" | cut -c8- > "$work/records"
grep '^cdr ' "$work/out" | cut -c5- > "$work/cdrs"
[ "$(wc -l < "$work/records")" -ge 3 ] || fail "records: $(cat "$work/out")"
[ "$(wc -l < "$work/cdrs")" -ge 2 ] || fail "cdrs: $(cat "$work/out")"
/usr/bin/python3 - "$schema" "$work/records" "$work/cdrs" <<'PY' || fail "$(cat "$work/out")"
import json, sys, jsonschema
schema = json.load(open(sys.argv[1]))
recs = [json.loads(l) for l in open(sys.argv[2])]
for r in recs:
    jsonschema.validate(r, schema)
events = [r["body"]["general"].get("event") for r in recs]
assert events[0] == 1 and events[-1] == 2 and all(e is None for e in events[1:-1]), events
assert all(r["body"]["general"]["rroom_id"] == "kv" for r in recs)
cdrs = [json.loads(l) for l in open(sys.argv[3])]
ends = [c.get("call_end") for c in cdrs]
assert ends[-1] is True and not any(ends[:-1]), ends
PY
echo ok
