// The live integration as a viewer uses it: patterns made on other threads for every image, plans
// rebuilt when anything changes, patterns saved beside the saved images; and the pattern view.
#include "GVBase.h"
#include "IntegrationSettings.h"
#include "LiveIntegration.h"
#include "MaskOverlay.h"
#include "RawImg.h"
#include "PatternView.h"
#include "PatternWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

const char kPoni[] = "poni_version: 2\nDetector: Detector\nDetector_config: {\"pixel1\": 0.0001, \"pixel2\": 0.0001}\n"
                     "Distance: 0.05\nPoni1: 0.0021\nPoni2: 0.0032\nRot1: 0.01\nRot2: 0.02\nRot3: 0\nWavelength: 1e-10\n";

Geometry geometry()
{
    PoniFile p;
    QString error;
    if (!p.parse(kPoni, &error))
        qFatal("%s", qPrintable(error));
    return Geometry(p);
}

// Rings about the beam on a background.
std::vector<double> ringImage(int w, int h, double scale)
{
    std::vector<double> v(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double r = std::hypot(x - 32.0, y - 21.0);
            v[size_t(y) * w + x] = scale * (10 + 100 * std::exp(-std::pow(std::fmod(r, 15.0) - 7, 2)));
        }
    return v;
}

} // namespace

class tst_LiveIntegration : public QObject
{
    Q_OBJECT

private slots:
    void everyImageGetsItsPattern();
    void plansFollowTheInputs();
    void savedImagesGetTheirPatterns();
    void noGeometryNoPattern();
    void viewReadoutAndZoom();
    void windowShowsPattern();
    void maskOverlay();
    void maskInViewer();
};

void tst_LiveIntegration::everyImageGetsItsPattern()
{
    // Images submitted in quick succession each come back, in order, with the values they had when
    // submitted (the caller's buffer is overwritten as soon as the copy has been made).
    LiveIntegration live;
    live.setGeometry(geometry());
    IntegrationOptions o;
    o.bins = 50;
    o.solidAngle = false;
    live.setOptions(o);
    QSignalSpy spy(&live, &LiveIntegration::patternReady);
    std::vector<double> buffer;
    for (int i = 1; i <= 5; ++i) {
        buffer = ringImage(64, 48, i);
        live.submit(buffer.data(), 64, 48, QStringLiteral("img%1").arg(i));
        live.waitForInput();
        std::fill(buffer.begin(), buffer.end(), -1.0);
    }
    live.waitForIdle();
    QCOMPARE(spy.size(), 5);
    const Pattern first = spy.at(0).at(0).value<Pattern>();
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(spy.at(i).at(1).toString(), QStringLiteral("img%1").arg(i + 1));
        const Pattern p = spy.at(i).at(0).value<Pattern>();
        QCOMPARE(p.size(), 50);
        for (int b = 0; b < 50; ++b)
            if (first.count[size_t(b)] > 0)
                QVERIFY(std::fabs(p.intensity[size_t(b)] - (i + 1) * first.intensity[size_t(b)])
                        <= 1e-5 * std::fabs(p.intensity[size_t(b)]));
    }
}

void tst_LiveIntegration::plansFollowTheInputs()
{
    LiveIntegration live;
    live.setGeometry(geometry());
    QSignalSpy spy(&live, &LiveIntegration::patternReady);
    const std::vector<double> a = ringImage(64, 48, 1);
    live.submit(a.data(), 64, 48, QString());
    live.waitForIdle();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.takeFirst().at(0).value<Pattern>().size(), 1000);
    // New options: the next pattern has them.
    IntegrationOptions o;
    o.bins = 77;
    o.unit = RadialUnit(RadialUnit::QA);
    live.setOptions(o);
    live.submit(a.data(), 64, 48, QString());
    live.waitForIdle();
    Pattern p = spy.takeFirst().at(0).value<Pattern>();
    QCOMPARE(p.size(), 77);
    QCOMPARE(p.unit.kind(), RadialUnit::QA);
    // Another image size: a plan of its own.
    const std::vector<double> b = ringImage(40, 30, 1);
    live.submit(b.data(), 40, 30, QString());
    live.waitForIdle();
    p = spy.takeFirst().at(0).value<Pattern>();
    double total = 0;
    for (double n : p.count)
        total += n;
    QVERIFY(std::fabs(total - 40 * 30) < 1e-3);
    // A mask of the wrong size: no pattern, a message, and the next good input works again.
    QSignalSpy log(&live, &LiveIntegration::Log);
    Corrections c;
    auto mask = std::make_shared<PixelArrayFile>();
    mask->width = 10;
    mask->height = 10;
    mask->values.assign(100, 0.0f);
    c.set(Corrections::Mask, mask);
    live.setCorrections(c);
    live.submit(b.data(), 40, 30, QString());
    live.waitForIdle();
    QCOMPARE(spy.size(), 0);
    QVERIFY(!log.isEmpty());
    QVERIFY(live.state().contains(QStringLiteral("mask")));
    live.setCorrections(Corrections());
    live.submit(b.data(), 40, 30, QString());
    live.waitForIdle();
    QCOMPARE(spy.size(), 1);
}

void tst_LiveIntegration::savedImagesGetTheirPatterns()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LiveIntegration live;
    live.setGeometry(geometry());
    live.setSavePatterns(true);
    const std::vector<double> a = ringImage(64, 48, 1), b = ringImage(64, 48, 3);
    // Saved before its pattern is made, and after it is made; an image not saved gets no file.
    // Until its pattern is on disk a save is pending (the panel stays busy for it).
    QSignalSpy done(&live, &LiveIntegration::savesDone);
    live.submit(a.data(), 64, 48, QString());
    live.imageSaved(dir.filePath(QStringLiteral("s_00001.img")));
    QVERIFY(live.savesPending());
    live.submit(b.data(), 64, 48, QString());
    live.waitForIdle();
    live.imageSaved(dir.filePath(QStringLiteral("s_00002.img")));
    live.submit(a.data(), 64, 48, QString());
    live.waitForIdle();
    live.waitForIdle();
    for (const char *name : {"s_00001.xy", "s_00002.xy"}) {
        QFile f(dir.filePath(QLatin1String(name)));
        QVERIFY2(f.open(QIODevice::ReadOnly), name);
        const QByteArray text = f.readAll();
        QVERIFY(text.startsWith("# 1D pattern of s_0000"));
        QVERIFY(text.contains("# Solid angle: on"));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    QVERIFY(!live.savesPending());
    QVERIFY(done.size() >= 1);
    // The second file holds three times the first one's intensities.
    auto firstI = [&dir](const char *name) {
        QFile f(dir.filePath(QLatin1String(name)));
        f.open(QIODevice::ReadOnly);
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.startsWith('#') && !line.isEmpty() && line.split(' ').at(1).toDouble() > 0)
                return line.split(' ').at(1).toDouble();
        return 0.0;
    };
    QVERIFY(std::fabs(firstI("s_00002.xy") - 3 * firstI("s_00001.xy")) < 1e-4 * firstI("s_00002.xy"));
    // Save patterns off: nothing written.
    live.setSavePatterns(false);
    live.submit(a.data(), 64, 48, QString());
    live.imageSaved(dir.filePath(QStringLiteral("s_00003.img")));
    live.waitForIdle();
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("s_00003.xy"))));
    QCOMPARE(LiveIntegration::patternPath(QStringLiteral("/d/x.IMG")), QStringLiteral("/d/x.xy"));
    QCOMPARE(LiveIntegration::patternPath(QStringLiteral("/d/x.tif")), QStringLiteral("/d/x.tif.xy"));
}

void tst_LiveIntegration::noGeometryNoPattern()
{
    QTemporaryDir dir;
    LiveIntegration live;
    live.setSavePatterns(true);
    QSignalSpy spy(&live, &LiveIntegration::patternReady);
    const std::vector<double> a = ringImage(64, 48, 1);
    live.submit(a.data(), 64, 48, QString());
    live.imageSaved(dir.filePath(QStringLiteral("n.img")));
    live.waitForIdle();
    QCOMPARE(spy.size(), 0);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("n.xy"))));
}

void tst_LiveIntegration::viewReadoutAndZoom()
{
    Pattern p;
    p.unit = RadialUnit(RadialUnit::TwoThetaDeg);
    for (int i = 0; i < 100; ++i) {
        p.radial.push_back(0.1 * i);
        p.intensity.push_back(i == 50 ? 1000.0 : 10.0 + i);
        p.count.push_back(1);
    }
    p.sigma = p.signal = p.normalisation = p.variance = std::vector<double>(100, 0.0);
    PatternView view;
    view.resize(600, 300);
    view.setPattern(p);
    const QRectF whole = view.shownRange();
    QCOMPARE(whole.left(), 0.0);
    QCOMPARE(whole.right(), 9.9);
    QVERIFY(whole.bottom() > 1000);  // the peak is in view
    // The read-out names the bin under the pointer.
    const QString middle = view.readout(QPoint(view.width() / 2, view.height() / 2));
    QVERIFY2(middle.contains(QStringLiteral("I = ")), qPrintable(middle));
    QVERIFY(view.readout(QPoint(1, 1)).isEmpty());
    // Log scale: log10 of the intensities.
    view.setLogScale(true);
    QVERIFY(std::fabs(view.shownRange().bottom() - 3.0) < 0.2);
    view.setLogScale(false);
    // Dragging a rectangle zooms into it; a right click goes back.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(200, 100));
    QTest::mouseMove(&view, QPoint(300, 200));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(300, 200));
    const QRectF zoomed = view.shownRange();
    QVERIFY(zoomed.width() < whole.width() / 3);
    QVERIFY(zoomed.left() > whole.left());
    QTest::mousePress(&view, Qt::RightButton, {}, QPoint(250, 150));
    QCOMPARE(view.shownRange(), whole);
    // Painting with rings and on the logarithmic scale draws something (and does not fail).
    view.setRings({1.0, 2.5, 20.0}, QStringLiteral("LaB6"));
    const QImage shot = view.grab().toImage();
    QVERIFY(!shot.isNull());
}

void tst_LiveIntegration::windowShowsPattern()
{
    QTemporaryDir dir;
    QFile poni(dir.filePath(QStringLiteral("g.poni")));
    QVERIFY(poni.open(QIODevice::WriteOnly));
    poni.write(kPoni);
    poni.close();
    PatternWindow w;
    QVERIFY(w.loadGeometry(dir.filePath(QStringLiteral("g.poni"))));
    QVERIFY(!w.loadGeometry(dir.filePath(QStringLiteral("missing.poni"))));
    QVERIFY(w.integration()->hasGeometry());
    const std::vector<double> a = ringImage(64, 48, 1);
    w.integration()->submit(a.data(), 64, 48, QStringLiteral("ring.img"));
    w.integration()->waitForIdle();
    auto *view = w.findChild<PatternView *>(QStringLiteral("Pattern"));
    QVERIFY(view);
    QCOMPARE(view->pattern().size(), 1000);
    QVERIFY(w.summary().contains(QStringLiteral("solid angle")));

    // A picture for the documentation: PATTERN_SCREENSHOT=out.png with PATTERN_IMG and PATTERN_PONI
    // (a calibrant image and its geometry); the window starts from the configured rings.
    const QString shot = qEnvironmentVariable("PATTERN_SCREENSHOT");
    if (shot.isEmpty())
        return;
    IntegrationSettings s;
    s.poniFile = qEnvironmentVariable("PATTERN_PONI");
    s.calibrant = qEnvironmentVariable("PATTERN_CALIBRANT", QStringLiteral("LaB6"));
    s.options.polarization = true;
    s.options.polarizationFactor = 0.99;
    IntegrationSettings::setDefaults(s);
    PatternWindow doc;
    RawImg img;
    img.loadFile(qEnvironmentVariable("PATTERN_IMG"));
    std::vector<double> values;
    double lo, hi;
    img.pixelValuesInto(values, lo, hi);
    QCOMPARE(qint64(values.size()), qint64(img.width) * img.height);
    doc.integration()->submit(values.data(), img.width, img.height, QFileInfo(qEnvironmentVariable("PATTERN_IMG")).fileName());
    doc.integration()->waitForIdle();
    doc.resize(1000, 560);
    QVERIFY(doc.grab().save(shot));
    IntegrationSettings::setDefaults(IntegrationSettings());
}

void tst_LiveIntegration::maskOverlay()
{
    // Masked pixels, and only those, take the mask colour; a mask of another size paints nothing.
    QImage pic(5, 4, QImage::Format_RGB32);
    pic.fill(qRgb(1, 2, 3));
    PixelArrayFile mask;
    mask.width = 5;
    mask.height = 4;
    mask.values.assign(20, 0.0f);
    mask.values[0] = 1;
    mask.values[13] = -2;
    MaskOverlay::paint(pic, mask);
    for (int i = 0; i < 20; ++i)
        QCOMPARE(pic.pixel(i % 5, i / 5), (i == 0 || i == 13) ? MaskOverlay::colour().rgb() : qRgb(1, 2, 3));
    QImage other(4, 5, QImage::Format_RGB32);
    other.fill(qRgb(1, 2, 3));
    MaskOverlay::paint(other, mask);
    QCOMPARE(other.pixel(0, 0), qRgb(1, 2, 3));

    // The window offers the mask for drawing only with "Show mask" on and a mask loaded.
    QTemporaryDir dir;
    QFile npy(dir.filePath(QStringLiteral("m.npy")));
    QVERIFY(npy.open(QIODevice::WriteOnly));
    QByteArray header = "{'descr': '|u1', 'fortran_order': False, 'shape': (2, 3), }";
    header = header.leftJustified(64 - 10 - 1, ' ') + '\n';
    npy.write(QByteArray("\x93NUMPY\x01\x00", 8) + char(header.size()) + char(0) + header + QByteArray("\x00\x01\x00\x00\x00\x01", 6));
    npy.close();
    PatternWindow w;
    QSignalSpy changed(&w, &PatternWindow::maskShownChanged);
    QVERIFY(!w.shownMask());
    QVERIFY(w.loadCorrection(Corrections::Mask, npy.fileName()));
    QVERIFY(!w.shownMask());
    w.findChild<QCheckBox *>(QStringLiteral("ShowMask"))->setChecked(true);
    QVERIFY(w.shownMask());
    QCOMPARE(w.shownMask()->width, 3);
    QVERIFY(changed.size() >= 2);
    QVERIFY(w.integration()->correctionsText().contains(QStringLiteral("mask")));
}

void tst_LiveIntegration::maskInViewer()
{
    // With "Mask in viewer" on, the region statistics leave the masked pixels out and the picture
    // shows them in the mask colour; off again, everything is as before.
    QTemporaryDir dir;
    const int w = 6, h = 4;
    QByteArray header = "{\nHEADER_BYTES=512;\nData_type=float IEEE;\nSIZE1=6;\nSIZE2=4;\n}\n";
    header = header.leftJustified(512, ' ');
    QByteArray pixels;
    for (int i = 0; i < w * h; ++i) {
        const float v = float(i + 1);
        pixels.append(reinterpret_cast<const char *>(&v), 4);
    }
    QFile img(dir.filePath(QStringLiteral("a.img")));
    QVERIFY(img.open(QIODevice::WriteOnly));
    img.write(header + pixels);
    img.close();
    QByteArray dict = "{'descr': '|u1', 'fortran_order': False, 'shape': (4, 6), }";
    dict = dict.leftJustified(64 - 10 - 1, ' ') + '\n';
    QByteArray bits(24, 0);
    bits[23] = 1;  // the largest value, 24
    bits[2] = 1;   // value 3
    QFile npy(dir.filePath(QStringLiteral("m.npy")));
    QVERIFY(npy.open(QIODevice::WriteOnly));
    npy.write(QByteArray("\x93NUMPY\x01\x00", 8) + char(dict.size()) + char(0) + dict + bits);
    npy.close();

    GVBase viewer;
    RawImg raw;
    raw.loadFile(img.fileName());
    viewer.setImage(&raw);
    QVERIFY(viewer.patterns()->loadCorrection(Corrections::Mask, npy.fileName()));
    const RectD all{0, 0, double(w), double(h)};
    double mn, mx, sum, count;
    viewer.regionStats(all, mn, mx, sum, count);
    QCOMPARE(count, 24.0);
    QCOMPARE(mx, 24.0);
    viewer.patterns()->findChild<QCheckBox *>(QStringLiteral("ShowMask"))->setChecked(true);
    viewer.regionStats(all, mn, mx, sum, count);
    QCOMPARE(count, 22.0);
    QCOMPARE(mx, 23.0);
    QCOMPARE(sum, 300.0 - 24 - 3);
    viewer.patterns()->findChild<QCheckBox *>(QStringLiteral("ShowMask"))->setChecked(false);
    viewer.regionStats(all, mn, mx, sum, count);
    QCOMPARE(count, 24.0);
}

QTEST_MAIN(tst_LiveIntegration)
#include "tst_liveintegration.moc"
