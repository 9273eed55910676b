#!/usr/bin/env bash
# wexo-video-recv against ffmpeg: a libx264 stream sent by `ffmpeg -re -f rtp`
# to a video channel on a 127.x.y.1 address comes out as ffmpeg's own decode of
# the same stream (PSNR >= 50 dB); with decoder rotation 90 the channel
# reports 480x640 and delivers NumPy's clockwise rot90 of that decode; High
# profile with B-frames comes out whole and in order, equal to the OpenH264
# library's own decode of the stream.
set -euo pipefail
recv=$1
openh264=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT
# A failed run keeps its streams, pictures and logs for a look afterwards.
fail() {
  echo "FAIL: $*"
  kept=${TMPDIR:-/tmp}/video_recv-failed-$(date +%Y%m%d-%H%M%S)-$$
  cp -a "$work" "$kept" 2> /dev/null && echo "kept: $kept"
  exit 1
}

port=27006
block=$(/usr/bin/python3 "$here/loopback_block.py" 27 $port $((port + 1))) || fail "no free loopback block"
ip=$block.1
frames=30
ffmpeg -v error -y -f lavfi -i testsrc2=s=640x480:r=15 -frames:v $frames -c:v libx264 -profile:v baseline \
  -pix_fmt yuv420p -g 15 -bf 0 "$work/in.h264"
ffmpeg -v error -y -i "$work/in.h264" -f rawvideo -pix_fmt yuv420p "$work/ref.yuv"

# One run: receive on $ip:$port while ffmpeg sends the file's packets unchanged.
run() {
  local out=$1; shift
  # The last run's "receiving on" goes first: the shell opens the log for the
  # receiver only in the child, after the wait below may have read it.
  rm -f "$work/log"
  "$recv" --port $port --ip "$ip" --frames $frames --idle 8 "$@" "$out" 2> "$work/log" &
  local pid=$!
  pids+=("$pid")
  # The deadline only tells a hang: on two loaded cores the receiver took
  # more than 10 s to start listening.
  local end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    grep -qs "^receiving on" "$work/log" && break
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  if ! grep -q "^receiving on" "$work/log"; then
    # Tell a receiver still starting from one that died before listening.
    kill -0 "$pid" 2> /dev/null && fail "receiver not ready after 60 s: $(cat "$work/log")"
    status=0
    wait "$pid" || status=$?
    fail "receiver exited with status $status before listening: $(cat "$work/log")"
  fi
  ffmpeg -v error -re -i "${send:-$work/in.h264}" -c:v copy -f rtp "rtp://$ip:$port" > /dev/null
  wait "$pid" || fail "receiver failed: $(cat "$work/log")"
}

run "$work/out.y4m"
grep -q "^frames $frames\$" "$work/log" || fail "frame count: $(cat "$work/log")"
grep -q "^incoming 640x480\$" "$work/log" || fail "size report: $(cat "$work/log")"

run "$work/rot.y4m" --rotate 90
grep -q "^frames $frames\$" "$work/log" || fail "rotated frame count: $(cat "$work/log")"
grep -q "^incoming 480x640\$" "$work/log" || fail "rotated size report: $(cat "$work/log")"

/usr/bin/python3 - "$work" $frames <<'PY'
import sys
import numpy as np

work, n = sys.argv[1], int(sys.argv[2])
W, H = 640, 480

def planes(buf, w, h):
    y = np.frombuffer(buf, np.uint8, w * h).reshape(h, w)
    u = np.frombuffer(buf, np.uint8, (w // 2) * (h // 2), w * h).reshape(h // 2, w // 2)
    v = np.frombuffer(buf, np.uint8, (w // 2) * (h // 2), w * h + (w // 2) * (h // 2)).reshape(h // 2, w // 2)
    return y, u, v

def y4m_frames(path):
    data = open(path, "rb").read()
    header, rest = data.split(b"\n", 1)
    fields = {f[:1]: f[1:] for f in header.split()[1:]}
    w, h = int(fields[b"W"]), int(fields[b"H"])
    size = w * h * 3 // 2
    out = []
    while rest.startswith(b"FRAME"):
        rest = rest.split(b"\n", 1)[1]
        out.append(planes(rest[:size], w, h))
        rest = rest[size:]
    return (w, h), out

def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)

ref_data = open(f"{work}/ref.yuv", "rb").read()
size = W * H * 3 // 2
ref = [planes(ref_data[i * size:(i + 1) * size], W, H) for i in range(n)]

dims, got = y4m_frames(f"{work}/out.y4m")
assert dims == (W, H), dims
assert len(got) == n, len(got)
worst = min(psnr(a, b) for g, r in zip(got, ref) for a, b in zip(g, r))
assert worst >= 50, f"PSNR {worst:.2f}"

dims, rot = y4m_frames(f"{work}/rot.y4m")
assert dims == (H, W), dims
assert len(rot) == n, len(rot)
worst_rot = min(psnr(a, np.rot90(b, k=-1)) for g, r in zip(rot, ref) for a, b in zip(g, r))
assert worst_rot >= 50, f"rotated PSNR {worst_rot:.2f}"
print(f"PSNR {worst:.2f} dB, rotated {worst_rot:.2f} dB over {n} frames")
PY

# ffmpeg's default libx264 (High profile, B-frames sent in decode order, an
# MPEG-TS source for their time stamps): every picture comes out once, in
# display order, the reordered tail flushed at the stream's end. Without 8x8
# sub-partitions each equals ffmpeg's decode (framemd5); with them OpenH264
# 2.3.1 reconstructs some macroblocks unlike the standard's decoder (B-slice
# 8x8 sub-partitions and direct prediction; bf=0 decodes exactly), so the
# default stream is compared with ffmpeg by PSNR, and picture for picture
# with the OpenH264 library decoding the same units by itself: the engine's
# path adds no difference of its own.
md5s() { ffmpeg -v error -i "$1" -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }
for params in "partitions=none" ""; do
  ffmpeg -v error -y -f lavfi -i testsrc2=s=640x480:r=15 -frames:v $frames -c:v libx264 -pix_fmt yuv420p \
    -g 15 ${params:+-x264-params $params} "$work/high.ts"
  [ "$(ffprobe -v error -show_entries frame=pict_type -of csv=p=0 "$work/high.ts" | grep -c B)" -ge 5 ] ||
    fail "no B-frames in the High-profile stream"
  # The receiver's idle time is how it tells the stream's end (and flushes
  # the reordered tail), not a measure: 8 s as in the runs above, since on
  # loaded cores ffmpeg's start-up or a stall of its sender passed 2 s.
  send="$work/high.ts" run "$work/high.y4m"
  grep -q "^frames $frames\$" "$work/log" || fail "High profile ($params) frame count: $(cat "$work/log")"
  if [ -n "$params" ]; then
    [ "$(md5s "$work/high.y4m")" = "$(md5s "$work/high.ts")" ] || fail "High profile ($params) pictures differ"
  else
    ffmpeg -v error -y -i "$work/high.ts" -f rawvideo -pix_fmt yuv420p "$work/high.yuv"
    ffmpeg -v error -y -i "$work/high.ts" -c:v copy -bsf:v h264_mp4toannexb -f h264 "$work/high.h264"
    "$openh264" "$work/high.h264" "$work/alone.yuv" 2> /dev/null
    [ "$(md5s "$work/high.y4m")" = "$(ffmpeg -v error -f rawvideo -pix_fmt yuv420p -s 640x480 \
      -i "$work/alone.yuv" -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}')" ] ||
      fail "High profile pictures differ from OpenH264's own decode"
    /usr/bin/python3 - "$work" $frames <<'PY'
import sys
import numpy as np
work, n = sys.argv[1], int(sys.argv[2])
size = 640 * 480 * 3 // 2
ref = np.fromfile(f"{work}/high.yuv", np.uint8).reshape(-1, size).astype(np.float64)
data = open(f"{work}/high.y4m", "rb").read().split(b"\n", 1)[1]
got = []
while data.startswith(b"FRAME\n"):
    got.append(np.frombuffer(data[6:6 + size], np.uint8).astype(np.float64))
    data = data[6 + size:]
assert len(got) == n == len(ref), (len(got), len(ref))
def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * np.log10(255 * 255 / mse)
worst = min(psnr(a, b) for a, b in zip(got, ref))
assert psnr(got[0], ref[0]) == 99.0, "the IDR differs"
assert worst >= 40, f"High profile PSNR {worst:.2f}"
print(f"High profile with B-frames: {n} pictures, worst PSNR {worst:.2f} dB")
PY
  fi
done

# Bad arguments fail clearly.
if "$recv" --port 0 "$work/x.y4m" 2> /dev/null; then fail "port 0 accepted"; fi
if "$recv" --port $port --rotate 45 "$work/x.y4m" 2> "$work/log"; then fail "angle 45 accepted"; fi
echo OK
