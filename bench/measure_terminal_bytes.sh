#!/bin/sh
# Bytes the terminal backend writes, as tmux receives them from the pane:
# the first full main screen, one character typed into the selection box,
# a key that changes nothing (Ins), and the exit (10 Enter, with no file
# current) to the end of the program.
# Usage: bench/measure_terminal_bytes.sh [BINARY] [TERM...]
# BINARY defaults to build-bench/addrlist, else build-test/addrlist.
# KEEP=1 keeps the captured bytes and says where they are.
set -eu

binary=${1:-}
[ $# -gt 0 ] && shift
if [ -z "$binary" ]; then
  binary=build-bench/addrlist
  [ -x "$binary" ] || binary=build-test/addrlist
fi
binary=$(realpath "$binary")
terms=${*:-xterm-256color tmux-256color screen-256color linux}
command -v tmux >/dev/null || { echo "tmux is needed (apt-get install tmux)" >&2; exit 1; }

socket=addrlist-bytes-$$
work=$(mktemp -d)
cleanup() {
  path=$(t display -p '#{socket_path}' 2>/dev/null || true)
  t kill-server 2>/dev/null || true
  [ -z "$path" ] || rm -f "$path"  # tmux leaves its socket behind
  if [ -n "${KEEP:-}" ]; then echo "captures in $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT
t() { tmux -L "$socket" -f /dev/null "$@"; }

size() { wc -c < "$1" | tr -d ' '; }

# Waits until the pane shows $2 and the capture file $1 has stopped growing.
settle() {
  tries=0
  until t capture-pane -p -t "$session" | grep -qF -- "$2"; do
    tries=$((tries + 1)); [ $tries -lt 100 ] || { echo "timed out waiting for: $2" >&2; exit 1; }
    sleep 0.05
  done
  last=-1
  while [ "$(size "$1")" != "$last" ]; do last=$(size "$1"); sleep 0.3; done
}

# Waits until the program in the pane has ended and the capture file $1 has stopped growing.
settle_end() {
  tries=0
  until [ "$(t display -p -t "$session" '#{pane_dead}')" = 1 ]; do
    tries=$((tries + 1)); [ $tries -lt 100 ] || { echo "timed out waiting for the end" >&2; exit 1; }
    sleep 0.05
  done
  last=-1
  while [ "$(size "$1")" != "$last" ]; do last=$(size "$1"); sleep 0.3; done
}

t set -g status off \; set -g remain-on-exit on \; new-session -d -s keep "sleep 100000"  # keeps the server between runs
printf '%-16s %12s %12s %12s %12s\n' TERM "full screen" "one char" "no change" "exit"
for term in $terms; do
  session=bytes-$term
  out=$work/$term.bin
  : > "$out"
  # The program waits for the pipe to be in place before it starts.
  t new-session -d -s "$session" -x 80 -y 25 \
    "tmux -L $socket wait-for go; exec env TERM=$term '$binary'"
  t pipe-pane -t "$session" "cat >> '$out'"
  t wait-for -S go
  settle "$out" "Select Number of Choice:"
  full=$(size "$out")
  t send-keys -t "$session" 5
  settle "$out" "Choice:  5"
  typed=$(( $(size "$out") - full ))
  before=$(size "$out")
  t send-keys -t "$session" IC
  settle "$out" "Choice:  5"
  unchanged=$(( $(size "$out") - before ))
  t send-keys -t "$session" BSpace 1 0
  settle "$out" "Choice:  10"
  before=$(size "$out")
  t send-keys -t "$session" Enter
  settle_end "$out"
  ended=$(( $(size "$out") - before ))
  printf '%-16s %12s %12s %12s %12s\n' "$term" "$full" "$typed" "$unchanged" "$ended"
  t kill-session -t "$session"
done
