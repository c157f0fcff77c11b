// The statistics read-outs against the value the bus is given: the same whole pixels, none outside the
// image, whatever the window's size, the mirroring, "Fit Screen" or the zoom; a drawn region shows its
// own statistics.
#include "GVBase.h"
#include "GView.h"
#include "ImgFixture.h"
#include "MouseInput.h"

#include <QLabel>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>

namespace {

// The rectangles in the data rows must lie within these 37 x 23 pixels, since valueAt gives a
// number for coordinates outside the image too and the expected sum would take it in.
constexpr int ImgW = 37;
constexpr int ImgH = 23;

// Values from 34 up, all above 0, so that a pixel outside the image counted as 0 shows in the mean and
// the minimum.
uint32_t valueAt(int x, int y)
{
    // The remainder is 0 to 96, so the values run from 34 to 130; pixel (3, 2) gives 39 + 14 = 53
    // and so 87.
    return uint32_t(34 + (x * 13 + y * 7) % 97);
}

QString labelText(const GVBase &v, const char *name)
{
    // A label that is not found yields a marker with its name, so the comparison fails with a
    // readable text instead of following a null pointer.
    const auto *l = v.findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

QPoint centreOf(const GVBase &v, QPoint px)
{
    // Adding 0.5 aims at the middle of the pixel, away from its borders, before the cut to whole
    // screen points. The result holds for the mapping of the moment only: ask again after a
    // resize, a change of mirroring or a zoom.
    return QPoint(int(v.mainCoord().toScreenX(px.x() + 0.5)), int(v.mainCoord().toScreenY(px.y() + 0.5)));
}

} // namespace

// Each row writes the image, sets up a viewer, makes the row's drags and then works out sum, mean,
// minimum and maximum from valueAt over the expected pixels. These are compared with
// currentValue() and with the texts of five labels, so neither side serves as the reference for
// the other.
class TstReadouts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void readoutIsTheValue_data();
    void readoutIsTheValue();

private:
    QTemporaryDir dir;
};

void TstReadouts::readoutIsTheValue_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<bool>("fit");
    QTest::addColumn<bool>("invH");
    QTest::addColumn<bool>("invV");
    QTest::addColumn<QLine>("zoom");     // image pixels dragged from and to; null for none
    QTest::addColumn<QLine>("region");   // a Shift-drawn region; null for none
    QTest::addColumn<QRect>("pixels");   // the whole pixels the read-outs and the value cover

    const QRect whole(0, 0, ImgW, ImgH);
    const QLine none;
    QTest::newRow("whole image") << QSize(1100, 800) << true << false << false << none << none << whole;
    QTest::newRow("whole, small window") << QSize(700, 620) << true << false << false << none << none << whole;
    QTest::newRow("whole, tall window") << QSize(900, 1000) << true << false << false << none << none << whole;
    QTest::newRow("whole, Inv. V") << QSize(1100, 800) << true << false << true << none << none << whole;
    QTest::newRow("whole, both mirrored") << QSize(1000, 760) << true << true << true << none << none << whole;
    QTest::newRow("whole, Fit Screen off") << QSize(1100, 800) << false << false << false << none << none << whole;
    // The pixel where the drag ends is not counted: from (3, 2) to (20, 15) leaves columns 3 to 19
    // and rows 2 to 14, which is 17 x 13.
    QTest::newRow("zoomed") << QSize(1100, 800) << true << false << false << QLine(3, 2, 20, 15) << none
                            << QRect(3, 2, 17, 13);
    // Dragged towards smaller coordinates the smaller corner still counts and the larger does not:
    // columns 5 to 29 and rows 4 to 19.
    QTest::newRow("zoomed backwards, mirrored")
        << QSize(1100, 800) << true << true << true << QLine(30, 20, 5, 4) << none << QRect(5, 4, 25, 16);
    QTest::newRow("zoomed, Fit Screen off, Inv. V")
        << QSize(800, 700) << false << false << true << QLine(2, 1, 8, 20) << none << QRect(2, 1, 6, 19);
    QTest::newRow("drawn region") << QSize(1100, 800) << true << false << false << none << QLine(4, 3, 12, 9)
                                  << QRect(4, 3, 8, 6);
    // The region lies inside the zoomed part, so both ends of the second drag fall on visible
    // pixels; the expected rectangle is the region's, not the zoom's.
    QTest::newRow("drawn region, zoomed, mirrored, Fit Screen off")
        << QSize(900, 700) << false << true << false << QLine(2, 2, 30, 20) << QLine(25, 18, 6, 5)
        << QRect(6, 5, 19, 13);
}

void TstReadouts::readoutIsTheValue()
{
    QFETCH(QSize, window);
    QFETCH(bool, fit);
    QFETCH(bool, invH);
    QFETCH(bool, invV);
    QFETCH(QLine, zoom);
    QFETCH(QLine, region);
    QFETCH(QRect, pixels);

    const QString path = dir.filePath(QStringLiteral("readout.img"));
    std::vector<uint32_t> px;
    for (int y = 0; y < ImgH; ++y)
        for (int x = 0; x < ImgW; ++x)
            px.push_back(valueAt(x, y));
    QVERIFY(writeImg(path, ImgW, ImgH, px));

    GVBase v;
    v.loadImgs({path});
    v.resize(window);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.findChild<QRadioButton *>(QStringLiteral("FitScreen"))->setChecked(fit);
    v.findChild<QRadioButton *>(QStringLiteral("InvH"))->setChecked(invH);
    v.findChild<QRadioButton *>(QStringLiteral("InvV"))->setChecked(invV);
    auto *mv = v.findChild<GView *>(QStringLiteral("MView"));
    mv->grab();
    // A default QLine has equal end points and counts as null, so rows with "none" skip the drag.
    if (!zoom.isNull()) {
        drag(mv, centreOf(v, zoom.p1()), centreOf(v, zoom.p2()), Qt::LeftButton);
        // grab() paints the view at once, without waiting for the event loop, so a paint with the
        // new zoom has run before centreOf is asked for the region's corners.
        mv->grab();
    }
    if (!region.isNull()) {
        drag(mv, centreOf(v, region.p1()), centreOf(v, region.p2()), Qt::LeftButton, Qt::ShiftModifier);
        v.findChild<QRadioButton *>(QStringLiteral("RectRegion"))->setChecked(true);
        mv->grab();
    }

    double sum = 0, mn = 1e300, mx = -1e300;
    // QRect's right() and bottom() are the last pixels inside, hence <=; for QRect(3, 2, 17, 13)
    // they are 19 and 14, which gives 221 pixels.
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) {
            const double val = valueAt(x, y);
            sum += val;
            mn = std::min(mn, val);
            mx = std::max(mx, val);
        }
    const double count = double(pixels.width()) * pixels.height();

    QCOMPARE(v.currentValue(), sum);
    // Six digits show the sum in full: 851 pixels of at most 130 make no more than 110630.
    QCOMPARE(labelText(v, "IntegInt"), QString::number(sum, 'g', 6));
    // The second corner is left plus width and top plus height, one past the last pixel, so the
    // "zoomed" row reads (3, 2)-(20, 15).
    QCOMPARE(labelText(v, "IntegReg"), QStringLiteral("(%1, %2)-(%3, %4)")
                                           .arg(pixels.left())
                                           .arg(pixels.top())
                                           .arg(pixels.left() + pixels.width())
                                           .arg(pixels.top() + pixels.height()));
    QCOMPARE(labelText(v, "IntegAvr"), QString::number(sum / count, 'f', 1));
    QCOMPARE(labelText(v, "MinInRegion"), QString::number(mn, 'f', 0));
    QCOMPARE(labelText(v, "MaxInRegion"), QString::number(mx, 'f', 0));
}

QTEST_MAIN(TstReadouts)
#include "tst_readouts.moc"
