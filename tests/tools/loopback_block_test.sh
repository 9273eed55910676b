#!/usr/bin/env bash
# loopback_block.py: a block stays its caller's until the caller exits (a
# neighbour probing between the caller's calls does not get it), a block
# whose ports are taken is not handed out, and the command substitution
# returns at once although the claim outlives the script's own process.
# The fixture claims every block of 127.73 but 127.73.200, and binds
# 127.73.200.2:5998; no other test uses 127.73.
set -euo pipefail
block=${1:?usage: loopback_block_test.sh path/to/loopback_block.py}
work=$(mktemp -d)
fixture=
cleanup() {
  [ -z "$fixture" ] || kill "$fixture" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

/usr/bin/python3 - "$work/ready" <<'PY' &
import socket, sys, time
held = []
for y in range(1, 255):
    if y != 200:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        s.bind("\0wexo-loopback-block-127.73.%d" % y)
        held.append(s)
u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(("127.73.200.2", 5998))
open(sys.argv[1], "w").close()
time.sleep(3600)  # until the test kills it
PY
fixture=$!
end=$((SECONDS + 30))
until [ -e "$work/ready" ]; do
  kill -0 "$fixture" 2> /dev/null || fail "the fixture did not start"
  [ "$SECONDS" -lt "$end" ] || fail "the fixture was not ready within 30 s"
  sleep 0.05
done

# The one unclaimed block has port 5998 taken on its host .2.
set +e
out=$(/usr/bin/python3 "$block" 73 5998 2> "$work/err")
rc=$?
set -e
[ "$rc" = 1 ] || fail "a block with a port taken: status $rc, '$out'"
grep -q "no block of 127.73" "$work/err" || fail "no message: $(cat "$work/err")"

# A caller gets the block and keeps it while it runs (its second call finds
# none); its substitution returned although the claim's holder lives on.
bash -c '
  set -e
  b=$(/usr/bin/python3 "$1" 73 5999)
  [ "$b" = 127.73.200 ] || { echo "got \"$b\", not 127.73.200"; exit 1; }
  if again=$(/usr/bin/python3 "$1" 73 5999 2> /dev/null); then
    echo "handed out twice: $again"
    exit 1
  fi
' caller "$block" || fail "the first caller"

# Once that caller has gone, its claim ends with it.
end=$((SECONDS + 30))
until b=$(/usr/bin/python3 "$block" 73 5999 2> /dev/null); do
  [ "$SECONDS" -lt "$end" ] || fail "the claim outlived its caller by 30 s"
  sleep 0.05
done
[ "$b" = 127.73.200 ] || fail "after the caller: '$b'"

# Bad usage.
set +e
/usr/bin/python3 "$block" 73 > /dev/null 2> "$work/err"
rc=$?
set -e
[ "$rc" = 2 ] && grep -q "^usage: loopback_block.py" "$work/err" || fail "usage: status $rc"
echo "ok"
