// The main window and the first viewer as the program places them on a real X display of 1366 x 768,
// 1920 x 1080 and 2560 x 1440 (Xvfb, without a window manager, and with QVOREX_TEST_WM=1 where openbox
// is installed also with one that frames the windows), in English and in Japanese, with the viewer's
// processing panel shown or not: both windows on the screen, the start buttons never covered, side by
// side without overlap from 1920 x 1080 on, and on a smaller screen no more of the main window
// covered than the best place for the viewer's smallest size would cover. "Show Proc Ops." turned over
// and back keeps the viewer on the screen (and clear of the main window where the room beside it is
// wide enough) and gives the room back. The windows come from tests/app/screen_snapshot, run on a
// display of the size asked.
#include "ImgFixture.h"

#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>

namespace {

qint64 area(const QRect &r)
{
    return r.isEmpty() ? 0 : qint64(r.width()) * r.height();
}

QString text(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The least of `main` that a window of `size` anywhere in `room` covers without touching `keepClear`,
// tried at every position.
qint64 leastCover(const QRect &room, const QRect &main, const QSize &size, const QRect &keepClear)
{
    qint64 best = std::numeric_limits<qint64>::max();
    for (int y = room.top(); y + size.height() <= room.bottom() + 1; ++y)
        for (int x = room.left(); x + size.width() <= room.right() + 1; ++x) {
            const QRect r(QPoint(x, y), size);
            if (!r.intersects(keepClear))
                best = std::min(best, area(r.intersected(main)));
        }
    return best;
}

} // namespace

class TstScreenPlace : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void placedOnScreen_data();
    void placedOnScreen();

private:
    // The frames screen_snapshot reports, by name; empty when the display or the program failed.
    QMap<QString, QRect> run(const QSize &screen, bool manager, const QStringList &args);
    QString xvfb;
    QString openbox;
    QTemporaryDir dir;
    QString image;
};

void TstScreenPlace::initTestCase()
{
    xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        QSKIP("no Xvfb to make a screen of a given size");
    openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    QVERIFY(dir.isValid());
    image = dir.filePath(QStringLiteral("ring.img"));
    std::vector<uint32_t> pixels(256 * 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            pixels[size_t(y) * 256 + x] = uint32_t(10 + (x * x + y * y) % 997);
    QVERIFY(writeImg(image, 256, 256, pixels));
}

QMap<QString, QRect> TstScreenPlace::run(const QSize &screen, bool manager, const QStringList &args)
{
    QMap<QString, QRect> frames;
    QProcess x;
    // The server picks a free display and names it on its standard output once it is ready.
    x.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                   QStringLiteral("-screen"), QStringLiteral("0"),
                   QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height())});
    QByteArray display;
    while (!display.contains('\n') && x.waitForReadyRead(20000))
        display += x.readAllStandardOutput();
    display = display.trimmed();
    if (display.isEmpty()) {
        qWarning("Xvfb named no display");
        x.kill();
        x.waitForFinished();
        return frames;
    }

    QProcess snap;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    snap.setProcessEnvironment(env);
    if (manager) {
        // The window manager starts the program once it manages the screen, and ends with it.
        const auto quoted = [](const QString &a) {
            return QStringLiteral("'") + QString(a).replace(QStringLiteral("'"), QStringLiteral("'\\''"))
                   + QStringLiteral("'");
        };
        QString command = quoted(QStringLiteral(QVOREX_SCREEN_SNAPSHOT));
        for (const QString &a : args)
            command += QLatin1Char(' ') + quoted(a);
        command += QStringLiteral("; ") + quoted(openbox) + QStringLiteral(" --exit");
        snap.start(openbox, {QStringLiteral("--startup"), QStringLiteral("sh -c ") + quoted(command)});
    } else {
        snap.start(QStringLiteral(QVOREX_SCREEN_SNAPSHOT), args);
    }
    const bool finished = snap.waitForFinished(120000);
    if (!finished)
        snap.kill();
    snap.waitForFinished();
    x.terminate();
    if (!x.waitForFinished(10000)) {
        x.kill();
        x.waitForFinished();
    }
    if (!finished || snap.exitStatus() != QProcess::NormalExit || snap.exitCode() != 0) {
        qWarning("screen_snapshot: %s", snap.readAllStandardError().constData());
        return frames;
    }
    for (const QByteArray &line : snap.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() == 5)
            frames[QString::fromLatin1(w[0])] = QRect(w[1].toInt(), w[2].toInt(), w[3].toInt(), w[4].toInt());
    }
    return frames;
}

void TstScreenPlace::placedOnScreen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<bool>("japanese");
    QTest::addColumn<bool>("processed"); // the viewer opens with its processing panel
    QTest::addColumn<bool>("manager");   // a window manager frames the windows
    for (const bool manager : {false, true})
        for (const QSize screen : {QSize(1366, 768), QSize(1920, 1080), QSize(2560, 1440)})
            for (const bool japanese : {false, true})
                for (const bool processed : {false, true})
                    QTest::newRow(qPrintable(
                        QStringLiteral("%1x%2 %3%4%5")
                            .arg(screen.width())
                            .arg(screen.height())
                            .arg(japanese ? QStringLiteral("Japanese") : QStringLiteral("English"))
                            .arg(processed ? QStringLiteral(", processing") : QString())
                            .arg(manager ? QStringLiteral(", window manager") : QString())))
                        << screen << japanese << processed << manager;
}

void TstScreenPlace::placedOnScreen()
{
    QFETCH(QSize, screen);
    QFETCH(bool, japanese);
    QFETCH(bool, processed);
    QFETCH(bool, manager);
    // A window manager places and frames windows in its own time, which a loaded machine can turn
    // into a different place: those rows run when asked for (QVOREX_TEST_WM=1) on a quiet machine.
    if (manager && (openbox.isEmpty() || qEnvironmentVariableIntValue("QVOREX_TEST_WM") != 1))
        QSKIP("no openbox to frame the windows, or QVOREX_TEST_WM=1 not set");
    QStringList args;
    if (!japanese)
        args << QStringLiteral("-e");
    args << QStringLiteral("-");
    if (processed)
        args << QStringLiteral("--processed");
    if (manager)
        args << QStringLiteral("--framed");
    args << QStringLiteral("--report") << QStringLiteral("--toggle") << image;
    const QMap<QString, QRect> f = run(screen, manager, args);
    for (const char *name : {"screen", "main", "viewer", "viewerMin", "buttons", "toggled", "toggledMin", "back"})
        QVERIFY2(f.contains(QLatin1String(name)), name);
    const QRect room = f["screen"], main = f["main"], viewer = f["viewer"], buttons = f["buttons"];
    const QString where = QStringLiteral("main %1, viewer %2, buttons %3").arg(text(main), text(viewer), text(buttons));
    QCOMPARE(room.size(), screen);
    QVERIFY2(room.contains(main), qPrintable(where));
    QVERIFY2(room.contains(viewer), qPrintable(where));
    QVERIFY2(viewer.width() >= f["viewerMin"].width() && viewer.height() >= f["viewerMin"].height(), qPrintable(where));
    QVERIFY2(!buttons.isEmpty() && main.contains(buttons), qPrintable(where));
    QVERIFY2(!viewer.intersects(buttons), qPrintable(where));
    const qint64 covered = area(viewer.intersected(main));
    QVERIFY2(covered <= leastCover(room, main, f["viewerMin"].size(), buttons), qPrintable(where));
    if (screen.width() >= 1920)
        QVERIFY2(!viewer.intersects(main), qPrintable(where));

    // The processing panel turned over: still wholly on the screen, and clear of the main window
    // where the viewer stood beside it; turned back, the viewer is where it was.
    const QRect toggled = f["toggled"];
    const QString after = where + QStringLiteral(", then %1").arg(text(toggled));
    QVERIFY2(room.contains(toggled), qPrintable(after));
    QVERIFY2(toggled.width() >= f["toggledMin"].width(), qPrintable(after));
    // Where the free room on the viewer's side of the main window takes the widened viewer, it stays
    // there.
    const bool rightOfMain = viewer.left() > main.right();
    const int free = rightOfMain ? room.right() - main.right() : main.left() - room.left();
    if (!viewer.intersects(main) && free >= f["toggledMin"].width())
        QVERIFY2(!toggled.intersects(main), qPrintable(after));
    QCOMPARE(f["back"], viewer);
}

QTEST_MAIN(TstScreenPlace)
#include "tst_screenplace.moc"
