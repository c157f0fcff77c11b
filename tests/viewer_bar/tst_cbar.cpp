/*
 * Checks that a colour bar widget turns values into colours the same way wherever it does so: one
 * value at a time through colorOf and rgbOf, whole lines through mapValues, and on screen in its
 * own paint. The range zmin..zmax maps onto the index span bottomIndex..topIndex, which a mouse
 * drag can stretch past the table's ends, and the result is limited to the table. Tests set these
 * fields directly or call slots by name, then read colours, painted pixels and the newScale and
 * newZZ signals. The last tests cover the helpers that shrink text into a rectangle.
 */
#include "FitText.h"
#include "cBar.h"

#include <QImage>
#include <QMetaMethod>
#include <QPainter>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies rows
// to the slot of the same name without that ending. Tests that need a bar build their own, so no
// test relies on what another left behind.
class TestCBar : public QObject
{
    Q_OBJECT

private slots:
    void construction();
    void memberOrder();
    void tables_data();
    void tables();
    void colorOf_data();
    void colorOf();
    void flatRange();
    void mapValuesMatchesColorOf_data();
    void mapValuesMatchesColorOf();
    void scaleColours_data();
    void scaleColours();
    void setRangeTakesBothLimits_data();
    void setRangeTakesBothLimits();
    void paintedBarFollowsScale();
    void rangeSlots_data();
    void rangeSlots();
    void setAutoScaleEmits();
    void shownNumbersFollowTheRange_data();
    void shownNumbersFollowTheRange();
    void paintedBar();
    void dragTopMark();
    void dragBottomMarkAndPressSelection();
    void makeColorsUndoesStretch();
    void fitPointSize_data();
    void fitPointSize();
    void fitTextDraws();
};

// Pins the state that later tests start from without setting it: a linear range 0..1 over the 768
// entries of type 0, with both marks at the ends of the bar.
void TestCBar::construction()
{
    cBar b;
    QCOMPARE(b.objectName(), QStringLiteral("cBar"));
    QCOMPARE(b.size(), QSize(400, 300));
    QCOMPARE(b.frameShape(), QFrame::StyledPanel);
    QCOMPARE(b.frameShadow(), QFrame::Raised);
    QCOMPARE(b.windowTitle(), QStringLiteral("Frame"));
    QCOMPARE(b.count, 768);
    QCOMPARE(b.zmin, 0.0);
    QCOMPARE(b.zmax, 1.0);
    // The top is one past the last entry, 768 and not 767, so the range covers 768 equal steps and
    // the value at zmax itself has to be limited to entry 767.
    QCOMPARE(b.topIndex, 768.0);
    QCOMPARE(b.bottomIndex, 0.0);
    QCOMPARE(b.topMark, 768);
    QCOMPARE(b.bottomMark, 0);
    // dragMark is 0 for the top mark, 1 for the bottom mark and 2 while neither has been grabbed.
    QCOMPARE(b.dragMark, 2);
    QVERIFY(!b.autoScale);
    QVERIFY(!b.invert);
    QCOMPARE(b.aboveColor, QColor(255, 255, 255));
    QCOMPARE(b.belowColor, QColor(0, 0, 0));
    QCOMPARE(b.markColor, QColor(150, 255, 150));
    QCOMPARE(b.maxCBarTypes(), 18);

    // Giving the bar a parent must leave its object name as it is without one.
    QWidget parent;
    cBar named(&parent);
    QCOMPARE(named.objectName(), QStringLiteral("cBar"));
}

// Compares the class's own signals and slots, in order, with a fixed list. Adding, renaming or
// moving one changes the meta-object's list and fails here, as does changing a parameter type.
void TestCBar::memberOrder()
{
    const QMetaObject &mo = cBar::staticMetaObject;
    QStringList sigs;
    // Starting at methodOffset leaves out what the bar inherits from its base classes, so a
    // different Qt release with other inherited methods does not disturb the list.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        sigs << QString::fromLatin1(mo.method(i).methodSignature());
    const QStringList expected{"newZZ(QString,QString)", "newScale()",       "setAutoScale(bool)",
                               "newAutoZmax(double)",    "newAutoZmin(double)", "newInputZmax(double)",
                               "newInputZmin(double)",   "maxCBarTypes()",   "setInvertCBar(bool)",
                               "newCBarType(int)",       "setRange(double,double)", "setScale(int)"};
    QCOMPARE(sigs, expected);
    QCOMPARE(mo.method(mo.indexOfMethod("newZZ(QString,QString)")).methodType(), QMetaMethod::Signal);
    cBar b;
    int r = 0;
    // A call by name within one thread runs at once, so r is filled before the next line reads it.
    // invokeMethod returns false if the name or the return type does not match.
    QVERIFY(QMetaObject::invokeMethod(&b, "maxCBarTypes", Q_RETURN_ARG(int, r)));
    QCOMPARE(r, 18);
}

// Type, expected size, and a few entries (index, r, g, b): both ends and inner points of the runs.
using Entries = QVector<QVector<int>>;
// Test data columns travel as meta-types, so the nested vector has to be declared as one before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Entries)

void TestCBar::tables_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("size");
    QTest::addColumn<Entries>("entries");
    // Three runs of 256 entries raise red, then green, then blue. Entry 300 is 44 into the second
    // run, hence (255, 44, 0), and entry 600 is 88 into the third, hence (255, 255, 88). Entries
    // 255 and 256 are the same red because each run starts where the one before ended. The list is
    // shared by the rows whose type falls back to 0.
    const Entries t0{{0, 0, 0, 0}, {767, 255, 255, 255}, {255, 255, 0, 0}, {256, 255, 0, 0}, {300, 255, 44, 0},
                     {600, 255, 255, 88}, {100, 100, 0, 0}};
    QTest::newRow("0") << 0 << 768 << t0;
    QTest::newRow("1") << 1 << 768
                       << Entries{{0, 0, 0, 0}, {767, 255, 255, 255}, {100, 0, 100, 0}, {266, 0, 255, 10},
                                  {519, 7, 255, 255}};
    QTest::newRow("2") << 2 << 768
                       << Entries{{0, 0, 0, 0}, {767, 255, 255, 255}, {5, 0, 0, 5}, {300, 44, 0, 255},
                                  {700, 255, 188, 255}};
    // Two runs of 256 make 512 entries: red gives way to green, then green to blue. Entry 300 is
    // 44 steps into the second run, so green is 255 - 44 = 211 and blue is 44.
    QTest::newRow("3") << 3 << 512
                       << Entries{{0, 255, 0, 0}, {511, 0, 0, 255}, {10, 245, 10, 0}, {256, 0, 255, 0},
                                  {300, 0, 211, 44}};
    QTest::newRow("4") << 4 << 512
                       << Entries{{0, 255, 0, 0}, {511, 0, 255, 0}, {255, 0, 0, 255}, {256, 0, 0, 255},
                                  {400, 0, 144, 111}};
    QTest::newRow("5") << 5 << 512
                       << Entries{{0, 0, 255, 0}, {511, 0, 0, 255}, {255, 255, 0, 0}, {356, 155, 0, 100}};
    QTest::newRow("6") << 6 << 512
                       << Entries{{0, 0, 255, 0}, {511, 255, 0, 0}, {128, 0, 127, 128}, {300, 44, 0, 211}};
    QTest::newRow("7") << 7 << 512
                       << Entries{{0, 0, 0, 255}, {511, 0, 255, 0}, {255, 255, 0, 0}, {260, 251, 4, 0}};
    QTest::newRow("8") << 8 << 512
                       << Entries{{0, 0, 0, 255}, {511, 255, 0, 0}, {255, 0, 255, 0}, {400, 144, 111, 0}};
    QTest::newRow("9") << 9 << 256 << Entries{{0, 255, 0, 0}, {255, 0, 255, 255}, {100, 155, 100, 100}};
    QTest::newRow("10") << 10 << 256 << Entries{{0, 0, 255, 0}, {255, 255, 0, 255}, {50, 50, 205, 50}};
    QTest::newRow("11") << 11 << 256 << Entries{{0, 0, 0, 255}, {255, 255, 255, 0}, {200, 200, 200, 55}};
    // Three runs of 128 entries, which do not repeat a colour where they meet: green goes from 127
    // to 128 between entries 127 and 128. Entry 300 is 44 into the last run: red 128 - 44 = 84,
    // green 255 - 44 = 211, blue 128 + 44 = 172.
    QTest::newRow("12") << 12 << 384
                        << Entries{{0, 128, 0, 0}, {127, 255, 127, 0}, {128, 255, 128, 0}, {255, 128, 255, 0},
                                   {256, 128, 255, 128}, {300, 84, 211, 172}, {383, 1, 128, 255}};
    // Beyond the thirteen: grey, inverted grey and the perceptually uniform maps from their published
    // tables (viridis' middle entry is the well-known #21918c).
    QTest::newRow("13 grey") << 13 << 256 << Entries{{0, 0, 0, 0}, {128, 128, 128, 128}, {255, 255, 255, 255}};
    QTest::newRow("14 inverted grey") << 14 << 256 << Entries{{0, 255, 255, 255}, {255, 0, 0, 0}};
    QTest::newRow("15 viridis") << 15 << 256 << Entries{{0, 68, 1, 84}, {128, 33, 145, 140}, {255, 253, 231, 37}};
    QTest::newRow("16 magma") << 16 << 256 << Entries{{0, 0, 0, 4}, {255, 252, 253, 191}};
    QTest::newRow("17 cividis") << 17 << 256 << Entries{{0, 0, 34, 78}, {255, 254, 232, 56}};
    // 18 is the number maxCBarTypes() returns, so it is the first type past the end. It and
    // negative types must give the table of type 0.
    QTest::newRow("18 is type 0") << 18 << 768 << t0;
    QTest::newRow("negative is type 0") << -4 << 768 << t0;
}

void TestCBar::tables()
{
    QFETCH(int, type);
    QFETCH(int, size);
    QFETCH(Entries, entries);
    cBar b;
    b.newCBarType(type == 0 ? 5 : 0);   // start from another table so that the sizes must change
    b.newCBarType(type);
    QCOMPARE(b.count, size);
    QCOMPARE(int(b.colors.size()), size);
    // An entry is an index followed by its red, green and blue.
    for (const auto &e : entries)
        QCOMPARE(b.colors[size_t(e[0])], QColor(e[1], e[2], e[3]));
    // Other tests turn a packed QRgb back into a QColor, which drops alpha and makes the colour
    // opaque. Those comparisons hold only while the table's colours are opaque too.
    for (const QColor &c : b.colors)
        QCOMPARE(c.alpha(), 255);
    // A new table also moves the top mark and the top index to its own size, since the old ones
    // would point into a table of another length.
    QCOMPARE(b.topMark, size);
    QCOMPARE(b.topIndex, double(size));
}

// Type 0, range (zmin, zmax), invert, a value, the table index expected.
void TestCBar::colorOf_data()
{
    QTest::addColumn<double>("zmin");
    QTest::addColumn<double>("zmax");
    QTest::addColumn<bool>("invert");
    QTest::addColumn<double>("v");
    QTest::addColumn<int>("index");
    QTest::newRow("at zmin") << 0.0 << 768.0 << false << 0.0 << 0;
    QTest::newRow("below zmin") << 0.0 << 768.0 << false << -5.0 << 0;
    // Converting -0.5 to int already gives 0, so this row reaches the first entry without the
    // lower limit, unlike the row for -5.
    QTest::newRow("just below zmin truncates to 0") << 0.0 << 768.0 << false << -0.5 << 0;
    QTest::newRow("inner truncates") << 0.0 << 768.0 << false << 300.7 << 300;
    QTest::newRow("just below zmax") << 0.0 << 768.0 << false << 767.9 << 767;
    // The formula gives 768 here, one past the end of the table, so this row needs the upper
    // limit.
    QTest::newRow("at zmax") << 0.0 << 768.0 << false << 768.0 << 767;
    QTest::newRow("beyond zmax") << 0.0 << 768.0 << false << 1e6 << 767;
    // (15 - 10) / (20 - 10) * 768 = 384, which shows that zmin is subtracted before scaling.
    QTest::newRow("mid of shifted range") << 10.0 << 20.0 << false << 15.0 << 384;
    QTest::newRow("invert below") << 0.0 << 768.0 << true << -5.0 << 767;
    QTest::newRow("invert above") << 0.0 << 768.0 << true << 1000.0 << 0;
    // Inverting mirrors the finished index: 300.7 truncates to 300, and 767 - 300 = 467. Mirroring
    // before truncating would give 466.
    QTest::newRow("invert inner") << 0.0 << 768.0 << true << 300.7 << 467;
    QTest::newRow("nan counts as below") << 0.0 << 768.0 << false << std::nan("") << 0;
    QTest::newRow("nan inverted") << 0.0 << 768.0 << true << std::nan("") << 767;
    // Infinity is not treated as a very large number: 1e6 and 1e300 take the last colour, but +inf
    // shares the first colour with NaN and -inf.
    QTest::newRow("+inf takes the first colour") << 0.0 << 768.0 << false
                                                  << std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("+inf inverted") << 0.0 << 768.0 << true << std::numeric_limits<double>::infinity() << 767;
    QTest::newRow("-inf") << 0.0 << 768.0 << false << -std::numeric_limits<double>::infinity() << 0;
    // 1e300 * 768 does not fit an int, and C++ leaves such a conversion undefined, so the limit
    // has to be applied while the index is still a double.
    QTest::newRow("huge beyond int") << 0.0 << 1.0 << false << 1e300 << 767;
    QTest::newRow("huge negative") << 0.0 << 1.0 << false << -1e300 << 0;
}

void TestCBar::colorOf()
{
    QFETCH(double, zmin);
    QFETCH(double, zmax);
    QFETCH(bool, invert);
    QFETCH(double, v);
    QFETCH(int, index);
    cBar b;
    // The high limit goes first because a low limit above the high one swaps them. For the range
    // 10..20, starting from 0..1, setting zmin to 10 first would leave 1..10, and zmax = 20 would
    // then give 1..20.
    b.newInputZmax(zmax);
    b.newInputZmin(zmin);
    b.setInvertCBar(invert);
    QCOMPARE(b.zmin, zmin);
    QCOMPARE(b.zmax, zmax);
    QCOMPARE(b.colorOf(v), b.colors[size_t(index)]);
    // rgbOf has to agree with colorOf as a packed colour.
    QCOMPARE(b.rgbOf(v), b.colors[size_t(index)].rgb());
}

// With zmin equal to zmax the mapping would divide by zero. The rule instead is that each value,
// even one far above the range, takes the first colour, or the last one when inverted.
void TestCBar::flatRange()
{
    cBar b;
    b.newCBarType(3);
    b.newInputZmax(5);
    b.newInputZmin(5);
    QCOMPARE(b.zmax, b.zmin);
    for (double v : {-1e9, 4.0, 5.0, 6.0, 1e9, std::nan("")})
        QCOMPARE(b.colorOf(v), b.colors.front());
    b.setInvertCBar(true);
    QCOMPARE(b.colorOf(5), b.colors.back());
    // Whole lines must follow the same rule for a flat range, with values below, at and above the
    // single limit.
    const double vals[3] = {0, 5, 7};
    QRgb out[3];
    b.mapValues(vals, 3, out);
    for (QRgb c : out)
        QCOMPARE(c, b.colors.back().rgb());
}

// Bar configurations under which whole scan lines must give exactly colorOf's colours.
void TestCBar::mapValuesMatchesColorOf_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("zmin");
    QTest::addColumn<double>("zmax");
    QTest::addColumn<double>("topIndex");
    QTest::addColumn<double>("bottomIndex");
    QTest::addColumn<bool>("invert");
    QTest::addColumn<int>("scale");
    // The column is declared as int, so the scale names are turned into ints before they go into
    // the rows.
    const int lin = cBar::Linear, sq = cBar::SquareRoot, lg = cBar::Logarithmic;
    QTest::newRow("plain") << 0 << 0.0 << 1.0 << 768.0 << 0.0 << false << lin;
    QTest::newRow("counts") << 0 << 3.0 << 4711.0 << 768.0 << 0.0 << false << lin;
    QTest::newRow("inverted type 3") << 3 << -20.0 << 20.0 << 512.0 << 0.0 << true << lin;
    // The index span -37.25..1536 is wider than the 768 entries. About 805 of its 1573 steps are
    // used up when the index reaches 768, so values above roughly 512 share the last colour.
    QTest::newRow("stretched") << 0 << 0.0 << 1000.0 << 1536.0 << -37.25 << false << lin;
    // Here the top index lies below the bottom one, so rising values run down the table. Both
    // kinds of limit must still work with a negative slope.
    QTest::newRow("turned round by a drag") << 12 << 0.0 << 100.0 << -200.0 << 500.5 << false << lin;
    // Doubles just above 1 are about 2.2e-16 apart, so this range holds only some 4500 different
    // values. Any difference in rounding between the two ways of computing an index would show up
    // here.
    QTest::newRow("tiny range") << 9 << 1.0 << 1.0 + 1e-12 << 256.0 << 0.0 << true << lin;
    QTest::newRow("flat") << 0 << 2.0 << 2.0 << 768.0 << 0.0 << false << lin;
    QTest::newRow("square root, counts") << 0 << 3.0 << 4711.0 << 768.0 << 0.0 << false << sq;
    QTest::newRow("square root, stretched, inverted") << 3 << -20.0 << 20.0 << 1024.0 << -100.5 << true << sq;
    QTest::newRow("log, counts") << 0 << 0.0 << 60000.0 << 768.0 << 0.0 << false << lg;
    QTest::newRow("log, small floats") << 12 << 1e-3 << 2e-3 << 384.0 << 0.0 << false << lg;
    QTest::newRow("log, turned round by a drag") << 0 << 0.0 << 100.0 << -200.0 << 500.5 << false << lg;
    QTest::newRow("log, flat") << 0 << 2.0 << 2.0 << 768.0 << 0.0 << false << lg;
}

// Uses colorOf as the reference and demands bit-for-bit the same colour from mapValues, for
// ordinary values, special values and values on table boundaries.
void TestCBar::mapValuesMatchesColorOf()
{
    QFETCH(int, type);
    QFETCH(double, zmin);
    QFETCH(double, zmax);
    QFETCH(double, topIndex);
    QFETCH(double, bottomIndex);
    QFETCH(bool, invert);
    QFETCH(int, scale);
    cBar b;
    b.newCBarType(type);
    // The fields are set after newCBarType because a new table resets topIndex and bottomIndex.
    // Writing them directly also allows stretched and reversed spans without playing a mouse drag.
    b.zmin = zmin;
    b.zmax = zmax;
    b.topIndex = topIndex;
    b.bottomIndex = bottomIndex;
    b.setInvertCBar(invert);
    b.setScale(scale);

    // A fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 rng(42);
    // Reaches one range width plus 1 beyond both limits, so 0..1000 is tested over -1001..2001 and
    // about two thirds of the values need limiting. The extra 1 keeps the interval from being
    // empty when the range is flat.
    const double lo = zmin - (zmax - zmin) - 1, hi = zmax + (zmax - zmin) + 1;
    std::uniform_real_distribution<double> dist(lo, hi);
    std::vector<double> v(3001);   // not a multiple of the block size
    for (double &x : v)
        x = dist(rng);
    const double inf = std::numeric_limits<double>::infinity();
    const double special[] = {std::nan(""), inf, -inf, 1e300, -1e300, zmin, zmax, 0.0, -0.0,
                              std::numeric_limits<double>::denorm_min(), std::nextafter(zmax, -inf),
                              std::nextafter(zmin, -inf), 1e18, -1e18};
    // The 14 special values go to positions 0, 97, 194 and so on up to 1261. They sit among
    // ordinary values and stay clear of position 1500, where the boundary values are written next.
    for (size_t i = 0; i < sizeof special / sizeof special[0]; ++i)
        v[i * 97] = special[i];
    // Values that land exactly on table boundaries.
    for (int k = 0; k < 50; ++k)
        v[1500 + k] = zmin + (zmax - zmin) * k / 49.0;

    // A scale maps through its bin table once prepared, and computes each bin's colour before that;
    // both must give colorOf's colour.
    for (bool prepared : {false, true}) {
        // The unprepared pass has to come first, because both passes use the same bar and nothing
        // in the loop takes the preparation back.
        if (prepared)
            b.prepareScale();
        // Starts from 0, which has alpha 0. Table colours are opaque, so a pixel that mapValues
        // failed to write cannot match by chance.
        std::vector<QRgb> out(v.size(), 0u);
        b.mapValues(v.data(), int(v.size()), out.data());
        for (size_t i = 0; i < v.size(); ++i) {
            // Reports the value, its position and whether the scale was prepared. Seventeen digits
            // are enough to identify a double exactly.
            if (out[i] != b.colorOf(v[i]).rgb())
                QFAIL(qPrintable(QStringLiteral("value %1 at %2, table %3").arg(v[i], 0, 'g', 17).arg(i).arg(prepared)));
        }
        b.mapValues(v.data(), 0, out.data());   // nothing to do, nothing touched
    }
}

// Known values under each scale, in a range of 65536 counts where every whole count starts a bin: type 0
// (768 colours), the table index expected, worked out by hand. "positive" is the smallest positive value
// of the image (0: not known).
void TestCBar::scaleColours_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<double>("zmax");
    QTest::addColumn<bool>("invert");
    QTest::addColumn<double>("positive");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("index");
    const int sq = cBar::SquareRoot, lg = cBar::Logarithmic;
    QTest::newRow("sqrt: low end") << sq << 65536.0 << false << 0.0 << 0.0 << 0;
    QTest::newRow("sqrt: below the low end") << sq << 65536.0 << false << 0.0 << -5.0 << 0;
    // The root of 1/65536 is 1/256, and 768 / 256 = 3. On the linear scale one count would still
    // be at entry 0.
    QTest::newRow("sqrt: one count is 1/256 of the way") << sq << 65536.0 << false << 0.0 << 1.0 << 3;
    QTest::newRow("sqrt: 1/16 of the range is 1/4") << sq << 65536.0 << false << 0.0 << 4096.0 << 192;
    QTest::newRow("sqrt: 1/4 of the range is half way") << sq << 65536.0 << false << 0.0 << 16384.0 << 384;
    QTest::newRow("sqrt: half way, inverted") << sq << 65536.0 << true << 0.0 << 16384.0 << 383;
    QTest::newRow("sqrt: top") << sq << 65536.0 << false << 0.0 << 65536.0 << 767;
    QTest::newRow("sqrt: NaN") << sq << 65536.0 << false << 0.0 << std::nan("") << 0;
    QTest::newRow("sqrt: +inf") << sq << 65536.0 << false << 0.0 << std::numeric_limits<double>::infinity() << 0;
    // log2(v / low) / log2(65536 / low); with the smallest positive value 1, 16 octaves over the table.
    QTest::newRow("log: low end is the smallest positive value") << lg << 65536.0 << false << 1.0 << 1.0 << 0;
    QTest::newRow("log: zero, below the low end") << lg << 65536.0 << false << 1.0 << 0.0 << 0;
    QTest::newRow("log: below the low end") << lg << 65536.0 << false << 1.0 << -1.0 << 0;
    QTest::newRow("log: 16 counts, a quarter") << lg << 65536.0 << false << 1.0 << 16.0 << 192;
    QTest::newRow("log: 256 counts, half way") << lg << 65536.0 << false << 1.0 << 256.0 << 384;
    QTest::newRow("log: half way, inverted") << lg << 65536.0 << true << 1.0 << 256.0 << 383;
    // With the low end at 4 there are log2(65536 / 4) = 14 octaves. The value 8 is one octave up,
    // so the index is 768 / 14 = 54.86, truncated to 54.
    QTest::newRow("log: smallest positive 4, 8 counts") << lg << 65536.0 << false << 4.0 << 8.0 << 54;
    QTest::newRow("log: top") << lg << 65536.0 << false << 1.0 << 65536.0 << 767;
    QTest::newRow("log: -inf") << lg << 65536.0 << false << 1.0 << -std::numeric_limits<double>::infinity() << 0;
    QTest::newRow("log: NaN") << lg << 65536.0 << false << 1.0 << std::nan("") << 0;
    // Nothing known of the values: three decades below the top (65.536 .. 65536).
    QTest::newRow("log, no floor: one count") << lg << 65536.0 << false << 0.0 << 1.0 << 0;
    // 255 / 65.536 is about 3.891, and its logarithm is 0.1967 of that of 1000. Times 768 this is
    // 151.06, so entry 151.
    QTest::newRow("log, no floor: 255 counts") << lg << 65536.0 << false << 0.0 << 255.0 << 151;
    // With the top at 1 the low end is 0.001. 64 / 65536 is about 0.00098, just below it, so it
    // takes the first colour.
    QTest::newRow("log, small range: 1/1024") << lg << 1.0 << false << 0.0 << 64.0 / 65536 << 0;
    // 0.0625 / 0.001 = 62.5, and log(62.5) / log(1000) is about 0.5986, which gives 459.7 and so
    // entry 459.
    QTest::newRow("log, small range: 1/16") << lg << 1.0 << false << 0.0 << 4096.0 / 65536 << 459;
}

void TestCBar::scaleColours()
{
    QFETCH(int, scale);
    QFETCH(double, zmax);
    QFETCH(bool, invert);
    QFETCH(double, positive);
    QFETCH(double, value);
    QFETCH(int, index);
    cBar b;
    b.zmin = 0;
    b.zmax = zmax;
    b.setInvertCBar(invert);
    // The smallest positive value is given before the scale is chosen, and 0 stands for not known.
    b.setSmallestPositive(positive);
    // The spy is attached after the other settings, so the single newScale it counts comes from
    // setScale.
    QSignalSpy spy(&b, &cBar::newScale);
    b.setScale(scale);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(b.colorOf(value), b.colors[size_t(index)]);
    // colorOf was checked before this call and mapValues is checked after it, so the row covers
    // the direct computation and the prepared table against the same expected entry.
    b.prepareScale();
    QRgb mapped = 0;
    b.mapValues(&value, 1, &mapped);
    QCOMPARE(QColor(mapped), b.colors[size_t(index)]);
    // Back to Linear: the straight mapping again.
    b.setScale(cBar::Linear);
    // Recomputes the linear index independently. 16384 of 65536 gives 192, or 767 - 192 = 575 when
    // inverted, where the square root scale gave 384 and 383. Values that are not finite count as
    // index 0 before inverting.
    const int linear = std::isfinite(value) ? std::clamp(int(value / zmax * 768), 0, 767) : 0;
    QCOMPARE(b.colorOf(value), b.colors[size_t(invert ? 767 - linear : linear)]);
}

// A new image's range replaces both limits at once, wherever it lies against the old one.
void TestCBar::setRangeTakesBothLimits_data()
{
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<int>("scales");
    QTest::newRow("wholly above the old range") << 1000.0 << 1500.0 << 1;
    // Setting one limit at a time would go wrong here. From 0..1, a high limit of -10 lies below
    // the low limit and swaps to -10..0, and a low limit of -50 would then leave -50..0.
    QTest::newRow("wholly below the old range") << -50.0 << -10.0 << 1;
    QTest::newRow("the same range") << 0.0 << 1.0 << 0;
    // Reversed limits are put in order, and this is announced by two newScale signals, as with a
    // swap in the single-limit slots.
    QTest::newRow("given the wrong way round") << 9.0 << 3.0 << 2;
}

void TestCBar::setRangeTakesBothLimits()
{
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(int, scales);
    cBar b;
    QSignalSpy spy(&b, &cBar::newScale);
    QSignalSpy zz(&b, &cBar::newZZ);
    b.setRange(min, max);
    QCOMPARE(b.zmin, std::min(min, max));
    QCOMPARE(b.zmax, std::max(min, max));
    QCOMPARE(spy.count(), scales);
    // newZZ comes once for a changed range even when newScale comes twice, and not at all when the
    // range stays the same.
    QCOMPARE(zz.count(), scales > 0 ? 1 : 0);
}

// Under a scale the bar's rows stay linear in value: the middle row of a square-root bar shows the colour
// of half the range, sqrt(1/2) of the way up the table.
void TestCBar::paintedBarFollowsScale()
{
    cBar b;
    b.resize(20, 768);
    b.setScale(cBar::SquareRoot);
    QImage img(b.size(), QImage::Format_RGB32);
    // render paints straight into the image, so the bar need not be shown.
    b.render(&img);
    // The extra half is the centre of the row. Row 384 stands for 383.5 / 768 of the range, whose
    // root times 768 is 542.7, so entry 542.
    QCOMPARE(img.pixelColor(10, 384), b.colors[size_t(int(std::sqrt((768 - 384.5) / 768) * 768))]);
    // A quarter of the way up shows a quarter of the range: half of the table.
    const QColor quarter = img.pixelColor(10, 576);
    // The row's centre is 191.5 / 768 of the range, and the root times 768 is 383.5, so entry 383.
    // Without the half row it would be exactly 384, one entry off.
    QCOMPARE(quarter, b.colors[size_t(int(std::sqrt((768 - 576.5) / 768) * 768))]);
}

// Slot, its argument, start state (autoScale), expected range and signals.
void TestCBar::rangeSlots_data()
{
    QTest::addColumn<bool>("autoScale");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("zmax");
    QTest::addColumn<double>("zmin");
    QTest::addColumn<int>("scales");
    // Expected texts are listed as high limit first, then low limit, the order in which newZZ
    // sends them.
    QTest::addColumn<QStringList>("zz");   // empty: no newZZ

    QTest::newRow("input max") << false << QByteArray("newInputZmax") << 5.0 << 5.0 << 0.0 << 1
                               << QStringList{"5", "0"};
    QTest::newRow("input max unchanged") << false << QByteArray("newInputZmax") << 1.0 << 1.0 << 0.0 << 0
                                         << QStringList{};
    // -3 is below the low limit 0, so the two change places: the range becomes -3..0. That costs
    // two newScale signals but only one newZZ, which carries the final limits.
    QTest::newRow("input max below min swaps") << false << QByteArray("newInputZmax") << -3.0 << 0.0 << -3.0 << 2
                                               << QStringList{"0", "-3"};
    QTest::newRow("input min") << false << QByteArray("newInputZmin") << 0.25 << 1.0 << 0.25 << 1
                               << QStringList{"1", "0.25"};
    QTest::newRow("input min above max swaps") << false << QByteArray("newInputZmin") << 7.0 << 7.0 << 1.0 << 2
                                               << QStringList{"7", "1"};
    // Only the text is rounded to six digits; zmax keeps the full value.
    QTest::newRow("six digits") << false << QByteArray("newInputZmax") << 123456789.0 << 123456789.0 << 0.0 << 1
                                << QStringList{"1.23457e+08", "0"};
    QTest::newRow("auto max ignored without autoScale") << false << QByteArray("newAutoZmax") << 5.0 << 1.0 << 0.0
                                                        << 0 << QStringList{};
    QTest::newRow("auto min ignored without autoScale") << false << QByteArray("newAutoZmin") << -5.0 << 1.0 << 0.0
                                                        << 0 << QStringList{};
    // While the range is automatic a typed limit is refused, but newZZ still sends the limits in
    // force, 1 and 0, and newScale stays silent.
    QTest::newRow("input max with autoScale only re-reports") << true << QByteArray("newInputZmax") << 5.0 << 1.0
                                                              << 0.0 << 0 << QStringList{"1", "0"};
    QTest::newRow("input min with autoScale only re-reports") << true << QByteArray("newInputZmin") << -5.0 << 1.0
                                                              << 0.0 << 0 << QStringList{"1", "0"};
    QTest::newRow("auto max") << true << QByteArray("newAutoZmax") << 5.0 << 5.0 << 0.0 << 1
                              << QStringList{"5", "0"};
    QTest::newRow("auto max unchanged") << true << QByteArray("newAutoZmax") << 1.0 << 1.0 << 0.0 << 0
                                        << QStringList{};
    // An automatic limit swaps like a typed one: a low limit of 2 above the high limit 1 gives the
    // range 1..2.
    QTest::newRow("auto min swaps") << true << QByteArray("newAutoZmin") << 2.0 << 2.0 << 1.0 << 2
                                    << QStringList{"2", "1"};
}

void TestCBar::rangeSlots()
{
    QFETCH(bool, autoScale);
    QFETCH(QByteArray, slot);
    QFETCH(double, value);
    QFETCH(double, zmax);
    QFETCH(double, zmin);
    QFETCH(int, scales);
    QFETCH(QStringList, zz);
    cBar b;
    // Sets the flag itself, since calling setAutoScale would also emit newScale.
    b.autoScale = autoScale;
    QSignalSpy scaleSpy(&b, &cBar::newScale);
    QSignalSpy zzSpy(&b, &cBar::newZZ);
    // The slot is named by the row, and the check fails if no slot of that name takes a double.
    QVERIFY(QMetaObject::invokeMethod(&b, slot.constData(), Q_ARG(double, value)));
    QCOMPARE(b.zmax, zmax);
    QCOMPARE(b.zmin, zmin);
    QCOMPARE(scaleSpy.count(), scales);
    if (zz.isEmpty()) {
        QCOMPARE(zzSpy.count(), 0);
    } else {
        QCOMPARE(zzSpy.count(), 1);
        QCOMPARE(zzSpy.at(0).at(0).toString(), zz.at(0));
        QCOMPARE(zzSpy.at(0).at(1).toString(), zz.at(1));
    }
}

// Switching automatic scaling on and switching it off each announce one new scale, though neither
// changes the limits here.
void TestCBar::setAutoScaleEmits()
{
    cBar b;
    QSignalSpy scaleSpy(&b, &cBar::newScale);
    b.setAutoScale(true);
    QVERIFY(b.autoScale);
    QCOMPARE(scaleSpy.count(), 1);
    b.setAutoScale(false);
    QVERIFY(!b.autoScale);
    QCOMPARE(scaleSpy.count(), 2);
    // Invert takes effect at the next paint and does not announce a new scale.
    b.setInvertCBar(true);
    QCOMPARE(scaleSpy.count(), 2);
}

// Paints the bar into an image whether or not it is shown. The fixed pixel format makes the
// colours read back independent of the screen's format.
static QImage grabBar(cBar &b)
{
    return b.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

namespace {

// Notes that a widget was painted again.
class PaintSeen : public QObject
{
public:
    bool seen = false;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            seen = true;
        // Returning false lets the event go on to the bar. Returning true would swallow the paint.
        return false;
    }
};

} // namespace

// The bar's numbers are drawn from the range: a bar on screen is painted again whenever the range
// changes, however it changes (a typed limit, both limits of a new image, an automatic limit), so it
// never shows the numbers of the range before.
void TestCBar::shownNumbersFollowTheRange_data()
{
    QTest::addColumn<bool>("autoScale");
    QTest::addColumn<QByteArray>("slot");
    QTest::addColumn<double>("value");
    QTest::newRow("typed high limit") << false << QByteArray("newInputZmax") << 5000.0;
    QTest::newRow("typed low limit") << false << QByteArray("newInputZmin") << 300.0;
    QTest::newRow("new image's range") << false << QByteArray("setRange") << 12000.0;
    QTest::newRow("automatic high limit") << true << QByteArray("newAutoZmax") << 7000.0;
    QTest::newRow("automatic low limit") << true << QByteArray("newAutoZmin") << 50.0;
}

void TestCBar::shownNumbersFollowTheRange()
{
    QFETCH(bool, autoScale);
    QFETCH(QByteArray, slot);
    QFETCH(double, value);
    cBar b;
    b.resize(60, 400);
    // The starting range is chosen so that each row's new limit differs from the old one and stays
    // on its own side of the other limit, so no row causes a swap.
    b.setRange(34, 20000);
    b.setAutoScale(autoScale);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    // Deals with the paints caused by showing the bar before the filter is installed. Otherwise
    // one of them could be taken for the repaint under test.
    QCoreApplication::processEvents();
    PaintSeen spy;
    b.installEventFilter(&spy);
    const double before = slot.endsWith("min") ? b.zmin : b.zmax;
    // setRange takes two limits and cannot go through the one-argument call by name. The low limit
    // is a hundredth of the high one, here 120..12000.
    if (slot == "setRange")
        b.setRange(value / 100, value);
    else
        QVERIFY(QMetaObject::invokeMethod(&b, slot.constData(), Q_ARG(double, value)));
    // Makes sure that the range really changed, so that the repaint awaited next has a cause.
    QVERIFY((slot.endsWith("min") ? b.zmin : b.zmax) != before);
    // A repaint may be delivered later by the event loop, so this keeps handling events until one
    // is seen or the wait runs out.
    QTRY_VERIFY(spy.seen);
}

void TestCBar::paintedBar()
{
    // 768 rows for 768 entries: entry i is filled from row 768 - i for two rows; later entries win.
    cBar b;
    b.setFixedSize(20, 768);
    QImage img = grabBar(b);
    QCOMPARE(img.size(), QSize(20, 768));
    // Row 400 is covered by entry 368 (rows 400 and 401) and then by entry 369 (rows 399 and 400),
    // so 369 is what remains.
    QCOMPARE(QColor(img.pixel(10, 400)), b.colors[369]);
    QCOMPARE(QColor(img.pixel(0, 100)), b.colors[669]);
    // Entry 767 starts at row 768 - 767 = 1, so the last colour is looked for in row 1. Row 0
    // holds the top mark line.
    QCOMPARE(QColor(img.pixel(19, 1)), b.colors[767]);
    // Mark lines at the clamped top and bottom rows.
    QCOMPARE(QColor(img.pixel(5, 0)), b.markColor);
    QCOMPARE(QColor(img.pixel(5, 767)), b.markColor);

    b.setInvertCBar(true);
    img = grabBar(b);
    // Inverting leaves the rows where they are and mirrors the table: 767 - 369 = 398.
    QCOMPARE(QColor(img.pixel(10, 400)), b.colors[767 - 369]);
}

void TestCBar::dragTopMark()
{
    cBar b;
    b.setFixedSize(30, 768);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QSignalSpy scaleSpy(&b, &cBar::newScale);

    // The press is near enough to grab the mark without being on it. The mark then goes to the
    // pointer's row, and the 4-row offset is not kept.
    QTest::mousePress(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 4));   // 4 rows below the top mark
    QCOMPARE(b.dragMark, 0);
    QVERIFY(b.mouse.pressed);
    QCOMPARE(b.mouse.pressY, 4);
    // Built by hand so that it carries the held left button and a fractional position; 383.5 is
    // rounded to row 384.
    QMouseEvent move(QEvent::MouseMove, QPointF(15, 383.5), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &move);
    QCOMPARE(b.mouse.y, 384);
    // The top mark now sits at row 384: the table spans twice the bar.
    QCOMPARE(b.topIndex, 1536.0);
    QCOMPARE(b.bottomIndex, 0.0);
    QCOMPARE(scaleSpy.count(), 1);
    QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 384));
    QVERIFY(!b.mouse.pressed);
    QCOMPARE(b.mouse.releaseY, 384);

    // The upper half of the values all take the top colour.
    for (double v : {0.5, 0.6, 0.99, 1.0})
        QCOMPARE(b.colorOf(v), b.colors.back());
    // 0.25 * 1536 = 384, while 0.5 already gives 768 and is limited to the last entry.
    QCOMPARE(b.colorOf(0.25), b.colors[384]);

    QImage img = grabBar(b);
    // Row 100 lies above the mark at row 384, where no table entry is drawn, so it shows the
    // colour for values beyond the table.
    QCOMPARE(QColor(img.pixel(3, 100)), b.aboveColor);
    QCOMPARE(QColor(img.pixel(3, 384)), b.markColor);
    // Row 600 is 168 rows above the bottom, and at 2 entries per row that is entry 336.
    QCOMPARE(QColor(img.pixel(3, 600)), b.colors[336]);

    // A move without a held button drags nothing.
    QMouseEvent free(QEvent::MouseMove, QPointF(15, 100), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &free);
    QCOMPARE(b.topIndex, 1536.0);
    // The count is still the one from the drag, so the free move announced nothing.
    QCOMPARE(scaleSpy.count(), 1);
}

void TestCBar::dragBottomMarkAndPressSelection()
{
    cBar b;
    b.setFixedSize(30, 300);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));

    // Far from both marks: keeps "none grabbed", and a drag then only snaps both marks to whole rows.
    QTest::mousePress(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 150));
    QCOMPARE(b.dragMark, 2);
    QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 150));

    // 10 rows away is not near.
    QTest::mousePress(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 290));
    QCOMPARE(b.dragMark, 2);
    QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 290));

    // The bottom mark is at row 300. Row 291 is 9 rows away and grabs it, where row 290 at a
    // distance of 10 did not.
    QTest::mousePress(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 291));
    QCOMPARE(b.dragMark, 1);
    QMouseEvent move(QEvent::MouseMove, QPointF(15, 200), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &move);
    QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 200));
    // Bottom mark (index 0) at row 200, top mark (768) at row 0: s = 768 / (0 - 200).
    QCOMPARE(b.topIndex, 768.0);
    // s is -3.84 entries per row. The bar's lower edge at row 300 is 100 rows below the mark, so
    // its index is 100 * -3.84 = -384.
    QCOMPARE(b.bottomIndex, -384.0);
    // Brings the coordinate mapping up to date with the new indices before the mark's row is read
    // from it.
    b.updateMapping();
    QCOMPARE(b.coord.toScreenY(b.bottomMark), 200.0);
    // The lowest value now maps to index -384 and is limited to the first entry.
    QCOMPARE(b.colorOf(0), b.colors.front());
    QCOMPARE(b.colorOf(-1), b.colors.front());

    // A later press far from the marks keeps the bottom mark selected.
    QTest::mousePress(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 100));
    QCOMPARE(b.dragMark, 1);
    QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 100));

    // On a short bar where both marks are near a press, the bottom mark wins.
    cBar s;
    s.setFixedSize(30, 12);
    s.show();
    QVERIFY(QTest::qWaitForWindowExposed(&s));
    QTest::mousePress(&s, Qt::LeftButton, Qt::NoModifier, QPoint(15, 6));
    QCOMPARE(s.dragMark, 1);
    // Dragging one mark onto the other changes nothing.
    const double top = s.topIndex, bottom = s.bottomIndex;
    // With both marks on row 0 the slope would be 768 / 0, so the move must leave the indices
    // alone and announce nothing.
    QSignalSpy scaleSpy(&s, &cBar::newScale);
    QMouseEvent onto(QEvent::MouseMove, QPointF(15, 0), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&s, &onto);
    QCOMPARE(s.topIndex, top);
    QCOMPARE(s.bottomIndex, bottom);
    QCOMPARE(scaleSpy.count(), 0);
    QTest::mouseRelease(&s, Qt::LeftButton, Qt::NoModifier, QPoint(15, 0));
}

void TestCBar::makeColorsUndoesStretch()
{
    cBar b;
    b.setFixedSize(30, 768);
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QTest::mousePress(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 0));
    QMouseEvent move(QEvent::MouseMove, QPointF(15, 384), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&b, &move);
    QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, QPoint(15, 384));
    // Confirms that the bar is really stretched, since the reset checked below would otherwise
    // prove nothing.
    QCOMPARE(b.topIndex, 1536.0);

    QSignalSpy scaleSpy(&b, &cBar::newScale);
    // The new table has a different size, so keeping the old marks or merely restoring 768 would
    // fail the checks that follow.
    b.newCBarType(9);
    QCOMPARE(scaleSpy.count(), 1);
    QCOMPARE(b.count, 256);
    QCOMPARE(b.topIndex, 256.0);
    QCOMPARE(b.bottomIndex, 0.0);
    QCOMPARE(b.topMark, 256);
    QCOMPARE(b.bottomMark, 0);
    // 0.5 * 256 = 128: the value is spread over the new table alone, with no trace of the stretch.
    QCOMPARE(b.colorOf(0.5), b.colors[128]);
    // The range itself is not touched by a new table.
    QCOMPARE(b.zmax, 1.0);
}

// The expected size is the old size times the smaller of the width and height ratios, truncated to
// whole points. A maximum of -1 means no cap.
void TestCBar::fitPointSize_data()
{
    QTest::addColumn<QRect>("rect");
    QTest::addColumn<QRect>("measured");
    QTest::addColumn<double>("size");
    QTest::addColumn<int>("fit");
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<int>("expected");
    QTest::newRow("too wide halves") << QRect(0, 0, 100, 20) << QRect(0, 0, 200, 10) << 12.0 << 1 << -1 << 6;
    // The width would allow doubling, but the height ratio 20 / 60 is smaller, so 12 / 3 = 4.
    QTest::newRow("too high") << QRect(0, 0, 100, 20) << QRect(0, 0, 50, 60) << 12.0 << 1 << -1 << 4;
    QTest::newRow("grows into room") << QRect(0, 0, 100, 40) << QRect(0, 0, 50, 10) << 12.0 << 1 << -1 << 24;
    QTest::newRow("whole points, truncated") << QRect(0, 0, 30, 10) << QRect(0, 0, 90, 5) << 10.0 << 1 << -1 << 3;
    // The text could grow to 24 points, as in the row above it without a cap, and is held at 9.
    QTest::newRow("cap wins") << QRect(0, 0, 100, 40) << QRect(0, 0, 50, 10) << 12.0 << 1 << 9 << 9;
    QTest::newRow("cap larger loses") << QRect(0, 0, 100, 20) << QRect(0, 0, 200, 10) << 12.0 << 1 << 20 << 6;
    QTest::newRow("no fit keeps size") << QRect(0, 0, 100, 20) << QRect(0, 0, 200, 10) << 12.0 << 0 << -1 << 12;
    // Empty text measures 0 by 0, which cannot be divided by, so the size stays as given.
    QTest::newRow("empty text keeps size") << QRect(0, 0, 100, 20) << QRect(0, 0, 0, 0) << 12.0 << 1 << -1 << 12;
    // A rectangle without width contributes a factor of 1 rather than 0. The height would allow 2,
    // so 1 is the smaller and the size stays 12.
    QTest::newRow("zero width counts 1") << QRect(0, 0, 0, 20) << QRect(0, 0, 50, 10) << 12.0 << 1 << -1 << 12;
    QTest::newRow("zero width, tall text") << QRect(0, 0, 0, 20) << QRect(0, 0, 50, 40) << 12.0 << 1 << -1 << 6;
    // The ratio 1 / 500 gives 0.024 points, which truncates to 0 and is raised to 1, as a font
    // needs a positive size.
    QTest::newRow("never below one point") << QRect(0, 0, 1, 1) << QRect(0, 0, 500, 50) << 12.0 << 1 << -1 << 1;
}

void TestCBar::fitPointSize()
{
    QFETCH(QRect, rect);
    QFETCH(QRect, measured);
    QFETCH(double, size);
    QFETCH(int, fit);
    QFETCH(int, maxSize);
    QFETCH(int, expected);
    // The leading :: is needed because this test slot has the same name and would otherwise hide
    // the function under test.
    QCOMPARE(::fitPointSize(rect, measured, size, fit, maxSize), expected);
}

void TestCBar::fitTextDraws()
{
    QImage img(300, 100, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before dark pixels can be counted as
    // ink.
    img.fill(Qt::white);
    QPainter p(&img);
    QFont big;
    big.setPointSize(72);
    p.setFont(big);
    p.setPen(Qt::black);
    const QRect rect(20, 30, 120, 20);
    fitText(&p, rect, big, Qt::AlignLeft | Qt::AlignVCenter, 1, QStringLiteral("-1e+300"), -1);
    // The smaller font is used only for the drawing; the painter has its 72-point font again
    // afterwards.
    QCOMPARE(p.font().pointSize(), 72);
    // Painting is finished before the pixels are read.
    p.end();
    // The 72-point text was shrunk into the rectangle: ink inside, nothing far outside.
    int inside = 0, outside = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (qGray(img.pixel(x, y)) < 128)
                (rect.adjusted(-2, -2, 2, 2).contains(x, y) ? inside : outside)++;
    // Without this check, drawing nothing at all would pass, since there would be no ink outside
    // either.
    QVERIFY(inside > 0);
    QCOMPARE(outside, 0);
}

// Supplies main with the application object that widgets need. The .moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestCBar)
#include "tst_cbar.moc"
