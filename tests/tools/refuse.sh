# Sourced by the tool tests: one line of a table of bad inputs.
#
#   refuse TOOL "expected message" ARGS...
#
# passes when TOOL, run with ARGS, exits with a status other than 0, prints the
# expected message as a whole line of its standard error and reports no
# sanitizer finding; otherwise it prints why and fails.
refuse() {
  local tool=$1 want=$2
  shift 2
  local err rc=0
  err=$("$tool" "$@" 2>&1 > /dev/null) || rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "FAIL: $(basename "$tool") $*: accepted (expected \"$want\")"
    return 1
  fi
  if grep -Eq 'Sanitizer|runtime error:' <<< "$err" || [ "$rc" -gt 2 ]; then
    echo "FAIL: $(basename "$tool") $*: status $rc"
    echo "$err" | head -30
    return 1
  fi
  if ! grep -qxF -- "$want" <<< "$err"; then
    echo "FAIL: $(basename "$tool") $*: expected \"$want\", got:"
    echo "$err"
    return 1
  fi
}
