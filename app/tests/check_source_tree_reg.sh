#!/usr/bin/env bash
# Reads back, from outside the program, the folders the source tree stored (copied by its test to a
# key of their own, since every test starts by deleting the settings key):
# three REG_BINARY item ID lists, each with a REG_DWORD size equal to its byte count.
set -euo pipefail
. "$(dirname "$0")/kelvas_reg_query.sh"
key='HKCU\Software\Vorante\Quorvane\Kelvas\SourceTreeHostCheck'
out=$(kelvas_reg_query "$key")
fail=0
for name in BinaryAudioDirPath BinaryDataDirPath BinaryImgKelvasDirPath; do
  line=$(grep -E "^[[:space:]]+$name[[:space:]]+REG_BINARY" <<<"$out" || true)
  size=$(grep -E "^[[:space:]]+${name}Size[[:space:]]+REG_DWORD" <<<"$out" | awk '{print $3}' || true)
  if [ -z "$line" ] || [ -z "$size" ]; then echo "missing: $name or its size"; fail=1; continue; fi
  hex=$(awk '{print $3}' <<<"$line")
  bytes=$(( ${#hex} / 2 ))
  echo "$name: $bytes bytes, size value $((size))"
  [ "$bytes" -eq "$((size))" ] || { echo "size mismatch: $name"; fail=1; }
  # Every list ends with its two-byte zero terminator.
  [ "${hex: -4}" = "0000" ] || { echo "no terminator: $name"; fail=1; }
done
exit $fail
