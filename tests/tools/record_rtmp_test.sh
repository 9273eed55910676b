#!/usr/bin/env bash
# wexo-record into nginx's RTMP module (tools/rtmp-server.conf on a free port
# of loopback): the synthetic call published to "live" is recorded by nginx,
# and ffprobe reads H.264 pictures and AAC sound from the recording; the
# tool's messages never show the stream key.
set -euo pipefail
tool=$1
conf=$2
. "$(dirname "$0")/rtmp_nginx.sh"
rtmp_nginx_session "$conf"

url="rtmp://127.0.0.1:$port/live/callkey7"
ok=0
for i in $(seq 1 200); do
  if "$tool" --synthetic-camera --seconds 4 --aac-rate 48000 "$url" 2> err.txt; then ok=1; break; fi
  sleep 0.05   # until nginx listens
done
[ "$ok" = 1 ] || fail "publish: $(cat err.txt)"
rec=srv/rec/callkey7.flv
# nginx closes the recording when the publisher has gone.
for i in $(seq 1 100); do grep -q "record: .*close\|deleteStream\|disconnect" srv/logs/error.log 2>/dev/null && break; sleep 0.1; done
[ -s "$rec" ] || fail "nginx recorded nothing: $(ls srv/rec)"
[ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$rec")" = h264 ] || fail "no H.264 in the recording"
[ "$(ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate -of csv=p=0 "$rec")" = "aac,48000" ] ||
  fail "no 48 kHz AAC in the recording"
n=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 "$rec")
[ "$n" -ge 95 ] && [ "$n" -le 101 ] || fail "the recording decodes to $n pictures for 4 s"
secs=$(ffprobe -v error -select_streams a:0 -show_entries stream=duration -of csv=p=0 "$rec" | cut -d. -f1)
[ -z "$secs" ] || [ "$secs" = N/A ] || [ "$secs" -ge 3 ] || fail "the sound lasts $secs s"

# A target nobody serves fails, naming it without the key; splits are refused.
if "$tool" --synthetic-camera --seconds 1 "rtmp://127.0.0.1:9/live/secretkey" 2> err.txt; then fail "dead target accepted"; fi
grep -q "cannot record" err.txt || fail "no message for a dead target: $(cat err.txt)"
if grep -q secretkey err.txt; then fail "stream key shown: $(cat err.txt)"; fi
if "$tool" --synthetic-camera --split-time 1 "$url" 2> err.txt; then fail "split RTMP accepted"; fi
if "$tool" "$url" 2> err.txt; then fail "RTMP without camera accepted"; fi
# Targets with no host or no dot at all: a clear refusal, not a crash.
for bad in "rtmp://" "rtmp://x"; do
  st=0; "$tool" --synthetic-camera --seconds 1 "$bad" 2> err.txt || st=$?
  [ "$st" = 1 ] && grep -q "cannot record" err.txt || fail "$bad: exit $st, $(cat err.txt)"
done
echo "wexo-record rtmp: ok ($n pictures)"
