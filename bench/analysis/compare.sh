#!/bin/sh
# Ours and the peers' chains (scipy.ndimage, OpenCV float64 and float32) on the same images and the
# same cores in one go, each step of ours as a ratio of the peers' step, for two and for all cores.
#
#   bench/analysis/compare.sh
#   CORES="0-1 all" ROUNDS=3 RUNS=5 bench/analysis/compare.sh
# Images: the peer script's synthetic detector images (SIZES, default "2048 4096") and the simulator's
# frames (SIM, default "4096"; 60 % of their pixels lie above the default threshold, most in one group).
# CORES: core lists for taskset, "all" meaning every core of the machine (default "0-1 all").
# ROUNDS (default 1) repeats peers-then-ours and takes the median of the rounds.
# BUILD: build folder with the benchmarks (default build-analysis, built when missing); WORK: scratch.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-analysis}
work=${WORK:-$(mktemp -d /tmp/analysis-compare.XXXXXX)}
SIZES=${SIZES:-"2048 4096"}
SIM=${SIM:-"4096"}
RUNS=${RUNS:-5}
ROUNDS=${ROUNDS:-1}
CORES=${CORES:-"0-1 all"}
export RUNS
# Both sides reuse their memory between runs, so that the figures show computation rather than the
# kernel's first touch of fresh pages.
export MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=68719476736

if [ ! -x "$build/bench/analysis/bench_analysis" ] || [ ! -x "$build/bench/analysis/bench_frames" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVOREX_BENCH=ON >/dev/null
    cmake --build "$build" -j 8 --target bench_analysis bench_frames
fi

echo "== images: $work/img"
mkdir -p "$work/img"
# shellcheck disable=SC2086
/usr/bin/python3 "$here/peers.py" write "$work/img" $SIZES
# shellcheck disable=SC2086
"$build/bench/analysis/bench_frames" "$work/img" $SIM
all="0-$(($(nproc --all) - 1))"
echo "machine: $(nproc --all) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"

for cores in $CORES; do
    list=$cores
    [ "$cores" = all ] && list=$all
    round=1
    while [ "$round" -le "$ROUNDS" ]; do
        echo "== cores $list, round $round: peers"
        RESULTS="$work/peers_${cores}_$round.json" taskset -c "$list" /usr/bin/python3 "$here/peers.py" time "$work/img"
        echo "== cores $list, round $round: ours"
        for f in "$work"/img/*.img; do
            image=$(basename "$f" .img)
            # One process per image, so that the peak resident memory belongs to that image alone.
            ANALYSIS_IMAGES="$work/img" taskset -c "$list" "$build/bench/analysis/bench_analysis" \
                --benchmark_filter="/$image/" --benchmark_repetitions="$RUNS" \
                --benchmark_report_aggregates_only=true \
                --benchmark_out="$work/ours_${cores}_${round}_$image.json" --benchmark_out_format=json \
                >/dev/null 2>"$work/ours.log"
        done
        round=$((round + 1))
    done
done
echo "machine load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

/usr/bin/python3 - "$work" "$ROUNDS" "$CORES" <<'PY'
import glob, json, os, statistics, sys
work, rounds, coresets = sys.argv[1], int(sys.argv[2]), sys.argv[3].split()
peer, ours, rss, threads = {}, {}, {}, {}
for cs in coresets:
    for r in range(1, rounds + 1):
        for step, image, impl, ms in json.load(open(os.path.join(work, "peers_%s_%d.json" % (cs, r))))["rows"]:
            peer.setdefault((cs, image, step, impl), []).append(ms)
        for path in glob.glob(os.path.join(work, "ours_%s_%d_*.json" % (cs, r))):
            for b in json.load(open(path))["benchmarks"]:
                if b.get("aggregate_name") != "median":
                    continue
                step, image = b["run_name"].split("/")[:2]
                ours.setdefault((cs, image, step[3:]), []).append(b["real_time"])
                rss[(cs, image)] = max(rss.get((cs, image), 0.0), b.get("peakRSS_MB", 0.0))
                threads[cs] = int(b.get("threads", 0))
med = lambda d: {k: statistics.median(v) for k, v in d.items()}
peer, ours = med(peer), med(ours)
steps = [("boxMean B", "boxMeanB", "boxMean B"), ("boxMin C", "boxMinC", "boxMin C"),
         ("boxMean D", "boxMeanD", "boxMean D"), ("subtract E", "subtractE", "subtract E"),
         ("threshold F", "thresholdF", "threshold F"), ("label", "label", "label"),
         ("label 1 thread", "labelOneThread", "label"), ("ringBand", "ringBand", "ringBand"),
         ("chain", "reProcess", "chain")]
images = sorted({k[1] for k in ours})
for cs in coresets:
    print("\n== cores %s (our split width %d); median ms over %d round(s); ratio = ours / peer" % (cs, threads.get(cs, 0), rounds))
    print("%-16s %-12s %9s %9s %9s %9s %8s %8s %8s" % ("step", "image", "ours", "cv2 f64", "cv2 f32", "scipy",
                                                       "/cv2f64", "/cv2f32", "/scipy"))
    for image in images:
        for row, mine, theirs in steps:
            o = ours.get((cs, image, mine))
            if o is None:
                continue
            c64, c32, sp = (peer.get((cs, image, theirs, i)) for i in ("cv2 f64", "cv2 f32", "scipy f64"))
            print("%-16s %-12s %9.2f %9.2f %9.2f %9.2f %8.2f %8.2f %8.2f" % (row, image, o, c64, c32, sp, o / c64, o / c32, o / sp))
        o = ours.get((cs, image, "boxSteps"))
        if o is not None:
            # Ours in one pass against the sum of the peers' five steps.
            five = ("boxMean B", "boxMin C", "boxMean D", "subtract E", "threshold F")
            c64, c32, sp = (sum(peer[(cs, image, t, i)] for t in five) for i in ("cv2 f64", "cv2 f32", "scipy f64"))
            print("%-16s %-12s %9.2f %9.2f %9.2f %9.2f %8.2f %8.2f %8.2f" % ("box B-F, 1 pass", image, o, c64, c32, sp, o / c64, o / c32, o / sp))
        stats = peer.get((cs, image, "labelStats", "cv2 f64"))
        if stats:
            o = ours[(cs, image, "label")]
            print("%-16s %-12s %9.2f %9.2f   (cv2 connectedComponentsWithStats) %8.2f" % ("label/withStats", image, o, stats, o / stats))
        c64 = peer[(cs, image, "chain", "cv2 f64")] - peer[(cs, image, "convert", "cv2 f64")]
        c32 = peer[(cs, image, "chain", "cv2 f32")] - peer[(cs, image, "convert", "cv2 f32")]
        o = ours[(cs, image, "reProcess")]
        print("%-16s %-12s %9.2f %9.2f %9.2f %9s %8.2f %8.2f   (peers' chains without their conversion)"
              % ("chain-conv", image, o, c64, c32, "", o / c64, o / c32))
        print("%-16s %-12s peak resident memory of our process %.0f MB" % ("memory", image, rss[(cs, image)]))
if len(coresets) > 1:
    a, b = coresets[-1], coresets[0]
    print("\n== our chain on cores %s / on cores %s" % (a, b))
    for image in images:
        print("%-12s %9.2f / %9.2f = %.2f   (cv2 f64: %.2f)" % (
            image, ours[(a, image, "reProcess")], ours[(b, image, "reProcess")],
            ours[(a, image, "reProcess")] / ours[(b, image, "reProcess")],
            peer[(a, image, "chain", "cv2 f64")] / peer[(b, image, "chain", "cv2 f64")]))
print("\nour chain: the three box steps, E, F, the labelling with every group's pixel list, the ring search")
print("near the last ring and its integration; the peers' chain: conversion, the same steps, their labelling")
print("(connectedComponents / ndimage.label) and the same ring band's sum")
PY
