#!/usr/bin/env bash
# wexo-video-merge: three flat colours and one moving pattern composed in
# modes 2-7 on 1280x720 (a 4:3 screen in modes 3, 4 and 6, a 21:9 one in a
# second mode-3 run), each output picture checked against a Pillow reference
# built from the tool's draw list; ffprobe reads the output; bad arguments
# give exit 2 with a message.
set -euo pipefail
tool=$1
here=$(dirname "$0")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 "$here/video_merge_reference.py" make "$dir" 6
ids=(1="$dir/a.y4m" 2="$dir/b.y4m" 3="$dir/c.y4m" 4="$dir/m.y4m")
run() {   # mode screen-file extra-args...
  local mode=$1 screen=$2; shift 2
  local args=(--mode "$mode" --canvas 1280x720 --draws "$dir/draws" "$@")
  local refs=("${ids[@]}")
  if [ -n "$screen" ]; then args+=(--screen "$screen"); refs+=(100="$screen"); fi
  "$tool" "${args[@]}" "$dir/a.y4m" "$dir/b.y4m" "$dir/c.y4m" "$dir/m.y4m" "$dir/out.y4m" 2> /dev/null
  /usr/bin/python3 "$here/video_merge_reference.py" check "$mode" "$dir/out.y4m" "$dir/draws" "${refs[@]}"
}
run 2 ""
run 2 "$dir/s43.y4m"
run 3 "$dir/s43.y4m"
run 3 "$dir/s219.y4m"
run 4 "$dir/s43.y4m" --focus 4
run 5 ""
run 6 "$dir/s43.y4m" --sub 5
run 6 "" --layout 0
run 7 "$dir/s43.y4m"
probe=$(ffprobe -v error -show_entries stream=width,height,nb_read_frames -count_frames -of csv=p=0 "$dir/out.y4m")
[ "$probe" = "1280,720,6" ] || { echo "ffprobe: $probe"; exit 1; }
for bad in "--mode 8 --canvas 1280x720 $dir/a.y4m $dir/o.y4m" "--mode 2 --canvas 1280 $dir/a.y4m $dir/o.y4m" \
           "--mode 2 $dir/a.y4m $dir/o.y4m" "--mode 2 --canvas 1280x720 $dir/o.y4m" "--mode" \
           "--mode 2 --canvas 1280x720 --bogus $dir/a.y4m $dir/o.y4m"; do
  rc=0
  # shellcheck disable=SC2086
  err=$("$tool" $bad 2>&1 > /dev/null) || rc=$?
  [ "$rc" -eq 2 ] || { echo "exit $rc for: $bad"; exit 1; }
  grep -q "usage:" <<< "$err" || { echo "no message for: $bad"; exit 1; }
done
rc=0
"$tool" --mode 2 --canvas 1280x720 "$dir/missing.y4m" "$dir/o.y4m" 2> /dev/null || rc=$?
[ "$rc" -eq 1 ] || { echo "missing input: exit $rc"; exit 1; }
echo ok
