// The analysis worker: a run on the pool gives what ProcessRun gives on the same image and controls,
// its state moves to the viewer's analysis without copies, and the memory the two hold between them
// for the groups stays within what one analysis may hold, over images whose giant group changes its
// number.
#include "AnalysisWorker.h"
#include "ImgData.h"
#include "ProcessRun.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// 300 x 260, background 10, a ring.
std::vector<double> ringImage()
{
    std::vector<double> v;
    for (int y = 0; y < 260; ++y)
        for (int x = 0; x < 300; ++x) {
            const double d = std::hypot(x - 150.0, y - 120.0) - 80.0;
            v.push_back(std::floor(10.0 + 250.0 * std::exp(-0.5 * d * d / 2.0)));
        }
    return v;
}

} // namespace

class TstAnalysisWorker : public QObject
{
    Q_OBJECT

private slots:
    void runGivesWhatProcessRunGives_data();
    void runGivesWhatProcessRunGives();
    void groupMemoryBoundedOverImages();
};

void TstAnalysisWorker::runGivesWhatProcessRunGives_data()
{
    QTest::addColumn<qint64>("inlineLimit");
    QTest::newRow("on the pool") << qint64(0);
    QTest::newRow("at once") << qint64(std::numeric_limits<int64_t>::max());
}

void TstAnalysisWorker::runGivesWhatProcessRunGives()
{
    QFETCH(qint64, inlineLimit);
    const std::vector<double> image = ringImage();
    const int w = 300, h = 260;
    ProcessSettings settings;
    settings.inSelectedBox = true;

    ImgData direct;
    direct.setImage(image, w, h);
    ObjectTrack ring, spot;
    ProcessRun run;
    const ProcessRun::Outcome expected = run.run(direct, settings, SearchRect{}, ring, spot);
    QVERIFY(expected.found);

    AnalysisWorker worker;
    worker.setInlineLimit(inlineLimit);
    std::vector<double> buffer = image;
    worker.setJobSource([&](AnalysisWorker::Job &job) {
        job.image = 7;
        job.values = buffer.data();
        job.width = w;
        job.height = h;
        job.settings = settings;
        return true;
    });
    ImgData shown;
    shown.setImage(image, w, h);
    QSignalSpy finished(&worker, &AnalysisWorker::finished);
    connect(&worker, &AnalysisWorker::finished, this, [&] { AnalysisWorker::takeResults(worker.state(), shown); });
    worker.request();
    // The run works on its own copy: once it has it, the caller's values may change.
    worker.waitForInput();
    std::fill(buffer.begin(), buffer.end(), 0.0);
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
    QVERIFY(!worker.pending());
    QCOMPARE(finished.at(0).at(0).toULongLong(), 7ull);
    const AnalysisWorker::Outcome &out = worker.outcome();
    QVERIFY(out.completed);
    QCOMPARE(out.run.sum, expected.sum);
    QCOMPARE(out.run.object.x, expected.object.x);
    QCOMPARE(out.run.object.r, expected.object.r);
    QCOMPARE(out.ring.thickness, ring.thickness);
    for (int i = 1; i < direct.planes.size(); ++i)
        QVERIFY2(shown.planes[i]->values == direct.planes[i]->values, qPrintable(QStringLiteral("plane %1").arg(i)));
    QCOMPARE(shown.groupTable.size(), direct.groupTable.size());
    QCOMPARE(worker.state().groups.size(), direct.groups.size());
    QCOMPARE(shown.ringSum, direct.ringSum);
}

void TstAnalysisWorker::groupMemoryBoundedOverImages()
{
    // Each image: k single pixels in row 0, then a giant group from row 2 down, so that the giant
    // group has another number every time. With the box steps copying (half widths 0) and no
    // background taken off, the groups are exactly those pixels.
    const int w = 240, h = 200;
    const size_t onePlaneOfPoints = size_t(w) * size_t(h) * sizeof(Point3);
    ProcessSettings settings;
    settings.smoothRange = settings.backGRange = settings.smoothRange2 = 0;
    settings.subtractFactor = 0;
    settings.threshold = 0.5;
    std::vector<double> image(size_t(w * h));
    int k = 0;
    AnalysisWorker worker;
    worker.setInlineLimit(0);
    worker.setJobSource([&](AnalysisWorker::Job &job) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image[size_t(y * w + x)] = (y == 0 && x % 2 == 0 && x / 2 < k) || y >= 2 ? 1.0 : 0.0;
        job.image = uint64_t(k + 1);
        job.values = image.data();
        job.width = w;
        job.height = h;
        job.settings = settings;
        return true;
    });
    ImgData shown;
    shown.setImage(image, w, h);
    int done = 0;
    connect(&worker, &AnalysisWorker::finished, this, [&] {
        AnalysisWorker::takeResults(worker.state(), shown);
        ++done;
    });
    size_t first = 0, most = 0;
    for (k = 0; k < 16; ++k) {
        AnalysisWorker::lendPlanes(shown, worker.state());
        worker.request();
        QTRY_COMPARE_WITH_TIMEOUT(done, k + 1, 20000);
        QCOMPARE(int(shown.groupTable.size()), k + 1);
        const size_t held = shown.retainedGroupBytes() + worker.state().retainedGroupBytes();
        if (k == 0)
            first = held;
        most = std::max(most, held);
        QVERIFY2(held <= 3 * onePlaneOfPoints,
                 qPrintable(QStringLiteral("image %1: %2 bytes held, one image's lists %3").arg(k).arg(held).arg(onePlaneOfPoints)));
    }
    QVERIFY2(most <= 2 * first, qPrintable(QStringLiteral("first %1, most %2").arg(first).arg(most)));
}

QTEST_GUILESS_MAIN(TstAnalysisWorker)
#include "tst_analysisworker.moc"
