#!/usr/bin/env bash
# scripts/overload: the command runs pinned to the CPUs beside the loops, which
# are on the same CPUs, in the command's own autogroup, and gone once it ends;
# the command's exit status comes back; bad arguments give the usage or a
# message and status 2.
set -euo pipefail
overload=${1:?usage: overload_test.sh path/to/overload}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# One CPU this test may use, so the loops load no other.
cpu=$(taskset -pc $$ | awk '{ print $NF }' | cut -d, -f1 | cut -d- -f1)

set +e
"$overload" "$cpu" -n 3 bash -c '
  set -e
  own=$(taskset -pc $$ | awk "{ print \$NF }")
  [ "$own" = "$1" ] || { echo "command on CPUs $own"; exit 1; }
  n=0
  for p in $WEXO_OVERLOAD_PIDS; do
    n=$((n + 1))
    kill -0 "$p" || { echo "loop $p not running"; exit 1; }
    on=$(taskset -pc "$p" | awk "{ print \$NF }")
    [ "$on" = "$1" ] || { echo "loop $p on CPUs $on"; exit 1; }
    if [ -r /proc/self/autogroup ]; then
      [ "$(cut -d" " -f1 /proc/$p/autogroup)" = "$(cut -d" " -f1 /proc/$$/autogroup)" ] \
        || { echo "loop $p in another autogroup"; exit 1; }
    fi
  done
  [ "$n" = 3 ] || { echo "$n loops"; exit 1; }
  echo "$WEXO_OVERLOAD_PIDS" > "$2/pids"
  exit 7' overload-probe "$cpu" "$work" > "$work/out" 2>&1
rc=$?
set -e
[ "$rc" = 7 ] || fail "status $rc, not the command's 7: $(cat "$work/out")"
for p in $(cat "$work/pids"); do
  ! kill -0 "$p" 2> /dev/null || fail "loop $p still running after the command"
done

# No loops: the command alone.
"$overload" "$cpu" -n 0 true || fail "-n 0 refused"

while IFS='|' read -r args message; do
  set +e
  # shellcheck disable=SC2086
  "$overload" $args > "$work/out" 2> "$work/err"
  rc=$?
  set -e
  [ "$rc" = 2 ] || fail "'$args' gave $rc, not 2"
  grep -qF "$message" "$work/err" || fail "'$args' said: $(cat "$work/err")"
done <<ARGS
|usage: overload CPUS
$cpu|usage: overload CPUS
$cpu -n|usage: overload CPUS
$cpu -n 2|usage: overload CPUS
$cpu -n x true|LOOPS must be 0 to 64
$cpu -n 65 true|LOOPS must be 0 to 64
99999 true|not a CPU list of this machine: 99999
ARGS
echo ok
