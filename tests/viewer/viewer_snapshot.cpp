// Opens a viewer on .img files the way a user would, draws a statistics region and a measurement line
// with mouse events, and saves a picture of the whole window.
//   viewer_snapshot OUT.png [--processed] [--spot] [--inv] [--ctype N] [--stretch PERCENT] [--scale N]
//                   [--range N] [--robust] [--noise K] [--border] [--thickness T] [--histogram HIST.png] FILE.img...
// --height H makes the window H pixels high (926 unless given); --histogram HIST.png also opens the
// histogram window and saves a picture of it.
// --robust, --noise K (the "k x noise" threshold), --border ("Sum(A-Border)") and --thickness T set the
// object search as a station would.
// --scale and --range choose the colour scale and the range mode by their index in the panel's lists.
#include "GVBase.h"
#include "GView.h"
#include "HistogramWindow.h"
#include "MouseInput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: viewer_snapshot OUT.png [--processed] [--spot] [--inv] [--ctype N] [--stretch PERCENT] FILE.img...\n");
        return 2;
    }
    const QString out = args.takeFirst();
    bool processed = false, spot = false, inv = false;
    int ctype = 0;
    int stretch = 0;   // percent of the bar height the top mark is dragged down to
    int scale = 0, range = 0;
    bool robust = false, border = false;
    int height = 926;
    QString noiseK, thickness, histogramOut;
    QStringList files;
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--processed"))
            processed = true;
        else if (args[i] == QLatin1String("--spot"))
            spot = true;
        else if (args[i] == QLatin1String("--inv"))
            inv = true;
        else if (args[i] == QLatin1String("--stretch") && i + 1 < args.size())
            stretch = args[++i].toInt();
        else if (args[i] == QLatin1String("--scale") && i + 1 < args.size())
            scale = args[++i].toInt();
        else if (args[i] == QLatin1String("--range") && i + 1 < args.size())
            range = args[++i].toInt();
        else if (args[i] == QLatin1String("--height") && i + 1 < args.size())
            height = args[++i].toInt();
        else if (args[i] == QLatin1String("--robust"))
            robust = true;
        else if (args[i] == QLatin1String("--border"))
            border = true;
        else if (args[i] == QLatin1String("--noise") && i + 1 < args.size())
            noiseK = args[++i];
        else if (args[i] == QLatin1String("--thickness") && i + 1 < args.size())
            thickness = args[++i];
        else if (args[i] == QLatin1String("--ctype") && i + 1 < args.size())
            ctype = args[++i].toInt();
        else if (args[i] == QLatin1String("--histogram") && i + 1 < args.size())
            histogramOut = args[++i];
        else
            files << args[i];
    }

    GVBase v;
    v.resize(1320, height);
    v.show();
    if (!QTest::qWaitForWindowExposed(&v))
        return 1;
    v.findChild<QSpinBox *>(QStringLiteral("CType"))->setValue(ctype);
    v.findChild<QRadioButton *>(QStringLiteral("InvV"))->setChecked(inv);
    v.findChild<QComboBox *>(QStringLiteral("ScaleType"))->setCurrentIndex(scale);
    v.findChild<QComboBox *>(QStringLiteral("RangeMode"))->setCurrentIndex(range);
    v.loadImgs(files);
    if (processed) {
        v.findChild<QRadioButton *>(QStringLiteral("ShowProcOps"))->setChecked(true);
        if (spot)
            v.findChild<QRadioButton *>(QStringLiteral("FindASpot"))->setChecked(true);
        if (robust)
            v.findChild<QComboBox *>(QStringLiteral("ObjectFitMode"))->setCurrentIndex(1);
        if (!noiseK.isEmpty()) {
            v.findChild<QComboBox *>(QStringLiteral("ThresholdMode"))->setCurrentIndex(1);
            v.findChild<QLineEdit *>(QStringLiteral("NoiseK"))->setText(noiseK);
        }
        if (border)
            v.findChild<QRadioButton *>(QStringLiteral("SumOrigSubBorder"))->setChecked(true);
        if (!thickness.isEmpty())
            v.findChild<QLineEdit *>(QStringLiteral("ObjectThickness"))->setText(thickness);
        v.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
        // The panel widens the window; give the rest room to breathe as a user would.
        v.resize(std::max(1320, v.minimumSizeHint().width() + 120), height);
    }
    QApplication::processEvents();
    // The analysis of a large image runs beside the window: its ring or spot is shown once it is done.
    QElapsedTimer waited;
    waited.start();
    while (v.analysing() && waited.elapsed() < 60000) {
        QApplication::processEvents();
        QThread::msleep(5);
    }
    QApplication::processEvents();

    // Stretch the colour table: drag the top mark of the bar down, so that the faint parts show.
    QWidget *bar = v.findChild<QWidget *>(QStringLiteral("CBar"));
    if (bar && stretch > 0) {
        sendMouse(bar, QEvent::MouseButtonPress, QPoint(bar->width() / 2, 2), Qt::LeftButton, Qt::NoModifier);
        sendMouse(bar, QEvent::MouseMove, QPoint(bar->width() / 2, bar->height() * stretch / 100), Qt::LeftButton,
             Qt::NoModifier);
        sendMouse(bar, QEvent::MouseButtonRelease, QPoint(bar->width() / 2, bar->height() * stretch / 100),
             Qt::LeftButton, Qt::NoModifier);
    }

    GView *mv = v.findChild<GView *>(QStringLiteral("MView"));
    mv->repaint();
    const int W = mv->width(), H = mv->height();
    if (!processed) {
        drag(mv, QPoint(W * 55 / 100, H * 20 / 100), QPoint(W * 85 / 100, H * 45 / 100), Qt::LeftButton,
             Qt::ShiftModifier);
        drag(mv, QPoint(W * 10 / 100, H * 85 / 100), QPoint(W * 45 / 100, H * 60 / 100), Qt::RightButton);
    }
    sendMouse(mv, QEvent::MouseMove, QPoint(W * 40 / 100, H * 35 / 100), Qt::NoButton, Qt::NoModifier);
    QApplication::processEvents();
    v.repaint();
    QApplication::processEvents();
    if (!v.grab().save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    if (!histogramOut.isEmpty()) {
        v.findChild<QAbstractButton *>(QStringLiteral("ShowHistogram"))->click();
        QWidget *h = v.histogram();
        if (!QTest::qWaitForWindowExposed(h) || !h->grab().save(histogramOut)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(histogramOut));
            return 1;
        }
    }
    return 0;
}
