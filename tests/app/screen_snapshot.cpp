// Saves a picture of the whole screen with the main window and a viewer as they open: the viewer goes
// beside the main window (or where it covers the least of it) and shows a .img file.
//   screen_snapshot [-e] OUT.png [--more] [--processed] FILE.img
// Run it on a display of the screen size to show (for example Xvfb with -screen 0 1366x768x24).
#include "Body.h"
#include "Catalogues.h"
#include "OfflineConfig.h"
#include "GVBase.h"
#include "StartOptions.h"

#include <QApplication>
#include <QGroupBox>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const StartOptions options = StartOptions::parse(app.arguments());
    QStringList args = app.arguments().mid(1);
    args.removeAll(QStringLiteral("-e"));
    args.removeAll(QStringLiteral("-j"));
    const bool more = args.removeAll(QStringLiteral("--more")) > 0;
    const bool processed = args.removeAll(QStringLiteral("--processed")) > 0;
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: screen_snapshot [-e] OUT.png [--more] [--processed] FILE.img\n");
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
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
    if (!shot.save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
