#!/usr/bin/python3
"""Reads the discs that the end-to-end tests recorded (dumps of the virtual drives in the work
folder's e2e_discs, each with a line of its sessions' first blocks) with the outside readers.
Data: isovfy and isoinfo -d (label) on the first session, xorriso -load sbsector extraction of
each session compared with the files the test laid out beside the dump (dataN/), udfinfo on the
last session and 7z -tudf extraction of the single-session disc.
Audio: the track ripped back from the audio CD, read by sox --i and decoded by sox."""
import os
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "hostcheck"))
from dump_check import check, compare, failures, finish, run  # noqa: E402

work = os.path.join(os.environ["ORV_WORK_HOST"], "kelvas_tests")
discs = os.path.join(work, "e2e_discs")


dumps = []


def dump(name):
    dumps.append(name)
    img, line = os.path.join(discs, name + ".img"), os.path.join(discs, name + ".txt")
    if not check(os.path.exists(img) and os.path.exists(line), "no dump " + name):
        return None, []
    return img, [int(s) for s in open(line).read().split(",")]


# The data disc after its first session, then after the appended one: each session's root holds
# what dataN/ holds (the second one the first session's files too).
for name, sessions in (("data1", ["data1"]), ("data2", ["data1", "data2"])):
    img, starts = dump(name)
    if not img:
        continue
    if not check(len(starts) == len(sessions), "%s: sessions at %s, %d expected" % (name, starts, len(sessions))):
        continue
    if name == "data1":
        rc, out = run(["isovfy", img])
        check(rc == 0 and "No errors found" in out, "isovfy on %s: %s" % (name, out[-400:]))
    rc, out = run(["isoinfo", "-d", "-i", img])
    check(rc == 0 and "Volume id: E2E_DATA" in out and "Joliet" in out, "isoinfo -d on %s: %s" % (name, out[-300:]))
    with tempfile.TemporaryDirectory() as t:
        for i, (start, expected) in enumerate(zip(starts, sessions)):
            x = os.path.join(t, "x%d" % i)
            rc, out = run(["xorriso", "-load", "sbsector", str(start), "-indev", img, "-osirrox", "on", "-extract", "/", x])
            if check(rc == 0, "xorriso -load sbsector %d on %s: %s" % (start, name, out[-400:])):
                compare("xorriso -load sbsector %d" % start, name, x, os.path.join(discs, expected))
        rc, out = run(["udfinfo", "--startblock=%d" % starts[-1], img])
        check(rc == 0 and "udfrev=1.02" in out.splitlines(), "udfinfo on %s: %s" % (name, out[-300:]))
        if len(starts) == 1:
            u = os.path.join(t, "u")
            rc, out = run(["7z", "x", "-y", "-tudf", "-o" + u, img])
            if check(rc == 0, "7z -tudf on %s: %s" % (name, out[-300:])):
                compare("7z -tudf", name, u, os.path.join(discs, sessions[-1]))



def ripped_track():
    """The audio CD's second track ripped back to WAV through the program: sox takes it as a CD
    format WAV of the track's whole length, and its decoded samples are the disc track's."""
    wav, raw = os.path.join(discs, "audio_rip.wav"), os.path.join(discs, "audio_rip_track.raw")
    dumps.append("audio_rip")
    if not check(os.path.exists(wav) and os.path.exists(raw), "no ripped track in " + discs):
        return
    samples = os.path.getsize(raw) // 4
    info = []
    for opt in ("-r", "-c", "-b", "-s"):
        rc, out = run(["sox", "--i", opt, wav])
        info.append(out.strip() if rc == 0 else "sox --i %s failed: %s" % (opt, out.strip()))
    check(samples > 0 and info == ["44100", "2", "16", str(samples)],
          "sox --i on the rip: %s, 44100 2 16 %d expected" % (info, samples))
    with tempfile.TemporaryDirectory() as t:
        pcm = os.path.join(t, "rip.pcm")
        rc, out = run(["sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", "-c", "2", "-r", "44100", "-L", pcm])
        if check(rc == 0, "sox decoding the rip: " + out[-300:]):
            got = open(pcm, "rb").read()
            same = got == open(raw, "rb").read()
            # The written track as the audio check compares it with its converted file.
            written = os.path.join(discs, "audio_track2.raw")
            check(os.path.exists(written) and got.startswith(open(written, "rb").read()),
                  "the rip does not begin with the written track's samples")
            if check(same, "the rip's samples as sox decodes them differ from the disc's track"):
                print("sox read the ripped track: %s, %d samples equal to the disc's" % (" ".join(info[:3]), samples))


ripped_track()
finish(dumps)
