#!/bin/bash
# The disc that kelvas_tests imports: an ISO9660/Joliet session made by xorriso from a small tree,
# and what isoinfo -l -J lists of its Joliet tree ("path<TAB>size", folders with size -), which the
# imported tree must equal.
set -euo pipefail
out="$ORV_WORK_HOST/kelvas_tests/import"
rm -rf "$out"
mkdir -p "$out/src/Ordner/Tief" "$out/src/Empty"
cd "$out"
printf 'hello\n' > src/README.TXT
head -c 70000 /dev/zero | tr '\0' 'b' > "src/Ordner/A rather long name of a file on the disc.data"
printf 'x' > src/Ordner/Tief/leaf.bin
: > src/Ordner/zero.txt
printf 'accents' > "src/Caf$(printf '\xc3\xa9') na$(printf '\xc3\xaf')ve.txt"
xorriso -abort_on FAILURE -as mkisofs -quiet -J -V IMPORTED -o import.iso src >/dev/null 2>&1
isoinfo -l -J -j iso8859-1 -i import.iso | python3 -c '
import re, sys
folder = None
rows = []
for line in sys.stdin.buffer.read().decode("latin-1").splitlines():
    line = line.rstrip("\n")
    m = re.match(r"Directory listing of (.*)$", line)
    if m:
        folder = m.group(1).strip("/")
        continue
    m = re.match(r"([d-])\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\w+\s+\d+\s+\d+\s+\[\s*\d+\s+\d+\]\s\s(.*?)\s*$", line)
    if not m or m.group(3) in (".", ".."):
        continue
    path = (folder + "/" if folder else "") + m.group(3)
    rows.append("%s\t%s" % (path.replace("/", "\\"), "-" if m.group(1) == "d" else m.group(2)))
if len(rows) < 8:
    sys.exit("isoinfo listed too little: %r" % rows)
open("listing.txt", "w", encoding="utf-8").write("".join(r + "\n" for r in sorted(rows)))
'
rm -rf src
