#!/bin/sh
# The sync's peak memory (the largest resident set, /usr/bin/time's %M)
# when the listing's answer never ends: tests/fake_dav.py in its "endless"
# mode sends a 207 whose one card grows without end, and the sync stops at
# its 256 MiB answer limit. usage: bench/sync_endless_memory.sh [ADDRLIST]
# (default build-bench/addrlist). Needs python3.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
addrlist=$(realpath "${1:-$here/build-bench/addrlist}")
[ -x "$addrlist" ] || { echo "no $addrlist: build it first (see bench/README.md)" >&2; exit 2; }

work=$(mktemp -d /tmp/addrlist-endless-bench-XXXXXX)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

/usr/bin/python3 "$here/tests/fake_dav.py" "$work" >"$work/log" 2>&1 &
server=$!
for _ in $(seq 100); do [ -f "$work/port" ] && break; sleep 0.1; done
[ -f "$work/port" ] || { cat "$work/log" >&2; exit 1; }
book="http://127.0.0.1:$(cat "$work/port")/book/"
printf 'machine 127.0.0.1 login alice password not-for-others\n' >"$work/netrc"
sync() { env NETRC="$work/netrc" /usr/bin/time -f %M -o "$work/peak" "$addrlist" "$@" "$work/people.dat" 2>"$work/err"; }

sync --sync="$book" || { cat "$work/err" >&2; exit 1; }
echo "first sync of 3 cards: peak $(cat "$work/peak") KiB" >&2
echo endless >"$work/mode"
start=$(date +%s.%N)
if sync --sync; then echo "the endless answer was taken whole" >&2; exit 1; fi
grep -q "larger than 256 MiB" "$work/err" || { cat "$work/err" >&2; exit 1; }
awk -v kib="$(tail -n 1 "$work/peak")" -v from="$start" -v to="$(date +%s.%N)" \
  'BEGIN { printf "endless answer, cut at 256 MiB: peak %.1f MiB (goal <= 64 MiB), %.1f s\n", kib / 1024, to - from }'
