#!/bin/bash
# wexo-mp4 end to end: mux ffmpeg-made H.264 and AAC (plain, scrambled with
# digest, split), read the results with ffprobe and ffmpeg's decoder, merge
# the pieces back, and refuse bad input with a message and a failing status.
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
"$tool" info out.mp4 | grep -q "^video: H264-SVC 160x120, 100 frames, 25 fps" || fail "info"
"$tool" info out.mp4 | grep -q "^audio: AAC 16000 Hz" || fail "info audio"

# Scrambled with digest: openssl's MD5 of the body is the tail; unscrambled it reads.
"$tool" mux in.h264 out.mp4 --size 160x120 --fps 25 --scramble --digest > /dev/null
size=$(stat -c %s out.mp4)
[ "$(head -c $((size - 16)) out.mp4 | openssl dgst -md5 -r | cut -c1-32)" = \
  "$(tail -c 16 out.mp4 | od -An -tx1 | tr -d ' \n')" ] || fail "digest tail"
"$tool" unscramble out.mp4 plain.mp4
[ "$(decoded plain.mp4)" = "$want" ] || fail "unscrambled frames differ"

# Split every second at key frames, merged back into one.
"$tool" mux in.h264 in.aac split.mp4 --size 160x120 --fps 25 --split 1 > /dev/null
[ -f split-3.mp4 ] && [ ! -f split-4.mp4 ] || fail "split pieces"
"$tool" merge joined.mp4 split.mp4 split-1.mp4 split-2.mp4 split-3.mp4
[ "$(decoded joined.mp4)" = "$want" ] || fail "merged frames differ"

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
echo "mp4 tool: all checks passed"
