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

#include <memory>

// Runs a real panel against a simulator process and compares the HDF5 stack it writes with the
// .img files saved beside it. Each test gets its own simulator: init starts it and learns its
// ports, connectPanel builds a panel on those ports with the stack on, and cleanup ends the
// process. A Python script then reads the stack, either while monitoring still adds frames or
// after the panel is destroyed. It takes frame numbers and a final "end" on its input, and its
// answers decide the result.
class tst_LiveStackPanel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void readerFollowsMonitoring();
    void snapSeriesClosedWhenThePanelGoes();

private:
    // A panel connected to the simulator, with the stack on; null when that failed.
    std::unique_ptr<PanelRig> connectPanel(const QString &dataRoot);

    QProcess sim;
    // Filled by init from the simulator's ready line, so connectPanel works only after init has
    // succeeded.
    int commandPort = 0, dataPort = 0;
};

namespace {

// The panel goes on meanwhile: the events are handled while the reader is waited for.
QByteArray readLine(QProcess &p)
{
    // A reader that exits also ends the wait, so a crashed script fails the caller's comparison at
    // once instead of after 30 s.
    if (!QTest::qWaitFor([&] { return p.canReadLine() || p.state() != QProcess::Running; }, 30000))
        return QByteArray("no line from the reader");
    return p.readLine().trimmed();
}

} // namespace

void tst_LiveStackPanel::init()
{
    const QString exe = qEnvironmentVariable("VOREX_SIM");
    if (exe.isEmpty())
        QSKIP("VOREX_SIM does not name the simulator");
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 lets the system choose free ports; the real numbers are read from the output below.
    sim.start(exe, {"--command-port", "0", "--data-port", "0", "--width", "64", "--height", "48", "--type",
                    "unsigned long int", "--seed", "5"});
    QVERIFY(sim.waitForStarted(10000));
    const QRegularExpression ready(QStringLiteral("listening command=(\\d+) data=(\\d+)"));
    QByteArray out;
    // The comma expression appends new output on every try, so a ready line that arrives in pieces
    // still matches.
    QTRY_VERIFY_WITH_TIMEOUT((out += sim.readAllStandardOutput(), ready.match(QString::fromLatin1(out)).hasMatch()), 10000);
    const auto m = ready.match(QString::fromLatin1(out));
    commandPort = m.captured(1).toInt();
    dataPort = m.captured(2).toInt();
}

void tst_LiveStackPanel::cleanup()
{
    if (sim.state() != QProcess::NotRunning) {
        sim.terminate();
        if (!sim.waitForFinished(5000)) {
            sim.kill();
            sim.waitForFinished(5000);
        }
    }
}

std::unique_ptr<PanelRig> tst_LiveStackPanel::connectPanel(const QString &dataRoot)
{
    auto rig = std::make_unique<PanelRig>();
    rig->panel.setDataRoot(dataRoot);
    rig->panel.setHdf5Stack(QStringLiteral("gzip"));
    if (!rig->w<QCheckBox>("Hdf5Stack")->isChecked())
        return nullptr;
    rig->panel.setServer(QStringLiteral("127.0.0.1"), commandPort, dataPort);
    // Connected means three things together: the reply about the image path, at least two state
    // reports, and the data port up.
    if (!QTest::qWaitFor(
            [&] {
                return rig->events.contains(QStringLiteral("resTempImgPath(true,r:\\)"))
                    && rig->events.filter(QStringLiteral("newState(")).size() >= 2 && rig->panel.dataPortState() == 2;
            },
            10000))
        return nullptr;
    return rig;
}

void tst_LiveStackPanel::readerFollowsMonitoring()
{
    QTemporaryDir tmp;
    // Declared after tmp, so the panel is destroyed before its folder is removed.
    auto holder = connectPanel(tmp.path());
    QVERIFY2(holder, "panel did not connect to vorex-sim");
    PanelRig &rig = *holder;
    rig.panel.askYesNo = [](const QString &, const QString &) { return true; };
    rig.w<QRadioButton>("SaveMonitorFile")->setChecked(true);
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("40"));
    QVERIFY(rig.panel.setExpTime(QStringLiteral("40")));
    rig.w<QPushButton>("Monitor")->click();

    const auto stacks = [&] { return QDir(tmp.path()).entryList({QStringLiteral("*.h5")}, QDir::Files); };
    // The file must exist before its name is taken: first() on an empty list is invalid.
    QTRY_COMPARE_WITH_TIMEOUT(stacks().size(), 1, 20000);
    const QString stackPath = QDir(tmp.path()).filePath(stacks().first());
    QVERIFY2(stacks().first().startsWith(QLatin1String("Monitor-")), qPrintable(stacks().first()));

    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(SWMR_FOLLOW), stackPath});
    if (!reader.waitForStarted(10000))
        QSKIP("no /usr/bin/python3");
    const int followed = 4;
    // One request, one answer: writing "2" must bring back "frame 2 ok". Monitoring goes on during
    // each wait, so a frame not yet taken can still arrive.
    for (int n = 0; n < followed; ++n) {
        reader.write(QByteArray::number(n) + '\n');
        const QByteArray line = readLine(reader);
        if (line == "h5py is not installed")
            QSKIP("h5py is not installed");
        QCOMPARE(line, "frame " + QByteArray::number(n) + " ok");
    }
    rig.w<QPushButton>("Monitor")->click(); // stops
    QTRY_VERIFY_WITH_TIMEOUT(rig.logText().contains(QStringLiteral("HDF5 stack %1 closed with").arg(stackPath)), 20000);
    // The .img files are counted only after pending saves are done; otherwise the count could fall
    // short of the stack's.
    rig.panel.waitForSaves();
    const int images = QDir(tmp.path()).entryList({QStringLiteral("Monitor-*.img")}, QDir::Files).size();
    QVERIFY(rig.logText().contains(QStringLiteral("HDF5 stack %1 closed with %2 images").arg(stackPath).arg(images)));
    // One stack for the monitoring, with every saved image.
    QCOMPARE(stacks().size(), 1);
    reader.write("end\n");
    QVERIFY(reader.waitForFinished(30000));
    // readAll takes everything left, so any extra output from the script fails the comparison too.
    QCOMPARE(reader.readAll().trimmed(), "reopened " + QByteArray::number(images) + " frames");
    QVERIFY(images >= followed);
    QVERIFY2(!rig.logText().contains(QStringLiteral("HDF5 stack could not")), qPrintable(rig.logText()));
}

// Snaps one after another go into one stack, which is closed cleanly when the panel goes (as at the
// end of the program), with every image in it.
void tst_LiveStackPanel::snapSeriesClosedWhenThePanelGoes()
{
    QTemporaryDir tmp;
    auto rig = connectPanel(tmp.path());
    QVERIFY2(rig, "panel did not connect to vorex-sim");
    const auto images = [&] { return QDir(tmp.path()).entryList({QStringLiteral("testImage-*.img")}, QDir::Files); };
    for (int n = 1; n <= 3; ++n) {
        rig->panel.snap(QStringLiteral("20"), true);
        QTRY_COMPARE_WITH_TIMEOUT(images().size(), n, 20000);
        // The file can appear before the snap is over, so the next snap also waits for busy to
        // drop.
        QTRY_VERIFY_WITH_TIMEOUT(!rig->panel.busy, 20000);
    }
    const QStringList stacks = QDir(tmp.path()).entryList({QStringLiteral("*.h5")}, QDir::Files);
    // Three snaps leave a single stack, numbered 0000.
    QCOMPARE(stacks, QStringList{QStringLiteral("testImage-0000.h5")});
    // Destroying the panel here, before the reader starts, makes its teardown the only thing that
    // can close the stack.
    rig.reset();

    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(SWMR_FOLLOW), QDir(tmp.path()).filePath(stacks.first())});
    if (!reader.waitForStarted(10000))
        QSKIP("no /usr/bin/python3");
    // No frame is asked for, so the script's whole output is its closing line, or the notice that
    // h5py is absent.
    reader.write("end\n");
    QVERIFY(reader.waitForFinished(30000));
    const QByteArray said = reader.readAll().trimmed();
    if (said == "h5py is not installed")
        QSKIP("h5py is not installed");
    QCOMPARE(said, QByteArray("reopened 3 frames"));
}

QTEST_MAIN(tst_LiveStackPanel)
#include "tst_livestackpanel.moc"
