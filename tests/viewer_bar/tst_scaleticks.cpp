// The colour bar's numbers: round values on a linear bar, decades on a logarithmic one, each at its
// place along the bar; the value a dragged mark stands for on each scale; the numbers painted.
#include "ScaleTicks.h"
#include "cBar.h"

#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(std::vector<double>)

class TstScaleTicks : public QObject
{
    Q_OBJECT

private slots:
    void ticks_data();
    void ticks();
    void labels_data();
    void labels();
    void markValues_data();
    void markValues();
    void numbersPainted();
};

void TstScaleTicks::ticks_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<bool>("log");
    QTest::addColumn<int>("most");
    QTest::addColumn<std::vector<double>>("values");
    QTest::newRow("0 to 1000") << 0.0 << 1000.0 << false << 6 << std::vector<double>{0, 200, 400, 600, 800, 1000};
    QTest::newRow("34 to 117") << 34.0 << 117.0 << false << 6 << std::vector<double>{40, 60, 80, 100};
    QTest::newRow("across zero") << -0.3 << 0.25 << false << 8 << std::vector<double>{-0.3, -0.2, -0.1, 0, 0.1, 0.2};
    QTest::newRow("log, four decades") << 1.0 << 1e4 << true << 8 << std::vector<double>{1, 10, 100, 1000, 10000};
    QTest::newRow("log, one decade and a half") << 3.0 << 50.0 << true << 10 << std::vector<double>{5, 10, 20, 50};
    QTest::newRow("nothing to show") << 5.0 << 5.0 << false << 6 << std::vector<double>{};
    QTest::newRow("log of nothing positive") << -1.0 << 5.0 << true << 6 << std::vector<double>{};
}

void TstScaleTicks::ticks()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(bool, log);
    QFETCH(int, most);
    QFETCH(std::vector<double>, values);
    const std::vector<ScaleTick> t = scaleTicks(low, high, log, most);
    QCOMPARE(int(t.size()), int(values.size()));
    for (size_t i = 0; i < t.size(); ++i) {
        QVERIFY2(std::abs(t[i].value - values[i]) <= 1e-9 * std::max(1.0, std::abs(values[i])),
                 qPrintable(QString::number(t[i].value)));
        const double place = log ? std::log(t[i].value / low) / std::log(high / low) : (t[i].value - low) / (high - low);
        QVERIFY(std::abs(t[i].place - place) < 1e-9);
        QVERIFY(t[i].place >= -1e-9 && t[i].place <= 1 + 1e-9);
    }
}

// The numbers read as one scale: one notation for all ticks of a bar (never "1e+04" beside "8000"),
// each giving its tick's value back, plain wherever the values allow it.
void TstScaleTicks::labels_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<bool>("log");
    QTest::addColumn<int>("most");
    QTest::addColumn<bool>("plain");
    QTest::newRow("thousands up to tens of thousands") << 34.0 << 20120.0 << false << 12 << true;
    QTest::newRow("0 to 1000") << 0.0 << 1000.0 << false << 6 << true;
    QTest::newRow("across zero") << -0.3 << 0.25 << false << 8 << true;
    QTest::newRow("log, four decades") << 1.0 << 1e4 << true << 8 << true;
    QTest::newRow("log, nine decades") << 1.0 << 1e9 << true << 12 << false;
    QTest::newRow("millions") << 0.0 << 2.5e7 << false << 8 << false;
    QTest::newRow("millionths") << 1e-6 << 5e-6 << false << 6 << false;
}

void TstScaleTicks::labels()
{
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(bool, log);
    QFETCH(int, most);
    QFETCH(bool, plain);
    const std::vector<ScaleTick> t = scaleTicks(low, high, log, most);
    QVERIFY(t.size() >= 2);
    const QStringList texts = scaleTickLabels(t);
    QCOMPARE(texts.size(), int(t.size()));
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(texts[i].contains(QLatin1Char('e')), !plain);
        bool ok = false;
        const double back = texts[i].toDouble(&ok);
        QVERIFY(ok);
        QVERIFY2(std::abs(back - t[size_t(i)].value) <= 1e-9 * std::abs(t[size_t(i)].value), qPrintable(texts[i]));
    }
}

void TstScaleTicks::markValues_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<int>("mark");
    QTest::addColumn<double>("value");
    // Range 0 .. 65536 (smallest positive value 1) over the 768 colours of type 0, no stretch.
    QTest::newRow("linear, half way") << int(cBar::Linear) << 384 << 32768.0;
    QTest::newRow("square root, half way is a quarter") << int(cBar::SquareRoot) << 384 << 16384.0;
    QTest::newRow("logarithmic, half way is 256") << int(cBar::Logarithmic) << 384 << 256.0;
    QTest::newRow("logarithmic, the bottom is the smallest positive value") << int(cBar::Logarithmic) << 0 << 1.0;
}

void TstScaleTicks::markValues()
{
    QFETCH(int, scale);
    QFETCH(int, mark);
    QFETCH(double, value);
    cBar b;
    b.setRange(0, 65536);
    b.setSmallestPositive(1);
    b.setScale(scale);
    QVERIFY(std::abs(b.markValue(mark) - value) < 1e-9 * value + 1e-12);
    // The mark's value takes the mark's colour.
    if (mark > 0)
        QCOMPARE(b.colorOf(value * (1 + 1e-9)), b.colors[size_t(mark)]);
}

void TstScaleTicks::numbersPainted()
{
    cBar b;
    b.resize(120, 400);
    b.newCBarType(13);   // grey: the plates behind the numbers show against the dark end
    b.setRange(0, 1000);
    const QImage img = b.grab().toImage();
    // The left of the bar keeps the table's colours, darker downwards; the right edge carries light
    // plates with ink.
    QCOMPARE(QColor(img.pixel(5, 200)), b.colorOf(500));
    QVERIFY(QColor(img.pixel(5, 390)).lightness() < 20);
    int plate = 0;
    for (int y = 0; y < 400; ++y) {
        const QColor c(img.pixel(110, y));
        if (c.lightness() > 150 && std::abs(c.red() - c.green()) < 3)
            ++plate;
    }
    QVERIFY2(plate > 40, qPrintable(QString::number(plate)));
}

QTEST_MAIN(TstScaleTicks)
#include "tst_scaleticks.moc"
