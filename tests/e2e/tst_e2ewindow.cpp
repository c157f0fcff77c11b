// The parts of a beamline session that need the window: qVorex's main window Body (the program's
// own code) lives in the test process, so its "Connect" buttons can be pressed and its labels read,
// while corva-server, vorex-sim and every corva-cli request run as separate processes. The servers
// are killed and started again on the same ports, as when a station program is restarted.
#include "Body.h"
#include "BusCli.h"
#include "BusListener.h"
#include "ChildProcess.h"
#include "DataTap.h"
#include "GVBase.h"
#include "../common/ImgHeader.h"
#include "QuestionAnswerer.h"
#include "Station.h"
#include "aVorex.h"

#include <QApplication>
#include <QComboBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

QString createTime(const QByteArray &image)
{
    ImgHeader h;
    return ImgHeader::parse(image, &h) ? h.createTime : QString();
}

} // namespace

class TestE2eWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void detectorServerRestarted();
    void busServerRestarted();
    void monitoringSavesEveryNthNewImage_data();
    void monitoringSavesEveryNthNewImage();
    void monitoringQuestionDeclined();
    void processedValueIsTheImageToolsValue_data();
    void processedValueIsTheImageToolsValue();

private:
    QString labelText(const char *name) const { return body->findChild<QLabel *>(name)->text(); }
    BusCli::Result ask(const QString &request, double answerSeconds = 20)
    {
        return station.cli().ask(QStringList{QStringLiteral("qVorex")} + request.split(QLatin1Char(' ')), answerSeconds);
    }
    QStringList dataFiles(const QString &filter) const
    {
        return QDir(station.dataDir()).entryList({filter}, QDir::Files, QDir::Name);
    }

    Station station;
    BusListener listener;
    DataTap tap;
    std::unique_ptr<Body> body;
};

void TestE2eWindow::initTestCase()
{
    // 32-bit pixels here, 16-bit in the other session.
    QVERIFY(station.setUp({"--width", "96", "--height", "64", "--type", "u32", "--seed", "5"}));
    QVERIFY(listener.listen(station.busPort, "Watch", station.keys("Watch"), "qVorex"));
    QVERIFY(tap.connectTo(station.dataPort));
    QVERIFY(station.markSim());
    body = std::make_unique<Body>(station.cfgPath());
    QCOMPARE(listener.takeUntil(Busy0), QList<QByteArray>{Busy0});
    QCOMPARE(labelText("CorvaStat"), QString("Corva Server Connected"));
    QVERIFY(station.waitPanelConnected());
    QTRY_COMPARE_WITH_TIMEOUT(labelText("DConnectStat"), QString("Server Data Port Connected"), 20000);
    QCOMPARE(labelText("ConnectStat"), QString("Server Command Port Connected"));
}

void TestE2eWindow::cleanupTestCase()
{
    body.reset();
}

void TestE2eWindow::detectorServerRestarted()
{
    station.sim.kill();
    QTRY_COMPARE_WITH_TIMEOUT(labelText("ConnectStat"), QString("Server Command Port Not Connected"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(labelText("DConnectStat"), QString("Server Data Port Not Connected"), 20000);

    const QStringList starts = {"qVorex Snap 100 1", "qVorex StartAcq", "qVorex Monitor", "qVorex GetImage",
                                "qVorex IsBusy"};
    const QStringList refusals = {"Er: no connection", "Er: no connection", "Er: no connection",
                                  "Er: no data connection", "0"};
    QCOMPARE(station.cli().askLines(starts).out.split('\n'), refusals);

    // A detector server that comes back is not reconnected on its own.
    QVERIFY(station.startSim());
    QVERIFY(station.markSim());
    QCOMPARE(station.cli().askLines(starts).out.split('\n'), refusals);
    QCOMPARE(labelText("ConnectStat"), QString("Server Command Port Not Connected"));
    QVERIFY(listener.pending().isEmpty());

    QVERIFY(tap.connectTo(station.dataPort));
    QTest::mouseClick(body->findChild<QPushButton *>("ReConnect"), Qt::LeftButton);
    QVERIFY(station.waitPanelConnected());
    QTRY_COMPARE_WITH_TIMEOUT(labelText("ConnectStat"), QString("Server Command Port Connected"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(labelText("DConnectStat"), QString("Server Data Port Connected"), 20000);

    QCOMPARE(ask("Snap 100 1").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
    QVERIFY(tap.waitImages(1));
    const QList<QByteArray> sent = tap.take();
    QCOMPARE(sent.size(), 1);
    QVERIFY2(Station::readFile(station.dataDir() + "/testImage-0000.img") == sent.first(),
             "the saved file differs from the image the restarted detector sent");
    // The value of the fetched 32-bit image: the sum over the shown area, the whole image.
    ImgHeader h;
    QVERIFY(ImgHeader::parse(sent.first(), &h));
    QCOMPARE(h.pixelBytes(), 4);
    QCOMPARE(ask("GetValue").out, QString::number(h.pixelSum(sent.first()), 'g', 6));
}

void TestE2eWindow::busServerRestarted()
{
    station.bus.kill();
    QTRY_COMPARE_WITH_TIMEOUT(labelText("CorvaStat"), QString("Corva Server Not Connected"), 20000);

    QVERIFY(station.startBus());
    QVERIFY(listener.listen(station.busPort, "Watch", station.keys("Watch"), "qVorex"));
    // The node stays away from the new server until "Connect" is pressed.
    BusCli::Result r = ask("IsBusy");
    QCOMPARE(r.out, QString("Er: qVorex is not online"));
    QCOMPARE(labelText("CorvaStat"), QString("Corva Server Not Connected"));

    QTest::mouseClick(body->findChild<QPushButton *>("ReConnectCorva"), Qt::LeftButton);
    QCOMPARE(listener.takeUntil(Busy0), QList<QByteArray>{Busy0});
    QTRY_COMPARE_WITH_TIMEOUT(labelText("CorvaStat"), QString("Corva Server Connected"), 20000);
    r = ask("IsBusy");
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.out, QString("0"));
    QCOMPARE(ask("GetExt").out, QString("0001"));
}

void TestE2eWindow::monitoringQuestionDeclined()
{
    QCOMPARE(ask("SetExpTime 200").out, QString("Ok:"));
    ChildProcess during;
    QString logWhileOpen;
    QuestionAnswerer answerer(QMessageBox::No, [&] {
        // While the question is open a client starts asking, and the user presses "Single".
        QVERIFY(station.cli("Other").start(during, {"qVorex IsBusy", "qVorex GetExpTime"}));
        QTest::mouseClick(body->findChild<QPushButton *>("Snap"), Qt::LeftButton);
        logWhileOpen = body->findChild<QTextEdit *>("log")->toPlainText();
    });
    // The question is for the person at the panel: "Monitor" pressed there. Declining sends nothing
    // to the detector.
    QTimer::singleShot(0, body->findChild<QPushButton *>("Monitor"), &QPushButton::click);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.asked, 1, 10000);
    QCOMPARE(answerer.title, QString("Making Sure"));
    QCOMPARE(answerer.text, QString("Go On Monitoring while the exposuretime (200) is less than 1000 msec."));
    QVERIFY2(logWhileOpen.trimmed().endsWith(" : Cannot start Snap. In exposing"), qPrintable(logWhileOpen.right(200)));
    // The client's requests are answered (at the latest once the question is closed).
    const BusCli::Result answers = BusCli::finish(during);
    QVERIFY2(answers.exitCode == 0, qPrintable(answers.err));
    QCOMPARE(answers.out.split('\n'), (QStringList{"0", "200"}));
    QCOMPARE(ask("IsBusy").out, QString("0"));
    QVERIFY(listener.pending().isEmpty());
    QVERIFY(station.simCommand("GetState").split('/').value(11) != "1"); // no acquisition started
    QVERIFY(body->pending().isEmpty());
    // Idle again: a snap is accepted.
    QCOMPARE(ask("Snap 100 0").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
}

void TestE2eWindow::monitoringSavesEveryNthNewImage_data()
{
    QTest::addColumn<int>("every");
    QTest::newRow("every image") << 1;
    QTest::newRow("every third") << 3;
}

void TestE2eWindow::monitoringSavesEveryNthNewImage()
{
    QFETCH(int, every);
    for (const QString &f : dataFiles("Monitor-*"))
        QVERIFY(QFile::remove(station.dataDir() + "/" + f));
    auto *save = body->findChild<QRadioButton *>("SaveMonitorFile");
    if (!save->isChecked()) {
        QStyleOptionButton opt;
        opt.initFrom(save);
        const QRect indicator = save->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, save);
        QTest::mouseClick(save, Qt::LeftButton, Qt::NoModifier, indicator.center());
    }
    QVERIFY(save->isChecked());
    body->findChild<QSpinBox *>("SaveMonitorEvery")->setValue(every);
    QCOMPARE(ask("SetExpTime 200").out, QString("Ok:"));

    // Each monitor fetch brings the newest exposure; a fetch before the next exposure has ended
    // brings the same image again, which is neither saved nor counted.
    tap.take();
    QString previous = createTime(tap.latest());
    QList<QByteArray> fresh;
    auto collectFresh = [&] {
        for (const QByteArray &image : tap.take()) {
            const QString t = createTime(image);
            if (t != previous)
                fresh.append(image);
            previous = t;
        }
    };

    QuestionAnswerer answerer(QMessageBox::Yes);
    QCOMPARE(ask("Monitor").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy1), QList<QByteArray>{Busy1});
    const int wanted = 2 * every + 1; // three saved images
    QDeadlineTimer deadline(60000);
    while (fresh.size() < wanted && !deadline.hasExpired()) {
        tap.waitImages(1, 1000);
        collectFresh();
    }
    QVERIFY2(fresh.size() >= wanted, "monitoring brought too few new images");
    const int seenBeforeStop = fresh.size();
    QCOMPARE(ask("StopAcq").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), QList<QByteArray>{Busy0});
    QCOMPARE(answerer.asked, 0); // the client chose the exposure: nobody is asked
    collectFresh();

    // Saved: the first new image and every n-th after it, each byte for byte as received.
    const QStringList files = dataFiles("Monitor-*.img");
    QVERIFY2(files.size() >= (seenBeforeStop + every - 1) / every, qPrintable(files.join(' ')));
    QVERIFY2(files.size() <= (fresh.size() + every - 1) / every, qPrintable(files.join(' ')));
    for (int i = 0; i < files.size(); ++i) {
        QVERIFY(files.at(i).contains(QRegularExpression("^Monitor-\\d{6}-\\d{6}-\\d{3}\\.img$")));
        QVERIFY2(Station::readFile(station.dataDir() + "/" + files.at(i)) == fresh.at(i * every),
                 qPrintable(QString("%1 is not new image %2").arg(files.at(i)).arg(i * every)));
    }
}

void TestE2eWindow::processedValueIsTheImageToolsValue_data()
{
    QTest::addColumn<bool>("stationSettings");
    QTest::newRow("defaults") << false;
    QTest::newRow("Robust, k x noise, Sum(A-Border)") << true;
}

// A snap with the panel's viewer processing: what GetValue answers after busy 0 is what
// "vorex-img analyse" finds in the saved file with the same settings.
void TestE2eWindow::processedValueIsTheImageToolsValue()
{
    QFETCH(bool, stationSettings);
    GVBase *viewer = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *v = qobject_cast<GVBase *>(w))
            viewer = v;
    QVERIFY(viewer);
    viewer->findChild<QComboBox *>("ObjectFitMode")->setCurrentIndex(stationSettings ? 1 : 0);
    viewer->findChild<QComboBox *>("ThresholdMode")->setCurrentIndex(stationSettings ? 1 : 0);
    viewer->findChild<QRadioButton *>(stationSettings ? "SumOrigSubBorder" : "SumOrigSubSm2")->setChecked(true);
    viewer->findChild<QRadioButton *>("SOinSelectedBox")->setChecked(true);
    viewer->findChild<QRadioButton *>("ProcessData")->setChecked(true);

    QCOMPARE(ask("Snap 100 1").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
    const QString answer = ask("GetValue").out;
    qInfo("GetValue answered %s", qPrintable(answer));
    const QStringList saved = dataFiles("testImage-*.img");
    QVERIFY(!saved.isEmpty());

    const RectD box = viewer->regionRect();
    QStringList args{"analyse", "--box", QStringLiteral("%1,%2,%3,%4").arg(box.x).arg(box.y).arg(box.w).arg(box.h)};
    if (stationSettings)
        args << "--fit" << "robust" << "--threshold-mode" << "noise" << "--sum" << "a-border";
    args << station.dataDir() + "/" + saved.last();
    QProcess tool;
    tool.start(Station::program(QStringLiteral("vorex-img"), QStringLiteral(VOREX_IMG_PATH)), args);
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitCode(), 0);
    const QJsonObject line = QJsonDocument::fromJson(tool.readAllStandardOutput()).object();
    if (line.value("found").toBool())
        QCOMPARE(answer, QString::number(line.value("value").toDouble(), 'g', 6));
    else
        QCOMPARE(answer, QString("Er: GetValue from the current image."));
    viewer->findChild<QRadioButton *>("DispArea")->setChecked(true);
}

QTEST_MAIN(TestE2eWindow)
#include "tst_e2ewindow.moc"
