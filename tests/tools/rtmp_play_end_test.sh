#!/usr/bin/env bash
# wexo-rtmp play's exit status by how a stream ends, against nginx's RTMP module
# (tools/rtmp-server.conf on a free port of loopback): a live stream whose
# publisher stops and a vod file played to its end exit 0; nginx killed or
# frozen mid-stream exits 1 with a message, whatever was played before.
set -euo pipefail
tool=$1
conf=$2
. "$(dirname "$0")/rtmp_nginx.sh"
port=$(rtmp_free_port)
dir=$(mktemp -d)
pids=()
trap rtmp_nginx_cleanup EXIT
cd "$dir"

ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 \
  -t 4 -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -c:a aac -f flv clip.flv
# Waits up to 20 s for a condition.
until_true() { for i in $(seq 1 400); do eval "$1" && return 0; sleep 0.05; done; return 1; }

# One case: nginx afresh, a publisher looping the clip into "live" (or nothing
# for vod), the player, then ACTION once the player has written pictures.
run_case() {
  local name=$1 url=$2 action=$3 want=$4
  local srv="$dir/$name"
  mkdir -p "$srv"
  rtmp_nginx_start "$conf" "$srv" "$port"
  local nginx=${pids[-1]}
  until_true "(echo > /dev/tcp/127.0.0.1/$port) 2> /dev/null" || fail "$name: nginx does not listen"
  local pub=
  if [ "$action" != vod ]; then
    ffmpeg -hide_banner -loglevel error -re -stream_loop -1 -i clip.flv -c copy -f flv \
      "rtmp://127.0.0.1:$port/live/s" < /dev/null &
    pub=$!
    pids+=($pub)
    until_true "grep -q \"publish: name='s'\" '$srv/srv/logs/error.log' 2> /dev/null" || fail "$name: nothing published"
  else
    cp clip.flv "$srv/srv/vod/"
  fi
  set +e
  "$tool" play "$url" "$name.h264" "$name.aac" > "$name.out" 2> "$name.err" &
  local player=$!
  set -e
  until_true "[ \$(stat -c %s '$name.h264' 2> /dev/null || echo 0) -gt 2000 ]" || fail "$name: no pictures played"
  case $action in
  kill) kill -KILL "$nginx" ;;
  freeze) kill -STOP "$nginx" ;;
  unpublish) kill -INT "$pub" ;;
  vod) ;;
  esac
  local rc=0
  local t0=$SECONDS
  wait "$player" || rc=$?
  [ "$action" = freeze ] && kill -CONT "$nginx"
  [ -n "$pub" ] && { kill "$pub" 2> /dev/null || true; }
  kill "$nginx" 2> /dev/null || true
  wait "$nginx" 2> /dev/null || true
  [ "$rc" = "$want" ] || fail "$name: status $rc, want $want ($(cat "$name.out" "$name.err"))"
  [ $((SECONDS - t0)) -le 15 ] || fail "$name: the player took $((SECONDS - t0)) s to end"
  if [ "$want" = 1 ]; then
    grep -q "lost before the stream ended" "$name.err" || fail "$name: no message ($(cat "$name.err"))"
  fi
  # What was played decodes.
  ffmpeg -hide_banner -loglevel error -i "$name.h264" -f null - || fail "$name: played pictures do not decode"
}

run_case vod "rtmp://127.0.0.1:$port/vod/clip.flv" vod 0
run_case unpublish "rtmp://127.0.0.1:$port/live/s" unpublish 0
run_case kill "rtmp://127.0.0.1:$port/live/s" kill 1
run_case freeze "rtmp://127.0.0.1:$port/live/s timeout=2" freeze 1
echo ok
