#!/usr/bin/env bash
# wexo-sdk-client's options: --help lists them (status 0); each bad value is one line naming the
# option, status 2, before anything is made or started; the tool needs no library but libwexo.so.
#   sdk_client_args_test.sh TOOL
set -uo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/refuse.sh"
fails=0
check() { "$@" || fails=$((fails + 1)); }

help=$("$tool" --help) || { echo "FAIL: --help status $?"; fails=$((fails + 1)); }
for opt in --name --peer --service --out --room --seconds --host --delay --jitter --loss --seed --speech; do
  grep -q -- "^  $opt " <<< "$help" || { echo "FAIL: --help does not list $opt"; fails=$((fails + 1)); }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
base=(--name alice --peer bob --service 127.0.0.1:4000 --out "$work/alice")
hint="(--help lists the options)"
status() {
  local want=$1 rc=0
  shift
  "$tool" "$@" > /dev/null 2>&1 || rc=$?
  [ "$rc" -eq "$want" ] || { echo "FAIL: $* exited $rc, expected $want"; return 1; }
}
while IFS='|' read -r want args; do
  [ -n "$want" ] || continue
  # shellcheck disable=SC2086
  check refuse "$tool" "wexo-sdk-client: $want $hint" "${base[@]}" $args
  # shellcheck disable=SC2086
  check status 2 "${base[@]}" $args
done <<'TABLE'
--loss: a whole percentage 0 to 100 expected, got 'x'|--loss x
--loss: a whole percentage 0 to 100 expected, got '101'|--loss 101
--loss: a whole percentage 0 to 100 expected, got '-1'|--loss -1
--seconds: a whole number 1 to 3600 expected, got '0'|--seconds 0
--seconds: a whole number 1 to 3600 expected, got '1.5'|--seconds 1.5
--delay: milliseconds 0 to 10000 expected, got '40ms'|--delay 40ms
--jitter: at most the delay (40 ms), got 50|--delay 40 --jitter 50
--seed: a whole number 0 to 4294967295 expected, got '4294967296'|--seed 4294967296
--host: a loopback address (127.0.0.0/8, ::1) expected, got '10.0.0.1'|--host 10.0.0.1
--service: HOST:PORT with an IP address and a port 1 to 65535 expected, got '127.0.0.1:0'|--service 127.0.0.1:0
--service: HOST:PORT with an IP address and a port 1 to 65535 expected, got 'localhost:4000'|--service localhost:4000
--name: 1 to 64 letters, digits, '_', '-' or '.' expected, got 'a/b'|--name a/b
--peer: another name than --name expected|--peer alice
unknown option --bogus|--bogus 1
--seconds: a value expected|--seconds
TABLE
check refuse "$tool" "wexo-sdk-client: --out missing $hint" --name alice --peer bob --service 127.0.0.1:4000
check refuse "$tool" "wexo-sdk-client: unexpected argument 'extra' $hint" "${base[@]}" extra
# Nothing is made for a refused run.
[ ! -e "$work/alice" ] || { echo "FAIL: a refused run made its folder"; fails=$((fails + 1)); }

# A failed step: one console line naming it and the log, its "failed" line, the summary, status 1
# (the speech comes first, before the engine).
printf 'not a wav' > "$work/bad.wav"
rc=0
out=$("$tool" "${base[@]}" --speech "$work/bad.wav" 2> /dev/null) || rc=$?
[ "$rc" -eq 1 ] || { echo "FAIL: a failed step exited $rc"; fails=$((fails + 1)); }
[ "$out" = "alice: speech failed: $work/bad.wav is not a WAV file (read $work/alice/client.log)" ] ||
  { echo "FAIL: failed step line: $out"; fails=$((fails + 1)); }
/usr/bin/python3 - "$work/alice" <<'PY' || fails=$((fails + 1))
import json, sys
d = sys.argv[1]
steps = [json.loads(l) for l in open(d + "/steps.jsonl")]
assert [s["step"] for s in steps] == ["failed"] and steps[0]["what"] == "speech", steps
assert isinstance(steps[0]["mono_us"], int) and "not a WAV file" in steps[0]["detail"], steps
summary = json.load(open(d + "/summary.json"))
assert summary["exit"] == "failed" and summary["name"] == "alice" and summary["join_ms"] is None, summary
assert summary["message"]["count"] == 0 and summary["limits"] == {"delay_ms": 0, "jitter_ms": 0, "loss_pct": 0}, summary
PY

# libwexo.so is the one library of the project it needs.
libs=$(ldd "$tool" | awk '{print $1}' | grep -E 'wexo|zez|ziz' || true)
[ "$libs" = "libwexo.so.0" ] || { echo "FAIL: linked libraries of the project: $libs"; fails=$((fails + 1)); }

[ "$fails" -eq 0 ] || { echo "$fails check(s) failed"; exit 1; }
echo OK
