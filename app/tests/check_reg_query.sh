#!/usr/bin/env bash
# Reads back, from outside the program, the values the settings store wrote in the test prefix.
set -euo pipefail
key='HKCU\Software\Vorante\Quorvane\Kelvas\HostCheck'
out=$("$ORV_WINE64" reg query "$key" 2>/dev/null | tr -d '\r')
echo "$out"
fail=0
check() { grep -Eq "$1" <<<"$out" || { echo "missing: $1"; fail=1; }; }
check 'CurrentWriteMode[[:space:]]+REG_DWORD[[:space:]]+0x3a99'
check 'TempPath[[:space:]]+REG_SZ[[:space:]]+C:\\my temp folder$'
check 'BinaryDataDirPath[[:space:]]+REG_BINARY[[:space:]]+ABCD01'
exit $fail
