#!/bin/sh
# Installs what building and testing addrlist needs, where it is missing.
set -eu
packages="g++ cmake ninja-build pkg-config libncurses-dev libgtest-dev libbenchmark-dev tmux abook python3-vobject"
missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing" >&2
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq $missing
