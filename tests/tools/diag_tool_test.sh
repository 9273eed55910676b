#!/usr/bin/env bash
# wexo-diag against the Python upload server on loopback (HTTPS under a test authority from
# openssl): an upload whose parts and archive tar reads, one kept for a retry when the port is
# refused; reachability by any answer (404) and not for a refused port; a transport test without a
# service fails its start.
set -euo pipefail
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
server=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$here/refuse.sh"

usage="usage: wexo-diag --profiles DIR [--ca PEM] upload URL ARCHIVE_NAME PATH..."
refuse "$tool" "$usage"
refuse "$tool" "$usage" --profiles "$work/p" upload http://127.0.0.1:9/ x.tgz

cd "$work"
key="-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj /CN=WexoDiagCA >/dev/null 2>&1
openssl req $key -keyout server.key -out server.csr -subj /CN=127.0.0.1 >/dev/null 2>&1
printf 'subjectAltName=IP:127.0.0.1\n' > san.ext
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.ext \
  -out server.pem >/dev/null 2>&1
mkdir out logs
echo "a log line" > logs/a.log
coproc srv { exec /usr/bin/python3 "$server" "$work/out" 200 "$work/server.pem" "$work/server.key"; }
pid=$srv_PID
read -r port <&"${srv[0]}"
url="https://127.0.0.1:$port/um/xlogupload"

"$tool" --profiles "$work/p" --ca "$work/ca.pem" upload "$url" app_1.tgz "$work/logs" > got.txt \
  || fail "upload: $(cat got.txt)"
grep -q '"name":"ZizAcvCommitOkNotification","cookie":1' got.txt || fail "no success line"
[ "$(jq -r '[.parts[].header | capture("name=\"(?<n>[a-z]+)\"").n] | join(",")' out/requests.jsonl)" \
  = "reason,deviceid,xreason,upfile" ] || fail "parts $(cat out/requests.jsonl)"
tar -tzf out/upfile-1 | grep -qx 'logs/a.log' || fail "archive"

refused="http://127.0.0.1:1/um/xlogupload"
if "$tool" --profiles "$work/p" upload "$refused" app_2.tgz "$work/logs" > got.txt 2> err.txt; then
  fail "a refused port succeeded"
fi
grep -q 'ZizAcvCommitDidFailNotification' got.txt || fail "no failure line"
grep -q 'kept for a retry: .*app_2.tgz.info' err.txt || fail "not kept: $(cat err.txt)"

"$tool" --profiles "$work/p" --ca "$work/ca.pem" reach "https://127.0.0.1:$port/network/" > got.txt \
  || fail "404 counts as reachable"
grep -q '"Reachable":true' got.txt || fail "reach line"
if "$tool" --profiles "$work/p" reach "http://127.0.0.1:1/network/" > got.txt; then fail "refused port reachable"; fi
grep -q '"Reachable":false' got.txt || fail "unreachable line"

if "$tool" --profiles "$work/p" tpt 1 > got.txt; then fail "a test without a service started"; fi
grep -q 'ZizDiagTptTestStartDidFailNotification' got.txt || fail "no failed start line"
echo PASS
