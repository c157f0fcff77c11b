// The viewer's analysis on the worker: an image is shown at once, what its run adds follows when the
// run has finished and only over that image, a newer image replaces the one waiting, a control change
// runs the shown image again, and a sweep records each file's own value.
#include "GVBase.h"
#include "ImgFixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// 200 x 200, background 10, a ring of the given centre, radius and height.
QString ringFile(const QTemporaryDir &dir, const QString &name, double cx, double cy, double r, double peak)
{
    std::vector<uint32_t> px;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x) {
            const double d = std::hypot(x - cx, y - cy) - r;
            px.push_back(uint32_t(10.0 + peak * std::exp(-0.5 * (d / 1.5) * (d / 1.5))));
        }
    const QString path = dir.filePath(name);
    return writeImg(path, 200, 200, px) ? path : QString();
}

QRadioButton *radio(GVBase &v, const char *name)
{
    return v.findChild<QRadioButton *>(QLatin1String(name));
}

QString text(GVBase &v, const char *name)
{
    return v.findChild<QLineEdit *>(QLatin1String(name))->text();
}

// A viewer set up alike for every case: processing on, the ring searched in the box (the whole image),
// so that no case depends on the rings found before, and the mask drawn, which shows a run's planes.
void processing(GVBase &v, bool on = true)
{
    radio(v, "SOinSelectedBox")->setChecked(true);
    radio(v, "MaskBackground")->setChecked(true);
    radio(v, "ProcessData")->setChecked(on);
}

// What a viewer that analyses at once shows for one file.
struct Reference
{
    QImage picture;
    double value = 0;
    QString objectVal;
    std::vector<std::vector<double>> planes;
};

Reference referenceOf(const QString &path, bool processed = true, const QString &threshold = QString())
{
    GVBase r;
    processing(r, processed);
    if (!threshold.isEmpty())
        r.findChild<QLineEdit *>(QStringLiteral("Threshold"))->setText(threshold);
    r.loadImgs({path});
    Reference out;
    out.picture = r.picture();
    out.value = r.currentValue();
    out.objectVal = text(r, "ObjectVal");
    const ImgData &d = r.imgData();
    for (const ImgPlane *p : {&d.smoothed, &d.areaMin, &d.smoothed2, &d.subtracted, &d.mask, &d.labels, &d.sumUpArea})
        out.planes.push_back(p->values);
    return out;
}

std::vector<std::vector<double>> planesOf(GVBase &v)
{
    const ImgData &d = v.imgData();
    std::vector<std::vector<double>> out;
    for (const ImgPlane *p : {&d.smoothed, &d.areaMin, &d.smoothed2, &d.subtracted, &d.mask, &d.labels, &d.sumUpArea})
        out.push_back(p->values);
    return out;
}

} // namespace

class TstGVAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void shownAtOnceResultsFollow();
    void overlayOnlyOverItsOwnImage();
    void newestWaitingImageWins();
    void controlChangeRunsShownImageAgain();
    void sweepRecordsEachFilesValue();
    void overlaysOverTheShownColours_data();
    void overlaysOverTheShownColours();

private:
    QTemporaryDir dir;
};

void TstGVAnalysis::shownAtOnceResultsFollow()
{
    const QString a = ringFile(dir, QStringLiteral("a.img"), 100, 96, 50, 200);
    const Reference plain = referenceOf(a, false), done = referenceOf(a);
    QVERIFY(plain.picture != done.picture);   // the ring's overlay shows

    GVBase v;
    v.setAnalysisInlineLimit(0);
    processing(v);
    QSignalSpy analysed(&v, &GVBase::analysed);
    v.loadImgs({a});
    // Shown at once, nothing of the run yet; the value is not this image's before its run.
    QVERIFY(v.imageShown());
    QVERIFY(v.analysing());
    QCOMPARE(v.picture(), plain.picture);
    QCOMPARE(v.valueImage(), uint64_t(0));
    QCOMPARE(v.currentValue(), 0.0);

    QTRY_VERIFY_WITH_TIMEOUT(!v.analysing(), 20000);
    QCOMPARE(analysed.count(), 1);
    QCOMPARE(analysed.at(0).at(0).toULongLong(), v.imageNumber());
    QCOMPARE(v.valueImage(), v.imageNumber());
    QCOMPARE(v.picture(), done.picture);
    QCOMPARE(v.currentValue(), done.value);
    QCOMPARE(text(v, "ObjectVal"), done.objectVal);
    QVERIFY(v.findChild<QLineEdit *>(QStringLiteral("ObjectVal"))->toolTip().contains(QLatin1String("a.img")));
    QVERIFY(planesOf(v) == done.planes);
}

void TstGVAnalysis::overlayOnlyOverItsOwnImage()
{
    const QString a = ringFile(dir, QStringLiteral("own_a.img"), 100, 96, 50, 200);
    const QString b = ringFile(dir, QStringLiteral("own_b.img"), 80, 110, 35, 300);
    const Reference doneA = referenceOf(a), plainB = referenceOf(b, false), doneB = referenceOf(b);

    GVBase v;
    v.setAnalysisInlineLimit(0);
    processing(v);
    v.loadImgs({a, b});
    QVERIFY(v.analysing());
    v.next();   // b is shown while a's run is under way
    QCOMPARE(v.picture(), plainB.picture);

    // When a's run finishes, b is still shown without any overlay; the value published is a's.
    QList<QImage> pictures;
    QList<double> valuesSeen;
    QList<uint64_t> valueImages;
    connect(&v, &GVBase::analysed, this, [&](quint64) {
        pictures << v.picture();
        valuesSeen << v.currentValue();
        valueImages << v.valueImage();
    });
    QTRY_VERIFY_WITH_TIMEOUT(!v.analysing(), 20000);
    QCOMPARE(pictures.size(), 2);
    QCOMPARE(pictures.at(0), plainB.picture);
    QCOMPARE(valuesSeen.at(0), doneA.value);
    QCOMPARE(valueImages.at(0), v.imageNumber() - 1);
    // Then b's own run: its overlay over b, its value.
    QCOMPARE(pictures.at(1), doneB.picture);
    QCOMPARE(valuesSeen.at(1), doneB.value);
    QCOMPARE(valueImages.at(1), v.imageNumber());
    QVERIFY(planesOf(v) == doneB.planes);
}

void TstGVAnalysis::newestWaitingImageWins()
{
    const QStringList files{ringFile(dir, QStringLiteral("n0.img"), 100, 96, 50, 200),
                            ringFile(dir, QStringLiteral("n1.img"), 90, 100, 40, 250),
                            ringFile(dir, QStringLiteral("n2.img"), 110, 90, 45, 150),
                            ringFile(dir, QStringLiteral("n3.img"), 95, 105, 55, 220)};
    const Reference last = referenceOf(files.last());

    GVBase v;
    v.setAnalysisInlineLimit(0);
    processing(v);
    QSignalSpy analysed(&v, &GVBase::analysed);
    v.loadImgs(files);
    const uint64_t first = v.imageNumber();
    // Three more images while the first run is under way: each replaces the one waiting.
    v.next();
    v.next();
    v.next();
    QTRY_VERIFY_WITH_TIMEOUT(!v.analysing(), 20000);
    QCOMPARE(analysed.count(), 2);
    QCOMPARE(analysed.at(0).at(0).toULongLong(), first);
    QCOMPARE(analysed.at(1).at(0).toULongLong(), first + 3);
    QCOMPARE(v.picture(), last.picture);
    QCOMPARE(v.currentValue(), last.value);

    // A viewer closed with a run under way waits for it and leaves nothing behind.
    auto *gone = new GVBase;
    gone->setAnalysisInlineLimit(0);
    processing(*gone);
    gone->loadImgs({files.first()});
    QVERIFY(gone->analysing());
    delete gone;
    QTest::qWait(50);
}

void TstGVAnalysis::controlChangeRunsShownImageAgain()
{
    const QString a = ringFile(dir, QStringLiteral("c.img"), 100, 96, 50, 200);
    const Reference before = referenceOf(a), after = referenceOf(a, true, QStringLiteral("150"));
    QVERIFY(before.value != after.value);

    GVBase v;
    v.setAnalysisInlineLimit(0);
    processing(v);
    v.loadImgs({a});
    QTRY_VERIFY_WITH_TIMEOUT(!v.analysing(), 20000);
    QCOMPARE(v.currentValue(), before.value);

    QSignalSpy analysed(&v, &GVBase::analysed);
    auto *th = v.findChild<QLineEdit *>(QStringLiteral("Threshold"));
    th->setText(QStringLiteral("150"));
    emit th->editingFinished();
    // The run of the same image keeps what is shown and the value until it has finished.
    QVERIFY(v.analysing());
    QCOMPARE(v.picture(), before.picture);
    QCOMPARE(v.currentValue(), before.value);
    // A second change during the run is taken when the next run starts: one more run, not two.
    th->setText(QStringLiteral("150"));
    emit th->editingFinished();
    QTRY_VERIFY_WITH_TIMEOUT(!v.analysing(), 20000);
    QCOMPARE(analysed.count(), 2);
    QCOMPARE(v.currentValue(), after.value);
    QCOMPARE(v.picture(), after.picture);
    QVERIFY(planesOf(v) == after.planes);
}

void TstGVAnalysis::sweepRecordsEachFilesValue()
{
    QStringList files;
    QList<double> expected;
    for (int k = 0; k < 5; ++k) {
        files << ringFile(dir, QStringLiteral("sweep%1.img").arg(k), 100, 96, 40 + 4 * k, 120 + 40 * k);
        expected << referenceOf(files.last()).value;
    }
    QCOMPARE(QSet<double>(expected.begin(), expected.end()).size(), 5);

    GVBase v;
    v.setAnalysisInlineLimit(0);
    processing(v);
    v.resize(1100, 800);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.loadImgs(files);
    v.findChild<QPushButton *>(QStringLiteral("Sweep"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(!v.fileList().sweeping && !v.analysing(), 30000);
    QCOMPARE(v.fileList().currentIndex, 4);
    // One value per file but the last, each that file's own.
    QCOMPARE(v.fileValues().size(), size_t(4));
    for (int k = 0; k < 4; ++k)
        QCOMPARE(v.fileValues().at(size_t(k)), expected.at(k));
    QCOMPARE(v.currentValue(), expected.at(4));
}

void TstGVAnalysis::overlaysOverTheShownColours_data()
{
    QTest::addColumn<int>("mapChangedMeanwhile");
    QTest::newRow("colours as shown") << -1;
    QTest::newRow("colour map changed during the run") << 5;
}

void TstGVAnalysis::overlaysOverTheShownColours()
{
    // Without the mask the finished run only draws its overlays over the picture shown at once; the
    // result must be the picture a full rendering gives, also when the colours changed in between.
    QFETCH(int, mapChangedMeanwhile);
    const QString a = ringFile(dir, QStringLiteral("colours.img"), 100, 96, 50, 200);
    const auto setUp = [](GVBase &v) {
        radio(v, "SOinSelectedBox")->setChecked(true);
        radio(v, "ShowSumUpA")->setChecked(true);
        radio(v, "ProcessData")->setChecked(true);
    };
    GVBase ref;
    setUp(ref);
    if (mapChangedMeanwhile >= 0)
        ref.findChild<QSpinBox *>(QStringLiteral("CType"))->setValue(mapChangedMeanwhile);
    ref.loadImgs({a});

    GVBase v;
    v.setAnalysisInlineLimit(0);
    setUp(v);
    v.loadImgs({a});
    QVERIFY(v.analysing());
    if (mapChangedMeanwhile >= 0)
        v.findChild<QSpinBox *>(QStringLiteral("CType"))->setValue(mapChangedMeanwhile);
    QTRY_VERIFY_WITH_TIMEOUT(!v.analysing(), 20000);
    QCOMPARE(v.picture(), ref.picture());
}

QTEST_MAIN(TstGVAnalysis)
#include "tst_gvanalysis.moc"
