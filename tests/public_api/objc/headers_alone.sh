#!/usr/bin/env bash
# Each header compiles alone as Objective-C++ with the flags an application
# uses: headers_alone.sh CLANGXX SOURCE_DIR "FLAGS" [-isystem DIR]... -- HEADER...
set -euo pipefail
cxx=$1 src=$2 flags=$3
shift 3
incs=()
while [ "$1" != "--" ]; do incs+=("$1"); shift; done
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
for h in "$@"; do
  printf '#import "%s"\n#import "%s"\n' "$h" "$h" > "$tmp/one.mm"
  # shellcheck disable=SC2086
  if ! "$cxx" -std=c++20 -x objective-c++ $flags "${incs[@]}" -I "$src" -Wall -Wextra -Werror \
       -fsyntax-only "$tmp/one.mm" 2> "$tmp/err"; then
    echo "FAIL: $h"; cat "$tmp/err"; fail=1
  fi
done
[ $fail -eq 0 ] && echo "$# headers compile alone"
exit $fail
