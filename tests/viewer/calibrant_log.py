#!/usr/bin/python3
"""A calibrant image for the logarithmic scale test, and the contrast a peer viewer's log view gives it.

    calibrant_log.py OUTDIR COLOURS

COLOURS holds the colour table, one "r g b" line per entry. Writes OUTDIR/calibrant.img (32-bit counts,
with zero-valued gaps between detector modules) and OUTDIR/labels.raw (int16 per pixel: k for the core
of ring k, -k for the background just beyond ring k, 0 elsewhere), and prints the range (the 1 and 99
percentiles of the positive pixels), the median ring-over-background contrast in table steps of silx's
log view of it with that range and table, and the number of rings measured. Exits 77 when pyFAI or silx
is missing."""
import sys

try:
    import numpy as np
    from pyFAI.azimuthalIntegrator import AzimuthalIntegrator
    from pyFAI.calibrant import get_calibrant
    from pyFAI.detectors import Detector
    from silx.gui import colors
except ImportError as e:  # the test skips
    print("missing: %s" % e, file=sys.stderr)
    sys.exit(77)

W, H = 512, 512


def main():
    outdir, table = sys.argv[1], sys.argv[2]
    lut = np.loadtxt(table, dtype=np.uint8).reshape(-1, 3)

    det = Detector(pixel1=100e-6, pixel2=100e-6, max_shape=(H, W))
    ai = AzimuthalIntegrator(dist=0.07, poni1=0.0262, poni2=0.0248, detector=det, wavelength=0.6e-10)
    cal = get_calibrant("LaB6")
    cal.wavelength = 0.6e-10
    rings = cal.fake_calibration_image(ai, W=0.0003)
    tth = ai.twoThetaArray((H, W))
    # Rings that fade with angle over a falling background, with counting noise.
    mean = 40.0 + 400.0 * np.exp(-tth / 0.15) + 20000.0 * rings * np.exp(-tth / 0.25)
    rng = np.random.default_rng(7)
    img = rng.poisson(mean).astype(np.uint32)
    # Gaps between the modules read 0.
    img[250:256, :] = 0
    img[:, 130:134] = 0
    gap = img == 0

    head = b"{\nHEADER_BYTES=  512;\nSIZE1=%d;\nSIZE2=%d;\nData_type=unsigned long int;\n}\n" % (W, H)
    head += b" " * (512 - len(head))
    with open(outdir + "/calibrant.img", "wb") as f:
        f.write(head)
        f.write(img.astype("<u4").tobytes())

    # The range: percentiles of the positive pixels, lo = s[floor(p (m - 1))], hi = s[ceil(q (m - 1))].
    s = np.sort(img[img > 0].astype(np.float64))
    m = s.size
    lo = s[int(np.floor(0.01 * (m - 1)))]
    hi = s[int(np.ceil(0.99 * (m - 1)))]

    # Ring cores and the background half way to the next ring.
    labels = np.zeros((H, W), dtype=np.int16)
    peaks = [t for t in cal.get_2th() if tth.min() < t < tth.max()]
    width = np.radians(0.03)
    for k in range(len(peaks) - 1):
        t0, t1 = peaks[k], peaks[k + 1]
        if t1 - t0 < 8 * width:
            continue
        core = (np.abs(tth - t0) < width) & ~gap
        mid = 0.5 * (t0 + t1)
        back = (np.abs(tth - mid) < width) & ~gap
        if core.sum() >= 30 and back.sum() >= 30:
            labels[core] = k + 1
            labels[back] = -(k + 1)
    with open(outdir + "/labels.raw", "wb") as f:
        f.write(labels.astype("<i2").tobytes())

    cmap = colors.Colormap(colors=lut, normalization="log", vmin=lo, vmax=hi)
    rgba = cmap.applyToData(img.astype(np.float64))
    index = {tuple(int(c) for c in lut[i]): i for i in range(len(lut))}
    idx = np.array([index.get((int(r), int(g), int(b)), 0) for r, g, b in rgba[..., :3].reshape(-1, 3)])
    idx = idx.reshape(H, W)
    contrasts = []
    for k in range(1, labels.max() + 1):
        core, back = labels == k, labels == -k
        if core.any() and back.any():
            contrasts.append(np.median(idx[core]) - np.median(idx[back]))
    print("%r %r %r %d" % (float(lo), float(hi), float(np.median(contrasts)), len(contrasts)))


main()
