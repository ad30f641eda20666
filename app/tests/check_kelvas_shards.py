#!/usr/bin/env python3
"""Reads the reports of kelvas_tests' parts: each part ran and reported, no test ran twice."""
import os
import sys
import xml.etree.ElementTree as ET

work = os.path.join(os.environ["ORV_WORK_HOST"], "kelvas_tests")
seen = {}
fail = 0
for part in sys.argv[1:]:
    path = os.path.join(work, part + ".xml")
    try:
        root = ET.parse(path).getroot()
    except (OSError, ET.ParseError) as e:
        print(f"{part}: no report ({e})")
        fail = 1
        continue
    cases = [f'{c.get("classname")}.{c.get("name")}' for c in root.iter("testcase")]
    failed = [f'{c.get("classname")}.{c.get("name")}' for c in root.iter("testcase")
              if c.find("failure") is not None]
    print(f'{part}: {len(cases)} tests, {root.get("time")} s, {len(failed)} failed')
    for name in failed:
        print(f"  failed: {name}")
    for name in cases:
        if name in seen:
            print(f"{name} ran in {seen[name]} and {part}")
            fail = 1
        seen[name] = part
    if not cases:
        print(f"{part}: ran no test")
        fail = 1
print(f"{len(seen)} tests in {len(sys.argv) - 1} parts")
sys.exit(fail)
