#!/usr/bin/env bash
# The bash completion of vetra-host in a real interactive bash, in a terminal
# that tmux (on a server of its own) holds: a folder name with blanks is
# completed whole and quoted as readline inserts it, however the curator has
# begun to type it (plain, after a backslash, inside quotes).
#   host_completion_test.sh COMPLETION
set -uo pipefail
completion="$(realpath "$1")"
if ! command -v tmux >/dev/null; then
  echo "SKIPPED: tmux is not installed (scripts/install-deps installs it)"
  exit 77
fi
scratch="$(mktemp -d)"
socket="$scratch/tmux.socket"
# The server and the shell in it are this test's own; its socket names them.
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$scratch"' EXIT
mkdir -p "$scratch/work/Briefe und Schreiben" "$scratch/work/Berichte" \
  "$scratch/work/Mein Ordner" "$scratch/home"
touch "$scratch/work/Mein Ordner/Seite eins.html"
failures=0

# A shell that reads no start-up file of the machine or the user, with a
# prompt that is easy to find.
tmux -S "$socket" -f /dev/null new-session -d -x 200 -y 20 -c "$scratch/work" \
  env -i HOME="$scratch/home" PATH="$PATH" TERM=xterm LC_ALL=C.UTF-8 PS1='$ ' \
  bash --norc --noprofile -i
tmux -S "$socket" send-keys "source '$completion'" Enter

# The pane's last prompt line once it is no longer `before` (or after 10 s)
# and has stopped changing: on a busy machine the shell may take its time.
last_line() {
  local before="$1" screen previous="" tries
  for tries in $(seq 100); do
    screen="$(tmux -S "$socket" capture-pane -p | grep '^\$ ' | tail -1)"
    [ "$screen" != "$before" ] && [ "$screen" = "$previous" ] && break
    previous="$screen"
    sleep 0.1
  done
  printf '%s' "$screen"
}

# expect TYPED WANTED: types TYPED, presses Tab, and compares the line
# (tmux leaves out the blanks at its end).
expect() {
  local typed="$1" wanted="$2" got
  tmux -S "$socket" send-keys -l "$typed"
  tmux -S "$socket" send-keys Tab
  got="$(last_line "\$ $typed")"
  if [ "$got" != "\$ $wanted" ]; then
    echo "FAIL: $typed<TAB>: got '$got', wanted '\$ $wanted'"
    failures=$((failures + 1))
  fi
  tmux -S "$socket" send-keys C-u  # an empty line for the next case
}

last_line "" >/dev/null  # the shell is up
expect 'vetra-host list Bri' 'vetra-host list Briefe\ und\ Schreiben/'
expect 'vetra-host list Briefe\ u' 'vetra-host list Briefe\ und\ Schreiben/'
# Inside quotes readline closes them before the folder's slash: one word all
# the same, which the next completion reads on from.
expect 'vetra-host check "Bri' 'vetra-host check "Briefe und Schreiben"/'
expect "vetra-host previews 'Mein" "vetra-host previews 'Mein Ordner'/"
expect "vetra-host gallery -o 'Mein Ordner'/S" 'vetra-host gallery -o Mein\ Ordner/Seite\ eins.html'
expect 'vetra-host gallery -o Mein\ Ordner/S' 'vetra-host gallery -o Mein\ Ordner/Seite\ eins.html'
expect 'vetra-host list --filter Sp' 'vetra-host list --filter Spreadsheet'

[ "$failures" -eq 0 ] && echo "completion in an interactive bash: all cases pass"
exit $((failures > 0))
