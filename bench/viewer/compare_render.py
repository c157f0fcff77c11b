#!/usr/bin/python3
"""Runs the viewer's rendering benchmark and the peers' numpy colour-map timing in one go and compares them.

  /usr/bin/python3 compare_render.py BUILD_DIR|EXECUTABLE
BUILD_DIR holds bench/viewer/bench_viewer (a build with -DQVOREX_BENCH=ON). Needs Debian's python3-numpy,
python3-scipy and python3-opencv for peers.py. Goal: paintImage at most half of numpy's colour-map time
for the same image size. Also prints the repaint after a pointer move, which must not render again.
Env: PEERS (path of peers.py), RUNS (passed to peers.py).
"""
import json, os, subprocess, sys, tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.environ.get("PEERS", os.path.normpath(os.path.join(HERE, "../../../shared/bench/peers.py")))
SIZES = (2048, 4096)
UNIT = {"ms": 1e6, "us": 1e3, "ns": 1.0}


def ours(build):
    exe = build if os.path.isfile(build) else os.path.join(build, "bench", "viewer", "bench_viewer")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=1"], check=True,
                         capture_output=True, text=True,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    res = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit("%s: %s" % (b["name"], b.get("error_message")))
        parts = b["name"].split("/")
        key = (parts[0], int(parts[1])) if parts[0] == "BM_PaintImage" else (parts[0], int(parts[1]), int(parts[2]))
        res[key] = b["real_time"] * UNIT[b["time_unit"]]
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
    print("%-6s %12s %18s %8s %18s %18s" % ("N", "numpy ns/px", "paintImage ns/px", "ratio", "move repaint ms",
                                              "main view only ms"))
    for n in SIZES:
        paint = mine[("BM_PaintImage", n)] / (n * n)
        ratio = paint / peer[n]
        ok = ok and ratio <= 0.5
        print("%-6d %12.2f %18.2f %8.2f %18.2f %18.2f" % (n, peer[n], paint, ratio, mine[("BM_MoveRepaint", n, 1)] / 1e6,
                                                     mine[("BM_MoveRepaint", n, 0)] / 1e6))
    print("goal (paintImage at most half the numpy time): %s" % ("met" if ok else "NOT met"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
