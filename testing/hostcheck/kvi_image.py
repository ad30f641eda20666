"""The engine's own disc-image files (.kvi) read by the format's tables alone: file header,
HEADER, section headers, TRACK records and where every section and track lies."""

import os
import struct

from dump_check import check


def parse(path):
    """(file bytes, the first list's TRACK records, whether it is a data-project image); None when
    the file is shorter than its headers. Every table found wrong is a failure."""
    data = open(path, "rb").read()
    name = os.path.basename(path)
    if not check(len(data) >= 64, name + ": shorter than its headers"):
        return None
    check(data[0:23] == b"VORANTE DISCIMAGE      " and data[23] == 0x1A and data[24:32] == bytes(8),
          name + ": file header")
    tag, n, profile, flags, data_offset, file_size = struct.unpack_from("<8sHHIQQ", data, 32)
    check(tag == b"HEADER  ", name + ": HEADER tag")
    check(file_size == len(data), name + ": file size %d, real %d" % (file_size, len(data)))
    project = bool(flags & 0x80000000)
    pos = 64
    sections = {}
    for bit, want in ((0x10, b"CDTEXT  "), (0x10000, b"ROW     ")):
        if flags & bit:
            stag, size, offset = struct.unpack_from("<8sII", data, pos)
            check(stag == want, name + ": section tag %r" % stag)
            sections[want.strip()] = (size, offset)
            pos += 16
    first = []
    for i in range(n):
        rec = struct.unpack_from("<8sIIIIHHIIIQBIII", data, pos)
        check(rec[0] == b"TRACK   ", name + ": TRACK tag %d" % i)
        first.append(rec)
        pos += 61
    second = []
    if not project:
        for i in range(n):
            rec = struct.unpack_from("<8sIIIIHH", data, pos)
            check(rec[0] == b"TRACK   ", name + ": second TRACK tag %d" % i)
            second.append(rec)
            pos += 61
    check(data_offset == pos, name + ": data offset %d, records end at %d" % (data_offset, pos))
    at = data_offset
    if b"CDTEXT" in sections:
        size, offset = sections[b"CDTEXT"]
        check(offset == at, name + ": CDTEXT offset")
        at += size
    if b"ROW" in sections:
        size, offset = sections[b"ROW"]
        check(offset == at, name + ": ROW offset")
        (m,) = struct.unpack_from("<I", data, offset)
        check(size == 4 + (m + 15) // 16 * 32768, name + ": ROW size for %d blocks" % m)
        at += size
    for i, rec in enumerate(first):
        start, length, sector, ttype, number, session = rec[1:7]
        check(rec[10] == at, name + ": track %d data at %d, expected %d" % (number, rec[10], at))
        if project:
            check(sector == 2048 and ttype in (1, 2) and number == 1 and session == 1,
                  name + ": data-project TRACK record")
        else:
            check((sector, ttype) in ((2352, 3), (2352, 2), (2048, 1)), name + ": sector size/type")
            exact = second[i]
            check(exact[1] == start and exact[3:7] == rec[3:7] and 1 <= exact[2] <= length,
                  name + ": second list of track %d" % number)
        at += length * sector
    check(at == len(data), name + ": last track ends at %d of %d" % (at, len(data)))
    return data, first, project
