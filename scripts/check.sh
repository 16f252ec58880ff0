#!/bin/sh
# The second compiler and the linter: builds everything with clang++ into
# build-clang/ (warnings are errors, as under g++), then runs clang-tidy with
# the tree's .clang-tidy over every source file, in parallel. Fails on any
# warning or finding. ./test runs it after the tests.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DADDRLIST_WERROR=ON -DADDRLIST_TESTS=ON -DADDRLIST_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build-clang -j "$jobs"
echo "clang-tidy: src tests bench" >&2
run-clang-tidy -p build-clang -j "$jobs" -quiet "$PWD/(src|tests|bench)/" >build-clang/clang-tidy.log 2>&1 || {
  cat build-clang/clang-tidy.log
  exit 1
}
