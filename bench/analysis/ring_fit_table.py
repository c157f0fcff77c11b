#!/usr/bin/python3
"""Ring-fit errors of "3 points" and "Robust" on pyFAI calibrant images, as a Markdown table.

    ring_fit_table.py --tool PATH/vorex-img --images DIR

DIR holds the images and truth.json of tests/analysis/calibrants.py. For each image the ring is
searched in the whole image and in a 60 px box on a point of one ring, at the default threshold
(value 2) and at "k x noise" (k 5); the error of a circle is the distance of its centre from the
beam centre plus the difference of its radius from the nearest true ring's (for a box: that ring's).
"""

import argparse
import json
import math
import os
import subprocess
import sys


def analyse(tool, path, args):
    out = subprocess.run([tool, "analyse"] + args + [path], check=True, capture_output=True, text=True).stdout
    return json.loads(out.splitlines()[0])


def error(res, t, radii):
    if not res["found"]:
        return math.inf
    dc = math.hypot(res["x"] - t["cx"], res["y"] - t["cy"])
    return min(dc + abs(res["r"] - r) for r in radii)


def box_on_ring(t):
    """A 60 px box on a point of the first ring that has one well inside the image."""
    w, h = t["width"], t["height"]
    for k, r in enumerate(t["radii"]):
        for step in range(72):
            a = 2 * math.pi * step / 72 + 0.1
            x, y = t["cx"] + r * math.cos(a), t["cy"] + r * math.sin(a)
            if 40 < x < w - 40 and 40 < y < h - 40:
                return k, "%d,%d,60,60" % (int(x) - 30, int(y) - 30)
    return None, None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--tool", required=True)
    p.add_argument("--images", required=True)
    p.add_argument("--json", help="also write every error to this file")
    a = p.parse_args()
    truth = [t for t in json.load(open(os.path.join(a.images, "truth.json"))) if not t["gaps"]]
    modes = [("value 2", []), ("k x noise", ["--threshold-mode", "noise", "--k", "5"])]
    fits = [("3 points", ["--fit", "3points"]), ("Robust", ["--fit", "robust"])]
    rows = []
    detail = []
    for place in ("whole image", "60 px box on a ring"):
        for mname, margs in modes:
            for fname, fargs in fits:
                errs = []
                for t in truth:
                    path = os.path.join(a.images, t["file"])
                    if place == "whole image":
                        res = analyse(a.tool, path, margs + fargs + ["--box", "0,0,0,0"])
                        e = error(res, t, t["radii"])
                    else:
                        k, box = box_on_ring(t)
                        if box is None:
                            continue
                        res = analyse(a.tool, path, margs + fargs + ["--box", box])
                        e = error(res, t, [t["radii"][k]])
                    errs.append(e)
                    detail.append({"image": t["name"], "place": place, "threshold": mname, "fit": fname, "error": e})
                n = len(errs)
                fin = sorted(e for e in errs if math.isfinite(e))
                med = fin[len(fin) // 2] if fin else math.inf
                rows.append((place, mname, fname, n, sum(e <= 1 for e in errs), sum(e <= 1.5 for e in errs),
                             sum(e <= 3 for e in errs), med))
    print("| search | threshold | fit | runs | within 1 px | within 1.5 px | within 3 px | median error [px] |")
    print("|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %s | %s | %d | %d | %d | %d | %s |" % (r[:7] + ("%.2f" % r[7] if math.isfinite(r[7]) else "none",)))
    if a.json:
        json.dump(detail, open(a.json, "w"), indent=1)


if __name__ == "__main__":
    sys.exit(main())
