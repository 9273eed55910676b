#!/bin/bash
# wexo-mediafile end to end for MP4: mux ffmpeg-made H.264 and AAC (plain,
# scrambled with digest, split) and AV1, read the results with ffprobe and
# ffmpeg's decoder, recover a recording cut off mid-way, merge the pieces back,
# and refuse bad input with a message and a failing status.
set -euo pipefail
tool="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
fail() { echo "FAIL: $*" >&2; exit 1; }

ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=160x120:rate=25 -frames:v 100 \
  -pix_fmt yuv420p -c:v libx264 -g 25 -bf 0 -f h264 in.h264
ffmpeg -hide_banner -loglevel error -f lavfi -i sine=sample_rate=16000 -t 4 -c:a aac -f adts in.aac
want=$(ffmpeg -hide_banner -loglevel error -i in.h264 -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}')
decoded() { ffmpeg -hide_banner -loglevel error -i "$1" -map 0:v -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }
count() { ffprobe -v error -count_packets -select_streams "$2" -show_entries stream=nb_read_packets -of csv=p=0 "$1"; }

"$tool" mux in.h264 in.aac out.mp4 --size 160x120 --fps 25 > /dev/null
[ "$(count out.mp4 v:0)" = 100 ] || fail "video packets"
[ "$(count out.mp4 a:0)" -gt 60 ] || fail "audio packets"
[ "$(decoded out.mp4)" = "$want" ] || fail "decoded frames differ"
"$tool" info out.mp4 > info.txt
grep -qx "video H264-SVC 160x120 fps 25 frames 100 key-interval 100 duration-ms 4000" info.txt ||
  fail "info: $(cat info.txt)"
grep -qx "audio AAC 16000 Hz channels 1" info.txt || fail "info audio: $(cat info.txt)"

# Scrambled with digest: openssl's MD5 of the body is the tail; unscrambled it reads.
"$tool" mux in.h264 out.mp4 --size 160x120 --fps 25 --scramble --digest > /dev/null
size=$(stat -c %s out.mp4)
[ "$(head -c $((size - 16)) out.mp4 | openssl dgst -md5 -r | cut -c1-32)" = \
  "$(tail -c 16 out.mp4 | od -An -tx1 | tr -d ' \n')" ] || fail "digest tail"
"$tool" unscramble out.mp4 plain.mp4 > /dev/null
[ "$(decoded plain.mp4)" = "$want" ] || fail "unscrambled frames differ"
# Scrambled without the tail: read as it is, unscrambled whole.
"$tool" mux in.h264 bare.mp4 --size 160x120 --fps 25 --scramble > /dev/null
"$tool" info bare.mp4 | grep -q "^video H264-SVC 160x120 fps 25 frames 100 " || fail "scrambled, no digest: info"
"$tool" unscramble bare.mp4 bare-plain.mp4 > /dev/null
[ "$(decoded bare-plain.mp4)" = "$want" ] || fail "scrambled, no digest: frames differ"
# One byte changed in the body: the tail finds it.
cp out.mp4 damaged.mp4
byte=$(od -An -tu1 -j5000 -N1 out.mp4 | tr -d ' ')
printf "\\x$(printf %02x $((byte ^ 255)))" | dd of=damaged.mp4 bs=1 seek=5000 conv=notrunc 2> /dev/null
cmp -s out.mp4 damaged.mp4 && fail "byte not changed"
set +e; "$tool" unscramble damaged.mp4 d.mp4 > /dev/null 2> err.txt; got=$?; set -e
[ "$got" = 1 ] && grep -q "MD5 tail does not match" err.txt || fail "damage not found: $(cat err.txt)"

# Split every second at key frames, merged back into one.
"$tool" mux in.h264 in.aac split.mp4 --size 160x120 --fps 25 --split 1 > /dev/null
[ -f split-3.mp4 ] && [ ! -f split-4.mp4 ] || fail "split pieces"
"$tool" merge joined.mp4 split.mp4 split-1.mp4 split-2.mp4 split-3.mp4 > /dev/null
[ "$(decoded joined.mp4)" = "$want" ] || fail "merged frames differ"

# A recording cut off before frame 60: the side files finish it.
"$tool" mux in.h264 in.aac crash.mp4 --size 160x120 --fps 25 --crash-after 60 > /dev/null
[ -s crash.mp4.vie ] || fail "no side file after the crash"
"$tool" recover crash.mp4 > info.txt
grep -q "frames 60 " info.txt || fail "recover: $(cat info.txt)"
[ ! -e crash.mp4.vie ] && [ ! -e crash.mp4.voe ] || fail "side files left after recover"
[ "$(count crash.mp4 v:0)" = 60 ] || fail "recovered video packets"
[ "$(decoded crash.mp4)" = "$(echo "$want" | head -60)" ] || fail "recovered frames differ"

# AV1 temporal units.
ffmpeg -hide_banner -loglevel error -f lavfi -i testsrc=size=64x48:rate=30 -frames:v 8 \
  -pix_fmt yuv420p -c:v libaom-av1 -cpu-used 8 -g 4 -f obu in.obu
"$tool" mux in.obu av1.mp4 --size 64x48 > /dev/null
[ "$(count av1.mp4 v:0)" = 8 ] || fail "AV1 packets"
[ "$(decoded av1.mp4)" = "$(decoded in.obu)" ] || fail "AV1 frames differ"
"$tool" info av1.mp4 | grep -q "^video AV1 64x48 fps 30 frames 8 " || fail "AV1 info"

# Bad input: a message and a failing status.
expect_fail() {
  local code=$1; shift
  set +e; "$tool" "$@" > /dev/null 2> err.txt; local got=$?; set -e
  [ "$got" = "$code" ] || fail "'$*' exited $got, not $code"
  [ -s err.txt ] || fail "'$*' said nothing"
}
head -c 3000 in.aac > junk.mp4
expect_fail 1 info junk.mp4
expect_fail 1 info missing.mp4
expect_fail 1 recover out.mp4
expect_fail 1 merge m.mp4 out.mp4 junk.mp4
expect_fail 1 mux in.aac x.mp4 --size 160x120
expect_fail 2 mux in.h264 x.mp4
expect_fail 2 mux in.h264 x.mp4 --size 160x120 --fps 0
expect_fail 2 frobnicate a b
expect_fail 1 unscramble junk.mp4 u.mp4
expect_fail 1 merge m.txt out.mp4
echo "wexo-mediafile MP4: all checks passed"
