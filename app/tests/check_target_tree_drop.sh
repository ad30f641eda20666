#!/usr/bin/env bash
# The image the engine made after files and a folder were dropped on the data disc's tree from
# the source pane, read by isoinfo: the dropped folder and files sit in the folder they were dropped on.
set -eu
export LC_ALL=C.UTF-8
iso="$ORV_WORK_HOST/kelvas_tests/ktreedrop/drop.iso"
[ -s "$iso" ] || { echo "no image of the dropped files at $iso"; exit 1; }
listing=$(isoinfo -J -l -i "$iso")
echo "$listing"
for dir in "/E" "/E/G" "/A/B/C/D"; do
  echo "$listing" | grep -qxF "Directory listing of $dir/" || { echo "isoinfo -J -l: $dir missing"; exit 1; }
done
for file in a.txt g1.txt; do
  echo "$listing" | grep -Eq " $file(;1)? *\$" || { echo "isoinfo -J -l: $file missing"; exit 1; }
done
echo "isoinfo lists the dropped files where they were dropped"
