#!/usr/bin/python3
"""Reads the discs that kelvas_tests recorded through the data-disc controller (dumps of the
virtual drive in the work folder's dctl folder) with the outside readers. Each manifest row: the
dump, the start S of the session to read, what to check (iso, udf, both, boot:fd, boot:hd), the
source folders whose contents together must be the session's root (';' between), the label.
ISO9660/Joliet: isoinfo -d/-l -J at S, xorriso -load sbsector S extraction; UDF: udfinfo at S
and 7z -tudf (block 0: single-session discs only); boot: xorriso -report_el_torito plain."""
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

work = os.path.join(os.environ["ORV_WORK_HOST"], "kelvas_tests", "dctl")
failures = []
env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")


def run(args):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def differences(a, b):
    cmp = filecmp.dircmp(a, b)
    bad = cmp.left_only + cmp.right_only + cmp.funny_files
    for sub in cmp.common_dirs:
        bad += [os.path.join(sub, x) for x in differences(os.path.join(a, sub), os.path.join(b, sub))]
    for f in cmp.common_files:
        if open(os.path.join(a, f), "rb").read() != open(os.path.join(b, f), "rb").read():
            bad.append(f)
    return bad


def compare(tool, dump, extracted, expected):
    if not os.path.isdir(extracted) or not os.listdir(extracted):
        failures.append("%s extracted nothing from %s" % (tool, dump))
        return
    bad = differences(extracted, expected)
    if bad:
        failures.append("%s on %s: files differ from their sources: %s" % (tool, dump, bad))
    else:
        print("%s read %s: %d top-level items equal to their sources" % (tool, dump, len(os.listdir(extracted))))


manifest = os.path.join(work, "manifest.txt")
rows = []
if not os.path.exists(manifest):
    failures.append("no manifest " + manifest)
else:
    rows = [line.rstrip("\n").split("\t") for line in open(manifest, encoding="utf-8") if line.strip()]
if rows and len(rows) < 10:
    failures.append("only %d dumps in the manifest" % len(rows))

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

for f in failures:
    print("FAIL:", f)
print("%d dumps, %d failures" % (len(rows), len(failures)))
sys.exit(1 if failures else 0)
