#!/usr/bin/python3
"""Runs the viewer's rendering benchmark and the peers' numpy colour-map timing in one go and compares them.

  /usr/bin/python3 compare_render.py BUILD_DIR|EXECUTABLE
BUILD_DIR holds bench/viewer/bench_viewer (a build with -DQVOREX_BENCH=ON). Needs Debian's python3-numpy;
with peers.py (python3-scipy and python3-opencv too) its colour-map figure is used, otherwise the same
numpy colour map is timed here. Goals: paintImage at most half of numpy's colour-map time for the same
image size, and the square-root scale at most 1.2 times the linear one (one core, BM_MapValues, and the
whole picture, BM_PaintImageScale). Also prints the repaint after a pointer move, which must not render
again.
Env: PEERS (path of peers.py), RUNS (passed to peers.py).
"""
import json, os, subprocess, sys, tempfile, time

HERE = os.path.dirname(os.path.abspath(__file__))
PEERS = os.environ.get("PEERS", os.path.normpath(os.path.join(HERE, "../../../shared/bench/peers.py")))
SIZES = (2048, 4096)
UNIT = {"ms": 1e6, "us": 1e3, "ns": 1.0}


def key_of(name):
    """("BM_X", 4096, 1, ...) from "BM_X/4096/1/real_time" or "BM_X/size:4096/plots:1/real_time"."""
    parts = name.split("/")
    args = []
    for p in parts[1:]:
        value = p.split(":", 1)[-1]
        if value.lstrip("-").isdigit():
            args.append(int(value))
    return (parts[0],) + tuple(args)


def ours(build):
    exe = build if os.path.isfile(build) else os.path.join(build, "bench", "viewer", "bench_viewer")
    out = subprocess.run([exe, "--benchmark_format=json", "--benchmark_min_time=1"], check=True,
                         capture_output=True, text=True,
                         env=dict(os.environ, QT_QPA_PLATFORM="offscreen")).stdout
    res = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("error_occurred"):
            sys.exit("%s: %s" % (b["name"], b.get("error_message")))
        if b.get("run_type") == "aggregate":
            continue
        # A benchmark listed twice (linear before and after the others) keeps its better run.
        t = b["real_time"] * UNIT[b["time_unit"]]
        k = key_of(b["name"])
        res[k] = min(t, res.get(k, t))
    return res


def numpy_colour_map(n):
    """ns per pixel of a numpy colour map of an n x n double image through a 768-entry table."""
    import numpy as np
    rng = np.random.default_rng(n)
    a = rng.poisson(100.0, size=(n, n)).astype(np.float64)
    lut = np.arange(768, dtype=np.uint32) | np.uint32(0xff000000)
    zmin, zmax = a.min(), a.max()
    best = None
    for _ in range(5):
        t0 = time.perf_counter()
        idx = np.clip(((a - zmin) * (768.0 / (zmax - zmin))).astype(np.int64), 0, 767)
        lut[idx]
        t = time.perf_counter() - t0
        best = t if best is None else min(best, t)
    return best * 1e9 / (n * n)


def numpy_figures():
    if not os.path.isfile(PEERS):
        return {n: numpy_colour_map(n) for n in SIZES}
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
        print("%-6d %12.2f %18.2f %8.2f %18.2f %18.2f" % (n, peer[n], paint, ratio,
                                                     mine[("BM_MoveRepaint", n, 1, 0)] / 1e6,
                                                     mine[("BM_MoveRepaint", n, 0, 0)] / 1e6))
    print("goal (paintImage at most half the numpy time): %s" % ("met" if ok else "NOT met"))
    scales = ("linear", "square root", "logarithmic")
    one = {s: mine[("BM_MapValues", s)] / 4096 for s in range(3)}
    whole = {s: mine[("BM_PaintImageScale", 4096, s)] / (4096 * 4096) for s in range(3)}
    print("%-12s %18s %10s %20s %10s" % ("scale", "one core ns/px", "ratio", "whole picture ns/px", "ratio"))
    for s in range(3):
        print("%-12s %18.3f %10.2f %20.3f %10.2f" % (scales[s], one[s], one[s] / one[0], whole[s], whole[s] / whole[0]))
    root_ok = one[1] <= 1.2 * one[0]
    print("goal (square root at most 1.2 x linear on one core): %s" % ("met" if root_ok else "NOT met"))
    return 0 if ok and root_ok else 1


if __name__ == "__main__":
    sys.exit(main())
