#!/usr/bin/env bash
# Writes the audio rig's sample files to $ORV_WORK_HOST/audio, about a second each, and a table of
# what ffprobe reads from them (audio/fixtures.tsv: name, duration, rate, channels, title, artist).
# Each file is checked against what it was made to be, so a tool that silently wrote something else
# fails here and not in a graph test later.
set -euo pipefail

for tool in sox ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
out="${ORV_WORK_HOST:?}/audio"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }
meta=(-metadata title="Rig Tone" -metadata artist="Rig Artist" -metadata album="Rig Album"
  -metadata album_artist="Rig Album Artist")

# WAV: the CD format with a 1-kHz sine, then the shapes a parser must also take.
sox -n -r 44100 -b 16 -c 2 tone_44k16s.wav synth 1 sine 1000 vol 0.5
sox -n -r 22050 -b 16 -c 1 tone_22k16m.wav synth 1 sine 1000 vol 0.5
ff -f lavfi -i "sine=frequency=1000:sample_rate=48000:duration=1" -ac 2 -c:a pcm_s24le \
  -rf64 never -write_bext 0 tone_48k24s_ext.wav
sox -n -r 44100 -b 8 -c 1 -e unsigned tone_44k8m.wav synth 1 sine 1000 vol 0.5

# MP3: tags of every version a reader meets, CBR and VBR, MPEG-1 and MPEG-2.
ff -i tone_44k16s.wav -c:a libmp3lame -b:a 128k -id3v2_version 3 -write_id3v1 1 "${meta[@]}" cbr_id3v23.mp3
ff -i tone_44k16s.wav -c:a libmp3lame -b:a 128k -id3v2_version 4 "${meta[@]}" cbr_id3v24.mp3
ff -i tone_44k16s.wav -c:a libmp3lame -q:a 4 -id3v2_version 3 "${meta[@]}" vbr.mp3
ff -i tone_22k16m.wav -c:a libmp3lame -b:a 64k -id3v2_version 3 "${meta[@]}" mpeg2_22k.mp3
ff -i tone_44k16s.wav -c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -map_metadata -1 bare.mp3
# ffmpeg writes no ID3v2.2: put one together in front of the bare frames.
python3 - <<'PY'
def frame(fid, text):
    body = b"\x00" + text.encode("latin-1")
    n = len(body)
    return fid + bytes([(n >> 16) & 0xFF, (n >> 8) & 0xFF, n & 0xFF]) + body
frames = frame(b"TT2", "Rig Tone") + frame(b"TP1", "Rig Artist") + frame(b"TAL", "Rig Album")
size = len(frames)
syncsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
with open("bare.mp3", "rb") as f:
    audio = f.read()
with open("cbr_id3v22.mp3", "wb") as f:
    f.write(b"ID3\x02\x00\x00" + syncsafe + frames + audio)
PY
rm bare.mp3

# WMA: both codec versions, with the four tags the product shows.
ff -i tone_44k16s.wav -c:a wmav2 -b:a 128k "${meta[@]}" tone_wmav2.wma
ff -i tone_44k16s.wav -c:a wmav1 -b:a 128k "${meta[@]}" tone_wmav1.wma
# Below the rate the audio track list takes without asking.
ff -i tone_44k16s.wav -c:a wmav2 -b:a 64k "${meta[@]}" tone_wmav2_64k.wma

# Broken inputs: nothing, noise named MP3, an MP3 named WMA.
: >empty.wav
head -c 16384 /dev/urandom >noise.mp3
cp cbr_id3v23.mp3 mp3_named.wma

# name rate channels: what each good file was made to be.
expect=(
  "tone_44k16s.wav 44100 2" "tone_22k16m.wav 22050 1" "tone_48k24s_ext.wav 48000 2"
  "tone_44k8m.wav 44100 1" "cbr_id3v23.mp3 44100 2" "cbr_id3v24.mp3 44100 2" "vbr.mp3 44100 2"
  "mpeg2_22k.mp3 22050 1" "cbr_id3v22.mp3 44100 2" "tone_wmav2.wma 44100 2" "tone_wmav1.wma 44100 2"
  "tone_wmav2_64k.wma 44100 2"
)
probe() {
  ffprobe -v error -show_entries "$1" -of default=noprint_wrappers=1:nokey=1 "$2" | head -n1
}
printf 'name\tduration\trate\tchannels\ttitle\tartist\n' >fixtures.tsv
fail=0
for row in "${expect[@]}"; do
  read -r name rate channels <<<"$row"
  got_rate=$(probe stream=sample_rate "$name")
  got_ch=$(probe stream=channels "$name")
  dur=$(probe format=duration "$name")
  title=$(probe format_tags=title "$name")
  artist=$(probe format_tags=artist "$name")
  if [ "$got_rate" != "$rate" ] || [ "$got_ch" != "$channels" ]; then
    echo "$name: ffprobe reads $got_rate Hz x $got_ch, made as $rate Hz x $channels" >&2
    fail=1
  fi
  # Every file holds one second of tone; an encoder's padding stays well under a tenth.
  python3 -c "import sys; d=float('$dur'); sys.exit(0 if 0.95 <= d <= 1.1 else 1)" \
    || { echo "$name: duration $dur" >&2; fail=1; }
  case "$name" in
    *.wav) ;;
    *) [ "$title" = "Rig Tone" ] && [ "$artist" = "Rig Artist" ] \
         || { echo "$name: tags '$title' / '$artist'" >&2; fail=1; } ;;
  esac
  printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$name" "$dur" "$got_rate" "$got_ch" "$title" "$artist" >>fixtures.tsv
done
# The 24-bit file must really be WAVE_FORMAT_EXTENSIBLE (format tag 0xFFFE at byte 20).
python3 -c "import sys; d=open('tone_48k24s_ext.wav','rb').read(22); sys.exit(0 if d[20:22]==b'\xfe\xff' else 1)" \
  || { echo "tone_48k24s_ext.wav: not WAVE_FORMAT_EXTENSIBLE" >&2; fail=1; }
# The tone must be the tone: sox's own frequency estimate of the CD-format file.
freq=$(sox tone_44k16s.wav -n remix 1 stat 2>&1 | awk '/Rough.*frequency/ {print $3}')
python3 -c "import sys; sys.exit(0 if abs($freq - 1000) <= 10 else 1)" \
  || { echo "tone_44k16s.wav: sox hears $freq Hz" >&2; fail=1; }
exit $fail
