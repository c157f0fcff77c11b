#include "ImgSaver.h"

#include "../common/SmallDisk.h"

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

    void neverReplacesAFile_data();
    void neverReplacesAFile();
    void nextNumberName_data();
    void nextNumberName();
    void keptWithTheSystemReason_data();
    void keptWithTheSystemReason();
    void keptImagesBoundFetching();
    void unsavedToAFallbackFolder();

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

void tst_ImgSaver::neverReplacesAFile_data()
{
    QTest::addColumn<QStringList>("taken");  // files that exist when the image is given its name
    QTest::addColumn<QString>("written");
    QTest::newRow("its name") << QStringList{"scan-0007.img"} << "scan-0008.img";
    QTest::newRow("its name and the next") << QStringList{"scan-0007.img", "scan-0008.img"} << "scan-0009.img";
    QTest::newRow("number grows") << QStringList{"scan-99.img"} << "scan-100.img";
}

// The last step of a save never replaces a file: a name taken while the image was written (here:
// before the writer got to it) moves the image to the next free number, and says so.
void tst_ImgSaver::neverReplacesAFile()
{
    QFETCH(QStringList, taken);
    QFETCH(QString, written);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    for (const QString &name : taken) {
        QFile f(tmp.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("another program's file " + name.toLatin1());
    }
    ImgSaver saver;
    QSignalSpy saved(&saver, &ImgSaver::saved);
    QSignalSpy savedAs(&saver, &ImgSaver::savedAs);
    const QString path = tmp.filePath(taken.first());
    saver.save(path, content(3, 100000));
    saver.waitForAll();
    QCOMPARE(saved.count(), 1);
    QCOMPARE(savedAs.count(), 1);
    QCOMPARE(savedAs.at(0).at(0).toString(), path);
    QCOMPARE(savedAs.at(0).at(1).toString(), tmp.filePath(written));
    QCOMPARE(read(tmp.filePath(written)), content(3, 100000));
    for (const QString &name : taken)
        QCOMPARE(read(tmp.filePath(name)), "another program's file " + name.toLatin1());
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), taken.size() + 1);
}

void tst_ImgSaver::nextNumberName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("next");
    QTest::newRow("width kept") << "/d/scan-0009.img" << "/d/scan-0010.img";
    QTest::newRow("width grows") << "/d/scan-999.img" << "/d/scan-1000.img";
    QTest::newRow("last number of a monitor file") << "/d/Monitor-270102-101112-007.img" << "/d/Monitor-270102-101112-008.img";
    QTest::newRow("no number") << "/d/scan.img" << "/d/scan-1.img";
}

void tst_ImgSaver::nextNumberName()
{
    QFETCH(QString, name);
    QTEST(ImgSaver::nextNumberName(name), "next");
}

void tst_ImgSaver::keptWithTheSystemReason_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("disk full") << "full" << QString::fromLocal8Bit(strerror(ENOSPC));
    QTest::newRow("read-only file system") << "read-only" << QString::fromLocal8Bit(strerror(EROFS));
    QTest::newRow("folder deleted") << "deleted" << QString::fromLocal8Bit(strerror(ENOENT));
}

// An image that cannot be written is kept with the system's reason (reported once), written again
// every few seconds and at once when asked, and then lands under the name it was given, whole.
// A real small file system where the machine allows mounting one.
void tst_ImgSaver::keptWithTheSystemReason()
{
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    SmallDisk disk(2 * 1024 * 1024);
    if (!disk.mounted())
        QSKIP("no small file system can be mounted here");
    const QString folder = disk.filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(folder));
    ImgSaver saver;
    saver.setRetryMsec(300);
    QSignalSpy saved(&saver, &ImgSaver::saved);
    QSignalSpy failed(&saver, &ImgSaver::failed);
    const QString first = folder + QStringLiteral("/img-0004.img"), second = folder + QStringLiteral("/img-0005.img");
    if (fault == QLatin1String("full"))
        QVERIFY(disk.fill(100 * 1024));
    else if (fault == QLatin1String("read-only"))
        QVERIFY(disk.setReadOnly(true));
    else
        QVERIFY(QDir(folder).removeRecursively());
    saver.save(first, content(4, 300 * 1024));
    saver.save(second, content(5, 300 * 1024));
    saver.waitForAll();
    QCOMPARE(saved.count(), 0);
    QCOMPARE(failed.count(), 2);
    QCOMPARE(failed.at(0).at(1).toString(), reason);
    QVERIFY(!saver.hasPending()); // a run may end: busy does not wait for the disk
    QVERIFY(saver.hasUnsaved());
    QVERIFY(saver.isKept(first) && saver.isKept(second));
    QVERIFY(saver.pendingPaths().contains(first));
    const QList<ImgSaver::Unsaved> unsaved = saver.unsaved();
    QCOMPARE(unsaved.size(), 2);
    QCOMPARE(unsaved.at(0).path, first);
    QCOMPARE(unsaved.at(0).reason, reason);

    // The retry that fails the same way says nothing new.
    QTest::qWait(700);
    QCOMPARE(failed.count(), 2);
    QCOMPARE(saver.unsaved().size(), 2);

    if (fault == QLatin1String("full"))
        QVERIFY(disk.unfill());
    else if (fault == QLatin1String("read-only"))
        QVERIFY(disk.setReadOnly(false));
    else
        QVERIFY(QDir().mkpath(folder));
    QTRY_COMPARE_WITH_TIMEOUT(saved.count(), 2, 10000);
    QCOMPARE(saved.at(0).at(0).toString(), first);
    QCOMPARE(read(first), content(4, 300 * 1024));
    QCOMPARE(read(second), content(5, 300 * 1024));
    QVERIFY(!saver.hasUnsaved());
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

// Kept images count toward the bound of bytes waiting for the disk without making a save wait
// for ever; retryNow() hands them to the writer at once.
void tst_ImgSaver::keptImagesBoundFetching()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    QFile plain(tmp.filePath(QStringLiteral("plain")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    ImgSaver saver;
    saver.setMaxQueuedBytes(1000000);
    QSignalSpy saved(&saver, &ImgSaver::saved);
    for (int i = 0; i < 3; ++i)
        saver.save(tmp.filePath(QStringLiteral("plain/img-%1.img").arg(i)), content(i, 400000));
    saver.waitForAll();
    QCOMPARE(saver.unsaved().size(), 3);
    QVERIFY(saver.full());
    QVERIFY(QFile::remove(plain.fileName()));
    QVERIFY(QDir().mkpath(plain.fileName()));
    saver.retryNow();
    saver.waitForAll();
    QCOMPARE(saved.count(), 3);
    QVERIFY(!saver.full());
    QCOMPARE(read(tmp.filePath(QStringLiteral("plain/img-2.img"))), content(2, 400000));
}

// What cannot be written where it belongs goes to a folder of the owner's choice, under its own
// name, never over a file there.
void tst_ImgSaver::unsavedToAFallbackFolder()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    ImgSaver saver;
    const QString gone = tmp.filePath(QStringLiteral("gone/scan-0001.img"));
    saver.save(gone, content(1, 5000));
    saver.save(tmp.filePath(QStringLiteral("gone/scan-0002.img")), content(2, 5000));
    saver.waitForAll();
    QCOMPARE(saver.unsaved().size(), 2);
    const QString fallback = tmp.filePath(QStringLiteral("fallback"));
    QVERIFY(QDir().mkpath(fallback));
    QFile taken(fallback + QStringLiteral("/scan-0001.img"));
    QVERIFY(taken.open(QIODevice::WriteOnly));
    taken.write("older");
    taken.close();
    const QStringList lines = saver.saveUnsavedTo(fallback);
    QCOMPARE(lines, (QStringList{gone + " -> " + fallback + "/scan-0002.img",
                                 tmp.filePath("gone/scan-0002.img") + " -> " + fallback + "/scan-0003.img"}));
    QVERIFY(!saver.hasUnsaved());
    QCOMPARE(read(fallback + "/scan-0002.img"), content(1, 5000));
    QCOMPARE(read(fallback + "/scan-0003.img"), content(2, 5000));
    QCOMPARE(read(fallback + "/scan-0001.img"), QByteArray("older"));
}

QTEST_GUILESS_MAIN(tst_ImgSaver)
#include "tst_imgsaver.moc"
