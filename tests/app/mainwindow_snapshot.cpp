// Saves pictures of the main window as a user sees it after starting with both servers down: the
// bottom line tells which connection failed. With --dialog it also saves the base-name file dialog.
//   mainwindow_snapshot [-e] OUT.png [--dialog DIALOG.png]
#include "Body.h"
#include "Catalogues.h"
#include "OfflineConfig.h"
#include "StartOptions.h"

#include <QApplication>
#include <QFileDialog>
#include <QPushButton>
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
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: mainwindow_snapshot [-e] OUT.png [--dialog DIALOG.png]\n");
        return 2;
    }
    const QString out = args.takeFirst();
    const QString dialogOut = args.size() == 2 && args.first() == QLatin1String("--dialog") ? args.last() : QString();

    Catalogues catalogues;
    if (options.japanese)
        catalogues.installJapanese(app);

    // Both servers down.
    QTemporaryDir dir;
    const QString cfgName = writeOfflineConfig(dir);
    if (cfgName.isEmpty())
        return 1;

    Body body(cfgName);
    if (!QTest::qWaitForWindowExposed(&body))
        return 1;
    QTest::qWait(500); // the connection attempts fail
    if (!body.grab().save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    if (dialogOut.isEmpty())
        return 0;
    // A data folder with a few images in it.
    for (const char *name : {"sampleA-0000.img", "sampleA-0001.img", "sampleA-0002.img", "testImage-0000.img"}) {
        QFile img(dir.filePath(QString::fromLatin1(name)));
        if (!img.open(QIODevice::WriteOnly) || img.write(QByteArray(2048, 'x')) != 2048)
            return 1;
    }
    QTest::mouseClick(body.findChild<QPushButton *>(QStringLiteral("SelBaseNameB")), Qt::LeftButton);
    QTest::qWait(300);
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dialog = qobject_cast<QFileDialog *>(w); dialog && dialog->isVisible()) {
            dialog->resize(760, 460);
            QTest::qWait(300);
            return dialog->grab().save(dialogOut) ? 0 : 1;
        }
    std::fprintf(stderr, "the file dialog did not open\n");
    return 1;
}
