#!/usr/bin/python3
"""Powder-diffraction calibrant images with a known beam centre and known ring radii, made with
pyFAI, for the ring and spot searches.

    calibrants.py --out DIR [--set test|table]

Writes DIR/NAME.img (32-bit counts: rings, a smooth background and a Bragg spot where asked, with
Poisson noise), DIR/NAME.rings.f32 (the rings alone without noise, float32, row by row) and
DIR/truth.json (per image: size, pixel size, distance, beam centre in pixels, ring radii in pixels,
the spot's centre and counts, and whether the image has module gaps or a beamstop: "gaps").
Pixel (i, j) of the files has its centre at (i, j) in the viewer's coordinates. Exit status 77 when
pyFAI or numpy is missing.
"""

import argparse
import json
import math
import os
import sys

try:
    import numpy
    from pyFAI.azimuthalIntegrator import AzimuthalIntegrator
    from pyFAI.calibrant import get_calibrant
    from pyFAI.detectors import Detector
except ImportError as e:
    print("pyFAI or numpy is missing: %s" % e)
    sys.exit(77)

WAVELENGTH = 1.0e-10

# name, calibrant, size, pixel [um], distance [mm], beam centre as a fraction of the size (x, y),
# ring FWHM [px at the beam], Imax, background, spot (distance in px from the ring it sits beside:
# ring index, offset) or None, extra
TEST = [
    ("lab6_centred", "LaB6", 1024, 100, 100, (0.50, 0.50), 3.0, 400, 30, None, None),
    ("ceo2_offcentre", "CeO2", 1024, 75, 150, (0.31, 0.42), 2.5, 300, 50, (1, 30), None),
    ("si_centred", "Si", 1024, 100, 100, (0.503, 0.497), 2.0, 300, 40, None, None),
    ("agbh_centred", "AgBh", 1024, 172, 300, (0.48, 0.52), 3.0, 500, 20, None, None),
    ("si_corner", "Si", 1024, 172, 200, (0.06, 0.08), 3.0, 400, 30, (0, 40), None),
    ("lab6_offcentre_2k", "LaB6", 2048, 75, 200, (0.36, 0.61), 3.0, 300, 40, (2, 35), None),
    ("ceo2_broad", "CeO2", 1024, 100, 120, (0.55, 0.45), 5.0, 200, 60, None, None),
    ("lab6_corner", "LaB6", 1024, 75, 100, (0.92, 0.90), 2.5, 300, 25, None, None),
    ("si_gaps", "Si", 1024, 75, 100, (0.50, 0.50), 2.5, 300, 30, None, "gaps"),
]


# The picture of the processed viewer: strong rings, Bragg spots and a beamstop with its arm.
DEMO = [("demo_lab6", "LaB6", 1024, 100, 150, (0.42, 0.55), 4.0, 600, 40, (1, 28), "beamstop")]


def table_set():
    """24 images: four calibrants, three beam positions, two detectors."""
    out = []
    cal = ["LaB6", "CeO2", "Si", "AgBh"]
    dets = [(1024, 100, 120), (2048, 75, 250)]
    beams = [("centred", (0.50, 0.49)), ("offcentre", (0.33, 0.62)), ("corner", (0.07, 0.91))]
    k = 0
    for c in cal:
        for size, px, dist in dets:
            d = dist * (2.5 if c == "AgBh" else 1.0)
            for bname, beam in beams:
                spot = (1, 30 + 5 * (k % 3)) if k % 2 == 0 else None
                out.append(("%s_%s_%d" % (c.lower(), bname, size), c, size, px, d, beam,
                            2.0 + (k % 4), 200 + 50 * (k % 5), 20 + 10 * (k % 4), spot, None))
                k += 1
    return out


def make(entry, outdir, seed):
    name, calname, size, px_um, dist_mm, beam, fwhm_px, imax, bg, spot, extra = entry
    rng = numpy.random.default_rng(seed)
    px = px_um * 1e-6
    dist = dist_mm * 1e-3
    cx, cy = beam[0] * size, beam[1] * size
    det = Detector(px, px, max_shape=(size, size))
    ai = AzimuthalIntegrator(dist=dist, poni1=(cy + 0.5) * px, poni2=(cx + 0.5) * px, detector=det,
                             wavelength=WAVELENGTH)
    cal = get_calibrant(calname)
    cal.wavelength = WAVELENGTH
    far = max(math.hypot(x - cx, y - cy) for x in (0, size - 1) for y in (0, size - 1))
    tth_max = math.atan(far * px / dist)
    fwhm = fwhm_px * px / dist
    sigma = fwhm / (2 * math.sqrt(2 * math.log(2)))
    grid = numpy.linspace(0, tth_max * 1.02, 8 * size)
    signal = numpy.zeros_like(grid)
    radii = []
    for i, t in enumerate(cal.get_2th()):
        if t >= tth_max:
            break
        # Rings of different strengths, the weakest a fifth of the strongest.
        amp = imax * (0.2 + 0.8 * rng.random()) if i > 0 else imax
        signal += amp * numpy.exp(-(grid - t) ** 2 / (2 * sigma * sigma))
        radii.append(dist * math.tan(t) / px)
    rings = ai.calcfrom1d(grid, signal, shape=(size, size), dim1_unit="2th_rad", correctSolidAngle=True)
    yy, xx = numpy.mgrid[0:size, 0:size].astype(numpy.float64)
    # A smooth background: air scatter falling away from the beam and a gentle slope.
    rr = numpy.hypot(xx - cx, yy - cy)
    background = bg * (0.6 + 0.4 / (1 + (rr / (0.7 * size)) ** 2)) * (1 + 0.1 * (xx / size - 0.5))
    expected = rings + background
    spot_info = None
    if spot is not None and len(radii) > spot[0]:
        ring_r = radii[spot[0]]
        # On the ring's side towards the image's middle, at a fixed angle.
        ang = math.atan2(size / 2 - cy, size / 2 - cx) + 0.3
        sr = ring_r + spot[1]
        sx, sy = cx + sr * math.cos(ang), cy + sr * math.sin(ang)
        if not (20 < sx < size - 20 and 20 < sy < size - 20):
            sr = ring_r - spot[1]
            sx, sy = cx + sr * math.cos(ang), cy + sr * math.sin(ang)
        if 20 < sx < size - 20 and 20 < sy < size - 20:
            sx += 0.37
            sy -= 0.21
            counts = 60000.0
            s2 = 1.5 ** 2
            expected = expected + counts / (2 * math.pi * s2) * numpy.exp(-((xx - sx) ** 2 + (yy - sy) ** 2) / (2 * s2))
            spot_info = {"x": sx, "y": sy, "counts": counts, "sigma": 1.5}
    if extra == "beamstop":
        # More Bragg spots of a coarse grain, then the beamstop and its arm in front of everything.
        for k in range(12):
            ang = 2 * math.pi * rng.random()
            rr_k = radii[int(rng.integers(0, min(len(radii), 5)))]
            bx, by = cx + rr_k * math.cos(ang), cy + rr_k * math.sin(ang)
            expected = expected + 3000 * numpy.exp(-((xx - bx) ** 2 + (yy - by) ** 2) / (2 * 1.3 ** 2))
        stop = (numpy.hypot(xx - cx, yy - cy) < 28) | ((numpy.abs(xx - cx) < 6) & (yy < cy))
        expected = numpy.where(stop, 2.0, expected)
    image = rng.poisson(expected).astype(numpy.uint32)
    if extra == "gaps":
        for g in range(size // 4, size, size // 4):
            image[g - 3:g + 3, :] = 0
            image[:, g - 3:g + 3] = 0
    header = "{\nHEADER_BYTES=  4096;\nSIZE1=%d;\nSIZE2=%d;\nData_type=unsigned long int;\n}\n" % (size, size)
    header = header.encode() + b" " * (4096 - len(header))
    with open(os.path.join(outdir, name + ".img"), "wb") as f:
        f.write(header)
        f.write(image.astype("<u4").tobytes())
    rings.astype("<f4").tofile(os.path.join(outdir, name + ".rings.f32"))
    return {"name": name, "file": name + ".img", "calibrant": calname, "width": size, "height": size,
            "pixel_um": px_um, "distance_mm": dist_mm, "cx": cx, "cy": cy, "radii": radii,
            "fwhm_px": fwhm_px, "spot": spot_info, "gaps": extra in ("gaps", "beamstop")}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--out", required=True)
    p.add_argument("--set", choices=["test", "table", "demo"], default="test")
    a = p.parse_args()
    os.makedirs(a.out, exist_ok=True)
    entries = {"test": TEST, "table": table_set(), "demo": DEMO}[a.set]
    truth = [make(e, a.out, 1000 + i) for i, e in enumerate(entries)]
    with open(os.path.join(a.out, "truth.json"), "w") as f:
        json.dump(truth, f, indent=1)


if __name__ == "__main__":
    main()
