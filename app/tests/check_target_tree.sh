#!/usr/bin/env bash
# The image the engine made of folders built in the data disc's tree, read by outside tools:
# isoinfo lists the folders by their Joliet names, xorriso shows the volume label.
set -eu
export LC_ALL=C.UTF-8
iso="$ORV_WORK_HOST/kelvas_tests/ktree/tree.iso"
[ -s "$iso" ] || { echo "no image of the tree's folders at $iso"; exit 1; }
listing=$(isoinfo -J -l -i "$iso")
echo "$listing"
for dir in "/Docs" "/New Folder(1)" "/Docs/New Folder"; do
  echo "$listing" | grep -qxF "Directory listing of $dir/" || { echo "isoinfo -J -l: $dir missing"; exit 1; }
done
pvd=$(xorriso -indev "$iso" -pvd_info 2>&1)
echo "$pvd"
echo "$pvd" | grep -Eq "^Volume Id *: TREE_LABEL$" || { echo "xorriso -pvd_info: volume id is not TREE_LABEL"; exit 1; }
echo "isoinfo lists the tree's folders; xorriso reads the label"
