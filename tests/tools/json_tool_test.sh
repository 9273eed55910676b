#!/usr/bin/env bash
# wexo-json: refuses bad arguments with status 2; prints strict documents as jq -c -S does and
# lenient ones as the tree reads them; refuses texts that do not read with the reason and
# status 1, also a deeply nested one.
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$here/refuse.sh"

usage="usage: wexo-json [FILE | --text TEXT]"
refuse "$tool" "$usage" a b
refuse "$tool" "$usage" --text
refuse "$tool" "$usage" --text x y
refuse "$tool" "wexo-json: unknown argument --pretty" --pretty
refuse "$tool" "wexo-json: cannot open $work/none" "$work/none"
refuse "$tool" "wexo-json: not read: invalid text" --text '[1,2}'
refuse "$tool" "wexo-json: not read: incomplete text" --text '{"a":1'
refuse "$tool" "wexo-json: not read: no value" --text '  '
/usr/bin/python3 -c 'print("[" * 600 + "]" * 600)' > "$work/deep.json"
refuse "$tool" "wexo-json: not read: nested deeper than 512" "$work/deep.json"
for args in "a b" "--text" "--pretty"; do
  rc=0
  # shellcheck disable=SC2086
  "$tool" $args > /dev/null 2>&1 < /dev/null || rc=$?
  [ "$rc" -eq 2 ] || fail "$args: status $rc, not 2"
done

doc='{ "room": "r-1", "members": [ {"id": "[u:ann@x]", "level": 3}, {"id": "ben", "muted": true} ],
  "note": "say \"hi\"\n", "a": -9007199254740992, "z": {"b": null, "a": []} }'
[ "$(printf '%s' "$doc" | "$tool")" = "$(printf '%s' "$doc" | jq -c -S .)" ] || fail "standard input against jq"
printf '%s' "$doc" > "$work/doc.json"
[ "$("$tool" "$work/doc.json")" = "$(jq -c -S . "$work/doc.json")" ] || fail "a file against jq"
[ "$("$tool" --text 'a:1,b:[x,y]')" = '{"a":1,"b":[x,y]}' ] || fail "bare pairs"
[ "$("$tool" --text '[5]')" = '[[5]]' ] || fail "a one-element array at the top"
echo "wexo-json: refusals, jq's prints and lenient texts as expected"
