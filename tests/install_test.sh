#!/bin/sh
# The program as a packager builds it: a Release build of the source tree
# in a temporary directory, `cmake --install` of it into a temporary prefix,
# whole and by component, and the two .debs that the README's cpack command
# makes of it, unpacked with dpkg -x and checked by lintian, which must find
# nothing to report even with -I --pedantic but a word the compiler cut. The prefix holds the command,
# the sync program it runs, their manual pages (compressed), the systemd
# user units, the README, the changelogs and the copyright files; the
# package addrlist holds those of the command and needs no network library,
# addrlist-sync the rest and depends on it. The installed command answers
# --version and finds the installed sync program, or without it names the
# package to install; systemd-analyze verify finds nothing wrong with the
# units, whose service runs the command of its prefix; cpack leaves nothing
# in the source tree.
# Usage: install_test.sh SOURCE_DIR VERSION
set -eu
source=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$work/build.log" 2>&1 &&
  cmake --build "$work/build" >>"$work/build.log" 2>&1 || fail "the Release build failed: $(cat "$work/build.log")"
build=$work/build

main_files="bin/addrlist
share/doc/addrlist/README.md
share/doc/addrlist/changelog.gz
share/doc/addrlist/copyright
share/man/man1/addrlist.1.gz"
sync_files="lib/systemd/user/addrlist-sync@.service
lib/systemd/user/addrlist-sync@.timer
libexec/addrlist/addrlist-sync
share/doc/addrlist-sync/changelog.gz
share/doc/addrlist-sync/copyright
share/man/man7/addrlist-sync.7.gz"
# The lines of $1 and $2, sorted as files_under sorts.
sorted() {
  printf '%s\n%s\n' "$1" "$2" | LC_ALL=C sort
}
all_files=$(sorted "$main_files" "$sync_files")

# The files under $1, one path a line relative to it, sorted.
files_under() {
  (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}

# The first line of `$1 --version` must name the version.
check_version() {
  [ -x "$1" ] || fail "$1 is not executable"
  first=$("$1" --version | head -n 1)
  [ "$first" = "addrlist $version" ] || fail "$1 --version says '$first', not 'addrlist $version'"
}

# `addrlist --sync` of a file never synced: the sync program asks for a URL
# (status 2), or, where it is not installed, the command names its package.
check_sync() {
  status=0
  message=$("$1" --sync "$work/never-synced.dat" 2>&1) || status=$?
  case "$2:$status:$message" in
    "found:2:addrlist: "*"has not been synced yet"*) ;;
    "missing:2:addrlist: --sync needs the package addrlist-sync, which is not installed") ;;
    *) fail "$1 --sync, the sync program $2: status $status: $message" ;;
  esac
}

# The units under the prefix $1 pass systemd-analyze verify, their manual
# page found; the service runs the command of the prefix $2.
check_units() {
  units=$1/lib/systemd/user
  mkdir -p "$work/runtime"
  XDG_RUNTIME_DIR=$work/runtime MANPATH=$1/share/man systemd-analyze verify --user \
    "$units/addrlist-sync@.service" "$units/addrlist-sync@.timer" >"$work/verify.log" 2>&1 ||
    fail "systemd-analyze verify: $(cat "$work/verify.log")"
  grep -qx "ExecStart=$2/bin/addrlist --sync -- %f" "$units/addrlist-sync@.service" ||
    fail "the service does not run $2/bin/addrlist: $(grep ExecStart "$units/addrlist-sync@.service")"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
listed=$(files_under "$work/prefix")
[ "$listed" = "$all_files" ] || fail "cmake --install installed:
$listed"
check_version "$work/prefix/bin/addrlist"
gzip -dc "$work/prefix/share/man/man1/addrlist.1.gz" | cmp -s - "$source/man/addrlist.1" ||
  fail "the manual page differs"
gzip -dc "$work/prefix/share/man/man7/addrlist-sync.7.gz" | cmp -s - "$source/man/addrlist-sync.7" ||
  fail "the sync's manual page differs"
check_sync "$work/prefix/bin/addrlist" found
check_units "$work/prefix" "$work/prefix"
for component in main sync; do
  cmake --install "$build" --prefix "$work/$component" --component $component >/dev/null
  listed=$(files_under "$work/$component")
  eval "expected=\$${component}_files"
  [ "$listed" = "$expected" ] || fail "cmake --install --component $component installed:
$listed"
done
check_sync "$work/main/bin/addrlist" missing

# The README's command, from the source tree: the packages go to the build
# directory, and nothing new appears where cpack ran (build directories aside).
touch "$work/before-cpack"
(cd "$source" && cpack -G DEB --config "$build/CPackConfig.cmake") >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
left=$(cd "$source" && find . -mindepth 1 -maxdepth 1 ! -name 'build*' -newer "$work/before-cpack")
[ -z "$left" ] || fail "cpack left in the source tree: $left"
architecture=$(dpkg --print-architecture)
main_deb=$build/addrlist_${version}_$architecture.deb
sync_deb=$build/addrlist-sync_${version}_$architecture.deb
made=$(cd "$build" && ls ./*.deb | sed 's|^\./||' | LC_ALL=C sort)
[ "$made" = "$(sorted "$(basename "$main_deb")" "$(basename "$sync_deb")")" ] || fail "cpack made: $made"

# $1's field $2 must hold each of the patterns after $3, and none after $4;
# the patterns are separated by commas.
check_field() {
  value=$(dpkg-deb -f "$1" "$2")
  old_ifs=$IFS
  IFS=,
  for pattern in $3; do
    case "$value" in *"$pattern"*) ;; *) fail "$(basename "$1"): $2: $value, without $pattern" ;; esac
  done
  for pattern in $4; do
    case "$value" in *"$pattern"*) fail "$(basename "$1"): $2: $value, with $pattern" ;; esac
  done
  IFS=$old_ifs
}
[ "$(dpkg-deb -f "$main_deb" Package)" = addrlist ] || fail "the first package is not called addrlist"
[ "$(dpkg-deb -f "$sync_deb" Package)" = addrlist-sync ] || fail "the second package is not called addrlist-sync"
for deb in "$main_deb" "$sync_deb"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$(basename "$deb")'s version is not $version"
done
check_field "$main_deb" Depends libncursesw6 "libcurl,libexpat,addrlist"
check_field "$sync_deb" Depends "addrlist (= $version),libcurl4,libexpat1" libncursesw6

# Each package alone, then both, unpacked as dpkg would.
dpkg -x "$main_deb" "$work/main-root"
listed=$(files_under "$work/main-root/usr")
[ "$listed" = "$main_files" ] || fail "addrlist's .deb holds:
$(files_under "$work/main-root")"
check_version "$work/main-root/usr/bin/addrlist"
check_sync "$work/main-root/usr/bin/addrlist" missing
dpkg -x "$sync_deb" "$work/sync-root"
listed=$(files_under "$work/sync-root/usr")
[ "$listed" = "$sync_files" ] || fail "addrlist-sync's .deb holds:
$(files_under "$work/sync-root")"
dpkg -x "$main_deb" "$work/root"
dpkg -x "$sync_deb" "$work/root"
[ -z "$(cd "$work/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "the .debs install beside /usr"
check_sync "$work/root/usr/bin/addrlist" found
grep -qx "ExecStart=/usr/bin/addrlist --sync -- %f" "$work/root/usr/lib/systemd/user/addrlist-sync@.service" ||
  fail "the packaged service does not run /usr/bin/addrlist"
cmp -s "$work/root/usr/lib/systemd/user/addrlist-sync@.timer" "$work/prefix/lib/systemd/user/addrlist-sync@.timer" ||
  fail "the packaged timer differs from the installed one"

# Every tag counts, informational and pedantic ones too. The compiler may
# store a short text as 8- or 16-byte pieces, and lintian reads a piece that
# ends inside a word ("addres" for "address") as a misspelling: such a text is
# worded so that its pieces end on whole words.
for deb in "$main_deb" "$sync_deb"; do
  lintian -I --pedantic --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
    fail "lintian: $(cat "$work/lintian.log")"
  reported=$(grep -v '^running with root privileges' "$work/lintian.log" || true)
  [ -z "$reported" ] || fail "lintian -I --pedantic $(basename "$deb"): $reported"
done
