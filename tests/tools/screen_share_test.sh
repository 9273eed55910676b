#!/usr/bin/env bash
# Both ends of the screen-share link as two processes over loopback: what the
# host delivered is checked against ffmpeg's crop of the same pictures and a
# NumPy mix of the same audio; then the host's port fallback and its frame
# rate setting.
set -euo pipefail
share=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
py=/usr/bin/python3  # Debian's, where the package list installs the modules
# A free port with two free ones above it (bound and released a moment ago).
port=$("$py" -c '
import socket, random
for _ in range(200):
    p = random.randrange(20000, 30000)
    try:
        ss = [socket.socket() for _ in range(3)]
        for i, s in enumerate(ss): s.bind(("127.0.0.1", p + i))
        for s in ss: s.close()
        print(p); break
    except OSError:
        for s in ss: s.close()
')

ffmpeg -v error -y -f lavfi -i testsrc2=size=886x1920:rate=30 -frames:v 20 -pix_fmt yuv420p "$work/screen.y4m"
ffmpeg -v error -y -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=1" \
  -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=1" \
  -filter_complex "[0][1]amerge=inputs=2,volume=3" -ac 2 -c:a pcm_s16le "$work/app.wav"

"$share" --frames "$work/screen.y4m" --audio "$work/app.wav" --port "$port" --data-dir "$work/data" \
  "$work/out.y4m" "$work/out.wav" > "$work/log" 2> "$work/err" || { cat "$work/err"; fail "run"; }
grep -q "^ports video $port audio $((port + 1))$" "$work/log" || fail "ports: $(cat "$work/log")"
grep -q "^video 880x1920 frames 10$" "$work/log" || fail "video: $(cat "$work/log")"

# The first ten frames are skipped; the rest arrive cut to 880 columns.
ffmpeg -v error -y -i "$work/screen.y4m" -vf "select=gte(n\,10),crop=880:1920:0:0" -fps_mode passthrough \
  -pix_fmt yuv420p -f rawvideo "$work/ref.yuv"
ffmpeg -v error -y -i "$work/out.y4m" -f rawvideo "$work/got.yuv"
cmp -s "$work/ref.yuv" "$work/got.yuv" || fail "frames differ from ffmpeg's crop"

# Stereo big-endian app audio arrives as mono: the mean of left and right, truncated toward zero.
"$py" - "$work/app.wav" "$work/out.wav" <<'PY' || fail "audio"
import sys, wave, numpy as np
def read(p):
    w = wave.open(p, "rb")
    return w.getframerate(), w.getnchannels(), np.frombuffer(w.readframes(w.getnframes()), "<i2")
rate, ch, a = read(sys.argv[1])
orate, och, b = read(sys.argv[2])
assert (rate, ch, orate, och) == (48000, 2, 48000, 1), (rate, ch, orate, och)
lr = a.reshape(-1, 2).astype(np.int32)
want = np.trunc((lr[:, 0] + lr[:, 1]) / 2).astype(np.int16)
assert len(b) == len(want), (len(b), len(want))
assert np.array_equal(b, want), int(np.argmax(b != want))
assert np.abs(want).max() > 10000
PY

# With its first port taken the host listens on the next two.
"$py" - "$port" "$share" "$work" <<'PY' || fail "port fallback"
import socket, subprocess, sys
port, share, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", port)); s.listen(1)
out = subprocess.run([share, "--scene", "64x48x12", "--audio", work + "/app.wav", "--port", str(port),
                      "--data-dir", work + "/data2", work + "/o2.y4m", work + "/o2.wav"],
                     capture_output=True, text=True, timeout=60)
assert out.returncode == 0, out.stderr[-2000:]
assert ("ports video %d audio %d" % (port + 1, port + 2)) in out.stdout, out.stdout
assert "video 64x48 frames 2" in out.stdout, out.stdout
PY

# The extension's frame interval follows "ScreenFramerate": 0 gives 10 fps, 60 gives 30.
for pair in 0:10 60:30; do
  fps=${pair%:*} want=${pair#*:}
  "$share" --scene 64x48x11 --fps "$fps" --port "$port" --data-dir "$work/data3" "$work/o3.y4m" \
    > /dev/null 2> "$work/err3" || { cat "$work/err3"; fail "fps $fps"; }
  grep -q "^broadcast video framerate:$want$" "$work/err3" || fail "fps $fps: $(grep framerate "$work/err3")"
done
echo "wexo-screen-share: ok"
