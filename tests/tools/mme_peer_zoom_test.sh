#!/bin/bash
# Remote zoom between two wexo-mme-peer processes on loopback (127.79.Y.1
# and 127.79.Y.2). b sends a Y4M file of smooth moving waves; a asks for
# twice the zoom around the middle (RicSetParm 0.5, 0.5, 2: the region
# 63, 63, 127) and writes the pictures it renders:
# - the pictures a renders after the change are a crop and scale of b's
#   source (30 dB or more against NumPy's), no longer the whole picture;
# - b's answer reports the window its camera cut;
# - event 26 comes once per region report while the zoom state stays set:
#   twice at a (the first report, then the answer after RicSetParm cleared
#   the state), once at b, however often the reports repeat on the wire;
# - tshark's packets: over the 10 s after the change at most six carry a
#   remote-zoom element (RFC 8285 one-byte form, id 6), both directions;
# - with remote zoom switched off at b before a asks (--ric-until), the
#   request reaches b and changes nothing: no answer, no second event 26,
#   and a renders b's whole pictures.
set -euo pipefail
peer=$1
here=$(cd "$(dirname "$0")" && pwd)
work=${KEEP_WORK:-$(mktemp -d)}
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}
cd "$work"
for args in "--zoom-at 3" "--zoom 2 --zoom-at 0" "--ric-until x"; do
  set +e
  # shellcheck disable=SC2086
  "$peer" --video H264 --vlocal 127.0.0.1:7000 --vremote 127.0.0.1:7002 --seconds 2 $args > out.txt 2> err.txt
  rc=$?
  set -e
  [ "$rc" = 2 ] && grep -q "^usage: wexo-mme-peer" err.txt || fail "'$args' gave $rc, not the usage"
done
net=$(/usr/bin/python3 "$here/loopback_block.py" 79 5006) || fail "no free loopback block"

# Waves of 18 to 40 pixels moving at each picture: smooth enough that the
# scaling filter hardly matters, fine enough that a window a few pixels off
# or a wrong picture falls far below 30 dB.
/usr/bin/python3 - src.y4m <<'PY'
import sys
import numpy as np
w, h = 352, 288
rng = np.random.default_rng(7)
y, x = np.mgrid[0:h, 0:w].astype(float)
waves = [(rng.uniform(0, 2 * np.pi), rng.uniform(18, 40), rng.uniform(0, 2 * np.pi)) for _ in range(6)]
with open(sys.argv[1], "wb") as f:
    f.write(f"YUV4MPEG2 W{w} H{h} F15:1 Ip A1:1 C420jpeg\n".encode())
    for t in range(200):
        Y = np.full((h, w), 128.0)
        for k, (a, lam, ph) in enumerate(waves):
            Y += 16 * np.sin(2 * np.pi * (x * np.cos(a) + y * np.sin(a)) / lam + ph + 0.35 * t * (1 + k % 3))
        f.write(b"FRAME\n" + np.clip(Y, 16, 235).astype(np.uint8).tobytes() + bytes([128]) * (w * h // 2))
PY

# call NAME SECONDS "A OPTIONS" "B OPTIONS"
call() {
  local name=$1 secs=$2
  # shellcheck disable=SC2086
  "$peer" --video H264 --vlocal $net.1:5006 --vremote $net.2:5006 --seconds "$secs" --vout "$name.a.pcap" \
    --vpics "$name.a.y4m" --events $3 > "$name.a.txt" 2> "$name.a.err" &
  pids+=($!)
  # shellcheck disable=SC2086
  "$peer" --video H264 --vlocal $net.2:5006 --vremote $net.1:5006 --seconds "$secs" --vout "$name.b.pcap" \
    --vsource src.y4m --events $4 > "$name.b.txt" 2> "$name.b.err" || fail "$name: b: $(cat "$name.b.err")"
  wait "${pids[0]}" || fail "$name: a: $(cat "$name.a.err")"
  pids=()
  [ ! -s "$name.a.err" ] && [ ! -s "$name.b.err" ] || fail "$name: $(cat "$name.a.err" "$name.b.err")"
}

# check.py NAME on|off: the checks above on one call's files.
cat > check.py <<'PY'
import re, subprocess, sys
import numpy as np
from y4m_io import read_y4m
name, mode = sys.argv[1], sys.argv[2]
W, H = 352, 288

def zoom(pcap):
    """(arrival time, sub-type, region bytes) of each zoom element; a
    packet's elements share its arrival time."""
    out = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-e", "frame.time_relative", "-e", "udp.payload"],
                         capture_output=True, text=True, check=True).stdout
    found, last = [], 0.0
    for row in out.splitlines():
        t, _, hexed = row.partition("\t")
        b = bytes.fromhex(hexed.replace(":", ""))
        if len(b) < 12 or 200 <= b[1] <= 206:
            continue  # RTCP
        last = float(t)
        if not b[0] & 0x10:
            continue
        i = 12 + 4 * (b[0] & 15)
        assert b[i:i + 2] == b"\xbe\xde", f"extension profile {b[i:i + 2].hex()}"
        ext = b[i + 4:i + 4 + 4 * (b[i + 2] << 8 | b[i + 3])]
        j = 0
        while j < len(ext):
            if ext[j] == 0:  # padding
                j += 1
                continue
            n = (ext[j] & 15) + 1
            if ext[j] >> 4 == 6:
                found.append((float(t), ext[j + 1], ext[j + 2:j + 1 + n]))
            j += 1 + n
    return found, last

asked, b_end = zoom(name + ".b.pcap")     # what a sent
answered, a_end = zoom(name + ".a.pcap")  # what b sent
FULL, REGION = bytes([0, 0, 255]), bytes([63, 63, 127])
req = [t for t, s, d in asked if s == 6 and d == REGION]
assert req, f"a never asked for 3f 3f 7f: {sorted({(s, d.hex()) for _, s, d in asked})}"
answers = [(t, d) for t, s, d in answered if s == 7 and d != FULL]
events = {p: [l for l in open(f"{name}.{p}.txt") if re.match(r"^[0-9.]+ event 26 ", l)] for p in "ab"}

# The window b's camera cuts for 63, 63, 127: the adapter hands the region
# over as fractions (bytes / 255) of the picture; the capture module rounds
# each edge and each side to pixels and lowers them to a multiple of 4.
snap = lambda f, n: int(f / 255 * n + 0.5) & ~3
x0, y0, cw, ch = snap(63, W), snap(63, H), snap(127, W), snap(127, H)

def bilinear(p, w, h):
    ys = np.clip((np.arange(h) + 0.5) * p.shape[0] / h - 0.5, 0, p.shape[0] - 1)
    xs = np.clip((np.arange(w) + 0.5) * p.shape[1] / w - 0.5, 0, p.shape[1] - 1)
    y1, x1 = np.floor(ys).astype(int), np.floor(xs).astype(int)
    y2, x2 = np.minimum(y1 + 1, p.shape[0] - 1), np.minimum(x1 + 1, p.shape[1] - 1)
    fy, fx = (ys - y1)[:, None], (xs - x1)[None, :]
    top = p[y1][:, x1] * (1 - fx) + p[y1][:, x2] * fx
    low = p[y2][:, x1] * (1 - fx) + p[y2][:, x2] * fx
    return top * (1 - fy) + low * fy

_, _, src = read_y4m("src.y4m")
w, h, got = read_y4m(name + ".a.y4m")
assert (w, h) == (W, H), f"a renders {w}x{h}"
whole = np.stack([f[0].astype(float) for f in src])
cut = np.stack([bilinear(p[y0:y0 + ch, x0:x0 + cw], W, H) for p in whole])

def psnr(refs, pics):
    """Each picture against its best match among the source's pictures
    (found on every fourth pixel of every fourth row)."""
    out, few = [], refs[:, ::4, ::4]
    for g in pics:
        g = g[0].astype(float)
        i = int(((few - g[::4, ::4]) ** 2).reshape(len(refs), -1).mean(axis=1).argmin())
        mse = ((refs[i] - g) ** 2).mean()
        out.append(99.0 if mse == 0 else 10 * np.log10(255 ** 2 / mse))
    return np.array(out)

if mode == "on":
    assert answers, f"b never answered the region: {sorted({(s, d.hex()) for _, s, d in answered})}"
    # b reports the window it cut, as fractions of its picture.
    want = bytes([round(x0 / W * 255), round(y0 / H * 255), round((cw / W + ch / H) / 2 * 255)])
    assert answers[0][1] == want, f"b answered {answers[0][1].hex()}, its window {x0},{y0} {cw}x{ch} is {want.hex()}"
    assert len(events["a"]) == 2 and len(events["b"]) == 1, f"event 26: {events}"
    # The change's packets, those with an element of the region asked for
    # or answered, over the 10 s after a's first request: a's requests until
    # the answer comes (it leaves with b's first cropped picture sent) and
    # its acknowledgement; b's answers until the acknowledgement comes.
    assert b_end - req[0] >= 10 and a_end - answers[0][0] >= 10, "less than 10 s after the change"
    mine = (REGION, answers[0][1])
    sent = {p: sorted({t for t, _, d in z if d in mine}) for p, z in (("a", asked), ("b", answered))}
    for p, times in sent.items():
        assert len(times) <= 6, f"{p} sent {len(times)} zoom packets for the change: {times}"
    later = got[len(got) // 3:]  # from about 4 s on
    near, far = psnr(cut, later), psnr(whole, later)
    assert len(later) >= 50 and near.min() >= 30, f"{len(later)} pictures, lowest {near.min():.1f} dB against the crop"
    assert far.max() < 25, f"a picture as close as {far.max():.1f} dB to the whole picture"
    print(f"zoom: window {x0},{y0} {cw}x{ch}, answer {want.hex()}; zoom packets for the change: "
          f"{len(sent['a'])} from a, {len(sent['b'])} from b in the {min(b_end - req[0], a_end - answers[0][0]):.1f} s after it; "
          f"{len(later)} pictures {near.min():.1f} to {near.max():.1f} dB against the crop")
else:
    assert not answers, f"b answered with remote zoom off: {[d.hex() for _, d in answers]}"
    assert len(events["a"]) == 1, f"event 26 at a: {events['a']}"
    later = got[-15:]  # the last second, 2 s after the request
    near, far = psnr(whole, later), psnr(cut, later)
    assert len(got) >= 60 and near.min() >= 30, f"{len(got)} pictures, lowest {near.min():.1f} dB against the source"
    assert far.max() < 25, f"a picture as close as {far.max():.1f} dB to the crop"
    print(f"zoom off: {len(req)} requests, no answer; the last pictures {near.min():.1f} dB against the source")
PY

# The change, and 10 s after it.
call on 12 "--zoom 2 --focus 0.5,0.5" "--ric"
PYTHONPATH="$here" /usr/bin/python3 check.py on on > on.out 2>&1 || fail "zoom: $(cat on.out)"
cat on.out
# b stops answering at 2 s; a asks at 3 s.
call off 6 "--zoom 2 --focus 0.5,0.5 --zoom-at 3" "--ric-until 2"
PYTHONPATH="$here" /usr/bin/python3 check.py off off > off.out 2>&1 || fail "zoom off: $(cat off.out)"
cat off.out
echo "PASS"
