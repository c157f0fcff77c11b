#!/usr/bin/python3
"""The processing chain of the viewer in scipy.ndimage and OpenCV, step by step, on the same .img files
that bench_analysis times, so that ours can be given as a ratio of theirs measured in the same run.

The chain at the viewer's defaults: A = the pixels as float; B = box mean of A over the clipped 11 x 11
window; C = minimum of B over the clipped 21 x 21 window; D = box mean of C (11 x 11); E = B - D;
F = E < 2; the 8-connected groups of E >= 2; the sum of A - D over a ring band 20 pixels wide.

  /usr/bin/python3 peers.py write DIR [N ...]   write DIR/anchor_N.img (default N: 2048 4096)
  /usr/bin/python3 peers.py time DIR            time every DIR/*.img, write the medians as JSON
Env: RUNS (timed passes after one untimed, default 5), RESULTS (JSON path, default DIR/peers.json).
Needs Debian's python3-numpy, python3-scipy and python3-opencv.
"""
import glob, json, os, sys, time

import numpy as np

SMOOTH, AREA_MIN, SMOOTH2, FACTOR, THRESHOLD, THICKNESS = 5, 10, 5, 1.0, 2.0, 20.0


def read_img(path):
    """The 512-byte text header with SIZE1 (columns) and SIZE2 (rows), then little-endian uint32."""
    with open(path, "rb") as f:
        head = f.read(512).decode("ascii", "replace")
        fields = dict(item.strip().split("=", 1) for item in head.split(";") if "=" in item)
        w, h = int(fields["SIZE1"]), int(fields["SIZE2"])
        return np.frombuffer(f.read(4 * w * h), dtype="<u4").reshape(h, w)


def write_img(path, pixels):
    h, w = pixels.shape
    head = "HEADER_BYTES=  512;\nSIZE1=%d;\nSIZE2=%d;\nData_type=unsigned long int;\n" % (w, h)
    with open(path, "wb") as f:
        f.write(head.ljust(512).encode("ascii"))
        f.write(pixels.astype("<u4").tobytes())


def anchor_image(n):
    """A detector-like test image: a sloping, centrally raised background, three rings of Gaussian
    profile, six bright spots, Poisson counts. Fixed seed per size."""
    rng = np.random.default_rng(20270102 + n)
    yy, xx = np.mgrid[0:n, 0:n].astype(np.float64) / n
    cx, cy = 0.52, 0.47
    r = np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2)
    mean = 10.0 + 5.0 * xx + 3.0 * yy + 24.0 * np.exp(-(r / 0.42) ** 2)
    for radius, height, width in ((0.17, 75.0, 2.4), (0.29, 55.0, 2.8), (0.40, 35.0, 3.3)):
        mean += height * np.exp(-0.5 * ((r - radius) * n / width) ** 2)
    for sx, sy, height in rng.uniform([0.1, 0.1, 400.0], [0.9, 0.9, 1800.0], (6, 3)):
        mean += height * np.exp(-(((xx - sx) * n) ** 2 + ((yy - sy) * n) ** 2) / (2 * 1.9 ** 2))
    return rng.poisson(mean).astype(np.uint32)


def band_mask(h, w):
    """The ring band the integration step sums over: centre and radius from the image size."""
    cx, cy, r = 0.513 * w, 0.479 * h, 0.31 * min(w, h)
    d2 = (np.arange(h)[:, None] - cy) ** 2 + (np.arange(w)[None, :] - cx) ** 2
    return (d2 > (r - THICKNESS / 2) ** 2) & (d2 < (r + THICKNESS / 2) ** 2)


def scipy_chain(raw):
    import scipy.ndimage as ndi
    eight = np.ones((3, 3), bool)

    def mean(a, half):
        size = 2 * half + 1
        return ndi.uniform_filter(a, size, mode="constant") / ndi.uniform_filter(np.ones_like(a), size, mode="constant")

    return [
        ("convert", lambda s: s.update(A=raw.astype(np.float64))),
        ("boxMean B", lambda s: s.update(B=mean(s["A"], SMOOTH))),
        # The clipped minimum equals the minimum over the window with the border values repeated.
        ("boxMin C", lambda s: s.update(C=ndi.minimum_filter(s["B"], size=2 * AREA_MIN + 1, mode="nearest"))),
        ("boxMean D", lambda s: s.update(D=mean(s["C"], SMOOTH2))),
        ("subtract E", lambda s: s.update(E=s["B"] - FACTOR * s["D"])),
        ("threshold F", lambda s: s.update(F=s["E"] < THRESHOLD)),
        ("label", lambda s: s.update(L=ndi.label(~s["F"], structure=eight))),
        ("ringBand", lambda s: s.update(R=float((s["A"] - s["D"])[s["G"]].sum()))),
    ]


def cv2_chain(raw, dtype):
    import cv2
    ones = np.ones(raw.shape, dtype)
    kernel = cv2.getStructuringElement(cv2.MORPH_RECT, (2 * AREA_MIN + 1, 2 * AREA_MIN + 1))

    def mean(a, half):
        k = (2 * half + 1, 2 * half + 1)
        sums = cv2.boxFilter(a, -1, k, normalize=False, borderType=cv2.BORDER_CONSTANT)
        return cv2.divide(sums, cv2.boxFilter(ones, -1, k, normalize=False, borderType=cv2.BORDER_CONSTANT))

    return [
        ("convert", lambda s: s.update(A=raw.astype(dtype))),
        ("boxMean B", lambda s: s.update(B=mean(s["A"], SMOOTH))),
        ("boxMin C", lambda s: s.update(C=cv2.erode(s["B"], kernel, borderType=cv2.BORDER_REPLICATE))),
        ("boxMean D", lambda s: s.update(D=mean(s["C"], SMOOTH2))),
        ("subtract E", lambda s: s.update(E=cv2.scaleAdd(s["D"], -FACTOR, s["B"]))),
        ("threshold F", lambda s: s.update(F=cv2.compare(s["E"], THRESHOLD, cv2.CMP_LT))),
        ("label", lambda s: s.update(L=cv2.connectedComponents(cv2.bitwise_not(s["F"]), connectivity=8,
                                                               ltype=cv2.CV_32S))),
        ("ringBand", lambda s: s.update(R=float((s["A"] - s["D"])[s["G"]].sum(dtype=np.float64)))),
    ]


def time_steps(steps, band, runs):
    """One untimed pass, then `runs` passes; the median of each step in ms, and the chain's total."""
    times = {name: [] for name, _ in steps}
    state = {}
    for run in range(runs + 1):
        state = {"G": band}
        for name, fn in steps:
            t0 = time.perf_counter()
            fn(state)
            if run:
                times[name].append((time.perf_counter() - t0) * 1e3)
    med = {k: float(np.median(v)) for k, v in times.items()}
    med["chain"] = sum(med.values())
    return med, state


def time_once(fn, runs):
    fn()
    t = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        t.append((time.perf_counter() - t0) * 1e3)
    return float(np.median(t))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "write":
        os.makedirs(sys.argv[2], exist_ok=True)
        for n in [int(a) for a in sys.argv[3:]] or [2048, 4096]:
            write_img(os.path.join(sys.argv[2], "anchor_%d.img" % n), anchor_image(n))
        return
    if len(sys.argv) != 3 or sys.argv[1] != "time":
        sys.exit(__doc__)
    import cv2
    folder = sys.argv[2]
    runs = int(os.environ.get("RUNS", "5"))
    rows = []
    print("cv2 %s with %d threads, %d cores" % (cv2.__version__, cv2.getNumThreads(), cv2.getNumberOfCPUs()))
    for path in sorted(glob.glob(os.path.join(folder, "*.img"))):
        image = os.path.splitext(os.path.basename(path))[0]
        raw = read_img(path)
        band = band_mask(*raw.shape)
        for impl, steps in (("scipy f64", scipy_chain(raw)), ("cv2 f64", cv2_chain(raw, np.float64)),
                            ("cv2 f32", cv2_chain(raw, np.float32))):
            med, state = time_steps(steps, band, runs)
            rows += [(step, image, impl, ms) for step, ms in med.items()]
            if impl == "cv2 f64":
                mask = cv2.bitwise_not(state["F"])
                rows.append(("labelStats", image, impl, time_once(
                    lambda: cv2.connectedComponentsWithStats(mask, connectivity=8, ltype=cv2.CV_32S), runs)))
                count, labels = state["L"]
                sizes = np.bincount(labels.ravel())[1:]
                print("%s: %.1f %% of pixels at or above the threshold, %d groups, largest %d pixels"
                      % (image, 100.0 * np.count_nonzero(mask) / mask.size, count - 1, sizes.max() if sizes.size else 0))
    out = os.environ.get("RESULTS", os.path.join(folder, "peers.json"))
    with open(out, "w") as f:
        json.dump({"rows": rows}, f)


if __name__ == "__main__":
    main()
