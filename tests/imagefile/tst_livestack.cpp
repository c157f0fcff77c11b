/*
 * Feeds generated images to a LiveStack and compares what it reports and writes with what went in.
 * makeImg builds the bytes of an image, and Reports turns the stack's signals into lists of text.
 * The tests hand over frames with add(), end a run with endRun(), drain the work with waitForAll()
 * and then poll the lists, since a report may need the event loop to arrive. One test also lets a
 * Python process read the HDF5 file while frames are still being added to it.
 */
#include "LiveStack.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace {

// An .img of w x h pixels of `type`, different for every seed.
QByteArray makeImg(const QByteArray &type, int w, int h, int seed)
{
    QByteArray head = "HEADER_BYTES=  1024;\nSIZE1=" + QByteArray::number(w) + ";\nSIZE2=" + QByteArray::number(h)
                      + ";\nData_type=" + type + ";\nPXD_CREATE_DATETIME=2026/12/15 10:00:"
                      + QByteArray::number(10 + seed) + ";\nFRAME_NO=" + QByteArray::number(seed) + ";\n";
    // Blanks fill the header up to the 1024 bytes it states, so the pixels start exactly where a
    // reader looks for them.
    head.append(QByteArray(1024 - head.size(), ' '));
    const int bytes = type == "unsigned short int" ? 2 : 4;
    QByteArray px(w * h * bytes, '\0');
    // seed + 1 keeps seed 0 from starting at 0. Unsigned arithmetic wraps, so a seed gives the
    // same pixels on each run.
    quint32 s = quint32(seed + 1) * 2654435761u;
    for (int i = 0; i < w * h; ++i) {
        s = s * 1664525u + 1013904223u;
        if (bytes == 2) {
            // The upper half is taken because the low bits of such a generator repeat after short
            // cycles.
            qToLittleEndian<quint16>(quint16(s >> 16), px.data() + 2 * i);
        } else if (type == "unsigned long int") {
            qToLittleEndian<quint32>(s, px.data() + 4 * i);
        } else {
            // s >> 8 has 24 bits, so the difference lies in -8388608..8388607 and fits a float
            // exactly; dividing by 64 stays exact and cannot give a NaN or an infinity.
            const float f = float(int(s >> 8) - (1 << 23)) / 64.0f;
            quint32 bits;
            std::memcpy(&bits, &f, 4);
            qToLittleEndian<quint32>(bits, px.data() + 4 * i);
        }
    }
    return head + px;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// What the stack reports, recorded on the test's thread.
struct Reports : QObject
{
    // appended and closed hold "path count", failed holds "path: reason", in the order of
    // delivery.
    QStringList appended, failed, closed;
    explicit Reports(LiveStack &s)
    {
        // With this as context the lambdas run in the thread Reports lives in, so the lists need
        // no lock; a signal from another thread waits for the event loop.
        connect(&s, &LiveStack::appended, this, [this](const QString &p, int n) { appended << QStringLiteral("%1 %2").arg(p).arg(n); });
        connect(&s, &LiveStack::failed, this, [this](const QString &p, const QString &r) { failed << p + QStringLiteral(": ") + r; });
        connect(&s, &LiveStack::closed, this, [this](const QString &p, int n) { closed << QStringLiteral("%1 %2").arg(p).arg(n); });
    }
};

} // namespace

class TestLiveStack : public QObject
{
    Q_OBJECT

private slots:
    void readerFollowsFrameByFrame_data();
    void readerFollowsFrameByFrame();
    void runsAndRefusals();
    void failuresNeverHoldBackTheCaller();
    void settingText_data();
    void settingText();
};

void TestLiveStack::readerFollowsFrameByFrame_data()
{
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QString>("compression");
    QTest::newRow("u16, none") << QByteArray("unsigned short int") << "none";
    QTest::newRow("u32, gzip") << QByteArray("unsigned long int") << "gzip";
    QTest::newRow("float, lz4") << QByteArray("float IEEE") << "lz4";
}

// A reader opened once on the growing file sees each frame as soon as it is reported, with the pixels
// of its .img; once the run ends the file is closed and opens like any other.
void TestLiveStack::readerFollowsFrameByFrame()
{
    QFETCH(QByteArray, type);
    QFETCH(QString, compression);
    QTemporaryDir dir;
    LiveStack stack;
    Reports reports(stack);
    bool on = false;
    Hdf5Stack::Compression c{};
    // "none" must come back as switched on without compression. With on left false the stack would
    // take no frame and the first wait below would time out.
    QVERIFY(LiveStack::parseSetting(compression, &on, &c));
    stack.setCompression(c);
    stack.setEnabled(on);
    const QString stackPath = dir.filePath(QStringLiteral("run-0000.h5"));

    QProcess reader;
    // The reader starts before the stack file exists, so it must be told over its standard input
    // when a frame is there to be read.
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(SWMR_FOLLOW), stackPath});
    if (!reader.waitForStarted(10000))
        QSKIP("no /usr/bin/python3");
    const int frames = 5;
    for (int n = 0; n < frames; ++n) {
        const QString img = dir.filePath(QStringLiteral("run-%1.img").arg(n, 4, 10, QLatin1Char('0')));
        const QByteArray bytes = makeImg(type, 33, 17, n);
        QVERIFY(writeFile(img, bytes));
        stack.add(QStringLiteral("numbered:run"), img, bytes);
        // The reader is asked only after the report; asked earlier, it could look for a frame that
        // is not in the file yet.
        QTRY_COMPARE_WITH_TIMEOUT(reports.appended.size(), n + 1, 10000);
        QCOMPARE(reports.appended.last(), QStringLiteral("%1 %2").arg(stackPath).arg(n + 1));
        reader.write(QByteArray::number(n) + '\n');
        // waitForReadyRead() counts new data only. The line may already have been buffered while
        // the event loop ran above, which canReadLine() covers.
        QVERIFY(reader.waitForReadyRead(20000) || reader.canReadLine());
        while (!reader.canReadLine() && reader.waitForReadyRead(20000)) {
        }
        const QByteArray line = reader.readLine().trimmed();
        // A missing h5py shows as exit code 77 or as a line of text. Both are tested, because the
        // process may still count as running when its line is read.
        if (reader.state() != QProcess::Running && reader.exitCode() == 77)
            QSKIP("h5py is not installed");
        if (line == "h5py is not installed")
            QSKIP("h5py is not installed");
        QCOMPARE(line, "frame " + QByteArray::number(n) + " ok");
    }
    QVERIFY2(reports.failed.isEmpty(), qPrintable(reports.failed.join('\n')));
    stack.endRun();
    stack.waitForAll();
    QTRY_COMPARE(reports.closed, QStringList{QStringLiteral("%1 %2").arg(stackPath).arg(frames)});
    // Sent after the closed report, so that the reader opens a finished file and counts its 5
    // frames.
    reader.write("end\n");
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.readAll().trimmed(), "reopened " + QByteArray::number(frames) + " frames");
}

// A new run key begins a new file (never over an existing one), and so does a frame of another size
// (the binning changed, say); nothing is refused.
void TestLiveStack::runsAndRefusals()
{
    QTemporaryDir dir;
    // Takes the name that Monitor-1.img would give its stack, which must then become
    // Monitor-1-2.h5.
    QVERIFY(writeFile(dir.filePath(QStringLiteral("Monitor-1.h5")), "someone else's"));
    LiveStack stack;
    Reports reports(stack);
    stack.setEnabled(true);
    const QByteArray a = makeImg("unsigned long int", 8, 4, 1), b = makeImg("unsigned long int", 9, 4, 2);
    stack.add(QStringLiteral("numbered:a"), dir.filePath(QStringLiteral("a-0001.img")), a);
    // 8 x 4, then 9 x 4, then 8 x 4 again under one key: the third frame does not go back to the
    // first file, so three files of one frame each are expected.
    stack.add(QStringLiteral("numbered:a"), dir.filePath(QStringLiteral("a-0002.img")), b);
    stack.add(QStringLiteral("numbered:a"), dir.filePath(QStringLiteral("a-0003.img")), a);
    stack.add(QStringLiteral("monitor"), dir.filePath(QStringLiteral("Monitor-1.img")), a);
    stack.endRun();
    // After the end the same key begins another file.
    stack.add(QStringLiteral("monitor"), dir.filePath(QStringLiteral("Monitor-2.img")), b);
    stack.waitForAll();
    // No endRun() follows Monitor-2.img; the fifth closed report is expected once the stack is
    // switched off and drained.
    stack.setEnabled(false);
    stack.waitForAll();
    QTRY_COMPARE(reports.closed.size(), 5);
    QCOMPARE(reports.closed, (QStringList{dir.filePath(QStringLiteral("a-0001.h5 1")),
                                          dir.filePath(QStringLiteral("a-0002.h5 1")),
                                          dir.filePath(QStringLiteral("a-0003.h5 1")),
                                          dir.filePath(QStringLiteral("Monitor-1-2.h5 1")),
                                          dir.filePath(QStringLiteral("Monitor-2.h5 1"))}));
    QVERIFY2(reports.failed.isEmpty(), qPrintable(reports.failed.join('\n')));
    QFile other(dir.filePath(QStringLiteral("Monitor-1.h5")));
    QVERIFY(other.open(QIODevice::ReadOnly));
    QCOMPARE(other.readAll(), QByteArray("someone else's"));
    // Off: nothing is taken.
    stack.add(QStringLiteral("numbered:b"), dir.filePath(QStringLiteral("b-0001.img")), a);
    stack.waitForAll();
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("b-0001.h5"))));
}

// A stack that cannot be made, or a disk too far behind, costs the caller nothing: add() returns at
// once and the failure is reported.
void TestLiveStack::failuresNeverHoldBackTheCaller()
{
    QTemporaryDir dir;
    LiveStack stack;
    Reports reports(stack);
    stack.setEnabled(true);
    const QByteArray a = makeImg("unsigned short int", 8, 4, 1);
    // The folder does not exist, so the file for this run cannot be created.
    stack.add(QStringLiteral("r"), dir.filePath(QStringLiteral("missing/x-0001.img")), a);
    stack.add(QStringLiteral("r"), dir.filePath(QStringLiteral("missing/x-0002.img")), a);
    stack.waitForAll();
    QTRY_COMPARE(reports.failed.size(), 1);   // once for the run, not for every frame
    QVERIFY2(reports.failed.first().contains(QStringLiteral("cannot create")), qPrintable(reports.failed.first()));

    stack.endRun();
    // An image is 1024 + 64 = 1088 bytes and the limit 1087, so a single frame is already too much
    // for the queue.
    stack.setMaxQueuedBytes(a.size() - 1);
    stack.add(QStringLiteral("s"), dir.filePath(QStringLiteral("y-0001.img")), a);
    QTRY_COMPARE(reports.failed.size(), 2);
    QVERIFY2(reports.failed.last().contains(QStringLiteral("behind")), qPrintable(reports.failed.last()));
    stack.waitForAll();
    QVERIFY(reports.appended.isEmpty());
}

void TestLiveStack::settingText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("on");
    QTest::addColumn<int>("compression");
    QTest::newRow("empty") << "" << true << false << 0;
    QTest::newRow("0") << "0" << true << false << 0;
    QTest::newRow("1") << "1" << true << true << int(Hdf5Stack::Compression::None);
    // Capitals show that the case of the text does not matter.
    QTest::newRow("gzip") << "GZIP" << true << true << int(Hdf5Stack::Compression::Gzip);
    QTest::newRow("lz4") << "lz4" << true << true << int(Hdf5Stack::Compression::Lz4);
    QTest::newRow("other") << "zip" << false << false << 0;
}

void TestLiveStack::settingText()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, on);
    QFETCH(int, compression);
    // Starts as false and is compared for refused text too: "zip" must not switch the stack on.
    bool gotOn = false;
    Hdf5Stack::Compression got = Hdf5Stack::Compression::None;
    QCOMPARE(LiveStack::parseSetting(text, &gotOn, &got), valid);
    QCOMPARE(gotOn, on);
    if (on)
        QCOMPARE(int(got), compression);
}

QTEST_GUILESS_MAIN(TestLiveStack)
#include "tst_livestack.moc"
