#!/usr/bin/env bash
# The files the conversion dialog's tests converted, one per source type, read by sox and
# ffprobe: each must be 16-bit stereo PCM at 44.1 kHz holding about a second of the tone.
set -eu
work="$ORV_WORK_HOST/kelvas_tests"
fail=0
for name in Wav WavOtherShape Mp3Vista Mp3Xp Wma; do
  files=("$work/ripping_$name"/*.wav)
  if [ ${#files[@]} -ne 1 ] || [ ! -s "${files[0]}" ]; then
    echo "$name: expected one converted file in $work/ripping_$name"; fail=1; continue
  fi
  wav=${files[0]}
  probe=$(ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of default=nw=1 "$wav")
  if [ "$probe" != "$(printf 'codec_name=pcm_s16le\nsample_rate=44100\nchannels=2')" ]; then
    echo "$name: ffprobe: $probe"; fail=1; continue
  fi
  samples=$(sox --i -s "$wav")
  # One second of tone; decoders add up to a few frames of delay.
  if [ "$samples" -lt 42000 ] || [ "$samples" -gt 47000 ]; then
    echo "$name: sox: $samples samples"; fail=1; continue
  fi
  # The tone is there: not silence.
  rms=$(sox "$wav" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
  if ! awk -v r="$rms" 'BEGIN { exit !(r > 0.1) }'; then
    echo "$name: sox: RMS amplitude $rms"; fail=1; continue
  fi
  echo "$name: $samples samples, RMS $rms"
done
exit $fail
