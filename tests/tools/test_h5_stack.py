"""vorex-img convert --to h5 read back by h5py, silx and fabio: the stack's frames against the .img
pixels, the pixel types, the NeXus groups and the per-frame texts; and what it refuses.

Run by ctest: VOREX_IMG names the tool, PYTHONPATH holds tools/python. Exit status 77 (skipped)
when numpy or h5py is missing; the silx and fabio cases skip themselves without them.
"""

import os
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy
    import h5py
except ImportError:
    print("numpy or h5py is not installed: skipped")
    sys.exit(77)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_vorex_img import TYPES, assert_same_pixels, pixels, write_img  # noqa: E402

try:
    import silx.io
    from silx.io.nxdata import NXdata, is_valid_nxdata
except ImportError:
    silx = None

try:
    import fabio
except ImportError:
    fabio = None

TOOL = os.environ.get("VOREX_IMG", "vorex-img")
COMPRESSIONS = ["none", "gzip", "lz4"]


def run_tool(*args, env=None):
    return subprocess.run([TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=120, env=env)


def header_lines(width, height, type_text, n):
    # A Latin-1 letter in an item: stored as UTF-8 text, read back as the same letter.
    return ["HEADER_BYTES=  512;", "SIZE1=%d;" % width, "SIZE2=%d;" % height, "Data_type=%s;" % type_text,
            "FILENAME=/srv/run 7/img-%04d.img;" % n, "PXD_CREATE_DATETIME=2026/12/15 10:11:%02d.%03d;" % (n, n),
            "EXPOSURE_MS=%d;" % (100 + n), "COMMENT=gain \xb5 %d;" % n]


def make_series(folder, type_text, dtype, frames, width=7, height=5, seed=0):
    """Writes frames .img files; returns their paths and pixel arrays."""
    paths, arrays = [], []
    for n in range(frames):
        data = pixels(dtype, width, height, seed + n)
        path = os.path.join(folder, "img-%04d.img" % n)
        write_img(path, data, type_text, lines=header_lines(width, height, type_text, n))
        paths.append(path)
        arrays.append(data)
    return paths, arrays


def text(value):
    return value.decode("utf-8") if isinstance(value, bytes) else str(value)


class StackMatchesImages(unittest.TestCase):

    def test_every_type_and_compression(self):
        with tempfile.TemporaryDirectory() as d:
            for t, (type_text, dtype) in enumerate(TYPES.items()):
                src = os.path.join(d, "src%d" % t)
                os.mkdir(src)
                paths, arrays = make_series(src, type_text, dtype, 4, seed=10 * t)
                for compression in COMPRESSIONS:
                    with self.subTest(type=type_text, compression=compression):
                        out = os.path.join(d, "t%d-%s.h5" % (t, compression))
                        r = run_tool("convert", "--to", "h5", "--compression", compression, "--out", out, src)
                        self.assertEqual(r.returncode, 0, r.stderr)
                        with h5py.File(out, "r") as f:
                            data = f["/entry/data/data"]
                            self.assertEqual(data.shape, (4, 5, 7))
                            self.assertEqual(data.dtype, numpy.dtype(dtype))
                            self.assertEqual(data.chunks, (1, 5, 7))
                            for n, expected in enumerate(arrays):
                                assert_same_pixels(self, data[n], expected)
                            filters = data._filters
                            if compression == "gzip":
                                self.assertIn("gzip", filters)
                            elif compression == "lz4":
                                self.assertIn("32004", filters)
                            else:
                                self.assertEqual(filters, {})

    def test_nexus_groups_and_frame_texts(self):
        with tempfile.TemporaryDirectory() as d:
            paths, arrays = make_series(d, "unsigned short int", "<u2", 3)
            out = os.path.join(d, "out", "stack.h5")   # the folder is made
            r = run_tool("convert", "--to=h5", "--out", out, *paths)
            self.assertEqual(r.returncode, 0, r.stderr)
            with h5py.File(out, "r") as f:
                self.assertEqual(text(f.attrs["NX_class"]), "NXroot")
                self.assertEqual(text(f.attrs["default"]), "entry")
                self.assertTrue(text(f.attrs["creator"]).startswith("vorex-img "))
                self.assertEqual(text(f["entry"].attrs["NX_class"]), "NXentry")
                self.assertEqual(text(f["entry"].attrs["default"]), "data")
                self.assertEqual(text(f["entry/instrument"].attrs["NX_class"]), "NXinstrument")
                det = f["entry/instrument/detector"]
                self.assertEqual(text(det.attrs["NX_class"]), "NXdetector")
                self.assertEqual(text(f["entry/data"].attrs["NX_class"]), "NXdata")
                self.assertEqual(text(f["entry/data"].attrs["signal"]), "data")
                # The detector's data is the same dataset, not a copy.
                self.assertEqual(det["data"].id, f["entry/data/data"].id)
                self.assertEqual(text(det["data_type"][()]), "unsigned short int")
                self.assertEqual((int(det["x_pixels_in_detector"][()]), int(det["y_pixels_in_detector"][()])), (7, 5))
                for n, path in enumerate(paths):
                    self.assertEqual(text(det["source_file"][n]), path)
                    self.assertEqual(text(det["create_time"][n]), "2026/12/15 10:11:%02d.%03d" % (n, n))
                    items = det["header_items"]
                    self.assertEqual(text(items["FILENAME"][n]), "/srv/run 7/img-%04d.img" % n)
                    self.assertEqual(text(items["EXPOSURE_MS"][n]), str(100 + n))
                    self.assertEqual(text(items["COMMENT"][n]), "gain \xb5 %d" % n)
                    self.assertEqual(text(items["HEADER_BYTES"][n]).strip(), "512")
                    whole = text(det["header"][n]).split("\n")
                    self.assertEqual(whole, [line.rstrip(";") for line in header_lines(7, 5, "unsigned short int", n)])

    def test_header_key_of_a_later_frame(self):
        """A key the first image lacks gets its own dataset, empty for the frames before it."""
        with tempfile.TemporaryDirectory() as d:
            first = os.path.join(d, "a.img")
            write_img(first, pixels("<u2", 7, 5, 1), "unsigned short int", lines=header_lines(7, 5, "unsigned short int", 0))
            second = os.path.join(d, "b.img")
            write_img(second, pixels("<u2", 7, 5, 2), "unsigned short int",
                      lines=header_lines(7, 5, "unsigned short int", 1) + ["SHUTTER=open;", "A/B=slash;", "A_B=underscore;"])
            out = os.path.join(d, "s.h5")
            r = run_tool("convert", "--to", "h5", "--out", out, first, second)
            self.assertEqual(r.returncode, 0, r.stderr)
            with h5py.File(out, "r") as f:
                self.assertEqual(f["/entry/data/data"].shape[0], 2)
                shutter = f["entry/instrument/detector/header_items/SHUTTER"]
                self.assertEqual([text(v) for v in shutter[:]], ["", "open"])
                # Keys that read alike as dataset names each keep their own.
                items = f["entry/instrument/detector/header_items"]
                self.assertEqual(text(items["A_B"][1]), "slash")
                self.assertEqual(text(items["A_B_2"][1]), "underscore")
                self.assertIn("SHUTTER=open", text(f["entry/instrument/detector/header"][1]))

    def test_foreign_images_are_skipped(self):
        with tempfile.TemporaryDirectory() as d:
            paths, arrays = make_series(d, "unsigned long int", "<u4", 2)
            other_size = os.path.join(d, "img-0002.img")
            write_img(other_size, pixels("<u4", 6, 5, 3), "unsigned long int")
            other_type = os.path.join(d, "img-0003.img")
            write_img(other_type, pixels("<u2", 7, 5, 4), "unsigned short int")
            broken = os.path.join(d, "img-0004.img")
            write_img(broken, pixels("<u4", 7, 5, 5), "unsigned long int")
            with open(broken, "r+b") as f:
                f.truncate(600)
            last, last_data = os.path.join(d, "img-0005.img"), pixels("<u4", 7, 5, 6)
            write_img(last, last_data, "unsigned long int")
            out = os.path.join(d, "s.h5")
            r = run_tool("convert", "--to", "h5", "--out", out, d)
            self.assertEqual(r.returncode, 1, r.stderr)
            self.assertIn("skipped %s: 6 x 5 pixels" % other_size, r.stderr)
            self.assertIn("skipped %s: 7 x 5 pixels of \"unsigned short int\"" % other_type, r.stderr)
            self.assertIn("skipped %s: truncated" % broken, r.stderr)
            with h5py.File(out, "r") as f:
                data = f["/entry/data/data"]
                self.assertEqual(data.shape[0], 3)
                assert_same_pixels(self, data[2], last_data)
                self.assertEqual(text(f["entry/instrument/detector/source_file"][2]), last)

    def test_refusals_and_usage(self):
        with tempfile.TemporaryDirectory() as d:
            paths, _ = make_series(d, "float", "<f4", 1)
            out = os.path.join(d, "s.h5")
            # No LZ4 plugin where the library looks: refused with the reason, no file made.
            env = dict(os.environ, HDF5_PLUGIN_PATH=os.path.join(d, "no-plugins"))
            r = run_tool("convert", "--to", "h5", "--compression", "lz4", "--out", out, paths[0], env=env)
            self.assertEqual(r.returncode, 1)
            self.assertIn("LZ4 filter", r.stderr)
            self.assertIn("no-plugins", r.stderr)
            self.assertFalse(os.path.exists(out))
            # Nothing valid: no file either.
            bad = os.path.join(d, "bad.img")
            with open(bad, "wb") as f:
                f.write(b"nothing")
            r = run_tool("convert", "--to", "h5", "--out", out, bad)
            self.assertEqual(r.returncode, 1)
            self.assertFalse(os.path.exists(out))
            self.assertFalse([n for n in os.listdir(d) if n.endswith(".part")])
            for args in (["--out", out], ["--compression", "zip", "--out", out, paths[0]], [paths[0]],
                         ["--out", d, paths[0]], ["--bogus", "--out", out, paths[0]]):
                with self.subTest(args=args):
                    r = run_tool("convert", "--to", "h5", *args)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    self.assertIn("Usage: vorex-img convert --to h5", r.stderr)

    def test_existing_file_is_replaced_whole(self):
        with tempfile.TemporaryDirectory() as d:
            paths, arrays = make_series(d, "unsigned short int", "<u2", 2)
            out = os.path.join(d, "s.h5")
            with open(out, "wb") as f:
                f.write(b"old")
            r = run_tool("convert", "--to", "h5", "--out", out, paths[1])
            self.assertEqual(r.returncode, 0, r.stderr)
            with h5py.File(out, "r") as f:
                self.assertEqual(f["/entry/data/data"].shape, (1, 5, 7))
                assert_same_pixels(self, f["/entry/data/data"][0], arrays[1])


@unittest.skipIf(silx is None, "silx is not installed")
class SilxReadsStack(unittest.TestCase):

    def test_nxdata_and_frames(self):
        with tempfile.TemporaryDirectory() as d:
            paths, arrays = make_series(d, "float IEEE", "<f4", 3, width=9, height=4)
            out = os.path.join(d, "s.h5")
            r = run_tool("convert", "--to", "h5", "--compression", "gzip", "--out", out, d)
            self.assertEqual(r.returncode, 0, r.stderr)
            with silx.io.open(out) as f:
                group = f["/entry/data"]
                self.assertTrue(is_valid_nxdata(group))
                nx = NXdata(group)
                self.assertEqual(nx.signal.shape, (3, 4, 9))
                self.assertTrue(nx.is_image or nx.signal_is_3d)
                for n, expected in enumerate(arrays):
                    assert_same_pixels(self, nx.signal[n], expected)
                # The default plot a viewer opens: root -> entry -> data.
                self.assertEqual(silx.io.nxdata.get_default(f).signal.shape, (3, 4, 9))


@unittest.skipIf(fabio is None, "fabio is not installed")
class FabioOpensFrame(unittest.TestCase):

    def test_frames_through_fabio(self):
        with tempfile.TemporaryDirectory() as d:
            paths, arrays = make_series(d, "unsigned long int", "<u4", 3)
            out = os.path.join(d, "s.h5")
            r = run_tool("convert", "--to", "h5", "--compression", "gzip", "--out", out, d)
            self.assertEqual(r.returncode, 0, r.stderr)
            image = fabio.open(out)
            self.assertEqual(image.nframes, 3)
            assert_same_pixels(self, image.data, arrays[0])
            assert_same_pixels(self, image.getframe(2).data, arrays[2])


if __name__ == "__main__":
    unittest.main(verbosity=2)
