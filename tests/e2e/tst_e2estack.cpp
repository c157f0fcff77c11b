// The live HDF5 stack of a qVorex process configured with HDF5_STACK: snaps asked for over the bus
// go into one stack that a reader (h5py, following the growing file) sees frame by frame, with the
// pixels of the saved .img files; StopAcq closes it, after which it opens like any HDF5 file, and so
// does SIGTERM, which ends qVorex as closing its window does.
#include "BusCli.h"
#include "BusListener.h"
#include "Station.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

class TestE2eStack : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void snapsFollowedAndClosedAtStop();
    void sigtermClosesTheStack();

private:
    BusCli::Result ask(const QString &request)
    {
        return station.cli().ask(QStringList{QStringLiteral("qVorex")} + request.split(QLatin1Char(' ')));
    }
    // The reader's next line, the test's event loop running meanwhile.
    static QByteArray line(QProcess &p)
    {
        if (!QTest::qWaitFor([&] { return p.canReadLine() || p.state() != QProcess::Running; }, 30000))
            return "no line from the reader";
        return p.readLine().trimmed();
    }

    // The frames of a stack opened as any HDF5 file is (not following it), or -1 when that fails.
    static int opensPlainly(const QString &path)
    {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import h5py, sys\nwith h5py.File(sys.argv[1], 'r') as f: print(f['/entry/data/data'].shape[0])"),
                 path});
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return -1;
        return p.readAllStandardOutput().trimmed().toInt();
    }

    Station station;
    // A process of its own (not a ToolProcess), so that the test can send it SIGTERM.
    QProcess qvorex;
    BusListener listener;
};

void TestE2eStack::initTestCase()
{
    QVERIFY(station.setUp({"--width", "80", "--height", "60", "--seed", "4", "--type", "float"}));
    QFile cfg(station.cfgPath());
    QVERIFY(cfg.open(QIODevice::Append));
    cfg.write("HDF5_STACK lz4\n");
    cfg.close();
    QVERIFY(listener.listen(station.busPort, "Watch", station.keys("Watch"), "qVorex"));
    QVERIFY(station.markSim());
    qvorex.setWorkingDirectory(station.path("."));
    qvorex.setProcessChannelMode(QProcess::MergedChannels);
    qvorex.setStandardOutputFile(station.path("qVorex.log"));
    qvorex.start(Station::program(QStringLiteral("qVorex"), QStringLiteral(QVOREX_PATH)),
                 {"-platform", "offscreen", "-e", "-c", station.cfgPath()});
    QVERIFY(qvorex.waitForStarted(10000));
    listener.takeUntil(Busy0, 60000);
    QVERIFY2(station.waitPanelConnected(), Station::readFile(station.path("qVorex.log")).right(2000).constData());
    QDeadlineTimer deadline(30000);
    BusCli::Result r;
    do {
        r = ask("GetImage");
    } while (r.out == "Er: no data connection" && !deadline.hasExpired());
    QVERIFY2(r.out != "Er: no data connection", "qVorex never connected the data port");
    QCOMPARE(ask("ClearError").out, QString("Ok:"));
    listener.takeUntil(Busy0, 2000);
}

void TestE2eStack::cleanupTestCase()
{
    if (qvorex.state() != QProcess::NotRunning) {
        qvorex.kill();
        qvorex.waitForFinished(10000);
    }
}

void TestE2eStack::snapsFollowedAndClosedAtStop()
{
    const QString stackPath = station.dataDir() + QStringLiteral("/testImage-0000.h5");
    QProcess reader;
    for (int n = 0; n < 3; ++n) {
        QCOMPARE(ask("Snap 30 1").out, QString("Ok:"));
        QCOMPARE(listener.takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
        if (n == 0) {
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stackPath), 10000);
            reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(SWMR_FOLLOW), stackPath});
            if (!reader.waitForStarted(10000))
                QSKIP("no /usr/bin/python3");
        }
        reader.write(QByteArray::number(n) + '\n');
        const QByteArray said = line(reader);
        if (said == "h5py is not installed")
            QSKIP("h5py is not installed");
        QCOMPARE(said, "frame " + QByteArray::number(n) + " ok");
    }
    QCOMPARE(QDir(station.dataDir()).entryList({QStringLiteral("*.h5")}, QDir::Files),
             QStringList{QStringLiteral("testImage-0000.h5")});

    // The stop closes the stack: it then opens without following.
    ask("StopAcq");
    QTRY_VERIFY_WITH_TIMEOUT(opensPlainly(stackPath) == 3, 20000);
    reader.write("end\n");
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.readAll().trimmed(), QByteArray("reopened 3 frames"));
}

// The next snap begins a new stack; SIGTERM closes it on the way out.
void TestE2eStack::sigtermClosesTheStack()
{
    QProcess probe;
    probe.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import h5py")});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        QSKIP("no h5py for /usr/bin/python3");
    QCOMPARE(ask("Snap 30 1").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
    const QString stackPath = station.dataDir() + QStringLiteral("/testImage-0003.h5");
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(stackPath), 10000);
    QCOMPARE(opensPlainly(stackPath), -1);   // still being written
    qvorex.terminate();
    QVERIFY(qvorex.waitForFinished(60000));
    QCOMPARE(qvorex.exitStatus(), QProcess::NormalExit);
    QCOMPARE(opensPlainly(stackPath), 1);
}

QTEST_MAIN(TestE2eStack)
#include "tst_e2estack.moc"
