#!/bin/sh
# The manual page: groff finds nothing to warn about, and it has every
# section a reader looks for.
# Usage: manual_page_test.sh PAGE
set -eu
page=$1
warnings=$(groff -man -ww -z "$page" 2>&1) || true
if [ -n "$warnings" ]; then
  echo "groff -man -ww -z $page:" >&2
  echo "$warnings" >&2
  exit 1
fi
for section in NAME SYNOPSIS DESCRIPTION COMMANDS KEYS OPTIONS FILES ENVIRONMENT "EXIT STATUS" "SEE ALSO"; do
  grep -qx "\.SH \"*$section\"*" "$page" || {
    echo "$page has no section $section" >&2
    exit 1
  }
done
