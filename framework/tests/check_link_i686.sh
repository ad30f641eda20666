#!/usr/bin/env bash
# The 32-bit framework check program: an i386 GUI program with its resources, needing only
# Windows' own DLLs.
set -euo pipefail
exe="${1:?exe}"
[ -f "$exe" ] || { echo "missing $exe"; exit 1; }
dump=$(i686-w64-mingw32-objdump -p "$exe")
grep -q 'file format pei-i386' <<<"$dump" || { echo "not a 32-bit program"; exit 1; }
grep -qE 'Subsystem\s+00000002' <<<"$dump" || { echo "not a GUI program"; exit 1; }
i686-w64-mingw32-objdump -h "$exe" | grep -q '\.rsrc' || { echo "no resources"; exit 1; }
bad=$(grep 'DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | grep -vE '^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|ole32|msimg32|msvcrt|advapi32)\.dll$' || true)
[ -z "$bad" ] || { echo "unexpected DLLs: $bad"; exit 1; }
echo "ok: $exe"
