#!/bin/sh
# ./run as a new user meets it, in a copy of the source tree: a build that
# fails shows its output on standard error and ends with status 1, printing
# nothing else; a build that works prints nothing of its own, so that
# `./run --help | cat` is the help alone.
# Usage: run_script_test.sh SOURCE_DIR
set -eu
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "run script test: $*" >&2
  exit 1
}
mkdir "$work/tree"
(cd "$source" && git ls-files -z | xargs -0 cp --parents -t "$work/tree")

main=$work/tree/src/shell/main.cpp
cp "$main" "$work/main.cpp"
echo "this does not compile" >>"$main"
status=0
"$work/tree/run" --help >"$work/out" 2>"$work/err" || status=$?
[ "$status" -eq 1 ] || fail "a failed build ended with status $status"
[ ! -s "$work/out" ] || fail "a failed build wrote to standard output: $(cat "$work/out")"
grep -q "this does not compile" "$work/err" || fail "a failed build did not show the compiler's message: $(cat "$work/err")"

cp "$work/main.cpp" "$main"
"$work/tree/run" --help 2>"$work/err" | cat >"$work/out"
"$work/tree/build/addrlist" --help >"$work/help"
cmp -s "$work/out" "$work/help" || fail "./run --help | cat printed more than the help:
$(cat "$work/out")"
[ ! -s "$work/err" ] || fail "./run --help wrote to standard error: $(cat "$work/err")"
