#!/usr/bin/env bash
# scripts/rpcgen refuses faulty interface files with a line that says what is wrong, and writes
# nothing for them: each case is an interface file and the text its refusal must hold.
set -euo pipefail
gen=${1:?usage: rpcgen_test.sh path/to/rpcgen}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fails=0
check() { # expected text of the refusal, then the file's text on stdin
  local want=$1
  cat >"$work"/T.rpc
  if "$gen" "$work"/T.rpc >"$work"/out 2>&1; then
    echo "FAILED: accepted, expected: $want"
    fails=$((fails + 1))
  elif ! grep -qF -- "$want" "$work"/out; then
    echo "FAILED: expected '$want', got:"
    cat "$work"/out
    fails=$((fails + 1))
  fi
  if ls "$work" | grep -q 'Agent\|Mirror'; then
    echo "FAILED: files written for a refused interface ($want)"
    fails=$((fails + 1))
  fi
}

check "unknown type Missing" <<'EOF'
module M; style exception;
interface I { bool op(Missing m); }
EOF
check "context takes none" <<'EOF'
module M; style exception; context all;
EOF
check "module and style are required" <<'EOF'
module M;
interface I { bool op(int a); }
EOF
check "style is exception or call-error" <<'EOF'
module M; style loose;
EOF
check "a oneway operation has no outputs" <<'EOF'
module M; style call-error;
interface I { oneway bool op(int a, out int b); }
EOF
check "an operation returns bool" <<'EOF'
module M; style exception;
interface I { int op(int a); }
EOF
check "unexpected end of file" <<'EOF'
module M; style exception;
interface I { bool op(int a
EOF
check "the synchronous form is of the exception style" <<'EOF'
module M; style call-error;
interface I { sync bool op(int a); }
EOF
check "no writer for R" <<'EOF'
module M; style exception;
map R<String, int> codec(read);
interface I { bool op(R r); }
EOF
check "T.rpc:3: unknown declaration 'enum'" <<'EOF'
module M;
style exception;
enum E { A };
EOF
check "codec takes read, write, member-read, none" <<'EOF'
module M; style exception;
struct S { int a; } codec(both);
EOF

# A sound file lists its four outputs.
printf 'module M; style exception;\ninterface I { bool op(int a, out String b); }\n' >"$work"/Good.rpc
if [ "$("$gen" --list "$work"/Good.rpc | grep -c 'Good\(Agent\|Mirror\)\.\(h\|cpp\)$')" != 4 ]; then
  echo "FAILED: --list of a sound file"
  fails=$((fails + 1))
fi
[ "$fails" = 0 ] && echo "rpcgen refusals: all passed"
exit "$fails"
