#!/usr/bin/env python3
"""Compares what the reader stand-in sent (audiorig_tests\\packets\\*.hex, one sample a line)
with ffprobe's packets of the same file, byte for byte."""
import json
import os
import subprocess
import sys

work = os.environ["ORV_WORK_HOST"]
audio = os.path.join(work, "audio")
sent_dir = os.path.join(work, "audiorig_tests", "packets")


def ffprobe_packets(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_packets", "-show_data",
                          "-of", "json", path], check=True, capture_output=True, text=True).stdout
    packets = []
    for p in json.loads(out).get("packets", []):
        hexdigits = ""
        # Lines of "offset: xxxx xxxx ...  ascii": the hex sits between the colon and the two spaces.
        for line in p.get("data", "").splitlines():
            if ":" not in line:
                continue
            body = line.split(":", 1)[1][1:41]
            hexdigits += body.replace(" ", "")
        if len(hexdigits) != 2 * int(p["size"]):
            sys.exit(f"{path}: cannot read ffprobe's dump of a {p['size']}-byte packet")
        packets.append(hexdigits.lower())
    return packets


names = sorted(n[:-4] for n in os.listdir(sent_dir) if n.endswith(".hex")) if os.path.isdir(sent_dir) else []
if not names:
    sys.exit(f"no packets written to {sent_dir}")
fail = False
for name in names:
    with open(os.path.join(sent_dir, name + ".hex")) as f:
        sent = [line.strip() for line in f if line.strip()]
    want = ffprobe_packets(os.path.join(audio, name))
    if sent == want:
        print(f"{name}: {len(sent)} packets equal")
        continue
    fail = True
    print(f"{name}: reader sent {len(sent)} packets, ffprobe reads {len(want)}")
    for i, (a, b) in enumerate(zip(sent, want)):
        if a != b:
            print(f"  first difference in packet {i}: {len(a) // 2} bytes sent, {len(b) // 2} in the file")
            break
sys.exit(1 if fail else 0)
