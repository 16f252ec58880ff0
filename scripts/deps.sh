#!/bin/sh
# Installs the Debian packages addrlist needs, where they are missing:
# `deps.sh run` what building and running need, `deps.sh test` (the
# default) that and what the tests, benchmarks and packaging need besides.
set -eu
run_packages="g++ cmake ninja-build pkg-config libncurses-dev libcurl4-openssl-dev libexpat1-dev"
test_packages="clang clang-tidy libclang-rt-14-dev libgtest-dev libbenchmark-dev tmux groff-base dpkg-dev lintian locales systemd
  abook python3-vobject khard util-linux radicale xandikos vdirsyncer python3-bcrypt apache2-utils curl git
  php-cli php-sabre-dav php-sqlite3 davical postgresql cyrus-imapd cyrus-caldav sasl2-bin"
case "${1:-test}" in
  run) packages="$run_packages" ;;
  test) packages="$run_packages $test_packages" ;;
  *) echo "usage: $0 [run|test]" >&2; exit 2 ;;
esac
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
# One line while it installs; apt's and dpkg's own only when it fails.
echo "installing:$missing" >&2
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing; } >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
