#!/bin/sh
# Builds the libcdio checker with the host compiler and runs it on the packs the Wine test
# read back from a session-at-once recording.
set -e
out="$ORV_WORK_HOST/vdrive_cdtext_libcdio"
mkdir -p "$out"
cc -O1 -Wall -o "$out/cdtext_check" "$ORV_SRC_HOST/testing/vdrive/tests/host/cdtext_check.c" -lcdio
exec "$out/cdtext_check" "$ORV_WORK_HOST/vdrive_tests/cdtext_packs.bin"
