// The live HDF5 stack of a qVorex process configured with HDF5_STACK: snaps asked for over the bus
// go into one stack that a reader (h5py, following the growing file) sees frame by frame, with the
// pixels of the saved .img files; StopAcq closes it, after which it opens like any HDF5 file.
#include "BusCli.h"
#include "BusListener.h"
#include "Station.h"
#include "ToolProcess.h"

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

    Station station;
    ToolProcess qvorex{Station::program(QStringLiteral("qVorex"), QStringLiteral(QVOREX_PATH))};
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
    qvorex.setLog(station.path("qVorex.log"));
    QVERIFY(qvorex.start({"-platform", "offscreen", "-e", "-c", station.cfgPath()}, station.path(".")));
    listener.takeUntil(Busy0, 60000);
    QVERIFY2(station.waitPanelConnected(), qPrintable(qvorex.logTail()));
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
    qvorex.kill();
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
    const auto closed = [&] {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"), QStringLiteral("import h5py, sys; h5py.File(sys.argv[1], 'r').close()"), stackPath});
        return p.waitForFinished(30000) && p.exitCode() == 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(closed(), 20000);
    reader.write("end\n");
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.readAll().trimmed(), QByteArray("reopened 3 frames"));
}

QTEST_MAIN(TestE2eStack)
#include "tst_e2estack.moc"
