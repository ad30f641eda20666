#!/usr/bin/python3
"""Checks the mount reads that nexrapol_vdrive_tests took through the filter from the engine's
own UDF images: the system's read carries "*Prassi" in each integrity descriptor with a tag
whose CRC (binascii.crc_hqx, independent of the driver's) and checksum are valid, version, CRC
length and location kept; every other byte, another process's read and the disc are unchanged."""
import binascii
import os
import struct
import sys

B = 2048
work = os.path.join(os.environ["ORV_WORK_HOST"], "nexrapol_vdrive_tests", "mount")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
    return cond


def tag_ok(block, name):
    tid, ver, csum, _res, serial, crc, crclen, loc = struct.unpack_from("<HHBBHHHI", block, 0)
    check((sum(block[:4]) + sum(block[5:16])) & 0xFF == csum, name + ": tag checksum")
    check(16 + crclen <= B, name + ": CRC length inside the block")
    check(binascii.crc_hqx(block[16:16 + crclen], 0) == crc, name + ": descriptor CRC")
    return tid, ver, serial, crclen, loc


for selector, udf102 in ((2, True), (3, True), (4, False), (5, False)):
    stem = os.path.join(work, "udf%d" % selector)
    try:
        disc, system, user = (open(stem + suffix, "rb").read() for suffix in ("_disc.bin", "_system.bin", "_user.bin"))
    except OSError as e:
        failures.append("selector %d: %s" % (selector, e))
        continue
    check(len(disc) == len(system) == len(user) == 32 * B, "selector %d: 32 blocks each" % selector)
    check(user == disc, "selector %d: another process's read differs from the disc" % selector)
    lvids = 0
    for b in range(32):
        d, s = disc[b * B:(b + 1) * B], system[b * B:(b + 1) * B]
        name = "selector %d block %d" % (selector, 64 + b)
        if struct.unpack_from("<H", d, 0)[0] != 9:
            check(s == d, name + ": changed although no integrity descriptor")
            continue
        lvids += 1
        n = struct.unpack_from("<I", d, 72)[0]
        at = 81 + 8 * n
        if not check(at + 23 <= B, name + ": identifier outside the block"):
            continue
        check(d[at:at + 9] == b"*ORVANTIX", name + ": engine identifier on the disc")
        check(s[at:at + 23] == b"*Prassi" + bytes(16), name + ": identifier seen by the system")
        before = tag_ok(d, name + " (disc)")
        after = tag_ok(s, name + " (system)")
        check(after[0] == 9 and after[1] == before[1] and after[3] == before[3] and after[4] == before[4],
              name + ": tag id, version, CRC length or location changed: %r -> %r" % (before, after))
        check(after[2] == 1, name + ": serial number")
        if not udf102:
            check(before[1] == 3, name + ": UDF 2.50 descriptor version")
        same = [i for i in range(B) if not (4 <= i < 5 or 6 <= i < 10 or at <= i < at + 23)]
        check(all(s[i] == d[i] for i in same), name + ": bytes outside the tag and the identifier changed")
    if udf102:
        check(lvids == 1, "selector %d: %d integrity descriptors in the mount read" % (selector, lvids))
    print("selector %d: %d integrity descriptor(s) checked" % (selector, lvids))

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
