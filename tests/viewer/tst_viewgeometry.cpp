// The viewer's widget-free logic: placing the shown region, the pixel under a view point, the zoom
// history, region statistics and the file list.
#include "ChCoord.h"
#include "FileList.h"
#include "ImgPlane.h"
#include "RegionStats.h"
#include "ViewGeometry.h"

#include <QtTest>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

// Calls the viewer's geometry, zoom, statistics and file-list logic directly on values built in
// the test, with no window or application object. Placements go from placeRegion() through
// applyPlacement() into a ChCoord, which pixelUnder() and the corner checks then read. The
// statistics tests use regionStats() without facts as the reference and require the faster route,
// taken when whole numbers and their bounds are declared, to agree with it. Expected values
// elsewhere are worked out by hand in the data tables. Declaring RectD as a metatype lets those
// tables carry it as a column.
Q_DECLARE_METATYPE(RectD)

class TstViewGeometry : public QObject
{
    Q_OBJECT

private slots:
    void placement_data();
    void placement();
    void pixelUnderMirrored_data();
    void pixelUnderMirrored();
    void pixelJustLeftOfImage();
    void truncation_data();
    void truncation();
    void zoomHistory();
    void zoomDragDirectionsAndDegenerate();
    void firstRenderingOnly();
    void regionStatsRules_data();
    void regionStatsRules();
    void regionStatsShortPlane();
    void regionStatsWholeNumbers_data();
    void regionStatsWholeNumbers();
    void regionStatsInBands();
    void fileListClamp_data();
    void fileListClamp();
    void fileListSweepAndFields();
};

void TstViewGeometry::placement_data()
{
    QTest::addColumn<RectD>("region");
    QTest::addColumn<int>("W");
    QTest::addColumn<int>("H");
    QTest::addColumn<bool>("fit");
    QTest::addColumn<bool>("invH");
    QTest::addColumn<bool>("invV");
    QTest::addColumn<RectD>("target");
    QTest::addColumn<RectD>("draw");

    QTest::newRow("fit stretches") << RectD{0, 0, 100, 50} << 400 << 300 << true << false << false
                                   << RectD{0, 0, 400, 300} << RectD{0, 0, 400, 300};
    // Without fitting, the smaller scale wins: min(200 / 10, 200 / 20) = 10, so the region takes
    // 100 x 200 and is centred with (200 - 100) / 2 = 50 on the left.
    QTest::newRow("tall region, square view") << RectD{5, 5, 10, 20} << 200 << 200 << false << false << false
                                              << RectD{50, 0, 100, 200} << RectD{50, 0, 100, 200};
    QTest::newRow("wide region, square view") << RectD{0, 0, 20, 10} << 200 << 200 << false << false << false
                                              << RectD{0, 50, 200, 100} << RectD{0, 50, 200, 100};
    // The odd width puts the target at (201 - 100) / 2 = 50.5. In the flipped painter the picture
    // would start at -(50.5 + 100) = -150.5, and it is brought to the whole pixel -150, while the
    // target keeps its fraction.
    QTest::newRow("mirrored H on whole pixels") << RectD{0, 0, 10, 20} << 201 << 200 << false << true << false
                                                << RectD{50.5, 0, 100, 200} << RectD{-150, 0, 100, 200};
    QTest::newRow("mirrored V on whole pixels") << RectD{0, 0, 20, 10} << 200 << 201 << false << false << true
                                                << RectD{0, 50.5, 200, 100} << RectD{0, -150, 200, 100};
    // With fitting the target is the whole view, so both drawing origins are just the negated
    // sizes, -120 and -90.
    QTest::newRow("both mirrored, fit") << RectD{2, 3, 4, 5} << 120 << 90 << true << true << true
                                        << RectD{0, 0, 120, 90} << RectD{-120, -90, 120, 90};
}

void TstViewGeometry::placement()
{
    QFETCH(RectD, region);
    QFETCH(int, W);
    QFETCH(int, H);
    QFETCH(bool, fit);
    QFETCH(bool, invH);
    QFETCH(bool, invV);
    QFETCH(RectD, target);
    QFETCH(RectD, draw);

    const Placement p = placeRegion(region, W, H, fit, invH, invV);
    QCOMPARE(p.target.x, target.x);
    QCOMPARE(p.target.y, target.y);
    QCOMPARE(p.target.w, target.w);
    QCOMPARE(p.target.h, target.h);
    QCOMPARE(p.draw.x, draw.x);
    QCOMPARE(p.draw.y, draw.y);
    QCOMPARE(p.draw.w, draw.w);
    QCOMPARE(p.draw.h, draw.h);
    // The scale is purely a sign: the size is already in the drawing rectangle, and -1 turns a
    // span of -150 to -50 into 50 to 150 on screen.
    QCOMPARE(p.sx, invH ? -1.0 : 1.0);
    QCOMPARE(p.sy, invV ? -1.0 : 1.0);

    // The region's corners land on the target's corners, mirrored where asked.
    ChCoord c;
    applyPlacement(p, c);
    // On a mirrored axis the left or top of the view shows the far end of the region, so the data
    // edges swap while the target's corners stay.
    const double left = invH ? region.x + region.w : region.x;
    const double top = invV ? region.y + region.h : region.y;
    QCOMPARE(c.toScreenX(left), target.x);
    QCOMPARE(c.toScreenY(top), target.y);
    QCOMPARE(c.toScreenX(invH ? region.x : region.x + region.w), target.x + target.w);
    QCOMPARE(c.toScreenY(invV ? region.y : region.y + region.h), target.y + target.h);
}

void TstViewGeometry::pixelUnderMirrored_data()
{
    QTest::addColumn<bool>("invH");
    QTest::addColumn<bool>("invV");
    QTest::addColumn<int>("vx");
    QTest::addColumn<int>("vy");
    QTest::addColumn<int>("px");
    QTest::addColumn<int>("py");
    // A 10 x 10 image in a 100 x 100 view: 10 view pixels per image pixel.
    QTest::newRow("plain top-left") << false << false << 5 << 5 << 0 << 0;
    QTest::newRow("plain bottom-right") << false << false << 95 << 95 << 9 << 9;
    // View point (5, 25) lies 0.5 pixels in from the left, which mirrored is data x = 10 - 0.5 =
    // 9.5, hence column 9; y = 2.5 gives row 2.
    QTest::newRow("H mirrored") << true << false << 5 << 25 << 9 << 2;
    QTest::newRow("V mirrored") << false << true << 25 << 5 << 2 << 9;
    QTest::newRow("turned by 180") << true << true << 5 << 95 << 9 << 0;
}

void TstViewGeometry::pixelUnderMirrored()
{
    QFETCH(bool, invH);
    QFETCH(bool, invV);
    QFETCH(int, vx);
    QFETCH(int, vy);
    QFETCH(int, px);
    QFETCH(int, py);
    ChCoord c;
    // Region and view are both square, so fitting changes nothing and the scale is 10 on both
    // axes.
    applyPlacement(placeRegion(RectD{0, 0, 10, 10}, 100, 100, true, invH, invV), c);
    QCOMPARE(pixelUnder(c, vx, vy), (PixelPos{px, py}));
}

void TstViewGeometry::pixelJustLeftOfImage()
{
    // Data x between -1 and 0 truncates toward zero: column 0, not -1.
    ChCoord c;
    applyPlacement(placeRegion(RectD{0, 0, 10, 10}, 100, 100, false, false, false), c);
    // Shifts the data by half a pixel, so that a strip of the view lies left of column 0. View x =
    // 2 is then -0.5 + 0.2 = -0.3, and view x = -8 is -0.5 - 0.8 = -1.3.
    c.setDataRange(-0.5, 0, 9.5, 10);
    QVERIFY(c.toDataX(2) > -1 && c.toDataX(2) < 0);
    QCOMPARE(pixelUnder(c, 2, 50).x, 0);
    QVERIFY(c.toDataX(-8) < -1);
    // From -1 on downwards the truncated column is negative, so positions a full pixel outside can
    // still be told from column 0.
    QCOMPARE(pixelUnder(c, -8, 50).x, -1);
}

void TstViewGeometry::truncation_data()
{
    QTest::addColumn<double>("v");
    QTest::addColumn<int>("expected");
    QTest::newRow("toward zero, negative") << -1.5 << -1;
    QTest::newRow("toward zero, small negative") << -0.5 << 0;
    QTest::newRow("positive") << 7.9 << 7;
    // Converting NaN or a value outside the range of int is undefined in C++, so these cases need
    // an answer chosen before the cast: 0 for NaN, the nearest limit for the rest.
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0;
    QTest::newRow("+inf") << std::numeric_limits<double>::infinity() << INT_MAX;
    QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << INT_MIN;
    QTest::newRow("beyond int") << 1e12 << INT_MAX;
}

void TstViewGeometry::truncation()
{
    QFETCH(double, v);
    QFETCH(int, expected);
    QCOMPARE(truncToInt(v), expected);
}

void TstViewGeometry::zoomHistory()
{
    ZoomState z;
    z.initIfNeeded(100, 80);
    const RectD full{0, 0, 100, 80};
    QCOMPARE(z.shownRegion, full);
    // The corners (10, 10) and (60, 50) become a region of 50 x 40, and the region shown before
    // goes onto the history for zoomOut() to return to.
    QVERIFY(z.zoomIn({10, 10}, {60, 50}));
    const RectD r1 = z.shownRegion;
    QVERIFY(z.zoomIn({20, 20}, {40, 30}));
    const RectD r2 = z.shownRegion;
    QVERIFY(z.zoomIn({25, 22}, {30, 28}));
    QCOMPARE(z.shownRegion, (RectD{25, 22, 5, 6}));   // plain differences, not one more
    QCOMPARE(z.zoomHistory.size(), size_t(3));

    // While the history has entries the size passed in plays no part: the result is the stored
    // region, taken from the newest backwards.
    z.zoomOut(100, 80);
    QCOMPARE(z.shownRegion, r2);
    z.zoomOut(100, 80);
    QCOMPARE(z.shownRegion, r1);
    z.zoomOut(100, 80);
    QCOMPARE(z.shownRegion, full);
    // The fourth undo shows the whole picture, here of a new size.
    z.zoomOut(120, 90);
    QCOMPARE(z.shownRegion, (RectD{0, 0, 120, 90}));
    // Undoing with nothing left must not add an entry either, or a later undo would return to a
    // stale region.
    QVERIFY(z.zoomHistory.empty());
}

void TstViewGeometry::zoomDragDirectionsAndDegenerate()
{
    ZoomState a, b;
    a.initIfNeeded(50, 50);
    b.initIfNeeded(50, 50);
    QVERIFY(a.zoomIn({5, 7}, {20, 30}));
    // The same two corners dragged backwards: the start is the smaller coordinate on each axis and
    // the size the absolute difference, so both give (5, 7) with 15 x 23.
    QVERIFY(b.zoomIn({20, 30}, {5, 7}));
    QCOMPARE(a.shownRegion, b.shownRegion);
    QCOMPARE(a.shownRegion, (RectD{5, 7, 15, 23}));

    // Along one column or one row: ignored, nothing pushed.
    const RectD before = a.shownRegion;
    // A region without width or height would leave no scale to map with, so zoomIn() reports false
    // and changes neither region nor history.
    QVERIFY(!a.zoomIn({8, 9}, {8, 20}));
    QVERIFY(!a.zoomIn({8, 9}, {15, 9}));
    QCOMPARE(a.shownRegion, before);
    QCOMPARE(a.zoomHistory.size(), size_t(1));
}

void TstViewGeometry::firstRenderingOnly()
{
    ZoomState z;
    z.initIfNeeded(0, 0);          // an empty picture sets nothing
    QVERIFY(!z.regionValid);
    z.initIfNeeded(40, 30);
    QVERIFY(z.regionValid);
    QVERIFY(z.zoomIn({1, 1}, {11, 11}));
    z.initIfNeeded(64, 64);        // a later image keeps the zoom
    QCOMPARE(z.shownRegion, (RectD{1, 1, 10, 10}));

    // Undoing everything on an empty picture leaves the region to the next rendering.
    z.zoomOut(0, 0);
    // The first undo used up the single stored step; this one finds the history empty and a
    // picture of size 0 x 0, and so marks the region as not valid.
    z.zoomOut(0, 0);
    QVERIFY(!z.regionValid);
    // With the region no longer valid, the next real size is taken as on a first rendering.
    z.initIfNeeded(8, 6);
    QCOMPARE(z.shownRegion, (RectD{0, 0, 8, 6}));
}

void TstViewGeometry::regionStatsRules_data()
{
    QTest::addColumn<RectD>("rect");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("sum");
    QTest::addColumn<qint64>("count");
    // Plane 4 x 3:   1  2  3  4
    //                5 -6  7  8
    //                9 10 11 12
    QTest::newRow("last row and column excluded") << RectD{0, 0, 2, 2} << -6.0 << 5.0 << 2.0 << qint64(4);
    // 1 to 12 add up to 78; the -6 in place of 6 takes off 12, which leaves 66.
    QTest::newRow("whole image") << RectD{0, 0, 4, 3} << -6.0 << 12.0 << 66.0 << qint64(12);
    // Columns and rows -1 to 1 make nine positions. Four are on the plane, 1 + 2 + 5 - 6 = 2, and
    // the other five add 0 but are still counted.
    QTest::newRow("margins count 0") << RectD{-1, -1, 3, 3} << -6.0 << 5.0 << 2.0 << qint64(9);
    // On the plane lie 7, 8, 11 and 12, which sum to 38. The eight positions outside count as 0,
    // below all of those, so the minimum becomes 0.
    QTest::newRow("margin lifts the minimum to 0") << RectD{2, 1, 4, 3} << 0.0 << 12.0 << 38.0 << qint64(12);
    // It runs from 0.5 to 1.7: the start truncates to column 0 and column 1 still begins before
    // the end, so 1 and 2 are taken whole.
    QTest::newRow("fractional rectangle") << RectD{0.5, 0, 1.2, 1} << 1.0 << 2.0 << 3.0 << qint64(2);
    QTest::newRow("negative start truncates toward 0") << RectD{-0.5, 0, 1, 1} << 1.0 << 1.0 << 1.0 << qint64(1);
    QTest::newRow("all outside") << RectD{10, 10, 2, 2} << 0.0 << 0.0 << 0.0 << qint64(4);
    QTest::newRow("zero width") << RectD{1, 1, 0, 2} << 0.0 << 0.0 << 0.0 << qint64(0);
    // The rectangle covers far more positions than could be visited one by one, and their number
    // does not fit a qint64. The -1 therefore tells the test to check just that the count exceeds
    // the plane's 12.
    QTest::newRow("huge") << RectD{-1e12, -1e12, 3e12, 3e12} << -6.0 << 12.0 << 66.0 << qint64(-1);
}

void TstViewGeometry::regionStatsRules()
{
    QFETCH(RectD, rect);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, sum);
    QFETCH(qint64, count);
    ImgPlane p;
    p.resize(4, 3);
    // Row by row, four to a row, matching the table drawn above the data rows.
    p.values = {1, 2, 3, 4, 5, -6, 7, 8, 9, 10, 11, 12};
    // Told that the values are whole numbers, the statistics take the lanes and give the same.
    for (const PlaneFacts &facts : {PlaneFacts(), PlaneFacts{true, -6, 12}}) {
        const RegionStats s = regionStats(p, rect, facts);
        QCOMPARE(s.min, min);
        QCOMPARE(s.max, max);
        QCOMPARE(s.sum, sum);
        if (count >= 0)
            QCOMPARE(qint64(s.count), count);
        else
            QVERIFY(s.count > 12);
    }
}

void TstViewGeometry::regionStatsInBands()
{
    // A large whole-number plane is summed in bands of rows on several threads: still bit for bit the
    // one-by-one pass, for rectangles that cut bands, rows and lanes anywhere.
    const int w = 1500, h = 1100;
    ImgPlane p;
    p.resize(w, h);
    // A fixed seed makes the same plane on each run; the unsigned arithmetic wraps at 2^32 by
    // definition.
    uint32_t seed = 7;
    double lowest = 0, highest = 0;
    for (double &v : p.values) {
        seed = seed * 1664525u + 1013904223u;
        // The seed is scaled to 0 up to 1, so the values are whole numbers from -300000 to below
        // 700000. Even 1500 * 1100 of them stay near 1.2e12, far under 2^53, so sums are exact in
        // whatever order the bands are added.
        v = std::floor((double(seed) / 4294967296.0 - 0.3) * 1e6);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    const PlaneFacts facts{true, lowest, highest};
    // The whole plane, an inner part with odd offsets, one that reaches past the left, top and
    // bottom edges, and the last column alone.
    for (const RectD &rect : {RectD{0, 0, double(w), double(h)}, RectD{3, 177, 1401, 903}, RectD{-20, -5, 700, 1200},
                              RectD{1499, 0, 1, 1100}}) {
        const RegionStats plain = regionStats(p, rect), fast = regionStats(p, rect, facts);
        QCOMPARE(fast.sum, plain.sum);
        QCOMPARE(fast.min, plain.min);
        QCOMPARE(fast.max, plain.max);
        QCOMPARE(fast.count, plain.count);
    }
}

void TstViewGeometry::regionStatsWholeNumbers_data()
{
    QTest::addColumn<RectD>("rect");
    QTest::addColumn<double>("magnitude");
    // A 37 x 23 plane: rows of odd length, so that the lanes end in the middle of a row.
    const double small = 1e6, large = std::ldexp(1.0, 50);
    QTest::newRow("whole") << RectD{0, 0, 37, 23} << small;
    QTest::newRow("inner, odd offsets") << RectD{3, 5, 27, 11} << small;
    QTest::newRow("partly outside") << RectD{-4, 20, 17, 9} << small;
    QTest::newRow("one column") << RectD{36, 0, 1, 23} << small;
    // Six values do not fill eight lanes, so all of them fall into the remainder.
    QTest::newRow("one row, fewer than eight") << RectD{2, 7, 6, 1} << small;
    // 851 values of a size near 2^50 add up beyond 2^53, where doubles no longer hold every whole
    // number and the order of adding shows in the result.
    QTest::newRow("beyond exact sums") << RectD{0, 0, 37, 23} << large;
}

void TstViewGeometry::regionStatsWholeNumbers()
{
    // Whole numbers are summed on lanes only while every partial sum is exact: the result must be
    // bit for bit that of the one-by-one pass, the minimum and maximum too.
    QFETCH(RectD, rect);
    QFETCH(double, magnitude);
    const int w = 37, h = 23;
    ImgPlane p;
    p.resize(w, h);
    uint32_t seed = 99;
    for (double &v : p.values) {
        seed = seed * 1664525u + 1013904223u;
        // Whole numbers from -0.4 to 0.6 times the magnitude, so both signs occur and the bounds
        // given to the statistics later hold.
        v = std::floor((double(seed) / 4294967296.0 - 0.4) * magnitude);
        if (magnitude > 1e10)
            v += double(seed % 7);   // odd low bits, lost when the sum passes 2^53
    }
    const RegionStats plain = regionStats(p, rect);
    if (magnitude > 1e10) {
        // The fixture is one where the order matters: eight lane sums added up differ from one chain.
        double lanes[8] = {};
        for (int i = 0; i < w * h; ++i)
            lanes[i % 8] += p.values[size_t(i)];
        double total = 0;
        for (double l : lanes)
            total += l;
        // Guards the test itself: if both orders gave the same sum, a wrong use of the lanes would
        // go unnoticed here.
        QVERIFY(total != plain.sum);
    }
    // The bounds are wider than the values really are, which is allowed. For the large case 851 *
    // 2^50 exceeds 2^53, so the exactness rule cannot be met and the one-by-one result is
    // required.
    const RegionStats fast = regionStats(p, rect, PlaneFacts{true, -magnitude, magnitude});
    // Compared as bytes because QCOMPARE on doubles accepts tiny relative differences, which would
    // hide a sum that is off in its last bit.
    QVERIFY(std::memcmp(&fast.sum, &plain.sum, sizeof(double)) == 0);
    QVERIFY(std::memcmp(&fast.min, &plain.min, sizeof(double)) == 0);
    QVERIFY(std::memcmp(&fast.max, &plain.max, sizeof(double)) == 0);
    QCOMPARE(fast.count, plain.count);
}

void TstViewGeometry::regionStatsShortPlane()
{
    // A truncated image: the plane claims 4 x 3 but holds 5 values; nothing past them may be read.
    ImgPlane p;
    // The fields are set by hand, since the point is a plane whose declared size and stored values
    // disagree.
    p.width = 4;
    p.height = 3;
    p.count = 12;
    p.values = {1, 2, 3, 4, 5};
    const RegionStats s = regionStats(p, RectD{0, 0, 4, 3});
    // The five values present would give 15. A plane with too few values contributes none of them,
    // yet the count still covers all twelve positions.
    QCOMPARE(s.sum, 0.0);
    QCOMPARE(qint64(s.count), qint64(12));
}

void TstViewGeometry::fileListClamp_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("clamped");
    QTest::addColumn<QString>("counter");
    QTest::newRow("inside") << 10 << 3 << true << 3 << "4/10";
    QTest::newRow("below") << 10 << -9 << true << 0 << "1/10";
    QTest::newRow("beyond") << 10 << 19 << true << 9 << "10/10";
    // The index just past the end, the likeliest slip: 10 of 10 files becomes index 9.
    QTest::newRow("at the end") << 10 << 10 << true << 9 << "10/10";
    // With no files there is no valid index: clamp() returns false and leaves 0, and the counter,
    // index + 1 over the number of files, reads 1/0.
    QTest::newRow("empty list") << 0 << 5 << false << 0 << "1/0";
}

void TstViewGeometry::fileListClamp()
{
    QFETCH(int, files);
    QFETCH(int, index);
    QFETCH(bool, valid);
    QFETCH(int, clamped);
    QFETCH(QString, counter);
    FileList f;
    for (int i = 0; i < files; ++i)
        f.paths << QStringLiteral("/d/%1.img").arg(i);
    f.currentIndex = index;
    QCOMPARE(f.clamp(), valid);
    QCOMPARE(f.currentIndex, clamped);
    QCOMPARE(f.counterText(), counter);
    if (!valid)
        QVERIFY(f.currentPath().isEmpty());
    else
        QCOMPARE(f.currentPath(), QStringLiteral("/d/%1.img").arg(clamped));
}

void TstViewGeometry::fileListSweepAndFields()
{
    FileList f;
    for (int i = 0; i < 10; ++i)
        f.paths << QString::number(i);
    f.currentIndex = 4;
    // The answer depends on the current index, so the test moves it by hand to just before, at and
    // beyond the points where a sweep ends.
    QVERIFY(f.sweepGoesOn(5));
    f.currentIndex = 5;
    QVERIFY(!f.sweepGoesOn(5));        // stops on the file whose index is SweepTo
    QVERIFY(f.sweepGoesOn(50));
    f.currentIndex = 9;
    QVERIFY(!f.sweepGoesOn(50));       // or on the last file

    // Adding 10 here would pass INT_MAX by 7, and signed overflow is undefined, so step() has to
    // limit the result before it is stored.
    f.currentIndex = INT_MAX - 3;
    f.step(10);
    QCOMPARE(f.currentIndex, INT_MAX);  // saturates instead of overflowing

    // Spaces around a whole number are accepted; text that is not a whole number, a decimal such
    // as 2.5 included, reads as 0 like an empty field.
    QCOMPARE(FileList::fieldNumber(QStringLiteral("3")), 3);
    QCOMPARE(FileList::fieldNumber(QStringLiteral(" 12 ")), 12);
    QCOMPARE(FileList::fieldNumber(QStringLiteral("abc")), 0);
    QCOMPARE(FileList::fieldNumber(QStringLiteral("2.5")), 0);
    QCOMPARE(FileList::fieldNumber(QString()), 0);
}

// Runs without creating an application object, so code tested here must not come to depend on
// widgets or an event loop.
QTEST_APPLESS_MAIN(TstViewGeometry)
#include "tst_viewgeometry.moc"
