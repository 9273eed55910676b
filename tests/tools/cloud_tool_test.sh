#!/usr/bin/env bash
# wexo-cloud: refuses bad options and configs with a clear line; `serve` prints one JSON line
# (read by jq) without a secret, takes fault lines on its input ("kick alice" ends the session
# that `session` holds, which hears notifyDisconnect), and stops at the end of its input or at
# its deadline; `demo` prints each leg of a session's life.
set -euo pipefail
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
serve_pid=
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$here/refuse.sh"

refuse "$tool" "wexo-cloud: a mode expected"
refuse "$tool" "wexo-cloud: unknown mode fly" fly
refuse "$tool" "wexo-cloud: unknown option --colour" serve --colour
refuse "$tool" "wexo-cloud: config not readable: $work/none.json" serve --config "$work/none.json"
refuse "$tool" "wexo-cloud: --deadline: 1 to 86400 seconds expected" serve --deadline 0
for room in "" "a b" "r1:pass word" "r/1"; do
  refuse "$tool" "wexo-cloud: --room: ID[:PASSWORD] expected (ID of letters, digits, '-', '_', '.'; PASSWORD of letters and digits)" serve --room "$room"
done
refuse "$tool" "wexo-cloud: demo takes no options" demo --router
refuse "$tool" "wexo-cloud: session needs --entry, --alive, --appkey and --user" session --user alice
refuse "$tool" "wexo-cloud: unknown option --pwd" session --pwd x
refuse "$tool" "wexo-cloud: login needs --router, --entry, --appkey and --user" login --user alice
refuse "$tool" "wexo-cloud: unknown option --password" login --password x
refuse "$tool" "wexo-cloud: peer needs --router, --entry, --appkey and --user" peer --user bob
while IFS='|' read -r json want; do
  printf '%s' "$json" > "$work/bad.json"
  refuse "$tool" "wexo-cloud: $want" serve --config "$work/bad.json"
done <<'CASES'
{"appKey": "abc"}|config: appKey: 24 hexadecimal digits expected
{"holdMs": -1}|config: holdMs: out of range 0..60000
{"holdMs": "10"}|config: holdMs: a whole number expected
{"colour": "red"}|config: colour: unknown key
{"host": "10.0.0.1"}|config: host: a loopback address (127.0.0.0/8) expected
{"listen": ["ws"]}|config: listen: tcp, udp, stcp or sudp expected, not ws
{"listen": []}|config: listen: at least one transport expected
{"listen": ["tcp", "tcp"]}|config: listen: tcp given twice
{"accounts": [{"name": "a:b"}]}|config: accounts[0].name: a name without brackets, colons, at signs or blanks expected
{"accounts": [{"name": "a", "uid": "12"}]}|config: accounts[0].uid: digits_digits expected
{"accounts": [{"name": "a"}, {"name": "a"}]}|config: accounts[1]: name or uid given twice
{"accounts": [{"name": "a", "devices": "some"}]}|config: accounts[0].devices: many, kick or refuse expected
{"accounts": [{"name": "a", "banned": 1}]}|config: accounts[0].banned: true or false expected
{"appKey": "5f3a1c7e9b2d4f6a8c0e1b3d", }|config: not JSON: unexpected character
[1, 2]|config: an object expected
{"a": 1} {"b": 2}|config: not JSON: unexpected character
CASES

# A service with two accounts, the JSON line read by jq.
cat > "$work/cloud.json" <<'JSON'
{"appKey": "00112233445566778899aabb", "listen": ["tcp", "sudp"], "deadline": 30,
 "accounts": [{"name": "alice", "password": "alice-secret-7"}, {"name": "bob", "uid": "100645_9", "password": "bob-secret-8"}]}
JSON
mkfifo "$work/in"
"$tool" serve --config "$work/cloud.json" < "$work/in" > "$work/out" 2> "$work/err" &
serve_pid=$!
exec 3> "$work/in"
for _ in $(seq 200); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -1 "$work/out")
[ "$(jq -r .appKey <<< "$line")" = 00112233445566778899aabb ] || fail "appKey: $line"
[ "$(jq -r '.accounts | map(.name + "=" + .uid) | join(",")' <<< "$line")" = "alice=100645_1,bob=100645_9" ] || fail "accounts: $line"
entry=$(jq -r .entry <<< "$line")
alive=$(jq -r .alive <<< "$line")
[[ $entry =~ ^AccountEntry:tcp\ -h\ 127\.0\.0\.1\ -p\ [0-9]+\;sudp\ -h\ 127\.0\.0\.1\ -p\ [0-9]+\;$ ]] || fail "entry: $entry"
[[ $alive == AccountAlive:* ]] || fail "alive: $alive"
grep -q secret "$work/out" && fail "a password in the JSON line"

# alice holds a session; "kick alice" ends it: her push line hears why.
echo "alice-secret-7" | timeout 60 "$tool" session --entry "$entry" --alive "$alive" \
  --appkey 00112233445566778899aabb --user alice > "$work/session" 2> "$work/session.err" &
session_pid=$!
for _ in $(seq 400); do grep -qx alive "$work/session" && break; sleep 0.05; done
grep -qx "logined 100645_1" "$work/session" || fail "session: $(cat "$work/session" "$work/session.err")"
echo "kick alice" >&3
wait "$session_pid" || fail "session: $(cat "$work/session" "$work/session.err")"
grep -qx "notifyDisconnect server-kick-off:admin:1" "$work/session" || fail "no notifyDisconnect: $(cat "$work/session")"
echo "kick nobody" >&3
echo "loss 200" >&3
echo "raw loginSession kind9" >&3
echo "loss 0" >&3
for _ in $(seq 100); do [ "$(wc -l < "$work/out")" -ge 5 ] && break; sleep 0.05; done
sed -n 2,5p "$work/out" > "$work/answers"
diff <(printf '%s\n' "ok kick alice 1" "error: no account nobody" "ok loss 200" "error: raw OP HOW [TIMES]") \
  "$work/answers" || fail "answers"
# A wrong password is refused, and no password or token reaches the service's lines.
echo "alice-wrong" | timeout 60 "$tool" session --entry "$entry" --alive "$alive" \
  --appkey 00112233445566778899aabb --user alice > /dev/null 2> "$work/refused" && fail "a wrong password logged in"
grep -q "loginSession: pwd-error:" "$work/refused" || fail "refusal: $(cat "$work/refused")"
# The user objects' fault lines.
echo "login token_expired 2" >&3
echo "script getUserProps false user-error:no" >&3
echo "push bob kZizIm3rdServerOnlineMessage from=srv type=t text=hi" >&3
echo "notify bob Notify.Command=MessageNew" >&3
echo "script nothing false x" >&3
for _ in $(seq 100); do [ "$(wc -l < "$work/out")" -ge 11 ] && break; sleep 0.05; done
sed -n 7,11p "$work/out" > "$work/answers"
diff <(printf '%s\n' "ok login token_expired 2" "ok script getUserProps false" "ok push bob 0" "ok notify bob 0" \
  "error: script OP false REASON|delay MS|silent") "$work/answers" || fail "user answers"
exec 3>&-
wait "$serve_pid" || fail "serve: $(cat "$work/err")"
serve_pid=
grep -q "login alice s1" "$work/err" || fail "no event lines: $(cat "$work/err")"
grep -Eq "secret|alice-wrong" "$work/err" "$work/out" && fail "a password in the service's output"

# The router mode names the router and the client's default entries.
line=$("$tool" serve --router --deadline 20 < /dev/null | head -1)
[[ $(jq -r .router <<< "$line") =~ ^Router:udp\ -h\ 127\.0\.0\.1\ -p\ [0-9]+$ ]] || fail "router: $line"
[ "$(jq -r .routerEntry <<< "$line")" = "AccountEntry:sarc -h arc@AccountEntry -p 98;" ] || fail "routerEntry: $line"
[ "$(jq -r .routerAlive <<< "$line")" = "AccountAlive:sarc -h arc@AccountAlive -p 180;" ] || fail "routerAlive: $line"

# The login client against a served router: statuses, then the uid; a wrong password is a
# LoginError with its reason, and neither password reaches the output.
mkfifo "$work/in2"
"$tool" serve --config "$work/cloud.json" --router < "$work/in2" > "$work/out2" 2> "$work/err2" &
serve_pid=$!
exec 4> "$work/in2"
for _ in $(seq 200); do [ -s "$work/out2" ] && break; sleep 0.05; done
line=$(head -1 "$work/out2")
router=$(jq -r .router <<< "$line")
rentry=$(jq -r .routerEntry <<< "$line")
echo "bob-secret-8" | timeout 100 "$tool" login --router "$router" --entry "$rentry" \
  --appkey 00112233445566778899aabb --user bob > "$work/login" 2> "$work/login.err" || fail "login: $(cat "$work/login" "$work/login.err")"
for want in "config ConfigGetting ReasonSuccess" "config ConfigReady ReasonSuccess" "status StatusLogined ReasonSuccess" \
            "logined 100645_9"; do
  grep -qxF "$want" "$work/login" || fail "login \"$want\": $(cat "$work/login")"
done
echo "bob-wrong-1" | timeout 100 "$tool" login --router "$router" --entry "$rentry" \
  --appkey 00112233445566778899aabb --user bob > "$work/login" 2> "$work/login.err" && fail "a wrong password logged in"
grep -qF "login: StatusLoginError ReasonInvalidPassword invalid password" "$work/login.err" || fail "refusal: $(cat "$work/login.err")"
grep -qxF "status StatusLoginError ReasonInvalidPassword" "$work/login" || fail "login error: $(cat "$work/login")"
exec 4>&-
wait "$serve_pid" || fail "serve: $(cat "$work/err2")"
serve_pid=
grep -Eq "secret-8|bob-wrong" "$work/login" "$work/login.err" "$work/out2" "$work/err2" && fail "a password in the output"

# The media servers on a block of this script's own (STUN's port is fixed): the line names E, C
# and the responder, which answers a binding request; "media ..." lines script them.
block=$(/usr/bin/python3 "$here/loopback_block.py" 113 3478) || fail "no free loopback block"
mkfifo "$work/in3"
"$tool" serve --media "$block" --deadline 30 < "$work/in3" > "$work/out3" 2> "$work/err3" &
serve_pid=$!
exec 5> "$work/in3"
for _ in $(seq 200); do [ -s "$work/out3" ] && break; sleep 0.05; done
line=$(head -1 "$work/out3")
endpoint=$(jq -r .endpoint <<< "$line")
[[ $endpoint == "Endpoint:udp -h $block.2 -p "*";tcp -h $block.2 -p "*";" ]] || fail "endpoint: $line"
[[ $(jq -r .content <<< "$line") == "Content:udp -h $block.3 -p "* ]] || fail "content: $line"
[ "$(jq -r .stun <<< "$line")" = "$block.2:3478" ] || fail "stun: $line"
stun() {
  /usr/bin/python3 - "$block" <<'PY'
import os, socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1] + ".4", 0))
s.settimeout(0.5)
tid = os.urandom(12)
s.sendto(struct.pack(">HHI", 1, 0, 0x2112A442) + tid, (sys.argv[1] + ".2", 3478))
try:
    r = s.recv(100)
except socket.timeout:
    print("silent")
    sys.exit(0)
port, ip = struct.unpack(">H4s", r[26:32])
ok = len(r) == 40 and r[:8] == struct.pack(">HHI", 0x101, 20, 0x2112A442) and r[8:20] == tid
print("answer" if ok and socket.inet_ntoa(ip) == sys.argv[1] + ".4" and port == s.getsockname()[1] else "wrong")
PY
}
[ "$(stun)" = answer ] || fail "no STUN answer"
echo "media stun silent" >&5
for _ in $(seq 100); do [ "$(wc -l < "$work/out3")" -ge 2 ] && break; sleep 0.05; done
[ "$(stun)" = silent ] || fail "the responder answered"
echo "media fault connect.Endpoint.Endpoint delay100 2" >&5
echo "media loss X 1 1" >&5
for _ in $(seq 100); do [ "$(wc -l < "$work/out3")" -ge 4 ] && break; sleep 0.05; done
diff <(printf '%s\n' "ok media stun silent" "ok media fault connect.Endpoint.Endpoint delay100 2" \
  "error: media loss E|C SEND RECV | delay E|C SEND_MS RECV_MS | stun answer|silent|wrongid | fault OP HOW [TIMES] | clear") \
  <(sed -n 2,4p "$work/out3") || fail "media answers"
exec 5>&-
wait "$serve_pid" || fail "serve --media: $(cat "$work/err3")"
serve_pid=
refuse "$tool" "wexo-cloud: the media block is not of the form 127.R.S: 10.1.2" serve --media 10.1.2

# The deadline: a service whose input stays open stops by itself.
start=$(date +%s)
"$tool" serve --deadline 2 > /dev/null 2>&1 < <(exec sleep 20 2> /dev/null)
[ $(( $(date +%s) - start )) -le 10 ] || fail "deadline not kept"

# The demo: every leg.
timeout 60 "$tool" demo > "$work/demo" 2>&1 || fail "demo: $(cat "$work/demo")"
for leg in "app configs: ok" "wrong password refused: ok" "login alice: ok" "login bob: ok" "alice alive: ok" \
           "bob to alice: ok" "three echo calls through the exchange: ok 3 answered" "alice's box: ok 1 message" \
           "kick alice: ok" "alice's token after the kick: ok token-error:server-kick-off:admin:1"; do
  grep -qF "$leg" "$work/demo" || fail "demo leg \"$leg\": $(cat "$work/demo")"
done
grep -qF "alice's push line: recvOnlineMessage chat text=hello" "$work/demo" || fail "demo push: $(cat "$work/demo")"
for leg in "  alice: config ConfigGetting ReasonSuccess" "  alice: status StatusLogined ReasonSuccess" \
           "  alice: status StatusAlived ReasonSuccess" "alice's login client alive: ok" \
           "bob's online message pushed to alice: ok" "  alice: online message chat hello alice" \
           "three echo calls through alice's exchange: ok 3 answered" "alice logged out: ok" \
           "alice's next login fetched them: ok" "  alice: offline message chat call me" \
           "server kick: ok ReasonServerKickOff by admin"; do
  grep -qF "$leg" "$work/demo" || fail "demo leg \"$leg\": $(cat "$work/demo")"
done
# Through the ARC layer: provisioning, CONNING, CONNED, IDLE after the sign-out, IDLE -3 at close.
for leg in "  alice (ARC): kArcAcEvntDidProvision1 1 0" "  alice (ARC): kArcAcEvntStateChanged1 CONNING 0" \
           "  alice (ARC): kArcAcEvntStateChanged1 CONNED 0" "  alice (ARC): signed in, uid " \
           "  alice (ARC): kArcAcEvntStateChanged1 IDLE -3" "alice through the ARC layer: ok"; do
  grep -qF "$leg" "$work/demo" || fail "demo leg \"$leg\": $(cat "$work/demo")"
done
# The room leg: alice in process, bob in a child peer, over their sessions.
for leg in "alice joins r1: ok" "bob joined: ok" "bob's chat: ok" "bob's state: ok" "bob left: ok" \
           "bob's child process: ok status 0" "alice leaves r1: ok" "  bob: event 2 {\"PlonEvent\":2,\"PlonRoomId\":\"r1\"" \
           "  bob: event 3 {\"PlonEvent\":3,\"PlonRoomId\":\"r1\"}"; do
  grep -qF "$leg" "$work/demo" || fail "demo leg \"$leg\": $(cat "$work/demo")"
done
# Every room notification is JSON.
grep -E '^  (alice \(room\)|bob): event ' "$work/demo" | sed -E 's/^[^{]*//' | jq -e . > /dev/null ||
  fail "demo room notifications: $(cat "$work/demo")"
echo ok
