/*
 * Saves a small image from the viewer as HDF5 and lets a Python process judge the result, so that
 * the file is read by a library other than the code that wrote it. Each row writes an .img, loads
 * it, calls saveData and hands both paths to the script in kCheck, which answers through its exit
 * status and one printed word. Where Python or h5py is missing the row is skipped, but only after
 * the save itself has been checked.
 */
#include "GVBase.h"
#include "ImgFixture.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Reads the saved file with h5py and compares it with the .img, bit for bit. Exit status 77: no h5py.
const char kCheck[] = R"(
import sys
try:
    import numpy, h5py
except ImportError:
    sys.exit(77)
h5, img, dtype, w, h = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
want = numpy.fromfile(img, dtype=dtype, offset=4096).reshape(h, w)
with h5py.File(h5, "r") as f:
    data = f["/entry/data/data"]
    assert data.shape == (1, h, w), data.shape
    assert data.dtype == numpy.dtype(dtype), data.dtype
    got = data[0]
    bits = "<u%d" % want.dtype.itemsize
    assert (got.view(bits) == want.view(bits)).all(), "pixels differ"
    assert f["entry/data"].attrs["signal"] in (b"data", "data")
    items = f["entry/instrument/detector/header_items"]
    assert items["Data_type"][0].decode() == ("float" if dtype == "<f4" else "unsigned long int")
print("same")
)";

} // namespace

class TstSaveDataH5 : public QObject
{
    Q_OBJECT

private slots:
    void savesOneFrame_data();
    void savesOneFrame();
};

void TstSaveDataH5::savesOneFrame_data()
{
    QTest::addColumn<bool>("floats");
    QTest::newRow("32-bit counts") << false;
    QTest::newRow("floats with NaN and infinities") << true;
}

// "Save Data As…" with .h5: the shown image as a stack of one frame, pixels as in the file.
void TstSaveDataH5::savesOneFrame()
{
    QFETCH(bool, floats);
    QTemporaryDir dir;
    const int w = 9, h = 4;
    const QString src = dir.filePath(QStringLiteral("frame.img"));
    if (floats) {
        std::vector<float> px(size_t(w * h));
        // Steps of 1.25 are exact in a float. The NaN set below is why the script compares the
        // pixels as unsigned integers: as floats, NaN would differ from itself.
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = float(i) * 1.25f - 7;
        px[3] = std::numeric_limits<float>::quiet_NaN();
        px[5] = -std::numeric_limits<float>::infinity();
        QVERIFY(writeFloatImg(src, w, h, px));
    } else {
        std::vector<uint32_t> px(size_t(w * h));
        // All values lie above 2147483647, the smallest being 3999965805, so a detour through
        // signed 32-bit integers or through floats would alter them.
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = 4000000000u - 977u * uint32_t(i);
        QVERIFY(writeImg(src, w, h, px));
    }
    GVBase v;
    v.loadImgs({src});
    QVERIFY(v.imageShown());
    const QString out = dir.filePath(QStringLiteral("frame.h5"));
    // The spy must be connected before saveData, or the one message expected from it would be
    // missed.
    QSignalSpy log(&v, &GVBase::Log);
    // The suffix chooses the format, whatever the flag for .npy says.
    QVERIFY(v.saveData(out, true));
    QCOMPARE(log.count(), 1);
    QVERIFY(QFile::exists(out));

    QProcess py;
    // With -c, sys.argv[0] is "-c" itself, so the saved file arrives as argv[1], followed by
    // source, pixel type, width and height.
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(kCheck), out, src,
                                                  floats ? QStringLiteral("<f4") : QStringLiteral("<u4"),
                                                  QString::number(w), QString::number(h)});
    if (!py.waitForStarted(10000))
        QSKIP("no /usr/bin/python3");
    QVERIFY(py.waitForFinished(60000));
    // Looked at before the test for 0, which would otherwise report a missing h5py as a failure.
    if (py.exitCode() == 77)
        QSKIP("h5py is not installed");
    QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
    QCOMPARE(py.readAllStandardOutput().trimmed(), QByteArray("same"));
}

QTEST_MAIN(TstSaveDataH5)
#include "tst_savedatah5.moc"
