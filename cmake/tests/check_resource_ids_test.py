#!/usr/bin/env python3
"""The build-time resource id check, on small two-language scripts compiled by windres.

    check_resource_ids_test.py WINDRES
"""
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "check_resource_ids.py")
WINDRES = None

# One language's resources; the cases below drop or add one line in the German copy.
LANG_BLOCK = """
LANGUAGE {lang}
1 MENU
BEGIN
    POPUP "&File"
    BEGIN
        MENUITEM "&Open", 101
        MENUITEM SEPARATOR
        POPUP "&Recent"
        BEGIN
            MENUITEM "One", 102
        END
        MENUITEM "E&xit", 103
    END
END
2 MENUEX
BEGIN
    POPUP "&Edit", 0, 0, 0
    BEGIN
        MENUITEM "&Copy", 201
        MENUITEM "", 0, MFT_SEPARATOR
        MENUITEM "&Paste", 202
    END
END
10 DIALOGEX 0, 0, 100, 50
STYLE DS_SETFONT | DS_SHELLFONT | WS_POPUP
FONT 8, "MS Shell Dlg", 0, 0, 0x1
BEGIN
    LTEXT "Name:", -1, 4, 4, 40, 8
    EDITTEXT 1001, 44, 4, 50, 12
    DEFPUSHBUTTON "OK", 1, 4, 30, 40, 14
    PUSHBUTTON "Cancel", 2, 50, 30, 40, 14
END
11 DIALOG 0, 0, 100, 50
STYLE DS_SETFONT | WS_POPUP
FONT 8, "MS Shell Dlg"
BEGIN
    LTEXT "Size:", -1, 4, 4, 40, 8
    CONTROL "", 1101, "msctls_progress32", 0, 4, 20, 90, 8
END
1 ACCELERATORS
BEGIN
    "O", 101, VIRTKEY, CONTROL
    "C", 201, VIRTKEY, CONTROL
END
STRINGTABLE
BEGIN
    100 "Ready"
    101 "Open a file"
    117 "Seventeen"
END
"""
NEUTRAL = """
LANGUAGE 0, 0
3 MENU
BEGIN
    MENUITEM "Only neutral", 301
END
STRINGTABLE
BEGIN
    500 "Neutral only"
END
"""
EN = "LANG_ENGLISH, SUBLANG_ENGLISH_US"
DE = "LANG_GERMAN, SUBLANG_GERMAN"


def script(de_edit=None):
    de = LANG_BLOCK.format(lang=DE)
    if de_edit:
        old, new = de_edit
        assert old in de, old
        de = de.replace(old, new, 1)
    return "#include <windows.h>\n" + NEUTRAL + LANG_BLOCK.format(lang=EN) + de


CASES = [
    # name, edit of the German copy (old, new), expected message or None for a pass
    ("consistent", None, None),
    ("dialog missing", ("11 DIALOG 0, 0, 100, 50", "12 DIALOG 0, 0, 100, 50"),
     "dialog 11: in language 0x0409, missing in language 0x0407"),
    ("dialog only in one language", ("11 DIALOG 0, 0, 100, 50", "12 DIALOG 0, 0, 100, 50"),
     "dialog 12: in language 0x0407, missing in language 0x0409"),
    ("control missing", ('    EDITTEXT 1001, 44, 4, 50, 12\n', ''),
     "dialog 10: control id 1001 present in language 0x0409, missing in language 0x0407"),
    ("control twice", ('    PUSHBUTTON "Cancel", 2,', '    PUSHBUTTON "Abbrechen", 1,'),
     "dialog 10: control id 1 2 times in language 0x0407, present in language 0x0409"),
    ("control in a plain dialog", ('CONTROL "", 1101,', 'CONTROL "", 1102,'),
     "dialog 11: control id 1101 present in language 0x0409, missing in language 0x0407"),
    ("menu item in a sub-menu", ('MENUITEM "One", 102', 'MENUITEM "Eins", 104'),
     "menu 1: command id 102 present in language 0x0409, missing in language 0x0407"),
    ("menu item after a sub-menu", ('MENUITEM "E&xit", 103\n', ''),
     "menu 1: command id 103 present in language 0x0409, missing in language 0x0407"),
    ("extended menu item", ('MENUITEM "&Paste", 202', 'MENUITEM "&Paste", 203'),
     "menu 2: command id 202 present in language 0x0409, missing in language 0x0407"),
    ("menu missing", ("2 MENUEX", "4 MENUEX"),
     "menu 2: in language 0x0409, missing in language 0x0407"),
    ("string missing", ('    117 "Seventeen"\n', ''),
     "string 117: in language 0x0409, missing in language 0x0407"),
    ("accelerator table missing", ("1 ACCELERATORS", "2 ACCELERATORS"),
     "accelerator table 1: in language 0x0409, missing in language 0x0407"),
    ("accelerator command missing", ('"C", 201, VIRTKEY, CONTROL', '"C", 202, VIRTKEY, CONTROL'),
     "accelerator table 1: command id 201 present in language 0x0409, missing in language 0x0407"),
]


class CheckResourceIds(unittest.TestCase):
    def compile_and_check(self, text, fmt):
        with tempfile.TemporaryDirectory() as tmp:
            rc = os.path.join(tmp, "fixture.rc")
            out = os.path.join(tmp, "fixture." + ("res" if fmt == "res" else "obj"))
            with open(rc, "w", encoding="utf-8") as f:
                f.write(text)
            subprocess.run([WINDRES, "-c", "65001", "-O", fmt, rc, out], check=True)
            return subprocess.run([sys.executable, CHECK, out], capture_output=True, text=True)

    def test_cases(self):
        for name, edit, expected in CASES:
            for fmt in ("res", "coff"):
                with self.subTest(case=name, format=fmt):
                    r = self.compile_and_check(script(edit), fmt)
                    if expected is None:
                        self.assertEqual(r.returncode, 0, r.stderr)
                        self.assertEqual(r.stderr, "")
                    else:
                        self.assertEqual(r.returncode, 1, r.stderr)
                        lines = [l.split(": ", 1)[1] for l in r.stderr.splitlines()]
                        self.assertIn(expected, lines)

    def test_damaged_file_fails(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.res")
            with open(bad, "wb") as f:
                f.write(b"\0\0\0\0\x20\0\0\0" + b"\xff" * 40)
            r = subprocess.run([sys.executable, CHECK, bad], capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)
            self.assertIn("bad resource header", r.stderr)


if __name__ == "__main__":
    WINDRES = sys.argv.pop(1)
    unittest.main()
