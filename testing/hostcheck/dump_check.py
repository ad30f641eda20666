"""What the host checks of recorded disc dumps share: running an outside reader, comparing what
it extracted with the source files, reading the manifest the test program wrote, and the
closing summary."""

import filecmp
import os
import subprocess
import sys

env = dict(os.environ, LC_ALL="C.UTF-8", LANG="C.UTF-8")
failures = []
checked = 0


def check(cond, what):
    """One check counted; a false one is recorded as a failure named by what."""
    global checked
    checked += 1
    if not cond:
        failures.append(what)
    return cond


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


def manifest_rows(work, at_least):
    """The manifest's tab-separated rows; a missing manifest, or fewer than at_least rows (the
    test program stopped early), is a failure."""
    manifest = os.path.join(work, "manifest.txt")
    if not os.path.exists(manifest):
        failures.append("no manifest " + manifest)
        return []
    rows = [line.rstrip("\n").split("\t") for line in open(manifest, encoding="utf-8") if line.strip()]
    if rows and len(rows) < at_least:
        failures.append("only %d dumps in the manifest" % len(rows))
    return rows


def finish(rows):
    for f in failures:
        print("FAIL:", f)
    print("%d dumps, %d failures" % (len(rows), len(failures)))
    sys.exit(1 if failures else 0)
