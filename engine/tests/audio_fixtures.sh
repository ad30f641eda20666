#!/bin/bash
# Fixtures of the audio tests, made with outside tools before engine_tests runs: WAV files by
# sox, and reference CD-Text packs by libburn (host/cdtext_libburn.c).
set -euo pipefail
out="$ORV_WORK_HOST/engine_tests/audio"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
sox -V1 -n -r 44100 -c 2 -b 16 one_second.wav synth 1 sine 440
sox -V1 -n -r 44100 -c 1 -b 16 mono.wav synth 1 sine 440
sox -V1 -n -r 48000 -c 2 -b 16 rate48k.wav synth 1 sine 440
sox -V1 -n -r 44100 -c 2 -b 8 bits8.wav synth 1 sine 440
cc -O1 -Wall -Werror -o "$out/cdtext_libburn" "$ORV_SRC_HOST/engine/tests/host/cdtext_libburn.c" -lburn
"$out/cdtext_libburn" "$out"
ls > list.txt
