#!/usr/bin/env bash
# The DLL's export table holds exactly CreateBonDriver and CreateBonStruct,
# undecorated (no leading underscore, no "@N" of stdcall) and in the table's
# own sorted order; its imports are only DLLs that every Windows system of its
# architecture has: no mingw runtime, no curl, no C++ runtime DLL beside it.
#
# Usage: dll_tables.sh OBJDUMP DLL
set -eu
objdump="$1" dll="$2"
tables="$("$objdump" -p "$dll")"
status=0
exports="$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$tables" |
  sed -n 's/^\s*\[ *[0-9]*\] //p' | paste -sd ' ')"
if [ "$exports" != "CreateBonDriver CreateBonStruct" ]; then
  echo "exports are not exactly CreateBonDriver CreateBonStruct: $exports" >&2
  status=1
fi
allowed=" ADVAPI32.dll bcrypt.dll CRYPT32.dll KERNEL32.dll msvcrt.dll WS2_32.dll USER32.dll "
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$tables")"
[ -n "$imports" ] || { echo "no import table read from $dll" >&2; status=1; }
for name in $imports; do
  case "$allowed" in
    *" $name "*) ;;
    *)
      echo "imports a non-system DLL: $name" >&2
      status=1
      ;;
  esac
done
[ "$status" -ne 0 ] || echo "exports: $exports; imports: $(paste -sd ' ' <<<"$imports")"
exit "$status"
