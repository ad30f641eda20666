#!/bin/sh
# The CD-Text that engine_tests recorded into a lead-in and read back with READ TOC format 5
# (by hand, and through a whole audio-disc recording): every pack's CRC by Python's CRC-CCITT,
# the texts by libcdio's parser.
set -e
work="$ORV_WORK_HOST/engine_tests/audio"
cc -O1 -Wall -o "$work/cdtext_check" "$ORV_SRC_HOST/testing/vdrive/tests/host/cdtext_check.c" -lcdio
for name in recorded_cdtext.bin written_cdtext.bin; do
  file="$work/$name"
  echo "$name:"
  python3 - "$file" <<'PY'
import binascii, sys
data = open(sys.argv[1], 'rb').read()
packs = data[4:]
assert len(packs) % 18 == 0 and packs, 'no whole packs'
for at in range(0, len(packs), 18):
    p = packs[at:at + 18]
    crc = binascii.crc_hqx(p[:16], 0) ^ 0xFFFF
    assert p[16:18] == crc.to_bytes(2, 'big'), 'pack %d: CRC %s, want %04X' % (at // 18, p[16:18].hex(), crc)
print('%d packs, CRCs good' % (len(packs) // 18))
PY
  "$work/cdtext_check" "$file"
done
