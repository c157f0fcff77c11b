"""Reads the .img images that qVorex saves, with numpy only.

    import vorex_img
    header, data = vorex_img.read("testImage-0000.img")
    # header: dict of the header items, e.g. header["SIZE1"] == "2048"
    # data:   numpy array of shape (height, width), dtype uint16, uint32 or float32

An .img file is a text header of HEADER_BYTES bytes (lines of KEY=value, usually ended by ';', padded
with blanks) followed by SIZE2 rows of SIZE1 little-endian pixels of the type named by Data_type.
A file whose header is not understood, or that is shorter than its header says, raises
ImgFormatError; nothing is guessed.

When fabio is importable, importing this module also registers a fabio format, so that programs
built on fabio open the files too:

    import vorex_img, fabio
    image = fabio.open("testImage-0000.img")     # image.data, image.header
"""

import re

import numpy

__all__ = ["ImgFormatError", "DTYPES", "read", "read_header"]

# The pixel types of the Data_type item and their numpy types (all little-endian).
DTYPES = {
    "unsigned short int": numpy.dtype("<u2"),
    "unsigned long int": numpy.dtype("<u4"),
    "float": numpy.dtype("<f4"),
    "float IEEE": numpy.dtype("<f4"),
}

# The HEADER_BYTES item is looked for in this many bytes from the start of the file.
_HEADER_SEARCH = 1 << 20


class ImgFormatError(ValueError):
    """The file is not an .img image this module understands."""


def _items(text):
    """The KEY=value items of header text: every ';' removed, the first of repeated keys kept."""
    items = {}
    for line in text.split(b"\n"):
        line = line.replace(b";", b"")
        if line.endswith(b"\r"):
            line = line[:-1]
        key, eq, value = line.partition(b"=")
        key = key.decode("latin-1")
        if eq and key.strip() and key not in items:
            items[key] = value.decode("latin-1").strip()
    return items


# A whole number as qVorex reads one: decimal digits with an optional sign, within 32 bits.
_INTEGER = re.compile(r"[+-]?[0-9]+")


def _integer(items, key, name, minimum):
    if key not in items:
        raise ImgFormatError("%s: no %s= item" % (name, key))
    if not _INTEGER.fullmatch(items[key]):
        raise ImgFormatError("%s: %s=%r is not a whole number" % (name, key, items[key]))
    value = int(items[key])
    if value < minimum or value > 0x7FFFFFFF:
        raise ImgFormatError("%s: %s=%d is out of range" % (name, key, value))
    return value


def _read_exactly(stream, count):
    """Up to `count` bytes of `stream` into a new writable buffer, trimmed to what was there."""
    buf = bytearray(count)
    view = memoryview(buf)
    got = 0
    while got < count:
        n = stream.readinto(view[got:])
        if not n:
            break
        got += n
    del view
    if got < count:
        del buf[got:]
    return buf


def _parse(stream, name):
    """Reads the header from the start of `stream`; returns (items, header_bytes, width, height, dtype)."""
    head = bytearray()
    while True:
        # Only ended lines count, as in qVorex: a header cut inside its first line is not understood.
        ended = head[: head.rfind(b"\n") + 1]
        items = _items(bytes(ended)) if ended else {}
        if "HEADER_BYTES" in items or len(head) >= _HEADER_SEARCH:
            break
        more = stream.read(4096)
        if not more:
            items = _items(bytes(head))
            break
        head += more
    header_bytes = _integer(items, "HEADER_BYTES", name, 1)
    if len(head) < header_bytes:
        head += _read_exactly(stream, header_bytes - len(head))
        if len(head) < header_bytes:
            raise ImgFormatError("%s: the file ends inside its %d-byte header" % (name, header_bytes))
    items = _items(bytes(head[:header_bytes]))
    width = _integer(items, "SIZE1", name, 1)
    height = _integer(items, "SIZE2", name, 1)
    type_name = " ".join(items.get("Data_type", "").split())
    if type_name not in DTYPES:
        raise ImgFormatError("%s: unknown pixel type Data_type=%r (known: %s)"
                             % (name, type_name, ", ".join(sorted(DTYPES))))
    return items, header_bytes, width, height, DTYPES[type_name], head


def read_header(path):
    """The header items of an .img file as a dict of strings (values without ';' and outer blanks)."""
    with open(path, "rb") as stream:
        return _parse(stream, str(path))[0]


def _read_stream(stream, name):
    items, header_bytes, width, height, dtype, head = _parse(stream, name)
    count = width * height
    expected = count * dtype.itemsize
    pixels = bytearray(head[header_bytes:header_bytes + expected])
    pixels += _read_exactly(stream, expected - len(pixels))
    if len(pixels) < expected:
        raise ImgFormatError("%s: truncated: %d of %d pixel bytes (%d x %d, %s)"
                             % (name, len(pixels), expected, width, height, dtype.str))
    data = numpy.frombuffer(pixels, dtype=dtype).reshape(height, width)
    return items, data


def read(path):
    """Reads an .img file; returns (header, data).

    header: dict of the header items as strings; data: numpy array of shape (SIZE2, SIZE1) whose dtype
    is the file's pixel type (little-endian uint16, uint32 or float32). Raises ImgFormatError for a file
    that is not an image this module understands, OSError when it cannot be read.
    """
    with open(path, "rb") as stream:
        return _read_stream(stream, str(path))


def _looks_like_img(path):
    try:
        with open(path, "rb") as stream:
            _parse(stream, str(path))
        return True
    except (OSError, ValueError, TypeError):
        return False


def _register_fabio():
    """Makes fabio.open() read .img files. fabio identifies a file by its first bytes, which in an
    .img file are ordinary header text, so a file fabio cannot identify is given to this reader when
    its header is understood; files that fabio identifies stay with fabio's own readers."""
    try:
        from fabio import fabioformats, fabioimage, openimage
    except ImportError:
        return None

    class VorexImage(fabioimage.FabioImage):
        DESCRIPTION = "qVorex detector image: text header and little-endian pixels"
        DEFAULT_EXTENSIONS = ["img"]

        def _readheader(self, infile):
            self.header = self.check_header(_parse(infile, getattr(infile, "name", "stream"))[0])

        def read(self, fname, frame=None):
            self.resetvals()
            infile = self._open(fname)
            try:
                items, data = _read_stream(infile, str(fname))
            finally:
                if infile is not fname:
                    infile.close()
            self.header = self.check_header(items)
            self.data = data
            self._shape = None
            self._dtype = None
            return self

    fabioformats.register(VorexImage)
    if not getattr(openimage.do_magic, "_vorex_img", False):
        fabio_magic = openimage.do_magic

        def do_magic(byts, filename):
            try:
                return fabio_magic(byts, filename)
            except Exception:
                if isinstance(filename, str) and _looks_like_img(filename):
                    return "vorex"   # the codec "voreximage"
                raise

        do_magic._vorex_img = True
        openimage.do_magic = do_magic
    return VorexImage


FabioVorexImage = _register_fabio()
