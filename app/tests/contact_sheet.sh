#!/bin/bash
# One picture of every window and dialog picture the tests left in the work folder, each labelled
# with its file name, so a person can look at the whole program at once.
set -euo pipefail
work="$ORV_WORK_HOST"
sheet="$work/contact_sheet.png"
rm -f "$sheet"
mapfile -t pngs < <(find "$work" -name '*.png' ! -name contact_sheet.png | sort)
if [ "${#pngs[@]}" -eq 0 ]; then
  echo "no window pictures in $work" >&2
  exit 1
fi
montage -label '%t' -pointsize 10 -geometry 320x240+4+4 -tile 8x -background '#dddddd' "${pngs[@]}" "$sheet"
size=$(identify -format '%wx%h' "$sheet")
echo "contact sheet: ${#pngs[@]} pictures, $size, in $sheet"
