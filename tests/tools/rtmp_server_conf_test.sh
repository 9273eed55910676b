#!/bin/bash
# tools/rtmp-server.conf as its header says to run it (on a free port instead
# of 1935): nginx accepts it, ffplay plays what wexo-rtmp publishes into
# "live", the recording decodes as the clip, and ffplay and wexo-rtmp play the
# local copy from "vod".
set -euo pipefail
tool="$1"
conf="$2"
. "$(dirname "$0")/rtmp_nginx.sh"
rtmp_nginx_session "$conf"
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 50 \
  -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -f h264 in.h264
ffmpeg -hide_banner -loglevel error -f lavfi -i sine=sample_rate=48000 -t 2 -c:a aac -f adts in.aac
decoded() { ffmpeg -hide_banner -loglevel error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }
want=$(decoded in.h264)
wait_log() { for i in $(seq 1 300); do grep -q "$1" srv/logs/error.log 2>/dev/null && return 0; sleep 0.05; done; return 1; }

# ffplay subscribes to "live" first (no window, no sound device), then we publish;
# a live stream has no end for ffplay: it stops after 3 s without data.
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
timeout 60 ffplay -hide_banner -nodisp -autoexit -rw_timeout 3000000 "rtmp://127.0.0.1:$port/live/s" > /dev/null 2> ffplay-live.txt &
ffplay_pid=$!
pids+=($ffplay_pid)
wait_log "play: name='s'" || fail "ffplay did not subscribe"
"$tool" publish "rtmp://127.0.0.1:$port/live/s" in.h264 in.aac --flv "$dir/copy.flv" > out.txt 2> err.txt ||
  fail "publish: $(cat err.txt)"
wait "$ffplay_pid" || true   # it ends when the stream stays silent (a read time-out)
grep -q "Video: h264" ffplay-live.txt || fail "ffplay saw no H.264 on live"
grep -q "Audio: aac" ffplay-live.txt || fail "ffplay saw no AAC on live"
for i in $(seq 1 100); do [ "$(decoded srv/rec/s.flv 2>/dev/null)" = "$want" ] && break; sleep 0.1; done
[ "$(decoded srv/rec/s.flv)" = "$want" ] || fail "recording differs from the clip"

# The copy from "vod": ffplay to its end, wexo-rtmp over IPv6.
cp copy.flv srv/vod/
timeout 60 ffplay -hide_banner -nodisp -autoexit "rtmp://127.0.0.1:$port/vod/copy.flv" > /dev/null 2> ffplay-vod.txt ||
  fail "ffplay on vod: $(grep -a -i error ffplay-vod.txt | head -3)"
grep -q "Video: h264" ffplay-vod.txt || fail "ffplay saw no H.264 in vod"
"$tool" play "rtmp://[::1]:$port/vod/copy.flv" out.h264 out.aac > play.txt 2> err.txt || fail "play: $(cat err.txt)"
[ "$(decoded out.h264)" = "$want" ] || fail "played frames differ"
echo ok
