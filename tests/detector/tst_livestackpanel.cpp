// The live HDF5 stack while the panel monitors the real simulator: a reader opened on the growing
// file (h5py, following it) sees every frame with the pixels of its .img; the stop closes the file.
#include "PanelRig.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

class tst_LiveStackPanel : public QObject
{
    Q_OBJECT

private slots:
    void readerFollowsMonitoring();

private:
    QProcess sim;
    int commandPort = 0, dataPort = 0;
};

namespace {

// The panel goes on meanwhile: the events are handled while the reader is waited for.
QByteArray readLine(QProcess &p)
{
    if (!QTest::qWaitFor([&] { return p.canReadLine() || p.state() != QProcess::Running; }, 30000))
        return QByteArray("no line from the reader");
    return p.readLine().trimmed();
}

} // namespace

void tst_LiveStackPanel::readerFollowsMonitoring()
{
    const QString exe = qEnvironmentVariable("VOREX_SIM");
    if (exe.isEmpty())
        QSKIP("VOREX_SIM does not name the simulator");
    QTemporaryDir tmp;
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start(exe, {"--command-port", "0", "--data-port", "0", "--width", "64", "--height", "48", "--type",
                    "unsigned long int", "--seed", "5"});
    QVERIFY(sim.waitForStarted(10000));
    const QRegularExpression ready(QStringLiteral("listening command=(\\d+) data=(\\d+)"));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += sim.readAllStandardOutput(), ready.match(QString::fromLatin1(out)).hasMatch()), 10000);
    const auto m = ready.match(QString::fromLatin1(out));

    PanelRig rig;
    rig.panel.setDataRoot(tmp.path());
    rig.panel.setHdf5Stack(QStringLiteral("gzip"));
    QVERIFY(rig.w<QCheckBox>("Hdf5Stack")->isChecked());
    rig.panel.setServer(QStringLiteral("127.0.0.1"), m.captured(1).toInt(), m.captured(2).toInt());
    QTRY_VERIFY_WITH_TIMEOUT(rig.events.contains(QStringLiteral("resTempImgPath(true,r:\\)"))
                                 && rig.events.filter(QStringLiteral("newState(")).size() >= 2
                                 && rig.panel.dataPortState() == 2,
                             10000);
    rig.panel.askYesNo = [](const QString &, const QString &) { return true; };
    rig.w<QRadioButton>("SaveMonitorFile")->setChecked(true);
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("40"));
    QVERIFY(rig.panel.setExpTime(QStringLiteral("40")));
    rig.w<QPushButton>("Monitor")->click();

    const auto stacks = [&] { return QDir(tmp.path()).entryList({QStringLiteral("*.h5")}, QDir::Files); };
    QTRY_COMPARE_WITH_TIMEOUT(stacks().size(), 1, 20000);
    const QString stackPath = QDir(tmp.path()).filePath(stacks().first());
    QVERIFY2(stacks().first().startsWith(QLatin1String("Monitor-")), qPrintable(stacks().first()));

    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(SWMR_FOLLOW), stackPath});
    if (!reader.waitForStarted(10000))
        QSKIP("no /usr/bin/python3");
    const int followed = 4;
    for (int n = 0; n < followed; ++n) {
        reader.write(QByteArray::number(n) + '\n');
        const QByteArray line = readLine(reader);
        if (line == "h5py is not installed")
            QSKIP("h5py is not installed");
        QCOMPARE(line, "frame " + QByteArray::number(n) + " ok");
    }
    rig.w<QPushButton>("Monitor")->click(); // stops
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains(QStringLiteral("HDF5 stack %1 closed with").arg(stackPath)), 20000);
    rig.panel.waitForSaves();
    const int images = QDir(tmp.path()).entryList({QStringLiteral("Monitor-*.img")}, QDir::Files).size();
    QVERIFY(rig.logText().contains(QStringLiteral("HDF5 stack %1 closed with %2 images").arg(stackPath).arg(images)));
    // One stack for the monitoring, with every saved image.
    QCOMPARE(stacks().size(), 1);
    reader.write("end\n");
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.readAll().trimmed(), "reopened " + QByteArray::number(images) + " frames");
    QVERIFY(images >= followed);
    QVERIFY2(!rig.logText().contains(QStringLiteral("HDF5 stack could not")), qPrintable(rig.logText()));

    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
}

QTEST_MAIN(tst_LiveStackPanel)
#include "tst_livestackpanel.moc"
