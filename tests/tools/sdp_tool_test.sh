#!/usr/bin/env bash
# wexo-sdp: prints what the parser found; bad input gives a clear error and a non-zero exit.
set -euo pipefail
tool=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

if "$tool" 2> "$work/err"; then fail "no arguments accepted"; fi
grep -q '^usage: wexo-sdp' "$work/err" || fail "no usage text"
if "$tool" "$work/missing.sdp" 2> "$work/err"; then fail "missing file accepted"; fi
grep -q 'cannot read' "$work/err" || fail "no error for a missing file"

"$tool" "$root/tests/modules/utility/data/sdp/sip_call.sdp" > "$work/out"
grep -qx 'media 0: audio port=40000 count=2 proto=RTP/AVP formats=0 8 101' "$work/out" || fail "media line"
grep -qx '  payload types: 0 8 101' "$work/out" || fail "payload types"
grep -qx '  attribute: rtpmap:101 telephone-event/8000' "$work/out" || fail "media attribute"
grep -qx 'email: bob@example.com' "$work/out" || fail "email"

printf 'v=0\r\ns=x\r\nt=0 0\r\nr=7d 1h 0 25h\r\n' | "$tool" - > "$work/out"
grep -qx '  repeat: interval=604800 duration=3600 offsets=0,90000' "$work/out" || fail "repeat: $(cat "$work/out")"

# Failures: the parser's line, our code line, exit 1.
printf 'v=1\n' > "$work/v1.sdp"
set +e
"$tool" "$work/v1.sdp" > /dev/null 2> "$work/err"; rc=$?
set -e
[ "$rc" = 1 ] || fail "v=1 exit $rc"
grep -qx '\*\* Failed SDP_VERSION at line 1: v=1' "$work/err" || fail "parser message: $(cat "$work/err")"
grep -q 'parse failed with code 1' "$work/err" || fail "code line"
printf 'just some text\n' | { if "$tool" - > /dev/null 2> "$work/err"; then fail "plain text accepted"; fi; }
grep -q 'no SDP lines found' "$work/err" || fail "no error for plain text"
printf 'v=0\0\n' > "$work/nul.sdp"
if "$tool" "$work/nul.sdp" > /dev/null 2> "$work/err"; then fail "NUL accepted"; fi
grep -q 'NUL byte' "$work/err" || fail "no error for a NUL"
echo PASS
