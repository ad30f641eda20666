#!/usr/bin/python3
"""Reads the dumps of data discs that engine_tests recorded on the virtual drive with the outside
readers. manifest.txt names each dump with the start S of the session to read, the session's
number, its file-system bits and the folder of the files it must hold. ISO9660/Joliet: isoinfo
-d/-l at S, xorriso extraction at S; UDF: udfinfo at S; isovfy and 7z read the volume at block
0, which is the newest session only on overwritable media or on a disc of one session. Every
extracted file must equal its source."""
import filecmp
import os
import subprocess
import sys
import tempfile

work = os.path.join(os.environ["ORV_WORK_HOST"], "engine_tests", "data_write")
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


manifest = os.path.join(work, "manifest.txt")
if not os.path.exists(manifest):
    failures.append("no manifest " + manifest)
    rows = []
else:
    rows = [line.rstrip("\n").split("\t") for line in open(manifest, encoding="utf-8") if line.strip()]
if rows and len(rows) < 10:
    failures.append("only %d dumps in the manifest" % len(rows))

for name, start, session, bits, _anchor, expected in rows:
    dump = os.path.join(work, name)
    expected = os.path.join(work, expected.replace("\\", "/"))
    start, session, bits = int(start), int(session), int(bits)
    iso = bits & 3 != 0
    udf = bits & 12 != 0
    at_zero = start == 0  # the session to read is the volume at block 0
    if not os.path.exists(dump):
        failures.append("no dump " + dump)
        continue
    label = "SESSION_ONE" if session == 1 else "SESSION_TWO"
    if iso:
        rc, out = run(["isoinfo", "-d", "-i", dump, "-T", str(start)])
        if rc != 0 or ("Volume id: " + label) not in out:
            failures.append("isoinfo -d on %s: %s" % (name, out[-300:]))
        rc, out = run(["isoinfo", "-l", "-J", "-i", dump, "-T", str(start)])
        if rc != 0 or "multi.bin" not in out or "deep.txt" not in out:
            failures.append("isoinfo -l on %s: %s" % (name, out[-300:]))
        with tempfile.TemporaryDirectory() as t:
            rc, out = run(["xorriso", "-load", "sbsector", str(start), "-indev", dump,
                           "-osirrox", "on", "-extract", "/", t + "/x"])
            if rc != 0:
                failures.append("xorriso on %s: %s" % (name, out[-300:]))
            else:
                compare("xorriso", name, t + "/x", expected)
        if at_zero:
            rc, out = run(["isovfy", dump])
            if rc != 0 or "No errors found" not in out:
                failures.append("isovfy on %s: %s" % (name, out[-300:]))
    if udf:
        rc, out = run(["udfinfo", "--startblock=%d" % start, dump])
        if rc != 0 or ("label=" + label) not in out:
            failures.append("udfinfo on %s: %s" % (name, out[-300:]))
    if at_zero:
        with tempfile.TemporaryDirectory() as t:
            args = ["7z", "x", "-y", "-o" + t + "/x"]
            if udf:
                args.append("-tudf")
            rc, out = run(args + [dump])
            if rc != 0:
                failures.append("7z on %s: %s" % (name, out[-300:]))
            else:
                compare("7z", name, t + "/x", expected)

for f in failures:
    print("FAIL:", f)
print("%d dumps, %d failures" % (len(rows), len(failures)))
sys.exit(1 if failures else 0)
