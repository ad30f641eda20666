#!/usr/bin/python3
"""Reads the discs that kelvas_tests recorded through the data-disc controller (dumps of the
virtual drive in the work folder's dctl folder) with the outside readers. Each manifest row: the
dump, the start S of the session to read, what to check (iso, udf, both, boot:fd, boot:hd), the
source folders whose contents together must be the session's root (';' between), the label.
ISO9660/Joliet: isoinfo -d/-l -J at S, xorriso -load sbsector S extraction; UDF: udfinfo at S
and 7z -tudf (block 0: single-session discs only); boot: xorriso -report_el_torito plain."""
import os
import shutil
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "hostcheck"))
from dump_check import compare, failures, finish, manifest_rows, run  # noqa: E402

work = os.path.join(os.environ["ORV_WORK_HOST"], "kelvas_tests", "dctl")

rows = manifest_rows(work, 10)

for name, start, kind, folders, label in rows:
    dump = os.path.join(work, name)
    start = int(start)
    if not os.path.exists(dump):
        failures.append("no dump " + dump)
        continue
    with tempfile.TemporaryDirectory() as t:
        expected = os.path.join(t, "expected")
        os.makedirs(expected)
        for folder in folders.split(";"):
            src = os.path.join(work, folder.replace("\\", "/"))
            for item in os.listdir(src):
                shutil.copytree(os.path.join(src, item), os.path.join(expected, item))
        iso = kind in ("iso", "both") or kind.startswith("boot:")
        udf = kind in ("udf", "both")
        if iso:
            rc, out = run(["isoinfo", "-d", "-i", dump, "-T", str(start)])
            if rc != 0 or ("Volume id: " + label) not in out:
                failures.append("isoinfo -d on %s at %d: %s" % (name, start, out[-300:]))
            rc, out = run(["isoinfo", "-l", "-J", "-i", dump, "-T", str(start)])
            if rc != 0 or "readme.txt" not in out:
                failures.append("isoinfo -l -J on %s at %d: %s" % (name, start, out[-300:]))
            rc, out = run(["xorriso", "-load", "sbsector", str(start), "-indev", dump,
                           "-osirrox", "on", "-extract", "/", t + "/x"])
            if rc != 0:
                failures.append("xorriso on %s: %s" % (name, out[-300:]))
            else:
                # The boot image's catalog entry is a file of the disc with no source folder.
                for extra in ("boot.catalog", "BOOT.CAT", "boot.cat"):
                    if os.path.exists(os.path.join(t, "x", extra)):
                        os.remove(os.path.join(t, "x", extra))
                compare("xorriso -load sbsector %d" % start, name, t + "/x", expected)
        if udf:
            rc, out = run(["udfinfo", "--startblock=%d" % start, dump])
            if rc != 0 or ("label=" + label) not in out:
                failures.append("udfinfo on %s: %s" % (name, out[-300:]))
            if start == 0:
                rc, out = run(["7z", "x", "-y", "-tudf", "-o" + t + "/u", dump])
                if rc != 0:
                    failures.append("7z -tudf on %s: %s" % (name, out[-300:]))
                else:
                    compare("7z -tudf", name, t + "/u", expected)
        if kind.startswith("boot:"):
            emulation = kind.split(":")[1]
            rc, out = run(["xorriso", "-indev", dump, "-report_el_torito", "plain"])
            lines = [line for line in out.splitlines() if line.startswith("El Torito boot img")]
            if rc != 0 or len(lines) != 1 or (" %s" % emulation) not in lines[0]:
                failures.append("xorriso -report_el_torito on %s: %s" % (name, out[-400:]))
            else:
                print("xorriso -report_el_torito on %s: %s" % (name, lines[0].strip()))

finish(rows)
