#!/usr/bin/env bash
# Every 32-bit deliverable (and check program) imports only functions that Windows XP has.
set -euo pipefail
dir="$1"
# Functions that first appeared in Vista or later and that a toolchain or careless call can pull in.
deny='^(GetTickCount64|InitializeConditionVariable|SleepConditionVariable(CS|SRW)|WakeConditionVariable|WakeAllConditionVariable|InitializeSRWLock|(Acquire|Release|TryAcquire)SRWLock(Exclusive|Shared)|InitOnce(ExecuteOnce|BeginInitialize|Complete)|Create(Event|Mutex|Semaphore|Waitable(Timer))ExW?|Fls(Alloc|Free|GetValue|SetValue)|GetFileInformationByHandleEx|SetFileInformationByHandle|CancelIoEx|GetSystemTimePreciseAsFileTime|(GetLocaleInfo|LCMapString|CompareString|GetUserDefaultLocaleName)Ex|GetCurrentProcessorNumber|QueryFullProcessImageName[AW]|GetFinalPathNameByHandle[AW]|CreateSymbolicLink[AW]|GetErrorMode|SetThreadErrorMode|RegGetValue[AW]|RegDeleteTree[AW]|ShutdownBlockReasonCreate|ShutdownBlockReasonDestroy|ShutdownBlockReasonQuery)$'
found=0 bad=0
while IFS= read -r -d '' f; do
  found=$((found + 1))
  imports=$(i686-w64-mingw32-objdump -p "$f" | sed -n '/The Import Tables/,/The Export Tables\|Sections:/p' \
            | awk 'NF>=3 && $1 ~ /^[0-9a-f]+$/ && $2 ~ /^[0-9]+$/ {print $3}')
  hits=$(grep -E "$deny" <<<"$imports" || true)
  if [ -n "$hits" ]; then
    echo "FAILED: $f imports functions Windows XP lacks: $(tr '\n' ' ' <<<"$hits")"
    bad=$((bad + 1))
  else
    echo "ok: $f"
  fi
done < <(find "$dir" \( -path '*/_googletest' -o -path '*/CMakeFiles' \) -prune -o \( -name '*.exe' -o -name '*.dll' \) -type f -print0)
[ $found -gt 0 ] || { echo "no 32-bit binaries found in $dir"; exit 1; }
echo "$((found - bad)) passed, $bad failed"
[ $bad -eq 0 ]
