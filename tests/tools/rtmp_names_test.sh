#!/bin/bash
# No binary of the build exports or binds the RTMP client's names: librtmp1
# (loaded with the system's libcurl) exports RTMP_*, AMF* and HTTP_get as C
# names, ours live in a C++ namespace. Checks libwexo.so, every tool and every
# test binary: `nm -D --defined-only` shows no such name (nor does
# `--undefined-only`: nothing binds to librtmp's), and `readelf -d`
# shows none needs librtmp.so.1 itself. The checks are first shown to catch
# librtmp itself and libcurl, which needs it.
set -euo pipefail
build="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }
pattern='^(RTMP_|AMF|HTTP_get)'
exported() { nm -D --defined-only "$1" 2>/dev/null | awk 'NF >= 3 { print $3 }' | grep -E "$pattern" || true; }
imported() { nm -D --undefined-only "$1" 2>/dev/null | awk '{ print $NF }' | grep -E "$pattern" || true; }
needs_librtmp() { readelf -d "$1" 2>/dev/null | grep -E 'NEEDED.*\[librtmp\.so\.1\]' || true; }

# The checks work: librtmp exports the names, libcurl needs it.
sys=/usr/lib/x86_64-linux-gnu
if [ -e "$sys/librtmp.so.1" ]; then
  [ -n "$(exported "$sys/librtmp.so.1")" ] || fail "the name check misses librtmp's own exports"
fi
if [ -e "$sys/libcurl.so.4" ] && [ -e "$sys/librtmp.so.1" ]; then
  [ -n "$(needs_librtmp "$sys/libcurl.so.4")" ] || fail "the NEEDED check misses libcurl's librtmp"
fi

# Our binaries: the shared library, the tools, the test, bench and fuzz programs.
mapfile -t files < <(find "$build" -maxdepth 2 -type f \( -name 'libwexo.so*' -o -perm -u+x \) \
  -not -path '*/CMakeFiles/*' -not -name '*.sh' -not -name '*.py' 2>/dev/null | sort)
checked=0
for f in "${files[@]}"; do
  head -c 4 "$f" 2>/dev/null | grep -q 'ELF' || continue
  names=$(exported "$f")
  [ -z "$names" ] || fail "$f exports: $(echo "$names" | head -5 | tr '\n' ' ')"
  names=$(imported "$f")
  [ -z "$names" ] || fail "$f binds: $(echo "$names" | head -5 | tr '\n' ' ')"
  [ -z "$(needs_librtmp "$f")" ] || fail "$f needs librtmp.so.1"
  checked=$((checked + 1))
done
# The ones that carry the RTMP client must be among them.
for must in tools/wexo-rtmp media_file_tests; do
  [ -e "$build/$must" ] || fail "missing $build/$must"
done
if [ -e "$build/libwexo.so" ] || ls "$build"/libwexo.so* > /dev/null 2>&1; then :; else
  echo "note: no libwexo.so in $build (a static build)"
fi
[ "$checked" -ge 3 ] || fail "only $checked binaries found under $build"
echo "rtmp names: $checked binaries, none exports RTMP_/AMF/HTTP_get or needs librtmp.so.1"
