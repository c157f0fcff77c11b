// Saves a picture of the whole screen with the main window and a viewer as they open: the viewer goes
// beside the main window (or where it covers the least of it) and shows a .img file.
//   screen_snapshot [-e] OUT.png [--more] [--processed] [--report] [--toggle] [--framed] FILE.img
// Run it on a display of the screen size to show (for example Xvfb with -screen 0 1366x768x24).
// OUT.png "-" saves no picture. --report writes the windows' frames on the standard output, one
// "name x y width height" a line: "screen" (its available room), "main", "viewer", "viewerMin" (the
// viewer's smallest frame) and "buttons" (the panel's start buttons); --toggle then turns "Show Proc
// Ops." over and back and reports the viewer after each ("toggled", "toggledMin", "back"); --framed
// waits for the window manager's frame before each report.
#include "Body.h"
#include "Catalogues.h"
#include "OfflineConfig.h"
#include "GVBase.h"
#include "StartOptions.h"

#include <QApplication>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

void report(const char *name, const QRect &r)
{
    std::printf("%s %d %d %d %d\n", name, r.x(), r.y(), r.width(), r.height());
}

void reportViewer(const char *name, const char *minName, const QWidget &viewer)
{
    report(name, viewer.frameGeometry());
    const QSize extra = viewer.frameGeometry().size() - viewer.size();
    report(minName, QRect(QPoint(0, 0), viewer.minimumSize().expandedTo(viewer.minimumSizeHint()) + extra));
}

// Waits until the window system has finished placing the window: the same frame for a while, and
// with `framed` (a window manager runs) a frame around it.
bool framed = false;

void settle(const QWidget &w)
{
    QRect last;
    int same = 0;
    for (int i = 0; i < 100 && same < 3; ++i) {
        QTest::qWait(50);
        const QRect now = w.frameGeometry();
        const bool done = now == last && now.width() >= w.minimumWidth() && now.height() >= w.minimumHeight()
                          && (!framed || now != w.geometry());
        same = done ? same + 1 : 0;
        last = now;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const StartOptions options = StartOptions::parse(app.arguments());
    QStringList args = app.arguments().mid(1);
    args.removeAll(QStringLiteral("-e"));
    args.removeAll(QStringLiteral("-j"));
    const bool more = args.removeAll(QStringLiteral("--more")) > 0;
    const bool processed = args.removeAll(QStringLiteral("--processed")) > 0;
    const bool reporting = args.removeAll(QStringLiteral("--report")) > 0;
    const bool toggle = args.removeAll(QStringLiteral("--toggle")) > 0;
    framed = args.removeAll(QStringLiteral("--framed")) > 0;
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: screen_snapshot [-e] OUT.png [--more] [--processed] [--report] [--toggle] [--framed] "
                             "FILE.img\n");
        return 2;
    }
    const QString out = args.takeFirst();
    const QString file = args.takeFirst();

    Catalogues catalogues;
    if (options.japanese)
        catalogues.installJapanese(app);

    // Both servers down.
    QTemporaryDir dir;
    const QString cfgName = writeOfflineConfig(dir, QStringLiteral("KEY_FILE_NAME %1/none\n"));
    if (cfgName.isEmpty())
        return 1;

    Body body(cfgName);
    if (!QTest::qWaitForWindowExposed(&body))
        return 1;
    if (more)
        body.findChild<QGroupBox *>(QStringLiteral("More"))->setChecked(true);
    QTest::qWait(300);
    settle(body);
    GVBase viewer;
    if (processed) {
        viewer.findChild<QRadioButton *>(QStringLiteral("ProcessData"))->setChecked(true);
        viewer.findChild<QRadioButton *>(QStringLiteral("ShowProcOps"))->setChecked(true);
    }
    viewer.loadImgs({file});
    viewer.show();
    if (!QTest::qWaitForWindowExposed(&viewer))
        return 1;
    QTest::qWait(500);
    settle(viewer);
    if (reporting) {
        report("screen", viewer.screen()->availableGeometry());
        report("main", body.frameGeometry());
        reportViewer("viewer", "viewerMin", viewer);
        QRect buttons;
        for (const char *name : {"Monitor", "Snap", "StartAcq"})
            if (const auto *b = body.findChild<QPushButton *>(QLatin1String(name)))
                buttons |= QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
        report("buttons", buttons);
    }
    if (toggle) {
        auto *procOps = viewer.findChild<QRadioButton *>(QStringLiteral("ShowProcOps"));
        procOps->toggle();
        settle(viewer);
        reportViewer("toggled", "toggledMin", viewer);
        procOps->toggle();
        settle(viewer);
        report("back", viewer.frameGeometry());
    }
    std::fflush(stdout);
    if (out == QLatin1String("-"))
        return 0;
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (!shot.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
