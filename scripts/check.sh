#!/bin/sh
# The second compiler and the linter: builds everything with clang++ into
# build-clang/ (warnings are errors, as under g++), then runs clang-tidy with
# the tree's .clang-tidy over every source file, in parallel. Fails on any
# warning or finding, and then prints the findings; its last line is
# "clang-tidy: " and how it went. ./test runs it after the tests.
set -eu
cd "$(dirname "$0")/.."
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
cmake -S . -B build-clang -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DADDRLIST_WERROR=ON -DADDRLIST_TESTS=ON -DADDRLIST_BENCH=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build-clang -j "$jobs"
log=build-clang/clang-tidy.log
run-clang-tidy -p build-clang -j "$jobs" -quiet "$PWD/(src|tests|bench)/" >"$log" 2>&1 || {
  # The findings, without colours, the commands run and the counts of what was not shown.
  sed -i -E 's/\x1b\[[0-9;]*m//g' "$log"
  grep -Ev -e '^clang-tidy-[0-9]+ ' -e '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' \
    -e '^Suppressed [0-9]+ warnings' -e '^Use -header-filter' "$log"
  echo "clang-tidy: $(grep -Ec ': (warning|error): ' "$log") findings ($log)"
  exit 1
}
echo "clang-tidy: $(grep -Ec '^clang-tidy-[0-9]+ ' "$log") files, no finding"
