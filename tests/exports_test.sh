#!/usr/bin/env bash
# Checks the names the plug-in exports: executeJson and the C entry point
# (vetra_dt_execute, vetra_dt_free) under their plain names, the
# two Boost.DLL aliases as data in the "boostdll" section, the plug-in
# object's operations, and nothing else.
# usage: exports_test.sh LIBRARY NM OBJDUMP
set -euo pipefail
lib="$1" nm="$2" objdump="$3"
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# "TYPE NAME" of every defined dynamic symbol, names demangled.
mapfile -t symbols < <("$nm" -D --defined-only --demangle "$lib" | awk '{ $1 = ""; sub(/^ /, ""); print }' | sort -u)

expected=(
  "T Vetra::DocumentTemplate::DocumentTemplatePlugin::create()"
  "T Vetra::DocumentTemplate::DocumentTemplatePlugin::executeRequest(char const*, unsigned long)"
  "T Vetra::DocumentTemplate::DocumentTemplatePlugin::getResultLength()"
  "T Vetra::DocumentTemplate::DocumentTemplatePlugin::getResultString()"
  "T Vetra::DocumentTemplate::DocumentTemplatePlugin::~DocumentTemplatePlugin()"
  "T executeJson"
  "T vetra_dt_execute"
  "T vetra_dt_free"
  "V VetraExecuteJsonRequest"
  "V createRequestBuffer"
)
actual="$(printf '%s\n' "${symbols[@]}")"
wanted="$(printf '%s\n' "${expected[@]}" | sort -u)"
if [ "$actual" != "$wanted" ]; then
  fail "exported symbols differ from the expected set"
  diff <(echo "$wanted") <(echo "$actual") >&2 || true
fi

# The C names unmangled, as they stand in the symbol table.
for name in executeJson vetra_dt_execute vetra_dt_free; do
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
