#!/usr/bin/env bash
# Audio files for the tag reader tests, beside the audio rig's own (testwork/audio), and a table of
# what ffprobe reads from all of them: testwork/audio_tags/expected.tsv (UTF-8).
# Columns: dir name rate channels bits bitrate duration title artist album preroll_ms id3v2 id3v1 sync_in_tag vbr
#   bits        ASF files: the stream's WAVEFORMATEX bits per sample, from this script's own header walk
#               (ffprobe shows 0 for WMA); otherwise ffprobe's
#   preroll_ms  ASF files: the File Properties preroll, from this script's own header walk
#   id3v2       the ID3v2 major version at the start of the file, 0 without
#   id3v1       1 when the last 128 bytes begin "TAG"
#   sync_in_tag 1 when the first MPEG sync pattern lies inside the ID3v2 tag
#   vbr         1 when the first MPEG frame carries a "Xing" header (ffprobe's rate is then an average)
set -euo pipefail
for tool in sox ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done
work="${ORV_WORK_HOST:?}"
[ -d "$work/audio" ] || { echo "the audio rig's files are missing ($work/audio)" >&2; exit 1; }
out="$work/audio_tags"
rm -rf "$out"
mkdir -p "$out"
cd "$out"
ff() { ffmpeg -hide_banner -loglevel error -nostdin -y "$@"; }

sox -n -r 44100 -b 16 -c 2 tone.wav synth 1 sine 1000 vol 0.5
# A Japanese title in ID3v2.3 (written as UTF-16 with a byte-order mark).
ff -i tone.wav -c:a libmp3lame -b:a 128k -id3v2_version 3 -write_id3v1 0 \
  -metadata title="日本語のタイトル" -metadata artist="Rig Artist" -metadata album="Rig Album" jp_id3v23.mp3
# Only an ID3v1 tag (ffmpeg writes none without ID3v2): a 30-character title without NUL, an
# artist with trailing blanks, put behind bare frames.
ff -i tone.wav -c:a libmp3lame -b:a 192k -id3v2_version 0 -write_xing 0 -map_metadata -1 bare.mp3
python3 - <<'PY'
tag = b"TAG" + b"Thirty Characters Title ABCDEF" + b"V1 Artist".ljust(30, b" ") + b"V1 Album".ljust(30, b"\0")
tag += b"2026" + bytes(30) + b"\xff"
assert len(tag) == 128
open("id3v1_only.mp3", "wb").write(open("bare.mp3", "rb").read() + tag)
PY
rm bare.mp3
# 24-bit, six channels: sox writes the extensible format.
sox -n -r 48000 -b 24 -c 6 six_ch24.wav synth 1 sine 1000 vol 0.5
python3 - <<'PY'
import struct
def chunks(data):
    pos, out = 12, []
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        out.append((cid, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return out
def riff(parts):
    body = b"WAVE" + b"".join(cid + struct.pack("<I", len(d)) + d for cid, d in parts)
    return b"RIFF" + struct.pack("<I", len(body)) + body
src = dict(chunks(open("tone.wav", "rb").read()))
info = b"INFO" + b"INAM" + struct.pack("<I", 10) + b"List Tone\x00"
# A LIST chunk before "fmt ".
open("list_first.wav", "wb").write(riff([(b"LIST", info), (b"fmt ", src[b"fmt "]), (b"data", src[b"data"])]))
# "fmt " only after 300 KiB of JUNK: beyond what the reader looks at.
open("fmt_after_300k.wav", "wb").write(riff([(b"JUNK", bytes(300 * 1024)), (b"fmt ", src[b"fmt "]),
                                             (b"data", src[b"data"])]))
PY
rm tone.wav

python3 - "$work" <<'PY' >expected.tsv
import json, os, struct, subprocess, sys
work = sys.argv[1]
ASF_HEADER = bytes.fromhex("3026b2758e66cf11a6d900aa0062ce6c")
ASF_FILE_PROPS = bytes.fromhex("a1dcab8c47a9cf118ee400c00c205365")
ASF_STREAM_PROPS = bytes.fromhex("9107dcb7b7a9cf118ee600c00c205365")
def asf_object(data, want):
    count, pos = struct.unpack("<I", data[24:28])[0], 30
    for _ in range(count):
        guid, size = data[pos:pos + 16], struct.unpack("<Q", data[pos + 16:pos + 24])[0]
        if guid == want:
            return data[pos:pos + size]
        pos += size
    raise SystemExit("ASF object missing")
def first_sync(data):
    for p in range(len(data) - 1):
        if data[p] == 0xFF and data[p + 1] & 0xE0 == 0xE0:
            return p
    return -1
rows = []
for d, names in (("audio", ["tone_44k16s.wav", "tone_22k16m.wav", "tone_48k24s_ext.wav", "tone_44k8m.wav",
                            "cbr_id3v23.mp3", "cbr_id3v24.mp3", "vbr.mp3", "mpeg2_22k.mp3", "cbr_id3v22.mp3",
                            "tone_wmav2.wma", "tone_wmav1.wma"]),
                 ("audio_tags", ["jp_id3v23.mp3", "id3v1_only.mp3", "six_ch24.wav", "list_first.wav"])):
    for n in names:
        path = os.path.join(work, d, n)
        j = json.loads(subprocess.check_output(["ffprobe", "-v", "error", "-of", "json", "-show_format",
                                                "-show_streams", path]))
        s, f = j["streams"][0], j["format"]
        tags = {k.lower(): v for k, v in f.get("tags", {}).items()}
        data = open(path, "rb").read()
        v2 = data[3] if data[:3] == b"ID3" else 0
        tag_end = 10 + ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]) if v2 else 0
        sync = first_sync(data[:262143]) if n.endswith(".mp3") else -1
        bits = s.get("bits_per_sample") or int(s.get("bits_per_raw_sample", 0) or 0)
        pre = ""
        if data[:16] == ASF_HEADER:
            pre = str(struct.unpack("<Q", asf_object(data, ASF_FILE_PROPS)[80:88])[0])
            bits = struct.unpack("<H", asf_object(data, ASF_STREAM_PROPS)[92:94])[0]
        vbr = sync >= 0 and b"Xing" in data[sync:sync + 64]
        rows.append([d, n, s["sample_rate"], str(s["channels"]), str(bits), s.get("bit_rate", "0"), f["duration"],
                     tags.get("title", ""), tags.get("artist", ""), tags.get("album", ""), pre, str(v2),
                     "1" if data[-128:-125] == b"TAG" else "0", "1" if 0 <= sync < tag_end else "0",
                     "1" if vbr else "0"])
print("dir\tname\trate\tchannels\tbits\tbitrate\tduration\ttitle\tartist\talbum\tpreroll_ms\tid3v2\tid3v1\tsync_in_tag\tvbr")
for r in rows:
    print("\t".join(r))
PY
# The crafted file must still be a WAV file to an outside reader.
[ "$(ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 fmt_after_300k.wav)" = 44100 ] \
  || { echo "fmt_after_300k.wav: ffprobe cannot read it" >&2; exit 1; }
cat expected.tsv
