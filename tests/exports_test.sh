#!/usr/bin/env bash
# Checks the names the plug-in exports: executeJson and the C entry point
# (vetra_dt_execute, vetra_dt_free, vetra_dt_set_log_echo, vetra_dt_version)
# under their plain names, the two Boost.DLL aliases as data in the
# "boostdll" section, and nothing else: no member of the plug-in object's
# class, and no name that the installed headers do not declare.
# usage: exports_test.sh LIBRARY NM OBJDUMP HEADER-FOLDER
set -euo pipefail
lib="$1" nm="$2" objdump="$3" headers="$4"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# "TYPE NAME" of every defined dynamic symbol, names demangled.
mapfile -t symbols < <("$nm" -D --defined-only --demangle "$lib" | awk '{ $1 = ""; sub(/^ /, ""); print }' | sort -u)

expected=(
  "T executeJson"
  "T vetra_dt_execute"
  "T vetra_dt_free"
  "T vetra_dt_set_log_echo"
  "T vetra_dt_version"
  "V VetraExecuteJsonRequest"
  "V createRequestBuffer"
)
actual="$(printf '%s\n' "${symbols[@]}")"
wanted="$(printf '%s\n' "${expected[@]}" | sort -u)"
if [ "$actual" != "$wanted" ]; then
  fail "exported symbols differ from the expected set"
  diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi

# Every exported name is declared in an installed header: a function by its
# declaration, an alias by its quoted name.
for entry in "${symbols[@]}"; do
  name="${entry#* }"
  case "$entry" in
    "V "*) pattern="\"$name\"" ;;
    *) pattern="[ *]$name\(" ;;
  esac
  grep -qE "$pattern" "$headers"/*.h || fail "$name is exported but no header in $headers declares it"
done

# The C names unmangled, as they stand in the symbol table.
for name in executeJson vetra_dt_execute vetra_dt_free vetra_dt_set_log_echo vetra_dt_version; do
  "$nm" -D --defined-only "$lib" | grep -qE "^[0-9a-f]+ T $name\$" || fail "$name is not exported unmangled"
done

# Each alias is a pointer-sized object in the "boostdll" section.
for alias in createRequestBuffer VetraExecuteJsonRequest; do
  # objdump -T: address, flags, section, size, version, name.
  line="$("$objdump" -T "$lib" | awk -v name="$alias" '$NF == name')"
  section="$(awk '{ for (i = 2; i < NF; ++i) if ($i !~ /^[a-zA-Z][a-zA-Z]?$/) { print $i; exit } }' <<<"$line")"
  size="$(awk '{ print $(NF - 2) }' <<<"$line")"
  [ "$section" = "boostdll" ] || fail "$alias is in section '${section:-none}', not boostdll: $line"
  [ "$((16#${size:-0}))" -eq 8 ] || fail "$alias is not pointer-sized: $line"
done

[ "$status" -eq 0 ] && echo "exports: ok"
exit "$status"
