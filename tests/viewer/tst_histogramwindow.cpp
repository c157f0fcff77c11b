// The histogram window of a viewer: opened and closed by "Histogram" beside "Max.", it counts the image
// shown (finite pixels; positive ones on the logarithmic scale) and counts again for each new image and
// scale, its marks follow the colour bar's limits as they are typed or dragged, and whether it is open
// is remembered with the view settings and put back by "Reset view settings".
#include "GVBase.h"
#include "HistogramWindow.h"
#include "ImgFixture.h"
#include "LimitLabel.h"
#include "PatternWindow.h"
#include "MouseInput.h"
#include "ViewerSettings.h"
#include "cBar.h"
#include "cBarCtrl.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

Q_DECLARE_METATYPE(std::vector<float>)

namespace {

constexpr int W = 64;
constexpr int H = 48;

QAbstractButton *histogramButton(const GVBase &v)
{
    return v.findChild<QAbstractButton *>(QStringLiteral("ShowHistogram"));
}

QString marksLine(const GVBase &v)
{
    const auto *l = v.histogram()->findChild<QLabel *>(QStringLiteral("HistogramMarks"));
    return l ? l->text() : QStringLiteral("<missing>");
}

int64_t total(const ImageHistogram &h)
{
    return std::accumulate(h.counts().begin(), h.counts().end(), int64_t(0));
}

// What the histogram should span and count, from the pixels as written.
struct Expected
{
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    int64_t counted = 0;
};

Expected expectedOf(const std::vector<float> &px, bool positiveOnly)
{
    Expected e;
    for (float f : px) {
        if (!std::isfinite(f) || (positiveOnly && !(f > 0)))
            continue;
        e.lo = std::min(e.lo, double(f));
        e.hi = std::max(e.hi, double(f));
        ++e.counted;
    }
    return e;
}

std::vector<float> gapped(float scale, float offset)
{
    // A ramp with a gap of zeros every 16 columns.
    std::vector<float> px(size_t(W) * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            px[size_t(y) * W + size_t(x)] = x % 16 >= 14 ? 0.0f : offset + scale * float(x + 3 * y);
    return px;
}

} // namespace

class TstHistogramWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void countsTheImageShown_data();
    void countsTheImageShown();
    void marksFollowTheLimits();
    void maskedPixelsLeftOut();
    void pointerNamesTheBin();
    void openStateRemembered();

private:
    QString image(const QString &name, const std::vector<float> &px);
    QTemporaryDir dir;
};

void TstHistogramWindow::initTestCase()
{
    QVERIFY(dir.isValid());
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath(QStringLiteral("settings")));
}

QString TstHistogramWindow::image(const QString &name, const std::vector<float> &px)
{
    const QString path = dir.filePath(name);
    return writeFloatImg(path, W, H, px) ? path : QString();
}

void TstHistogramWindow::countsTheImageShown_data()
{
    QTest::addColumn<int>("scale");
    QTest::addColumn<std::vector<float>>("first");
    QTest::addColumn<std::vector<float>>("second");

    std::vector<float> odd = gapped(0.5f, -7.0f);
    odd[10] = std::numeric_limits<float>::quiet_NaN();
    odd[200] = std::numeric_limits<float>::infinity();
    odd[201] = -std::numeric_limits<float>::infinity();
    QTest::newRow("linear") << int(cBar::Linear) << gapped(1, 5) << gapped(3, 100);
    QTest::newRow("logarithmic: the gaps left out") << int(cBar::Logarithmic) << gapped(1, 5) << gapped(3, 100);
    QTest::newRow("NaN and infinities left out") << int(cBar::Linear) << odd << gapped(2, 1);
    QTest::newRow("logarithmic, negative values left out") << int(cBar::Logarithmic) << odd << gapped(2, 1);
}

void TstHistogramWindow::countsTheImageShown()
{
    QFETCH(int, scale);
    QFETCH(std::vector<float>, first);
    QFETCH(std::vector<float>, second);
    const bool positiveOnly = scale == cBar::Logarithmic;
    const QString a = image(QStringLiteral("a.img"), first), b = image(QStringLiteral("b.img"), second);
    QVERIFY(!a.isEmpty() && !b.isEmpty());

    GVBase v;
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.findChild<QComboBox *>(QStringLiteral("ScaleType"))->setCurrentIndex(scale);
    v.loadImgs({a, b});
    QAbstractButton *button = histogramButton(v);
    QVERIFY(button);
    QVERIFY(button->isVisible());
    QVERIFY(!v.histogram()->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(v.histogram()->isVisible());
    QVERIFY(button->isChecked());

    auto check = [&](const std::vector<float> &px, const char *which) {
        const ImageHistogram &h = v.histogram()->histogram();
        const Expected e = expectedOf(px, positiveOnly);
        QVERIFY2(!h.empty(), which);
        QCOMPARE(h.logarithmic(), positiveOnly);
        QCOMPARE(total(h), e.counted);
        QCOMPARE(h.leftOut(), int64_t(px.size()) - e.counted);
        QCOMPARE(h.edges().front(), e.lo);
        QCOMPARE(h.edges().back(), e.hi);
    };
    check(first, "first image");
    // The next file: counted again at once.
    v.next();
    check(second, "second image");
    // The other kind of scale bins the other way.
    v.findChild<QComboBox *>(QStringLiteral("ScaleType"))->setCurrentIndex(positiveOnly ? cBar::Linear : cBar::Logarithmic);
    QCOMPARE(v.histogram()->histogram().logarithmic(), !positiveOnly);
    QCOMPARE(total(v.histogram()->histogram()), expectedOf(second, !positiveOnly).counted);

    // Closed, it counts nothing; opened again it shows the image then shown.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!v.histogram()->isVisible());
    v.findChild<QComboBox *>(QStringLiteral("ScaleType"))->setCurrentIndex(scale);
    v.first();
    button->click();
    QVERIFY(v.histogram()->isVisible());
    check(first, "first image again");
}

// The marks stand at the colour bar's limits: a typed limit, a mark dragged on the bar and another
// scale move them at once, and the line below the plot names them.
void TstHistogramWindow::marksFollowTheLimits()
{
    std::vector<float> px(size_t(W) * H);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = float(i % 1000);
    const QString path = image(QStringLiteral("ramp.img"), px);
    GVBase v;
    v.resize(1200, 800);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.loadImgs({path});
    histogramButton(v)->click();
    HistogramWindow *win = v.histogram();
    QVERIFY(win->isVisible());
    QCOMPARE(win->lowMark(), 0.0);
    QCOMPARE(win->highMark(), 999.0);
    QVERIFY2(marksLine(v).contains(QStringLiteral("999")), qPrintable(marksLine(v)));

    auto *maxZ = v.findChild<LimitLabel *>(QStringLiteral("MaxZ"));
    QVERIFY(maxZ);
    maxZ->edit();
    maxZ->field()->setText(QStringLiteral("640"));
    QTest::keyClick(maxZ->field(), Qt::Key_Return);
    QCOMPARE(win->highMark(), 640.0);
    QVERIFY2(marksLine(v).contains(QStringLiteral("640")), qPrintable(marksLine(v)));

    // The top mark dragged down to the middle of the bar stands for a value about half of the range.
    cBar *bar = v.colorBar();
    bar->updateMapping();
    const int top = int(bar->coord.toScreenY(bar->topMark));
    const int x = bar->width() / 2;
    drag(bar, QPoint(x, std::max(top, 1)), QPoint(x, bar->height() / 2), Qt::LeftButton);
    const double dragged = win->highMark();
    QVERIFY2(dragged > 150 && dragged < 500, qPrintable(QString::number(dragged)));
    QCOMPARE(dragged, bar->markValue(bar->topMark));
    QVERIFY2(marksLine(v).contains(QString::number(dragged, 'g', 6)), qPrintable(marksLine(v)));

    // On the logarithmic scale the low mark is where that scale starts: the smallest positive value.
    v.findChild<QComboBox *>(QStringLiteral("ScaleType"))->setCurrentIndex(cBar::Logarithmic);
    QCOMPARE(win->lowMark(), 1.0);
    QVERIFY2(marksLine(v).startsWith(win->tr("Low %1   High %2").arg(QStringLiteral("1"), QString::number(win->highMark(), 'g', 6))),
             qPrintable(marksLine(v)));
}

// The pixels of the detector mask, while it applies in the viewer, are left out as they are of the range
// and the statistics; the count comes back when it no longer applies.
void TstHistogramWindow::maskedPixelsLeftOut()
{
    std::vector<float> px(size_t(W) * H);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = float(i + 1);
    const QString path = image(QStringLiteral("masked.img"), px);
    // The mask: the brightest pixel, the first and a row in between.
    QByteArray dict = "{'descr': '|u1', 'fortran_order': False, 'shape': (" + QByteArray::number(H) + ", "
                      + QByteArray::number(W) + "), }";
    dict = dict.leftJustified(64 - 10 - 1, ' ') + '\n';
    QByteArray bits(W * H, 0);
    bits[W * H - 1] = 1;
    bits[0] = 1;
    for (int x = 0; x < W; ++x)
        bits[10 * W + x] = 1;
    const int masked = 2 + W;
    QFile npy(dir.filePath(QStringLiteral("mask.npy")));
    QVERIFY(npy.open(QIODevice::WriteOnly));
    npy.write(QByteArray("\x93NUMPY\x01\x00", 8) + char(dict.size()) + char(0) + dict + bits);
    npy.close();

    GVBase v;
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.loadImgs({path});
    QVERIFY(v.patterns()->loadCorrection(Corrections::Mask, npy.fileName()));
    histogramButton(v)->click();
    const HistogramWindow *win = v.histogram();
    QCOMPARE(total(win->histogram()), int64_t(px.size()));
    QCOMPARE(win->histogram().edges().back(), double(W * H));

    auto *showMask = v.patterns()->findChild<QCheckBox *>(QStringLiteral("ShowMask"));
    QVERIFY(showMask);
    showMask->setChecked(true);
    QCOMPARE(total(win->histogram()), int64_t(px.size()) - masked);
    QCOMPARE(win->histogram().leftOut(), int64_t(masked));
    QCOMPARE(win->histogram().edges().front(), 2.0);
    QCOMPARE(win->histogram().edges().back(), double(W * H - 1));
    // The logarithmic scale leaves them out as well.
    v.findChild<QComboBox *>(QStringLiteral("ScaleType"))->setCurrentIndex(cBar::Logarithmic);
    QCOMPARE(total(win->histogram()), int64_t(px.size()) - masked);
    showMask->setChecked(false);
    QCOMPARE(total(win->histogram()), int64_t(px.size()));
    QCOMPARE(win->histogram().leftOut(), int64_t(0));
}

// The pointer over a bar names its bin's edges and count below the plot; off the bars, nothing.
void TstHistogramWindow::pointerNamesTheBin()
{
    // 100 pixels at 20, the others at 10: the first bin and the last.
    std::vector<float> px(size_t(W) * H, 10.0f);
    std::fill(px.begin(), px.begin() + 100, 20.0f);
    const QString path = image(QStringLiteral("two.img"), px);
    GVBase v;
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    v.loadImgs({path});
    histogramButton(v)->click();
    HistogramWindow *win = v.histogram();
    QVERIFY(QTest::qWaitForWindowExposed(win));
    const auto *line = win->findChild<QLabel *>(QStringLiteral("HistogramBin"));
    QVERIFY(line);
    const QRectF plot = win->plotRect();
    QVERIFY(plot.width() > 20 && plot.height() > 20);
    const int y = int(plot.center().y());

    struct Point
    {
        int x;
        int bin;
        int64_t count;
    } points[] = {{int(plot.left()) + 1, 0, int64_t(px.size()) - 100},
                  {int(plot.right()) - 1, HistogramWindow::Bins - 1, 100}};
    for (const Point &p : points) {
        QCOMPARE(win->binAt(QPointF(p.x, y)), p.bin);
        sendMouse(win, QEvent::MouseMove, QPoint(p.x, y), Qt::NoButton);
        QVERIFY2(line->text().endsWith(QStringLiteral(": %1 px").arg(p.count)), qPrintable(line->text()));
    }
    // A bin between holds nothing, and the line starts at its lower edge.
    const int middle = int(plot.center().x());
    const int bin = win->binAt(QPointF(middle, y));
    QVERIFY(bin > 0 && bin < HistogramWindow::Bins - 1);
    sendMouse(win, QEvent::MouseMove, QPoint(middle, y), Qt::NoButton);
    QVERIFY2(line->text().endsWith(QStringLiteral(": 0 px")), qPrintable(line->text()));
    QVERIFY2(line->text().startsWith(QString::number(win->histogram().edges()[size_t(bin)], 'g', 6)),
             qPrintable(line->text()));
    sendMouse(win, QEvent::MouseMove, QPoint(int(plot.left()) - 5, y), Qt::NoButton);
    QCOMPARE(line->text(), QString());
}

// Whether the window is open is a view setting: a viewer shown after one was hidden with it open opens
// it too, "Reset view settings" closes it; closing the window unchecks the button, and hiding the
// viewer takes the window along without that.
void TstHistogramWindow::openStateRemembered()
{
    ViewerSettings::enable();
    {
        GVBase a;
        a.show();
        QVERIFY(QTest::qWaitForWindowExposed(&a));
        QVERIFY(!histogramButton(a)->isChecked());
        histogramButton(a)->click();
        QVERIFY(a.histogram()->isVisible());
        a.hide();
        QVERIFY(!a.histogram()->isVisible());
        QVERIFY(histogramButton(a)->isChecked());
    }
    GVBase b;
    b.show();
    QVERIFY(QTest::qWaitForWindowExposed(&b));
    QVERIFY(histogramButton(b)->isChecked());
    QVERIFY(b.histogram()->isVisible());
    b.histogram()->close();
    QVERIFY(!histogramButton(b)->isChecked());
    histogramButton(b)->click();
    QVERIFY(b.histogram()->isVisible());

    auto *reset = b.findChild<QAction *>(QStringLiteral("ResetViewSettings"));
    QVERIFY(reset);
    reset->trigger();
    QVERIFY(!histogramButton(b)->isChecked());
    QVERIFY(!b.histogram()->isVisible());
    b.hide();
    ViewerSettings::enable(false);
}

QTEST_MAIN(TstHistogramWindow)
#include "tst_histogramwindow.moc"
