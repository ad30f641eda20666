#!/bin/sh
# The WAV file that engine_tests ripped from the virtual drive, read by sox: its format, its
# length in samples, and its samples against the frames the test expected.
set -e
work="$ORV_WORK_HOST/engine_tests/audio"
wav="$work/ripped.wav"
expected="$work/ripped_expected.raw"
check() {
  got=$(sox --i "$1" "$wav")
  [ "$got" = "$2" ] || { echo "sox --i $1: $got, want $2"; exit 1; }
}
check -r 44100
check -c 2
check -b 16
check -e "Signed Integer PCM"
frames=$(($(stat -c %s "$expected") / 2352))
check -s $((frames * 588))
sox "$wav" -t raw - | cmp - "$expected"
echo "ripped.wav: $frames frames, samples equal"
