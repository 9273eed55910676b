#!/usr/bin/env bash
# wexo-ziz: created profiles list; values set come back from get, also after the file was
# rewritten; secrets stay out of the output and the file; bad names, keys and values are refused
# with a message naming them; the saved profile passes xmllint.
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$here/refuse.sh"
p="$work/profiles"

usage="usage: wexo-ziz --profiles DIR [--user NAME] [--service ADDR] list | create NAME | get KEY | set KEY VALUE | login"
refuse "$tool" "$usage"
refuse "$tool" "$usage" list
refuse "$tool" "$usage" --profiles "$p"
refuse "$tool" "$usage" --profiles "$p" get
refuse "$tool" "wexo-ziz: unknown command drop" --profiles "$p" drop
for bad in ../x a/b .x; do
  refuse "$tool" "wexo-ziz: bad user name $bad" --profiles "$p" create "$bad"
  refuse "$tool" "wexo-ziz: bad user name $bad" --profiles "$p" --user "$bad" get Arc.Realm
done
[ ! -e "$work/x" ] || fail "a name outside the profiles folder was created"

"$tool" --profiles "$p" create alice
"$tool" --profiles "$p" create bob
[ "$("$tool" --profiles "$p" list | sort | tr '\n' ' ')" = "alice bob " ] || fail "list"
refuse "$tool" "wexo-ziz: no profile carol" --profiles "$p" --user carol get Arc.Realm
refuse "$tool" "wexo-ziz: unknown key Arc.Nothing" --profiles "$p" --user alice get Arc.Nothing
refuse "$tool" "wexo-ziz: unknown key Arc.Nothing" --profiles "$p" --user alice set Arc.Nothing 1
refuse "$tool" "wexo-ziz: Ue.UseChannel takes 0 or 1" --profiles "$p" --user alice set Ue.UseChannel yes
refuse "$tool" "wexo-ziz: refused Ziz.Auth.Lang" --profiles "$p" --user alice set Ziz.Auth.Lang fr

[ "$("$tool" --profiles "$p" --user alice get Arc.Realm)" = "(unset)" ] || fail "unset realm"
[ "$("$tool" --profiles "$p" --user alice get Ue.UseChannel)" = "1" ] || fail "channel default"
"$tool" --profiles "$p" --user alice set Arc.Realm 'example.com'
"$tool" --profiles "$p" --user alice set Ue.Version '1.2 <beta> & "x"'
"$tool" --profiles "$p" --user alice set Ue.UseChannel 0
"$tool" --profiles "$p" --user alice set Arc.Password 'Top-Secret-42'
"$tool" --profiles "$p" --user bob set Arc.Realm other.org
[ "$("$tool" --profiles "$p" --user alice get Arc.Realm)" = "example.com" ] || fail "realm back"
[ "$("$tool" --profiles "$p" --user alice get Ue.Version)" = '1.2 <beta> & "x"' ] || fail "version back"
[ "$("$tool" --profiles "$p" --user alice get Ue.UseChannel)" = "0" ] || fail "switch back"
[ "$("$tool" --profiles "$p" --user alice get Arc.Password)" = "***" ] || fail "password shown"
[ "$("$tool" --profiles "$p" --user bob get Arc.Realm)" = "other.org" ] || fail "bob's realm"
"$tool" --profiles "$p" set Arc.Realm single.net
[ "$("$tool" --profiles "$p" get Arc.Realm)" = "single.net" ] || fail "single-user profile"

f="$p/alice/provision-v1.xml"
if grep -q 'Top-Secret-42' "$f"; then fail "password in the clear in $f"; fi
grep -q 'ENC(' "$f" || fail "no enciphered value in $f"
if command -v xmllint > /dev/null; then
  xmllint --noout "$f" || fail "xmllint $f"
fi
/usr/bin/python3 - "$f" <<'PY'
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
vals = {}
for ext in root.iter():
    name, value = ext.find("Name"), ext.find("Value")
    if name is not None and value is not None:
        vals[name.text] = value.text
assert vals.get("Arc.Realm") == "example.com", vals
assert vals.get("Ue.Version") == '1.2 <beta> & "x"', vals
assert vals.get("Arc.Password", "").startswith("ENC("), vals
PY
echo "wexo-ziz: profiles listed, settings set and read back, refusals named"
