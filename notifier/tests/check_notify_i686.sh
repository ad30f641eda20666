#!/usr/bin/env bash
# The 32-bit notifier plug-in as a host sees it: export directory named NotifyKVC.dll, ordinals 1-6
# with undecorated names, stdcall returns popping the listed argument bytes, system imports only.
set -euo pipefail
dll="$1"
od=i686-w64-mingw32-objdump
[ -f "$dll" ] || { echo "missing $dll"; exit 1; }
headers=$($od -p "$dll")
grep -q 'file format pei-i386' <<<"$headers" || { echo "not a PE32 i386 image"; exit 1; }
grep -qE '^Name\s+[0-9a-f]+ NotifyKVC\.dll$' <<<"$headers" || { echo "export directory not named NotifyKVC.dll"; exit 1; }
grep -q 'Ordinal Base 1$' <<<"$headers" || { echo "ordinal base is not 1"; exit 1; }

imports=$(grep -E '^\s+DLL Name:' <<<"$headers" | awk '{print tolower($3)}' | sort -u)
bad=$(grep -vE '^(kernel32|user32|shell32|msvcrt|ntdll)\.dll$' <<<"$imports" || true)
[ -z "$bad" ] || { echo "imports non-system DLLs: $bad"; exit 1; }

base=$(awk '/^ImageBase/ {print $2}' <<<"$headers")
# name  ordinal  expected return
expect='InitializeNotifyDll 1 ret $0x4
GetDisplayPict 2 ret $0x8
GetDisplayText 3 ret $0x8
Execute 4 ret $0x4
ShowContextMenu 5 ret $0x4
FinalizeNotifyDll 6 ret'
count=$(awk '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && NF==0 {on=0} on' <<<"$headers" | wc -l)
[ "$count" -eq 6 ] || { echo "expected 6 names, found $count"; exit 1; }
while read -r name ordinal ret; do
  # objdump lists names with 0-based indexes into the address table; the ordinal is index + base.
  index=$(awk -v n="$name" '/^\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && $NF==n {if (match($0, /\[ *[0-9]+\]/)) print substr($0, RSTART + 1, RLENGTH - 2) + 0}' <<<"$headers" | head -1)
  [ -n "$index" ] || { echo "$name: not exported by name"; exit 1; }
  [ $((index + 1)) -eq "$ordinal" ] || { echo "$name: ordinal $((index + 1)), expected $ordinal"; exit 1; }
  rva=$(sed -nE "s/.*\+base\[ *$ordinal\] +([0-9a-f]+) .*/\1/p" <<<"$headers" | head -1)
  [ -n "$rva" ] || { echo "$name: no address for ordinal $ordinal"; exit 1; }
  start=$(( 0x$base + 0x$rva ))
  code=$($od -d --start-address=$start --stop-address=$((start + 0x400)) "$dll")
  first=$(grep -E $'\tret' <<<"$code" | head -1 | awk -F'\t' '{print $3}' | sed 's/ \+/ /g; s/ $//' || true)
  [ "$first" = "$ret" ] || { echo "$name: first return is '$first', expected '$ret'"; exit 1; }
  echo "ok: $ordinal $name ($first)"
done <<<"$expect"
echo "imports: $(tr '\n' ' ' <<<"$imports")"
echo ok
