# Sourced by tool tests that bind fixed ports on a loopback block.
#   claim_block OCTET PORT...   sets $block to a block "127.OCTET.Y" whose
#                               ports were free (loopback_block.py) and holds
#                               its lock until the shell and its children end
# A copy of the same test that starts between two of this one's calls finds
# the ports free, and without the lock may pick the same block and meet this
# one's sockets and captures. The caller defines fail.
claim_block() {
  local dir=${WEXO_LOOPBACK_LOCKS:-/tmp/wexo-loopback-blocks} try
  # Shared by every user of the machine's tests, like /tmp itself.
  [ -d "$dir" ] || mkdir -p -m 1777 "$dir" 2> /dev/null || [ -d "$dir" ] || fail "cannot make $dir"
  for try in $(seq 20); do
    block=$(/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/loopback_block.py" "$@") ||
      fail "no free loopback block"
    [ -e "$dir/$block" ] || touch "$dir/$block" 2> /dev/null || true
    # Read-only: a lock file another user made is still ours to lock.
    exec {block_lock}< "$dir/$block" || fail "cannot open $dir/$block"
    # Lost a race to a copy that claimed the same block a moment ago: again.
    flock -n "$block_lock" && return 0
    exec {block_lock}<&-
  done
  fail "no loopback block claimed in 20 tries"
}
