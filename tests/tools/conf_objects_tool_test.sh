#!/usr/bin/env bash
# wexo-cloud serve with the conference objects: their ids in the JSON line, console lines that
# take effect, calls from another process through wexo-conf-call, the HTTP sinks read by curl
# over HTTPS (an analytics packet among them), and a "diag" line heard on one user's push line.
set -u
cloud=$1
call=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'kill ${sessions:-} 2>/dev/null; wait ${sessions:-} 2>/dev/null; rm -rf "$work"' EXIT
cat > "$work/cloud.json" <<'JSON'
{"appKey": "00112233445566778899aabb", "listen": ["tcp"], "deadline": 50,
 "appConfigs": {"KelvraAliLogAccessId": "ak1", "KelvraAliLogAccessKey": "k1"},
 "accounts": [{"name": "alice", "password": "alice-secret-7"}, {"name": "bob", "password": "bob-secret-8"}]}
JSON
# The HTTP sinks over HTTPS: a certificate for 127.0.0.1 that curl is told to trust.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/sink.key" -out "$work/sink.pem" > /dev/null 2>&1 ||
    fail "openssl could not make the sink's certificate"
coproc SRV { timeout 60 "$cloud" serve --config "$work/cloud.json" --sink-cert "$work/sink.pem" "$work/sink.key" 2>/dev/null; }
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
# The sinks keep a log upload and answer DNS over HTTPS from the console's table.
sink=$(printf '%s' "$json" | grep -o '"sinks":"[^"]*' | cut -d'"' -f4)
[[ $sink =~ ^https://127\.0\.0\.1:[0-9]+$ ]] || fail "sinks: $json"
printf 'archive' > "$work/a.tgz"
code=$(curl -s -m 10 --cacert "$work/sink.pem" -o /dev/null -w '%{http_code}' -F reason=UploadLogs \
    -F "upfile=@$work/a.tgz;type=application/x-gzip" "$sink/um/xlogupload")
[ "$code" = 200 ] || fail "upload: $code"
say "uploads" "uploads 1 /um/xlogupload:reason=10,upfile=7"
say "resolve media.wexo.test 10.0.0.7" "ok resolve media.wexo.test 10.0.0.7"
out=$(curl -s -m 10 --cacert "$work/sink.pem" "$sink/resolve?name=media.wexo.test&type=1&short=1")
[ "$out" = '["10.0.0.7"]' ] || fail "resolve: $out"
say "requests" "requests 1 GET:/resolve"
say "logs" "logs 0"
# An analytics packet framed by lz4 and signed by openssl under the config's access key.
printf '{"event":"1","room":"r1"}\n' > "$work/logs"
lz4 -q -c "$work/logs" > "$work/logs.lz4" || fail "lz4"
sig=$(openssl dgst -sha256 -hmac k1 "$work/logs.lz4" | sed 's/.*= //')
for key in "$sig" 0000; do
    code=$(curl -s -m 10 --cacert "$work/sink.pem" -o /dev/null -w '%{http_code}' --data-binary "@$work/logs.lz4" \
        -H 'x-log-compresstype: lz4' -H "x-log-bodyrawsize: $(wc -c < "$work/logs")" -H 'x-log-project: ulma' \
        -H 'x-log-accessid: ak1' -H "x-log-signature: $key" "$sink/logstores/ulma_conf/shards/lb")
    [ "$code" = "$([ "$key" = 0000 ] && echo 400 || echo 200)" ] || fail "analytics packet signed $key: $code"
done
say "analytics" "analytics 1 refused 1 ulma_conf:1 {event=1,room=2}"
say "probes" "probes 0"

# "diag" reaches alice's push line as a "Diagnosis" message, and no one else's.
entry=$(printf '%s' "$json" | grep -o '"entry":"[^"]*' | cut -d'"' -f4)
alive=$(printf '%s' "$json" | grep -o '"alive":"[^"]*' | cut -d'"' -f4)
for who in alice bob; do
    echo "$who-secret-$([ $who = alice ] && echo 7 || echo 8)" | timeout 30 "$cloud" session --entry "$entry" \
        --alive "$alive" --appkey 00112233445566778899aabb --user $who > "$work/$who" 2>&1 &
    sessions="${sessions:-} $!"
done
for who in alice bob; do
    for _ in $(seq 400); do grep -qx alive "$work/$who" && break; sleep 0.05; done
    grep -qx alive "$work/$who" || fail "$who's session: $(cat "$work/$who")"
done
say "diag alice UploadLogs 4102444800" "ok diag alice UploadLogs 4102444800"
for _ in $(seq 400); do grep -q "recvOnlineMessage Diagnosis" "$work/alice" && break; sleep 0.05; done
grep -qx "recvOnlineMessage Diagnosis Id=diag-1 Method=UploadLogs Expires=4102444800" "$work/alice" ||
    fail "alice: $(cat "$work/alice")"
say "diag nobody UploadLogs" "error: diag nobody UploadLogs"
grep -q Diagnosis "$work/bob" && fail "bob heard alice's request: $(cat "$work/bob")"
echo "conf objects tool: ok"
