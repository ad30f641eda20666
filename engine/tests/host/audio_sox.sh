#!/bin/sh
# The audio files of engine_tests read by sox:
#  - the WAV file ripped from the virtual drive: its format, its length in samples, and its
#    samples against the frames the test expected;
#  - the frames recorded from sox's one-second WAV: sox's own reading of the file, then silence
#    up to the 300 frames of the shortest track.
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

written="$work/written_track.raw"
source="$work/one_second.wav"
samples=$(sox "$source" -t raw - | wc -c)
{ sox "$source" -t raw -; head -c $((300 * 2352 - samples)) /dev/zero; } | cmp - "$written"
echo "one_second.wav on the disc: $samples bytes of samples, then silence"
