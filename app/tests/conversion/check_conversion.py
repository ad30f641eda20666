#!/usr/bin/env python3
"""The conversion filters' written files, read by sox and ffprobe. The test program lists them in
manifest.tsv: output, source, kind, frames the length may be off.
kind: "same" (CD audio in, the data must be equal), "wav" (sox reads the source), "coded" (MP3 or
WMA: ffmpeg decodes the source for the level to compare with), "cmp" (two outputs that must be equal)."""
import math
import os
import subprocess
import sys

root = os.environ["ORV_WORK_HOST"]
work = os.path.join(root, "conversion_filter_tests")


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True)


def sox_info(path, flag):
    return run("sox", "--i", flag, path).stdout.strip()


def stat(path):
    """sox's rough frequency and RMS of the first channel, past the first and last 0.1 s."""
    err = run("sox", path, "-n", "trim", "0.1", "0.8", "remix", "1", "stat").stderr
    vals = {}
    for line in err.splitlines():
        if ":" in line:
            k, v = line.split(":", 1)
            vals[k.strip()] = v.strip()
    return float(vals["Rough   frequency"]), float(vals["RMS     amplitude"])


def duration(path):
    out = run("ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", path)
    return float(out.stdout.strip())


failures = []
rows = [l.rstrip("\n").split("\t") for l in open(os.path.join(work, "manifest.tsv")) if l.strip()]
if not rows:
    failures.append("empty manifest")
for name, source, kind, slack in rows:
    out = os.path.join(work, name)
    src = os.path.join(root, source) if kind != "cmp" else os.path.join(work, source)
    bad = lambda what: failures.append(f"{name}: {what}")
    if kind == "cmp":
        if open(out, "rb").read() != open(src, "rb").read():
            bad(f"differs from {source}")
        continue
    got = (sox_info(out, "-r"), sox_info(out, "-c"), sox_info(out, "-b"))
    if got != ("44100", "2", "16"):
        bad(f"sox reads {got}")
    probe = run("ffprobe", "-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels",
                "-of", "default=nw=1", out).stdout.split()
    if probe != ["codec_name=pcm_s16le", "sample_rate=44100", "channels=2"]:
        bad(f"ffprobe reads {probe}")
    frames = int(sox_info(out, "-s"))
    expected = duration(src) * 44100
    if abs(frames - expected) > int(slack):
        bad(f"{frames} frames, the source lasts {expected:.1f}")
    if kind == "same":
        pcm = subprocess.run(["sox", src, "-t", "raw", "-"], check=True, capture_output=True).stdout
        if open(out, "rb").read()[44:] != pcm:
            bad("CD audio did not pass byte for byte")
    tone = src
    if kind == "coded":
        tone = os.path.join(work, name + ".ffmpeg.wav")
        run("ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", src, tone)
    freq, rms = stat(out)
    _, rms_in = stat(tone)
    if abs(freq - 1000) > 5:
        bad(f"sox hears {freq} Hz")
    db = 20 * math.log10(rms / rms_in) if rms > 0 and rms_in > 0 else float("inf")
    if abs(db) > 0.5:
        bad(f"RMS {rms} against {rms_in} ({db:+.2f} dB)")
    print(f"{name}: {frames} frames, {freq} Hz, {db:+.2f} dB")

for f in failures:
    print("FAIL", f)
sys.exit(1 if failures else 0)
