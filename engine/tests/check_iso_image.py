#!/usr/bin/python3
"""Opens the ISO image that engine_tests built from the ISO9660 builders with outside readers:
pycdlib (ISO9660, Joliet and El Torito parsing), isovfy and dumpet."""
import io
import os
import subprocess
import sys

import pycdlib

image = os.path.join(os.environ["ORV_WORK_HOST"], "engine_tests", "iso9660", "builders.iso")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def read(iso, **path):
    out = io.BytesIO()
    iso.get_file_from_iso_fp(out, **path)
    return out.getvalue()


iso = pycdlib.PyCdlib()
iso.open(image)
check(iso.pvd.volume_identifier.rstrip() == b"Builder Test", "PVD volume identifier")
check(iso.pvd.application_identifier.text.rstrip() == b"*ORVANTIX02000001", "PVD application identifier")
readme = b"hello from the iso9660 builders\n"
document = b"a file in a folder, found through Joliet and ISO9660\n"
check(read(iso, iso_path="/README.TXT;1") == readme, "ISO9660 /README.TXT;1")
check(read(iso, iso_path="/DOCS/LONG_DOC.DOC;1") == document, "ISO9660 /DOCS/LONG_DOC.DOC;1")
check(read(iso, joliet_path="/readme.txt;1") == readme, "Joliet /readme.txt;1")
check(read(iso, joliet_path="/Docs/Long Document Name.docx;1") == document, "Joliet document")
names = [c.file_identifier() for c in iso.list_children(joliet_path="/Docs")]
check(names[2:] == ["Long Document Name.docx;1".encode("utf-16-be")], "Joliet listing %r" % names)
iso.close()

vfy = subprocess.run(["isovfy", image], capture_output=True, text=True)
check(vfy.returncode == 0 and "No errors found" in vfy.stdout, "isovfy: " + vfy.stdout + vfy.stderr)
dumpet = subprocess.run(["dumpet", "-i", image], capture_output=True, text=True)
check(dumpet.returncode == 0, "dumpet failed: " + dumpet.stderr)
for line in ("Checksum: 0x55aa", "Entry is bootable", "Load Sectors: 4", "Load LBA: 29", "07c0"):
    check(line in dumpet.stdout, "dumpet lacks " + line)

for f in failures:
    print("FAIL:", f)
print("checked", image, "-", "ok" if not failures else "%d failures" % len(failures))
sys.exit(1 if failures else 0)
