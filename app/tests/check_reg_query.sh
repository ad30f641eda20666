#!/usr/bin/env bash
# Reads back, from outside the program, the values the settings store wrote in the test prefix.
set -euo pipefail
. "$(dirname "$0")/kelvas_reg_query.sh"
key='HKCU\Software\Vorante\Quorvane\Kelvas\HostCheck'
out=$(kelvas_reg_query "$key")
echo "$out"
fail=0
check() { grep -Eq "$1" <<<"$out" || { echo "missing: $1"; fail=1; }; }
check 'CurrentWriteMode[[:space:]]+REG_DWORD[[:space:]]+0x3a99'
check 'TempPath[[:space:]]+REG_SZ[[:space:]]+C:\\my temp folder$'
check 'BinaryDataDirPath[[:space:]]+REG_BINARY[[:space:]]+ABCD01'
# The program's last /RegServer start in the tests left its server entries.
appid=$(kelvas_reg_query 'HKCR\AppID\{57D45112-6323-4017-A19D-4A03FEF57419}')
exe=$(kelvas_reg_query 'HKCR\AppID\Kelvas.EXE')
echo "$appid"; echo "$exe"
grep -Eq '\(Default\)[[:space:]]+REG_SZ[[:space:]]+Kelvas$' <<<"$appid" || { echo "missing: AppID default value"; fail=1; }
grep -Eq 'AppID[[:space:]]+REG_SZ[[:space:]]+\{57D45112-6323-4017-A19D-4A03FEF57419\}$' <<<"$exe" || { echo "missing: Kelvas.EXE AppID"; fail=1; }
exit $fail
