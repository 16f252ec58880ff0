#!/bin/sh
# The sync's speed beside vdirsyncer's and curl's, on one book of 10 000
# cards on Radicale (127.0.0.1), in interleaved rounds of the same run:
#
#   vdirsyncer's first sync into an empty vdir, and its sync with nothing changed;
#   addrlist's first sync into a missing file, and its sync with nothing changed;
#   curl's sync-collection REPORT plus one addressbook-multiget of every card.
#
# Prints each measure's median and range, addrlist's peak memory, and the
# ratios the goals are set in. usage: bench/sync_bench.sh [ADDRLIST [ROUNDS [CARDS]]]
# (default build-bench/addrlist, 5 rounds, 10000 cards). Needs radicale,
# vdirsyncer, curl, htpasswd (apache2-utils) and python3-bcrypt.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
addrlist=$(realpath "${1:-$here/build-bench/addrlist}")
rounds=${2:-5}
cards=${3:-10000}
[ -x "$addrlist" ] || { echo "no $addrlist: build it first (see bench/README.md)" >&2; exit 2; }

work=$(mktemp -d /tmp/addrlist-sync-bench-XXXXXX)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# ---- Radicale with a bcrypt login of cost 5, on a port of the system's choosing
password=bench-password
htpasswd -B -C 5 -b -c "$work/users" bench "$password" 2>/dev/null
cat >"$work/config" <<EOF
[server]
hosts = 127.0.0.1:0
[auth]
type = htpasswd
htpasswd_filename = $work/users
htpasswd_encryption = bcrypt
delay = 0
[storage]
filesystem_folder = $work/collections
[web]
type = none
[logging]
level = info
EOF
/usr/bin/python3 -m radicale -C "$work/config" >"$work/radicale.log" 2>&1 &
server=$!
port=""
for _ in $(seq 300); do
  port=$(sed -n "s/.*Listening on '\[127\.0\.0\.1\]:\([0-9]*\)'.*/\1/p" "$work/radicale.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/radicale.log" >&2; exit 1; }
book="http://127.0.0.1:$port/bench/book/"
printf 'machine 127.0.0.1 login bench password %s\n' "$password" >"$work/netrc"
elapsed() { awk -v from="$1" -v to="$(date +%s.%N)" 'BEGIN { printf "%.3f\n", to - from }'; }
dav() { curl -sS -f --max-time 900 --netrc-file "$work/netrc" "$@"; }

dav -X MKCOL -H 'Content-Type: application/xml' --data-binary @- "$book" >/dev/null <<'EOF'
<?xml version="1.0" encoding="utf-8"?>
<D:mkcol xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:carddav"><D:set><D:prop><D:resourcetype><D:collection/><C:addressbook/></D:resourcetype></D:prop></D:set></D:mkcol>
EOF

# ---- The book: one PUT of all the cards to the book's URL
awk -v n="$cards" 'BEGIN {
  split("Ann Bob Chen Dara Emil Fay Goran Hana Ivo Jun", given, " ")
  for (i = 0; i < n; i++) {
    g = given[i % 10 + 1]; f = sprintf("Family%05d", i); d = sprintf("%05d", i)
    printf "BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Apple Inc.//iPhone OS 17.4.1//EN\r\n"
    printf "N:%s;%s;;;\r\nFN:%s %s\r\nTEL;type=CELL;type=VOICE;type=pref:555 %s\r\n", f, g, g, f, d
    printf "TEL;type=WORK:555 9%s\r\nEMAIL;type=INTERNET:%s%s@example.org\r\n", d, g, d
    printf "ADR;type=HOME:;;%d Main Street;Springfield;IL;62704;USA\r\nUID:bulk-%s\r\nEND:VCARD\r\n", i, d
  }
}' >"$work/book.vcf"
start=$(date +%s.%N)
dav -X PUT -H 'Content-Type: text/vcard' --data-binary @"$work/book.vcf" "$book" >/dev/null
echo "loaded $cards cards in $(elapsed "$start") s" >&2

# ---- The measures
seconds() {  # runs "$@" quietly; prints how long it took; fails with it
  t0=$(date +%s.%N)
  "$@" >"$work/out" 2>&1 || { cat "$work/out" >&2; return 1; }
  elapsed "$t0"
}

vdirsyncer_first() {
  rm -rf "$work/vdir" "$work/vstatus"
  mkdir -p "$work/vdir" "$work/vstatus"
  cat >"$work/vdirsyncer.conf" <<EOF
[general]
status_path = "$work/vstatus/"
[pair book]
a = "here"
b = "there"
collections = null
[storage here]
type = "filesystem"
path = "$work/vdir/"
fileext = ".vcf"
[storage there]
type = "carddav"
url = "$book"
username = "bench"
password = "$password"
EOF
  vdirsyncer -c "$work/vdirsyncer.conf" discover book >/dev/null 2>&1
  seconds vdirsyncer -c "$work/vdirsyncer.conf" sync
}
vdirsyncer_again() { seconds vdirsyncer -c "$work/vdirsyncer.conf" sync; }

# On a loaded machine Radicale can take longer than the sync's 30 s of
# silence to start its answer for 10 000 cards; the benchmark measures
# speed, so it gives the server as long as vdirsyncer and curl get: it runs
# the sync's test build beside ADDRLIST, whose silence can be set.
stepped=$(dirname "$addrlist")/addrlist_sync_stepped
[ -x "$stepped" ] || { echo "no $stepped: build it first (see bench/README.md)" >&2; exit 2; }
# Each run also notes its peak memory (the largest resident set).
addrlist_sync() { seconds /usr/bin/time -f %M -o "$work/peak" env NETRC="$work/netrc" ADDRLIST_SYNC_SILENCE=900 "$stepped" "$@"; }
peak() { tail -n 1 "$work/peak"; }
addrlist_first() {
  rm -f "$work/people.dat" "$work/people.dat.sync"
  addrlist_sync --sync="$book" "$work/people.dat"
}
addrlist_again() { addrlist_sync --sync "$work/people.dat"; }

listing='<?xml version="1.0" encoding="utf-8"?>
<d:sync-collection xmlns:d="DAV:"><d:sync-token/><d:sync-level>1</d:sync-level><d:prop><d:getetag/></d:prop></d:sync-collection>'
curl_report() {
  seconds dav -X REPORT -H 'Depth: 0' -H 'Content-Type: application/xml' --data-binary "$listing" -o "$work/listing.xml" "$book"
}
curl_multiget() {
  {
    printf '<?xml version="1.0" encoding="utf-8"?>\n<c:addressbook-multiget xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:carddav"><d:prop><d:getetag/><c:address-data/></d:prop>'
    grep -o '<[a-zA-Z0-9]*:*href>[^<]*\.vcf</[a-zA-Z0-9]*:*href>' "$work/listing.xml" | sed 's/<[^>]*>//g; s/.*/<d:href>&<\/d:href>/'
    printf '</c:addressbook-multiget>\n'
  } >"$work/multiget.xml"
  seconds dav -X REPORT -H 'Depth: 1' -H 'Content-Type: application/xml' --data-binary @"$work/multiget.xml" \
    -o "$work/cards.xml" "$book"
}

# Radicale builds its caches of a new book on the first listing of each
# kind (a sync-collection REPORT took 95 s, a PROPFIND 180 s, on a loaded
# machine); whoever came first would pay for them, so they are built before
# the rounds.
curl_report >/dev/null
dav -X PROPFIND -H 'Depth: 1' -H 'Content-Type: application/xml' \
  --data '<d:propfind xmlns:d="DAV:"><d:prop><d:getetag/></d:prop></d:propfind>' -o /dev/null "$book"

for round in $(seq "$rounds"); do
  vf=$(vdirsyncer_first)
  vn=$(vdirsyncer_again)
  af=$(addrlist_first)
  afm=$(peak)
  records=$(($(stat -c %s "$work/people.dat") / 122))
  [ "$records" -eq "$cards" ] || { echo "addrlist's first sync gave $records records, not $cards" >&2; exit 1; }
  an=$(addrlist_again)
  anm=$(peak)
  cr=$(curl_report)
  cm=$(curl_multiget)
  echo "$vf $vn $af $an $cr $cm $afm $anm" >>"$work/rounds"
  echo "round $round: vdirsyncer first $vf s, again $vn s; addrlist first $af s ($afm KiB), again $an s ($anm KiB);" \
    "curl REPORT $cr s + multiget $cm s" >&2
done

# ---- Medians, ranges, ratios
awk -v rounds="$rounds" '
function median(column,   i, n, v, t) {
  n = 0
  for (i = 1; i <= NR; i++) v[++n] = value[i, column]
  for (i = 1; i <= n; i++) for (t = i + 1; t <= n; t++) if (v[t] < v[i]) { x = v[i]; v[i] = v[t]; v[t] = x }
  low[column] = v[1]; high[column] = v[n]
  return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
{ for (c = 1; c <= 6; c++) value[NR, c] = $c; value[NR, 7] = $5 + $6; value[NR, 8] = $7 / 1024; value[NR, 9] = $8 / 1024 }
END {
  split("vdirsyncer, first sync into an empty vdir|vdirsyncer, sync with nothing changed|addrlist, first sync into a missing file|addrlist, sync with nothing changed|curl, sync-collection REPORT|curl, addressbook-multiget of every card|curl, REPORT + multiget", name, "|")
  printf "medians of %d interleaved rounds (range):\n", rounds
  for (c = 1; c <= 7; c++) { m[c] = median(c); printf "  %-45s %7.2f s (%.2f-%.2f)\n", name[c], m[c], low[c], high[c] }
  m[8] = median(8); m[9] = median(9)
  printf "  %-45s %7.1f MiB (%.1f-%.1f; goal <= 40 MiB)\n", "addrlist, first sync: peak memory", m[8], low[8], high[8]
  printf "  %-45s %7.1f MiB (%.1f-%.1f)\n", "addrlist, nothing changed: peak memory", m[9], low[9], high[9]
  printf "ratios:\n"
  printf "  addrlist nothing changed / vdirsyncer nothing changed  %.4f (goal <= 0.05)\n", m[4] / m[2]
  printf "  addrlist first / vdirsyncer first                      %.4f (goal <= 0.333)\n", m[3] / m[1]
  printf "  addrlist first / curl REPORT + multiget                %.4f (goal <= 1.5)\n", m[3] / m[7]
}' "$work/rounds"
