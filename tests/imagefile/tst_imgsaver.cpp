/*
 * Checks that ImgSaver writes every image handed to it completely and reports the results in
 * order. Each test passes paths and generated bytes to save(), lets the event loop, waitForAll()
 * or the destructor finish the work, and compares the files with the same bytes. Where signals are
 * counted, the spies are attached before the first save so that no result is missed.
 */
#include "ImgSaver.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class tst_ImgSaver : public QObject
{
    Q_OBJECT

private slots:
    void writesInOrderAndWhole_data();
    void writesInOrderAndWhole();
    void failureReportedAfterwards();
    void endingWaitsForEveryFile();

private:
    static QByteArray content(int index, int size)
    {
        // Steps of 31 repeat only after 256 bytes and each index shifts the start by 7, so swapped
        // or shifted contents show up: index 0 begins 0, 31, 62 and index 1 begins 7, 38, 69.
        QByteArray b(size, 0);
        for (int i = 0; i < size; ++i)
            b[i] = char((i * 31 + index * 7) & 0xff);
        return b;
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
    }
};

void tst_ImgSaver::writesInOrderAndWhole_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::newRow("queue unbounded") << ImgSaver::defaultMaxQueuedBytes;
    // A limit below one image: every save waits for the one before, and nothing is lost or stuck.
    QTest::newRow("one image at a time") << qint64(1);
}

// Names stay pending from the hand-over until the result is delivered, results come in the order of
// the saves, and every file holds exactly its bytes.
void tst_ImgSaver::writesInOrderAndWhole()
{
    QFETCH(qint64, limit);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ImgSaver saver;
    saver.setMaxQueuedBytes(limit);
    QSignalSpy saved(&saver, &ImgSaver::saved);
    QStringList paths;
    QList<QByteArray> contents;
    for (int i = 0; i < 12; ++i) {
        paths << tmp.filePath(QStringLiteral("img-%1.img").arg(i));
        // Every third image has about 3 MiB and the two after it about 1 KB (3145728, 1001, 1002
        // bytes), so a small file written out of turn would overtake the large one.
        contents << content(i, i % 3 == 0 ? 3 * 1024 * 1024 + i : 1000 + i);
        saver.save(paths.last(), contents.last());
        QVERIFY(saver.isPending(paths.last()));
    }
    QVERIFY(!saver.isPending(tmp.filePath(QStringLiteral("img-12.img"))));
    // Delivered by the event loop without being asked for.
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), paths.size(), 10000);
    QVERIFY(saver.pendingPaths().isEmpty());
    for (int i = 0; i < paths.size(); ++i) {
        QCOMPARE(saved.at(i).at(0).toString(), paths.at(i));
        QCOMPARE(read(paths.at(i)), contents.at(i));
    }
}

void tst_ImgSaver::failureReportedAfterwards()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // A regular file used as a folder makes the first save fail for any user, even one whom
    // permissions would not stop.
    QFile plain(tmp.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    ImgSaver saver;
    QSignalSpy saved(&saver, &ImgSaver::saved);
    QSignalSpy failed(&saver, &ImgSaver::failed);
    const QString bad = tmp.filePath(QStringLiteral("plain/img-0000.img"));
    const QString good = tmp.filePath(QStringLiteral("img-0001.img"));
    saver.save(bad, content(0, 5000));
    saver.save(good, content(1, 5000));
    QVERIFY(saver.isPending(bad));
    // No event loop runs between here and the counts, so both results must be delivered when this
    // returns.
    saver.waitForAll();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), bad);
    QVERIFY(!failed.at(0).at(1).toString().isEmpty());
    QCOMPARE(saved.count(), 1);
    QCOMPARE(saved.at(0).at(0).toString(), good);
    QVERIFY(!saver.isPending(bad));
    QCOMPARE(read(good), content(1, 5000));
    // Nothing beside the good file was left behind (no half-written temporary file either).
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 2);
}

void tst_ImgSaver::endingWaitsForEveryFile()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    {
        // Leaving the scope destroys the saver with up to 12 MiB still queued, so the destructor
        // alone has to see the six files finished.
        auto saver = std::make_unique<ImgSaver>();
        for (int i = 0; i < 6; ++i)
            saver->save(tmp.filePath(QStringLiteral("img-%1.img").arg(i)), content(i, 2 * 1024 * 1024));
    }
    for (int i = 0; i < 6; ++i)
        QCOMPARE(read(tmp.filePath(QStringLiteral("img-%1.img").arg(i))), content(i, 2 * 1024 * 1024));
}

QTEST_GUILESS_MAIN(tst_ImgSaver)
#include "tst_imgsaver.moc"
