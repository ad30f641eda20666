#!/usr/bin/env bash
# The audio CDs the write sequence wrote from the main window, read by outside tools: sox decodes
# each converted WAV file, and its samples must be the disc track's (the rest of the track's last
# block silent); libcdio parses each disc's CD-Text packs.
set -eu
export LC_ALL=C.UTF-8
work="$ORV_WORK_HOST/kelvas_tests/wseq_audio"
out="$ORV_WORK_HOST/kelvas_write_sequence_sox_libcdio"
rm -rf "$out"
mkdir -p "$out"
cc -O1 -Wall -o "$out/cdtext_check" "$ORV_SRC_HOST/testing/vdrive/tests/host/cdtext_check.c" -lcdio
cat >"$out/expected.txt" <<'LIST'
languages 09
09 title 0 WSEQ ALBUM
09 title 1 Wave Tone
09 title 2 Layer Three
09 title 3 Windows Media
09 performer 0 The Sequencers
09 performer 1 Player A
09 performer 2 Player B
09 performer 3 Player C
tracks 1 3
LIST
# The end-to-end test's audio CD carries the same CD-Text.
for disc in disc1 disc2 erased ../e2e_discs/audio; do
  [ -s "$work/${disc}_cdtext.bin" ] || { echo "no CD-Text packs of $disc"; exit 1; }
  "$out/cdtext_check" "$work/${disc}_cdtext.bin" "$out/expected.txt"
  for n in 1 2 3; do
    wav="$work/${disc}_track$n.wav" raw="$work/${disc}_track$n.raw"
    [ -s "$wav" ] && [ -s "$raw" ] || { echo "no track $n of $disc"; exit 1; }
    [ "$(sox --i -r "$wav") $(sox --i -c "$wav") $(sox --i -b "$wav")" = "44100 2 16" ] \
      || { echo "sox: $wav is not 44100 Hz, 2 channels, 16 bits"; exit 1; }
    pcm="$out/$(basename "$disc")_$n.pcm"
    sox "$wav" -t raw -e signed-integer -b 16 -c 2 -r 44100 -L "$pcm"
    size=$(stat -c %s "$pcm")
    cmp -n "$size" "$pcm" "$raw" || { echo "$disc track $n: samples differ from sox's"; exit 1; }
    tail -c +"$((size + 1))" "$raw" | tr -d '\0' | wc -c | grep -qx 0 || { echo "$disc track $n: not silent after the samples"; exit 1; }
    [ $(( $(stat -c %s "$raw") % 2352 )) = 0 ] || { echo "$disc track $n: not whole blocks"; exit 1; }
  done
  echo "$disc: CD-Text read by libcdio; 3 tracks equal to the samples sox decoded"
done
