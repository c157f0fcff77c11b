"""The Python reader of .img files against the C++ reader (through the vorex-img tool), and fabio
opening the tool's TIFF files and the .img files themselves.

Run by ctest: VOREX_IMG names the tool, PYTHONPATH holds tools/python. Exit status 77 (skipped)
when numpy is missing.
"""

import os
import subprocess
import sys
import tempfile
import unittest

try:
    import numpy
except ImportError:
    print("numpy is not installed: skipped")
    sys.exit(77)

import vorex_img

try:
    import fabio
except ImportError:
    fabio = None

TOOL = os.environ.get("VOREX_IMG", "vorex-img")

TYPES = {
    "unsigned short int": "<u2",
    "unsigned long int": "<u4",
    "float": "<f4",
    "float IEEE": "<f4",
}


def pixels(dtype, width, height, seed):
    """Values that show a wrong byte order, a lost high bit or a float taken for an integer."""
    rng = numpy.random.default_rng(seed)
    dtype = numpy.dtype(dtype)
    if dtype.kind == "u":
        data = rng.integers(0, numpy.iinfo(dtype).max, size=(height, width), dtype=numpy.uint64, endpoint=True)
        data.flat[0] = numpy.iinfo(dtype).max
        data.flat[-1] = 1 << (8 * dtype.itemsize - 1)
        return data.astype(dtype)
    data = (rng.standard_normal((height, width)) * 1e3).astype(dtype)
    data.flat[0] = numpy.nan
    data.flat[1] = -0.0
    data.flat[2] = numpy.inf
    return data


def write_img(path, data, type_text, header_bytes=512, lines=None, crlf=False):
    """An .img file: the header items (given lines, or the usual ones), blank padding, the pixels."""
    height, width = data.shape
    if lines is None:
        lines = ["HEADER_BYTES=%5d;" % header_bytes, "SIZE1=%d;" % width, "SIZE2=%d;" % height,
                 "Data_type=%s;" % type_text, "FILENAME=/data/run 1/x.img;",
                 "PXD_CREATE_DATETIME=2026/12/15 10:11:12.131;"]
    text = ("\r\n" if crlf else "\n").join(lines) + "\n"
    head = text.encode("latin-1")
    assert len(head) <= header_bytes
    with open(path, "wb") as f:
        f.write(head + b" " * (header_bytes - len(head)))
        f.write(numpy.ascontiguousarray(data).astype(data.dtype.newbyteorder("<")).tobytes())


def run_tool(*args):
    return subprocess.run([TOOL] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=60)


def bits(data):
    """The array's bit patterns, so that NaN equals NaN and -0 differs from +0."""
    return data.view(numpy.dtype("<u%d" % data.dtype.itemsize)).astype(numpy.uint64)


def assert_same_pixels(test, actual, expected):
    test.assertEqual(actual.shape, expected.shape)
    test.assertEqual(actual.dtype.newbyteorder("<"), expected.dtype.newbyteorder("<"))
    test.assertTrue(numpy.array_equal(bits(actual), bits(expected)))


# Header forms the reader must understand: (name, type, width, height, header_bytes, lines, crlf).
def header_cases():
    cases = []
    for type_text, dtype in TYPES.items():
        cases.append(("plain " + type_text, type_text, dtype, 7, 5, 512, None, False))
    cases.append(("CR LF, 1024-byte header", "unsigned long int", "<u4", 6, 4, 1024, None, True))
    cases.append(("items in another order, a free line, first of two SIZE1 wins", "float", "<f4", 5, 3, 512,
                  ["free text without an item", "Data_type=  float ;", "SIZE2=3;", "SIZE1=5;",
                   "HEADER_BYTES=512;", "SIZE1=99;", "COMMENT=a=b; c;"], False))
    cases.append(("blanks inside the type name", "unsigned short int", "<u2", 4, 4, 512,
                  ["HEADER_BYTES=  512;", "SIZE1= 4 ;", "SIZE2=4;", "Data_type=unsigned   short  int;"], False))
    return cases


class ReaderAgreesWithTool(unittest.TestCase):

    def test_every_pixel_type_and_header_form(self):
        with tempfile.TemporaryDirectory() as d:
            for n, (name, type_text, dtype, width, height, header_bytes, lines, crlf) in enumerate(header_cases()):
                with self.subTest(name):
                    data = pixels(dtype, width, height, n)
                    path = os.path.join(d, "case%d.img" % n)
                    write_img(path, data, type_text, header_bytes, lines, crlf)

                    header, got = vorex_img.read(path)
                    assert_same_pixels(self, got, data)
                    self.assertEqual(got.dtype, numpy.dtype(dtype))
                    self.assertTrue(got.flags.writeable)
                    self.assertEqual(header["SIZE1"], str(width))
                    self.assertEqual(int(header["HEADER_BYTES"]), header_bytes)

                    # The C++ reader: the pixels it converts to .npy and the figures it prints.
                    out = os.path.join(d, "npy")
                    r = run_tool("convert", "--to", "npy", "--out", out, path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    assert_same_pixels(self, got, numpy.load(os.path.join(out, "case%d.npy" % n)))
                    r = run_tool("info", path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    info = dict(line.split("=", 1) for line in r.stdout.splitlines() if "=" in line)
                    self.assertEqual((int(info["width"]), int(info["height"])), (width, height))
                    self.assertEqual(info["header_length"], str(header_bytes))
                    self.assertEqual(vorex_img.DTYPES[info["pixel_type"]], got.dtype)
                    finite = got[~numpy.isnan(got)] if got.dtype.kind == "f" else got
                    # Printed in full: the same integer, or the same float once read back as one.
                    self.assertEqual(got.dtype.type(info["min"]), finite.min())
                    self.assertEqual(got.dtype.type(info["max"]), finite.max())
                    if lines is None:
                        self.assertEqual(header["FILENAME"], "/data/run 1/x.img")
                        self.assertEqual(header["PXD_CREATE_DATETIME"], "2026/12/15 10:11:12.131")
                    elif "COMMENT=a=b; c;" in lines:
                        self.assertEqual(header["COMMENT"], "a=b c")
                        self.assertNotIn("free text without an item", header)

    def test_damaged_files_are_refused_by_both(self):
        good = pixels("<u4", 4, 3, 1)
        cases = [
            ("truncated", None, lambda b: b[:-1], "truncated"),
            ("header only", None, lambda b: b[:512], "truncated"),
            ("header cut short", None, lambda b: b[:300], "header"),
            ("unknown type", ["HEADER_BYTES=512;", "SIZE1=4;", "SIZE2=3;", "Data_type=double;"], None, "pixel type"),
            ("type with extra words", ["HEADER_BYTES=512;", "SIZE1=4;", "SIZE2=3;",
                                       "Data_type=unsigned long int big-endian;"], None, "pixel type"),
            ("no HEADER_BYTES", ["SIZE1=4;", "SIZE2=3;", "Data_type=unsigned long int;"], None, "HEADER_BYTES"),
            ("HEADER_BYTES zero", ["HEADER_BYTES=0;", "SIZE1=4;", "SIZE2=3;", "Data_type=unsigned long int;"], None,
             "HEADER_BYTES"),
            ("SIZE1 not a number", ["HEADER_BYTES=512;", "SIZE1=4x;", "SIZE2=3;", "Data_type=unsigned long int;"],
             None, "SIZE1"),
            ("no rows", ["HEADER_BYTES=512;", "SIZE1=4;", "SIZE2=0;", "Data_type=unsigned long int;"], None, "SIZE2"),
            ("empty file", None, lambda b: b"", "HEADER_BYTES"),
        ]
        with tempfile.TemporaryDirectory() as d:
            for name, lines, cut, reason in cases:
                with self.subTest(name):
                    path = os.path.join(d, "bad.img")
                    write_img(path, good, "unsigned long int", lines=lines)
                    if cut:
                        with open(path, "rb") as f:
                            content = f.read()
                        with open(path, "wb") as f:
                            f.write(cut(content))
                    with self.assertRaises(vorex_img.ImgFormatError) as caught:
                        vorex_img.read(path)
                    self.assertIn(reason, str(caught.exception))
                    self.assertIn(path, str(caught.exception))
                    r = run_tool("info", path)
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertIn("not a valid image", r.stderr)

    def test_missing_file_is_an_os_error(self):
        with self.assertRaises(OSError):
            vorex_img.read("/nonexistent/none.img")


@unittest.skipIf(fabio is None, "fabio is not installed")
class FabioOpensImages(unittest.TestCase):

    def test_tiff_from_tool_and_img_through_registered_class(self):
        with tempfile.TemporaryDirectory() as d:
            for n, (type_text, dtype) in enumerate(TYPES.items()):
                with self.subTest(type_text):
                    data = pixels(dtype, 9, 6, 10 + n)
                    path = os.path.join(d, "img-%04d.img" % n)
                    write_img(path, data, type_text)

                    r = run_tool("convert", "--out", os.path.join(d, "tif"), path)
                    self.assertEqual(r.returncode, 0, r.stderr)
                    tif = fabio.open(os.path.join(d, "tif", "img-%04d.tif" % n))
                    assert_same_pixels(self, tif.data, data)
                    description = str(tif.header.get("imageDescription", ""))
                    self.assertIn("Data_type=%s\n" % type_text, description)
                    self.assertIn("PXD_CREATE_DATETIME=2026/12/15 10:11:12.131", description)

                    img = fabio.open(path)
                    self.assertEqual(type(img).__name__, "VorexImage")
                    assert_same_pixels(self, img.data, data)
                    self.assertEqual(img.header["Data_type"], type_text)
                    self.assertEqual(img.header["SIZE2"], "6")
                    self.assertEqual(fabio.openheader(path).header["SIZE1"], "9")

    def test_damaged_img_is_not_opened(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "bad.img")
            write_img(path, pixels("<u2", 4, 4, 3), "unsigned short int")
            with open(path, "r+b") as f:
                f.truncate(520)
            with self.assertRaises(Exception):
                fabio.open(path)

    def test_other_formats_stay_with_fabio(self):
        with tempfile.TemporaryDirectory() as d:
            path = os.path.join(d, "a.npy")
            numpy.save(path, numpy.arange(6, dtype=numpy.uint16).reshape(2, 3))
            self.assertNotEqual(type(fabio.open(path)).__name__, "VorexImage")


if __name__ == "__main__":
    unittest.main(verbosity=2)
