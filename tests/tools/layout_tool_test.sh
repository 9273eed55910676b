#!/usr/bin/env bash
# wexo-layout: the one-tile fit of a 640x480 source on 1280x720 with
# alignment 8 (960x720 at 160,0, level 3, in ten-thousandths), the pixel
# form, an illegal mode, and arguments it must refuse.
set -euo pipefail
tool=$1
out=$("$tool" 1280x720 640x480:align=1)
[ "$out" = $'result 1\n7500 10000 1250 0 1 0 3 1' ] || { echo "one tile: $out"; exit 1; }
out=$("$tool" --call one --pixels --pos -1 1280x720 640x480:align=1)
[ "$out" = $'result 1\n960 720 160 0 1 0 3 1' ] || { echo "pixels: $out"; exit 1; }
if out=$("$tool" --mode 19 1280x720 640x480 320x240); then echo "mode 19 accepted"; exit 1; fi
grep -q "ERROR:illegal mode value" <<< "$out" || { echo "mode 19: $out"; exit 1; }
grep -q "result -2" <<< "$out" || { echo "mode 19: $out"; exit 1; }
for bad in "1280x" "1280x720 640x480:big=x" "1280x720 640x480:huh" "--mode" "1280x720 99999999999x3"; do
  # shellcheck disable=SC2086
  if "$tool" $bad > /dev/null 2>&1; then echo "accepted: $bad"; exit 1; fi
  # shellcheck disable=SC2086
  "$tool" $bad > /dev/null 2>&1 || rc=$?
  [ "${rc:-0}" -eq 2 ] || { echo "exit ${rc:-0} for: $bad"; exit 1; }
done
echo ok
