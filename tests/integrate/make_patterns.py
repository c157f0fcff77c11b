#!/usr/bin/python3
"""Fake calibration images and the 1D patterns the reference integrator makes of them.

    make_patterns.py OUTDIR [SIZE]

Writes into OUTDIR, for each case, the image (.img, 32-bit float), its PONI file, the correction
images it uses (mask .npy, dark .img, flat .tif) and the reference pattern (.npz with radial,
intensity, sigma and count), and lists the cases in OUTDIR/cases.json. Exit status 77 when the
reference integrator is not installed, so that the caller can skip.
"""
import json
import os
import sys

try:
    import numpy
    import fabio
    import pyFAI
    from pyFAI.azimuthalIntegrator import AzimuthalIntegrator
    from pyFAI.calibrant import get_calibrant
    from pyFAI.detectors import Detector
except ImportError as error:  # the caller skips
    print("skipped: %s" % error)
    sys.exit(77)


def write_img(path, data):
    data = numpy.ascontiguousarray(data, dtype="<f4")
    h, w = data.shape
    header = ("{\nHEADER_BYTES=512;\nDIM=2;\nBYTE_ORDER=little_endian;\nData_type=float IEEE;\n"
              "SIZE1=%d;\nSIZE2=%d;\n}\n" % (w, h)).encode()
    with open(path, "wb") as f:
        f.write(header.ljust(512, b" "))
        f.write(data.tobytes())


def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    os.makedirs(out, exist_ok=True)
    rng = numpy.random.RandomState(29)
    h, w = size, size + size // 4
    pixel = 100e-6 * 1024 / size
    geometries = {
        # beam off the image centre, detector tilted about both in-plane axes and turned about the beam
        "LaB6": dict(dist=0.12, poni1=0.37 * h * pixel, poni2=0.61 * w * pixel,
                     rot1=0.07, rot2=-0.05, rot3=0.3, wavelength=0.7e-10),
        # beam off the detector altogether, stronger tilts
        "CeO2": dict(dist=0.09, poni1=-0.1 * h * pixel, poni2=0.45 * w * pixel,
                     rot1=-0.12, rot2=0.2, rot3=-0.8, wavelength=1.0e-10),
    }
    mask = numpy.zeros((h, w), numpy.uint8)
    mask[:, w // 3:w // 3 + 3] = 1            # a gap between modules
    mask[h // 2:h // 2 + 10, :w // 5] = 1     # a beamstop arm
    mask[rng.rand(h, w) < 0.01] = 1           # bad pixels
    dark = rng.uniform(5, 15, (h, w)).astype(numpy.float32)
    flat = rng.uniform(0.8, 1.2, (h, w)).astype(numpy.float32)
    numpy.save(os.path.join(out, "mask.npy"), mask)
    write_img(os.path.join(out, "dark.img"), dark)
    fabio.tifimage.tifimage(data=flat).write(os.path.join(out, "flat.tif"))

    corrections = [
        dict(name="plain"),
        dict(name="mask", mask="mask.npy"),
        dict(name="all", mask="mask.npy", dark="dark.img", flat="flat.tif", polarization=0.95),
        dict(name="nosa", solid_angle=False, polarization=-0.4),
    ]
    units = ["2th_deg", "q_nm^-1", "q_A^-1", "r_mm"]
    methods = {"bbox": ("bbox", "csr", "cython"), "none": ("no", "histogram", "cython")}
    cases = []
    for calibrant_name, g in geometries.items():
        detector = Detector(pixel1=pixel, pixel2=pixel, max_shape=(h, w))
        ai = AzimuthalIntegrator(detector=detector, **g)
        calibrant = get_calibrant(calibrant_name)
        calibrant.wavelength = g["wavelength"]
        signal = calibrant.fake_calibration_image(ai, shape=(h, w), Imax=5000.0, W=0.0004)
        image = rng.poisson(signal + 50.0).astype(numpy.float32) + dark
        image_name = "%s.img" % calibrant_name
        poni_name = "%s.poni" % calibrant_name
        write_img(os.path.join(out, image_name), image)
        ai.save(os.path.join(out, poni_name))
        for ci, corr in enumerate(corrections):
            for ui, unit in enumerate(units):
                # a radial range on some combinations, the automatic one on the others
                radial_range = None
                if (ci + ui) % 2 == 1:
                    full = ai.array_from_unit((h, w), "center", unit, scale=True)
                    lo, hi = float(full.min()), float(full.max())
                    radial_range = (lo + 0.15 * (hi - lo), lo + 0.8 * (hi - lo))
                npt = 300 if ui % 2 == 0 else 517
                for split, method in methods.items():
                    kwargs = dict(unit=unit, method=method, error_model="poisson",
                                  correctSolidAngle=corr.get("solid_angle", True),
                                  polarization_factor=corr.get("polarization"))
                    if radial_range:
                        kwargs["radial_range"] = radial_range
                    if "mask" in corr:
                        kwargs["mask"] = mask
                    if "dark" in corr:
                        kwargs["dark"] = dark
                    if "flat" in corr:
                        kwargs["flat"] = flat
                    res = ai.integrate1d(image, npt, **kwargs)
                    name = "%s_%s_%s_%s" % (calibrant_name, corr["name"], unit.replace("^", "").replace("-", "m"), split)
                    numpy.savez(os.path.join(out, name + ".npz"), radial=res.radial, intensity=res.intensity,
                                sigma=res.sigma, count=res.count)
                    case = dict(name=name, image=image_name, poni=poni_name, unit=unit, npt=npt, split=split,
                                solid_angle=corr.get("solid_angle", True), expected=name + ".npz")
                    for key in ("mask", "dark", "flat", "polarization"):
                        if key in corr:
                            case[key] = corr[key]
                    if radial_range:
                        case["range"] = radial_range
                    cases.append(case)
    with open(os.path.join(out, "cases.json"), "w") as f:
        json.dump(cases, f, indent=1)
    # The expected patterns as plain text too, for a reader without numpy: x I sigma count per line.
    for case in cases:
        d = numpy.load(os.path.join(out, case["expected"]))
        numpy.savetxt(os.path.join(out, case["name"] + ".txt"),
                      numpy.column_stack([d["radial"], d["intensity"], d["sigma"], d["count"]]), fmt="%.17g")
    print("%d cases in %s" % (len(cases), out))


if __name__ == "__main__":
    main()
