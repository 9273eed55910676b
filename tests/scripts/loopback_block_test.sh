#!/usr/bin/env bash
# take_block (tests/tools/loopback_block.sh): a block one process holds is
# given to no other until that process ends, however many are asked for.
# A holder takes every block of one octet, each one different; another
# shell then finds none; once the holder is gone, it gets one.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
holder=
cleanup() { [ -z "$holder" ] || kill "$holder" 2> /dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
# Locks of our own: a copy of this test beside us holds its own. Its probes
# of 127.99's ports would still make blocks look taken to ours: one at a time.
export WEXO_LOOPBACK_LOCKS=$work
[ -e /tmp/wexo-loopback-block-test.lock ] || : >> /tmp/wexo-loopback-block-test.lock
exec {serial}< /tmp/wexo-loopback-block-test.lock
flock "$serial"
source "$root/tests/tools/loopback_block.sh"
mkfifo "$work/go"
bash -c 'source "$1/tests/tools/loopback_block.sh"
         for _ in $(seq 254); do take_block 99 9 || exit 1; echo "$net" >> "$2/held"; done
         echo ready > "$2/ready"; read -r _ < "$2/go"' _ "$root" "$work" &
holder=$!
until [ -e "$work/ready" ]; do
  kill -0 "$holder" 2> /dev/null || fail "the holder could not take 254 blocks: $(sort "$work/held" | uniq -d | head -3)"
  sleep 0.05
done
[ "$(sort -u "$work/held" | wc -l)" = 254 ] || fail "a block was handed out twice: $(sort "$work/held" | uniq -d | head -3)"
if take_block 99 9 2> "$work/err"; then fail "took $net, which the holder holds"; fi
grep -qx 'loopback_block: no block of 127.99 with the ports free' "$work/err" || fail "message: $(cat "$work/err")"
echo go > "$work/go"
wait "$holder"
holder=
take_block 99 9 || fail "no block once the holder ended"
[[ $net =~ ^127\.99\.([1-9][0-9]?|1[0-9][0-9]|2[0-4][0-9]|25[0-4])$ ]] || fail "block $net"
echo PASS
