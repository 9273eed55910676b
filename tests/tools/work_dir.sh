# Sourced by tool tests: `work_dir NAME` makes a work folder ($work), enters
# it and removes it when the test exits; a failed run keeps it, with its
# captures, WAVs and figures, as ${TMPDIR:-/tmp}/NAME-failed-DATE-PID (the
# line "kept: ..." names it). A capture started through lo_capture.sh is
# stopped first. `fail TEXT` ends the test with "FAIL: TEXT".
work=
work_name=
work_dir() {
  work_name=$1
  work=$(mktemp -d)
  trap work_cleanup EXIT
  cd "$work"
}
work_cleanup() {
  local rc=$?
  [ -n "${capture:-}" ] && kill "$capture" 2> /dev/null || true
  if [ "$rc" != 0 ]; then
    local kept=${TMPDIR:-/tmp}/$work_name-failed-$(date +%Y%m%d-%H%M%S)-$$
    mv "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  fi
  rm -rf "$work"
}
fail() {
  echo "FAIL: $*"
  exit 1
}
