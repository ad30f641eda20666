#!/usr/bin/env bash
# Converts a test's screenshot into a PNG a person can look at, and checks it is a picture.
# Arguments: the test program's work folder name and the picture's base name.
set -euo pipefail
dir="${ORV_WORK_HOST:?}/${1:-framework_tests}"
name="${2:-test_dialog}"
bmp="$dir/$name.bmp"
png="$dir/$name.png"
[ -s "$bmp" ] || { echo "no screenshot at $bmp"; exit 1; }
convert "$bmp" "$png"
read -r w h colours < <(identify -format '%w %h %k\n' "$png")
echo "screenshot: $png (${w}x${h}, $colours colours)"
# A blank capture has one colour; a window has its face, text and controls.
[ "$w" -ge 200 ] && [ "$h" -ge 150 ] && [ "$colours" -ge 8 ] || { echo "screenshot looks empty"; exit 1; }
