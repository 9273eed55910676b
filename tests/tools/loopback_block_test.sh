#!/usr/bin/env bash
# claim_block: a block whose lock another test holds is never handed out,
# even with its ports free; with every block of the octet claimed the claim
# fails clearly; a released block is handed out again. The locks live in a
# folder of this test's own, on an octet no test binds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
holder=
trap '[ -z "$holder" ] || kill "$holder" 2> /dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export WEXO_LOOPBACK_LOCKS=$work/locks
source "$here/loopback_block.sh"
octet=98
port=5004

# Another test holds every block of the octet but one, its ports unbound.
mkdir "$WEXO_LOOPBACK_LOCKS"
mkfifo "$work/hold" "$work/ready"
cat > "$work/holder.py" <<'PY'
import fcntl, os, sys
folder, octet, spare = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
held = []
for y in range(1, 255):
    if y != spare:
        f = open(os.path.join(folder, "127.%d.%d" % (octet, y)), "w")
        fcntl.flock(f, fcntl.LOCK_EX)
        held.append(f)
print("ready", flush=True)
sys.stdin.read()   # until the test closes its end
PY
/usr/bin/python3 "$work/holder.py" "$WEXO_LOOPBACK_LOCKS" $octet 77 < "$work/hold" > "$work/ready" &
holder=$!
exec {hold}> "$work/hold"
read -r line < "$work/ready" || fail "the holder never took its locks"
[ "$line" = ready ] || fail "holder: $line"

claim_block $octet $port
[ "$block" = 127.$octet.77 ] || fail "claimed $block, held by another test"
# A second test beside this one: nothing left to claim.
if out=$(bash -c 'fail() { echo "FAIL: $*"; exit 1; }; source "$1"; claim_block "$2" "$3"' _ \
    "$here/loopback_block.sh" $octet $port 2>&1); then
  fail "a second claim got a block: $out"
fi
grep -q "no free loopback block" <<< "$out" || fail "second claim: $out"

# The holder ends: its blocks are free again, and ours stays ours.
exec {hold}>&-
wait "$holder"
holder=
got=$(bash -c 'fail() { echo "FAIL: $*"; exit 1; }; source "$1"; claim_block "$2" "$3"; echo "$block"' _ \
  "$here/loopback_block.sh" $octet $port) || fail "no claim after the holder ended: $got"
[[ $got == 127.$octet.* && $got != 127.$octet.77 ]] || fail "claimed $got after the holder ended"
echo OK
