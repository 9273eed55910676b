#!/usr/bin/env bash
# wexo-vie-render: five ffmpeg test pictures rendered as I420 come out byte
# for byte as ffmpeg's own yuv420p dump; as RGB565 they are close to
# ffmpeg's rgb565le conversion (PSNR of the unpacked channels); the snapshot
# opens in djpeg at the source size; bad arguments and a missing source are
# refused with a message.
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
ffmpeg -v error -f lavfi -i testsrc2=size=176x144:rate=10 -frames:v 5 -pix_fmt yuv420p "$dir/in.y4m"
ffmpeg -v error -i "$dir/in.y4m" -f rawvideo -pix_fmt yuv420p "$dir/ref.yuv"
ffmpeg -v error -i "$dir/in.y4m" -sws_dither none -f rawvideo -pix_fmt rgb565le "$dir/ref.565"

"$tool" --source "$dir/in.y4m" --format I420 "$dir/out.yuv" > /dev/null
cmp "$dir/out.yuv" "$dir/ref.yuv"

line=$("$tool" --source "$dir/in.y4m" --format RGB565 "$dir/out.565" --snapshot "$dir/s.jpg")
grep -q "^5 frames; ffplay -f rawvideo -pixel_format rgb565le -video_size 176x144 " <<< "$line" ||
  { echo "printed: $line"; exit 1; }
[ "$(stat -c %s "$dir/out.565")" -eq $((5 * 176 * 144 * 2)) ] || { echo "size of out.565"; exit 1; }
/usr/bin/python3 - "$dir/out.565" "$dir/ref.565" <<'PY'
import sys, numpy as np
def rgb(path):
    p = np.fromfile(path, "<u2").astype(np.float64)
    return np.stack([(p // 2048) * 255 / 31, ((p // 32) % 64) * 255 / 63, (p % 32) * 255 / 31])
a, b = rgb(sys.argv[1]), rgb(sys.argv[2])
psnr = 10 * np.log10(255 ** 2 / max(np.mean((a - b) ** 2), 1e-9))
print("rgb565 psnr %.1f dB" % psnr)
sys.exit(0 if psnr >= 30 else 1)
PY
djpeg -grayscale -outfile "$dir/s.pgm" "$dir/s.jpg"
head=$(head -c 15 "$dir/s.pgm" | tr '\n' ' ')
[ "$head" = "P5 176 144 255 " ] || { echo "djpeg: $head"; exit 1; }

. "$(dirname "$0")/refuse.sh"
refuse "$tool" "wexo-vie-render: unknown format BGR9" --source "$dir/in.y4m" --format BGR9 "$dir/o.raw"
refuse "$tool" "wexo-vie-render: --source, --format and an output file are needed" --source "$dir/in.y4m" "$dir/o.raw"
refuse "$tool" "wexo-vie-render: missing value of --source" --source
refuse "$tool" "wexo-vie-render: unknown option --bogus" --source "$dir/in.y4m" --format I420 --bogus "$dir/o.raw"
refuse "$tool" "wexo-vie-render: cannot open $dir/missing.y4m" --source "$dir/missing.y4m" --format I420 "$dir/o.raw"
echo "wexo-vie-render: ok"
