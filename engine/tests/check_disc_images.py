#!/usr/bin/python3
"""Reads the engine's own disc-image files (.kvi) that engine_tests leaves in kvi/, by the
format's tables alone: file header, HEADER, section headers, TRACK records and where every
section and track lies. The track of a data-project image made from a real data disc
(name beginning "project_iso") is cut out and handed to isovfy, isoinfo and xorriso; one made
after an import (name beginning "imported_row") is put together with the imported session as a
recording would leave the disc, and read by isoinfo and xorriso. Dumps of discs written by a disc
copy (copy_dump_*.iso) are read by isoinfo and xorriso as well, and those of two-session copies
(copy_ms_dump_<sector>_<n>.iso) from their second session's start; udfinfo reads the anchor a ROW
area rebuilt. Dumps of ISO files written onto a CD-R (iso_cdr_dump_*.iso) must give the ISO
file's listing and files."""
import glob
import os
import struct
import subprocess
import sys
import tempfile

work = os.path.join(os.environ["ORV_WORK_HOST"], "engine_tests", "kvi")
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "hostcheck"))
import dump_check  # noqa: E402
from dump_check import check, failures  # noqa: E402
from kvi_image import parse  # noqa: E402


def check_iso(name, data, rec):
    start, length = rec[1], rec[2]
    with tempfile.TemporaryDirectory() as tmp:
        iso = os.path.join(tmp, "track.iso")
        with open(iso, "wb") as f:
            f.write(data[rec[10]:rec[10] + length * 2048])
        p = subprocess.run(["isovfy", iso], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = p.stdout.decode("utf-8", "replace")
        check(p.returncode == 0 and "error" not in out.lower().replace("no errors", ""),
              name + ": isovfy: " + out[-300:])
        p = subprocess.run(["isoinfo", "-d", "-i", iso], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(p.returncode == 0 and b"Volume size is: " in p.stdout, name + ": isoinfo -d")
        ext = os.path.join(tmp, "x")
        p = subprocess.run(["xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", ext],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(p.returncode == 0, name + ": xorriso extract: " + p.stdout.decode("utf-8", "replace")[-300:])
        src = os.path.join(work, name[:-4] + ".src")
        if os.path.isdir(src):
            for root, _d, files in os.walk(src):
                for f in files:
                    rel = os.path.relpath(os.path.join(root, f), src)
                    got = os.path.join(ext, rel)
                    check(os.path.isfile(got) and open(got, "rb").read() == open(os.path.join(root, f), "rb").read(),
                          name + ": extracted " + rel)


def check_row_disc(name, data, rec):
    """A data-project image made after importing the session of end5000.iso from a DVD+RW: the
    disc as a recording leaves it (the old session, the ROW blocks from 0, the new track at its
    start) must show the imported file through the new track's directories."""
    base_path = os.path.join(os.environ["ORV_WORK_HOST"], "engine_tests", "fs_reader", "end5000.iso")
    if not check(os.path.isfile(base_path), name + ": no " + base_path):
        return
    _tag, _n, _profile, flags, _data_offset, _size = struct.unpack_from("<8sHHIQQ", data, 32)
    _stag, row_size, row_offset = struct.unpack_from("<8sII", data, 64)
    start, length = rec[1], rec[2]
    disc = bytearray((start + length) * 2048)
    base = open(base_path, "rb").read()[:start * 2048]
    disc[:len(base)] = base
    row = data[row_offset + 4:row_offset + row_size]
    disc[:len(row)] = row
    disc[start * 2048:] = data[rec[10]:rec[10] + length * 2048]
    with tempfile.TemporaryDirectory() as tmp:
        iso = os.path.join(tmp, "disc.iso")
        with open(iso, "wb") as f:
            f.write(disc)
        p = subprocess.run(["isoinfo", "-d", "-i", iso], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(p.returncode == 0 and ("Volume size is: %d" % (start + length)).encode() in p.stdout,
              name + ": isoinfo -d: " + p.stdout.decode("utf-8", "replace")[-300:])
        ext = os.path.join(tmp, "x")
        p = subprocess.run(["xorriso", "-osirrox", "on", "-indev", iso, "-extract", "/", ext],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        check(p.returncode == 0, name + ": xorriso extract: " + p.stdout.decode("utf-8", "replace")[-300:])
        kept = [os.path.join(ext, f) for f in ("KEPT.TXT", "kept.txt") if os.path.isfile(os.path.join(ext, f))]
        check(kept and open(kept[0], "rb").read() == b"kept\n", name + ": imported KEPT.TXT through the new track")


images = sorted(glob.glob(os.path.join(work, "*.kvi")))
check(len(images) > 0, "no images in " + work)
for path in images:
    parsed = parse(path)
    if parsed and os.path.basename(path).startswith("project_iso") and parsed[2]:
        check_iso(os.path.basename(path), parsed[0], parsed[1][0])
    if parsed and os.path.basename(path).startswith("imported_row") and parsed[2]:
        check_row_disc(os.path.basename(path), parsed[0], parsed[1][0])

# Dumps of discs that a disc copy wrote from a disc holding end5000.iso.
dumps = sorted(glob.glob(os.path.join(work, "copy_dump_*.iso")))
for path in dumps:
    name = os.path.basename(path)
    p = subprocess.run(["isoinfo", "-d", "-i", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(p.returncode == 0 and b"Volume id: END5000" in p.stdout, name + ": isoinfo -d: " + p.stdout.decode("utf-8", "replace")[-300:])
    with tempfile.TemporaryDirectory() as tmp:
        ext = os.path.join(tmp, "x")
        p = subprocess.run(["xorriso", "-osirrox", "on", "-indev", path, "-extract", "/", ext],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        kept = [os.path.join(ext, f) for f in ("KEPT.TXT", "kept.txt") if os.path.isfile(os.path.join(ext, f))]
        check(p.returncode == 0 and kept and open(kept[0], "rb").read() == b"kept\n", name + ": KEPT.TXT through xorriso")

# Copies of a two-session disc: the second session's file system (at the sector in the name; 0
# when a ROW area made it the one at the disc's start) lists both sessions' files.
ms_dumps = sorted(glob.glob(os.path.join(work, "copy_ms_dump_*.iso")))
for path in ms_dumps:
    name = os.path.basename(path)
    sb = name[len("copy_ms_dump_"):-len(".iso")].split("_")[0]
    p = subprocess.run(["isoinfo", "-d", "-T", sb, "-i", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    check(p.returncode == 0 and b"Volume id: SESS2" in p.stdout, name + ": isoinfo -d -T: " + p.stdout.decode("utf-8", "replace")[-300:])
    p = subprocess.run(["isoinfo", "-f", "-J", "-T", sb, "-i", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    listed = p.stdout.decode("utf-8", "replace").split()
    check(p.returncode == 0 and "/FIRST.TXT" in listed and "/SECOND.TXT" in listed, name + ": isoinfo -f -T: %r" % listed)
    with tempfile.TemporaryDirectory() as tmp:
        ext = os.path.join(tmp, "x")
        p = subprocess.run(["xorriso", "-load", "sbsector", sb, "-osirrox", "on", "-indev", path, "-extract", "/", ext],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        got = {}
        for f in ("FIRST.TXT", "SECOND.TXT"):
            q = os.path.join(ext, f)
            got[f] = open(q, "rb").read() if os.path.isfile(q) else None
        check(p.returncode == 0 and got == {"FIRST.TXT": b"first\n", "SECOND.TXT": b"second\n"},
              name + ": both files through xorriso: %r %s" % (got, p.stdout.decode("utf-8", "replace")[-300:]))
    if sb == "0":
        # The ROW area's rebuilt anchor at block 256 leads udfinfo to the second session.
        p = subprocess.run(["udfinfo", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = p.stdout.decode("utf-8", "replace")
        check(p.returncode == 0 and "label=SESS2" in out, name + ": udfinfo: " + out[-400:])

# ISO files written onto a blank CD-R (iso_cdr_dump_<file>_<mode>.iso): the dump lists and gives
# the same files as the ISO file it was written from.
fixtures = os.path.join(os.environ["ORV_WORK_HOST"], "engine_tests", "fs_reader")
iso_dumps = sorted(glob.glob(os.path.join(work, "iso_cdr_dump_*.iso")))


def extract(image, into):
    p = subprocess.run(["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", into],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    files = {}
    for root, _, names in os.walk(into):
        for f in names:
            q = os.path.join(root, f)
            files[os.path.relpath(q, into)] = open(q, "rb").read()
    return p.returncode, files


for path in iso_dumps:
    name = os.path.basename(path)
    source = os.path.join(fixtures, name[len("iso_cdr_dump_"):].rsplit("_", 1)[0] + ".iso")
    listings = []
    for image in (source, path):
        p = subprocess.run(["isoinfo", "-f", "-i", image], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        listings.append((p.returncode, sorted(p.stdout.split())))
    check(listings[0][0] == 0 and listings[1] == listings[0] and listings[0][1], name + ": isoinfo -f: %r" % listings)
    with tempfile.TemporaryDirectory() as tmp:
        want = extract(source, os.path.join(tmp, "a"))
        got = extract(path, os.path.join(tmp, "b"))
        check(got[0] == 0 and got[1] == want[1] and want[1], name + ": files through xorriso differ")

print("%d checks on %d images and %d disc dumps" % (dump_check.checked, len(images), len(dumps) + len(ms_dumps) + len(iso_dumps)))
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
