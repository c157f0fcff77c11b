#!/usr/bin/env bash
# Builds bench_bridge (Release) and prints what the bridge adds to a bus round trip:
#   - IsBusy, GetBaseName, GetValue answered by qVorex against a reference node answering the same
#     text at once (added = qVorex - reference);
#   - GetExpTime through qVorex against "ExpTime" written straight to the detector simulator's
#     command port, and against the bus round trip alone (added = qVorex - detector - bus);
#   - the GUI thread's CPU time per request, and one time-stamped line in the panel's log pane,
#     two of which every detector request writes.
# Figures are medians of the per-request round trips (microseconds), then the median over REPS runs.
#
# Usage: bench/bridge/run.sh [BUILD_DIR]     (default: build-bench-release)
# Env:   REPS      repetitions (default 5)
#        MIN_TIME  seconds per repetition (default 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build-bench-release}
case $build in /*) ;; *) build=$root/$build ;; esac

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQVOREX_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target bench_bridge >/dev/null
bench=$build/bench/bridge/bench_bridge
[ -x "$bench" ] || { echo "no $bench (is Google Benchmark installed?)" >&2; exit 1; }

out=$(mktemp)
trap 'rm -f "$out"' EXIT
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bench" \
  --benchmark_repetitions="${REPS:-5}" --benchmark_report_aggregates_only=true \
  --benchmark_min_time="${MIN_TIME:-1}" \
  --benchmark_format=console --benchmark_out_format=json --benchmark_out="$out" >&2

python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
med = {r["run_name"].replace("/manual_time", "").replace("/real_time", ""): r for r in runs if r.get("aggregate_name") == "median"}
def get(name):
    r = med.get(name)
    if r is None:
        sys.exit(f"no result for {name}")
    return r
print()
print("Answered by the node (us, median)   reference   qVorex   added")
for cmd in ("IsBusy", "GetBaseName", "GetValue"):
    r = get("NodeAnswers/" + cmd)
    print(f"  {cmd:<34}{r['reference_us']:>9.1f}{r['qVorex_us']:>9.1f}{r['added_us']:>8.1f}")
r = get("DetectorAnswers/GetExpTime")
print()
print("Answered by the detector (us, median)")
print(f"  ExpTime straight to the detector   {r['detector_us']:>9.1f}")
print(f"  bus round trip alone (IsBusy)      {r['bus_us']:>9.1f}")
print(f"  GetExpTime through qVorex          {r['qVorex_us']:>9.1f}")
print(f"  difference to the detector alone   {r['over_detector_us']:>9.1f}")
print(f"  added by qVorex (minus the bus)    {r['added_us']:>9.1f}")
print()
print("GUI-thread CPU per request (us, median)")
for name, label in (("Reference/IsBusy", "IsBusy to the reference node"), ("qVorex/IsBusy", "IsBusy to qVorex"),
                    ("qVorex/GetExpTime", "GetExpTime to qVorex")):
    r = get("GuiThreadCpu/" + name)
    print(f"  {label:<34}{r['gui_cpu_us']:>9.1f}")
r = get("Breakdown/PanelLogLine")
print(f"  one panel log line                {r['real_time']:>9.1f}   (a detector request writes two)")
PY
