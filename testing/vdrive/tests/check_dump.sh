#!/usr/bin/env bash
# Reads the image the drive tests dumped with isoinfo: both sessions' volumes and a file each.
set -eu
img="$ORV_WORK_HOST/vdrive_tests/dump.iso"
[ -s "$img" ] || { echo "no image at $img"; exit 1; }
isoinfo -d -i "$img" | grep -q '^Volume id: SESSION_ONE$' || { echo "session 1 volume not found"; exit 1; }
isoinfo -d -i "$img" -T 11702 | grep -q '^Volume id: SESSION_TWO$' || { echo "session 2 volume not found"; exit 1; }
[ "$(isoinfo -i "$img" -x '/HELLO.TXT;1')" = "first session" ] || { echo "session 1 file differs"; exit 1; }
[ "$(isoinfo -i "$img" -T 11702 -x '/HELLO.TXT;1')" = "second session" ] || { echo "session 2 file differs"; exit 1; }
echo "image readable"
