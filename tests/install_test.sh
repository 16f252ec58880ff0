#!/bin/sh
# The program as a packager builds it: a Release build of the source tree
# in a temporary directory, `cmake --install` of it into a temporary prefix,
# and the .deb that the README's cpack command makes of it, unpacked with
# dpkg -x and checked by lintian, which must find no error and no warning.
# Both hold exactly the command, the sync program it runs, their manual
# pages (compressed), the README, the changelog and the copyright file; the
# installed command answers --version and finds the installed sync program;
# cpack leaves nothing in the source tree.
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

expected="bin/addrlist
libexec/addrlist/addrlist-sync
share/doc/addrlist/README.md
share/doc/addrlist/changelog.gz
share/doc/addrlist/copyright"
for page in "$source"/man/*.1; do
  expected="$expected
share/man/man1/$(basename "$page").gz"
done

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

# `addrlist --sync` of a file never synced runs the sync program, which asks for a URL.
check_sync() {
  status=0
  message=$("$1" --sync "$work/never-synced.dat" 2>&1) || status=$?
  case "$status:$message" in
    "2:addrlist: "*"has not been synced yet"*) ;;
    *) fail "$1 --sync did not run the sync program: status $status: $message" ;;
  esac
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
listed=$(files_under "$work/prefix")
[ "$listed" = "$expected" ] || fail "cmake --install installed:
$listed"
check_version "$work/prefix/bin/addrlist"
gzip -dc "$work/prefix/share/man/man1/addrlist.1.gz" | cmp -s - "$source/man/addrlist.1" ||
  fail "the manual page differs"
check_sync "$work/prefix/bin/addrlist"

# The README's command, from the source tree: the package goes to the build
# directory, and nothing new appears where cpack ran (build directories aside).
touch "$work/before-cpack"
(cd "$source" && cpack -G DEB --config "$build/CPackConfig.cmake") >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
left=$(cd "$source" && find . -mindepth 1 -maxdepth 1 ! -name 'build*' -newer "$work/before-cpack")
[ -z "$left" ] || fail "cpack left in the source tree: $left"
set -- "$build"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single .deb: $*"
deb=$1
[ "$(dpkg-deb -f "$deb" Package)" = addrlist ] || fail "the package is not called addrlist"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *libncursesw6*) ;;
  *) fail "the package does not depend on the ncurses runtime: Depends: $depends" ;;
esac
case "$depends" in
  *libcurl4*libexpat1* | *libexpat1*libcurl4*) ;;
  *) fail "the package does not depend on libcurl and expat: Depends: $depends" ;;
esac
dpkg -x "$deb" "$work/root"
listed=$(files_under "$work/root/usr")
[ "$listed" = "$expected" ] || fail "the .deb holds:
$(files_under "$work/root")"
[ -z "$(cd "$work/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "the .deb installs beside /usr"
check_version "$work/root/usr/bin/addrlist"
check_sync "$work/root/usr/bin/addrlist"

lintian --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 || fail "lintian: $(cat "$work/lintian.log")"
