#!/usr/bin/env python3
"""Fails when a resource id exists in one language of a program and not in another.

    check_resource_ids.py FILE

FILE is a compiled resource file (.res) or the COFF object the resource compiler made for
the program (windres's own COFF-to-res conversion loses the languages, so the object's
resource tree is read here). Compared between every pair of
languages (LANG_NEUTRAL excluded): dialogs, menus, string ids, accelerator tables, the
control ids of each dialog and the command ids of each menu.
"""
import os
import struct
import sys

RT_MENU, RT_DIALOG, RT_STRING, RT_ACCELERATOR = 4, 5, 6, 9
KIND = {RT_MENU: "menu", RT_DIALOG: "dialog", RT_STRING: "string", RT_ACCELERATOR: "accelerator table"}
IDC_STATIC = 0xFFFF


class ResError(Exception):
    pass


def _align4(n):
    return (n + 3) & ~3


def _u16(data, pos):
    if pos + 2 > len(data):
        raise ResError("truncated record at %d" % pos)
    return struct.unpack_from("<H", data, pos)[0]


def _sz_or_ord(data, pos):
    """A name or ordinal field: (value, next position). Ordinals come back as int, names as str."""
    first = _u16(data, pos)
    if first == 0xFFFF:
        return _u16(data, pos + 2), pos + 4
    return _wstr(data, pos)


def _wstr(data, pos):
    end = pos
    while _u16(data, end) != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def read_res(data):
    """Every resource of a .res file: list of (type, name, language, data)."""
    out = []
    pos = 0
    while pos + 8 <= len(data):
        size, header = struct.unpack_from("<II", data, pos)
        if header < 16 or pos + header + size > len(data):
            raise ResError("bad resource header at %d" % pos)
        rtype, p = _sz_or_ord(data, pos + 8)
        name, p = _sz_or_ord(data, p)
        p = _align4(p)
        lang = _u16(data, p + 6)
        body = data[pos + header:pos + header + size]
        if not (rtype == 0 and name == 0 and size == 0):  # the file's leading empty entry
            out.append((rtype, name, lang, body))
        pos = _align4(pos + header + size)
    return out


def read_coff(data):
    """Every resource of a COFF object's .rsrc section: list of (type, name, language, data)."""
    machine, nsections = struct.unpack_from("<HH", data, 0)
    optional = struct.unpack_from("<H", data, 16)[0]
    rsrc = None
    for i in range(nsections):
        at = 20 + optional + 40 * i
        name = data[at:at + 8].rstrip(b"\0")
        size, raw = struct.unpack_from("<II", data, at + 16)
        if name.startswith(b".rsrc"):
            if rsrc is not None:
                raise ResError("more than one resource section")
            rsrc = data[raw:raw + size]
    if rsrc is None:
        raise ResError("no resource section in object (machine 0x%04X)" % machine)

    def entries(at):
        named, ided = struct.unpack_from("<HH", rsrc, at + 12)
        for i in range(named + ided):
            name, target = struct.unpack_from("<II", rsrc, at + 16 + 8 * i)
            if name & 0x80000000:
                off = name & 0x7FFFFFFF
                n = _u16(rsrc, off)
                name = rsrc[off + 2:off + 2 + 2 * n].decode("utf-16-le")
            yield name, target

    out = []
    for rtype, t in entries(0):
        for name, n in entries(t & 0x7FFFFFFF):
            for lang, leaf in entries(n & 0x7FFFFFFF):
                if leaf & 0x80000000:
                    raise ResError("resource tree deeper than three levels")
                # The data address is the offset in the section (a relocation adds the RVA).
                off, size = struct.unpack_from("<II", rsrc, leaf)
                if off + size > len(rsrc):
                    raise ResError("resource data outside the section")
                out.append((rtype, name, lang, rsrc[off:off + size]))
    return out


def dialog_controls(body):
    """Control ids of a DIALOG or DIALOGEX template, in order."""
    ex = len(body) >= 4 and struct.unpack_from("<HH", body, 0) == (1, 0xFFFF)
    if ex:
        style = struct.unpack_from("<I", body, 12)[0]
        count = _u16(body, 16)
        pos = 26
    else:
        style = struct.unpack_from("<I", body, 0)[0]
        count = _u16(body, 8)
        pos = 18
    _, pos = _sz_or_ord(body, pos)  # menu
    _, pos = _sz_or_ord(body, pos)  # class
    _, pos = _wstr(body, pos)  # caption
    if style & 0x40:  # DS_SETFONT: size [, weight, italic, charset] and face
        pos += 6 if ex else 2
        _, pos = _wstr(body, pos)
    ids = []
    for _ in range(count):
        pos = _align4(pos)
        if ex:
            cid = struct.unpack_from("<I", body, pos + 20)[0]
            pos += 24
        else:
            cid = _u16(body, pos + 16)
            pos += 18
        _, pos = _sz_or_ord(body, pos)  # class
        _, pos = _sz_or_ord(body, pos)  # text
        extra = _u16(body, pos)
        pos += 2 + extra
        ids.append(cid & 0xFFFF)
    return ids


def menu_items(body):
    """Command ids of a MENU or MENUEX template (popups and separators left out)."""
    version = _u16(body, 0)
    ids = []
    if version == 0:
        _menu_level(body, 4, ids)
    elif version == 1:
        _menuex_level(body, 4 + _u16(body, 2), ids)
    else:
        raise ResError("unknown menu template version %d" % version)
    return ids


def _menu_level(body, pos, ids):
    while True:
        flags = _u16(body, pos)
        pos += 2
        if flags & 0x10:  # MF_POPUP
            _, pos = _wstr(body, pos)
            pos = _menu_level(body, pos, ids)
        else:
            cid = _u16(body, pos)
            text, pos = _wstr(body, pos + 2)
            if cid != 0 or text:  # not a separator
                ids.append(cid)
        if flags & 0x80:  # MF_END
            return pos


def _menuex_level(body, pos, ids):
    while True:
        if pos + 14 > len(body):
            raise ResError("truncated menu at %d" % pos)
        mtype, _state, cid, res = struct.unpack_from("<IIIH", body, pos)
        _, pos = _wstr(body, pos + 14)
        pos = _align4(pos)
        if res & 0x01:  # popup: help id, then its items
            pos = _menuex_level(body, pos + 4, ids)
        elif not mtype & 0x800:  # MFT_SEPARATOR
            ids.append(cid)
        if res & 0x80:
            return pos


def string_ids(block, body):
    """The ids of the non-empty strings of one string table block."""
    ids = []
    pos = 0
    for i in range(16):
        n = _u16(body, pos)
        pos += 2 + 2 * n
        if n:
            ids.append((block - 1) * 16 + i)
    return ids


def accelerator_ids(body):
    # ACCELTABLEENTRY: flags, key, command id, padding (8 bytes each).
    return [struct.unpack_from("<H", body, p + 4)[0] for p in range(0, len(body) - 7, 8)]


def describe(name):
    return '"%s"' % name if isinstance(name, str) else str(name)


def lang_name(lang):
    return "0x%04X" % lang


def inventory(resources):
    """{language: {key: sorted list of inner ids}} where key is (kind, name) or ("string", id)."""
    langs = {}
    for rtype, name, lang, body in resources:
        if rtype not in KIND or (lang & 0x3FF) == 0:
            continue
        entries = langs.setdefault(lang, {})
        try:
            if rtype == RT_STRING:
                for sid in string_ids(name, body):
                    entries[("string", sid)] = []
            elif rtype == RT_DIALOG:
                entries[("dialog", name)] = sorted(i for i in dialog_controls(body) if i != IDC_STATIC)
            elif rtype == RT_MENU:
                entries[("menu", name)] = sorted(menu_items(body))
            else:
                entries[("accelerator table", name)] = sorted(set(accelerator_ids(body)))
        except (ResError, struct.error) as e:
            raise ResError("%s %s (language %s): %s" % (KIND[rtype], describe(name), lang_name(lang), e))
    return langs


def compare(langs):
    """Messages, one per id missing from a language."""
    errors = []
    all_keys = set()
    for entries in langs.values():
        all_keys.update(entries)
    order = sorted(langs)
    for key in sorted(all_keys, key=lambda k: (k[0], str(type(k[1])), k[1])):
        kind, name = key
        have = [l for l in order if key in langs[l]]
        for lang in order:
            if key not in langs[lang]:
                errors.append("%s %s: in language %s, missing in language %s"
                              % (kind, describe(name), lang_name(have[0]), lang_name(lang)))
        if kind in ("dialog", "menu", "accelerator table") and len(have) > 1:
            inner = {l: langs[l][key] for l in have}
            union = sorted(set().union(*inner.values()))
            word = {"dialog": "control", "menu": "command", "accelerator table": "command"}[kind]
            for iid in union:
                counts = {l: inner[l].count(iid) for l in have}
                if len(set(counts.values())) > 1:
                    most = max(counts.values())
                    ref = [l for l in have if counts[l] == most][0]
                    for l in have:
                        if counts[l] != most:
                            errors.append("%s %s: %s id %d %s in language %s, %s in language %s"
                                          % (kind, describe(name), word, iid,
                                             "present" if most == 1 else "%d times" % most,
                                             lang_name(ref),
                                             {0: "missing", 1: "present"}.get(counts[l], "%d times" % counts[l]),
                                             lang_name(l)))
    return errors


def main(argv):
    if len(argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    path = argv[1]
    with open(path, "rb") as f:
        data = f.read()
    try:
        is_res = data[:8] == b"\0\0\0\0\x20\0\0\0"
        langs = inventory(read_res(data) if is_res else read_coff(data))
    except (ResError, struct.error) as e:
        print("%s: %s" % (path, e), file=sys.stderr)
        return 1
    errors = compare(langs)
    for e in errors:
        print("%s: %s" % (os.path.basename(path), e), file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
