#!/bin/bash
# wexo-rtmp end to end against ffmpeg's RTMP peer on loopback: publish a clip
# with a local copy, play it back from ffmpeg, compare decoded frames; refuse
# bad input with a message and a failing status.
set -euo pipefail
tool="$1"
# A free port below the ephemeral range.
port=$(/usr/bin/python3 -c '
import random, socket
lo = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
for _ in range(200):
    p = random.randint(10000, lo - 1)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", p))
        print(p)
        break
    except OSError:
        pass
    finally:
        s.close()
')
dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
trap cleanup EXIT
cd "$dir"
fail() { echo "FAIL: $*" >&2; exit 1; }

ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 50 \
  -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -f h264 in.h264
ffmpeg -hide_banner -loglevel error -f lavfi -i sine=sample_rate=48000 -t 2 -c:a aac -f adts in.aac
decoded() { ffmpeg -hide_banner -loglevel error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }
want=$(decoded in.h264)

# Publish into ffmpeg, which records what it receives.
timeout 60 ffmpeg -hide_banner -loglevel error -listen 1 -i "rtmp://127.0.0.1:$port/live/s" -c copy -f flv rec.flv &
pids+=($!)
for i in $(seq 1 200); do
  "$tool" publish "rtmp://127.0.0.1:$port/live/s" in.h264 in.aac --flv "$dir/copy.flv" > out.txt 2> /dev/null && break
  sleep 0.05
done
grep -q "^published 50 access units" out.txt || fail "publish"
wait "${pids[0]}" || true
[ "$(decoded rec.flv)" = "$want" ] || fail "recorded frames differ"
[ "$(decoded copy.flv)" = "$want" ] || fail "local copy frames differ"

# Play the copy back from ffmpeg.
timeout 60 ffmpeg -hide_banner -loglevel error -re -i copy.flv -c copy -f flv -listen 1 "rtmp://127.0.0.1:$port/live/p" &
pids+=($!)
for i in $(seq 1 200); do
  "$tool" play "rtmp://127.0.0.1:$port/live/p" out.h264 out.aac > play.txt 2> /dev/null && break
  sleep 0.05
done
grep -q "^played 50 pictures" play.txt || fail "play: $(cat play.txt)"
[ "$(decoded out.h264)" = "$want" ] || fail "played frames differ"
ffmpeg -hide_banner -loglevel error -i copy.flv -map 0:a -c copy -f adts ref.aac
cmp -s out.aac ref.aac || fail "played ADTS differs from ffmpeg's"

# Bad input: a message and a failing status.
check() { local want=$1; shift; set +e; "$@" > /dev/null 2> err.txt; local rc=$?; set -e
  [ "$rc" = "$want" ] || fail "status $rc for $*"; [ -s err.txt ] || fail "no message for $*"; }
check 2 "$tool"
check 2 "$tool" publish "rtmp://127.0.0.1:$port/live/s" in.h264 in.aac --fps 0
check 1 "$tool" publish "rtmp://127.0.0.1:$port/live/s" missing.h264 in.aac
check 1 "$tool" publish "rtmp://127.0.0.1:$port/live/s" out.txt out.txt
check 1 "$tool" publish "notaurl" in.h264 in.aac
check 1 "$tool" publish "rtmps://127.0.0.1:$port/live/s" in.h264 in.aac
check 1 "$tool" play "rtmp://127.0.0.1:$port/live/s" a.h264 a.aac
echo ok
