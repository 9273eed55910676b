#!/usr/bin/env bash
# wexo-vcm-loop end to end, read back by ffmpeg: with NACK over a lossy,
# reordering channel, and with hybrid NACK and FEC, the pictures come out as
# ffmpeg's decoding of the input, frame for frame (framemd5); H.264 and AV1
# under loss with NACK by counts and PSNR; bad arguments fail clearly.
set -euo pipefail
loop=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
md5s() { ffmpeg -v error -i "$1" -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'; }

ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30 -frames:v 45 -pix_fmt yuv420p "$work/in.y4m"

"$loop" --codec i420 --loss 10 --burst 2 --reorder 10 --rtt 120 --nack --seed 7 "$work/in.y4m" "$work/out.y4m" > "$work/log"
[ "$(md5s "$work/out.y4m")" = "$(md5s "$work/in.y4m")" ] || fail "pictures differ: $(cat "$work/log")"
grep -q "^frames 45 decoded 45 " "$work/log" || fail "counts: $(cat "$work/log")"
lost=$(sed -n 's/^packets [0-9]* lost \([0-9]*\) .*/\1/p' "$work/log")
[ "$lost" -gt 50 ] || fail "too few losses: $(cat "$work/log")"
grep -q "lost-and-nacked $lost\$" "$work/log" || fail "not every loss asked for: $(cat "$work/log")"

# Hybrid below its high RTT threshold: FEC repairs most losses, NACK the rest.
"$loop" --codec i420 --loss 10 --rtt 100 --hybrid --seed 2 "$work/in.y4m" "$work/hybrid.y4m" > "$work/log"
[ "$(md5s "$work/hybrid.y4m")" = "$(md5s "$work/in.y4m")" ] || fail "hybrid pictures differ: $(cat "$work/log")"

# Without NACK every picture still comes out once; the damaged ones differ.
"$loop" --codec i420 --loss 5 --rtt 40 --seed 3 "$work/in.y4m" "$work/plain.y4m" > "$work/log"
[ "$(md5s "$work/plain.y4m" | wc -l)" = 45 ] || fail "pictures without NACK: $(cat "$work/log")"
grep -q "^key-requests [1-9]" "$work/log" || fail "no key request: $(cat "$work/log")"

expect_error() {
  local want=$1; shift
  if "$loop" "$@" > "$work/out" 2> "$work/err"; then fail "accepted: $*"; fi
  grep -q -e "$want" "$work/err" || fail "message for $*: $(cat "$work/err")"
}
# H.264 (OpenH264) and AV1 (libaom, dav1d) through the same two modules, with
# NACK over a lossy, reordering channel at an RTT of 300 ms that delivers every
# retransmission, across the sequence wrap: every picture decodes once and in
# order, as the codec makes it, without a key-frame request.
for codec in h264 av1; do
  "$loop" --codec $codec --loss 15 --burst 2 --reorder 10 --rtt 300 --rtx-loss 0 --nack --clean 3 --seed 4 \
    --start-seq 65500 "$work/in.y4m" "$work/c.y4m" > "$work/log" 2> "$work/err" || fail "$codec: $(cat "$work/err" "$work/log")"
  grep -q "^frames 45 decoded 45 decode-errors 0" "$work/log" || fail "$codec counts: $(cat "$work/log")"
  grep -q "^out of order 0" "$work/log" || fail "$codec order: $(cat "$work/log")"
  grep -q "^key-requests 0 " "$work/log" || fail "$codec key requests: $(cat "$work/log")"
  lost=$(sed -n 's/^packets [0-9]* lost \([0-9]*\) .*/\1/p' "$work/log")
  [ "$lost" -ge 8 ] || fail "$codec: too few losses: $(cat "$work/log")"
  grep -q "lost-and-nacked $lost\$" "$work/log" || fail "$codec: not every loss asked for: $(cat "$work/log")"
  [ "$(md5s "$work/c.y4m" | wc -l)" = 45 ] || fail "$codec: pictures out"
  psnr=$(ffmpeg -i "$work/c.y4m" -i "$work/in.y4m" -lavfi psnr -f null - 2>&1 | sed -n 's/.*average:\([0-9.]*\).*/\1/p')
  awk -v p="$psnr" 'BEGIN { exit !(p >= 30) }' || fail "$codec: PSNR $psnr"
done

# A delta picture whose retransmission is lost as well is given up once the
# next picture has waited 1.1 x RTT + 30 ms: its successors cannot decode, a
# key frame is asked for, and decoding resumes on it. Half the retransmissions
# are lost, so the case does not hang on one seeded draw.
ffmpeg -v error -y -f lavfi -i testsrc2=size=176x144:rate=30 -frames:v 90 -pix_fmt yuv420p "$work/in90.y4m"
"$loop" --codec h264 --loss 10 --burst 2 --rtt 120 --nack --rtx-loss 50 --clean 3 --seed 8 "$work/in90.y4m" "$work/r.y4m" > "$work/log"
grep -q "retransmissions-lost [1-9]" "$work/log" || fail "no retransmission lost: $(cat "$work/log")"
grep -q "^never decoded: [0-9]" "$work/log" || fail "nothing given up: $(cat "$work/log")"
grep -q "^never decoded:.* 89\b" "$work/log" && fail "decoding did not resume: $(cat "$work/log")"
grep -q "^decoded twice or more:\$" "$work/log" || fail "repeats: $(cat "$work/log")"
grep -q "^out of order 0" "$work/log" || fail "order: $(cat "$work/log")"
grep -q "^key-requests [1-9]" "$work/log" || fail "no key request: $(cat "$work/log")"

# H.264 without NACK: each loss asks for a key frame within the key-request
# period and decoding resumes on it.
"$loop" --codec h264 --loss 5 --rtt 40 --clean 3 --seed 3 "$work/in90.y4m" "$work/k.y4m" > "$work/log"
grep -q "^key-requests [1-9]" "$work/log" || fail "h264 without NACK: no key request: $(cat "$work/log")"
sed -n 's/^key-requests [0-9]* key-frames-sent \([0-9]*\)\(.*\)/\1\2/p' "$work/log" |
  awk '{ if ($1 < 2) exit 1; for (i = 2; i <= NF; ++i) if ($i > 500) exit 1 }' ||
  fail "h264 without NACK: key frames late or missing: $(cat "$work/log")"
gone=$(sed -n 's/^never decoded: \([0-9]*\).*/\1/p' "$work/log")
decoded=$(sed -n 's/^frames [0-9]* decoded \([0-9]*\) .*/\1/p' "$work/log")
[ -n "$gone" ] && [ "$decoded" -gt "$gone" ] || fail "h264 without NACK: no resumption: $(cat "$work/log")"

expect_error "unknown codec vp7" --codec vp7 "$work/in.y4m" "$work/o.y4m"
expect_error "usage" --loss 101 "$work/in.y4m" "$work/o.y4m"
expect_error "cannot open" "$work/missing.y4m" "$work/o.y4m"
echo PASS
