#!/usr/bin/env bash
# The bash completion and the man page of vetra-host: the completion offers
# every option that "vetra-host COMMAND --help" lists, and the values of
# --filter, --sort, DIR and -o; the man page formats without a warning and
# names every command and option.
#   host_docs_test.sh COMPLETION MAN_PAGE VETRA_HOST
set -uo pipefail
completion="$1" manpage="$2" host="$3"
source "$completion"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/Letters" "$scratch/Lists"
touch "$scratch/Letter.txt"
failures=0

# Completes the words given (the last one is completed) and prints COMPREPLY.
complete_words() {
  COMP_WORDS=(vetra-host "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _vetra_host
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}

expect() {  # expect WANTED WORDS...: WANTED is the sorted replies, space-separated
  local wanted="$1"; shift
  local got; got="$(complete_words "$@")"
  if [ "$got" != "$wanted" ]; then
    echo "FAIL: vetra-host $*<TAB>: got '$got', wanted '$wanted'"
    failures=$((failures + 1))
  fi
}

expect "check gallery get-path help list previews set-path " ""
expect "gallery get-path " g
expect " " previews --jobs ""  # a number: nothing to offer
expect "--help --plugin --verbose --version " --
expect "list " --plugin lib.so li
expect "All " list --filter A
expect "name " gallery --sort ""
expect "check gallery get-path help list previews set-path " help ""
expect "$scratch/Letters $scratch/Lists " list "$scratch/L"
expect "$scratch/Letter.txt $scratch/Letters $scratch/Lists " gallery -o "$scratch/L"
expect "$scratch/Letter.txt $scratch/Letters $scratch/Lists " list --since "$scratch/L"

warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 "$manpage" 2>&1 >/dev/null)"
if [ -n "$warnings" ]; then
  echo "FAIL: the man page formats with warnings:"; echo "$warnings"
  failures=$((failures + 1))
fi
page="$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$manpage" 2>/dev/null)"

# Every option of every command, as its --help lists it.
commands="$("$host" --help | sed -n '/^Commands:/,/^$/p' | awk 'NF > 1 {print $1}')"
[ -n "$commands" ] || { echo "FAIL: no commands in vetra-host --help"; failures=$((failures + 1)); }
for command in $commands; do
  offered=" $(complete_words "$command" -) "
  case " $(complete_words "") " in
    *" $command "*) ;;
    *) echo "FAIL: the command $command is not completed"; failures=$((failures + 1)) ;;
  esac
  grep -q -- "^       $command" <<<"$page" ||
    { echo "FAIL: the man page has no entry for $command"; failures=$((failures + 1)); }
  for option in $("$host" "$command" --help | grep -oE '^  (-[a-z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    case "$offered" in
      *" $option "*) ;;
      *) echo "FAIL: $command offers no $option"; failures=$((failures + 1)) ;;
    esac
    grep -q -- "$option" <<<"$page" ||
      { echo "FAIL: the man page does not mention $option"; failures=$((failures + 1)); }
  done
done
[ "$failures" -eq 0 ] && echo "completion and man page: all cases pass"
exit $((failures > 0))
