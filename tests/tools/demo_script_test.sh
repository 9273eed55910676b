#!/usr/bin/env bash
# scripts/demo around a stand-in client (tests/tools/fake_sdk_client.py) and
# the real wexo-cloud serve and wexo-demo-figures, on a loopback address of
# its own: bad values exit 2 with their message, --help 0; a run prints under
# 30 lines (the steps, the table, the files) and writes demo.json with the
# stand-in's figures; both clients get the options; a client that fails its
# join, a service that never comes up and a client that hangs past Ctrl-C
# each end the demo with one line and status 1 (130), no child left behind.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cloud=$(realpath "$1") figures=$(realpath "$2")
work=$(mktemp -d)
keep=0
cleanup() { [ "$keep" = 1 ] && echo "kept: $work" || rm -rf "$work"; }
trap cleanup EXIT
fail() { keep=1; echo "FAIL: $*"; exit 1; }
source "$root/tests/tools/refuse.sh"
demo=$root/scripts/demo

mkdir -p "$work/tools" "$work/broken"
ln -s "$cloud" "$work/tools/wexo-cloud"
ln -s "$figures" "$work/tools/wexo-demo-figures"
ln -s "$root/tests/tools/fake_sdk_client.py" "$work/tools/wexo-sdk-client"
host=$(/usr/bin/python3 "$root/tests/tools/loopback_block.py" 93 40000).1 || fail "no free loopback block"

t=(--tools "$work/tools" --out "$work/out")
refuse "$demo" 'demo: --loss needs a percentage from 0 to 100, not "x"' "${t[@]}" --loss x || fail refuse
refuse "$demo" 'demo: --loss needs a percentage from 0 to 100, not "100.5"' "${t[@]}" --loss 100.5 || fail refuse
refuse "$demo" 'demo: --seconds needs a whole number, not "1e3"' "${t[@]}" --seconds 1e3 || fail refuse
refuse "$demo" 'demo: --seconds needs 5 to 600' "${t[@]}" --seconds 4 || fail refuse
refuse "$demo" 'demo: --jitter 30 is more than --delay 20; the stage'"'"'s jitter is at most its delay' \
  "${t[@]}" --delay 20 --jitter 30 || fail refuse
refuse "$demo" 'demo: --host needs an address in 127.0.0.0/8, not "127.0.0.256"' "${t[@]}" --host 127.0.0.256 || fail refuse
refuse "$demo" 'demo: --host needs an address in 127.0.0.0/8, not "::1"' "${t[@]}" --host ::1 || fail refuse
refuse "$demo" 'demo: unknown option "--bogus"' "${t[@]}" --bogus || fail refuse
refuse "$demo" 'demo: --seed needs a value' "${t[@]}" --seed || fail refuse
bash "$demo" --help | grep -q -- '--loss PCT' || fail "--help lists no --loss"

# A run: every line of the step list and table, both clients given the limits.
export FAKE_ARGS=$work/args
bash "$demo" "${t[@]}" --host "$host" --seconds 6 --delay 30 --jitter 5 --loss 2 --seed 9 > "$work/run.txt" 2>&1 ||
  fail "run: $(cat "$work/run.txt")"
lines=$(wc -l < "$work/run.txt")
[ "$lines" -lt 30 ] || fail "$lines lines: $(cat "$work/run.txt")"
for l in "service up" "logged in" "joined " "first sound" "first picture" "message heard" "left " \
         "mouth-to-ear median / p95" "its floor" "video delay" "loss measured audio / video / both" \
         "loss reported audio / both" "bit rate audio / video" "message time" "files in $work/out/"; do
  grep -qF "$l" "$work/run.txt" || fail "no \"$l\": $(cat "$work/run.txt")"
done
grep -qE "^joined +alice [0-9.]+ s \(100 ms\) +bob [0-9.]+ s \(100 ms\)$" "$work/run.txt" || fail "joined: $(cat "$work/run.txt")"
[ "$(grep -c -- "--host $host --delay 30 --jitter 5 --loss 2 --seed 9" "$work/args")" = 2 ] || fail "args: $(cat "$work/args")"
grep -q -- "--service $host:" "$work/args" || fail "service address: $(cat "$work/args")"
j=$work/out/demo.json
# 30 + 5 + 10 push + the profile's 60 ms packet
[ "$(jq '.floor_ms' "$j")" = 105 ] && [ "$(jq -r '.floor.packet_ms_from' "$j")" = profile ] || fail "floor: $(jq .floor "$j")"
[ "$(jq -r '[.directions[] | .from + ">" + .to] | join(" ")' "$j")" = "alice>bob bob>alice" ] || fail "directions"
jq -e '.directions[] | .audio.bursts_arrived == .audio.bursts_sent and .audio.bursts_sent >= 3
       and .audio.mouth_to_ear_ms.median > 90 and .audio.mouth_to_ear_ms.median < 120
       and .video.delay_ms.median > 79 and .video.delay_ms.median < 81
       and .loss.measured_pct.audio == 3 and .loss.reported_pct.audio_last == 3
       and .loss.reported_pct.network_last == 2 and .bitrate_kbps.video == 480' "$j" > /dev/null ||
  fail "figures: $(jq -c '.directions[] | [.audio.bursts_arrived, .audio.mouth_to_ear_ms, .video.delay_ms, .loss]' "$j")"
[ -s "$work/out/alice/client.log" ] && [ -s "$work/out/bob/heard.wav" ] && [ -e "$work/out/service.log" ] || fail "files"

# Ends that are not a run.
unset FAKE_ARGS
st=0
FAKE_FAIL=bob bash "$demo" "${t[@]}" --host "$host" --seconds 5 > "$work/fail.txt" 2>&1 || st=$?
[ "$st" = 1 ] || fail "a failed client: status $st"
grep -qxF "demo: failed: bob's step \"joined\" (join refused 7), see $work/out/bob/client.log" "$work/fail.txt" ||
  fail "a failed client: $(cat "$work/fail.txt")"
[ ! -e "$work/out/demo.json" ] || fail "a failed run left demo.json"

printf '#!/bin/sh\necho "no ports" >&2\nexit 3\n' > "$work/broken/wexo-cloud"
chmod +x "$work/broken/wexo-cloud"
ln -s "$figures" "$work/broken/wexo-demo-figures"
ln -s "$root/tests/tools/fake_sdk_client.py" "$work/broken/wexo-sdk-client"
st=0
bash "$demo" --tools "$work/broken" --out "$work/out" --host "$host" > "$work/nosvc.txt" 2>&1 || st=$?
[ "$st" = 1 ] && grep -qxF "demo: failed: service not up, see $work/out/service.log" "$work/nosvc.txt" ||
  fail "no service: status $st: $(cat "$work/nosvc.txt")"

# Ctrl-C while bob hangs: SIGINT to the demo's process group, as a terminal
# sends it (signals at their defaults: a shell's background job ignores it);
# every process of its session ends.
FAKE_HANG=bob /usr/bin/python3 - "$demo" "$work" "$host" > "$work/int.txt" 2>&1 <<'PY' || fail "Ctrl-C: $(cat "$work/int.txt")"
import os, signal, subprocess, sys, time
demo, work, host = sys.argv[1:4]
p = subprocess.Popen(["bash", demo, "--tools", work + "/tools", "--out", work + "/int", "--host", host,
                      "--seconds", "5"], start_new_session=True,
                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
steps = work + "/int/bob/steps.jsonl"
end = time.monotonic() + 30
while time.monotonic() < end and not (os.path.exists(steps) and '"logged_in"' in open(steps).read()):
    time.sleep(0.05)
if time.monotonic() >= end:
    sys.exit("bob never logged in")
os.killpg(p.pid, signal.SIGINT)
try:
    st = p.wait(timeout=20)
except subprocess.TimeoutExpired:
    os.killpg(p.pid, signal.SIGKILL)
    sys.exit("the demo did not end on SIGINT")
if st != 130:
    sys.exit("status %d" % st)
# Its session, which the clients' timeout processes (groups of their own) keep.
def left():
    return subprocess.run(["ps", "-o", "pid=,args=", "-s", str(p.pid)], capture_output=True, text=True).stdout.strip()
end = time.monotonic() + 10
while time.monotonic() < end and left():
    time.sleep(0.05)
if left():
    stray = left()
    for line in stray.splitlines():   # ours, by their ids: none may outlive the test
        try:
            os.kill(int(line.split()[0]), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass
    sys.exit("processes of the demo run on: " + stray)
PY
echo "scripts/demo: options, a run, a failed client, no service, Ctrl-C: all as expected"
