#!/usr/bin/python3
"""Reads the dumps of data discs that engine_tests recorded on the virtual drive with the outside
readers. manifest.txt names each dump with the start S of the session to read, the session's
number, its file-system bits and the folder of the files it must hold. ISO9660/Joliet: isoinfo
-d/-l at S, xorriso extraction at S; UDF: udfinfo at S; isovfy and 7z read the volume at block
0, which is the newest session only on overwritable media or on a disc of one session. Every
extracted file must equal its source."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "hostcheck"))
from dump_check import compare, failures, finish, manifest_rows, run  # noqa: E402

work = os.path.join(os.environ["ORV_WORK_HOST"], "engine_tests", "data_write")

rows = manifest_rows(work, 20)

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
            # A padded DVD+R DL or a layer-jump session keeps its last anchor at the end of the
            # medium, far behind the partition: 7z counts what lies between as trailing data
            # and calls that a header error, yet reads every file.
            tail_only = "There are data after the end of archive" in out
            if rc != 0 and not tail_only:
                failures.append("7z on %s: %s" % (name, out[-300:]))
            else:
                compare("7z", name, t + "/x", expected)

finish(rows)
