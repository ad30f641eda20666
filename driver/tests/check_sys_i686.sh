#!/usr/bin/env bash
# The 32-bit driver image: PE32, native subsystem, relocations, and imports from the kernel and
# the HAL only.
set -euo pipefail
sys="$1"
od=i686-w64-mingw32-objdump
[ -f "$sys" ] || { echo "missing $sys"; exit 1; }
headers=$($od -p "$sys")
grep -q 'file format pei-i386' <<<"$headers" || { echo "not a PE32 i386 image"; exit 1; }
grep -qE '^Subsystem\s+00000001\s' <<<"$headers" || { echo "subsystem is not native: $(grep '^Subsystem' <<<"$headers")"; exit 1; }

imports=$(grep -E '^\s+DLL Name:' <<<"$headers" | awk '{print $3}' | sort -u)
[ -n "$imports" ] || { echo "no imports at all"; exit 1; }
bad=$(grep -vxE 'ntoskrnl\.exe|HAL\.dll' <<<"$imports" || true)
[ -z "$bad" ] || { echo "imports other modules: $bad"; exit 1; }
grep -qx 'ntoskrnl.exe' <<<"$imports" || { echo "does not import ntoskrnl.exe"; exit 1; }

# The base relocation directory must be present and non-empty: a driver is loaded anywhere.
python3 - "$sys" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pe = struct.unpack_from('<I', data, 0x3c)[0]
opt = pe + 24
magic = struct.unpack_from('<H', data, opt)[0]
assert magic == 0x10b, 'not a PE32 optional header'
nrva = struct.unpack_from('<I', data, opt + 92)[0]
assert nrva > 5, 'no base relocation directory entry'
rva, size = struct.unpack_from('<II', data, opt + 96 + 5 * 8)
if rva == 0 or size == 0:
    sys.exit('no base relocations')
entry = struct.unpack_from('<I', data, opt + 16)[0]
assert entry != 0, 'no entry point'
print('relocations: %d bytes at %08X, entry %08X' % (size, rva, entry))
PY
echo "imports: $(tr '\n' ' ' <<<"$imports")"
echo "ok"
