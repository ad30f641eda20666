#!/usr/bin/env bash
# What the audio controller's tests left, read by outside tools: the CD-Text packs of the audio
# CD it wrote (libcdio, through the virtual-drive tests' checker) and a WAV file it ripped (sox,
# ffprobe).
set -eu
work="$ORV_WORK_HOST/kelvas_tests"
out="$ORV_WORK_HOST/kelvas_audio_ctrl_libcdio_sox"
mkdir -p "$out"

cc -O1 -Wall -o "$out/cdtext_check" "$ORV_SRC_HOST/testing/vdrive/tests/host/cdtext_check.c" -lcdio
cat >"$out/expected.txt" <<'LIST'
languages 09
09 title 0 TONE ALBUM
09 title 1 First Tone
09 title 2 Second Tone
09 title 3 Third Tone
09 performer 0 The Oscillators
09 performer 1 Sine One
09 performer 3 Sine Three
tracks 1 3
LIST
"$out/cdtext_check" "$work/audio_ctrl_cdtext_packs.bin" "$out/expected.txt"

wav="$work/audio_ctrl_sox/200611131313472.wav"
[ -s "$wav" ] || { echo "no ripped file at $wav"; exit 1; }
[ "$(sox --i -r "$wav")" = 44100 ] || { echo "sox: rate $(sox --i -r "$wav")"; exit 1; }
[ "$(sox --i -c "$wav")" = 2 ] || { echo "sox: channels $(sox --i -c "$wav")"; exit 1; }
[ "$(sox --i -b "$wav")" = 16 ] || { echo "sox: bits $(sox --i -b "$wav")"; exit 1; }
# 310 frames of 588 samples.
[ "$(sox --i -s "$wav")" = 182280 ] || { echo "sox: samples $(sox --i -s "$wav")"; exit 1; }
probe=$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 "$wav")
[ "$probe" = "$(printf 'codec_name=pcm_s16le\nsample_rate=44100\nchannels=2')" ] || { echo "ffprobe: $probe"; exit 1; }
echo "ripped file read by sox and ffprobe: 44100 Hz, 2 channels, 16 bits, 182280 samples"
