// The processing panel's analysis choices and what a viewer reports: the box a Shift drag draws is
// the box searched, a search that finds nothing reads "not found" and has no value, and a station's
// defaults reach every viewer.
#include "GVBase.h"
#include "GView.h"
#include "ImgFixture.h"
#include "MouseInput.h"
#include "NoiseThreshold.h"
#include "ProcessPanel.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

using PixelFn = std::function<uint32_t(int, int)>;

uint32_t spot(int x, int y, double sx, double sy)
{
    const double d2 = (x - sx) * (x - sx) + (y - sy) * (y - sy);
    return uint32_t(800.0 * std::exp(-d2 / (2 * 1.5 * 1.5)));
}

// Background 10, a ring at (100, 96) r 50 and spots at (170, 30) and (30, 170).
uint32_t scene(int x, int y)
{
    const double r = std::hypot(x - 100.0, y - 96.0);
    return uint32_t(10.0 + 200.0 * std::exp(-0.5 * std::pow((r - 50.0) / 1.2, 2))) + spot(x, y, 170, 30)
           + spot(x, y, 30, 170);
}

uint32_t flat(int, int) { return 10; }

} // namespace

class TestGVProcessing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void cleanup() { ProcessPanel::setStationDefaults(StationDefaults()); }
    void quickDragSearchesTheDrawnBox();
    void nothingFoundHasNoValue_data();
    void nothingFoundHasNoValue();
    void choicesAndStationDefaults();

private:
    QString makeFile(const QString &name, int w, int h, const PixelFn &f)
    {
        const QString path = dir.filePath(name);
        std::vector<uint32_t> px(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                px[size_t(y) * size_t(w) + size_t(x)] = f(x, y);
        return writeImg(path, w, h, px) ? path : QString();
    }
    static void settle(GVBase &v)
    {
        v.resize(1100, 800);
        v.show();
        QVERIFY(QTest::qWaitForWindowExposed(&v));
        v.findChild<GView *>(QStringLiteral("MView"))->grab();
    }
    static QPoint centreOf(const GVBase &v, int x, int y)
    {
        return QPoint(int(v.mainCoord().toScreenX(x + 0.5)), int(v.mainCoord().toScreenY(y + 0.5)));
    }
    static QString text(const GVBase &v, const char *name)
    {
        return v.findChild<QLineEdit *>(QString::fromLatin1(name))->text();
    }
    QTemporaryDir dir;
};

// A Shift drag released before any paint: the search must take the box just drawn, not the one the
// last paint left (the first spot's).
void TestGVProcessing::quickDragSearchesTheDrawnBox()
{
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("scene.img"), 200, 200, scene)});
    settle(v);
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
    v.findChild<QRadioButton *>(QStringLiteral("FindASpot"))->setChecked(true);
    v.findChild<QRadioButton *>(QStringLiteral("SOinSelectedBox"))->setChecked(true);
    GView *mv = v.findChild<GView *>(QStringLiteral("MView"));

    drag(mv, centreOf(v, 155, 15), centreOf(v, 185, 45), Qt::LeftButton, Qt::ShiftModifier);
    mv->grab();
    QVERIFY2(std::hypot(v.imgData().spot.x - 170, v.imgData().spot.y - 30) < 2, qPrintable(text(v, "ObjectPositionAndSize")));

    drag(mv, centreOf(v, 15, 155), centreOf(v, 45, 185), Qt::LeftButton, Qt::ShiftModifier);
    const RectD drawn = v.regionRect();
    // The box just drawn (to a pixel of the view's mapping), already at its release.
    QVERIFY2(std::abs(drawn.x - 15) <= 1 && std::abs(drawn.y - 155) <= 1 && std::abs(drawn.w - 30) <= 1
                 && std::abs(drawn.h - 30) <= 1,
             qPrintable(QStringLiteral("%1 %2 %3 %4").arg(drawn.x).arg(drawn.y).arg(drawn.w).arg(drawn.h)));
    const ObjectFit s = v.imgData().spot;
    QVERIFY2(std::hypot(s.x - 30, s.y - 170) < 2, qPrintable(text(v, "ObjectPositionAndSize")));
}

void TestGVProcessing::nothingFoundHasNoValue_data()
{
    QTest::addColumn<bool>("ring");
    QTest::addColumn<int>("fit");
    for (bool ring : {true, false})
        for (int fit : {0, 1})
            QTest::addRow("%s, %s", ring ? "ring" : "spot", fit ? "Robust" : "3 points") << ring << fit;
}

// An image without any object: the read-outs say so and the value is not a number (the bus answers
// it with its refusal); the next image with the object, followed "near by Last Object", is found.
void TestGVProcessing::nothingFoundHasNoValue()
{
    QFETCH(bool, ring);
    QFETCH(int, fit);
    GVBase v;
    v.findChild<QComboBox *>(QStringLiteral("ObjectFitMode"))->setCurrentIndex(fit);
    v.findChild<QRadioButton *>(ring ? "FindARing" : "FindASpot")->setChecked(true);
    v.loadImgs({makeFile(QStringLiteral("flat.img"), 200, 200, flat), makeFile(QStringLiteral("scene2.img"), 200, 200, scene)});
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
    QCOMPARE(text(v, "ObjectPositionAndSize"), QStringLiteral("not found"));
    QCOMPARE(text(v, "ObjectVal"), QStringLiteral("not found"));
    QVERIFY(std::isnan(v.currentValue()));
    QCOMPARE(ring ? v.lastRingThickness() : v.lastSpotThickness(), -1.0);

    v.next();
    QVERIFY(text(v, "ObjectVal") != QStringLiteral("not found"));
    QVERIFY(std::isfinite(v.currentValue()));
    // (A three-point circle starts from the brightest pixel, here a spot: only Robust lands on the ring.)
    if (ring && fit == 1)
        QVERIFY2(std::hypot(v.lastRing().x - 100, v.lastRing().y - 96) < 2 && std::abs(v.lastRing().r - 50) < 2,
                 qPrintable(text(v, "ObjectPositionAndSize")));
    QVERIFY((ring ? v.lastRingThickness() : v.lastSpotThickness()) > 0);
}

void TestGVProcessing::choicesAndStationDefaults()
{
    {
        GVBase v;
        auto *fit = v.findChild<QComboBox *>(QStringLiteral("ObjectFitMode"));
        auto *mode = v.findChild<QComboBox *>(QStringLiteral("ThresholdMode"));
        auto *k = v.findChild<QLineEdit *>(QStringLiteral("NoiseK"));
        QVERIFY(fit && mode && k);
        QCOMPARE(fit->count(), 2);
        QCOMPARE(fit->itemText(0), QStringLiteral("3 points"));
        QCOMPARE(fit->itemText(1), QStringLiteral("Robust"));
        QCOMPARE(fit->currentIndex(), 0);
        QCOMPARE(mode->itemText(0), QStringLiteral("value"));
        QCOMPARE(mode->itemText(1), QStringLiteral("k × noise"));
        QCOMPARE(mode->currentIndex(), 0);
        QCOMPARE(k->text(), QStringLiteral("5"));
        for (QWidget *w : {static_cast<QWidget *>(fit), static_cast<QWidget *>(mode), static_cast<QWidget *>(k)})
            QVERIFY(!w->toolTip().isEmpty());
        QVERIFY(!v.findChild<QLineEdit *>(QStringLiteral("Threshold"))->isReadOnly());
        QVERIFY(v.findChild<QRadioButton *>(QStringLiteral("SumOrigSubSm2"))->isChecked());
    }

    GVBase before;
    QStringList problems;
    const QMap<QString, QString> cfg{{QStringLiteral("OBJECT_FIT"), QStringLiteral("robust")},
                                     {QStringLiteral("THRESHOLD_MODE"), QStringLiteral("NOISE")},
                                     {QStringLiteral("NOISE_K"), QStringLiteral("4")},
                                     {QStringLiteral("SUM_KIND"), QStringLiteral("A-BORDER")}};
    ProcessPanel::setStationDefaults(
        StationDefaults::fromKeys([&cfg](const QString &key) { return cfg.value(key); }, &problems));
    QVERIFY(problems.isEmpty());
    GVBase after;
    for (GVBase *v : {&before, &after}) {
        QCOMPARE(v->findChild<QComboBox *>(QStringLiteral("ObjectFitMode"))->currentIndex(), 1);
        QCOMPARE(v->findChild<QComboBox *>(QStringLiteral("ThresholdMode"))->currentIndex(), 1);
        QCOMPARE(text(*v, "NoiseK"), QStringLiteral("4"));
        QVERIFY(v->findChild<QRadioButton *>(QStringLiteral("SumOrigSubBorder"))->isChecked());
        QVERIFY(v->findChild<QLineEdit *>(QStringLiteral("Threshold"))->isReadOnly());
    }
    // The threshold field shows the value that was used.
    after.loadImgs({makeFile(QStringLiteral("scene3.img"), 200, 200, scene)});
    after.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
    NoiseThreshold th;
    const double used = th.of(after.imgData().subtracted, 4);
    QCOMPARE(text(after, "Threshold"), QString::number(used, 'g', 4));
    QVERIFY(used != 2);

    // Values that are not a choice are reported and leave the default.
    const QMap<QString, QString> bad{{QStringLiteral("OBJECT_FIT"), QStringLiteral("best")},
                                     {QStringLiteral("NOISE_K"), QStringLiteral("many")}};
    const StationDefaults d = StationDefaults::fromKeys([&bad](const QString &key) { return bad.value(key); }, &problems);
    QCOMPARE(problems.size(), 2);
    QCOMPARE(int(d.fit), int(ObjectOptions::Fit::ThreePoints));
    QCOMPARE(d.noiseK, 5.0);
}

QTEST_MAIN(TestGVProcessing)
#include "tst_gvprocessing.moc"
