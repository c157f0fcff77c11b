#!/usr/bin/env bash
# Converts a folder of 2048 x 2048 32-bit images with vorex-img (to TIFF and to .npy) and copies the
# same folder with cp, in the same run, and prints the median times and the speed of each conversion
# relative to the copy (1.0: as fast as cp; the goal is at least 0.5).
#
# Usage: bench/imagefile/convert_vs_cp.sh [BUILD_DIR]        (default: build; use a Release build)
# Env:   FILES  images in the folder (default 40, 16 MiB each)
#        REPS   repetitions of each step; the median counts (default 5)
#        WORK   scratch folder (default: a new one under TMPDIR or /tmp)
# The input is read once beforehand, so every step reads from the page cache like cp does; neither
# step flushes its output to the disk.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
tool=$build/tools/vorex-img/vorex-img
[ -x "$tool" ] || { echo "no $tool: build the target vorex-img first" >&2; exit 1; }
files=${FILES:-40}
reps=${REPS:-5}
work=${WORK:-$(mktemp -d)}
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

echo "writing $files images of 2048 x 2048 unsigned long int ..." >&2
python3 - "$work/in" "$files" <<'EOF'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
n = 2048
head = ("HEADER_BYTES=  512;\nSIZE1=%d;\nSIZE2=%d;\nData_type=unsigned long int;\n" % (n, n)).encode()
for i in range(count):
    stamp = ("FILENAME=bench_%04d.img;\nPXD_CREATE_DATETIME=2026/12/15 12:00:%02d;\n" % (i, i % 60)).encode()
    text = head + stamp
    with open(os.path.join(folder, "bench_%04d.img" % i), "wb") as f:
        f.write(text + b" " * (512 - len(text)))
        f.write(os.urandom(n * n * 4))
EOF
cat "$work"/in/*.img >/dev/null
bytes=$(du -cb "$work"/in/*.img | tail -1 | cut -f1)

# Median wall time in milliseconds of REPS runs of a command; the output folder is emptied before each.
median_ms() {
  local out=$1; shift
  local times=()
  for _ in $(seq "$reps"); do
    rm -rf "$out"
    sync
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000000 )))
  done
  rm -rf "$out"
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(( (reps + 1) / 2 ))p"
}

cp_ms=$(median_ms "$work/cp" cp -r "$work/in" "$work/cp")
tif_ms=$(median_ms "$work/tif" "$tool" convert --to tiff --out "$work/tif" "$work/in")
npy_ms=$(median_ms "$work/npy" "$tool" convert --to npy --out "$work/npy" "$work/in")

python3 - "$bytes" "$files" "$cp_ms" "$tif_ms" "$npy_ms" <<'EOF'
import sys
total, files, cp, tif, npy = int(sys.argv[1]), int(sys.argv[2]), *map(int, sys.argv[3:])
mb = total / 1e6
print("%d images of 2048 x 2048 unsigned long int (%.0f MB), medians:" % (files, mb))
for name, ms in (("cp -r", cp), ("vorex-img convert --to tiff", tif), ("vorex-img convert --to npy", npy)):
    print("  %-30s %7d ms  %7.0f MB/s" % (name, ms, mb / max(ms, 1) * 1e3))
print("speed relative to cp (goal >= 0.5): tiff %.2f, npy %.2f" % (cp / max(tif, 1), cp / max(npy, 1)))
EOF
