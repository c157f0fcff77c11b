/*
 * Writes through a LogFile and reads the file back as raw bytes, so the checks see what reached
 * the disk. The tests that write a file have a temporary folder of their own. Where the log stands
 * in an inner block, it is destroyed before the file is read; the rotation test reads while the
 * log is still alive, so there a finished write must already be in the file.
 */
#include "LogFile.h"

#include "../common/FileBytes.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>
#include <vector>

// The station's record on disk: stamped lines, a file moved away by log rotation, debug output.
class TestLogFile : public QObject
{
    Q_OBJECT

private slots:
    void linesAreStamped();
    void reopenedWhenMovedAway_data();
    void reopenedWhenMovedAway();
    void debugOutputGoesThere();
    void linesFromThreadsStayWhole();
    void unwritablePathSaysWhy();
};

void TestLogFile::linesAreStamped()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station.log"));
    {
        LogFile log(path);
        QCOMPARE(log.error(), QString());
        log.write(QStringLiteral("Snap/100"));
        log.writeStamped(QStringLiteral("2027/01/02 10:11:12.345 : C/Snap/100\n"));
    }
    LogFile again(path); // appends, never truncates
    again.write(QStringLiteral("third"));
    const QList<QByteArray> lines = readBytes(path).split('\n');
    // Splitting gives one piece more than there are newlines: three lines make four pieces, the
    // last one empty. The text given to writeStamped brings its own stamp and newline, so neither
    // may be added again.
    QCOMPARE(lines.size(), 4);
    const QRegularExpression stamped(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} : "));
    QVERIFY(stamped.match(QString::fromUtf8(lines[0])).hasMatch());
    QVERIFY(lines[0].endsWith(" : Snap/100"));
    QCOMPARE(lines[1], QByteArray("2027/01/02 10:11:12.345 : C/Snap/100"));
    QVERIFY(lines[2].endsWith(" : third"));
    QCOMPARE(lines[3], QByteArray());
}

void TestLogFile::reopenedWhenMovedAway_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::newRow("moved") << false;
    QTest::newRow("deleted") << true;
}

// Log rotation moves the file away (or deletes it): the next line starts a new file under the name,
// and what was written before stays in the moved one.
void TestLogFile::reopenedWhenMovedAway()
{
    QFETCH(bool, deleted);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station.log"));
    LogFile log(path);
    log.write(QStringLiteral("before"));
    const QString rotated = path + QStringLiteral(".1");
    // The log object stays alive through the move, so its next write has to find out that the name
    // is gone.
    if (deleted)
        QVERIFY(QFile::remove(path));
    else
        QVERIFY(QFile::rename(path, rotated));
    log.write(QStringLiteral("after"));
    QVERIFY(readBytes(path).endsWith(" : after\n"));
    QVERIFY(!readBytes(path).contains("before"));
    if (!deleted) {
        QVERIFY(readBytes(rotated).endsWith(" : before\n"));
        QVERIFY(!readBytes(rotated).contains("after"));
    }
}

void TestLogFile::debugOutputGoesThere()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station.log"));
    {
        LogFile log(path);
        log.installMessageHandler();
        qDebug("Can not open [%s]", "qVorex.cfg");
        qWarning("key file mode");
        // The handler comes off while the log still exists; the message after it must not reach
        // the file.
        log.uninstallMessageHandler();
        qDebug("not any more");
    }
    const QByteArray text = readBytes(path);
    QVERIFY(text.contains(" : Can not open [qVorex.cfg]\n"));
    QVERIFY(text.contains(" : Warning: key file mode\n"));
    QVERIFY(!text.contains("not any more"));
}

void TestLogFile::linesFromThreadsStayWhole()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("station.log"));
    {
        LogFile log(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&log, t] {
                for (int i = 0; i < 500; ++i)
                    log.write(QStringLiteral("thread %1 line %2 ").arg(t).arg(i) + QString(100, QLatin1Char('x')));
            });
        for (std::thread &t : threads)
            t.join();
    }
    const QList<QByteArray> lines = readBytes(path).split('\n');
    // 4 threads with 500 lines each give 2000 lines, plus the empty piece after the last newline.
    // The count shows that no line is lost, the pattern that none is mixed: two stamp fields, one
    // thread text and exactly 100 x's.
    QCOMPARE(lines.size(), 2001);
    const QRegularExpression whole(QStringLiteral("^\\S+ \\S+ : thread \\d line \\d+ x{100}$"));
    for (int i = 0; i < 2000; ++i)
        QVERIFY2(whole.match(QString::fromUtf8(lines[i])).hasMatch(), lines[i].constData());
}

void TestLogFile::unwritablePathSaysWhy()
{
    LogFile log(QStringLiteral("/no/such/folder/station.log"));
    // The folder does not exist, so the expected error is the system's own text for ENOENT.
    QCOMPARE(log.error(), QString::fromLocal8Bit(strerror(ENOENT)));
    log.write(QStringLiteral("lost")); // nothing breaks
}

QTEST_GUILESS_MAIN(TestLogFile)
#include "tst_logfile.moc"
