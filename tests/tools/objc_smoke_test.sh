#!/usr/bin/env bash
# wexo-objc-smoke: 100 engine and media device cycles without a leak (under
# LeakSanitizer, in under 60 s); a GET with blocks returns the loopback HTTPS
# server's body; --join joins and leaves a room at the local cloud service.
#   objc_smoke_test.sh SMOKE WEXO_CLOUD SOURCE_DIR
set -euo pipefail
smoke=$1 cloud=$2 src=$3
work=$(mktemp -d)
pids=()
cleanup() {
  exec 3>&- 2> /dev/null || true
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
export LSAN_OPTIONS="suppressions=$src/tests/tools/objc_smoke.lsan.supp:print_suppressions=0:exitcode=23"

# Bad options: status 2 with the reason.
set +e
"$smoke" --cycles x > /dev/null 2> "$work/err"; rc=$?
set -e
[ $rc -eq 2 ] && grep -q -- "--cycles: 0 to 100000 expected" "$work/err" || fail "bad --cycles: $rc $(cat "$work/err")"

# 100 cycles, no leak (LSan's report fails the run with status 23).
start=$SECONDS
"$smoke" --cycles 100 > "$work/cycles.out" 2> "$work/cycles.err" || fail "cycles: status $? $(tail -20 "$work/cycles.err")"
took=$((SECONDS - start))
grep -qx "cycles 100" "$work/cycles.out" || fail "cycles: $(cat "$work/cycles.out")"
[ $took -lt 60 ] || fail "100 cycles took $took s"
grep -q "LeakSanitizer" "$work/cycles.err" && fail "leak report: $(cat "$work/cycles.err")"
echo "100 cycles in $took s, no leak"

# The GET with blocks against a loopback HTTPS server whose chain the request checks.
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
(cd "$work" && openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj /CN=WexoSmokeCA &&
  openssl req $key -keyout server.key -out server.csr -subj /CN=127.0.0.1 &&
  printf 'subjectAltName=IP:127.0.0.1\n' > san.ext &&
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext -out server.pem) \
  > /dev/null 2>&1 || fail "openssl"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 "$src/tests/public_api/https_server.py" "$port" "$work/server.pem" "$work/server.key" 2> "$work/https.err" &
pids+=($!)
for _ in $(seq 100); do
  (exec 2> /dev/null; : > "/dev/tcp/127.0.0.1/$port") && break
  sleep 0.1
done
"$smoke" --cycles 0 --get "https://127.0.0.1:$port/echo?text=objc%20smoke" --ca "$work/ca.pem" > "$work/get.out" 2> "$work/get.err" ||
  fail "get: $(cat "$work/get.out" "$work/get.err")"
grep -qx "get text=objc%20smoke" "$work/get.out" || fail "get body: $(cat "$work/get.out")"
# Without the authority the chain is refused: the failure block, with the transfer's error.
set +e
"$smoke" --cycles 0 --get "https://127.0.0.1:$port/echo?x=1" > "$work/get2.out" 2> "$work/get2.err"
set -e
grep -q "^get failed curl " "$work/get2.out" || fail "untrusted get: $(cat "$work/get2.out" "$work/get2.err")"
echo "get: $(cat "$work/get.out")"

# The join and the leave at the local cloud service (its router's udp address).
printf '{"host": "127.0.0.1", "deadline": 200}\n' > "$work/service.json"
mkfifo "$work/fifo"
"$cloud" serve --config "$work/service.json" --router --room objc-room < "$work/fifo" > "$work/service.out" 2> "$work/service.log" &
pids+=($!)
exec 3> "$work/fifo"
for _ in $(seq 300); do [ -s "$work/service.out" ] && break; sleep 0.1; done
line=$(head -n 1 "$work/service.out")
service=$(sed -nE 's/.*udp -h ([0-9.]+) -p ([0-9]+).*/\1:\2/p' <<< "$(jq -r .router <<< "$line")")
appkey=$(jq -r .appKey <<< "$line")
[ -n "$service" ] && [ -n "$appkey" ] || fail "service: $line $(tail -5 "$work/service.log")"
"$smoke" --cycles 0 --join --service "$service" --appkey "$appkey" --room objc-room > "$work/join.out" 2> "$work/join.err" ||
  fail "join: $(cat "$work/join.out") $(tail -20 "$work/join.err")"
# The client's own log lines share the output: the events are the lines of JSON objects.
grep '^{"event"' "$work/join.out" > "$work/events" || true
jq -se 'map(select(.event == "onSelfJoined")) | length == 1 and .[0].channelId == "objc-room" and .[0].result == true
        and .[0].reason == 0' "$work/events" > /dev/null || fail "join-ok: $(cat "$work/events")"
jq -se 'map(select(.event == "onSelfLeft")) | length == 1 and .[0].channelId == "objc-room"' "$work/events" > /dev/null ||
  fail "leave: $(cat "$work/events")"
cat "$work/events"
