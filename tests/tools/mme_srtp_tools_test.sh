#!/usr/bin/env bash
# wexo-mme writes and reads mme.ini for a device; wexo-srtp protects a capture
# and takes it back for each cipher, the AES one also through a plain libsrtp2
# peer's key (tshark reads what comes back); bad arguments give an error.
set -euo pipefail
mme=$1
srtp=$2
src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$mme" --cfg-dir "$work/cfg" --model iPad2,3 --os 9.3 start > "$work/out" || fail "start"
grep -q "iPad2,3, OS 0x90300" "$work/out" || fail "start output: $(cat "$work/out")"
grep -q $'^\[iPad2,3\]\r$' "$work/cfg/mme.ini" || fail "no device section"
[ "$("$mme" --cfg-dir "$work/cfg" --model iPad2,3 --os 9.3 get nego.send.size)" = 200000 ] || fail "get"
[ "$("$mme" --cfg-dir "$work/cfg" --model iPhone9,1 --os 9.3 get nego.send.size)" = 2088960 ] || fail "get default"
"$mme" --cfg-dir "$work/cfg" --model iPad2,3 --os 9.3 stop > /dev/null || fail "stop"
grep -q $'^nego.send.size=200000\r$' "$work/cfg/mme.ini" || fail "merged value not written back"
if "$mme" --cfg-dir "$work/cfg" get no.such.key 2> "$work/err"; then fail "unknown key accepted"; fi
grep -q "unknown key" "$work/err" || fail "no message for an unknown key"
if "$mme" --cfg-dir /proc/no/such start 2> /dev/null; then fail "unwritable folder accepted"; fi
for args in "" "start" "--cfg-dir $work/cfg" "--cfg-dir $work/cfg get" "--cfg-dir $work/cfg bogus"; do
  # shellcheck disable=SC2086
  set +e; "$mme" $args 2> /dev/null; rc=$?; set -e
  [ "$rc" -eq 2 ] || fail "wexo-mme $args: exit $rc"
done

# A plain capture: RTP to port 5004, RTCP to 5005.
SRCDIR="$src/tests/mme" /usr/bin/python3 -c '
import os, struct, sys
sys.path.insert(0, os.environ["SRCDIR"])
import srtp_oracle
d = []
for i in range(20):
    d.append((5004, struct.pack(">BBHII", 0x80, 0x60, 100 + i, 160 * i, 0xABCD0001) + bytes(range(i, i + 60))))
d.append((5005, struct.pack(">BBHI", 0x80, 200, 6, 0xABCD0001) + bytes(20)))
srtp_oracle.write_pcap(sys.argv[1], d)
' "$work/plain.pcap"
key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d
for cipher in aes sm4 zuc; do
  "$srtp" protect --cipher $cipher --key $key "$work/plain.pcap" "$work/$cipher.pcap" 2> /dev/null || fail "protect $cipher"
  "$srtp" unprotect --cipher $cipher --key $key "$work/$cipher.pcap" "$work/back.pcap" 2> "$work/err" || fail "unprotect $cipher"
  grep -q "21 datagrams unprotected, 0 refused" "$work/err" || fail "$cipher: $(cat "$work/err")"
  tshark -r "$work/back.pcap" -d udp.port==5004,rtp -T fields -e rtp.seq -e rtp.payload 2> /dev/null > "$work/back.txt"
  tshark -r "$work/plain.pcap" -d udp.port==5004,rtp -T fields -e rtp.seq -e rtp.payload 2> /dev/null > "$work/plain.txt"
  cmp -s "$work/back.txt" "$work/plain.txt" || fail "$cipher round trip differs"
  cmp -s "$work/$cipher.pcap" "$work/plain.pcap" && fail "$cipher left the capture plain"
done
# The AES capture unprotects with the independent RFC 3711 decryptor too.
/usr/bin/python3 "$src/tests/mme/srtp_oracle.py" rfc3711 $key "$work/aes.pcap" "$work/rfc.pcap" > /dev/null || fail "rfc3711"
tshark -r "$work/rfc.pcap" -d udp.port==5004,rtp -T fields -e rtp.seq -e rtp.payload 2> /dev/null > "$work/rfc.txt"
cmp -s "$work/rfc.txt" "$work/plain.txt" || fail "independent decryption differs"
# A wrong key refuses everything.
if "$srtp" unprotect --cipher aes --key "${key/00/ff}" "$work/aes.pcap" "$work/x.pcap" 2> /dev/null; then fail "wrong key accepted"; fi

for args in "protect --cipher des --key $key a b" "protect --cipher aes --key 00 a b" \
            "protect --cipher aes --key ${key/00/zz} a b" "protect --cipher aes --key $key a" "bogus"; do
  # shellcheck disable=SC2086
  set +e; "$srtp" $args 2> /dev/null; rc=$?; set -e
  [ "$rc" -eq 2 ] || fail "wexo-srtp $args: exit $rc"
done
if "$srtp" protect --cipher aes --key $key "$work/none.pcap" "$work/x.pcap" 2> "$work/err"; then fail "missing capture accepted"; fi
grep -q "wexo-srtp" "$work/err" || fail "no message for a missing capture"
echo ok
