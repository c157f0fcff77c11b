// Saturated pixels in a colour of their own: the level from the pixel type or the configured value,
// drawn over the picture only while "Sat." is on, every other pixel as it was.
#include "GVBase.h"
#include "ImgFixture.h"
#include "ProcessPanel.h"
#include "SaturationOverlay.h"

#include <QCheckBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

// Needed at global scope ahead of the first addColumn, so that QTest can store a std::vector<int>
// in a data column.
Q_DECLARE_METATYPE(std::vector<int>)

class TstSaturation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    // Runs after every data row, failed ones included. The station defaults are static, so without
    // this the 5000 of one row would still be in force for whatever runs next.
    void cleanup() { ProcessPanel::setStationDefaults(StationDefaults()); }
    void levels_data();
    void levels();
    void markedOnlyWhenOn_data();
    void markedOnlyWhenOn();

private:
    QTemporaryDir dir;
};

void TstSaturation::levels_data()
{
    // NaN has two meanings here: as "configured" that no value is set, as "level" that no pixel
    // can saturate.
    const double none = std::numeric_limits<double>::quiet_NaN();
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("floats");
    QTest::addColumn<double>("configured");
    QTest::addColumn<double>("level");
    QTest::newRow("16-bit") << 2 << false << none << 65535.0;
    QTest::newRow("32-bit") << 4 << false << none << 4294967295.0;
    QTest::newRow("float: nothing saturates") << 4 << true << none << none;
    QTest::newRow("configured wins") << 4 << false << 60000.0 << 60000.0;
    QTest::newRow("configured float") << 4 << true << 1.5e6 << 1.5e6;
}

void TstSaturation::levels()
{
    QFETCH(int, bytes);
    QFETCH(bool, floats);
    QFETCH(double, configured);
    QFETCH(double, level);
    const double got = SaturationOverlay::level(bytes, floats, configured);
    // NaN is unequal even to itself, so the expected NaN is tested for by isnan.
    if (std::isnan(level))
        QVERIFY(std::isnan(got));
    else
        QCOMPARE(got, level);
}

void TstSaturation::markedOnlyWhenOn_data()
{
    QTest::addColumn<double>("configured");     // NaN: none in the configuration
    QTest::addColumn<std::vector<int>>("saturated");
    // Pixels 0..11 of a 4 x 3 image; 3 and 10 hold the 32-bit maximum, 7 holds 5000.
    QTest::newRow("the type's maximum") << std::numeric_limits<double>::quiet_NaN() << std::vector<int>{3, 10};
    // Pixel 7 equals the level and pixels 3 and 10 lie above it: the mark begins at the level
    // itself.
    QTest::newRow("a configured value") << 5000.0 << std::vector<int>{3, 7, 10};
}

void TstSaturation::markedOnlyWhenOn()
{
    QFETCH(double, configured);
    QFETCH(std::vector<int>, saturated);
    StationDefaults d;
    d.saturation = configured;
    // Set before the viewer is built and the image loaded, so both already find the row's value.
    ProcessPanel::setStationDefaults(d);

    const int w = 4, h = 3;
    std::vector<uint32_t> px{10, 20, 30, 4294967295u, 40, 50, 60, 5000, 70, 80, 4294967295u, 90};
    const QString path = dir.filePath(QStringLiteral("sat.img"));
    QVERIFY(writeImg(path, w, h, px));
    GVBase v;
    v.loadImgs({path});
    auto *box = v.findChild<QCheckBox *>(QStringLiteral("MarkSaturated"));
    QVERIFY(box);
    QVERIFY(!box->isChecked());
    // A deep copy, so that drawing the overlay later cannot change the picture used as the
    // reference.
    const QImage off = v.picture().copy();
    QCOMPARE(off.size(), QSize(w, h));
    const QRgb green = SaturationOverlay::colour().rgb();
    // Without this check a pixel that is green anyway could pass for a marked one. Index i is
    // column i % 4 of row i / 4, so 7 is (3, 1) and 10 is (2, 2).
    for (int i = 0; i < w * h; ++i)
        QVERIFY(off.pixel(i % w, i / w) != green);

    box->setChecked(true);
    const QImage on = v.picture().copy();
    for (int i = 0; i < w * h; ++i) {
        const bool sat = std::find(saturated.begin(), saturated.end(), i) != saturated.end();
        QCOMPARE(on.pixel(i % w, i / w), sat ? green : off.pixel(i % w, i / w));
    }
    box->setChecked(false);
    // The marks must leave no trace: the whole picture is compared, not just the pixels that were
    // marked.
    QCOMPARE(v.picture(), off);
}

QTEST_MAIN(TstSaturation)
#include "tst_saturation.moc"
