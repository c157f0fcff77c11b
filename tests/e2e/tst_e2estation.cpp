// A station day seen from the person at the screen and from the scripts on the bus at once: qVorex's
// main window Body lives in the test process, so its questions, labels and log can be read, while
// corva-server, vorex-sim and every bus client run as separate processes (or, where the bytes on the
// wire matter, as a node of the test's own).
#include "Body.h"
#include "BusCli.h"
#include "BusListener.h"
#include "QuestionAnswerer.h"
#include "Station.h"
#include "aVorex.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <memory>

class TestE2eStation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    // Monitoring asked for over the bus.
    void busMonitorStartsUnasked();
    void monitorAndNextRequestInOneWrite_data();
    void monitorAndNextRequestInOneWrite();
    void openQuestionClosedAsNo_data();
    void openQuestionClosedAsNo();

    // Two copies of the program on one station.
    void secondCopyShowsWhy();

private:
    QString labelText(const char *name) const { return body->findChild<QLabel *>(name)->text(); }
    QString logText() const { return body->findChild<QTextEdit *>("log")->toPlainText(); }
    BusCli::Result ask(const QString &request, double answerSeconds = 20)
    {
        return station.cli().ask(QStringList{QStringLiteral("qVorex")} + request.split(QLatin1Char(' ')), answerSeconds);
    }
    // The detector's acquisition status (value 9 of its state), asked on a connection of the test's own.
    QByteArray simAcqStatus() { return station.simCommand("GetState").split('/').value(11); }
    bool reconnectDetector();

    Station station;
    BusListener listener;
    std::unique_ptr<Body> body;
};

void TestE2eStation::initTestCase()
{
    QVERIFY(station.setUp({"--width", "64", "--height", "48", "--seed", "3"}));
    QVERIFY(listener.listen(station.busPort, "Watch", station.keys("Watch"), "qVorex"));
    QVERIFY(station.markSim());
    body = std::make_unique<Body>(station.cfgPath());
    QCOMPARE(listener.takeUntil(Busy0), QList<QByteArray>{Busy0});
    QVERIFY(station.waitPanelConnected());
    QTRY_COMPARE_WITH_TIMEOUT(labelText("DConnectStat"), QString("Server Data Port Connected"), 20000);
}

// Every test leaves the station idle: nothing monitoring, no event left unread.
void TestE2eStation::cleanup()
{
    if (!body)
        return;
    if (body->panel()->opMode() != ModeIdle || body->panel()->busy || simAcqStatus() == "1")
        ask("StopAcq", 5);
    QTRY_COMPARE_WITH_TIMEOUT(body->panel()->opMode(), ModeIdle, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(simAcqStatus() != "1", 10000);
    QTest::qWait(600); // the last poll of a stopped monitor runs out
    listener.takeUntil(QByteArray(), 100);
}

void TestE2eStation::cleanupTestCase()
{
    body.reset();
}

bool TestE2eStation::reconnectDetector()
{
    if (!station.sim.running() && !station.startSim())
        return false;
    if (!station.markSim())
        return false;
    QTest::mouseClick(body->findChild<QPushButton *>("ReConnect"), Qt::LeftButton);
    if (!station.waitPanelConnected())
        return false;
    QDeadlineTimer deadline(20000);
    while (labelText("DConnectStat") != QLatin1String("Server Data Port Connected") && !deadline.hasExpired())
        QTest::qWait(10);
    return !deadline.hasExpired();
}

// A script asks for monitoring with a short exposure: it is answered and monitoring runs, without a
// question on the station's screen; the log says why nobody was asked.
void TestE2eStation::busMonitorStartsUnasked()
{
    QCOMPARE(ask("SetExpTime 200").out, QString("Ok:"));
    QuestionAnswerer answerer(QMessageBox::No);
    const BusCli::Result r = ask("Monitor", 5);
    QCOMPARE(answerer.asked, 0);
    QCOMPARE(r.out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy1), QList<QByteArray>{Busy1});
    QCOMPARE(ask("IsBusy").out, QString("1"));
    QCOMPARE(simAcqStatus(), QByteArray("1"));
    QVERIFY2(logText().contains(" : Monitoring with an exposure time of 200 msec started without asking: "
                                "requested over the bus by Cli\n"),
             qPrintable(logText().right(600)));
    QCOMPARE(ask("StopAcq").out, QString("Ok:"));
    QCOMPARE(listener.takeUntil(Busy0), QList<QByteArray>{Busy0});
    QTRY_VERIFY_WITH_TIMEOUT(simAcqStatus() != "1", 10000);
}

// Monitor and the request behind it in one write: the second is handled after monitoring is in place.
void TestE2eStation::monitorAndNextRequestInOneWrite_data()
{
    QTest::addColumn<QString>("exposure");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<QList<QByteArray>>("answers"); // in the order they arrive
    QTest::addColumn<bool>("monitoringAfter");
    const QByteArray monitorOk = "qVorex>Other @Monitor Ok:";
    const QByteArray stopOk = "qVorex>Other @StopAcq Ok:";
    // IsBusy is answered at once, Monitor when the detector has replied.
    QTest::newRow("IsBusy") << "1000" << QByteArray("IsBusy")
                            << QList<QByteArray>{"qVorex>Other @IsBusy 1", monitorOk} << true;
    QTest::newRow("StopAcq") << "1000" << QByteArray("StopAcq") << QList<QByteArray>{monitorOk, stopOk} << false;
    QTest::newRow("StopAcq, short exposure") << "200" << QByteArray("StopAcq") << QList<QByteArray>{monitorOk, stopOk}
                                             << false;
}

void TestE2eStation::monitorAndNextRequestInOneWrite()
{
    QFETCH(QString, exposure);
    QFETCH(QByteArray, second);
    QFETCH(QList<QByteArray>, answers);
    QFETCH(bool, monitoringAfter);
    QCOMPARE(ask("SetExpTime " + exposure).out, QString("Ok:"));
    BusListener other;
    QVERIFY(other.login(station.busPort, "Other", station.keys("Other")));
    QuestionAnswerer answerer(QMessageBox::Yes);
    other.send("Other>qVorex Monitor\nOther>qVorex " + second + "\n");
    QCOMPARE(other.takeUntil(answers.last(), 10000), answers);
    QTest::qWait(100);
    QVERIFY(other.pending().isEmpty());
    QCOMPARE(answerer.asked, 0);
    if (monitoringAfter) {
        QCOMPARE(listener.takeUntil(Busy1), QList<QByteArray>{Busy1});
        QCOMPARE(simAcqStatus(), QByteArray("1"));
        return; // stopped by cleanup
    }
    // The stop came last and holds: the detector is not monitoring, the node is idle.
    QCOMPARE(listener.takeUntil(Busy0), (QList<QByteArray>{Busy1, Busy0}));
    QTest::qWait(300);
    QVERIFY(simAcqStatus() != "1");
    QCOMPARE(ask("IsBusy").out, QString("0"));
    QCOMPARE(body->panel()->opMode(), ModeIdle);
    QVERIFY(listener.pending().isEmpty());
}

// The question before monitoring a short exposure from the panel is closed as "No" when the
// acquisition is stopped over the bus or the detector's connection is lost while it is open.
void TestE2eStation::openQuestionClosedAsNo_data()
{
    QTest::addColumn<bool>("connectionLost");
    QTest::newRow("StopAcq over the bus") << false;
    QTest::newRow("detector connection lost") << true;
}

void TestE2eStation::openQuestionClosedAsNo()
{
    QFETCH(bool, connectionLost);
    QCOMPARE(ask("SetExpTime 200").out, QString("Ok:"));
    const int logBefore = logText().size();
    QString stopAnswer;
    QuestionAnswerer answerer(QMessageBox::Yes, [&] {
        if (connectionLost) {
            station.sim.kill();
            QTRY_COMPARE_WITH_TIMEOUT(labelText("ConnectStat"), QString("Server Command Port Not Connected"), 20000);
        } else {
            stopAnswer = ask("StopAcq").out;
        }
    });
    QTimer::singleShot(0, body->findChild<QPushButton *>("Monitor"), &QPushButton::click);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.asked, 1, 10000);
    QVERIFY2(answerer.closedWhileInQuestion, "the question stayed open");
    QCOMPARE(body->panel()->opMode(), ModeIdle);
    QVERIFY(!body->panel()->busy);
    QVERIFY2(!logText().mid(logBefore).contains(" : Monitor\n"), "Monitor was sent to the detector");
    if (connectionLost) {
        QVERIFY(reconnectDetector());
        return;
    }
    QCOMPARE(stopAnswer, QString("Ok:"));
    QVERIFY(simAcqStatus() != "1");
}

// A second copy started with the same configuration: the bus server lets only one of the two be the
// node "qVorex", and the one left out says why in its window instead of only "Not Connected".
void TestE2eStation::secondCopyShowsWhy()
{
    auto second = std::make_unique<Body>(station.cfgPath());
    auto refusal = [](const Body &b) { return b.problemText().contains(QLatin1String("Er: ")); };
    QTRY_VERIFY_WITH_TIMEOUT(refusal(*second) || refusal(*body), 20000);
    QVERIFY(!(refusal(*second) && refusal(*body)));
    Body *out = refusal(*second) ? second.get() : body.get();
    Body *in = out == body.get() ? second.get() : body.get();
    QVERIFY2(out->problemText().contains(QLatin1String("qVorex")), qPrintable(out->problemText()));
    QCOMPARE(out->findChild<QLabel *>("ProblemLine")->toolTip(), out->problemText());
    QVERIFY(!out->findChild<QLabel *>("ProblemLine")->text().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(out->findChild<QLabel *>("CorvaStat")->text(), QString("Corva Server Not Connected"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(in->findChild<QLabel *>("CorvaStat")->text(), QString("Corva Server Connected"), 10000);

    // The first copy is the station's again.
    second.reset();
    if (out == body.get()) {
        QTest::mouseClick(body->findChild<QPushButton *>("ReConnectCorva"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(labelText("CorvaStat"), QString("Corva Server Connected"), 20000);
    }
    QCOMPARE(ask("IsBusy").out, QString("0"));
}

QTEST_MAIN(TestE2eStation)
#include "tst_e2estation.moc"
