#!/usr/bin/python3
"""Reads the UDF 1.02 and 2.50 images that engine_tests built from the UDF builders.

Its own small reader follows anchor -> volume descriptor sequences -> integrity descriptor ->
file set -> every file entry and identifier descriptor, and checks each descriptor tag with an
independent CRC-16 (binascii.crc_hqx(data, 0)), the tag checksum and the tag location, and the
header checksums of the extended attributes. udfinfo and 7z then open the images, and the
extracted files must hold what the test wrote."""
import binascii
import os
import struct
import subprocess
import sys
import tempfile

B = 2048
work = os.path.join(os.environ["ORV_WORK_HOST"], "engine_tests", "udf")
failures = []
FILES = {  # path -> size, as the test lays them out
    "readme.txt": 100, "Docs/Long Document Name.docx": 3000, "Docs/hidden.txt": 10,
    "Docs/empty.txt": 0, "Docs/\u65e5\u672c\u8a9e.txt": 5, "split.bin": 3 * 2048 - 100,
}


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def contents(path, size):
    unit = (path.split("/")[-1] + "|").encode("utf-8")
    return (unit * (size // len(unit) + 1))[:size]


class Reader:
    def __init__(self, name):
        self.name = name
        self.img = open(os.path.join(work, name), "rb").read()
        self.tags = 0

    def tag(self, data, off, ident, location, what):
        tag = data[off:off + 16]
        tid, _ver, csum, _res, _serial, crc, crclen, loc = struct.unpack("<HHBBHHHI", tag)
        what = "%s: %s" % (self.name, what)
        check(tid == ident, "%s tag id %d, expected %d" % (what, tid, ident))
        check((sum(tag[:4]) + sum(tag[5:])) & 0xFF == csum, what + " tag checksum")
        check(binascii.crc_hqx(data[off + 16:off + 16 + crclen], 0) == crc, what + " descriptor CRC")
        check(loc == location, "%s tag location %d, expected %d" % (what, loc, location))
        self.tags += 1

    def block(self, n, count=1):
        return self.img[n * B:(n + count) * B]

    def walk(self):
        avdp = self.block(256)
        self.tag(avdp, 0, 2, 256, "anchor")
        main_len, main_loc, res_len, res_loc = struct.unpack_from("<IIII", avdp, 16)
        for loc in (main_loc, res_loc):
            n = loc
            while True:
                d = self.block(n)
                tid = struct.unpack_from("<H", d)[0]
                self.tag(d, 0, tid, n, "volume descriptor %d at %d" % (tid, n))
                if tid == 5:
                    self.part_start = struct.unpack_from("<I", d, 188)[0]
                elif tid == 6:
                    self.fsd_len, self.fsd_block, self.fsd_ref = struct.unpack_from("<IIH", d, 248)
                    self.lvid_loc = struct.unpack_from("<I", d, 436)[0]
                    nmaps = struct.unpack_from("<I", d, 268)[0]
                    self.meta = None
                    if nmaps == 2:
                        check(d[446] == 2 and d[451:474] == b"*UDF Metadata Partition", "metadata map")
                        self.meta = struct.unpack_from("<II", d, 446 + 40)
                if tid == 8 or n - loc > 16:
                    break
                n += 1
        lvid = self.block(self.lvid_loc)
        self.tag(lvid, 0, 9, self.lvid_loc, "integrity descriptor")
        npart = struct.unpack_from("<I", lvid, 72)[0]
        iu = 80 + 8 * npart
        check(lvid[iu + 1:iu + 18] == b"*ORVANTIX02000001", "integrity implementation identifier")
        self.counts = struct.unpack_from("<II", lvid, iu + 32)
        self.meta_start = None
        if self.meta:
            for loc, ftype in ((self.meta[0], 250), (self.meta[1], 251)):
                fe = self.block(self.part_start + loc)
                self.tag(fe, 0, 261, loc, "metadata file entry")
                check(fe[27] == ftype, "metadata file type")
                length, pos = struct.unpack_from("<II", fe, 176)
                if ftype == 250:
                    self.meta_start, meta_len = pos, length
                else:
                    a = self.part_start + self.meta_start
                    b = self.part_start + pos
                    check(self.img[a * B:a * B + meta_len] == self.img[b * B:b * B + length], "mirror equals metadata")
        fsd = self.resolve(self.fsd_ref, self.fsd_block)
        self.tag(self.block(fsd), 0, 256, self.fsd_block, "file set descriptor")
        self.tag(self.block(fsd + 1), 0, 8, self.fsd_block + 1, "file set terminator")
        last = len(self.img) // B - 1
        self.tag(self.block(last), 0, 2, last, "closing anchor")
        _l, root_block, root_ref = struct.unpack_from("<IIH", self.block(fsd), 400)
        self.files = {}
        self.dirs = 0
        self.entry(root_ref, root_block, "")

    def resolve(self, ref, block):
        if ref == 1:
            return self.part_start + self.meta_start + block
        return self.part_start + block

    def extents(self, fe, off, count, long_ad):
        out = []
        step = 16 if long_ad else 8
        for i in range(count):
            length, pos = struct.unpack_from("<II", fe, off + i * step)
            ref = struct.unpack_from("<H", fe, off + i * step + 8)[0] if long_ad else 0
            out.append((length & 0x3FFFFFFF, ref, pos))
        return out

    def read(self, exts, dir_ref):
        data = b""
        for length, ref, pos in exts:
            a = self.resolve(ref if ref else dir_ref, pos) * B
            data += self.img[a:a + length]
        return data

    def entry(self, ref, block, path):
        fe = self.block(self.resolve(ref, block))
        self.tag(fe, 0, 261, block, "file entry " + (path or "/"))
        ftype = fe[27]
        info_len, = struct.unpack_from("<Q", fe, 56)
        l_ea, l_ad = struct.unpack_from("<II", fe, 168)
        if l_ea:
            self.tag(fe, 176, 262, block, "extended attribute header " + (path or "/"))
            for off, ident in ((24, b"*UDF FreeEASpace"), (76, b"*UDF DVD CGMS Info")):
                ea = fe[176 + off:176 + off + 50]
                check(ea[17:17 + len(ident)] == ident, "%s attribute %r" % (path, ident))
                check(sum(ea[:48]) & 0xFFFF == struct.unpack_from("<H", ea, 48)[0], "%s EA checksum" % path)
        ad_type = struct.unpack_from("<H", fe, 34)[0] & 7
        long_ad = ad_type == 1
        exts = [] if ad_type == 3 else self.extents(fe, 176 + l_ea, l_ad // (16 if long_ad else 8), long_ad)
        # File data lives in the physical partition (reference 0); directories where their entry is.
        data = self.read(exts, ref if ftype == 4 else 0)
        check(len(data) == info_len, "%s: extents hold %d bytes, information length %d" % (path, len(data), info_len))
        if ftype != 4:
            self.files[path] = data
            return
        self.dirs += 1
        first = exts[0][2]
        off = 0
        while off < len(data):
            l_fi = data[off + 19]
            l_iu = struct.unpack_from("<H", data, off + 36)[0]
            length = (38 + l_iu + l_fi + 3) & ~3
            fid = data[off:off + length]
            self.tag(data, off, 257, first + off // B, "identifier descriptor in " + (path or "/"))
            chars = fid[18]
            _len, icb, icb_ref = struct.unpack_from("<IIH", fid, 20)
            name = fid[38 + l_iu:38 + l_iu + l_fi]
            if not chars & 8:
                text = name[1:].decode("latin-1") if name[0] == 8 else name[1:].decode("utf-16-be")
                child = (path + "/" + text).lstrip("/")
                if text == "hidden.txt":
                    check(chars & 1, "hidden.txt is marked hidden")
                self.entry(icb_ref, icb, child)
            off += length


for image in ("udf102.img", "udf250.img"):
    r = Reader(image)
    r.walk()
    check(r.tags > 30, "%s: only %d tags checked" % (image, r.tags))
    check(r.counts == (len(FILES), r.dirs), "%s: integrity counts %r, found %d files, %d dirs" %
          (image, r.counts, len(FILES), r.dirs))
    for path, size in FILES.items():
        check(r.files.get(path) == contents(path, size), "%s: reader got wrong data for %s" % (image, path))

    info = subprocess.run(["udfinfo", os.path.join(work, image)], capture_output=True, text=True)
    check(info.returncode == 0, "%s: udfinfo failed: %s" % (image, info.stderr))
    rev = "2.50" if "250" in image else "1.02"
    for line in ("label=Builder Test", "impid=*ORVANTIX02000001", "integrity=closed",
                 "numfiles=%d" % len(FILES), "numdirs=3", "udfrev=" + rev):
        check(line in info.stdout.splitlines(), "%s: udfinfo lacks %s" % (image, line))

    with tempfile.TemporaryDirectory() as out:
        x = subprocess.run(["7z", "x", "-y", "-o" + out, os.path.join(work, image)], capture_output=True, text=True)
        check(x.returncode == 0, "%s: 7z failed: %s" % (image, x.stdout[-400:]))
        for path, size in FILES.items():
            p = os.path.join(out, *path.split("/"))
            got = open(p, "rb").read() if os.path.exists(p) else None
            check(got == contents(path, size), "%s: 7z extracted wrong data for %s" % (image, path))
    print("%s: %d descriptor tags verified" % (image, r.tags))

for f in failures:
    print("FAIL:", f.encode("ascii", "backslashreplace").decode())
print("ok" if not failures else "%d failures" % len(failures))
sys.exit(1 if failures else 0)
