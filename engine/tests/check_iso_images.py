#!/usr/bin/python3
"""Opens the images that engine_tests made with MST_CreateISOImage (file-system selectors 1-5,
without a boot image, with a no-emulation image shown as /boot.img, and with a 1.44 MB floppy
image) with the outside readers, and compares every extracted file with its source.

ISO9660/Joliet: isovfy, isoinfo, xorriso (extract through Joliet), pycdlib (Joliet and ISO9660
walk). El Torito: xorriso -report_el_torito, dumpet, the image's bytes at the catalog's address.
UDF 1.02 and 2.50: udfinfo and 7z x. pycdlib reads the UDF side of a bridge image as well and
does not know the 2.50 metadata partition, so it is left out for selector 5."""
import os
import struct
import subprocess
import sys
import tempfile

import pycdlib

work = os.path.join(os.environ["ORV_WORK_HOST"], "engine_tests", "images")
src = os.path.join(work, "src")
bootsrc = os.path.join(work, "bootsrc")
sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "hostcheck"))
import dump_check  # noqa: E402
from dump_check import check, failures  # noqa: E402


def run(args):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def source_files():
    out = {}
    for root, _dirs, files in os.walk(src):
        for f in files:
            full = os.path.join(root, f)
            out[os.path.relpath(full, src).replace(os.sep, "/")] = open(full, "rb").read()
    return out


def source_dirs():
    return {os.path.relpath(os.path.join(r, d), src).replace(os.sep, "/")
            for r, dirs, _f in os.walk(src) for d in dirs}


def compare_tree(name, reader, root, expected):
    got = {}
    dirs = set()
    for r, ds, files in os.walk(root):
        for d in ds:
            dirs.add(os.path.relpath(os.path.join(r, d), root).replace(os.sep, "/"))
        for f in files:
            full = os.path.join(r, f)
            got[os.path.relpath(full, root).replace(os.sep, "/")] = open(full, "rb").read()
    check(set(got) == set(expected), "%s/%s: files differ: missing %s, extra %s" % (
        name, reader, sorted(set(expected) - set(got))[:5], sorted(set(got) - set(expected))[:5]))
    for path, data in expected.items():
        if path in got:
            check(got[path] == data, "%s/%s: %s differs from its source" % (name, reader, path))
    check(source_dirs() <= dirs, "%s/%s: folders missing: %s" % (name, reader, sorted(source_dirs() - dirs)))


def check_iso(name, image, expected, udf250):
    rc, out = run(["isovfy", image])
    check(rc == 0 and "No errors found" in out, "%s: isovfy: %s" % (name, out[-400:]))
    rc, out = run(["isoinfo", "-d", "-i", image])
    check(rc == 0 and "Joliet with UCS level 3 found" in out, "%s: isoinfo -d: %s" % (name, out[-300:]))
    size = os.path.getsize(image)
    vol = [l for l in out.splitlines() if l.startswith("Volume size is:")]
    check(vol and int(vol[0].split(":")[1]) * 2048 <= size, "%s: volume size beyond the image" % name)
    rc, out = run(["isoinfo", "-p", "-i", image])
    check(rc == 0 and "DEEP" in out and "LEVEL4" in out, "%s: isoinfo -p: %s" % (name, out[-300:]))

    with tempfile.TemporaryDirectory() as d:
        rc, out = run(["xorriso", "-joliet", "on", "-indev", image, "-osirrox", "on", "-extract", "/", d])
        check(rc == 0, "%s: xorriso extract: %s" % (name, out[-400:]))
        compare_tree(name, "xorriso", d, expected)

    if udf250:
        return  # pycdlib parses the UDF side too and knows no metadata partition
    iso = pycdlib.PyCdlib()
    iso.open(image)
    try:
        check(iso.has_joliet(), name + ": pycdlib sees no Joliet")
        for path, data in expected.items():
            import io
            buf = io.BytesIO()
            try:
                iso.get_file_from_iso_fp(buf, joliet_path="/" + path + ";1")
                check(buf.getvalue() == data, "%s: pycdlib Joliet %s differs" % (name, path))
            except Exception as e:  # noqa: BLE001 - report what the reader says
                check(False, "%s: pycdlib Joliet %s: %s" % (name, path, e))
        # Every ISO9660 file record holds the size of a source file; short names are unique per folder.
        sizes = sorted(len(v) for v in expected.values())
        found = []
        for dirname, _dirs, files in iso.walk(iso_path="/"):
            check(len(set(files)) == len(files), "%s: repeated ISO9660 names in %s" % (name, dirname))
            for f in files:
                rec = iso.get_record(iso_path=(dirname.rstrip("/") + "/" + f))
                found.append(rec.data_length)
        check(sorted(found) == sizes, "%s: ISO9660 file sizes %s != %s" % (name, sorted(found)[:8], sizes[:8]))
    finally:
        iso.close()


def check_boot(name, image, kind, iso_built):
    boot = open(os.path.join(bootsrc, "noemu.bin" if kind == "noemu" else "floppy.img"), "rb").read()
    img = open(image, "rb").read()
    # Boot record -> catalog -> default entry -> image.
    rec = 17 if iso_built else 16
    br = img[rec * 2048:(rec + 1) * 2048]
    check(br[0] == 0 and br[1:6] == b"CD001" and br[7:30] == b"EL TORITO SPECIFICATION",
          "%s: no El Torito boot record at %d" % (name, rec))
    cat = struct.unpack_from("<I", br, 71)[0]
    entry = img[cat * 2048 + 32:cat * 2048 + 64]
    media = entry[1]
    start = struct.unpack_from("<I", entry, 8)[0]
    check(media == (0 if kind == "noemu" else 2), "%s: boot media type %d" % (name, media))
    check(img[start * 2048:start * 2048 + len(boot)] == boot, "%s: boot image bytes differ" % name)
    if not iso_built:
        return  # El Torito readers look for the boot record at block 17 behind a primary descriptor
    rc, out = run(["dumpet", "-i", image])
    want = "no emulation" if kind == "noemu" else "1.44MB floppy"
    check(rc == 0 and want in out, "%s: dumpet: %s" % (name, out[-300:]))
    rc, out = run(["xorriso", "-indev", image, "-report_el_torito", "plain"])
    emul = "none" if kind == "noemu" else "fd1.4"
    line = [l for l in out.splitlines() if l.startswith("El Torito boot img")]
    check(rc == 0 and line and emul in line[0] and line[0].split()[-1] == str(start),
          "%s: xorriso El Torito: %s" % (name, out[-300:]))
    if kind == "noemu":
        check("/boot.img" in out, "%s: xorriso does not name /boot.img" % name)


def check_udf(name, image, expected, rev):
    rc, out = run(["udfinfo", image])
    check(rc == 0 and ("udfrev=%s" % rev) in out and "integrity=closed" in out,
          "%s: udfinfo: %s" % (name, out[-400:]))
    if rev == "2.50":
        anchors = [l for l in out.splitlines() if l.endswith("type=ANCHOR")]
        check(len(anchors) == 3, "%s: udfinfo finds %d anchors" % (name, len(anchors)))
        check(any("type=RVDS" in l for l in out.splitlines()), name + ": no reserve sequence")
    nfiles = [l for l in out.splitlines() if l.startswith("numfiles=")]
    check(nfiles and int(nfiles[0].split("=")[1]) == len(expected), "%s: udfinfo %s" % (name, nfiles))
    with tempfile.TemporaryDirectory() as d:
        rc, out = run(["7z", "x", "-y", "-tudf", "-o" + d, image])
        check(rc == 0 and "Everything is Ok" in out, "%s: 7z x: %s" % (name, out[-400:]))
        compare_tree(name, "7z", d, expected)


def main():
    sources = source_files()
    check(len(sources) == 15, "source tree has %d files" % len(sources))
    for sel in range(1, 6):
        for kind in ("none", "noemu", "floppy"):
            name = "sel%d_%s" % (sel, kind)
            image = os.path.join(work, name + ".iso")
            if not check(os.path.exists(image), name + ": image missing"):
                continue
            check(os.path.getsize(image) % 2048 == 0, name + ": not whole blocks")
            expected = dict(sources)
            if kind == "noemu":
                expected["boot.img"] = open(os.path.join(bootsrc, "noemu.bin"), "rb").read()
            iso_built = sel in (1, 3, 5)
            if iso_built:
                check_iso(name, image, expected, sel == 5)
            if sel in (2, 3):
                check_udf(name, image, expected, "1.02")
            if sel in (4, 5):
                check_udf(name, image, expected, "2.50")
            if kind != "none":
                check_boot(name, image, kind, iso_built)
    for f in failures:
        print("FAIL:", f)
    print("%d checks, %d failures" % (dump_check.checked, len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
