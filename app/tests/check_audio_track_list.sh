#!/usr/bin/env bash
# The CD tracks the audio track list ripped, read by sox: each "<case>_<track>_<sectors>.wav"
# must be 44.1 kHz 16-bit stereo PCM holding exactly the track's sectors (588 samples each).
set -eu
dir="$ORV_WORK_HOST/kelvas_tests/audio_track_list_rips"
shopt -s nullglob
files=("$dir"/*.wav)
if [ ${#files[@]} -lt 7 ]; then
  echo "expected the rips of every case in $dir, found ${#files[@]}"; exit 1
fi
fail=0
for wav in "${files[@]}"; do
  name=$(basename "$wav" .wav)
  sectors=${name##*_}
  got="$(sox --i -r "$wav") $(sox --i -b "$wav") $(sox --i -c "$wav") $(sox --i -s "$wav")"
  want="44100 16 2 $((sectors * 588))"
  if [ "$got" != "$want" ]; then
    echo "$name: sox: rate bits channels samples = $got, expected $want"; fail=1; continue
  fi
  echo "$name: $got"
done
exit $fail
