#!/bin/sh
# The program as installed: `cmake --install` of the build directory into a
# temporary prefix, and the .deb that cpack makes of it unpacked with dpkg -x.
# Both must hold exactly the command, its manual page, the README and the
# licence, and the installed command must answer --version.
# Usage: install_test.sh BUILD_DIR VERSION
set -eu
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "install test: $*" >&2
  exit 1
}

expected="bin/addrlist
share/doc/addrlist/LICENSE
share/doc/addrlist/README.md
share/man/man1/addrlist.1"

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

cmake --install "$build" --prefix "$work/prefix" >/dev/null
listed=$(files_under "$work/prefix")
[ "$listed" = "$expected" ] || fail "cmake --install installed:
$listed"
check_version "$work/prefix/bin/addrlist"
cmp -s "$work/prefix/share/man/man1/addrlist.1" "$(dirname "$0")/../man/addrlist.1" || fail "the manual page differs"

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
set -- "$work"/package/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || fail "cpack made no single .deb: $*"
deb=$1
[ "$(dpkg-deb -f "$deb" Package)" = addrlist ] || fail "the package is not called addrlist"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
case "$depends" in
  *libncursesw6*) ;;
  *) fail "the package does not depend on the ncurses runtime: Depends: $depends" ;;
esac
dpkg -x "$deb" "$work/root"
listed=$(files_under "$work/root/usr")
[ "$listed" = "$expected" ] || fail "the .deb holds:
$(files_under "$work/root")"
[ -z "$(cd "$work/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "the .deb installs beside /usr"
check_version "$work/root/usr/bin/addrlist"
