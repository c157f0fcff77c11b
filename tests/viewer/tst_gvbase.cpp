// The viewer window as a user drives it: its form, rendering through the colour bar, mouse gestures sent
// as real events to the main view, the read-outs, the value per output choice, file stepping and sweep.
#include "../common/VisibleText.h"
#include "GVBase.h"
#include "GView.h"
#include "ImgFixture.h"
#include "MouseInput.h"
#include "MouseC.h"
#include "cBar.h"
#include "cBarCtrl.h"

#include "DisplayRange.h"
#include "ImgExport.h"
#include "RawImg.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QAbstractButton>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using PixelFn = std::function<uint32_t(int x, int y)>;

// A 10 x 8 image whose pixel values are all different: value = 7 * (y * 10 + x) + 3.
uint32_t distinct(int x, int y)
{
    return uint32_t(7 * (y * 10 + x) + 3);
}

std::vector<uint32_t> pixelsOf(int w, int h, const PixelFn &f)
{
    std::vector<uint32_t> v;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            v.push_back(f(x, y));
    return v;
}

QString labelText(const GVBase &v, const char *name)
{
    const auto *l = v.findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<missing %1>").arg(QLatin1String(name));
}

} // namespace

class TstGVBase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void formDefaults_data();
    void formDefaults();
    void startState();
    void renderingMatchesColourBar_data();
    void renderingMatchesColourBar();
    void renderingOverlaysAndGroups();
    void shortImageIsRefused();
    void pointerPixelIsDrawnPixel_data();
    void pointerPixelIsDrawnPixel();
    void zoomGestures();
    void lineAndRegionGestures();
    void otherCombinationsAndNoImage();
    void currentValuePerChoice();
    void navigationTexts();
    void emptyAndInvalidFiles();
    void sweepStopsAtSweepTo();
    void keptLines();
    void groupNumberLowersAndRunsOnce();
    void processedRingAndSpot();
    void groupCountLowersDuringRun();
    void newImageShowsNoEarlierRun();
    void refusedImageAfterRunReadsZero_data();
    void refusedImageAfterRunReadsZero();
    void rangeOfEveryNewImage_data();
    void rangeOfEveryNewImage();
    void preparedBuffers_data();
    void preparedBuffers();
    void nonFinitePixels_data();
    void nonFinitePixels();
    void rangeModes_data();
    void rangeModes();
    void scaleAppliesToPicture();
    void savePictureAsShown();
    void titleSaysWhatIsShown();
    void unvisitedFilesHaveNoValue();
    void saveDataAsTheToolDoes_data();
    void saveDataAsTheToolDoes();

private:
    QString makeFile(const QString &name, int w, int h, const PixelFn &f);
    QStringList makeSeries(int n);
    // Shows the viewer with a fixed size and paints the main view once, which sets its mapping.
    QImage settle(GVBase &v);
    GView *mview(GVBase &v) { return v.findChild<GView *>(QStringLiteral("MView")); }
    // The view point in the middle of image pixel (x, y) under the last paint's mapping.
    QPoint centreOf(const GVBase &v, int x, int y)
    {
        return QPoint(int(v.mainCoord().toScreenX(x + 0.5)), int(v.mainCoord().toScreenY(y + 0.5)));
    }

    QTemporaryDir dir;
};

void TstGVBase::initTestCase()
{
    QVERIFY(dir.isValid());
}

QString TstGVBase::makeFile(const QString &name, int w, int h, const PixelFn &f)
{
    const QString path = dir.filePath(name);
    if (!writeImg(path, w, h, pixelsOf(w, h, f)))
        return QString();
    return path;
}

// Ten 6 x 5 files; file k has the value 100 + k at pixel (0, 0) and k elsewhere.
QStringList TstGVBase::makeSeries(int n)
{
    QStringList out;
    for (int k = 0; k < n; ++k)
        out << makeFile(QStringLiteral("series_%1.img").arg(k), 6, 5,
                        [k](int x, int y) { return uint32_t(x == 0 && y == 0 ? 100 + k : k); });
    return out;
}

QImage TstGVBase::settle(GVBase &v)
{
    v.resize(1100, 800);
    v.show();
    if (!QTest::qWaitForWindowExposed(&v))
        return QImage();
    return mview(v)->grab().toImage();
}

void TstGVBase::formDefaults_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");
    const auto row = [](const char *obj, const char *prop, const QVariant &v) {
        QTest::newRow(QByteArray(obj).append('.').append(prop).constData())
            << QString::fromLatin1(obj) << QByteArray(prop) << v;
    };
    row("GVBase", "windowTitle", QStringLiteral("Vorex Image"));
    row("Load", "text", QStringLiteral("Load New"));
    row("Add", "text", QStringLiteral("Load Add"));
    row("Prev10", "text", QStringLiteral("Prev.10"));
    row("Next10", "text", QStringLiteral("Next 10"));
    row("StopSweep", "text", QStringLiteral("Stop"));
    row("NthFile", "text", QStringLiteral("0"));
    row("SweepTo", "text", QStringLiteral("0"));
    row("LoadedFile", "text", QStringLiteral("Loaded File Name"));
    row("FileNo", "text", QStringLiteral("0/0"));
    row("MPos", "text", QStringLiteral("(0, 0)"));
    row("IntegReg", "text", QStringLiteral("(0,0)-(0,0)"));
    row("MeasureLine", "text", QStringLiteral("(0,0)-(0.0)"));
    row("ResetZB", "text", QStringLiteral("Un Zoom"));
    row("FitScreen", "checked", true);
    row("InvV", "checked", false);
    row("InvH", "checked", false);
    row("HLinFI", "checked", true);
    row("HLbwMM", "checked", true);
    row("DispArea", "checked", true);
    row("ProcessData", "checked", false);
    row("ShowProcOps", "checked", false);
    row("SmoothRange", "text", QStringLiteral("5"));
    row("BackGRange", "text", QStringLiteral("10"));
    row("SmoothRange2", "text", QStringLiteral("5"));
    row("SubtractFactor", "text", QStringLiteral("1"));
    row("Threshold", "text", QStringLiteral("2"));
    row("ObjectThickness", "text", QStringLiteral("20"));
    row("ObjectPositionAndSize", "text", QStringLiteral("(0,0) 0"));
    row("ObjectVal", "text", QStringLiteral("0"));
    row("ALevel", "value", 3);
    row("ALevel", "maximum", 3);
    row("GroupNo", "maximum", 0);
    row("SelectALine", "maximum", 0);
    row("SubDfromB", "checked", true);
    row("ShowOriginal", "checked", true);
    row("ShowGOrigC", "checked", true);
    row("FindARing", "checked", true);
    row("SONearByLastO", "checked", true);
    row("SumOrigSubSm2", "checked", true);
    row("ShowObject", "checked", true);
    row("ShowSumUpA", "checked", false);
    row("MaskBackground", "checked", false);
    row("MaskBackground", "text", QStringLiteral("Show Mask ( E < Th )"));
    row("SubDfromA", "text", QStringLiteral("E = A - a x D"));
    row("CType", "value", 0);
    row("MinZ", "text", QStringLiteral("0"));
    row("MaxZ", "text", QStringLiteral("0"));
}

void TstGVBase::formDefaults()
{
    QFETCH(QString, object);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    GVBase v;
    QObject *o = object == QLatin1String("GVBase") ? &v : v.findChild<QObject *>(object);
    QVERIFY2(o, qPrintable(object));
    // A button's text as the user reads it, without the marker of its mnemonic.
    if (property == "text" && qobject_cast<QAbstractButton *>(o))
        QCOMPARE(visibleText(o->property(property.constData()).toString()), expected.toString());
    else
        QCOMPARE(o->property(property.constData()), expected);
}

void TstGVBase::startState()
{
    GVBase v;
    auto *process = v.findChild<QWidget *>(QStringLiteral("Process"));
    QVERIFY(process);
    QVERIFY(process->isHidden());
    QVERIFY(!process->isEnabled());
    QVERIFY(v.isHidden());
    QCOMPARE(v.lineColorBar()->count, 384);
    QCOMPARE(v.colorBar()->count, 768);
    QVERIFY(!v.imageShown());
    QCOMPARE(v.findChild<QSpinBox *>(QStringLiteral("GroupNo"))->value(), 0);

    // The independent toggles stay independent, the exclusive choices exclusive.
    auto *fit = v.findChild<QRadioButton *>(QStringLiteral("FitScreen"));
    v.findChild<QRadioButton *>(QStringLiteral("InvV"))->setChecked(true);
    v.findChild<QRadioButton *>(QStringLiteral("InvH"))->setChecked(true);
    QVERIFY(fit->isChecked());
    v.findChild<QRadioButton *>(QStringLiteral("ShowSumUpA"))->setChecked(true);
    v.findChild<QRadioButton *>(QStringLiteral("MaskBackground"))->setChecked(true);
    QVERIFY(v.findChild<QRadioButton *>(QStringLiteral("ShowObject"))->isChecked());
    v.findChild<QRadioButton *>(QStringLiteral("ShowProcOps"))->setChecked(true);
    QVERIFY(v.findChild<QRadioButton *>(QStringLiteral("DispArea"))->isChecked());
    QVERIFY(!process->isHidden());
    QVERIFY(!process->isEnabled());
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
    QVERIFY(!v.findChild<QRadioButton *>(QStringLiteral("DispArea"))->isChecked());
    QVERIFY(process->isEnabled());
    v.findChild<QRadioButton *>(QStringLiteral("RectRegion"))->setChecked(true);
    QVERIFY(!process->isEnabled());

    v.showFileSelect(false);
    QVERIFY(v.findChild<QWidget *>(QStringLiteral("FileSelect"))->isHidden());
    // The viewer of received images shows its images' 1D pattern too.
    QVERIFY(v.findChild<QWidget *>(QStringLiteral("ShowPattern"))->isVisibleTo(&v));
    v.showFileSelect(true);
    QVERIFY(!v.findChild<QWidget *>(QStringLiteral("FileSelect"))->isHidden());

    v.setDataDir(QDir(dir.path()));
    QCOMPARE(v.dataDir(), QDir(dir.path()).absolutePath());
}

void TstGVBase::renderingMatchesColourBar_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("type 0") << 0 << 37 << 23;
    QTest::newRow("type 3") << 3 << 37 << 23;
    QTest::newRow("type 9") << 9 << 37 << 23;
    QTest::newRow("type 12") << 12 << 37 << 23;
    QTest::newRow("type 13 is type 0") << 13 << 37 << 23;
    QTest::newRow("large, split over threads") << 5 << 613 << 509;
}

void TstGVBase::renderingMatchesColourBar()
{
    QFETCH(int, type);
    QFETCH(int, w);
    QFETCH(int, h);
    GVBase v;
    const QString path = makeFile(QStringLiteral("render_%1x%2.img").arg(w).arg(h), w, h,
                                  [](int x, int y) { return uint32_t((x * 31 + y * 17) % 1000); });
    v.loadImgs({path});
    QVERIFY(v.imageShown());
    QVERIFY(!v.isHidden());   // rendering brings the window up
    QCOMPARE(labelText(v, "MinZ"), QStringLiteral("0"));
    QCOMPARE(labelText(v, "MaxZ"), QString::number(v.colorBar()->zmax, 'g', 6));
    v.findChild<QSpinBox *>(QStringLiteral("CType"))->setValue(type);
    v.colorBar()->invert = type == 9;   // the renderer honours the bar's read direction
    v.paintImage();

    const QImage &pic = v.picture();
    QCOMPARE(pic.size(), QSize(w, h));
    QCOMPARE(pic.format(), QImage::Format_RGB32);
    const cBar *bar = v.colorBar();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (pic.pixel(x, y) != bar->colorOf(v.displayedValue(x, y)).rgb())
                QFAIL(qPrintable(QStringLiteral("pixel (%1, %2)").arg(x).arg(y)));
}

void TstGVBase::renderingOverlaysAndGroups()
{
    GVBase v;
    // A flat image renders in the first colour of the table. (The range comes from the image before:
    // a fresh bar's zmax of 1 would be swapped below 42 and leave the range (1, 42).)
    v.loadImgs({makeFile(QStringLiteral("ramp.img"), 9, 7, [](int x, int) { return uint32_t(x * 100); })});
    v.clearPaths();
    v.loadImgs({makeFile(QStringLiteral("flat.img"), 9, 7, [](int, int) { return 42u; })});
    QCOMPARE(v.colorBar()->zmin, 42.0);
    QCOMPARE(v.colorBar()->zmax, 42.0);
    const QRgb first = v.colorBar()->colors.front().rgb();
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            QCOMPARE(v.picture().pixel(x, y), first);

    // Masked pixels are blue even without "Processed", as long as the plane holds values.
    ImgData &d = v.imgData();
    d.mask.set(2, 3, 1.0);
    d.mask.set(8, 6, 0.5);
    v.findChild<QRadioButton *>(QStringLiteral("MaskBackground"))->setChecked(true);
    QCOMPARE(v.picture().pixel(2, 3), qRgb(0, 0, 255));
    QCOMPARE(v.picture().pixel(8, 6), qRgb(0, 0, 255));
    QCOMPARE(v.picture().pixel(3, 3), first);
    v.findChild<QRadioButton *>(QStringLiteral("MaskBackground"))->setChecked(false);

    // Under "Processed", "Show a Group" shows the selected group's pixels only, in A or flat.
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
    v.findChild<QRadioButton *>(QStringLiteral("ShowAGroup"))->setChecked(true);
    const int g = v.selectedGroup();
    d.labels.values.assign(d.labels.values.size(), g + 1.0);
    d.labels.set(4, 4, g);
    QCOMPARE(v.displayedValue(4, 4), 42.0);
    QCOMPARE(v.displayedValue(5, 4), 0.0);
    v.findChild<QRadioButton *>(QStringLiteral("ShowGBinC"))->setChecked(true);
    QCOMPARE(v.displayedValue(4, 4), 42.0 + (42.0 - 42.0) * 2 / 3);
    QCOMPARE(v.displayedValue(-1, 4), 0.0);
    QCOMPARE(v.displayedValue(9, 0), 0.0);

    // "Show Sum up Area" greys what lies outside G.
    v.findChild<QRadioButton *>(QStringLiteral("ShowOriginal"))->setChecked(true);
    d.sumUpArea.values.assign(d.sumUpArea.values.size(), 0.0);
    d.sumUpArea.set(1, 1, 1.0);
    v.findChild<QRadioButton *>(QStringLiteral("ShowObject"))->setChecked(false);
    v.findChild<QRadioButton *>(QStringLiteral("ShowSumUpA"))->setChecked(true);
    QCOMPARE(v.picture().pixel(0, 0), qRgb(128, 128, 128));
    QCOMPARE(v.picture().pixel(1, 1), first);
}

void TstGVBase::shortImageIsRefused()
{
    GVBase v;
    QSignalSpy log(&v, &GVBase::Log);
    // The header promises 8 rows; only 4 follow.
    const QString path = dir.filePath(QStringLiteral("short.img"));
    QVERIFY(writeImg(path, 10, 4, pixelsOf(10, 4, distinct), 8));
    RawImg raw;
    QVERIFY(raw.loadFile(path));
    v.setImage(&raw);
    QCOMPARE(log.count(), 1);
    QCOMPARE(log.at(0).at(0).toString(),
             QStringLiteral("Data Size 40 is less than expected 80 (10x8) : DataType = unsigned long int"));
    QVERIFY(!v.imageShown());
    QVERIFY(v.isHidden());
    // The main view draws nothing and the mouse changes nothing until a valid image arrives.
    sendMouse(mview(v), QEvent::MouseMove, QPoint(5, 5), Qt::NoButton);
    QCOMPARE(labelText(v, "MPos"), QStringLiteral("(0, 0)"));
}

void TstGVBase::pointerPixelIsDrawnPixel_data()
{
    QTest::addColumn<bool>("invH");
    QTest::addColumn<bool>("invV");
    QTest::addColumn<bool>("fit");
    QTest::newRow("plain") << false << false << true;
    QTest::newRow("Inv. H") << true << false << true;
    QTest::newRow("Inv. V") << false << true << true;
    QTest::newRow("turned by 180") << true << true << true;
    QTest::newRow("aspect kept, turned") << true << true << false;
}

void TstGVBase::pointerPixelIsDrawnPixel()
{
    QFETCH(bool, invH);
    QFETCH(bool, invV);
    QFETCH(bool, fit);
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("distinct.img"), 10, 8, distinct)});
    v.findChild<QRadioButton *>(QStringLiteral("InvH"))->setChecked(invH);
    v.findChild<QRadioButton *>(QStringLiteral("InvV"))->setChecked(invV);
    v.findChild<QRadioButton *>(QStringLiteral("FitScreen"))->setChecked(fit);
    const QImage shot = settle(v);
    QVERIFY(!shot.isNull());
    GView *mv = mview(v);
    const cBar *bar = v.colorBar();
    for (int y = 1; y < 7; ++y) {
        for (int x = 1; x < 9; ++x) {
            const QPoint c = centreOf(v, x, y);
            sendMouse(mv, QEvent::MouseMove, c, Qt::NoButton);
            QCOMPARE(labelText(v, "MPos"), QStringLiteral("(%1, %2)").arg(x).arg(y));
            QCOMPARE(labelText(v, "PInt"), QString::number(double(distinct(x, y)), 'g', 6));
            QCOMPARE(QColor(shot.pixel(c)), bar->colorOf(v.displayedValue(x, y)));
        }
    }
    // Just left of the first column (data x between -1 and 0) is still column 0.
    const QPoint edge(int(v.mainCoord().toScreenX(invH ? 9.5 : -0.5)), centreOf(v, 3, 3).y());
    sendMouse(mv, QEvent::MouseMove, edge, Qt::NoButton);
    QCOMPARE(labelText(v, "MPos"), QStringLiteral("(%1, 3)").arg(invH ? 9 : 0));
    // Off the image: the position follows, negative too, and the intensity keeps its last text.
    const QString lastInt = labelText(v, "PInt");
    QCOMPARE(lastInt, QString::number(double(distinct(invH ? 9 : 0, 3)), 'g', 6));
    const QPoint farOut(int(v.mainCoord().toScreenX(invH ? 13.5 : -3.5)), centreOf(v, 3, 3).y());
    sendMouse(mv, QEvent::MouseMove, farOut, Qt::NoButton);
    QCOMPARE(labelText(v, "MPos"), QStringLiteral("(%1, 3)").arg(invH ? 13 : -3));
    QCOMPARE(labelText(v, "PInt"), lastInt);
}

void TstGVBase::zoomGestures()
{
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("zoom.img"), 10, 8, distinct)});
    settle(v);
    GView *mv = mview(v);
    const RectD full{0, 0, 10, 8};
    QCOMPARE(v.zoomState().shownRegion, full);

    // Bottom-right to top-left zooms into the same region as the other way round.
    drag(mv, centreOf(v, 6, 5), centreOf(v, 2, 2), Qt::LeftButton);
    QCOMPARE(v.zoomState().shownRegion, (RectD{2, 2, 4, 3}));
    QCOMPARE(v.zoomState().zoomHistory.size(), size_t(1));
    mv->grab();
    // The area statistics cover the shown region, the pixels "Disp Area" sums: columns 2 to 5, rows 2 to 4.
    QCOMPARE(labelText(v, "IntegReg"), QStringLiteral("(2, 2)-(6, 5)"));
    double mn, mx, sum, count;
    v.regionStats(RectD{2, 2, 4, 3}, mn, mx, sum, count);
    QCOMPARE(count, 12.0);
    QCOMPARE(labelText(v, "IntegInt"), QString::number(v.currentValue(), 'g', 6));
    QCOMPARE(labelText(v, "IntegInt"), QString::number(sum, 'g', 6));
    QCOMPARE(labelText(v, "IntegAvr"), QString::number(sum / count, 'f', 1));
    QCOMPARE(labelText(v, "MinInRegion"), QString::number(mn, 'f', 0));
    QCOMPARE(labelText(v, "MaxInRegion"), QString::number(mx, 'f', 0));

    drag(mv, centreOf(v, 3, 3), centreOf(v, 5, 4), Qt::LeftButton);
    QCOMPARE(v.zoomState().shownRegion, (RectD{3, 3, 2, 1}));
    mv->grab();

    // A drag along one column is ignored.
    drag(mv, centreOf(v, 3, 3), centreOf(v, 3, 3) + QPoint(0, 1), Qt::LeftButton);
    QCOMPARE(v.zoomState().shownRegion, (RectD{3, 3, 2, 1}));
    QCOMPARE(v.zoomState().zoomHistory.size(), size_t(2));

    // A click undoes one step, "Un Zoom" the next, and then the whole image stays.
    const QPoint p = centreOf(v, 4, 3);
    sendMouse(mv, QEvent::MouseButtonPress, p, Qt::LeftButton);
    sendMouse(mv, QEvent::MouseButtonRelease, p, Qt::LeftButton);
    QCOMPARE(v.zoomState().shownRegion, (RectD{2, 2, 4, 3}));
    v.findChild<QPushButton *>(QStringLiteral("ResetZB"))->click();
    QCOMPARE(v.zoomState().shownRegion, full);
    v.resetZ();
    QCOMPARE(v.zoomState().shownRegion, full);

    // A new image of the same size keeps the zoom.
    mv->grab();
    drag(mv, centreOf(v, 1, 1), centreOf(v, 4, 4), Qt::LeftButton);
    v.clearPaths();
    v.loadImgs({makeFile(QStringLiteral("zoom2.img"), 10, 8, [](int x, int) { return uint32_t(x); })});
    QCOMPARE(v.displayedValue(7, 0), 7.0);
    QCOMPARE(v.zoomState().shownRegion, (RectD{1, 1, 3, 3}));
}

void TstGVBase::lineAndRegionGestures()
{
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("gest.img"), 10, 8, distinct)});
    settle(v);
    GView *mv = mview(v);

    // Right drag: the measurement line.
    drag(mv, centreOf(v, 1, 1), centreOf(v, 7, 5), Qt::RightButton);
    QImage shot = mv->grab().toImage();
    const ChCoord &c = v.mainCoord();
    const int sx = int(c.toScreenX(1)), sy = int(c.toScreenY(1));
    const int ex = int(c.toScreenX(7)), ey = int(c.toScreenY(5));
    const double dx0 = c.toDataX(sx), dy0 = c.toDataY(sy), dx1 = c.toDataX(ex), dy1 = c.toDataY(ey);
    QCOMPARE(labelText(v, "MeasureLine"), QStringLiteral("(%1, %2)-(%3, %4)")
                                              .arg(dx0, 0, 'f', 1)
                                              .arg(dy0, 0, 'f', 1)
                                              .arg(dx1, 0, 'f', 1)
                                              .arg(dy1, 0, 'f', 1));
    QCOMPARE(labelText(v, "MeasureLength"), QString::number(std::hypot(dx1 - dx0, dy1 - dy0), 'f', 1));
    QCOMPARE(QColor(shot.pixel(sx, sy)), QColor(0, 200, 255));
    // A middle press without modifiers clears it.
    sendMouse(mv, QEvent::MouseButtonPress, centreOf(v, 2, 6), Qt::MiddleButton);
    sendMouse(mv, QEvent::MouseButtonRelease, centreOf(v, 2, 6), Qt::MiddleButton);
    shot = mv->grab().toImage();
    QVERIFY(QColor(shot.pixel(sx, sy)) != QColor(0, 200, 255));

    // Shift + left drag: the statistics region, summed under "Rect. Region".
    drag(mv, centreOf(v, 5, 4), centreOf(v, 1, 2), Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(v.zoomState().zoomHistory.size(), size_t(0));
    QCOMPARE(v.lastRingThickness(), -1.0);
    mv->grab();
    QCOMPARE(v.regionRect(), (RectD{1, 2, 4, 2}));
    v.findChild<QRadioButton *>(QStringLiteral("RectRegion"))->setChecked(true);
    double sum = 0;
    for (int y = 2; y < 4; ++y)
        for (int x = 1; x < 5; ++x)
            sum += distinct(x, y);
    QCOMPARE(v.currentValue(), sum);

    // A Shift press with the right button drops the region; the shown area is used again.
    sendMouse(mv, QEvent::MouseButtonPress, centreOf(v, 2, 2), Qt::RightButton, Qt::ShiftModifier);
    sendMouse(mv, QEvent::MouseButtonRelease, centreOf(v, 2, 2), Qt::RightButton, Qt::ShiftModifier);
    mv->grab();
    QCOMPARE(v.regionRect(), (RectD{0, 0, 10, 8}));
}

void TstGVBase::otherCombinationsAndNoImage()
{
    {
        // Without an image, gestures change nothing.
        GVBase v;
        v.resize(800, 600);
        GView *mv = mview(v);
        drag(mv, QPoint(10, 10), QPoint(100, 100), Qt::LeftButton);
        drag(mv, QPoint(10, 10), QPoint(100, 100), Qt::LeftButton, Qt::ShiftModifier);
        QCOMPARE(v.zoomState().zoomHistory.size(), size_t(0));
        QCOMPARE(labelText(v, "MPos"), QStringLiteral("(0, 0)"));
        QVERIFY(v.isHidden());
    }
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("combo.img"), 10, 8, distinct)});
    settle(v);
    GView *mv = mview(v);
    // Ctrl + left drag: no zoom, no region.
    drag(mv, centreOf(v, 1, 1), centreOf(v, 6, 6), Qt::LeftButton, Qt::ControlModifier);
    QCOMPARE(v.zoomState().zoomHistory.size(), size_t(0));
    mv->grab();
    QCOMPARE(v.regionRect(), (RectD{0, 0, 10, 8}));
}

void TstGVBase::currentValuePerChoice()
{
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("value.img"), 10, 8, distinct)});
    settle(v);
    GView *mv = mview(v);
    double total = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            total += distinct(x, y);
    QCOMPARE(v.currentValue(), total);   // "Disp Area": the shown region

    drag(mv, centreOf(v, 2, 1), centreOf(v, 4, 3), Qt::LeftButton);
    double zoomed = 0;
    for (int y = 1; y < 3; ++y)
        for (int x = 2; x < 4; ++x)
            zoomed += distinct(x, y);
    QCOMPARE(v.currentValue(), zoomed);

    // "Rect. Region" with no region drawn: the area visible at the last paint.
    v.findChild<QRadioButton *>(QStringLiteral("RectRegion"))->setChecked(true);
    mv->grab();
    double mn, mx, sum, count;
    v.regionStats(v.regionRect(), mn, mx, sum, count);
    QCOMPARE(v.currentValue(), sum);

    // "Processed": the integral of the chosen object type.
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
    v.imgData().ringSum = 12.5;
    v.imgData().spotSum = -3.0;
    QCOMPARE(v.currentValue(), 12.5);
    v.findChild<QRadioButton *>(QStringLiteral("FindASpot"))->setChecked(true);
    v.imgData().spotSum = -3.0;
    QCOMPARE(v.currentValue(), -3.0);
}

void TstGVBase::navigationTexts()
{
    GVBase v;
    const QStringList files = makeSeries(12);
    v.loadImgs(files.mid(0, 10));
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("1/10"));
    QCOMPARE(v.findChild<QLineEdit *>(QStringLiteral("NthFile"))->text(), QStringLiteral("0"));
    QCOMPARE(v.findChild<QLineEdit *>(QStringLiteral("SweepTo"))->text(), QStringLiteral("10"));
    QCOMPARE(labelText(v, "LoadedFile"), files.at(0));
    QCOMPARE(v.fileValues().size(), size_t(9));
    QCOMPARE(v.displayedValue(0, 0), 100.0);

    v.findChild<QPushButton *>(QStringLiteral("Next10"))->click();
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("10/10"));
    QCOMPARE(v.displayedValue(0, 0), 109.0);
    v.findChild<QPushButton *>(QStringLiteral("Prev10"))->click();
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("1/10"));
    v.findChild<QPushButton *>(QStringLiteral("Prev"))->click();
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("1/10"));
    v.findChild<QPushButton *>(QStringLiteral("Next"))->click();
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("2/10"));
    QCOMPARE(v.findChild<QLineEdit *>(QStringLiteral("NthFile"))->text(), QStringLiteral("1"));
    v.findChild<QPushButton *>(QStringLiteral("End"))->click();
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("10/10"));
    v.findChild<QPushButton *>(QStringLiteral("First"))->click();
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("1/10"));

    auto *nth = v.findChild<QLineEdit *>(QStringLiteral("NthFile"));
    nth->setText(QStringLiteral("3"));
    emit nth->editingFinished();
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("4/10"));
    QCOMPARE(v.displayedValue(0, 0), 103.0);
    nth->setText(QStringLiteral("x"));
    emit nth->editingFinished();
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("1/10"));

    // "Load Add": appended, back to the first file of the whole list.
    v.findChild<QPushButton *>(QStringLiteral("End"))->click();
    v.loadImgs(files.mid(10));
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("1/12"));
    QCOMPARE(v.findChild<QLineEdit *>(QStringLiteral("SweepTo"))->text(), QStringLiteral("12"));
    QCOMPARE(v.fileValues().size(), size_t(11));
    QCOMPARE(v.fileList().paths, files);
}

void TstGVBase::emptyAndInvalidFiles()
{
    GVBase v;
    const QStringList files = makeSeries(3);
    v.loadImgs(files);
    v.next();
    QCOMPARE(v.displayedValue(0, 0), 101.0);

    // After "Load New" the list is empty: stepping indexes nothing and changes nothing.
    v.clearPaths();
    for (auto step : {&GVBase::first, &GVBase::prev10, &GVBase::prev, &GVBase::nthFile, &GVBase::next,
                      &GVBase::next10, &GVBase::end, &GVBase::sweep, &GVBase::showOneImage})
        (v.*step)();
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("2/3"));
    QCOMPARE(v.displayedValue(0, 0), 101.0);
    QVERIFY(!v.fileList().sweeping);
    v.loadImgs({});
    QCOMPARE(v.fileValues().size(), size_t(0));

    // A file that is no image: the debug line, and the previous image stays.
    const QString junk = dir.filePath(QStringLiteral("junk.img"));
    {
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(100, 'x'));
    }
    QTest::ignoreMessage(QtDebugMsg, "data file is invalid.");
    v.loadImgs({junk});
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("1/1"));
    QVERIFY(v.imageShown());
    QCOMPARE(v.displayedValue(0, 0), 101.0);
}

void TstGVBase::sweepStopsAtSweepTo()
{
    GVBase v;
    const QStringList files = makeSeries(10);
    v.loadImgs(files);
    settle(v);
    v.findChild<QLineEdit *>(QStringLiteral("SweepTo"))->setText(QStringLiteral("5"));
    v.findChild<QPushButton *>(QStringLiteral("Sweep"))->click();
    QVERIFY(v.fileList().sweeping);
    QTRY_VERIFY_WITH_TIMEOUT(!v.fileList().sweeping, 10000);
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("6/10"));
    QCOMPARE(v.displayedValue(0, 0), 105.0);
    // Each painted file recorded its value ("Disp Area": the sum of the whole 6 x 5 image).
    for (int k = 0; k <= 5; ++k)
        QCOMPARE(v.fileValues().at(size_t(k)), 100.0 + k + 29.0 * k);
    QCOMPARE(v.fileValues().at(6), 0.0);

    // Started at or beyond the limit, a sweep still moves one file on.
    v.sweep();
    QTRY_VERIFY_WITH_TIMEOUT(!v.fileList().sweeping, 10000);
    QCOMPARE(labelText(v, "FileNo"), QStringLiteral("7/10"));

    // "Stop" halts a running sweep where it is.
    v.findChild<QLineEdit *>(QStringLiteral("SweepTo"))->setText(QStringLiteral("9"));
    v.first();
    v.sweep();
    v.findChild<QPushButton *>(QStringLiteral("StopSweep"))->click();
    const QString at = labelText(v, "FileNo");
    mview(v)->grab();
    QCOMPARE(labelText(v, "FileNo"), at);
}

void TstGVBase::keptLines()
{
    GVBase v;
    v.loadImgs(makeSeries(4));
    auto *select = v.findChild<QSpinBox *>(QStringLiteral("SelectALine"));
    v.removeALine();   // nothing kept: nothing happens
    QCOMPARE(select->maximum(), 0);
    v.keepALine();
    v.keepALine();
    QCOMPARE(v.keptLines().size(), size_t(2));
    QCOMPARE(select->maximum(), 1);
    QCOMPARE(v.keptLines().front().size(), size_t(3));
    select->setValue(1);
    v.removeALine();
    QCOMPARE(v.keptLines().size(), size_t(1));
    QCOMPARE(select->maximum(), 0);
    v.removeALine();
    QVERIFY(v.keptLines().empty());
    // With nothing kept "Select" stays at 0, never -1: the next line kept is the one selected.
    QCOMPARE(select->maximum(), 0);
    QCOMPARE(select->value(), 0);
    v.keepALine();
    QCOMPARE(v.keptLines().size(), size_t(1));
    QCOMPARE(select->value(), 0);
    QCOMPARE(select->maximum(), 0);
}

void TstGVBase::groupNumberLowersAndRunsOnce()
{
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("groups.img"), 10, 8, distinct)});
    auto *groupNo = v.findChild<QSpinBox *>(QStringLiteral("GroupNo"));
    v.setNewGroupNum(5);
    groupNo->setValue(4);
    const uint64_t before = v.renderCount();
    v.setNewGroupNum(2);   // lowers the value: one more run, which renders once
    QCOMPARE(groupNo->value(), 2);
    QCOMPARE(v.renderCount(), before + 1);
    v.setNewGroupNum(7);   // raising changes nothing
    QCOMPARE(v.renderCount(), before + 1);
}

namespace {

// Background 10 with a ring of radius 50 about (100, 96), about 3 pixels wide, and no noise.
uint32_t ringPixel(int x, int y)
{
    const double r = std::hypot(x - 100.0, y - 96.0);
    return uint32_t(10.0 + 200.0 * std::exp(-0.5 * std::pow((r - 50.0) / 1.2, 2)));
}

// Background 10 with one spot at (60, 140).
uint32_t spotPixel(int x, int y)
{
    const double d2 = (x - 60.0) * (x - 60.0) + (y - 140.0) * (y - 140.0);
    return uint32_t(10.0 + 800.0 * std::exp(-d2 / (2 * 1.5 * 1.5)));
}

// "(x, y) : r" as the object line shows it.
bool parseObject(const QString &text, double &x, double &y, double &r)
{
    const QRegularExpression re(QStringLiteral("^\\(([-0-9.e+]+), ([-0-9.e+]+)\\) : ([-0-9.e+]+)$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    x = m.captured(1).toDouble();
    y = m.captured(2).toDouble();
    r = m.captured(3).toDouble();
    return true;
}

} // namespace

void TstGVBase::processedRingAndSpot()
{
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("ring.img"), 200, 200, ringPixel)});
    QCOMPARE(v.lastRingThickness(), -1.0);
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);

    const QString obj = v.findChild<QLineEdit *>(QStringLiteral("ObjectPositionAndSize"))->text();
    double x = 0, y = 0, r = 0;
    QVERIFY2(parseObject(obj, x, y, r), qPrintable(obj));
    QVERIFY2(std::fabs(x - 100) <= 2 && std::fabs(y - 96) <= 2 && std::fabs(r - 50) <= 2, qPrintable(obj));
    const double ringSum = v.imgData().ringSum;
    QVERIFY(ringSum > 0);
    QCOMPARE(v.findChild<QLineEdit *>(QStringLiteral("ObjectVal"))->text(), QString::number(ringSum, 'g', 6));
    QCOMPARE(v.currentValue(), ringSum);
    // The ring searched is followed next time, with the thickness of this run.
    QCOMPARE(v.lastRingThickness(), 20.0);
    QCOMPARE(v.lastRing().r, v.imgData().ring.r);

    // Timings are whole milliseconds.
    for (const char *name : {"PTimeS1", "PTimeAMin", "PTimeS2", "PTimeSUB", "PTimeThr", "PTimeFRing", "ProcTime"}) {
        bool ok = false;
        const int ms = labelText(v, name).toInt(&ok);
        QVERIFY2(ok && ms >= 0, name);
    }

    // The group spin box counts the groups; rank 0 is the largest group, shown alone on request.
    const auto &table = v.imgData().groupTable;
    QVERIFY(!table.empty());
    QCOMPARE(v.findChild<QSpinBox *>(QStringLiteral("GroupNo"))->maximum(), int(table.size()));
    QCOMPARE(labelText(v, "NumberOfGroup"), QString::number(qlonglong(table.front().z)));
    QCOMPARE(v.selectedGroup(), int(table.front().x));
    v.findChild<QRadioButton *>(QStringLiteral("ShowAGroup"))->setChecked(true);
    QCOMPARE(v.displayedValue(150, 96), double(ringPixel(150, 96)));
    QCOMPARE(v.displayedValue(100, 96), 0.0);
    // Showing the ring marks its centre circle in the picture.
    v.findChild<QRadioButton *>(QStringLiteral("ShowOriginal"))->setChecked(true);
    const ObjectFit ring = v.imgData().ring;
    QCOMPARE(QColor(v.picture().pixel(int(ring.x + ring.r) - 1, int(ring.y))).blue(), 255);

    // A spot: its centre and an integral of its own.
    v.clearPaths();
    v.loadImgs({makeFile(QStringLiteral("spot.img"), 200, 200, spotPixel)});
    v.findChild<QRadioButton *>(QStringLiteral("FindASpot"))->setChecked(true);
    QVERIFY(parseObject(v.findChild<QLineEdit *>(QStringLiteral("ObjectPositionAndSize"))->text(), x, y, r));
    QVERIFY2(std::fabs(x - 60) <= 2 && std::fabs(y - 140) <= 2 && r > 0 && r < 15,
             qPrintable(v.findChild<QLineEdit *>(QStringLiteral("ObjectPositionAndSize"))->text()));
    QVERIFY(v.imgData().spotSum > 0);
    QCOMPARE(v.currentValue(), v.imgData().spotSum);
    QCOMPARE(v.lastSpotThickness(), 20.0);
}

void TstGVBase::groupCountLowersDuringRun()
{
    // One group in the image, but the spin box asks for rank 5: the run lowers the maximum, which
    // lowers the value, which asks for exactly one more run after this one.
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("onegroup.img"), 60, 50, [](int x, int y) {
        return uint32_t(std::hypot(x - 30.0, y - 25.0) < 4 ? 500 : 10);
    })});
    auto *groupNo = v.findChild<QSpinBox *>(QStringLiteral("GroupNo"));
    v.setNewGroupNum(9);
    groupNo->setValue(5);
    const uint64_t before = v.renderCount();
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
    QCOMPARE(int(v.imgData().groupTable.size()), 1);
    QCOMPARE(groupNo->maximum(), 1);
    QCOMPARE(groupNo->value(), 1);
    QCOMPARE(v.renderCount(), before + 2);
    QCOMPARE(labelText(v, "NumberOfGroup"), QStringLiteral("0"));   // rank 1 is past the last group
    QCOMPARE(v.selectedGroup(), 0);
    groupNo->setValue(0);
    QCOMPARE(v.selectedGroup(), int(v.imgData().groupTable.front().x));
    QCOMPARE(labelText(v, "NumberOfGroup"), QString::number(qlonglong(v.imgData().groupTable.front().z)));
}

namespace {

// 40 x 30, a level background of 100 with two bright spots: processed, it leaves a background D near
// 100 and a mask over everything but the spots.
uint32_t spotsOn100(int x, int y)
{
    if (std::hypot(x - 10.0, y - 10.0) < 4 || std::hypot(x - 30.0, y - 20.0) < 3)
        return 400;
    return 100;
}

// 40 x 30, a ramp from 0 with a spot: its value range takes in 0 and the first image's background.
uint32_t rampWithSpot(int x, int y)
{
    return uint32_t(5 * x + (std::hypot(x - 20.0, y - 15.0) < 4 ? 200 : 0));
}

int bluePixels(const QImage &pic)
{
    int n = 0;
    for (int y = 0; y < pic.height(); ++y)
        for (int x = 0; x < pic.width(); ++x)
            n += pic.pixel(x, y) == qRgb(0, 0, 255);
    return n;
}

QRadioButton *radio(GVBase &v, const char *name)
{
    return v.findChild<QRadioButton *>(QLatin1String(name));
}

} // namespace

void TstGVBase::newImageShowsNoEarlierRun()
{
    // A new image clears the planes of the last run, though the intake does not write them: nothing of
    // that run may show in the mask overlay or in the profiles' curves of D and E.
    const QString first = makeFile(QStringLiteral("spots100.img"), 40, 30, spotsOn100);
    const QString second = makeFile(QStringLiteral("rampspot.img"), 40, 30, rampWithSpot);
    GVBase a;
    a.loadImgs({first});
    radio(a, "MaskBackground")->setChecked(true);
    radio(a, "ShowObject")->setChecked(false);
    radio(a, "ProcessData")->setChecked(true);
    QVERIFY(bluePixels(a.picture()) > 0);
    radio(a, "DispArea")->setChecked(true);   // the run's planes stay, and with them the mask
    QVERIFY(!radio(a, "ProcessData")->isChecked());
    QVERIFY(bluePixels(a.picture()) > 0);
    a.clearPaths();
    a.loadImgs({second});
    QCOMPARE(bluePixels(a.picture()), 0);

    // It looks exactly as in a viewer that never ran: the picture and both profiles.
    GVBase b;
    radio(b, "MaskBackground")->setChecked(true);
    b.loadImgs({second});
    QCOMPARE(a.picture(), b.picture());
    const auto profiles = [this](GVBase &v) {
        settle(v);
        sendMouse(mview(v), QEvent::MouseMove, centreOf(v, 21, 14), Qt::NoButton);
        return QList<QImage>{v.findChild<GView *>(QStringLiteral("HView"))->grab().toImage(),
                             v.findChild<GView *>(QStringLiteral("VView"))->grab().toImage()};
    };
    const QList<QImage> unprocessed = profiles(b);
    QCOMPARE(profiles(a), unprocessed);

    // Processing the new image computes every plane in full, as in a viewer that only saw this image.
    GVBase c;
    radio(c, "MaskBackground")->setChecked(true);
    radio(c, "ShowObject")->setChecked(false);
    c.loadImgs({second});
    radio(c, "ProcessData")->setChecked(true);
    radio(a, "ProcessData")->setChecked(true);
    const int blue = bluePixels(a.picture());
    QVERIFY(blue > 0 && blue < 40 * 30);
    QCOMPARE(a.picture(), c.picture());
    ImgData &da = a.imgData();
    ImgData &dc = c.imgData();
    for (const ImgPlane *p : {&da.smoothed, &da.areaMin, &da.smoothed2, &da.subtracted, &da.mask, &da.labels}) {
        const ImgPlane *q = dc.planes[da.planes.indexOf(const_cast<ImgPlane *>(p))];
        QCOMPARE(p->width, 40);
        QCOMPARE(p->values, q->values);
    }
    const QList<QImage> processed = profiles(c);
    QVERIFY(processed != unprocessed);   // the curves of D and E differ from zero lines
    QCOMPARE(profiles(a), processed);
}

void TstGVBase::refusedImageAfterRunReadsZero_data()
{
    QTest::addColumn<QString>("output");
    QTest::newRow("B") << QStringLiteral("ShowSmoothed");
    QTest::newRow("C") << QStringLiteral("ShowAreaMin");
    QTest::newRow("D") << QStringLiteral("ShowSmoothed2");
    QTest::newRow("E") << QStringLiteral("ShowSubtracted");
    QTest::newRow("a group") << QStringLiteral("ShowAGroup");
}

void TstGVBase::refusedImageAfterRunReadsZero()
{
    // An image refused for its size runs nothing: the planes the intake cleared read 0 wherever they
    // are shown, also when the picture is rendered again.
    QFETCH(QString, output);
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("spots100.img"), 40, 30, spotsOn100)});
    radio(v, "ShowObject")->setChecked(false);
    radio(v, "ProcessData")->setChecked(true);
    radio(v, qPrintable(output))->setChecked(true);
    QVERIFY(v.displayedValue(10, 10) != 0);

    const QString path = dir.filePath(QStringLiteral("short.img"));
    QVERIFY(writeImg(path, 10, 4, pixelsOf(10, 4, distinct), 8));
    RawImg raw;
    QVERIFY(raw.loadFile(path));
    v.setImage(&raw);
    QVERIFY(!v.imageShown());
    v.findChild<QSpinBox *>(QStringLiteral("CType"))->setValue(1);
    const QRgb zero = v.colorBar()->colorOf(0).rgb();
    QCOMPARE(v.picture().size(), QSize(10, 8));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            QCOMPARE(v.displayedValue(x, y), 0.0);
            QCOMPARE(v.picture().pixel(x, y), zero);
        }
}


namespace {

// "lo-hi" pairs: an image of w x h whose values run from lo (pixel 0) to hi (last pixel).
std::vector<uint32_t> rampPixels(int w, int h, uint32_t lo, uint32_t hi)
{
    std::vector<uint32_t> v(size_t(w) * size_t(h));
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = lo + uint32_t(double(hi - lo) * double(i) / double(v.size() - 1));
    return v;
}

} // namespace

void TstGVBase::rangeOfEveryNewImage_data()
{
    QTest::addColumn<QList<QPoint>>("ranges");   // (min, max) of each image in turn
    QTest::newRow("first image of a fresh viewer") << QList<QPoint>{{100, 1000}};
    QTest::newRow("a pedestal image") << QList<QPoint>{{1000, 1500}};
    QTest::newRow("dark frame, then a bright one") << QList<QPoint>{{0, 50}, {200, 60000}};
    QTest::newRow("bright frame, then a dark one") << QList<QPoint>{{200, 60000}, {0, 50}};
    QTest::newRow("ranges that overlap") << QList<QPoint>{{10, 500}, {300, 900}, {5, 320}};
}

// Whatever range the previous image had, the bar, its labels and the picture take the new image's own
// minimum and maximum: its lowest pixel in the first colour, its highest in the last.
void TstGVBase::rangeOfEveryNewImage()
{
    QFETCH(QList<QPoint>, ranges);
    GVBase v;
    const int w = 9, h = 7;
    int k = 0;
    for (const QPoint &r : ranges) {
        const QString path = dir.filePath(QStringLiteral("range_%1_%2.img").arg(QTest::currentDataTag()).arg(k++));
        QVERIFY(writeImg(path, w, h, rampPixels(w, h, uint32_t(r.x()), uint32_t(r.y()))));
        v.clearPaths();
        v.loadImgs({path});
        QVERIFY(v.imageShown());
        const cBar *bar = v.colorBar();
        QCOMPARE(bar->zmin, double(r.x()));
        QCOMPARE(bar->zmax, double(r.y()));
        QCOMPARE(labelText(v, "MinZ"), QString::number(r.x()));
        QCOMPARE(labelText(v, "MaxZ"), QString::number(r.y()));
        QCOMPARE(QColor(v.picture().pixel(0, 0)), bar->colors.front());
        QCOMPARE(QColor(v.picture().pixel(w - 1, h - 1)), bar->colors.back());
    }
}

void TstGVBase::preparedBuffers_data()
{
    // "p w h": buffers made ahead for w x h; "i w h": an image of w x h arrives.
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("made for the image's size") << QStringList{"p 9 7", "i 9 7", "i 9 7"};
    QTest::newRow("made for another size") << QStringList{"p 20 10", "i 9 7"};
    QTest::newRow("made, then two sizes") << QStringList{"p 9 7", "i 9 7", "i 20 10", "i 9 7"};
    QTest::newRow("made after an image, for a larger one") << QStringList{"i 9 7", "p 20 10", "i 20 10", "p 20 10", "i 20 10"};
    QTest::newRow("made twice for two sizes") << QStringList{"p 9 7", "p 20 10", "i 20 10"};
}

// Buffers made ahead of an image change nothing of what is shown: the same picture and values as a
// viewer that made its buffers itself.
void TstGVBase::preparedBuffers()
{
    QFETCH(QStringList, steps);
    GVBase prepared, plain;
    int k = 0;
    for (const QString &step : steps) {
        const QStringList f = step.split(QLatin1Char(' '));
        const int w = f.at(1).toInt(), h = f.at(2).toInt();
        if (f.at(0) == QLatin1String("p")) {
            prepared.prepareFor(w, h);
            continue;
        }
        const QString path = dir.filePath(QStringLiteral("prep_%1_%2.img").arg(QTest::currentDataTag()).arg(k++));
        QVERIFY(writeImg(path, w, h, rampPixels(w, h, uint32_t(7 * k), uint32_t(900 + k))));
        for (GVBase *v : {&prepared, &plain}) {
            v->clearPaths();
            v->loadImgs({path});
            QVERIFY(v->imageShown());
        }
        QCOMPARE(prepared.picture().size(), QSize(w, h));
        QVERIFY(prepared.picture() == plain.picture());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                QCOMPARE(prepared.displayedValue(x, y), plain.displayedValue(x, y));
    }
}

void TstGVBase::nonFinitePixels_data()
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    QTest::addColumn<QVector<float>>("bad");   // the values put at pixels 1, 5 and 9
    QTest::newRow("NaN") << QVector<float>{nan, nan, nan};
    QTest::newRow("+inf") << QVector<float>{inf, 2.5f, 3.5f};
    QTest::newRow("-inf") << QVector<float>{-inf, 2.5f, 3.5f};
    QTest::newRow("all three") << QVector<float>{nan, inf, -inf};
}

// A 4 x 3 float image of 10, 20, ... 120 with some pixels NaN or infinite: the range, the labels and the
// region statistics are those of the finite pixels, the others take the first colour, and one log line
// tells how many there are.
void TstGVBase::nonFinitePixels()
{
    QFETCH(QVector<float>, bad);
    const int w = 4, h = 3;
    std::vector<float> px(static_cast<size_t>(w * h));
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = float(10 * (i + 1));
    const size_t at[3] = {1, 5, 9};
    double sum = 0, count = 0, lo = 1e300, hi = -1e300;
    for (int k = 0; k < 3; ++k)
        px[at[k]] = bad[k];
    for (float f : px)
        if (std::isfinite(f)) {
            sum += f;
            ++count;
            lo = std::min(lo, double(f));
            hi = std::max(hi, double(f));
        }
    const QString path = dir.filePath(QStringLiteral("nonfinite_%1.img").arg(QTest::currentDataTag()));
    QVERIFY(writeFloatImg(path, w, h, px));
    GVBase v;
    QSignalSpy log(&v, &GVBase::Log);
    v.loadImgs({path});
    QVERIFY(v.imageShown());
    const int nonFinite = int(std::count_if(px.begin(), px.end(), [](float f) { return !std::isfinite(f); }));
    QCOMPARE(log.count(), 1);
    QVERIFY2(log.at(0).at(0).toString().startsWith(QStringLiteral("%1 of 12 pixels").arg(nonFinite)),
             qPrintable(log.at(0).at(0).toString()));
    const cBar *bar = v.colorBar();
    QCOMPARE(bar->zmin, lo);
    QCOMPARE(bar->zmax, hi);
    QCOMPARE(labelText(v, "MinZ"), QString::number(lo));
    QCOMPARE(labelText(v, "MaxZ"), QString::number(hi));
    for (int i = 0; i < w * h; ++i) {
        const QColor c(v.picture().pixel(i % w, i / w));
        if (!std::isfinite(px[size_t(i)]))
            QCOMPARE(c, bar->colors.front());
        else if (px[size_t(i)] == hi)
            QCOMPARE(c, bar->colors.back());
    }
    double mn = 0, mx = 0, s = 0, c = 0;
    v.regionStats(RectD{0, 0, double(w), double(h)}, mn, mx, s, c);
    QCOMPARE(s, sum);
    QCOMPARE(c, count);
    QCOMPARE(mn, lo);
    QCOMPARE(mx, hi);
    // The read-outs of the visible area are finite numbers, not "nan" or "inf".
    settle(v);
    for (const char *name : {"IntegInt", "IntegAvr", "MinInRegion", "MaxInRegion"}) {
        bool ok = false;
        const double shownValue = labelText(v, name).toDouble(&ok);
        QVERIFY2(ok && std::isfinite(shownValue), qPrintable(labelText(v, name)));
    }
}

void TstGVBase::rangeModes_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("Min-Max") << int(DisplayRange::MinMax);
    QTest::newRow("Percentile") << int(DisplayRange::Percentile);
    QTest::newRow("Hold") << int(DisplayRange::Hold);
}

// Two images of a stream, each a flat 100 with 1 % hot pixels of 60000 and 1 % dead ones of 0: Min-Max
// shows 0..60000 for each, Percentile 0.5..99.5 % (the hot and dead pixels left out when they are fewer
// than 0.5 %: here they are not, so 10 % and 90 % are asked for) and Hold keeps the first image's range.
void TstGVBase::rangeModes()
{
    QFETCH(int, mode);
    const int w = 20, h = 10;
    auto frame = [&](uint32_t base) {
        std::vector<uint32_t> v(size_t(w * h), base);
        v[3] = 60000 + base;
        v[7] = base / 2;
        return v;
    };
    const QString first = dir.filePath(QStringLiteral("mode_%1_a.img").arg(mode));
    const QString second = dir.filePath(QStringLiteral("mode_%1_b.img").arg(mode));
    QVERIFY(writeImg(first, w, h, frame(100)));
    QVERIFY(writeImg(second, w, h, frame(300)));
    GVBase v;
    auto *box = v.findChild<QComboBox *>(QStringLiteral("RangeMode"));
    QVERIFY(box);
    QCOMPARE(box->currentIndex(), int(DisplayRange::MinMax));
    QCOMPARE(box->count(), 3);
    box->setCurrentIndex(mode);
    v.findChild<QDoubleSpinBox *>(QStringLiteral("RangeLow"))->setValue(10);
    v.findChild<QDoubleSpinBox *>(QStringLiteral("RangeHigh"))->setValue(90);
    v.loadImgs({first, second});
    const cBar *bar = v.colorBar();
    if (mode == DisplayRange::Percentile) {
        QCOMPARE(bar->zmin, 100.0);
        QCOMPARE(bar->zmax, 100.0);
    } else {
        QCOMPARE(bar->zmin, 50.0);
        QCOMPARE(bar->zmax, 60100.0);
    }
    v.next();
    QCOMPARE(v.fileList().currentIndex, 1);
    if (mode == DisplayRange::Hold) {
        QCOMPARE(bar->zmin, 50.0);
        QCOMPARE(bar->zmax, 60100.0);
        QCOMPARE(labelText(v, "MaxZ"), QStringLiteral("60100"));
    } else if (mode == DisplayRange::Percentile) {
        QCOMPARE(bar->zmin, 300.0);
        QCOMPARE(bar->zmax, 300.0);
    } else {
        QCOMPARE(bar->zmin, 150.0);
        QCOMPARE(bar->zmax, 60300.0);
    }
    // A stretch made with the marks stays on top of whichever range the mode picks.
    const double top = bar->topIndex;
    v.colorBar()->topIndex = top / 2;
    v.prev();
    QCOMPARE(bar->topIndex, top / 2);
    // Going back to Min-Max applies at once to the image shown.
    box->setCurrentIndex(int(DisplayRange::MinMax));
    QCOMPARE(bar->zmin, 50.0);
    QCOMPARE(bar->zmax, 60100.0);
}

// The scale chosen in the panel reaches the bar, and the picture is rendered with it.
void TstGVBase::scaleAppliesToPicture()
{
    const int w = 256, h = 1;
    std::vector<uint32_t> px(static_cast<size_t>(w));
    for (int x = 0; x < w; ++x)
        px[size_t(x)] = uint32_t(x * 256);
    const QString path = dir.filePath(QStringLiteral("scale.img"));
    QVERIFY(writeImg(path, w, h, px));
    GVBase v;
    v.loadImgs({path});
    auto *scale = v.findChild<QComboBox *>(QStringLiteral("ScaleType"));
    QVERIFY(scale);
    QCOMPARE(scale->currentIndex(), int(cBar::Linear));
    const uint64_t before = v.renderCount();
    scale->setCurrentIndex(cBar::Logarithmic);
    QCOMPARE(v.colorBar()->scale, int(cBar::Logarithmic));
    QVERIFY(v.renderCount() > before);
    const cBar *bar = v.colorBar();
    // Pixel 16 holds 4096 of 65280: far brighter under the logarithmic scale than a 16th of the table.
    QVERIFY(bar->colors.size() == 768);
    for (int x = 0; x < w; ++x)
        QCOMPARE(QColor(v.picture().pixel(x, 0)), bar->colorOf(px[size_t(x)]));
    QVERIFY(QColor(v.picture().pixel(16, 0)) != bar->colors[48]);
}

// The saved picture is the main view as it stands: zoom and colours included.
void TstGVBase::savePictureAsShown()
{
    GVBase v;
    v.loadImgs({makeFile(QStringLiteral("save.img"), 10, 8, distinct)});
    const QImage shown = settle(v);
    QVERIFY(!shown.isNull());
    const QString out = dir.filePath(QStringLiteral("picture.png"));
    QSignalSpy log(&v, &GVBase::Log);
    QVERIFY(v.savePicture(out));
    QCOMPARE(log.count(), 1);
    QImage saved(out, "PNG");
    QCOMPARE(saved.size(), shown.size());
    QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), shown.convertToFormat(QImage::Format_RGB32));
    // A place nobody can write to: refused, and said so.
    QVERIFY(!v.savePicture(dir.filePath(QStringLiteral("no/such/folder/picture.png"))));
    QCOMPARE(log.count(), 2);
}

// The detector's viewer (no file list) and a file viewer are told apart by their titles.
void TstGVBase::titleSaysWhatIsShown()
{
    GVBase received;
    received.showFileSelect(false);
    QVERIFY(received.windowTitle().startsWith(QStringLiteral("Vorex Image")));
    QVERIFY(received.windowTitle().contains(QStringLiteral("received images")));

    GVBase files;
    QCOMPARE(files.windowTitle(), QStringLiteral("Vorex Image"));
    const QStringList series = makeSeries(3);
    files.loadImgs(series);
    QCOMPARE(files.windowTitle(), QStringLiteral("Vorex Image — series_0.img"));
    files.next();
    QCOMPARE(files.windowTitle(), QStringLiteral("Vorex Image — series_1.img"));
}

// Only the files shown so far have a value; the others stay without one in a kept line.
void TstGVBase::unvisitedFilesHaveNoValue()
{
    GVBase v;
    v.loadImgs(makeSeries(5));
    settle(v);   // paints file 0, which records its value
    v.next10();  // the last file, which has no slot
    QApplication::processEvents();
    v.keepALine();
    const std::vector<double> &line = v.keptLines().back();
    QCOMPARE(line.size(), size_t(4));
    QVERIFY(std::isfinite(line[0]));
    for (size_t i = 1; i < line.size(); ++i)
        QVERIFY2(std::isnan(line[i]), qPrintable(QString::number(i)));
    // fileValues itself keeps its zeros for the files not visited.
    QCOMPARE(v.fileValues()[2], 0.0);
}

void TstGVBase::saveDataAsTheToolDoes_data()
{
    QTest::addColumn<bool>("floats");
    QTest::addColumn<bool>("npy");
    QTest::addColumn<bool>("whole");   // float pixels that all hold whole numbers
    QTest::newRow("32-bit counts, TIFF") << false << false << false;
    QTest::newRow("32-bit counts, npy") << false << true << false;
    QTest::newRow("floats with NaN and infinities, TIFF") << true << false << false;
    QTest::newRow("floats with NaN and infinities, npy") << true << true << false;
    QTest::newRow("floats of whole counts, TIFF") << true << false << true;
    QTest::newRow("floats of whole counts, npy") << true << true << true;
}

// "Save Data As…" writes what the image export writes for the file itself: the same bytes, so the pixel
// values and the header come out unchanged whatever the viewer did with the image.
void TstGVBase::saveDataAsTheToolDoes()
{
    QFETCH(bool, floats);
    QFETCH(bool, npy);
    QFETCH(bool, whole);
    const int w = 7, h = 5;
    const QString src = dir.filePath(QStringLiteral("export_%1_%2.img").arg(floats).arg(whole));
    if (floats) {
        std::vector<float> px(static_cast<size_t>(w * h));
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = whole ? float(3 * i) : float(i) * 1.25f - 3;
        if (!whole) {
            px[4] = std::numeric_limits<float>::quiet_NaN();
            px[9] = std::numeric_limits<float>::infinity();
            px[11] = -std::numeric_limits<float>::infinity();
        }
        QVERIFY(writeFloatImg(src, w, h, px));
    } else {
        QVERIFY(writeImg(src, w, h, pixelsOf(w, h, [](int x, int y) { return uint32_t(4000000000u - 977u * (x + 7 * y)); })));
    }
    GVBase v;
    v.loadImgs({src});
    QVERIFY(v.imageShown());
    v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);   // the analysis runs too

    const QString ext = npy ? QStringLiteral("npy") : QStringLiteral("tif");
    const QString mine = dir.filePath(QStringLiteral("viewer_%1_%2.%3").arg(floats).arg(whole).arg(ext));
    const QString tools = dir.filePath(QStringLiteral("tool_%1_%2.%3").arg(floats).arg(whole).arg(ext));
    QSignalSpy log(&v, &GVBase::Log);
    QVERIFY(v.saveData(mine, npy));
    QCOMPARE(log.count(), 1);
    RawImg raw;
    QVERIFY(raw.loadFile(src));
    QString error;
    QVERIFY2(ImgExport::write(raw, tools, npy ? ImgExport::Format::Npy : ImgExport::Format::Tiff, &error),
             qPrintable(error));
    QFile a(mine), b(tools);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    const QByteArray got = a.readAll(), want = b.readAll();
    QVERIFY(!want.isEmpty());
    QVERIFY2(got == want, qPrintable(QStringLiteral("%1 bytes against %2").arg(got.size()).arg(want.size())));

    // Nothing shown: refused and said so.
    GVBase empty;
    QVERIFY(!empty.saveData(dir.filePath(QStringLiteral("nothing.npy")), true));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nothing.npy"))));
}

QTEST_MAIN(TstGVBase)
#include "tst_gvbase.moc"
