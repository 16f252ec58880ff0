#!/bin/sh
# The flags a packager's build gets, read from the build's own commands
# (configured, not built): every build type that ships (the default one, None
# as Debian's packages use, Release) compiles each source of both programs
# hardened and links them with -z relro -z now; none treats warnings as errors
# unless ADDRLIST_WERROR asks for it.
# Usage: build_flags_test.sh SOURCE_DIR
set -eu
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "build flags test: $*" >&2
  exit 1
}

# The commands that build both programs, one a line, configured with the arguments given.
commands() {
  build="$work/build$#"
  rm -rf "$build"
  cmake -S "$source" -B "$build" -G Ninja "$@" >"$work/configure.log" 2>&1 ||
    fail "configuring with '$*' failed: $(cat "$work/configure.log")"
  ninja -C "$build" -t commands addrlist addrlist-sync
}

for type in "" -DCMAKE_BUILD_TYPE=None -DCMAKE_BUILD_TYPE=Release; do
  set -- $type
  all=$(commands "$@")
  compiles=$(printf '%s\n' "$all" | grep -e ' -c ') || fail "no compile command with '$type'"
  links=$(printf '%s\n' "$all" | grep -e ' -o addrlist ' -e ' -o addrlist-sync ') || fail "no link command with '$type'"
  for flag in -D_FORTIFY_SOURCE=2 -fstack-protector-strong '-fPI[CE]'; do
    unhardened=$(printf '%s\n' "$compiles" | grep -v -e " $flag " | head -n 1)
    [ -z "$unhardened" ] || fail "with '$type', a source compiles without $flag: $unhardened"
  done
  [ "$(printf '%s\n' "$links" | grep -e ' -Wl,-z,relro,-z,now ' | grep -c -e ' -pie ')" -eq 2 ] ||
    fail "with '$type', a program links without -pie -z relro -z now: $links"
  case "$all" in
    *-Werror*) fail "with '$type', warnings are errors without ADDRLIST_WERROR" ;;
  esac
done

printf '%s\n' "$(commands -DADDRLIST_WERROR=ON)" | grep -e ' -c ' | grep -v -q -e ' -Werror ' &&
  fail "with ADDRLIST_WERROR=ON, a source compiles without -Werror"
exit 0
