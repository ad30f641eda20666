#!/usr/bin/env bash
# The 32-bit SendTo tool: a windowless (GUI subsystem) PE32 program importing only system DLLs.
set -euo pipefail
exe="$1"
od=i686-w64-mingw32-objdump
[ -f "$exe" ] || { echo "missing $exe"; exit 1; }
headers=$($od -p "$exe")
grep -q 'file format pei-i386' <<<"$headers" || { echo "not a PE32 i386 image"; exit 1; }
grep -qE '^Subsystem\s+0+2\s' <<<"$headers" || { echo "not a GUI-subsystem program"; exit 1; }
imports=$(grep -E '^\s+DLL Name:' <<<"$headers" | awk '{print tolower($3)}' | sort -u)
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|shlwapi|msvcrt|ntdll)\.dll$'
bad=$(grep -vE "$allowed" <<<"$imports" || true)
[ -z "$bad" ] || { echo "imports non-system DLLs: $bad"; exit 1; }
echo "imports: $(tr '\n' ' ' <<<"$imports")"
echo ok
