#!/usr/bin/env bash
# wexo-media-profile: refuses bad arguments with status 2 and a clear line;
# prints the default profile as the model script builds it (short and long
# keys, compared after jq -S); writes a server profile back as it came; makes
# the video layers follow --aspect.
set -euo pipefail
tool=$1
src=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$here/refuse.sh"

usage="usage: wexo-media-profile [--long] [--server FILE] [--aspect RATIO] [--settings FILE]"
printf '[1,2]' > "$work/list.json"
printf '{"vid":' > "$work/cut.json"
refuse "$tool" "$usage" extra
refuse "$tool" "$usage" --server
refuse "$tool" "$usage" --long --long
refuse "$tool" "$usage" --server ""
refuse "$tool" "wexo-media-profile: unknown argument --short" --short
refuse "$tool" "wexo-media-profile: not a ratio: x" --aspect x
refuse "$tool" "wexo-media-profile: not a ratio: -1" --aspect -1
refuse "$tool" "wexo-media-profile: not a ratio: nan" --aspect nan
refuse "$tool" "wexo-media-profile: not a ratio: 1.5x" --aspect 1.5x
refuse "$tool" "wexo-media-profile: $work/none.json cannot be read" --server "$work/none.json"
refuse "$tool" "wexo-media-profile: $work/list.json holds no JSON object" --server "$work/list.json"
refuse "$tool" "wexo-media-profile: $work/cut.json holds no JSON object" --server "$work/cut.json"
refuse "$tool" "wexo-media-profile: $work/none.ini cannot be read" --settings "$work/none.ini"

model="$src/tests/utils/plon/media_profile_model.py"
for keys in short long; do
  flag=""; [ "$keys" = long ] && flag=--long
  # shellcheck disable=SC2086
  "$tool" $flag | jq -S -c . > "$work/ours" || fail "$keys: not JSON"
  /usr/bin/python3 "$model" "$keys" | jq -S -c . > "$work/model"
  cmp -s "$work/ours" "$work/model" || fail "$keys keys differ from the model: $(diff "$work/ours" "$work/model")"
done

# A server profile comes back as it came.
"$tool" > "$work/default.json"
jq -c '.vid.vidqg = 1 | .vid.tors = 3 | .vid.dsub = 1 | .aud.pt = 111 | .scr.lprof[0].fr = 5
       | .vid.lprof[0].pbrs[0] = 1000' "$work/default.json" > "$work/server.json"
"$tool" --server "$work/server.json" | jq -S -c . > "$work/ours"
jq -S -c . "$work/server.json" > "$work/want"
cmp -s "$work/ours" "$work/want" || fail "the server profile changed: $(diff "$work/ours" "$work/want")"

# The video layers follow the ratio: 640x360 at 1.3333 becomes 544x416.
printf '{"vid":{"lprof":[{"wid":640,"hei":360,"fr":24,"pbrs":[1]}]}}' > "$work/one.json"
got=$("$tool" --aspect 1.3333 --server "$work/one.json" | jq -c '.vid.lprof[0] | [.wid, .hei]')
[ "$got" = "[544,416]" ] || fail "the fitted layer: $got"
got=$("$tool" --aspect 1.3333 | jq -c '[.vid.lprof[] | [.wid, .hei]], [.scr.lprof[] | [.wid, .hei]]' | tr -d '\n')
[ "$got" = "[[128,104],[272,208],[544,416]][[1920,1080]]" ] || fail "the default layers at 4:3: $got"

# Settings: a quality group and the FEC switches.
printf 'version=4\nprofile.video.quality.layer=2\nfec.video.enable=0\n' > "$work/plon_config.ini"
got=$("$tool" --settings "$work/plon_config.ini" | jq -c '[.vid.vidqg, .vid.slnum, .vid.fec, .scr.fec, .aud.fec]')
[ "$got" = "[2,4,0,0,1]" ] || fail "the settings: $got"
echo "wexo-media-profile: ok"
