#!/bin/sh
# A manual page: groff finds nothing to warn about; its sections are those
# a reader looks for, SECTIONS, in the order of man-pages(7); and, when a
# PROGRAM is given, every command of its EXAMPLES, run as written with the
# built program, ends with status 0.
# Usage: manual_page_test.sh PAGE SECTIONS [PROGRAM FIXTURES]
set -eu
page=$1
expected=$2
program=${3:-}
fixtures=${4:-}
fail() {
  echo "manual page test: $*" >&2
  exit 1
}
warnings=$(groff -man -ww -z "$page" 2>&1) || true
[ -z "$warnings" ] || fail "groff -man -ww -z $page:
$warnings"

sections=$(sed -n 's/^\.SH "*\([^"]*\)"*$/\1/p' "$page" | tr '\n' '/')
[ "$sections" = "$expected" ] || fail "the sections are $sections, not $expected"
[ -n "$program" ] || exit 0

# The examples as a reader sees them: the lines after "$ " in the rendered
# EXAMPLES section.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
MANWIDTH=200 groff -man -Tascii -P-cbou -rLL=200n "$page" 2>/dev/null |
  sed -n '/^EXAMPLES$/,/^SEE ALSO$/p' | sed -n 's/^ *\$ //p' >"$work/examples"
[ -s "$work/examples" ] || fail "EXAMPLES shows no command"

# The files the examples name: a data file with a Müller in a Straße, and
# a Google and an Outlook export.
mkdir "$work/bin" "$work/run"
ln -s "$program" "$work/bin/addrlist"
cp "$fixtures/google.csv" "$fixtures/outlook.csv" "$work/run/"
printf 'J\201rgen\0\0\0\0\0\0\0\0\0M\201ller\0\0\0\0\0\0\0\0\0Hauptstra\341e 1' >"$work/run/addresses.dat"
head -c $((122 - $(wc -c <"$work/run/addresses.dat"))) /dev/zero >>"$work/run/addresses.dat"

count=0
while IFS= read -r command; do
  count=$((count + 1))
  (cd "$work/run" && PATH="$work/bin:$PATH" timeout 30 sh -c "$command" </dev/null >"$work/out" 2>&1) ||
    fail "the example '$command' failed: $(cat "$work/out")"
done <"$work/examples"
echo "$count examples ran" >&2
