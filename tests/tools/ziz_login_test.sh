#!/usr/bin/env bash
# wexo-ziz login against `wexo-cloud serve --router`: every line it prints is a JSON object that
# jq reads; provisioning, the login and the logout (0xE100) come in that order; a wrong password
# ends with the login failure (0xE103) and a non-zero status; no password reaches the output.
set -euo pipefail
tool=$1
cloud=$2
work=$(mktemp -d)
serve_pid=
cleanup() {
  exec 3>&- 2> /dev/null || true
  [ -n "$serve_pid" ] && kill "$serve_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v jq > /dev/null || { echo "jq missing"; exit 1; }

pw="alice-login-5"
cat > "$work/cloud.json" <<JSON
{"deadline": 200, "accounts": [{"name": "alice", "password": "$pw"}]}
JSON
mkfifo "$work/in"
"$cloud" serve --config "$work/cloud.json" --router < "$work/in" > "$work/out" 2> "$work/err" &
serve_pid=$!
exec 3> "$work/in"
for _ in $(seq 600); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -1 "$work/out")
router=$(jq -r .router <<< "$line")
appkey=$(jq -r .appKey <<< "$line")
[ -n "$router" ] && [ "$router" != null ] || fail "no router: $line"

p="$work/profiles"
"$tool" --profiles "$p" create alice
"$tool" --profiles "$p" --user alice set Arc.IdType username
"$tool" --profiles "$p" --user alice set Arc.UserName alice
"$tool" --profiles "$p" --user alice set Arc.AppKey "$appkey"
"$tool" --profiles "$p" --user alice set Arc.Password "$pw"

run() { timeout 120 "$tool" --profiles "$p" --user alice --service "$router" login > "$1" 2> "$1.err"; }
run "$work/ok" || fail "login: $(cat "$work/ok" "$work/ok.err")"
while IFS= read -r l; do
  jq -e 'type == "object" and (.name | type == "string") and (.cookie | type == "number")' <<< "$l" > /dev/null ||
    fail "not a notification line: $l"
done < "$work/ok"
# The login's own two properties ("Public.LoginInfo", "StrangerForbid") report with cookie 0
# whenever their answers come; the life cycle's notifications keep their order around them.
names=$(jq -r 'select(.name | startswith("ZizUeSetProperty") | not) | .name' < "$work/ok" | tr '\n' ' ')
[ "$(jq -r 'select(.name | startswith("ZizUeSetProperty")) | .cookie' < "$work/ok" | sort -u | tr -d '\n')" = 0 ] ||
  [ -z "$(jq -r 'select(.name | startswith("ZizUeSetProperty")) | .name' < "$work/ok")" ] ||
  fail "property notifications: $(cat "$work/ok")"
[ "$names" = "ZizCliProvisionOkNotification ZizCliServerLoginOkNotification ZizCliServerDidLogoutNotification " ] ||
  fail "notifications: $names"
[ "$(jq -r 'select(.name == "ZizCliServerDidLogoutNotification") | .info.ZizCliStatusCodeKey' < "$work/ok")" = 57600 ] ||
  fail "logout code: $(cat "$work/ok")"

"$tool" --profiles "$p" --user alice set Arc.Password "wrong-$pw"
if run "$work/bad"; then fail "a wrong password logged in: $(cat "$work/bad")"; fi
jq -e 'select(.name == "ZizCliServerLoginDidFailNotification") | .info.ZizCliStatusCodeKey == 57603' < "$work/bad" |
  grep -q true || fail "no login failure 0xE103: $(cat "$work/bad" "$work/bad.err")"
while IFS= read -r l; do jq -e . <<< "$l" > /dev/null || fail "not JSON: $l"; done < "$work/bad"

exec 3>&-
wait "$serve_pid" || fail "serve: $(cat "$work/err")"
serve_pid=
if grep -rqF "$pw" "$work/ok" "$work/ok.err" "$work/bad" "$work/bad.err" "$work/out" "$p"; then
  fail "a password in the clear"
fi
echo "ok"
