#!/bin/sh
# Runs the reference integrator (pyFAI, csr with bounding boxes) and bench_integrate on the same
# cores in one go, at the same options, and prints ours as a ratio of the peer's:
#   warm      one image with a plan already made    (goal: at most 0.2)
#   geometry  a new geometry, first pattern ready   (goal: at most 0.25)
#
#   bench/integrate/compare.sh                   sizes 2048 and 4096, 5 runs
#   SIZES="4096" RUNS=9 ROUNDS=3 bench/integrate/compare.sh
# ROUNDS repeats peer-then-ours and takes the median of the rounds' ratios, so that a change of the
# machine's load between the two halves of one round weighs less.
# Env: BUILD (build directory with bench_integrate, default build-rel; built when missing).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build-rel}
SIZES=${SIZES:-"2048 4096"}
RUNS=${RUNS:-5}
ROUNDS=${ROUNDS:-1}
export SIZES RUNS
work=$(mktemp -d /tmp/integrate-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT

if [ ! -x "$build/bench/integrate/bench_integrate" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQVOREX_BENCH=ON >/dev/null
    cmake --build "$build" --target bench_integrate -j 4
fi

echo "== load: $(cut -d' ' -f1-3 /proc/loadavg), cores: $(nproc)"
round=1
while [ "$round" -le "$ROUNDS" ]; do
    /usr/bin/python3 "$here/peer_integrate.py" > "$work/peer_$round.json"
    filter=$(echo "$SIZES" | sed 's/ /|/g')
    "$build/bench/integrate/bench_integrate" --benchmark_filter="BM_(Integrate|NewGeometry)/($filter)/" \
        --benchmark_repetitions="$RUNS" --benchmark_report_aggregates_only=true \
        --benchmark_out="$work/ours_$round.json" --benchmark_out_format=json >/dev/null 2>&1
    round=$((round + 1))
done

/usr/bin/python3 - "$work" "$ROUNDS" <<'PY'
import json, statistics, sys
work, rounds = sys.argv[1], int(sys.argv[2])
rows = {}
for r in range(1, rounds + 1):
    peer = json.load(open("%s/peer_%d.json" % (work, r)))
    ours = {}
    for b in json.load(open("%s/ours_%d.json" % (work, r)))["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name, size = b["run_name"].split("/")[:2]
            ours[(name, size)] = b["real_time"]
    for size, p in peer.items():
        for kind, bench, key in (("warm", "BM_Integrate", "warm_ms"), ("geometry", "BM_NewGeometry", "first_ms")):
            if (bench, size) in ours:
                rows.setdefault((size, kind), []).append((ours[(bench, size)], p[key]))
print("%-6s %-9s %10s %10s %7s" % ("size", "what", "ours ms", "peer ms", "ratio"))
for (size, kind), vals in sorted(rows.items()):
    ratio = statistics.median(o / p for o, p in vals)
    o = statistics.median(v[0] for v in vals)
    p = statistics.median(v[1] for v in vals)
    print("%-6s %-9s %10.1f %10.1f %7.3f" % (size, kind, o, p, ratio))
PY
