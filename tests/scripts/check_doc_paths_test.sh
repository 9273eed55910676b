#!/usr/bin/env bash
# scripts/check-doc-paths on a small tree: each case is one line of a page and whether the
# check must pass it.
set -euo pipefail
check=${1:?usage: check_doc_paths_test.sh path/to/check-doc-paths}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work"/docs "$work"/zos/port "$work"/tools "$work"/modules/rtp_rtcp/source "$work"/util
touch "$work"/zos/zos_pool.cpp "$work"/zos/zos_pool.h "$work"/zos/port/zpios_file.cpp \
      "$work"/modules/rtp_rtcp/source/rtp_sender.cc "$work"/modules/rtp_rtcp/source/rtp_sender.h \
      "$work"/util/zjson.cpp "$work"/util/zjson_print.cpp "$work"/docs/os-layer.md
echo 'add_executable(wexo-aec aec_wav.cpp)' >"$work"/tools/CMakeLists.txt
echo '[OS layer](docs/os-layer.md)' >"$work"/README.md

fails=0
# expected result | line of a page
while IFS='|' read -r want line; do
  printf '%s\n' "$line" >"$work"/docs/page.md
  if "$check" "$work" >"$work"/out 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$want" ]; then
    echo "FAILED: expected $want, got $got for: $line"
    cat "$work"/out
    fails=$((fails + 1))
  fi
done <<'EOF'
pass|`zos/zos_pool.cpp` from the root, `zos/port/` a folder
fail|`zos/zos_pool2.cpp` is gone
fail|`zos/zos_pool.cpp/` is no folder
pass|`port/zpios_file.cpp` and `rtp_sender.*` relative to their section
fail|`rtp_receiver.*` names no source pair
fail|`source/rtp_sender.cpp` has the wrong extension
pass|`zos/zos_pool*` glob, `util/zjson` stem, `modules/*/source/` wildcard folder
fail|`util/zjso` is no stem of a file
pass|`build/tools/wexo-aec` and `tools/wexo-aec` are built by tools/CMakeLists.txt
fail|`build/tools/wexo-gone` is built by nothing
pass|`build/libwexo.so` is a build output; `Network.*` and `Network.Tls.*` are settings
pass|`<data>/keychain`, `~/.local/share/wexo`, `$XDG_DATA_HOME/wexo`, `/ruvedor/audio` are runtime paths
pass|`voice_engine/` (to come) is planned
fail|`voice_engine/` is not planned
pass|`TCP/UDP`, `send/recv` and `Zos_MsgSendX`/`E` are words
pass|[the OS layer](os-layer.md#threads) and [a site](https://example.org/x.md)
fail|[a page](voice-engine.md) that is not there
EOF

printf '```\n`zos/in_a_fence.cpp`\n```\n' >"$work"/docs/page.md
"$check" "$work" >/dev/null || { echo "FAILED: a fenced block is not read"; fails=$((fails + 1)); }

echo '[gone](docs/gone.md)' >"$work"/README.md
echo '`zos/zos_pool.cpp`' >"$work"/docs/page.md
if "$check" "$work" >/dev/null 2>&1; then
  echo "FAILED: a README link to a missing page passes"; fails=$((fails + 1))
fi

[ "$fails" -eq 0 ] && echo "check-doc-paths: all cases as expected"
exit "$fails"
