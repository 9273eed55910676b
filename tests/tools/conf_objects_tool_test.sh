#!/usr/bin/env bash
# wexo-cloud serve with the conference objects: their ids in the JSON line, console lines that
# take effect, and calls from another process through wexo-conf-call.
set -u
cloud=$1
call=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
coproc SRV { timeout 60 "$cloud" serve --deadline 50 2>/dev/null; }
read -r -t 20 json <&"${SRV[0]}" || fail "no JSON line"
port=$(printf '%s' "$json" | grep -o '"Channel":"#Channel:tcp -h 127.0.0.1 -p [0-9]*' | grep -o '[0-9]*$')
[ -n "$port" ] || fail "no channel entry in $json"
for o in PLONConf EventServiceServer SipGatewayEntry BandwidthDetection; do
    printf '%s' "$json" | grep -q "\"$o\":\"#$o:tcp -h 127.0.0.1 -p $port;" || fail "no $o in $json"
done
say() {
    echo "$1" >&"${SRV[1]}"
    read -r -t 20 ans <&"${SRV[0]}" || fail "no answer to $1"
    [ "$ans" = "$2" ] || fail "$1: $ans"
}
ep="tcp -h 127.0.0.1 -p $port"
say "member add r1 carol" "ok member add r1 carol"
say "fail query2 domain-blocked-error" "ok fail query2 domain-blocked-error"
say "fail nosuch x" "error: fail nosuch x"
out=$("$call" --endpoint "$ep" query2 '{"roomId":"r1"}')
case $out in *'"result":false'*'"reason":"domain-blocked-error"'*) ;; *) fail "failed query2: $out" ;; esac
out=$("$call" --endpoint "$ep" query2 '{"roomId":"r1"}')
case $out in *'"result":true'*'"members":["carol"]'*) ;; *) fail "query2: $out" ;; esac
out=$("$call" --endpoint "$ep" Channel.create '{"roomId":"r2","params":{"clientId":"dave"}}')
case $out in *'"result":true'*'"relay":"127.0.0.1:'*) ;; *) fail "create: $out" ;; esac
echo "conf objects tool: ok"
