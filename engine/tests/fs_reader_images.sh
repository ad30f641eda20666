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
rm -rf src case
ls > list.txt
