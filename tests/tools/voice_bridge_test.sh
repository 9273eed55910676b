#!/bin/bash
# wexo-voice-bridge: bad arguments refused; then two RTP peers of our own
# (tests/tools/voice_bridge_peers.py) joined through it on 127.0.0.1: peer 2
# hears peer 1's 1 kHz tone and gets its telephone event again.
set -u
tool=$1
here=$(cd "$(dirname "$0")" && pwd)
. "$here/refuse.sh"
fails=0
L='127.0.0.1:21000,127.0.0.1:21100'
refuse "$tool" "wexo-voice-bridge: --leg1 and --leg2 are needed" --leg1 "$L" || fails=1
refuse "$tool" "wexo-voice-bridge: --leg1: LOCAL,REMOTE as IPv4 IP:PORT,IP:PORT (ports 1..65534)" --leg1 127.0.0.1:21000 --leg2 "$L" || fails=1
refuse "$tool" "wexo-voice-bridge: --leg2: LOCAL,REMOTE as IPv4 IP:PORT,IP:PORT (ports 1..65534)" --leg1 "$L" --leg2 '127.0.0.1:65535,127.0.0.1:1' || fails=1
refuse "$tool" "wexo-voice-bridge: --leg2: LOCAL,REMOTE as IPv4 IP:PORT,IP:PORT (ports 1..65534)" --leg1 "$L" --leg2 'host:1,127.0.0.1:1' || fails=1
refuse "$tool" "wexo-voice-bridge: --dtmf: two payload types 1..127, PT1,PT2" --leg1 "$L" --leg2 "$L" --dtmf 101 || fails=1
refuse "$tool" "wexo-voice-bridge: --dtmf: two payload types 1..127, PT1,PT2" --leg1 "$L" --leg2 "$L" --dtmf 0,101 || fails=1
refuse "$tool" "wexo-voice-bridge: --seconds: 1..86400" --leg1 "$L" --leg2 "$L" --seconds 0 || fails=1
refuse "$tool" "wexo-voice-bridge: unknown codec NOPE" --leg1 "$L" --leg2 "$L" --codec NOPE || fails=1
refuse "$tool" "wexo-voice-bridge: unknown option --x" --x 1 || fails=1
refuse "$tool" "wexo-voice-bridge: --seconds without its value" --seconds || fails=1

# A loopback block of its own: fixed ports there meet no other test's sockets.
p1=22000; b1=22002; b2=22004; p2=22006
block=$(/usr/bin/python3 "$here/loopback_block.py" 123 $p1 $b1 $b2 $p2) || { echo "FAIL: no free loopback block"; exit 1; }
h=$block.1
out=$(mktemp)
"$tool" --leg1 "$h:$b1,$h:$p1" --leg2 "$h:$b2,$h:$p2" --dtmf 101,101 --seconds 6 > "$out" 2>&1 &
bridge=$!
# The peers start once both of the bridge's sockets are open (the deadline only tells a hang).
end=$((SECONDS + 30))
while [ "$SECONDS" -lt "$end" ]; do
  n=$(ss -uln | grep -cE " $h:($b1|$b2) ")
  [ "$n" -ge 2 ] && break
  kill -0 "$bridge" 2>/dev/null || break
  sleep 0.05
done
result=$(VOICE_BRIDGE_HOST=$h /usr/bin/python3 "$here/voice_bridge_peers.py" "$p1" "$b1" "$p2" 101)
wait "$bridge"; rc=$?
echo "peers: $result"; cat "$out"; rm -f "$out"
[ "$rc" -eq 0 ] || { echo "FAIL: bridge exited with $rc"; fails=1; }
read -r pcmu share events <<< "$(sed 's/[a-z_]*=//g' <<< "$result")"
[ "${pcmu:-0}" -ge 100 ] || { echo "FAIL: peer 2 got $pcmu PCMU packets"; fails=1; }
awk -v s="${share:-0}" 'BEGIN { exit !(s >= 0.8) }' || { echo "FAIL: 1 kHz share $share"; fails=1; }
[ "${events:-0}" -ge 1 ] || { echo "FAIL: no telephone event relayed"; fails=1; }
exit $fails
