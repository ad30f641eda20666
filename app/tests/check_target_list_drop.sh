#!/usr/bin/env bash
# The image the engine made after a folder row of the target list was dragged onto another folder
# row, read by isoinfo: the moved folder and its subfolder sit below the folder it was dropped on.
set -eu
export LC_ALL=C.UTF-8
iso="$ORV_WORK_HOST/kelvas_tests/klistdrop/move.iso"
[ -s "$iso" ] || { echo "no image of the moved folder at $iso"; exit 1; }
listing=$(isoinfo -J -l -i "$iso")
echo "$listing"
for dir in "/F1" "/F1/F2" "/F1/F2/sub" "/F3"; do
  echo "$listing" | grep -qxF "Directory listing of $dir/" || { echo "isoinfo -J -l: $dir missing"; exit 1; }
done
if echo "$listing" | grep -qxF "Directory listing of /F2/"; then
  echo "isoinfo -J -l: /F2 is still at the top"; exit 1
fi
echo "isoinfo lists the moved folder where it was dropped"
