#!/usr/bin/python3
"""Reads the dumps of discs that engine_tests recorded through the session context with the
outside readers: isoinfo (volume and listing) and xorriso (extraction); every extracted file
must equal the one extracted from the image that was recorded."""
import filecmp
import os
import subprocess
import sys
import tempfile

work = os.path.join(os.environ["ORV_WORK_HOST"], "engine_tests")
failures = []


def run(args):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return p.returncode, p.stdout.decode("utf-8", "replace")


def extract(image, into):
    rc, out = run(["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", into])
    if rc != 0:
        failures.append("xorriso cannot extract %s: %s" % (image, out[-400:]))


def same_tree(a, b):
    cmp = filecmp.dircmp(a, b)
    bad = cmp.left_only + cmp.right_only + cmp.diff_files + cmp.funny_files
    for sub in cmp.common_dirs:
        bad += [os.path.join(sub, x) for x in same_tree(os.path.join(a, sub), os.path.join(b, sub))]
    # dircmp compares shallowly by size and time: compare the bytes too.
    for f in cmp.same_files:
        if open(os.path.join(a, f), "rb").read() != open(os.path.join(b, f), "rb").read():
            bad.append(f)
    return bad


dump = os.path.join(work, "cd_session", "tao_cdr.iso")
source = os.path.join(work, "fs_reader", "joliet.iso")
if not os.path.exists(dump):
    failures.append("no dump " + dump)
else:
    rc, out = run(["isoinfo", "-d", "-i", dump])
    if rc != 0 or "Volume id: DISCLABEL" not in out:
        failures.append("isoinfo -d: " + out[-400:])
    rc, out = run(["isoinfo", "-l", "-J", "-i", dump])
    if rc != 0 or "Mixed_Case_Long_Name.data" not in out:
        failures.append("isoinfo -l: " + out[-400:])
    with tempfile.TemporaryDirectory() as t:
        a, b = os.path.join(t, "recorded"), os.path.join(t, "source")
        extract(dump, a)
        extract(source, b)
        if not failures:
            bad = same_tree(a, b)
            if bad:
                failures.append("extracted files differ: %s" % bad)
            elif not os.listdir(a):
                failures.append("nothing extracted")

for f in failures:
    print("FAIL:", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
