#!/usr/bin/env bash
# Reads the 4096 x 4096 32-bit image that the Python peers write, once with numpy (fromfile plus
# astype(float64), the "read 4096 file" figure of peers.py) and once with our reader (loadFile plus
# pixelValues), in the same run, and prints the ratio.
#
# Usage: bench/imagefile/compare.sh [BUILD_DIR]        (default: build)
# Env:   PEERS    path of peers.py (default: ../shared/bench/peers.py beside the repository)
#        RUNS     peers.py repetitions (default 5); REPS our repetitions (default 5)
#        WARM=1   both sides keep freed memory in the process (malloc settings that peers.py
#                 suggests), so the figures show the work rather than first-touch page faults
# peers.py also times its analysis chain at this size, which takes a few minutes; only its file read
# figure is used here.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
case $build in /*) ;; *) build=$root/$build ;; esac
bench=$build/bench/imagefile/bench_rawimg
peers=${PEERS:-$root/../shared/bench/peers.py}
[ -x "$bench" ] || { echo "no $bench: build the target bench_rawimg first" >&2; exit 1; }
[ -f "$peers" ] || { echo "no $peers" >&2; exit 1; }

if [ "${WARM:-0}" = 1 ]; then
  export MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=68719476736
  mode="warm memory (MALLOC_MMAP_MAX_=0)"
else
  mode="default allocator (every run pays for new pages)"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "peers.py (numpy) on the 4096 x 4096 image, $mode ..." >&2
SIZES=4096 DATA="$work" RESULTS="$work/peers.json" TABLE=0 RUNS="${RUNS:-5}" \
  /usr/bin/python3 "$peers" >"$work/peers.log"
file="$work/anchor_4096.img"
[ -f "$file" ] || { cat "$work/peers.log" >&2; echo "peers.py wrote no $file" >&2; exit 1; }

echo "bench_rawimg on the same file ..." >&2
RAWIMG_BENCH_FILE="$file" "$bench" --benchmark_filter='^File/' \
  --benchmark_repetitions="${REPS:-5}" --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$work/ours.json" 2>/dev/null

/usr/bin/python3 - "$work/peers.json" "$work/ours.json" "$mode" <<'EOF'
import json, sys
peers = json.load(open(sys.argv[1]))["rows"]
ours = json.load(open(sys.argv[2]))["benchmarks"]
numpy = {impl: ms for step, n, impl, ms in peers if step == "read 4096 file"}

def median(name):
    for b in ours:
        if b.get("aggregate_name") == "median" and b["run_name"].split("/real_time")[0] == name:
            assert b["time_unit"] == "ms"
            return b["real_time"]
    raise SystemExit("no median for " + name)

px = 4096 * 4096
print("4096 x 4096 unsigned long int file, %s; medians in ms (ns/px)" % sys.argv[3])
rows = [("numpy fromfile + astype(float64)", numpy["numpy f64"]),
        ("numpy fromfile, raw u32", numpy["numpy raw u32"]),
        ("ours: loadFile + pixelValues, new reader", median("File/LoadConvertFresh")),
        ("ours: loadFile + pixelValues, reused reader", median("File/LoadConvertReused")),
        ("ours: plain read, new buffer", median("File/PlainReadFresh")),
        ("ours: plain read, kept buffer", median("File/PlainRead"))]
for name, ms in rows:
    print("  %-46s %8.2f (%5.2f)" % (name, ms, ms * 1e6 / px))
ref = numpy["numpy f64"]
print("ratio ours / numpy (below 1 is faster): new reader %.2f, reused reader %.2f"
      % (median("File/LoadConvertFresh") / ref, median("File/LoadConvertReused") / ref))
EOF
