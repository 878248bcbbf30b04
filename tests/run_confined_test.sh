#!/usr/bin/env bash
# scripts/run-confined's report of what a confined command wrote outside its
# writable folders (-n NAME -o FILE), the check after each fuzzer: a file of
# that name that another program writes meanwhile, where the command could
# not write, is not in it; one that the command writes after breaking out of
# the confinement is; the command's exit status comes through either way.
#   run_confined_test.sh RUN_CONFINED
set -uo pipefail
run_confined="$(realpath "$1")"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# confined CASE COMMAND: runs COMMAND (a bash script) confined, with
# $scratch/CASE/work writable and the rest of $scratch/CASE read-only, while
# "another program" (this script) writes default.png into
# $scratch/CASE/other and into $scratch/CASE/work/nested once COMMAND has
# said so by making work/started; COMMAND waits for work/go. Sets status.
confined() {
  local case="$scratch/$1" command="$2"
  mkdir -p "$case/work" "$case/other"
  (cd "$case" && timeout 60 "$run_confined" -r "$case" -w "$case/work" \
    -n default.png -o "$case/report" -- bash -c "$command") &
  local confined_pid=$! waited=0
  while [ ! -e "$case/work/started" ] && [ "$waited" -lt 600 ] && kill -0 "$confined_pid" 2>/dev/null; do
    sleep 0.05
    waited=$((waited + 1))
  done
  mkdir -p "$case/work/nested"
  touch "$case/other/default.png" "$case/work/nested/default.png" "$case/work/go"
  wait "$confined_pid"
  status=$?
}

"$run_confined" -- true
if [ $? -eq 125 ]; then
  echo "SKIPPED: run-confined cannot make a private mount namespace here"
  exit 0
fi

wait_for_go='touch work/started; while [ ! -e work/go ]; do sleep 0.05; done'

# Writes only inside its writable folder, while the other program writes
# beside it: nothing escaped.
confined inside "$wait_for_go; touch work/default.png; exit 3"
[ "$status" -eq 3 ] || fail "the command's exit status 3 came back as $status"
[ -e "$scratch/inside/other/default.png" ] || fail "the other program's file is missing"
if [ -s "$scratch/inside/report" ]; then
  fail "reported what the command could not have written: $(cat "$scratch/inside/report")"
fi
# A file it tried to write outside its writable folder is not there, and not
# reported.
confined refused "$wait_for_go; mkdir -p escaped && touch escaped/default.png; exit 0"
[ "$status" -eq 0 ] || fail "the command's exit status 0 came back as $status"
[ ! -e "$scratch/refused/escaped" ] || fail "the command wrote outside its writable folder"
[ ! -s "$scratch/refused/report" ] || fail "reported a file that is not there: $(cat "$scratch/refused/report")"

# Makes the read-only folder around it writable again (as root in its
# namespace it may) and writes there: reported.
confined escaped "$wait_for_go; mount -o remount,bind,rw \"\$PWD\" && mkdir escaped && touch escaped/default.png"
[ "$status" -eq 0 ] || fail "the escaping command failed ($status)"
grep -qx "$scratch/escaped/escaped/default.png" "$scratch/escaped/report" ||
  fail "the escape is not reported: '$(cat "$scratch/escaped/report")'"

[ "$failures" -eq 0 ] && echo "run-confined: all cases passed"
[ "$failures" -eq 0 ]
