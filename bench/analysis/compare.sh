#!/bin/sh
# Runs the peer chains (scipy.ndimage, OpenCV float64 and float32) and our benchmark on the same
# synthetic detector images in one go, and prints each step of ours as a ratio of the peers' step.
#
#   bench/analysis/compare.sh                 sizes 2048 and 4096, 5 runs each
#   SIZES="4096" RUNS=9 ROUNDS=3 bench/analysis/compare.sh
# ROUNDS (default 1) repeats peers-then-ours and takes the median of the rounds, so that a change of
# the machine's load between the two halves of one round weighs less.
# Env: BUILD (build directory with bench_analysis, default build-analysis; built when missing),
#      PEERS (peer script, default ../shared/bench/peers.py beside the repository), WORK (scratch folder).
# Both sides run with the allocator settings the peer script recommends, so that the figures show
# computation rather than first-touch page faults; our planes are reused between runs anyway.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-analysis}
peers=${PEERS:-$root/../shared/bench/peers.py}
work=${WORK:-$(mktemp -d /tmp/analysis-compare.XXXXXX)}
SIZES=${SIZES:-"2048 4096"}
RUNS=${RUNS:-5}
ROUNDS=${ROUNDS:-1}
export SIZES RUNS
export MALLOC_MMAP_MAX_=0 MALLOC_TRIM_THRESHOLD_=68719476736

if [ ! -x "$build/bench/analysis/bench_analysis" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DQVOREX_BENCH=ON >/dev/null
    ninja -C "$build" -j2 bench_analysis
fi

echo "== images: $work/img"
/usr/bin/python3 "$peers" write "$work/img" >/dev/null
round=1
while [ "$round" -le "$ROUNDS" ]; do
    echo "== round $round: peers (RUNS=$RUNS)"
    DATA="$work/data" RESULTS="$work/peers_$round.json" TABLE=0 /usr/bin/python3 "$peers" \
        | grep -E "^(numpy|==| +E>=Th)" || true
    echo "== round $round: ours"
    # One process per size, so that the peak resident memory belongs to that size alone.
    for n in $SIZES; do
        ANALYSIS_IMAGES="$work/img" "$build/bench/analysis/bench_analysis" \
            --benchmark_filter="/$n/" --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
            --benchmark_out="$work/ours_${round}_$n.json" --benchmark_out_format=json >/dev/null 2>"$work/ours.log"
    done
    round=$((round + 1))
done

/usr/bin/python3 - "$work" "$ROUNDS" <<'PY'
import glob, json, os, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
pr, orr, rss = {}, {}, {}
for r in range(1, rounds + 1):
    for step, n, impl, ms in json.load(open(os.path.join(work, "peers_%d.json" % r)))["rows"]:
        pr.setdefault((step, n, impl), []).append(ms)
    for path in glob.glob(os.path.join(work, "ours_%d_*.json" % r)):
        for b in json.load(open(path))["benchmarks"]:
            if b.get("aggregate_name") != "median":
                continue
            name, n = b["run_name"].split("/")[0][3:], int(b["run_name"].split("/")[1])
            orr.setdefault((name, n), []).append(b["real_time"])   # milliseconds (the benchmarks' unit)
            rss[n] = max(rss.get(n, 0.0), b.get("peakRSS_MB", 0.0))
p = {k: statistics.median(v) for k, v in pr.items()}
o = {k: statistics.median(v) for k, v in orr.items()}
# (row, peer step, our benchmark); "label 1thr" is our labelling on one thread against the peers' label.
steps = [("boxMean B", "boxMean B", "boxMeanB"), ("boxMin C", "boxMin C", "boxMinC"),
         ("boxMean D", "boxMean D", "boxMeanD"), ("subtract E", "subtract E", "subtractE"),
         ("threshold F", "threshold F", "thresholdF"), ("label", "label", "label"),
         ("label 1thr", "label", "labelOneThread"), ("ringBand", "ringBand", "ringBand"),
         ("chain total", "chain total", "reProcess")]
sizes = sorted({n for _, n in o})
print("\nmedian ms over %d round(s); ratio = ours / peer (goal: box steps <= 0.5 x cv2 f64, label <= 2 x cv2, chain <= 0.6 x cv2 f64)" % rounds)
print("%-12s %6s %9s %9s %9s %9s %8s %8s %8s" % ("step", "N", "ours", "cv2 f64", "cv2 f32", "scipy", "/cv2f64", "/cv2f32", "/scipy"))
for n in sizes:
    for row, peer_step, our_step in steps:
        mine = o.get((our_step, n))
        if mine is None:
            continue
        c64, c32, sp = (p.get((peer_step, n, i)) for i in ("cv2 f64", "cv2 f32", "scipy f64"))
        print("%-12s %6d %9.2f %9.2f %9.2f %9.2f %8.2f %8.2f %8.2f" % (
            row, n, mine, c64, c32, sp, mine / c64, mine / c32, mine / sp))
    conv = p.get(("convert", n, "cv2 f64"))
    if conv is not None and (("reProcess", n) in o):
        c64 = p[("chain total", n, "cv2 f64")]
        print("%-12s %6d %9.2f %9.2f %9s %9s %8.2f   (cv2 chain without its conversion step)" % (
            "chain-conv", n, o[("reProcess", n)], c64 - conv, "", "", o[("reProcess", n)] / (c64 - conv)))
print("\nour chain includes makeGroups and the ring search and integration")
for n in sorted(rss):
    print("peak resident memory of our benchmark process for %d x %d: %.0f MB" % (n, n, rss[n]))
PY
