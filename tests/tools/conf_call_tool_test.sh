#!/usr/bin/env bash
# wexo-conf-call: an operation by name with JSON arguments through the generated proxies, to
# the recording servants in its own process and, over loopback, in another (--serve); the
# decoded results as one JSON line (read by jq); usage errors and bad arguments refused.
set -euo pipefail
tool=$1
work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

out=$("$tool" startConference '{"userId":"u1","video":1,"roomId":"r1","params":{"clientId":"u1"}}')
[ "$(jq -r '.operation + " " + (.result|tostring) + " " + (.outputs.reply|length|tostring)' <<< "$out")" = \
  "PLONConf.startConference true 0" ] || fail "startConference: $out"
out=$("$tool" Channel.loadRegionConfigs '')
[ "$(jq -r '.outputs.defaultRegion.id' <<< "$out")" = 0 ] || fail "loadRegionConfigs: $out"
out=$("$tool" PLONE.query '{"confNum":77}')
[ "$(jq -c '.outputs.members' <<< "$out")" = "[]" ] || fail "PLONE.query: $out"
[ "$("$tool" --list | wc -l)" = 51 ] || fail "--list: $("$tool" --list)"
"$tool" --list | grep -qx 'PLONConf.mediaController(value, kind, confId, members, userId, params) -> reply' ||
  fail "--list lacks mediaController"

set +e
"$tool" create '{}' 2> "$work/err"; rc=$?
set -e
[ "$rc" = 2 ] && grep -q "ambiguous operation create" "$work/err" || fail "create: $rc $(cat "$work/err")"
set +e
"$tool" fly '{}' 2> "$work/err"; rc=$?
set -e
[ "$rc" = 2 ] && grep -q "no operation fly" "$work/err" || fail "fly: $rc $(cat "$work/err")"
set +e
"$tool" ack '[1]' 2> "$work/err"; rc=$?
set -e
[ "$rc" = 1 ] && grep -q "not a JSON object" "$work/err" || fail "array: $rc $(cat "$work/err")"

# Another process serves; the call crosses loopback.
mkfifo "$work/in"
"$tool" --serve < "$work/in" > "$work/serve.out" &
serve_pid=$!
exec 3> "$work/in"
for _ in $(seq 100); do
  [ -s "$work/serve.out" ] && break
  sleep 0.1
done
endpoint=$(jq -r .endpoint < "$work/serve.out")
[ -n "$endpoint" ] || fail "no endpoint"
out=$("$tool" --endpoint "$endpoint" SipGatewayEntry.invite '{"confNum":"77","password":"123456","callee":"sip:1@gw"}')
[ "$(jq -r .result <<< "$out")" = true ] || fail "invite: $out"
out=$("$tool" --endpoint "$endpoint" --oid '#PLONConf' queryConferences '{"userId":"u1","since":5}')
[ "$(jq -r '.outputs.incremental' <<< "$out")" = false ] || fail "queryConferences: $out"
# An object the service does not have: the decoder's false and its reason.
out=$("$tool" --endpoint "$endpoint" --oid '#Nobody' ack '{}')
[ "$(jq -r '.result' <<< "$out")" = false ] && [ -n "$(jq -r '.reason' <<< "$out")" ] || fail "#Nobody: $out"
exec 3>&-
wait "$serve_pid"
serve_pid=
echo "conf_call_tool_test: ok"
