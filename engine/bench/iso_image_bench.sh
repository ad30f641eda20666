#!/usr/bin/env bash
# Times an ISO9660 + Joliet + UDF 1.02 image of a generated tree (20,000 files in 200 folders and
# three 256 MiB files) made by MST_CreateISOImage under Wine and by genisoimage -J -udf, and the
# I/O floor under Wine (io_floor_bench: the same files opened, read and written to one file, nothing
# else); prints the times and the ratios ours/floor and ours/genisoimage.
# Usage: engine/bench/iso_image_bench.sh [BUILD_DIR] (default build/x86_64, built by scripts/test
# --build-only). Not a test: it needs about 3 GB of disk.
set -eu
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/x86_64}" && pwd)
work="$build/testwork/isobench"   # T:\isobench inside Wine
tree="$work/tree"
exe="$build/engine/iso_image_bench.exe"
floor_exe="$build/engine/io_floor_bench.exe"
for e in "$exe" "$floor_exe"; do
  [ -x "$e" ] || { echo "build $e first (scripts/test --build-only)"; exit 2; }
done
mkdir -p "$work"

if [ ! -f "$work/.tree-complete" ]; then
  rm -rf "$tree"
  /usr/bin/python3 - "$tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rnd = random.Random(20261216)
block = os.urandom(1 << 20)
for d in range(200):
    folder = os.path.join(root, "folder%03d" % d)
    os.makedirs(folder)
    for f in range(100):
        size = rnd.randrange(0, 24 * 1024)
        off = rnd.randrange(0, len(block) - size)
        with open(os.path.join(folder, "file%03d_%d.dat" % (f, size)), "wb") as out:
            out.write(block[off:off + size])
big = os.urandom(16 << 20)
for n in range(3):
    with open(os.path.join(root, "big%d.bin" % n), "wb") as out:
        for _ in range(16):
            out.write(big)
PY
  touch "$work/.tree-complete"
fi

# Warm the page cache so that both runs read the same way.
cat $(find "$tree" -type f) >/dev/null

t0=$(date +%s.%N)
genisoimage -quiet -J -udf -o "$work/genisoimage.iso" "$tree"
t1=$(date +%s.%N)

eval "$(scripts/wine-env "$build")"
# The floor and the image take turns, twice each; the best of each counts (the machine may be
# shared).
floor_best= img_best= ours_best=
for round in 1 2; do
  fout=$(WINEDEBUG=-all scripts/wine-run "$floor_exe" 'T:\isobench\tree' 'T:\isobench\floor.bin')
  rm -f "$work/floor.bin"
  out=$(WINEDEBUG=-all scripts/wine-run "$exe" 'T:\isobench\tree' 'T:\isobench\ours.iso')
  f=$(echo "$fout" | sed -n 's/^floor_s //p')
  o=$(echo "$out" | sed -n 's/^total_s //p')
  i=$(echo "$out" | sed -n 's/^image_s //p')
  printf 'round %d: floor %.2f s, image %.2f s (with adding the tree %.2f s)\n' "$round" "$f" "$i" "$o"
  [ -z "$floor_best" ] || [ "$(echo "$f < $floor_best" | bc -l)" = 1 ] && floor_best=$f
  [ -z "$img_best" ] || [ "$(echo "$i < $img_best" | bc -l)" = 1 ] && img_best=$i
  [ -z "$ours_best" ] || [ "$(echo "$o < $ours_best" | bc -l)" = 1 ] && ours_best=$o
  [ "$round" = 2 ] || rm -f "$work/ours.iso"
done
"$ORV_WINESERVER" -k || true
[ -f "$build/xvfb.pid" ] && kill "$(cat "$build/xvfb.pid")" 2>/dev/null || true

gen=$(echo "$t1 - $t0" | bc -l)
printf 'genisoimage -J -udf: %.2f s (%s bytes)\n' "$gen" "$(stat -c %s "$work/genisoimage.iso")"
printf 'I/O floor under Wine: %.2f s (open, 1 MiB reads, close, padded writes to one file)\n' "$floor_best"
printf 'MST_CreateISOImage:  %.2f s with adding the tree, %.2f s for the image (%s bytes)\n' \
  "$ours_best" "$img_best" "$(stat -c %s "$work/ours.iso")"
printf 'ratio ours/floor: %.2f (image only)\n' "$(echo "$img_best / $floor_best" | bc -l)"
printf 'ratio ours/genisoimage: %.2f (image only %.2f)\n' "$(echo "$ours_best / $gen" | bc -l)" "$(echo "$img_best / $gen" | bc -l)"
rm -f "$work/genisoimage.iso" "$work/ours.iso"
