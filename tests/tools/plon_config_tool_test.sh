#!/usr/bin/env bash
# wexo-plon-config: refuses bad arguments with status 2 and a clear line; write makes the
# default file byte for byte as the golden script writes it; read and get show the values in
# force, a missing file stays missing, a file of another version is written anew with a
# warning naming it, and "Invalid configFile" lines reach standard error.
set -euo pipefail
tool=$1
src=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$here/refuse.sh"

usage="usage: wexo-plon-config --dir DIR write|read|get KEY"
refuse "$tool" "$usage"
refuse "$tool" "$usage" write
refuse "$tool" "$usage" --dir "$work"
refuse "$tool" "$usage" --dir "$work" get
refuse "$tool" "$usage" --dir "$work" erase
refuse "$tool" "$usage" --dir "$work" read extra
refuse "$tool" "$usage" --dir "" read
refuse "$tool" "wexo-plon-config: unknown argument --colour" --dir "$work" --colour red read
for args in "write --dir" "--dir $work --dir $work read"; do
  rc=0
  # shellcheck disable=SC2086
  "$tool" $args > /dev/null 2>&1 || rc=$?
  [ "$rc" -eq 2 ] || fail "$args: status $rc, not 2"
done

file="$work/plon_config.ini"
"$tool" --dir "$work" read > "$work/read" 2> "$work/err"
[ ! -e "$file" ] || fail "read created the file"
grep -qxF "wexo-plon-config: $file cannot be read: the defaults hold" "$work/err" || fail "no note: $(cat "$work/err")"
[ "$(wc -l < "$work/read")" -eq 31 ] || fail "read printed $(wc -l < "$work/read") values"
grep -qxF "overusing.init.capacity.slope=0.016" "$work/read" || fail "the slope's printed default"

[ "$("$tool" --dir "$work" write)" = "$file written" ] || fail "write's report"
/usr/bin/python3 "$src/tests/utils/plon/plon_config_golden.py" "$work/golden.ini"
cmp "$file" "$work/golden.ini" || fail "the written file differs from the golden file"

sed -i 's/^nack.history.time=600$/nack.history.time=750/' "$file"
printf '=broken\n' >> "$file"
[ "$("$tool" --dir "$work" get nack.history.time 2> "$work/err")" = 750 ] || fail "get after an edit"
grep -qxF "wexo-plon-config: Invalid configFile" "$work/err" || fail "the broken line: $(cat "$work/err")"
rc=0; "$tool" --dir "$work" get no.such.key > /dev/null 2> "$work/err" || rc=$?
[ "$rc" -eq 1 ] || fail "an unknown key: status $rc"
grep -qxF "wexo-plon-config: unknown key no.such.key" "$work/err" || fail "unknown key: $(cat "$work/err")"

# write keeps the edit and drops the broken line.
"$tool" --dir "$work" write > /dev/null 2>&1
grep -qxF "nack.history.time=750" "$file" || fail "write lost the edit"
! grep -q "broken" "$file" || fail "write kept the broken line"

sed -i 's/^version=4$/version=3/' "$file"
"$tool" --dir "$work" read > /dev/null 2> "$work/err"
grep -qxF "wexo-plon-config: Cfg: $file is of version 3, not 4: written anew" "$work/err" ||
  fail "no warning on the rewrite: $(cat "$work/err")"
cmp "$file" "$work/golden.ini" || fail "a file of version 3 is not written anew with the defaults"

rc=0; "$tool" --dir "$work/missing" write > /dev/null 2> "$work/err" || rc=$?
[ "$rc" -eq 1 ] || fail "an unwritable folder: status $rc"
grep -qF "can not open config file for wirting, filename=$work/missing/plon_config.ini" "$work/err" ||
  fail "unwritable: $(cat "$work/err")"
echo "wexo-plon-config: refusals, golden file, reads, edits and rewrites as expected"
