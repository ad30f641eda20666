#!/usr/bin/env bash
# The ISO image the copy controller read from a DVD-ROM (Disc to Image), read by outside tools:
# isoinfo shows its volume and Joliet names, xorriso extracts its files, and these equal the files
# the source disc's file system was made from.
set -eu
export LC_ALL=C.UTF-8
work="$ORV_WORK_HOST/kelvas_tests/kcopy"
out="$ORV_WORK_HOST/kelvas_copy_ctrl_isoinfo_xorriso"
rm -rf "$out"
mkdir -p "$out"
iso="$work/copy.iso"
[ -s "$iso" ] || { echo "no ISO made by the copy controller at $iso"; exit 1; }

isoinfo -d -i "$iso" >"$out/isoinfo_d.txt"
cat "$out/isoinfo_d.txt"
grep -q '^Volume id: KCOPY$' "$out/isoinfo_d.txt" || { echo "isoinfo -d: volume id is not KCOPY"; exit 1; }
grep -q 'Joliet with UCS level' "$out/isoinfo_d.txt" || { echo "isoinfo -d: no Joliet volume"; exit 1; }
isoinfo -l -J -i "$iso" >"$out/isoinfo_l.txt"
cat "$out/isoinfo_l.txt"
for name in readme.txt payload.bin; do
  grep -Eq " $name(;1)? *$" "$out/isoinfo_l.txt" || { echo "isoinfo -l -J: $name not listed"; exit 1; }
done

xorriso -indev "$iso" -osirrox on -extract / "$out/x" >"$out/xorriso.log" 2>&1 \
  || { cat "$out/xorriso.log"; exit 1; }
diff -r "$work/iso_src" "$out/x" || { echo "xorriso: extracted files differ from the source files"; exit 1; }
echo "ISO made by the copy controller read by isoinfo and xorriso: $(ls "$out/x" | wc -l) files equal to their sources"
