#!/usr/bin/env bash
# The 32-bit engine DLL: a PE32 DLL importing only Windows system DLLs, with the shared section
# KVHOOKD present and writable-shared.
set -euo pipefail
dll="$1"
od=i686-w64-mingw32-objdump
[ -f "$dll" ] || { echo "missing $dll"; exit 1; }
headers=$($od -p "$dll")
grep -q 'file format pei-i386' <<<"$headers" || { echo "not a PE32 i386 image"; exit 1; }
grep -qE 'Characteristics.*' <<<"$headers"
grep -q 'DLL' <<<"$headers" || { echo "not a DLL"; exit 1; }

imports=$(grep -E '^\s+DLL Name:' <<<"$headers" | awk '{print tolower($3)}' | sort -u)
allowed='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|setupapi|cfgmgr32|comctl32|comdlg32|shlwapi|winmm|version|msvcrt|ntdll|uuid|rpcrt4)\.dll$'
bad=$(grep -vE "$allowed" <<<"$imports" || true)
[ -z "$bad" ] || { echo "imports non-system DLLs: $bad"; exit 1; }

# Section flags: objdump prints CONTENTS, ALLOC, LOAD, DATA and SHARED for it; the PE header's
# characteristics must carry IMAGE_SCN_MEM_SHARED|READ|WRITE (0xD0000000).
sect=$($od -h "$dll" | grep -A1 -E '\sKVHOOKD\s' || true)
[ -n "$sect" ] || { echo "no KVHOOKD section"; exit 1; }
grep -q 'DATA' <<<"$sect" || { echo "KVHOOKD is not data: $sect"; exit 1; }
grep -q 'READONLY' <<<"$sect" && { echo "KVHOOKD is read-only: $sect"; exit 1; }
flags=$(python3 - "$dll" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', data, 0x3c)[0]
nsect = struct.unpack_from('<H', data, pe + 6)[0]
optsize = struct.unpack_from('<H', data, pe + 20)[0]
off = pe + 24 + optsize
for i in range(nsect):
    name = data[off:off + 8].rstrip(b'\0').decode()
    ch = struct.unpack_from('<I', data, off + 36)[0]
    if name == 'KVHOOKD':
        print('%08X' % ch)
    off += 40
PY
)
echo "KVHOOKD characteristics: $flags"
python3 -c "import sys; f=int('$flags',16); sys.exit(0 if (f & 0xD0000000)==0xD0000000 else 1)" \
  || { echo "KVHOOKD is not shared read/write"; exit 1; }
echo "imports: $(tr '\n' ' ' <<<"$imports")"
echo "ok"
