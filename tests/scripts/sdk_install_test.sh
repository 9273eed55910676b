#!/usr/bin/env bash
# The installed SDK (`cmake --install`): the tree is the list in docs/sdk.md, a second install
# changes nothing, a prefix holding a space gets the same tree; the library's SONAME, no
# RUNPATH, only intended exports; every header compiles alone (C headers as C99, all as C++20)
# and declares only what the library exports; a C program dlopens it; examples/c-join builds
# with find_package and with pkg-config, also from a copy of the tree, and runs against the
# installed wexo-cloud serve on a loopback block: login, join, leave; a wrong password ends
# with the login failure's reason and status 1.
set -euo pipefail
build=${1:?usage: sdk_install_test.sh BUILD_DIR SOURCE_DIR}
src=${2:?usage: sdk_install_test.sh BUILD_DIR SOURCE_DIR}
work=$(mktemp -d)
serve_pid=
cleanup() {
  exec 3>&- 2> /dev/null || true
  [ -n "$serve_pid" ] && kill "$serve_pid" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
command -v jq > /dev/null || fail "jq missing"

# What an installed tree holds: each file and link with its kind, size, time and target.
listing() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P %y %s %T@ %l\n' | sort); }
names() { (cd "$1" && find . -mindepth 1 \( -type f -o -type l \) -printf '%P\n' | sort); }

sdk="$work/sdk"
cmake --install "$build" --prefix "$sdk" > "$work/install1" || fail "install: $(cat "$work/install1")"
# The list in docs/sdk.md: the lines of the first fenced block under "## Installed files".
awk '/^## Installed files/ { on = 1; next } on && /^```/ { if (inblock) exit; inblock = 1; next }
     inblock { print }' "$src/docs/sdk.md" | sort > "$work/documented"
[ -s "$work/documented" ] || fail "no file list in docs/sdk.md"
diff "$work/documented" <(names "$sdk") > "$work/diff" || fail "installed tree differs from docs/sdk.md: $(cat "$work/diff")"

listing "$sdk" > "$work/before"
cmake --install "$build" --prefix "$sdk" > "$work/install2" || fail "second install: $(cat "$work/install2")"
diff "$work/before" <(listing "$sdk") > "$work/diff" || fail "a second install changed the tree: $(cat "$work/diff")"
grep -q "^-- Installing" "$work/install2" && fail "a second install copied again: $(grep '^-- Installing' "$work/install2")"

spaced="$work/with space/sdk"
cmake --install "$build" --prefix "$spaced" > /dev/null || fail "install into a prefix with a space"
diff <(names "$sdk") <(names "$spaced") > "$work/diff" || fail "prefix with a space: $(cat "$work/diff")"
cmp -s "$sdk/lib/cmake/Wexo/WexoConfig.cmake" "$spaced/lib/cmake/Wexo/WexoConfig.cmake" ||
  fail "the package file names its prefix"

# The library: SONAME, its links, no run path; only the intended exports.
lib="$sdk/lib/libwexo.so.0.1.0"
[ "$(readlink "$sdk/lib/libwexo.so")" = libwexo.so.0 ] && [ "$(readlink "$sdk/lib/libwexo.so.0")" = libwexo.so.0.1.0 ] ||
  fail "links: $(ls -l "$sdk/lib")"
readelf -d "$lib" | grep -q 'Library soname: \[libwexo.so.0\]' || fail "SONAME: $(readelf -d "$lib" | grep SONAME)"
for f in "$lib" "$sdk/bin/wexo-cloud"; do
  readelf -d "$f" | grep -Eq 'RUNPATH|RPATH' && fail "$f has a run path"
  readelf -d "$f" | grep -q 'STATIC_TLS' && fail "$f needs static TLS"
done
readelf -d "$sdk/bin/wexo-cloud" | grep -q 'libwexo' && fail "wexo-cloud needs libwexo"
"$src/scripts/check-exports" "$lib" > "$work/exports" || fail "$(cat "$work/exports")"

# Headers: each alone, C ones as C99 too; no declaration of anything the library keeps inside;
# no inline code that calls it.
inc="$sdk/include/wexo"
mapfile -t cheaders < <(cd "$inc" && find zez ziz -name '*.h' | sort)
# The Objective-C headers (public_api/objc/) are checked with their own compiler below.
mapfile -t headers < <(cd "$inc" && find . -name '*.h' -not -path './public_api/objc/*' | sed 's|^\./||' | sort)
mapfile -t objcheaders < <(cd "$inc" && find public_api/objc -name '*.h' 2> /dev/null | sort)
[ ${#cheaders[@]} -gt 0 ] && [ ${#headers[@]} -gt ${#cheaders[@]} ] || fail "headers: ${headers[*]}"
# One compiler run per header, four at a time; a failure names the header.
check_alone() { # LANGUAGE "COMPILER FLAGS" HEADER...
  local lang=$1 cc=$2; shift 2
  printf '%s\n' "$@" | xargs -P 4 -I{} bash -c '
    out=$(printf "#include \"%s\"\n" "$1" | '"$cc"' -fsyntax-only -I"$2" -x '"$lang"' - 2>&1) ||
      { echo "$1: $out"; exit 255; }' _ {} "$inc" > "$work/alone" 2>&1
}
check_alone c "cc -std=c99 -Wall -Wextra -Werror -pedantic" "${cheaders[@]}" || fail "as C99: $(cat "$work/alone")"
check_alone c++ "c++ -std=c++20 -Wall -Wextra -Werror -pedantic" "${headers[@]}" || fail "as C++20: $(cat "$work/alone")"
# With the build's clang flags and shim folder (cmake/Objc.cmake), as an application builds them.
if [ ${#objcheaders[@]} -gt 0 ]; then
  objcflags="-fobjc-runtime=gcc -fblocks $(gnustep-config --objc-flags | sed -E 's/(^| )-(MMD|MP)( |$)/ /g')"
  check_alone objective-c++ "clang++ -std=c++20 -Wall -Wextra -Werror $objcflags -isystem $build/objc-shim" \
    "${objcheaders[@]}" || fail "as Objective-C++: $(cat "$work/alone")"
fi
nm -D --defined-only "$lib" | awk '{ print $3 }' | sort -u > "$work/exported"
printf '#include "%s"\n' "${cheaders[@]}" > "$work/all.c"
cc -std=c99 -E -P -I"$inc" "$work/all.c" | grep -oE '\b[A-Z][A-Za-z0-9]*_[A-Za-z0-9_]*[[:space:]]*\(' |
  tr -d '( \t' | sort -u > "$work/declared"
[ "$(wc -l < "$work/declared")" -gt 100 ] || fail "few declarations found: $(wc -l < "$work/declared")"
comm -23 "$work/declared" "$work/exported" > "$work/inner"
[ -s "$work/inner" ] && fail "installed headers declare what the library does not export: $(tr '\n' ' ' < "$work/inner")"
# Every inline function of the class headers emitted and linked: each call it makes resolves.
printf '#include "%s"\n' "${headers[@]}" > "$work/all.cpp"
printf 'int main() { return 0; }\n' >> "$work/all.cpp"
c++ -std=c++20 -fkeep-inline-functions -I"$inc" "$work/all.cpp" -L"$sdk/lib" -lwexo -o "$work/all" 2> "$work/err" ||
  fail "inline code of the headers: $(grep -m5 'undefined reference' "$work/err" || head -5 "$work/err")"
grep -rnEi '\bpart [0-9]|\bspec(ification)?\b|piece-[0-9]' "$inc" && fail "spec words in installed headers"

# dlopen(RTLD_NOW) from a C program, wexo_version called.
cat > "$work/dl.c" <<'C'
#include <dlfcn.h>
#include <stdio.h>
int main(int argc, char **argv)
{
    void *h = dlopen(argv[argc - 1], RTLD_NOW);
    if (!h) {
        fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    const char *(*version)(void) = (const char *(*)(void))dlsym(h, "wexo_version");
    if (!version)
        return 1;
    printf("%s\n", version());
    return 0;
}
C
cc -std=c99 -Wall -Werror -o "$work/dl" "$work/dl.c" -ldl
[ "$("$work/dl" "$lib")" = "wexo 0.1.0" ] || fail "dlopen: $("$work/dl" "$lib" 2>&1)"

# The example, built both ways against the tree and against a copy of it elsewhere.
moved="$work/moved tree/sdk"
mkdir -p "$work/moved tree"
cp -a "$sdk" "$moved"
rm -rf "$sdk.gone"
mv "$sdk" "$sdk.gone" # the copy must not reach back into the first tree
example="$src/examples/c-join"
cmake -S "$example" -B "$work/join-cmake" -DCMAKE_PREFIX_PATH="$moved" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" \
  > "$work/cmake.log" 2>&1 || fail "configure the example: $(cat "$work/cmake.log")"
cmake --build "$work/join-cmake" > "$work/cmake.log" 2>&1 || fail "build the example: $(cat "$work/cmake.log")"
eval "cc -std=c99 -Wall -Wextra -Werror -pedantic -o \"\$work/join-pc\" \"\$example/join.c\" -pthread \
  $(PKG_CONFIG_PATH="$moved/lib/pkgconfig" pkg-config --cflags --libs wexo)" || fail "pkg-config build from the copy"
mv "$sdk.gone" "$sdk"
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/join-pc1" "$example/join.c" -pthread \
  $(PKG_CONFIG_PATH="$sdk/lib/pkgconfig" pkg-config --cflags --libs wexo) || fail "pkg-config build"
[ "$(PKG_CONFIG_PATH="$sdk/lib/pkgconfig" pkg-config --libs wexo | tr -s ' ' | sed 's/ $//')" = "-L$sdk/lib/pkgconfig/../../lib -lwexo" ] ||
  fail "pkg-config libs: $(PKG_CONFIG_PATH="$sdk/lib/pkgconfig" pkg-config --libs wexo)"

# The installed service on a loopback block of this script's own, and the example against it.
block=$(/usr/bin/python3 "$src/tests/tools/loopback_block.py" 133 13900) || fail "no free loopback block"
pw="alice-sdk-4"
cat > "$work/cloud.json" <<JSON
{"host": "$block.1", "deadline": 100, "accounts": [{"name": "alice", "password": "$pw"}]}
JSON
mkfifo "$work/in"
"$moved/bin/wexo-cloud" serve --config "$work/cloud.json" --router --room sdk-room < "$work/in" > "$work/out" 2> "$work/err" &
serve_pid=$!
exec 3> "$work/in"
for _ in $(seq 400); do [ -s "$work/out" ] && break; sleep 0.05; done
line=$(head -1 "$work/out")
router=$(jq -r .router <<< "$line")
appkey=$(jq -r .appKey <<< "$line")
[[ $router == *"$block.1"* ]] || fail "no router on the block: $line $(cat "$work/err")"

join() { # BINARY LIBDIR PASSWORD OUT
  echo "$3" | LD_LIBRARY_PATH="$2" timeout 90 "$1" "$router" "$appkey" alice sdk-room > "$4" 2> "$4.err"
}
join "$work/join-cmake/join" "" "$pw" "$work/ok1" || fail "example (CMake, copied tree): $(cat "$work/ok1" "$work/ok1.err")"
join "$work/join-pc" "$moved/lib" "$pw" "$work/ok2" || fail "example (pkg-config, copied tree): $(cat "$work/ok2" "$work/ok2.err")"
for o in "$work/ok1" "$work/ok2"; do
  got=$(awk '{ print $1 }' "$o" | grep -E 'LoginOk|JoinOk|DidLeave|DidLogout' | tr '\n' ' ')
  [ "$got" = "ZizCliServerLoginOkNotification ZizConfJoinOkNotification ZizConfDidLeaveNotification ZizCliServerDidLogoutNotification " ] ||
    fail "notifications: $(cat "$o" "$o.err")"
  grep '^ZizConfJoinOkNotification ' "$o" | cut -d' ' -f2- | jq -e 'type == "object"' > /dev/null ||
    fail "join-ok info: $(cat "$o")"
done
set +e
join "$work/join-cmake/join" "" "wrong-$pw" "$work/bad"
rc=$?
set -e
[ "$rc" = 1 ] || fail "a wrong password: status $rc: $(cat "$work/bad" "$work/bad.err")"
grep -qx "join: login failed: ReasonInvalidPassword:invalid password" "$work/bad.err" ||
  fail "login failure's reason: $(cat "$work/bad.err")"
exec 3>&-
wait "$serve_pid" || fail "serve: $(cat "$work/err")"
serve_pid=
grep -rqF "$pw" "$work/ok1" "$work/ok1.err" "$work/bad" "$work/bad.err" "$work/out" && fail "a password in the output"
echo "sdk install: ok"
