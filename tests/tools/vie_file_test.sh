#!/usr/bin/env bash
# wexo-vie-file end to end: a synthetic recording padded into 640x480 MP4 is
# read by ffprobe (codec, size, duration within a picture) and decoded by
# ffmpeg without a message; one with the call's sound holds 16 kHz AAC with
# both of the voice engine's tones (NumPy's FFT); an ffmpeg-made MP4 played onto a channel and sent
# to a 127.x.y.1 address is received by ffmpeg from the tool's SDP, every
# picture at 320x240 and at least 30 dB against ffmpeg's decoding of the file
# itself (NumPy), and by a second engine of ours (wexo-video-recv) alike;
# bad arguments fail.
set -euo pipefail
tool=$1
recv=$2
work=$(mktemp -d)
here=$(cd "$(dirname "$0")" && pwd)
receiver=
cleanup() {
  if [ -n "$receiver" ]; then kill "$receiver" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }

"$tool" record --synthetic --fill pad --frames 30 out.mp4 2> log || fail "record: $(cat log)"
[ "$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0 out.mp4)" \
  = "h264,640,480" ] || fail "recording's stream"
duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 out.mp4)
/usr/bin/python3 -c "import sys; sys.exit(abs(float('$duration') - 2.0) > 1 / 15 + 1e-3)" \
  || fail "recording lasts $duration s"
[ -z "$(ffmpeg -v error -i out.mp4 -f null - 2>&1)" ] \
  || fail "ffmpeg complains about the recording"

"$tool" record --synthetic --fill pad --frames 30 --audio call call.mp4 2> log || fail "record call: $(cat log)"
[ "$(ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,sample_rate,channels -of csv=p=0 \
  call.mp4 | tr '\n' ' ')" = "h264,video,640,480 aac,audio,16000,1 " ] || fail "call recording's streams"
[ -z "$(ffmpeg -v error -i call.mp4 -f null - 2>&1)" ] \
  || fail "ffmpeg complains about the call recording"
ffmpeg -v error -i call.mp4 -map 0:a -f s16le call.pcm
/usr/bin/python3 - <<'EOF' || fail "call recording's sound"
import numpy as np
x = np.fromfile("call.pcm", dtype=np.int16).astype(float)[4000:24000]
spectrum = np.abs(np.fft.rfft(x)) / (len(x) / 2)
freqs = np.fft.rfftfreq(len(x), 1 / 16000)
level = lambda hz: spectrum[np.argmin(abs(freqs - hz))]
print("call sound: 700 Hz %.0f, 1500 Hz %.0f" % (level(700), level(1500)))
# The microphone's and the playout's tones, each near its 8192.
assert 6500 < level(700) < 9500 and 6500 < level(1500) < 9500
EOF

ffmpeg -v error -y -f lavfi -i testsrc2=s=320x240:r=15 -f lavfi -i sine=f=440:r=16000 -c:v libx264 \
  -profile:v baseline -pix_fmt yuv420p -c:a aac -t 2 in.mp4
ffmpeg -v error -i in.mp4 -f rawvideo -pix_fmt yuv420p want.yuv
# Four ports on a 127.77.y block, their base drawn at random: ffmpeg binds
# its receiving ports on the wildcard address, so a fixed base meets any
# other copy of this test (or any socket on those ports) on every block.
block=
for _ in $(seq 20); do
  port=$((20000 + 4 * (RANDOM % 2500)))
  block=$(/usr/bin/python3 "$here/loopback_block.py" 77 $port $((port + 1)) $((port + 2)) $((port + 3))) && break
done
[ -n "$block" ] || fail "no free ports on 127.77"
ip=$block.1
"$tool" play in.mp4 --to "$ip:$port" --size 320x240 --sdp > stream.sdp
ffmpeg -v error -y -protocol_whitelist file,udp,rtp -i stream.sdp -vsync passthrough -f rawvideo -pix_fmt yuv420p got.yuv \
  2> receiver.log &
receiver=$!
# The deadlines below only tell a hang: on a loaded machine ffmpeg took more
# than 10 s to open its sockets.
end=$((SECONDS + 60))
while [ "$SECONDS" -lt "$end" ]; do
  ss -ulnp | grep ":$port " | grep -q "pid=$receiver," && break
  kill -0 "$receiver" 2>/dev/null || break
  sleep 0.05
done
ss -ulnp | grep ":$port " | grep -q "pid=$receiver," || fail "ffmpeg does not listen: $(cat receiver.log)"
# Every picture counts: the frame dropper and the frame-rate decimator rate
# the file by its pictures' times, however late a loaded machine hands them on.
"$tool" play in.mp4 --to "$ip:$port" --size 320x240 > /dev/null 2> log || fail "play: $(cat log)"
# ffmpeg is stopped once it has written as many pictures as the file holds
# (or after 60 s): on a loaded machine it may pause for longer than any
# quiet spell that would tell "done" from "behind".
want_size=$(stat -c %s want.yuv)
end=$((SECONDS + 60))
while [ "$SECONDS" -lt "$end" ]; do
  [ "$(stat -c %s got.yuv 2>/dev/null || echo 0)" -ge "$want_size" ] && break
  sleep 0.1
done
kill "$receiver" 2>/dev/null || true; wait "$receiver" 2>/dev/null || true; receiver=
# Every picture received (raw I420 or Y4M) against ffmpeg's decoding of the
# file: as many, in order, each at 30 dB or more.
pictures() {
  /usr/bin/python3 - "$1" <<'EOF'
import sys
import numpy as np
size = 320 * 240 * 3 // 2
data = open(sys.argv[1], "rb").read()
if data.startswith(b"YUV4MPEG2 "):
    header, rest = data.split(b"\n", 1)
    assert b" W320 H240 " in header, header
    frames = []
    while rest.startswith(b"FRAME"):
        rest = rest.split(b"\n", 1)[1]
        frames.append(rest[:size])
        rest = rest[size:]
    data = b"".join(frames)
got = np.frombuffer(data, dtype=np.uint8)
want = np.fromfile("want.yuv", dtype=np.uint8)
n = len(got) // size
assert n == len(want) // size, (n, len(want) // size)
psnr = []
for i in range(n):
    d = got[i * size:(i + 1) * size].astype(float) - want[i * size:(i + 1) * size]
    mse = max((d * d).mean(), 1e-9)
    psnr.append(10 * np.log10(255 * 255 / mse))
print(sys.argv[1], "pictures", n, "lowest PSNR %.1f dB, mean %.1f dB" % (min(psnr), sum(psnr) / n))
assert min(psnr) >= 30
EOF
}
pictures got.yuv || fail "pictures received by ffmpeg"

# Our own video engine as the receiver: a channel on the same address and
# port, its decoded pictures written to a Y4M file.
pt=$(sed -n 's|^m=video [0-9]* RTP/AVP \([0-9]*\)$|\1|p' stream.sdp)
[ -n "$pt" ] || fail "no payload type in the SDP"
"$recv" --port $port --ip "$ip" --pt "$pt" --frames 30 --idle 10 engine.y4m 2> recv.log &
receiver=$!
end=$((SECONDS + 60))
while [ "$SECONDS" -lt "$end" ]; do
  grep -q "^receiving on" recv.log && break
  kill -0 "$receiver" 2>/dev/null || break
  sleep 0.1
done
grep -q "^receiving on" recv.log || fail "our receiver does not listen: $(cat recv.log)"
"$tool" play in.mp4 --to "$ip:$port" --size 320x240 > /dev/null 2> log || fail "play to our receiver: $(cat log)"
# It ends with the file's 30th picture (or 10 s without one).
wait "$receiver" || fail "our receiver: $(cat recv.log)"
receiver=
grep -q "^incoming 320x240\$" recv.log || fail "our receiver's size: $(cat recv.log)"
pictures engine.y4m || fail "pictures received by our engine"

for args in "play" "play in.mp4 --to 10.0.0.1:5006" "record out.mp4" "record --synthetic --audio loud out.mp4" \
            "play in.mp4 --size 1x1" "bogus x" "record --synthetic --fill nope out2.mp4" \
            "record --synthetic --frames 3 $PWD/missing-dir/out.mp4"; do
  # shellcheck disable=SC2086
  if "$tool" $args > /dev/null 2>&1; then fail "accepted: $args"; fi
done
echo "vie file tool: ok"
