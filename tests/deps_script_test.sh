#!/bin/sh
# scripts/deps.sh on a machine that lacks what building needs, with apt-get,
# dpkg-query and sudo standing in for Debian's: it prints one line naming
# the packages it installs and nothing of apt's unless the installation
# fails, and then all of it, with status 1. Nothing is printed when nothing
# is missing.
# Usage: deps_script_test.sh SOURCE_DIR
set -eu
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "deps script test: $*" >&2
  exit 1
}
mkdir "$work/bin"
# Every package is missing unless $INSTALLED is set.
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
[ -n "${INSTALLED:-}" ] && printf 'install ok installed'
exit 0
STUB
# Talks as apt does, and fails to install when $BROKEN is set.
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$CALLS"
echo "Selecting previously unselected package cmake."
echo "Unpacking cmake (3.25.1-1) ..." >&2
[ "$1" = install ] && [ -n "${BROKEN:-}" ] && { echo "E: Unable to locate package ninja-build" >&2; exit 100; }
exit 0
STUB
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin/"*
run_packages=$(sed -n 's/^run_packages="\(.*\)"$/\1/p' "$source/scripts/deps.sh")
[ -n "$run_packages" ] || fail "no run_packages in deps.sh"

deps() {
  status=0
  env PATH="$work/bin:/usr/bin:/bin" CALLS="$work/calls" "$@" sh "$source/scripts/deps.sh" run >"$work/out" 2>&1 ||
    status=$?
}

deps
[ "$status" -eq 0 ] || fail "an installation that worked ended with status $status: $(cat "$work/out")"
[ "$(cat "$work/out")" = "installing: $run_packages" ] || fail "an installation that worked printed:
$(cat "$work/out")"
[ "$(cat "$work/calls")" = "apt-get update -qq
apt-get install -y -qq $run_packages" ] || fail "apt-get was run as: $(cat "$work/calls")"

deps BROKEN=1
[ "$status" -eq 1 ] || fail "a failed installation ended with status $status"
grep -qx "installing: $run_packages" "$work/out" || fail "a failed installation did not name the packages"
grep -qx "E: Unable to locate package ninja-build" "$work/out" && grep -qx "Unpacking cmake (3.25.1-1) ..." "$work/out" ||
  fail "a failed installation did not show apt's output: $(cat "$work/out")"

rm "$work/calls"
deps INSTALLED=1
[ "$status" -eq 0 ] && [ ! -s "$work/out" ] && [ ! -e "$work/calls" ] ||
  fail "with nothing missing: status $status, printed: $(cat "$work/out")"
