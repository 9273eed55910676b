# Sourced by the tool tests: a loopback block of their own for the whole test.
#
#   take_block OCTET PORT...
#
# sets net to a block "127.OCTET.Y" where hosts .1 and .2 had every PORT free
# (loopback_block.py) and holds it: the block's lock file stays locked on the
# descriptor block_fd, which this shell and the processes it starts keep open
# until they end. The ports are free between a test's calls, when a copy of
# the test running beside it could otherwise pick the same block.
take_block() {
  local octet=$1 lock
  shift
  for _ in $(seq 20); do
    net=$(/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/loopback_block.py" "$octet" "$@") || return 1
    lock=${WEXO_LOOPBACK_LOCKS:-/tmp}/wexo-loopback-$net.lock
    [ -e "$lock" ] || : >> "$lock"
    exec {block_fd}< "$lock" || return 1
    # Another test may have taken it since loopback_block.py looked.
    flock -n "$block_fd" && return 0
    exec {block_fd}<&-
  done
  echo "take_block: every block of 127.$octet found free was taken before we could hold it" >&2
  return 1
}
