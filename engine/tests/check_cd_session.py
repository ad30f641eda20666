#!/usr/bin/python3
"""Reads the dumps of discs that engine_tests recorded through the session context with the
outside readers: isoinfo (volume and listing) and xorriso (extraction); every extracted file
must equal the one extracted from the image that was recorded."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "hostcheck"))
from dump_check import differences, failures, run  # noqa: E402

work = os.path.join(os.environ["ORV_WORK_HOST"], "engine_tests")


def extract(image, into):
    rc, out = run(["xorriso", "-osirrox", "on", "-indev", image, "-extract", "/", into])
    if rc != 0:
        failures.append("xorriso cannot extract %s: %s" % (image, out[-400:]))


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
            bad = differences(a, b)
            if bad:
                failures.append("extracted files differ: %s" % bad)
            elif not os.listdir(a):
                failures.append("nothing extracted")

for f in failures:
    print("FAIL:", f)
print("%d failures" % len(failures))
sys.exit(1 if failures else 0)
