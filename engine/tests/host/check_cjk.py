#!/usr/bin/python3
"""What engine_tests_cp932 and engine_tests_cp936 left: the CD-Text recorded with Japanese and
Chinese texts and bridge images with such labels and names, read by outside readers.

CD-Text: every pack's CRC; the double-byte columns cut at their two-byte terminators and decoded
with Python's codec of the code page; for 932 also libcdio (cdtext_check), which decodes
character code 80h as Shift_JIS. A 936 disc carries GBK bytes under the same code, as the
engine writes them, so libcdio cannot name them. Images: pycdlib (ISO 9660 label bytes and names,
Joliet label and names), xorriso through Joliet (names in UTF-8), udfinfo (the UDF label).

With the argument "kelvas": only the CD-Text that the main program's audio controller recorded
in kelvas_tests_cp932 and kelvas_tests_cp936."""
import binascii
import os
import subprocess
import sys

import pycdlib

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "testing", "hostcheck"))
import dump_check  # noqa: E402
from dump_check import check, failures, run  # noqa: E402

work = os.environ["ORV_WORK_HOST"]
src = os.environ["ORV_SRC_HOST"]
codecs = {"cp932": "cp932", "cp936": "gbk", "932": "cp932", "936": "gbk"}


def expected_texts(path):
    """{(column, track): text} from the test's list."""
    out = {}
    for line in open(path, encoding="utf-8").read().split("\n"):
        parts = line.split(" ", 3)
        if len(parts) >= 3 and parts[0] == "69":
            out[(parts[1], int(parts[2]))] = parts[3] if len(parts) > 3 else ""
    return out


def pack_texts(packs, codec, texts):
    """{(column, track): text} of block 0, double-byte, pack types 80h (title), 81h (performer):
    the first texts of each column (the rest is the zeros that fill its last pack)."""
    columns = {}
    for at in range(0, len(packs), 18):
        p = packs[at:at + 18]
        crc = binascii.crc_hqx(p[:16], 0) ^ 0xFFFF
        check(p[16:18] == crc.to_bytes(2, "big"), "pack %d: CRC" % (at // 18))
        if (p[3] >> 4) & 7 == 0 and p[0] in (0x80, 0x81):
            check(p[3] & 0x80, "pack %d: not marked double-byte" % (at // 18))
            columns.setdefault(p[0], bytearray()).extend(p[4:16])
    out = {}
    for kind, name in ((0x80, "title"), (0x81, "performer")):
        data = bytes(columns.get(kind, b""))
        track, start, i = 0, 0, 0
        while i + 1 < len(data) and track < texts:
            if data[i] == 0 and data[i + 1] == 0:
                raw = data[start:i].rstrip(b"\0")  # the zero that evens out an odd text
                try:
                    out[(name, track)] = raw.decode(codec)
                except UnicodeDecodeError as e:
                    check(False, "%s %d: %s" % (name, track, e))
                track += 1
                start = i + 2
            i += 2
    return out


def check_cdtext(tag, folder):
    binary = os.path.join(folder, "cjk_cdtext_%s.bin" % tag)
    listed = os.path.join(folder, "cjk_cdtext_%s.txt" % tag)
    if not check(os.path.exists(binary) and os.path.exists(listed), "%s: no recorded CD-Text" % tag):
        return
    data = open(binary, "rb").read()
    packs = data[4:]
    check(len(packs) % 18 == 0 and packs, "%s: no whole packs" % tag)
    want = expected_texts(listed)
    got = pack_texts(packs, codecs[tag], len(want) // 2)
    check(got == want, "%s: texts %r, want %r" % (tag, got, want))
    if tag == "cp932":
        tool = os.path.join(folder, "cdtext_check")
        rc, out = run(["cc", "-O1", "-Wall", "-o", tool,
                       os.path.join(src, "testing/vdrive/tests/host/cdtext_check.c"), "-lcdio"])
        check(rc == 0, "cdtext_check does not build: " + out)
        # libcdio gives no text for an empty one: those lines stay out.
        kept = os.path.join(folder, "cjk_cdtext_libcdio.txt")
        with open(kept, "w", encoding="utf-8") as f:
            for line in open(listed, encoding="utf-8").read().split("\n"):
                parts = line.split(" ", 3)
                if line and not (parts[0] == "69" and len(parts) < 4 or (len(parts) == 4 and not parts[3])):
                    f.write(line + "\n")
        rc, out = run([tool, binary, kept])
        print(out, end="")
        check(rc == 0, "libcdio: " + out)


def check_images(tag):
    cjk = os.path.join(work, "engine_tests_" + tag, "images", "cjk")
    manifest = os.path.join(cjk, "manifest.tsv")
    if not check(os.path.exists(manifest), "%s: no images" % tag):
        return
    files = [f for f in open(os.path.join(cjk, "files.txt"), encoding="utf-8").read().split("\n") if f]
    for line in open(manifest, encoding="utf-8").read().split("\n"):
        if not line:
            continue
        image, cp, label, iso_label, joliet_label = line.split("\t")
        codec = codecs[cp]
        path = os.path.join(cjk, image)
        if not check(os.path.exists(path), "%s: %s missing" % (tag, image)):
            continue
        iso = pycdlib.PyCdlib()
        iso.open(path)
        pvd = iso.pvd.volume_identifier
        try:
            check(pvd.rstrip(b" ").decode(codec) == iso_label,
                  "%s %s: ISO 9660 label %r, want %r" % (tag, image, pvd, iso_label))
        except UnicodeDecodeError:
            check(False, "%s %s: ISO 9660 label %r cut inside a character" % (tag, image, pvd))
        check(len(pvd) == 32, "%s %s: ISO 9660 label field" % (tag, image))
        jol = iso.joliet_vd.volume_identifier.decode("utf-16-be").rstrip(" ")
        check(jol == joliet_label, "%s %s: Joliet label %r, want %r" % (tag, image, jol, joliet_label))
        names = []
        for root, _dirs, fs in iso.walk(joliet_path="/"):
            names += [(root.rstrip("/") + "/" + f.split(";")[0])[1:] for f in fs]
        check(sorted(names) == sorted(files), "%s %s: Joliet names %r, want %r" % (tag, image, names, files))
        # ISO 9660 identifiers are bytes of the code page: whole characters, never cut.
        pending = [iso.get_record(iso_path="/")]
        while pending:
            for child in pending.pop().children:
                if child is None or child.is_dot() or child.is_dotdot():
                    continue
                raw = child.file_identifier()
                try:
                    raw.split(b";")[0].decode(codec)
                except UnicodeDecodeError:
                    check(False, "%s %s: ISO 9660 name %r is not whole characters" % (tag, image, raw))
                if child.is_dir():
                    pending.append(child)
        iso.close()
        # xorriso through Joliet (this isoinfo knows no UTF-8 output).
        p = subprocess.run(["xorriso", "-rockridge", "off", "-joliet", "on", "-local_charset", "UTF-8",
                            "-indev", path, "-find", "/"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           env=dict(os.environ, LC_ALL="C.UTF-8"))
        listed = sorted(l.strip("'").lstrip("/") for l in p.stdout.decode("utf-8", "replace").split("\n")
                        if l.strip() and l.strip() != "'/'")
        want = sorted(set(files) | {f.split("/")[0] for f in files if "/" in f})
        check(p.returncode == 0 and listed == want, "%s %s: xorriso (Joliet) %r, want %r" % (tag, image, listed, want))
        rc, out = run(["udfinfo", path])
        udf = [l[6:] for l in out.split("\n") if l.startswith("label=")]
        check(rc == 0 and udf == [label], "%s %s: udfinfo label %r, want %r" % (tag, image, udf, label))


kelvas = sys.argv[1:] == ["kelvas"]
for tag in ("cp932", "cp936"):
    if kelvas:
        check_cdtext(tag, os.path.join(work, "kelvas_tests_" + tag))
    else:
        check_cdtext(tag, os.path.join(work, "engine_tests_" + tag, "audio"))
        check_images(tag)
for f in failures:
    print("FAIL " + f)
print("%d checks, %d failures" % (dump_check.checked, len(failures)))
sys.exit(1 if failures else 0)
