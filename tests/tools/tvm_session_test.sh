#!/usr/bin/env bash
# The measured two-party media session over the real engines (scripts/demo-session
# on the built tools): each case's peer figures against the wire's, the heard
# speech and seen pictures, the statistics JSON and the realtime service's
# replies, as scripts/verify-session.py checks them. A missing tool or engine
# fails the run. A failed run keeps its files ("kept: ...").
#   tvm_session_test.sh TOOLS_DIR SECONDS [--known TEXT]... CASE...
# --known: a check known NOT met (reported as such, not failing the run).
set -euo pipefail
tools=$(realpath "$1")
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$here/work_dir.sh"
work_dir tvm_session
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --known ]; then
    args+=(--known "$2")
    shift 2
  else
    args+=(--case "$1")
    shift
  fi
done
bash "$root/scripts/demo-session" --tools "$tools" --seconds "$seconds" --out "$work/out" "${args[@]}" ||
  fail "demo-session: a check NOT met or a step failed"
echo OK
