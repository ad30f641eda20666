#!/bin/bash
# Disc images for the file-system reader tests, made with the outside tools before the tests run.
set -euo pipefail
out="$ORV_WORK_HOST/engine_tests/fs_reader"
rm -rf "$out"
mkdir -p "$out/src/Sub/Deep" "$out/src/Empty"
cd "$out"
printf 'hello\n' > src/README.TXT
head -c 5000 /dev/zero | tr '\0' 'a' > src/Sub/Mixed_Case_Long_Name.data
printf 'x' > src/Sub/Deep/leaf.bin
printf 'no extension' > src/NOEXT
genisoimage -quiet -V DISCLABEL -o iso.iso src
genisoimage -quiet -J -V DISCLABEL -o joliet.iso src
genisoimage -quiet -J -udf -V UDFLABEL -o udf.iso src
genisoimage -quiet -iso-level 4 -V LEVEL4 -o level4.iso src
# Names on UDF may differ only in case.
mkdir -p case/Dir
printf '1' > case/Dir/abc.txt
printf '22' > case/Dir/ABC.txt
genisoimage -quiet -udf -o case.iso case
mkudffs -b 2048 --media-type=hd --udfrev=1.02 --lvid=EMPTY102 udf102.img 2000 >/dev/null
mkudffs -b 2048 --media-type=hd --udfrev=2.01 udf201.img 2000 >/dev/null
mkudffs -b 2048 --media-type=cdrw --udfrev=1.50 cdrw.img 8000 >/dev/null
mkudffs -b 2048 --media-type=dvdr --udfrev=1.50 dvdr.img 8000 >/dev/null
mkudffs -b 2048 --media-type=bdr --udfrev=2.50 bdr250.img 8000 >/dev/null
# A UDF bridge session whose partition ends at block 5000: a DVD+RW's next writable address.
mkdir -p end5000
printf 'kept\n' > end5000/KEPT.TXT
partition_end() {
  python3 -c '
import struct, sys
d = open(sys.argv[1], "rb").read()
avdp = d[256 * 2048:257 * 2048]
length, loc = struct.unpack("<II", avdp[16:24])
for b in range(loc, loc + length // 2048):
    blk = d[b * 2048:(b + 1) * 2048]
    if struct.unpack("<H", blk[:2])[0] == 5:
        start, size = struct.unpack("<II", blk[188:196])
        print(start + size)
        break
' "$1"
}
: > end5000/fill.bin
genisoimage -quiet -J -udf -V END5000 -o end5000.iso end5000
grow=$((5000 - $(partition_end end5000.iso)))
head -c $((grow * 2048)) /dev/zero > end5000/fill.bin
genisoimage -quiet -J -udf -V END5000 -o end5000.iso end5000
[ "$(partition_end end5000.iso)" = 5000 ]
# Two sessions of ISO9660, Joliet and UDF: the second made for its start on a DVD+R of the test's
# virtual drive (the first session's blocks up to a whole ECC block, then a 16384-block gap),
# listing both files.
mkdir -p ms1 ms2
head -c $((300 * 2048)) /dev/zero > ms1/A.BIN
printf 'first\n' > ms1/FIRST.TXT
printf 'second\n' > ms2/SECOND.TXT
genisoimage -quiet -J -udf -V SESS1 -o ms1.iso ms1
ms2_start=$((($(stat -c %s ms1.iso) / 2048 + 15) / 16 * 16 + 16384))
genisoimage -quiet -J -udf -V SESS2 -C 0,$ms2_start -M ms1.iso -o ms2.iso ms2
echo $ms2_start > ms2_start.txt
rm -rf src case end5000 ms1 ms2
ls > list.txt
