#include "ChCoord.h"
#include "ImgPlane.h"
#include "ProfileCurves.h"
#include "ProfilePlot.h"
#include "cBar.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

using namespace ProfileCurves;

static QPolygonF polyF(std::initializer_list<QPointF> l)
{
    return QPolygonF(QVector<QPointF>(l));
}

static QPolygon poly(std::initializer_list<QPoint> l)
{
    return QPolygon(QVector<QPoint>(l));
}

// A repeatable pseudo-random value 0 .. 999 for a sample position.
static int noise(int a)
{
    uint32_t h = uint32_t(a) * 2654435761u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return int(h % 1000u);
}

enum class Shape { Noise, Ramp, Sawtooth, Spikes, Flat };

static double shapeValue(Shape shape, int a)
{
    switch (shape) {
    case Shape::Noise:
        return noise(a);
    case Shape::Ramp:
        return a % 1000;
    case Shape::Sawtooth:
        return (a % 7) * 150;
    case Shape::Spikes:
        return noise(a) < 5 ? 990 : (noise(a) > 995 ? 0 : 500);
    case Shape::Flat:
        break;
    }
    return 400;
}

// Per column (row when !byColumn): the lowest and highest pixel a polyline's points reach there.
static std::map<int, std::pair<int, int>> spanPerLine(const QPolygon &poly, bool byColumn)
{
    std::map<int, std::pair<int, int>> spans;
    for (const QPoint &q : poly) {
        const int k = byColumn ? q.x() : q.y(), l = byColumn ? q.y() : q.x();
        auto it = spans.find(k);
        if (it == spans.end())
            spans.emplace(k, std::make_pair(l, l));
        else
            it->second = {std::min(it->second.first, l), std::max(it->second.second, l)};
    }
    return spans;
}

// The most points a polyline has on one column (row), leaving out the columns of its two ends, where the
// first and last segments are kept whole.
static int mostPointsOnAnInnerLine(const QPolygon &poly, bool byColumn)
{
    const auto key = [byColumn](QPoint q) { return byColumn ? q.x() : q.y(); };
    std::map<int, int> count;
    int most = 0;
    for (const QPoint &q : poly)
        if (key(q) != key(poly.first()) && key(q) != key(poly.last()))
            most = std::max(most, ++count[key(q)]);
    return most;
}

// The pixels a polyline covers, drawn as the plots draw (1-pixel pen, no antialiasing) on a white image.
static QImage drawnPixels(const QPolygon &poly, QSize size, bool clipped)
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    if (clipped)
        p.setClipRect(img.rect());
    p.setPen(QPen(QColor(0, 0, 0), 1));
    p.drawPolyline(poly);
    return img;
}

Q_DECLARE_METATYPE(HalfSource)
Q_DECLARE_METATYPE(HalfBetween)
Q_DECLARE_METATYPE(Shape)

class TestProfiles : public QObject
{
    Q_OBJECT

private slots:
    void walkPositions_data();
    void walkPositions();
    void stepsAndExtremes();
    void halfLevels_data();
    void halfLevels();
    void columnsUnderMainView_data();
    void columnsUnderMainView();
    void profileOfKnownImage_data();
    void profileOfKnownImage();
    void verticalProfile();
    void labelRectangles();
    void valueViewScales();
    void valueViewEdges();
    void keepAndRemove_data();
    void keepAndRemove();
    void paintedProfile();
    void reducedCurveCoversTheSamePixels_data();
    void reducedCurveCoversTheSamePixels();
    void squeezedProfile_data();
    void squeezedProfile();
    void labelsAtLeastNormalSize_data();
    void labelsAtLeastNormalSize();
    void valueViewOnlyExistingValues();
    void axisTicks_data();
    void axisTicks();
    void axesPainted();

private:
    // An 8 x 6 image with value 10 y + x, D = 1 everywhere and E = x - 3.
    void fillPlanes();
    ImgPlane d, e;
};

void TestProfiles::fillPlanes()
{
    d.width = e.width = 8;
    d.height = e.height = 6;
    d.count = e.count = 48;
    d.values.assign(48, 1.0);
    e.values.resize(48);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            e.values[size_t(y * 8 + x)] = x - 3;
}

void TestProfiles::walkPositions_data()
{
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("length");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("stop");
    QTest::addColumn<bool>("tail");
    QTest::newRow("whole image") << 0.0 << 10.0 << 10 << 0 << 10 << false;
    QTest::newRow("zoomed") << 2.0 << 3.0 << 10 << 2 << 6 << true;
    QTest::newRow("fractional region") << 2.5 << 3.0 << 10 << 2 << 6 << true;
    QTest::newRow("ends on the last column") << 5.0 << 4.0 << 10 << 5 << 10 << false;
    QTest::newRow("stops before the last column") << 5.0 << 3.5 << 10 << 5 << 9 << true;
    QTest::newRow("starts left of the image") << -2.0 << 4.0 << 10 << -2 << 3 << true;
    QTest::newRow("no image") << 0.0 << 0.0 << 0 << 0 << 0 << false;
    QTest::newRow("region right of the image") << 12.0 << 3.0 << 10 << 12 << 12 << false;
    QTest::newRow("nan region walks nothing") << std::nan("") << 3.0 << 10 << 0 << 0 << true;
}

void TestProfiles::walkPositions()
{
    QFETCH(double, start);
    QFETCH(double, length);
    QFETCH(int, size);
    QFETCH(int, first);
    QFETCH(int, stop);
    QFETCH(bool, tail);
    const Walk w = walk(start, length, size);
    QCOMPARE(w.start, first);
    QCOMPARE(w.stop, stop);
    QCOMPARE(w.tail, tail);
}

void TestProfiles::stepsAndExtremes()
{
    const Sample sq = [](int a) { return double(a * a); };
    const Walk w = walk(2, 2, 10);   // positions 2, 3, 4; tail at 5
    const QPolygonF steps = stepPolyline(w, sq);
    const QPolygonF expected = polyF({QPointF(2, 4), QPointF(3, 4), QPointF(3, 9), QPointF(4, 9),
                                      QPointF(4, 16), QPointF(5, 16), QPointF(5, 25)});
    QCOMPARE(steps, expected);
    QCOMPARE(tailSegment(w, 10, sq), polyF({QPointF(9, 25), QPointF(10, 25)}));
    const Extremes x = extremes(w, sq);
    QCOMPARE(x.min, 4.0);
    QCOMPARE(x.max, 25.0);   // the tail value counts
    // The values read once for all of these: the walked positions' and the tail's.
    QCOMPARE(walkValues(w, sq), (std::vector<double>{4, 9, 16, 25}));
    const Walk nanWalk = walk(std::nan(""), 3, 10);   // nothing walked, yet a tail
    QCOMPARE(walkValues(nanWalk, sq), (std::vector<double>{0}));
    QCOMPARE(tailSegment(nanWalk, 10, sq), polyF({QPointF(9, 0), QPointF(10, 0)}));

    const Walk whole = walk(0, 3, 3);
    QVERIFY(tailSegment(whole, 3, sq).isEmpty());
    QCOMPARE(extremes(whole, sq).max, 4.0);
    QCOMPARE(stepPolyline(whole, sq).last(), QPointF(3, 9));   // the step down to the value past the end

    const Extremes none = extremes(walk(12, 3, 10), [](int) { return 0.0; });
    QCOMPARE(none.min, 1e300);
    QCOMPARE(none.max, -1e300);
    QVERIFY(stepPolyline(walk(12, 3, 10), sq).isEmpty());
}

void TestProfiles::halfLevels_data()
{
    QTest::addColumn<HalfSource>("source");
    QTest::addColumn<HalfBetween>("between");
    QTest::addColumn<double>("pmin");
    QTest::addColumn<double>("pmax");
    QTest::addColumn<double>("level");
    // The image spans -10 .. 50, the profile 4 .. 12.
    QTest::newRow("full image, min-max") << HalfSource::FullImage << HalfBetween::MinMax << 4.0 << 12.0 << 20.0;
    QTest::newRow("full image, 0-max") << HalfSource::FullImage << HalfBetween::ZeroMax << 4.0 << 12.0 << 25.0;
    QTest::newRow("shown region, min-max") << HalfSource::ShownRegion << HalfBetween::MinMax << 4.0 << 12.0 << 20.0;
    QTest::newRow("shown region, 0-max") << HalfSource::ShownRegion << HalfBetween::ZeroMax << 4.0 << 12.0 << 25.0;
    QTest::newRow("profile, min-max") << HalfSource::Profile << HalfBetween::MinMax << 4.0 << 12.0 << 8.0;
    QTest::newRow("profile, 0-max") << HalfSource::Profile << HalfBetween::ZeroMax << 4.0 << 12.0 << 6.0;
    QTest::newRow("pointer outside, min-max") << HalfSource::Profile << HalfBetween::MinMax << 1e300 << -1e300
                                              << 0.0;
    QTest::newRow("pointer outside, 0-max") << HalfSource::Profile << HalfBetween::ZeroMax << 1e300 << -1e300
                                            << -5e299;
}

void TestProfiles::halfLevels()
{
    QFETCH(HalfSource, source);
    QFETCH(HalfBetween, between);
    QFETCH(double, pmin);
    QFETCH(double, pmax);
    QFETCH(double, level);
    Extremes p;
    p.min = pmin;
    p.max = pmax;
    QCOMPARE(halfLevel(source, between, -10, 50, p), level);
}

// The main view's mapping as the viewer sets it for a region and target; the profiles must put every
// column (row) of the region at the same view x (y).
void TestProfiles::columnsUnderMainView_data()
{
    QTest::addColumn<QRectF>("region");
    QTest::addColumn<QRectF>("target");
    QTest::addColumn<bool>("invH");
    QTest::addColumn<bool>("invV");
    QTest::newRow("whole image") << QRectF(0, 0, 8, 6) << QRectF(0, 0, 400, 300) << false << false;
    QTest::newRow("zoomed, aspect kept") << QRectF(2, 1, 4, 3) << QRectF(25, 0, 350, 262.5) << false << false;
    QTest::newRow("mirrored H") << QRectF(2, 1, 4, 3) << QRectF(25, 0, 350, 262.5) << true << false;
    QTest::newRow("mirrored V") << QRectF(2, 1, 4, 3) << QRectF(0, 10.5, 400, 280) << false << true;
    QTest::newRow("both") << QRectF(1, 2, 5, 3) << QRectF(12.25, 7, 301, 203) << true << true;
}

void TestProfiles::columnsUnderMainView()
{
    QFETCH(QRectF, region);
    QFETCH(QRectF, target);
    QFETCH(bool, invH);
    QFETCH(bool, invV);
    ChCoord main;
    const double rx = region.x(), ry = region.y(), rw = region.width(), rh = region.height();
    main.setScreenRange(target.x(), target.y() + target.height(), target.x() + target.width(), target.y());
    main.setDataRange(invH ? rx + rw : rx, invV ? ry + rh : ry, invH ? rx : rx + rw, invV ? ry : ry + rh);

    ChCoord h, v;
    setHorizontalPlot(h, target, 100, region, -3, 70, invH);
    setVerticalPlot(v, target, 120, region, -3, 70, invV);
    for (double c = rx; c <= rx + rw; c += 1)
        QCOMPARE(h.toScreenX(c), main.toScreenX(c));
    for (double r = ry; r <= ry + rh; r += 1)
        QCOMPARE(v.toScreenY(r), main.toScreenY(r));
    // Values run upward over the horizontal plot's height and left to right over the vertical one.
    QCOMPARE(h.toScreenY(-4), 100.0);
    QCOMPARE(h.toScreenY(71), 0.0);
    QCOMPARE(v.toScreenX(-4), 0.0);
    QCOMPARE(v.toScreenX(71), 120.0);
}

// The horizontal profile of the 8 x 6 image through the pointer, zoomed to columns 2 .. 6.
void TestProfiles::profileOfKnownImage_data()
{
    QTest::addColumn<bool>("invH");
    QTest::addColumn<int>("pointerY");   // main-view y; rows 1 .. 5 span y 0 .. 60 (15 per row)
    QTest::addColumn<bool>("inside");
    QTest::addColumn<int>("row");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::newRow("plain") << false << 20 << true << 2 << 22.0 << 27.0;
    QTest::newRow("mirrored") << true << 20 << true << 2 << 22.0 << 27.0;
    QTest::newRow("last row") << false << 74 << true << 5 << 52.0 << 57.0;
    QTest::newRow("below the image") << false << 76 << false << 6 << 1e300 << -1e300;
    QTest::newRow("just above row 1 truncates to row 0") << false << -16 << true << 0 << 2.0 << 7.0;
    QTest::newRow("above the image") << false << -31 << false << -1 << 1e300 << -1e300;
}

void TestProfiles::profileOfKnownImage()
{
    QFETCH(bool, invH);
    QFETCH(int, pointerY);
    QFETCH(bool, inside);
    QFETCH(int, row);
    QFETCH(double, min);
    QFETCH(double, max);
    fillPlanes();
    ChCoord main;
    // Region (2, 1, 4, 4) in a target (10, 0, 80, 60): 20 view pixels per column, 15 per row.
    main.setScreenRange(10, 60, 90, 0);
    main.setDataRange(invH ? 6 : 2, 1, invH ? 2 : 6, 5);

    ProfileState s;
    s.imageShown = true;
    s.smoothed2 = &d;
    s.subtracted = &e;
    s.shownRegion = QRectF(2, 1, 4, 4);
    s.targetRect = QRectF(10, 0, 80, 60);
    s.mainCoord = &main;
    s.pointerX = 47;
    s.pointerY = pointerY;
    s.imageMin = 0;
    s.imageMax = 57;
    s.imageWidth = 8;
    s.imageHeight = 6;
    s.displayedValue = [](int x, int y) { return (x < 0 || y < 0 || x >= 8 || y >= 6) ? 0.0 : 10.0 * y + x; };
    s.halfSource = HalfSource::Profile;
    s.halfBetween = HalfBetween::ZeroMax;
    s.invH = invH;

    ChCoord plot;
    const ProfileFigure f = ProfilePlot::horizontal(s, QSize(100, 60), plot);
    QVERIFY(f.drawn);
    QCOMPARE(f.line, row);
    QCOMPARE(f.inside, inside);
    QCOMPARE(f.extremes.min, min);
    QCOMPARE(f.extremes.max, max);
    QCOMPARE(f.halfLevel, max / 2);
    QCOMPARE(f.maxText, QString::number(max, 'g', 6));
    QCOMPARE(f.minText, QString::number(min, 'g', 6));
    QCOMPARE(plot.labelRows, 5);
    if (!inside) {
        QVERIFY(f.curves[0].isEmpty());
        QCOMPARE(f.maxText, QStringLiteral("-1e+300"));
        return;
    }
    // Columns 2 .. 6 walked: 2 points per step plus the start; the tail is column 7's value at 7 .. 8.
    QCOMPARE(f.curves[0].size(), 11);
    auto at = [&](double c, double v) { return QPoint(int(plot.toScreenX(c)), int(plot.toScreenY(v))); };
    const double base = 10.0 * row;
    QCOMPARE(f.curves[0][0], at(2, base + 2));
    QCOMPARE(f.curves[0][1], at(3, base + 2));
    QCOMPARE(f.curves[0][2], at(3, base + 3));
    QCOMPARE(f.tails[0][0], at(7, base + 7));
    QCOMPARE(f.tails[0][1], at(8, base + 7));
    // Column 2 of the curve lies where the main view draws column 2.
    QCOMPARE(f.curves[0][0].x(), int(main.toScreenX(2)));
    QCOMPARE(f.curves[0][1].x(), int(main.toScreenX(3)));
    QCOMPARE(f.curves[0][0].x(), invH ? 90 : 10);
    // D and E on the same columns, their own values; they stay out of the extremes.
    QCOMPARE(f.curves[1][0], at(2, 1));
    QCOMPARE(f.curves[2][0], at(2, -1));
    QCOMPARE(f.curves[2][2], at(3, 0));
    QCOMPARE(f.pointerLine, QLine(47, 0, 47, 6));
    const int hy = int(plot.toScreenY(max / 2));
    QCOMPARE(f.halfLine, QLine(int(plot.toScreenX(0)), hy, int(plot.toScreenX(8)), hy));

    s.imageShown = false;
    QVERIFY(!ProfilePlot::horizontal(s, QSize(100, 60), plot).drawn);
}

void TestProfiles::verticalProfile()
{
    fillPlanes();
    ChCoord main;
    main.setScreenRange(10, 60, 90, 0);
    main.setDataRange(2, 5, 6, 1);   // mirrored V: row 5 at the top
    ProfileState s;
    s.imageShown = true;
    s.smoothed2 = &d;
    s.subtracted = &e;
    s.shownRegion = QRectF(2, 1, 4, 4);
    s.targetRect = QRectF(10, 0, 80, 60);
    s.mainCoord = &main;
    s.pointerX = 35;   // column 3
    s.pointerY = 7;
    s.imageMin = 0;
    s.imageMax = 57;
    s.imageWidth = 8;
    s.imageHeight = 6;
    s.displayedValue = [](int x, int y) { return (x < 0 || y < 0 || x >= 8 || y >= 6) ? 0.0 : 10.0 * y + x; };
    s.halfSource = HalfSource::FullImage;
    s.halfBetween = HalfBetween::MinMax;
    s.invV = true;
    ChCoord plot;
    const ProfileFigure f = ProfilePlot::vertical(s, QSize(120, 60), plot);
    QVERIFY(f.inside);
    QCOMPARE(f.line, 3);
    QCOMPARE(plot.labelRows, 40);
    // Rows 1 .. 5 walked and no tail (row 5 is the last): 13 .. 53.
    QCOMPARE(f.extremes.min, 13.0);
    QCOMPARE(f.extremes.max, 53.0);
    QVERIFY(f.tails[0].isEmpty());
    QCOMPARE(f.curves[0].size(), 11);
    QCOMPARE(f.curves[0][0], QPoint(int(plot.toScreenX(13)), int(plot.toScreenY(1))));
    QCOMPARE(f.curves[0][0].y(), int(main.toScreenY(1)));
    QCOMPARE(f.curves[0][2], QPoint(int(plot.toScreenX(23)), int(plot.toScreenY(2))));
    QCOMPARE(f.halfLevel, 28.5);
    const int hx = int(plot.toScreenX(28.5));
    QCOMPARE(f.halfLine, QLine(hx, int(plot.toScreenY(0)), hx, int(plot.toScreenY(6))));
    QCOMPARE(f.pointerLine, QLine(0, 7, 8, 7));
}

void TestProfiles::labelRectangles()
{
    ChCoord h;
    h.setScreenRange(10, 0, 90, 60);
    h.labelRows = 5;
    LabelRects l = labelRects(h);
    QCOMPARE(l.max, QRect(11, 5, 78, 9));
    QCOMPARE(l.min, QRect(11, 45, 78, 9));

    ChCoord v;
    v.setScreenRange(0, 20.7, 250, 430.9);
    v.labelRows = 40;
    l = labelRects(v);   // dx 250, m 5, rh = 410 / 41 = 10
    QCOMPARE(l.max, QRect(5, 25, 240, 9));
    QCOMPARE(l.min, QRect(5, 430 - 5 - 10, 240, 9));
}

void TestProfiles::valueViewScales()
{
    const std::vector<double> values{1, 2, 3, 5};
    const std::vector<std::vector<double>> kept{{10, 20}, {0, 4, 8, 2, 6, 7}};
    cBar palette;
    palette.newCBarType(12);
    ValueViewState s;
    s.imageShown = true;
    s.fileValues = &values;
    s.keptLines = &kept;
    s.currentIndex = 2;
    s.selectedLine = 1;
    s.lineColorBar = &palette;
    ChCoord plot;
    const ValueFigure f = ProfilePlot::values(s, QSize(500, 100), plot);
    QVERIFY(f.drawn);
    // x from -1 to 4 over 500 pixels; values 1.2 .. 5.2 (shifted up by 5 % of the span 4).
    QCOMPARE(plot.dataY0(), 1.2);
    QCOMPARE(plot.dataY1(), 5.2);
    QCOMPARE(f.values, poly({QPoint(100, 105), QPoint(200, 80), QPoint(300, 55), QPoint(400, 5)}));
    // The kept lines: each on its own value scale, all on the current list's x scale.
    QCOMPARE(int(f.kept.size()), 2);
    QCOMPARE(f.kept[0], poly({QPoint(100, 105), QPoint(200, 5)}));
    QCOMPARE(f.kept[1].size(), 6);
    QCOMPARE(f.kept[1][1], QPoint(200, 55));    // values 0.4 .. 8.4 over 100 rows
    QCOMPARE(f.kept[1][5], QPoint(600, 17));    // 17.5 truncated; x beyond the list's last file
    // Palette over 0 .. 2: the oldest line takes colorOf(2), the newer colorOf(1); the selected is wider.
    QCOMPARE(palette.zmin, 0.0);
    QCOMPARE(palette.zmax, 2.0);
    QCOMPARE(f.keptColors[0], QColor(1, 128, 255));
    QCOMPARE(f.keptColors[1], QColor(191, 192, 0));
    QCOMPARE(f.keptWidths, (std::vector<int>{1, 2}));
    QCOMPARE(f.currentLine, QLine(300, 0, 300, 100));

    // With three kept lines the palette spans 0 .. 3.
    const std::vector<std::vector<double>> three{{1}, {2}, {3}};
    s.keptLines = &three;
    ProfilePlot::values(s, QSize(500, 100), plot);
    QCOMPARE(palette.zmax, 3.0);
}

void TestProfiles::valueViewEdges()
{
    ValueViewState s;
    const std::vector<double> none;
    s.imageShown = true;
    s.fileValues = &none;
    ChCoord plot;
    QVERIFY(!ProfilePlot::values(s, QSize(200, 80), plot).drawn);

    // A flat series is centred instead of dividing by a zero span.
    const std::vector<double> flat{3, 3, 3};
    const std::vector<std::vector<double>> keptFlat{{7}};
    s.fileValues = &flat;
    s.keptLines = &keptFlat;
    const ValueFigure f = ProfilePlot::values(s, QSize(200, 80), plot);
    QVERIFY(f.drawn);
    QCOMPARE(f.values[0].y(), 40);
    QVERIFY(f.kept[0].isEmpty());   // one value: no segment
    QCOMPARE(f.keptColors.size(), size_t(1));

    s.imageShown = false;
    QVERIFY(!ProfilePlot::values(s, QSize(200, 80), plot).drawn);
}

void TestProfiles::keepAndRemove_data()
{
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("newMax");
    QTest::addColumn<double>("firstLeft");   // first value of the first line left, -1 if none
    QTest::newRow("none kept") << 0 << 0 << false << 0 << 99 << -1.0;
    QTest::newRow("only one") << 1 << 0 << true << 0 << -1 << -1.0;
    QTest::newRow("oldest of three") << 3 << 0 << true << 2 << 1 << 1.0;
    QTest::newRow("middle of three") << 3 << 1 << true << 2 << 1 << 0.0;
    QTest::newRow("index past the end") << 2 << 2 << false << 2 << 99 << 0.0;
    QTest::newRow("negative index") << 2 << -1 << false << 2 << 99 << 0.0;
}

void TestProfiles::keepAndRemove()
{
    QFETCH(int, kept);
    QFETCH(int, index);
    QFETCH(bool, removed);
    QFETCH(int, left);
    QFETCH(int, newMax);
    QFETCH(double, firstLeft);
    std::vector<std::vector<double>> lines;
    for (int k = 0; k < kept; ++k)
        QCOMPARE(keepLine(lines, {double(k), 5.0}), k);
    int max = 99;
    QCOMPARE(removeLine(lines, index, max), removed);
    QCOMPARE(int(lines.size()), left);
    QCOMPARE(max, newMax);
    if (left > 0)
        QCOMPARE(lines.front().front(), firstLeft);
}

void TestProfiles::paintedProfile()
{
    fillPlanes();
    ChCoord main;
    main.setScreenRange(0, 60, 80, 0);
    main.setDataRange(0, 0, 8, 6);
    ProfileState s;
    s.imageShown = true;
    s.smoothed2 = &d;
    s.subtracted = &e;
    s.shownRegion = QRectF(0, 0, 8, 6);
    s.targetRect = QRectF(0, 0, 80, 60);
    s.mainCoord = &main;
    s.pointerX = 45;
    s.pointerY = 35;   // row 3
    s.imageMin = 0;
    s.imageMax = 57;
    s.imageWidth = 8;
    s.imageHeight = 6;
    s.displayedValue = [](int x, int y) { return (x < 0 || y < 0 || x >= 8 || y >= 6) ? 0.0 : 10.0 * y + x; };
    QImage img(80, 118, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    ChCoord plot;
    ProfilePlot::hDraw(&p, img.size(), s, plot);
    p.end();
    // Column 5's step of the displayed curve (value 35) is black; the D curve (1) red.
    const int y35 = int(plot.toScreenY(35));
    QCOMPARE(QColor(img.pixel(int(plot.toScreenX(5.5)), y35)), QColor(0, 0, 0));
    QCOMPARE(QColor(img.pixel(int(plot.toScreenX(5.5)), int(plot.toScreenY(1)))), QColor(255, 0, 0));
    // The half line at (0 + 57) / 2 crosses where no curve runs.
    QCOMPARE(QColor(img.pixel(3, int(plot.toScreenY(28.5)))), QColor(255, 0, 0));
    // The pointer line, in blue.
    QCOMPARE(QColor(img.pixel(45, 3)), QColor(0, 0, 255));
}

// A curve mapped to the view with many samples per pixel is reduced to at most four points per column
// (row); what the painter draws must not change, and a curve with fewer samples than pixels keeps all.
void TestProfiles::reducedCurveCoversTheSamePixels_data()
{
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("pixels");     // view pixels along the position axis
    QTest::addColumn<bool>("byColumn");  // positions run along x (horizontal profile, value view)
    QTest::addColumn<bool>("mirrored");
    QTest::addColumn<bool>("steps");     // a profile's step curve, else a plain polyline (value view)
    QTest::newRow("whole image, horizontal") << Shape::Noise << 4096 << 465 << true << false << true;
    QTest::newRow("whole image, mirrored H") << Shape::Noise << 4096 << 465 << true << true << true;
    QTest::newRow("whole image, vertical") << Shape::Noise << 4096 << 465 << false << false << true;
    QTest::newRow("whole image, mirrored V") << Shape::Noise << 4096 << 465 << false << true << true;
    QTest::newRow("a little squeezed") << Shape::Noise << 1024 << 465 << true << false << true;
    QTest::newRow("barely squeezed") << Shape::Noise << 520 << 465 << false << false << true;
    QTest::newRow("rare spikes") << Shape::Spikes << 4096 << 465 << true << true << true;
    QTest::newRow("rising within each column") << Shape::Ramp << 4096 << 300 << true << false << true;
    QTest::newRow("sawtooth") << Shape::Sawtooth << 3000 << 200 << false << false << true;
    QTest::newRow("flat") << Shape::Flat << 4096 << 465 << true << false << true;
    QTest::newRow("zoomed: fewer samples than pixels") << Shape::Noise << 100 << 465 << true << false << true;
    QTest::newRow("zoomed, vertical, mirrored") << Shape::Noise << 60 << 465 << false << true << true;
    QTest::newRow("long file list") << Shape::Noise << 5000 << 600 << true << false << false;
    QTest::newRow("short file list") << Shape::Noise << 40 << 600 << true << false << false;
}

void TestProfiles::reducedCurveCoversTheSamePixels()
{
    QFETCH(Shape, shape);
    QFETCH(int, samples);
    QFETCH(int, pixels);
    QFETCH(bool, byColumn);
    QFETCH(bool, mirrored);
    QFETCH(bool, steps);
    // Positions 0 .. samples over pixels view pixels, values 0 .. 999 over 100.
    const auto pos = [&](double a) {
        const double p = a * pixels / samples;
        return int(mirrored ? pixels - p : p);
    };
    const auto point = [&](double a, double v) {
        const int l = int(v / 10);
        return byColumn ? QPoint(pos(a), 100 - l) : QPoint(l, pos(a));
    };
    QPolygon full;
    if (steps) {
        for (const QPointF &q : stepPolyline(walk(0, samples, samples), [&](int a) { return shapeValue(shape, a); }))
            full << point(q.x(), q.y());
    } else {
        for (int a = 0; a < samples; ++a)
            full << point(a, shapeValue(shape, a));
    }

    const QPolygon reduced = reduceRuns(full, byColumn);
    QCOMPARE(reduced.first(), full.first());
    QCOMPARE(reduced.last(), full.last());
    QVERIFY(spanPerLine(reduced, byColumn) == spanPerLine(full, byColumn));
    QVERIFY(mostPointsOnAnInnerLine(reduced, byColumn) <= 4);
    // Every point kept is one of the curve's own, in its order.
    int at = 0;
    for (const QPoint &q : reduced) {
        while (at < full.size() && full[at] != q)
            ++at;
        QVERIFY2(at < full.size(), "a point the curve does not have, or out of order");
        ++at;
    }
    if (samples < pixels)
        QCOMPARE(reduced, full);
    else
        QVERIFY(reduced.size() <= 4 * (pixels + 1) + 4);

    // A step curve draws the same pixels, also under the clip the plots paint with. (Of a plain polyline
    // the painter may fill a joint pixel by the segments' lengths, inside the same extent.)
    const QSize size = byColumn ? QSize(pixels + 2, 102) : QSize(102, pixels + 2);
    const QImage expected = drawnPixels(full, size, false);
    if (steps) {
        QCOMPARE(drawnPixels(reduced, size, false), expected);
        QCOMPARE(drawnPixels(reduced, size, true), expected);
    }
}

// A profile through a large image shown whole: the curves are reduced, the extremes, texts and half line
// still come from every sample, and the figure paints what the full curves paint.
void TestProfiles::squeezedProfile_data()
{
    QTest::addColumn<bool>("horizontal");
    QTest::addColumn<bool>("mirrored");
    QTest::newRow("horizontal") << true << false;
    QTest::newRow("horizontal, mirrored") << true << true;
    QTest::newRow("vertical") << false << false;
    QTest::newRow("vertical, mirrored") << false << true;
}

void TestProfiles::squeezedProfile()
{
    QFETCH(bool, horizontal);
    QFETCH(bool, mirrored);
    const int w = 3000, h = 2000;
    // The displayed value is noise with one high and one low sample on the line through row 770
    // (column 1230), next to each other: one view column (row) shows both.
    const auto value = [](int x, int y) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0.0;
        if ((x == 1501 && y == 770) || (x == 1230 && y == 1001))
            return 2500.0;
        if ((x == 1502 && y == 770) || (x == 1230 && y == 1002))
            return -300.0;
        return double(noise(y * w + x));
    };
    // The whole image in a 300 x 200 target: 10 image pixels per view pixel.
    ChCoord main;
    main.setScreenRange(0, 200, 300, 0);
    main.setDataRange(mirrored && horizontal ? w : 0, mirrored && !horizontal ? h : 0,
                      mirrored && horizontal ? 0 : w, mirrored && !horizontal ? 0 : h);
    ProfileState s;
    s.imageShown = true;
    s.shownRegion = QRectF(0, 0, w, h);
    s.targetRect = QRectF(0, 0, 300, 200);
    s.mainCoord = &main;
    s.pointerX = int(main.toScreenX(1230.5));
    s.pointerY = int(main.toScreenY(770.5));
    s.imageMin = -300;
    s.imageMax = 2500;
    s.imageWidth = w;
    s.imageHeight = h;
    s.displayedValue = value;
    s.halfSource = HalfSource::Profile;
    s.halfBetween = HalfBetween::MinMax;
    s.invH = horizontal && mirrored;
    s.invV = !horizontal && mirrored;

    const QSize view = horizontal ? QSize(300, 100) : QSize(150, 200);
    ChCoord plot;
    const ProfileFigure f = horizontal ? ProfilePlot::horizontal(s, view, plot) : ProfilePlot::vertical(s, view, plot);
    QVERIFY(f.inside);
    QCOMPARE(f.line, horizontal ? 770 : 1230);
    QCOMPARE(f.extremes.min, -300.0);
    QCOMPARE(f.extremes.max, 2500.0);
    QCOMPARE(f.maxText, QStringLiteral("2500"));
    QCOMPARE(f.minText, QStringLiteral("-300"));
    QCOMPARE(f.halfLevel, 1100.0);

    // The full step curve in view pixels, as the plot maps it.
    const Walk wk = horizontal ? walk(0, w, w) : walk(0, h, h);
    QPolygon full;
    for (const QPointF &q : stepPolyline(wk, [&](int a) { return horizontal ? value(a, 770) : value(1230, a); })) {
        full << (horizontal ? QPoint(int(plot.toScreenX(q.x())), int(plot.toScreenY(q.y())))
                            : QPoint(int(plot.toScreenX(q.y())), int(plot.toScreenY(q.x()))));
    }
    QVERIFY(f.curves[0].size() < full.size() / 4);
    QVERIFY(mostPointsOnAnInnerLine(f.curves[0], horizontal) <= 4);
    QVERIFY(spanPerLine(f.curves[0], horizontal) == spanPerLine(full, horizontal));
    QCOMPARE(f.curves[0].first(), full.first());
    QCOMPARE(f.curves[0].last(), full.last());

    ProfileFigure unreduced = f;
    unreduced.curves[0] = full;
    auto paint = [&](const ProfileFigure &fig) {
        QImage img(view, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        ProfilePlot::draw(&p, fig);
        return img;
    };
    QCOMPARE(paint(f), paint(unreduced));
}

void TestProfiles::labelsAtLeastNormalSize_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("measured");
    QTest::addColumn<double>("normal");
    QTest::addColumn<int>("expected");
    // A profile row of a 100-pixel-high view is 14 pixels: fitting would shrink a 9-point label.
    QTest::newRow("low row keeps the normal size") << QRect(0, 0, 200, 14) << QRect(0, 0, 40, 17) << 9.0 << 9;
    QTest::newRow("narrow row keeps the normal size") << QRect(0, 0, 20, 40) << QRect(0, 0, 80, 15) << 10.0 << 10;
    QTest::newRow("fractional normal size rounds up") << QRect(0, 0, 10, 5) << QRect(0, 0, 80, 15) << 8.5 << 9;
    QTest::newRow("a large plot may use a larger font") << QRect(0, 0, 400, 60) << QRect(0, 0, 40, 15) << 9.0 << 36;
}

void TestProfiles::labelsAtLeastNormalSize()
{
    QFETCH(QRect, rect);
    QFETCH(QRect, measured);
    QFETCH(double, normal);
    QFETCH(int, expected);
    QCOMPARE(ProfilePlot::labelPointSize(rect, measured, normal), expected);

    // Drawn into a small view: the label's letters are as high as the normal font's.
    QImage img(200, 40, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    QFont f = p.font();
    f.setPointSizeF(normal);
    p.setFont(f);
    p.setPen(Qt::black);
    const int used = ProfilePlot::drawLabel(&p, QRect(2, 18, 180, 4), Qt::AlignLeft | Qt::AlignVCenter,
                                            QStringLiteral("888"));
    QCOMPARE(p.font().pointSizeF(), normal);   // the painter's font is left as it was
    p.end();
    QVERIFY(used >= int(std::ceil(normal)));
    int top = img.height(), bottom = -1;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    QFont usedFont(f);
    usedFont.setPointSize(used);
    QVERIFY2(bottom - top + 1 >= QFontMetrics(usedFont).capHeight() - 1,
             qPrintable(QStringLiteral("%1 pixels high").arg(bottom - top + 1)));
}

// Files not visited yet have no value (NaN): no point of theirs is drawn and they do not widen the scale,
// so no false drop to 0 shows; a list with no value at all draws only the current-file line.
void TestProfiles::valueViewOnlyExistingValues()
{
    const double nan = std::nan("");
    const std::vector<double> values{nan, 2, nan, 6, nan};
    ValueViewState s;
    s.imageShown = true;
    s.fileValues = &values;
    s.currentIndex = 3;
    ChCoord plot;
    ValueFigure f = ProfilePlot::values(s, QSize(600, 100), plot);
    QVERIFY(f.drawn);
    // x from -1 to 5 over 600 pixels; values 2.2 .. 6.2.
    QCOMPARE(plot.dataY0(), 2.2);
    QCOMPARE(plot.dataY1(), 6.2);
    QCOMPARE(f.values, poly({QPoint(200, 105), QPoint(400, 5)}));

    const std::vector<double> none{nan, nan, nan};
    s.fileValues = &none;
    s.currentIndex = 1;
    f = ProfilePlot::values(s, QSize(400, 100), plot);
    QVERIFY(f.drawn);
    QVERIFY(f.values.isEmpty());
    QCOMPARE(f.currentLine, QLine(200, 0, 200, 100));
}


// The numbered axes: round values, ascending, inside the data range, mapped to their pixels and far
// enough apart on the screen for their numbers; mirrored and upward axes map backwards.
void TestProfiles::axisTicks_data()
{
    QTest::addColumn<double>("d0");
    QTest::addColumn<double>("d1");
    QTest::addColumn<double>("s0");
    QTest::addColumn<double>("s1");
    QTest::addColumn<bool>("whole");
    QTest::addColumn<int>("atLeast");
    QTest::newRow("columns of 1024 over 500 px") << 0.0 << 1024.0 << 0.0 << 500.0 << false << 5;
    QTest::newRow("mirrored columns") << 1024.0 << 0.0 << 10.0 << 510.0 << false << 5;
    QTest::newRow("values upward over 200 px") << 33.0 << 58.0 << 200.0 << 0.0 << false << 3;
    QTest::newRow("negative to positive") << -0.37 << 0.21 << 0.0 << 300.0 << false << 3;
    QTest::newRow("huge counts") << 4.0e6 << 4.3e9 << 200.0 << 0.0 << false << 3;
    QTest::newRow("file numbers of 3 files") << -1.0 << 3.0 << 0.0 << 400.0 << true << 4;
    QTest::newRow("too short for two numbers") << 0.0 << 100.0 << 0.0 << 20.0 << false << 0;
    QTest::newRow("no range") << 5.0 << 5.0 << 0.0 << 400.0 << false << 0;
}

void TestProfiles::axisTicks()
{
    QFETCH(double, d0);
    QFETCH(double, d1);
    QFETCH(double, s0);
    QFETCH(double, s1);
    QFETCH(bool, whole);
    QFETCH(int, atLeast);
    const double spacing = 40;
    const std::vector<AxisTick> t = PlotAxis::ticks(d0, d1, s0, s1, spacing, whole);
    QVERIFY2(int(t.size()) >= atLeast, qPrintable(QString::number(t.size())));
    if (atLeast == 0)
        QVERIFY(t.empty());
    const double low = std::min(d0, d1), high = std::max(d0, d1);
    for (size_t i = 0; i < t.size(); ++i) {
        QVERIFY(t[i].value >= low - 1e-9 * std::abs(high - low) && t[i].value <= high + 1e-9 * std::abs(high - low));
        QCOMPARE(t[i].text, QString::number(t[i].value, 'g', 6));
        QVERIFY(std::abs(t[i].pixel - (s0 + (t[i].value - d0) * (s1 - s0) / (d1 - d0))) < 1e-6);
        if (whole)
            QCOMPARE(t[i].value, std::round(t[i].value));
        if (i == 0)
            continue;
        const double step = t[i].value - t[i - 1].value;
        QVERIFY(step > 0);
        QVERIFY(std::abs(t[i].pixel - t[i - 1].pixel) >= spacing - 1e-9);
        // Round: the step is 1, 2 or 5 times a power of ten and every value a whole multiple of it.
        const double power = std::pow(10.0, std::floor(std::log10(step) + 1e-9));
        const double m = step / power;
        QVERIFY2(std::abs(m - 1) < 1e-6 || std::abs(m - 2) < 1e-6 || std::abs(m - 5) < 1e-6, qPrintable(QString::number(step)));
        const double k = t[i].value / step;
        QVERIFY2(std::abs(k - std::round(k)) < 1e-6, qPrintable(t[i].text));
    }
}

// A profile and the value view carry numbered ticks on both axes, and painting them puts numbers in
// the view: the same figure painted without its ticks differs only there.
void TestProfiles::axesPainted()
{
    fillPlanes();
    ChCoord main;
    main.setScreenRange(0, 120, 400, 0);
    main.setDataRange(0, 0, 8, 6);
    ProfileState s;
    s.imageShown = true;
    s.smoothed2 = &d;
    s.subtracted = &e;
    s.shownRegion = QRectF(0, 0, 8, 6);
    s.targetRect = QRectF(0, 0, 400, 120);
    s.mainCoord = &main;
    s.pointerX = 45;
    s.pointerY = 70;
    s.imageMin = 0;
    s.imageMax = 57;
    s.imageWidth = 8;
    s.imageHeight = 6;
    s.displayedValue = [](int x, int y) { return (x < 0 || y < 0 || x >= 8 || y >= 6) ? 0.0 : 10.0 * y + x; };
    ChCoord plot;
    const QSize view(400, 160);
    const ProfileFigure f = ProfilePlot::horizontal(s, view, plot);
    QVERIFY(f.xTicks.size() >= 2);
    QVERIFY(f.yTicks.size() >= 2);
    QCOMPARE(f.view, view);
    auto paint = [&view](const std::function<void(QPainter &)> &draw) {
        QImage img(view, QImage::Format_RGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        draw(p);
        p.end();
        return img;
    };
    ProfileFigure bare = f;
    bare.xTicks.clear();
    bare.yTicks.clear();
    const QImage with = paint([&f](QPainter &p) { ProfilePlot::draw(&p, f); });
    const QImage without = paint([&bare](QPainter &p) { ProfilePlot::draw(&p, bare); });
    QVERIFY(with != without);
    // The numbers of the value axis sit at the right edge, those of the columns along the bottom.
    auto differs = [&](const QRect &r) {
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (with.pixel(x, y) != without.pixel(x, y))
                    return true;
        return false;
    };
    QVERIFY(differs(QRect(view.width() - 60, 0, 60, view.height() - 30)));
    QVERIFY(differs(QRect(0, view.height() - 30, view.width() - 60, 30)));
    // Nothing at the plot's left, where the extremes' texts are.
    QVERIFY(!differs(QRect(0, 0, 40, view.height() - 30)));

    // The value view: file numbers (whole) along the bottom, values at the right.
    const std::vector<double> values{1, 2, 3, 5, 4, 8};
    ValueViewState vs;
    vs.imageShown = true;
    vs.fileValues = &values;
    const ValueFigure v = ProfilePlot::values(vs, QSize(500, 120), plot);
    QVERIFY(v.xTicks.size() >= 2);
    QVERIFY(v.yTicks.size() >= 2);
    for (const AxisTick &t : v.xTicks)
        QCOMPARE(t.value, std::round(t.value));
    ValueFigure vbare = v;
    vbare.xTicks.clear();
    vbare.yTicks.clear();
    QImage a(500, 120, QImage::Format_RGB32), b(500, 120, QImage::Format_RGB32);
    a.fill(Qt::white);
    b.fill(Qt::white);
    {
        QPainter p(&a);
        ProfilePlot::draw(&p, v);
    }
    {
        QPainter p(&b);
        ProfilePlot::draw(&p, vbare);
    }
    QVERIFY(a != b);
    // No image: no figure, no axes.
    vs.imageShown = false;
    QVERIFY(ProfilePlot::values(vs, QSize(500, 120), plot).xTicks.empty());
}

QTEST_MAIN(TestProfiles)
#include "tst_profiles.moc"
