"""Follows a live HDF5 stack as a station viewer does: opened once for reading while it grows
(swmr=True), refreshed for each frame announced on standard input ("N": frame N is in). Each frame is
compared with the .img file its source_file names; one line per frame on standard output:
"frame N ok" or "frame N bad: why". "end" on standard input ends it. Exit status 77: no h5py.
"""

import os
import sys
import time

try:
    import numpy
    import h5py
except ImportError:
    print("h5py is not installed")
    sys.exit(77)

TYPES = {"unsigned short int": "<u2", "unsigned long int": "<u4", "float": "<f4", "float IEEE": "<f4"}


def img_pixels(path):
    # The .img may still be on its way to the disk (it is written on a thread of its own).
    deadline = time.time() + 10
    while not os.path.exists(path) and time.time() < deadline:
        time.sleep(0.02)
    with open(path, "rb") as f:
        raw = f.read()
    items = {}
    for line in raw[:4096].split(b"\n"):
        line = line.replace(b";", b"").decode("latin-1")
        if "=" in line:
            key, value = line.split("=", 1)
            items.setdefault(key.strip(), value.strip())
    header = int(items["HEADER_BYTES"])
    w, h = int(items["SIZE1"]), int(items["SIZE2"])
    return numpy.frombuffer(raw, dtype=TYPES[items["Data_type"]], count=w * h, offset=header).reshape(h, w)


def main():
    path = sys.argv[1]
    f = None
    for line in sys.stdin:
        word = line.strip()
        if word == "end":
            break
        n = int(word)
        try:
            if f is None:
                f = h5py.File(path, "r", libver="latest", swmr=True)
                data = f["/entry/data/data"]
                source = f["/entry/instrument/detector/source_file"]
            deadline = time.time() + 10
            while True:
                data.refresh()
                source.refresh()
                if data.shape[0] > n and source.shape[0] > n:
                    break
                if time.time() > deadline:
                    raise RuntimeError("the stack has %d frames" % data.shape[0])
                time.sleep(0.02)
            name = source[n]
            name = name.decode("utf-8") if isinstance(name, bytes) else str(name)
            want = img_pixels(name)
            got = data[n]
            bits = "<u%d" % want.dtype.itemsize
            if got.dtype != want.dtype or got.shape != want.shape or not (got.view(bits) == want.view(bits)).all():
                raise RuntimeError("pixels differ from %s" % name)
            print("frame %d ok" % n, flush=True)
        except Exception as e:  # reported to the test, which fails with it
            print("frame %d bad: %s" % (n, e), flush=True)
    if f is not None:
        f.close()
    # Closed cleanly by the writer: it opens without following, as any reader opens it.
    try:
        with h5py.File(path, "r") as done:
            print("reopened %d frames" % done["/entry/data/data"].shape[0], flush=True)
    except Exception as e:
        print("reopen bad: %s" % e, flush=True)


if __name__ == "__main__":
    main()
