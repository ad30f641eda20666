#!/usr/bin/env bash
# Times an ISO9660 + Joliet + UDF 1.02 image of a generated tree (20,000 files in 200 folders and
# three 256 MiB files) made by MST_CreateISOImage under Wine and by genisoimage -J -udf, and prints
# both times and their ratio. Usage: engine/bench/iso_image_bench.sh [BUILD_DIR] (default
# build/x86_64, built by scripts/test --build-only). Not a test: it needs about 3 GB of disk.
set -eu
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/x86_64}" && pwd)
work="$build/testwork/isobench"   # T:\isobench inside Wine
tree="$work/tree"
exe="$build/engine/iso_image_bench.exe"
[ -x "$exe" ] || { echo "build $exe first (scripts/test --build-only)"; exit 2; }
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
out=$(WINEDEBUG=-all scripts/wine-run "$exe" 'T:\isobench\tree' 'T:\isobench\ours.iso')
echo "$out"
"$ORV_WINESERVER" -k || true
[ -f "$build/xvfb.pid" ] && kill "$(cat "$build/xvfb.pid")" 2>/dev/null || true

gen=$(echo "$t1 - $t0" | bc -l)
ours=$(echo "$out" | sed -n 's/^total_s //p')
img=$(echo "$out" | sed -n 's/^image_s //p')
printf 'genisoimage -J -udf: %.2f s (%s bytes)\n' "$gen" "$(stat -c %s "$work/genisoimage.iso")"
printf 'MST_CreateISOImage:  %.2f s with adding the tree, %.2f s for the image (%s bytes)\n' \
  "$ours" "$img" "$(stat -c %s "$work/ours.iso")"
printf 'ratio ours/genisoimage: %.2f (image only %.2f)\n' "$(echo "$ours / $gen" | bc -l)" "$(echo "$img / $gen" | bc -l)"
rm -f "$work/genisoimage.iso" "$work/ours.iso"
