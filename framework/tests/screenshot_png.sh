#!/usr/bin/env bash
# Converts the test dialog's screenshot into a PNG a person can look at, and checks it is a picture.
set -euo pipefail
dir="${ORV_WORK_HOST:?}/framework_tests"
bmp="$dir/test_dialog.bmp"
png="$dir/test_dialog.png"
[ -s "$bmp" ] || { echo "no screenshot at $bmp"; exit 1; }
convert "$bmp" "$png"
read -r w h colours < <(identify -format '%w %h %k\n' "$png")
echo "screenshot: $png (${w}x${h}, $colours colours)"
# A blank capture has one colour; the dialog has its face, text, controls and the owner-drawn button.
[ "$w" -ge 200 ] && [ "$h" -ge 150 ] && [ "$colours" -ge 8 ] || { echo "screenshot looks empty"; exit 1; }
