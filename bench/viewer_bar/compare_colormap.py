#!/usr/bin/python3
"""Runs the colour-map benchmark and the peers' numpy colour-map timing in one go and compares them.

  /usr/bin/python3 compare_colormap.py BUILD_DIR|EXECUTABLE
BUILD_DIR holds bench/viewer_bar/bench_viewer_bar (a build with -DQVOREX_BENCH=ON). Needs Debian's
python3-numpy, python3-scipy and python3-opencv for peers.py. Goal: our time at most half of numpy's
for the same image size. Env: PEERS (path of peers.py), RUNS (passed to peers.py).
"""
import json, os, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.environ.get("PEERS", os.path.normpath(os.path.join(HERE, "../../../shared/bench/peers.py")))
SIZES = (2048, 4096)


def ours(build):
    exe = build if os.path.isfile(build) else os.path.join(build, "bench", "viewer_bar", "bench_viewer_bar")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_filter=BM_MapValues",
                          "--benchmark_min_time=1"], check=True, capture_output=True, text=True,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    res = {}
    for b in json.loads(out)["benchmarks"]:
        name, n = b["name"].split("/")[:2]
        res[(name, int(n))] = b["real_time"] * {"ms": 1e6, "us": 1e3, "ns": 1.0}[b["time_unit"]] / (int(n) ** 2)
    return res


def numpy_figures():
    with tempfile.TemporaryDirectory() as tmp:
        results = os.path.join(tmp, "peers.json")
        env = dict(os.environ, SIZES=" ".join(map(str, SIZES)), TABLE="0", RESULTS=results, DATA=tmp)
        subprocess.run(["/usr/bin/python3", PEERS], check=True, env=env, stdout=subprocess.DEVNULL)
        with open(results) as f:
            rows = json.load(f)["rows"]
    return {n: ms * 1e6 / (n * n) for step, n, impl, ms in rows if step == "colour map" and impl == "numpy f64"}


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    mine = ours(sys.argv[1])
    peer = numpy_figures()
    ok = True
    print("%-6s %14s %20s %22s %8s" % ("N", "numpy ns/px", "mapValues ns/px", "with new image ns/px", "ratio"))
    for n in SIZES:
        a, b = mine[("BM_MapValues", n)], mine[("BM_MapValuesNewImage", n)]
        ratio = max(a, b) / peer[n]
        ok = ok and ratio <= 0.5
        print("%-6d %14.2f %20.2f %22.2f %8.2f" % (n, peer[n], a, b, ratio))
    print("goal (at most half the numpy time): %s" % ("met" if ok else "NOT met"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
