#!/usr/bin/python3
"""The reference integrator's timings at the options of bench_integrate: warm integrate1d with
("bbox", "csr"), and the first call on a new geometry (a new integrator object), per image size.

    SIZES="2048 4096" RUNS=5 peer_integrate.py      prints one JSON object
"""
import json
import os
import statistics
import sys
import time

import numpy
from pyFAI.azimuthalIntegrator import AzimuthalIntegrator
from pyFAI.detectors import Detector


def geometry(n, shift=0.0):
    return dict(dist=0.2 + shift, poni1=0.47 * n * 75e-6, poni2=0.52 * n * 75e-6,
                rot1=0.02, rot2=-0.015, rot3=0.0, wavelength=1e-10)


def image(n):
    y, x = numpy.mgrid[0:n, 0:n]
    r = numpy.hypot(x - 0.52 * n, y - 0.47 * n)
    rng = numpy.random.RandomState(29)
    return (100 + 0.01 * x + 500 * numpy.exp(-(numpy.fmod(r, n / 7.0) - 20) ** 2 / 8)
            + rng.randint(0, 64, (n, n))).astype(numpy.float32)


def mask(n):
    m = numpy.zeros((n, n), numpy.int8)
    idx = numpy.arange(n) % 256 >= 252
    m[idx, :] = 1
    m[:, idx] = 1
    return m


def main():
    sizes = [int(s) for s in os.environ.get("SIZES", "2048 4096").split()]
    runs = int(os.environ.get("RUNS", "5"))
    out = {}
    for n in sizes:
        data, msk = image(n), mask(n)
        # The mask as the detector's own, so that a warm call does not check a mask array each time.
        kwargs = dict(npt=2000, unit="2th_deg", method=("bbox", "csr", "cython"),
                      correctSolidAngle=True, polarization_factor=0.95)
        first = []
        for k in range(max(1, min(runs, 3))):
            det = Detector(pixel1=75e-6, pixel2=75e-6, max_shape=(n, n))
            det.mask = msk
            ai = AzimuthalIntegrator(detector=det, **geometry(n, 1e-6 * (k + 1)))
            t0 = time.perf_counter()
            ai.integrate1d(data, **kwargs)
            first.append(time.perf_counter() - t0)
        warm = []
        for _ in range(runs):
            t0 = time.perf_counter()
            ai.integrate1d(data, **kwargs)
            warm.append(time.perf_counter() - t0)
        out[str(n)] = dict(warm_ms=1000 * statistics.median(warm), first_ms=1000 * statistics.median(first))
    json.dump(out, sys.stdout)
    print()


if __name__ == "__main__":
    main()
