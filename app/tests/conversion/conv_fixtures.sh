#!/usr/bin/env bash
# Writes the WAV files the conversion filters are run on to $ORV_WORK_HOST/conversion_fixtures:
# a 1-kHz sine of one second in each shape the converter takes. Each file is checked against
# what it was made to be, so a tool that wrote something else fails here.
set -euo pipefail
command -v sox >/dev/null || { echo "missing tool: sox" >&2; exit 1; }
out="${ORV_WORK_HOST:?}/conversion_fixtures"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
tone() { sox -n "$@" synth 1 sine 1000 vol 0.5; }
tone -r 44100 -b 16 -c 2 cd_44k16s.wav
# Two seconds: Wine 8's Wave Parser sends nothing of a data chunk of odd length.
sox -n -r 11025 -b 8 -c 1 -e unsigned u8_11k_mono.wav synth 2 sine 1000 vol 0.5
tone -r 22050 -b 16 -c 1 s16_22k_mono.wav
tone -r 48000 -b 16 -c 2 s16_48k.wav
tone -r 96000 -b 24 -c 2 s24_96k.wav
tone -r 48000 -b 32 -c 2 -e floating-point f32_48k.wav
tone -r 48000 -b 16 -c 6 ext6_48k.wav

fail=0
check() {  # name rate channels bits encoding-word
  local f=$1
  [ "$(sox --i -r "$f")" = "$2" ] && [ "$(sox --i -c "$f")" = "$3" ] && [ "$(sox --i -b "$f")" = "$4" ] \
    && sox --i -e "$f" | grep -qi "$5" || { echo "$f: $(sox --i "$f" | tr '\n' ' ')" >&2; fail=1; }
}
check cd_44k16s.wav 44100 2 16 signed
check u8_11k_mono.wav 11025 1 8 unsigned
check s16_22k_mono.wav 22050 1 16 signed
check s16_48k.wav 48000 2 16 signed
check s24_96k.wav 96000 2 24 signed
check f32_48k.wav 48000 2 32 float
check ext6_48k.wav 48000 6 16 signed
# The six-channel file must be WAVE_FORMAT_EXTENSIBLE (format tag 0xFFFE at byte 20).
python3 -c "import sys; d=open('ext6_48k.wav','rb').read(22); sys.exit(0 if d[20:22]==b'\xfe\xff' else 1)" \
  || { echo "ext6_48k.wav: not WAVE_FORMAT_EXTENSIBLE" >&2; fail=1; }
exit $fail
