#!/usr/bin/python3
"""Reads the discs that the end-to-end tests recorded (dumps of the virtual drives in the work
folder's e2e_discs, each with a line of its sessions' first blocks) with the outside readers.
Data: isovfy and isoinfo -d (label) on the first session, xorriso -load sbsector extraction of
each session compared with the files the test laid out beside the dump (dataN/), udfinfo on the
last session and 7z -tudf extraction of the single-session disc.
Audio: the track ripped back from the audio CD, read by sox --i and decoded by sox.
Copy: the source audio CD, its drive-to-drive copy and the disc written from its image, each as a
.cue/.bin with its CD-Text packs: libcdio reads every table of contents and track (all alike), and
parses the CD-Text; the image file (.kvi) is read by its own tables, its tracks equal the source's
blocks and its CD-Text section the source's packs."""
import filecmp
import os
import struct
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testing", "hostcheck"))
from dump_check import check, compare, failures, finish, run  # noqa: E402
from kvi_image import parse  # noqa: E402

work = os.path.join(os.environ["ORV_WORK_HOST"], "kelvas_tests")
discs = os.path.join(work, "e2e_discs")


dumps = []


def dump(name):
    dumps.append(name)
    img, line = os.path.join(discs, name + ".img"), os.path.join(discs, name + ".txt")
    if not check(os.path.exists(img) and os.path.exists(line), "no dump " + name):
        return None, []
    return img, [int(s) for s in open(line).read().split(",")]


# The copy path's CD-Text, as the source audio CD carries it.
COPY_CDTEXT = """languages 09
09 title 0 E2E COPY ALBUM
09 title 1 First Copy
09 title 2 Second Copy
09 performer 0 The Copyists
09 performer 1 Player One
09 performer 2 Player Two
tracks 1 2
"""


def check_copies():
    """The copy and the image-written disc against the source audio CD, through libcdio; the image
    file by its own tables against the source's blocks and packs."""
    src_host = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    with tempfile.TemporaryDirectory() as t:
        tools = []
        for name, source in (("cue_tracks", "testing/hostcheck/cue_tracks.c"),
                             ("cdtext_check", "testing/vdrive/tests/host/cdtext_check.c")):
            tools.append(os.path.join(t, name))
            rc, out = run(["cc", "-O1", "-Wall", "-o", tools[-1], os.path.join(src_host, source), "-lcdio"])
            if not check(rc == 0, "cc %s: %s" % (name, out[-400:])):
                return
        cue_tracks, cdtext_check = tools
        expected = os.path.join(t, "cdtext.txt")
        with open(expected, "w") as f:
            f.write(COPY_CDTEXT)
        tocs = {}
        for name in ("copy_source", "copy_backup", "copy_image_disc"):
            dumps.append(name)
            base = os.path.join(discs, name)
            if not check(all(os.path.exists(base + x) for x in (".cue", ".bin", "_cdtext.bin")), "no dump " + name):
                continue
            rc, out = run([cue_tracks, base + ".cue"])
            lines = out.splitlines()
            if check(rc == 0 and len(lines) == 2 and all(" audio " in x for x in lines),
                     "libcdio on %s.cue: two audio tracks expected: %s" % (name, out[-400:])):
                tocs[name] = lines
            rc, out = run([cdtext_check, base + "_cdtext.bin", expected])
            check(rc == 0, "libcdio CD-Text of %s: %s" % (name, out[-400:]))
            if name != "copy_source":
                check(filecmp.cmp(base + ".bin", os.path.join(discs, "copy_source.bin"), shallow=False),
                      "%s: track blocks differ from the source's" % name)
        if "copy_source" in tocs:
            for name in ("copy_backup", "copy_image_disc"):
                if name in tocs:
                    check(tocs[name] == tocs["copy_source"], "libcdio: %s's tracks %s, the source's %s"
                          % (name, tocs[name], tocs["copy_source"]))
            print("libcdio read the source, the copy and the image-written disc: %s" % "; ".join(tocs["copy_source"]))

    dumps.append("copy_image.kvi")
    image = os.path.join(discs, "copy_image.kvi")
    source = os.path.join(discs, "copy_source.bin")
    if not check(os.path.exists(image) and os.path.exists(source), "no image file or no source dump"):
        return
    parsed = parse(image)
    if not parsed:
        return
    data, tracks, project = parsed
    blocks = open(source, "rb").read()
    check(not project and len(tracks) == 2, "copy_image.kvi: %d tracks, project %s" % (len(tracks), project))
    for rec in tracks:
        start, length, sector, ttype, number, at = rec[1], rec[2], rec[3], rec[4], rec[5], rec[10]
        check(sector == 2352 and ttype == 3, "copy_image.kvi: track %d is no audio track" % number)
        check(data[at:at + length * 2352] == blocks[start * 2352:(start + length) * 2352],
              "copy_image.kvi: track %d differs from the source's blocks %d-%d" % (number, start, start + length - 1))
    packs = open(os.path.join(discs, "copy_source_cdtext.bin"), "rb").read()[4:]
    size, offset = struct.unpack_from("<8sII", data, 64)[1:]
    check(data[offset:offset + size] == packs, "copy_image.kvi: CD-Text section differs from the source's packs")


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
check_copies()
finish(dumps)
