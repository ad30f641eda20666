#!/usr/bin/python3
"""Reads the discs that the write sequence's tests wrote from the main window (dumps of the
virtual drive in the work folder's wseq_discs folder) with the outside readers. Each dump has a
line beside it: the kind (iso: ISO9660/Joliet with UDF; bridge: the same on a closed disc;
udf102only: UDF 1.02 and no ISO9660 volume; udf250: UDF 2.50; boot: iso with an El Torito
record whose 1.44 MB floppy image equals boot_floppy.img), each session's first block and,
per session ('|' between), the work folders whose files the session holds (';' between), kept
beside the dump as they were when it was written. The test
compiles each file into a disc folder named as the file, so wseq_one.bin/one.bin is read back as
/one.bin/one.bin. ISO9660: isoinfo -d and -l -J at each session's start, xorriso -load sbsector
extraction of every session (an image file has no TOC of its own to list); UDF: udfinfo (revision) and
7z -tudf extraction. El Torito: isoinfo -d (validation header, boot entry and the image's
sector, whose bytes are compared with the source image) and xorriso -report_el_torito. Copy
modes: cmp against the source image, isoinfo -d and xorriso extraction."""
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "hostcheck"))
from dump_check import compare, failures, finish, run  # noqa: E402

work = os.path.join(os.environ["ORV_WORK_HOST"], "kelvas_tests")
discs = os.path.join(work, "wseq_discs")

# Every dump the tests leave; a missing one means a test stopped before it.
expected_dumps = ["copy1", "copy2", "append", "append_closed", "dl_sequential", "dl_layer_jump", "hddvd_dl",
                  "erased_closed", "erased_full", "boot1", "boot2"]

rows = []
for name in expected_dumps:
    line = os.path.join(discs, name + ".txt")
    if not os.path.exists(line) or not os.path.exists(os.path.join(discs, name + ".img")):
        failures.append("no dump " + name)
        continue
    kind, starts, sessions = open(line, encoding="utf-8").read().rstrip("\n").split("\t")
    rows.append((name, kind, [int(s) for s in starts.split(",")], sessions.split("|")))


def expected_tree(root, folders):
    os.makedirs(root)
    for folder in folders.split(";"):
        shutil.copytree(os.path.join(work, folder), os.path.join(root, os.path.basename(folder)[len("wseq_"):]))


def check_el_torito(name, dump, info):
    """isoinfo -d's El Torito lines: a bootable 1.44 MB floppy entry whose image, read at the
    sector it names, equals the source image; xorriso must report the same entry."""
    lines = [l.strip() for l in info.splitlines()]
    for want in ("Key 55 AA", "Bootid 88 (bootable)", "Boot media 2 (1.44MB Floppy)"):
        if want not in lines:
            failures.append("isoinfo -d on %s: no '%s' in the El Torito record: %s" % (name, want, info[-400:]))
            return
    boot = [l for l in lines if l.startswith("Bootoff ")]
    if not boot:
        failures.append("isoinfo -d on %s: no boot image sector" % name)
        return
    sector = int(boot[0].split()[2])
    source = open(os.path.join(discs, "boot_floppy.img"), "rb").read()
    with open(dump, "rb") as f:
        f.seek(sector * 2048)
        if f.read(len(source)) != source:
            failures.append("%s: the boot image at sector %d differs from its source" % (name, sector))
            return
    rc, out = run(["xorriso", "-indev", dump, "-report_el_torito", "plain"])
    entry = [l for l in out.splitlines() if l.startswith("El Torito boot img")]
    if rc != 0 or len(entry) != 1 or entry[0].split()[6:9] != ["BIOS", "y", "fd1.4"] or entry[0].split()[-1] != str(sector):
        failures.append("xorriso -report_el_torito on %s: %s" % (name, out[-400:]))
        return
    print("isoinfo and xorriso read a bootable 1.44 MB floppy entry at sector %d of %s" % (sector, name))


for name, kind, starts, sessions in rows:
    dump = os.path.join(discs, name + ".img")
    if len(starts) != len(sessions):
        failures.append("%s: %d sessions on the disc, %d expected" % (name, len(starts), len(sessions)))
        continue
    with tempfile.TemporaryDirectory() as t:
        for i, (start, folders) in enumerate(zip(starts, sessions)):
            expected = os.path.join(t, "expected%d" % i)
            expected_tree(expected, folders)
            iso = kind in ("iso", "bridge", "boot")
            rc, out = run(["isoinfo", "-d", "-i", dump, "-T", str(start)])
            has_pvd = rc == 0 and "Volume id: " in out
            if iso != has_pvd:
                failures.append("isoinfo -d on %s at %d: ISO9660 volume %s: %s"
                                % (name, start, "missing" if iso else "present", out[-300:]))
            if iso:
                if kind == "boot":
                    check_el_torito(name, dump, out)
                if "Joliet" not in out:
                    failures.append("isoinfo -d on %s at %d: no Joliet volume" % (name, start))
                rc, out = run(["isoinfo", "-l", "-J", "-i", dump, "-T", str(start)])
                if rc != 0 or "Directory listing of /one.bin/" not in out:
                    failures.append("isoinfo -l -J on %s at %d: %s" % (name, start, out[-300:]))
                x = os.path.join(t, "x%d" % i)
                rc, out = run(["xorriso", "-load", "sbsector", str(start), "-indev", dump,
                               "-osirrox", "on", "-extract", "/", x])
                if rc != 0:
                    failures.append("xorriso -load sbsector %d on %s: %s" % (start, name, out[-400:]))
                else:
                    compare("xorriso -load sbsector %d" % start, name, x, expected)
        if kind.startswith("udf") or kind == "bridge":
            rc, out = run(["udfinfo", "--startblock=%d" % starts[-1], dump])
            revision = "2.50" if kind == "udf250" else "1.02"
            if rc != 0 or ("udfrev=" + revision) not in out.splitlines():
                failures.append("udfinfo on %s: not UDF %s: %s" % (name, revision, out[-300:]))
            else:
                print("udfinfo reads UDF %s on %s" % (revision, name))
            if len(starts) == 1:
                u = os.path.join(t, "u")
                rc, out = run(["7z", "x", "-y", "-tudf", "-o" + u, dump])
                # 7z calls the layer-jump disc's far closing anchor a headers error, yet reads
                # its files: what it extracted is compared all the same.
                if rc != 0 and not (kind == "udf102only" and "Headers Error" in out):
                    failures.append("7z -tudf on %s: %s" % (name, out[-300:]))
                else:
                    compare("7z -tudf", name, u, os.path.join(t, "expected0"))

# The copy modes: each written disc (or the image made from a disc) begins with its source image,
# byte for byte (cmp), and xorriso reads the two source files back from it.
copies = ["copy_backup", "copy_to_image", "copy_to_disc", "copy_fresh_dvdplusr", "copy_fresh_cdr"]
for name in copies:
    dump = os.path.join(discs, name + ".img")
    source = os.path.join(discs, name + "_source.iso")
    if not os.path.exists(dump) or not os.path.exists(source):
        failures.append("no dump " + name)
        continue
    size = os.path.getsize(source)
    if os.path.getsize(dump) < size:
        failures.append("%s: %d bytes, shorter than its source's %d" % (name, os.path.getsize(dump), size))
        continue
    rc, out = run(["cmp", "-n", str(size), dump, source])
    if rc != 0:
        failures.append("cmp on %s: %s" % (name, out[-300:]))
        continue
    rc, out = run(["isoinfo", "-d", "-i", dump])
    if rc != 0 or "Volume id: KWSEQ" not in out:
        failures.append("isoinfo -d on %s: %s" % (name, out[-300:]))
    with tempfile.TemporaryDirectory() as t:
        x = os.path.join(t, "x")
        rc, out = run(["xorriso", "-indev", dump, "-osirrox", "on", "-extract", "/", x])
        if rc != 0:
            failures.append("xorriso on %s: %s" % (name, out[-400:]))
        else:
            compare("xorriso", name, x, os.path.join(work, "wseq_copy_files"))
    print("cmp: %s begins with its %d-byte source" % (name, size))
    rows.append((name, "copy", [0], [""]))

finish(rows)
