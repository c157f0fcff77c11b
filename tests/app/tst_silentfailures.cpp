// Failures the user must see, and what is no failure: an exposure that is no number is refused at the
// panel (as over the bus) instead of becoming the shortest exposure; a lost detector port that is back
// takes its red line away (other problems stay); the detector's "no image yet" while monitoring starts
// is no problem; a problem text is matched against its template in any language.
#include "Body.h"
#include "FakeDetector.h"
#include "StaleProblem.h"
#include "aVorex.h"

#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

class TstSilentFailures : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void exposureThatIsNoNumber_data();
    void exposureThatIsNoNumber();
    void reconnectionClearsItsOwnProblem();
    void noImageYetWhileMonitoring();
    void templateMatching_data();
    void templateMatching();

private:
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeDetector> det;
    std::unique_ptr<Body> body;
};

void TstSilentFailures::init()
{
    if (QByteArray(QTest::currentTestFunction()) == "templateMatching")
        return;
    dir = std::make_unique<QTemporaryDir>();
    det = std::make_unique<FakeDetector>();
    QVERIFY(det->listen());
    QFile cfg(dir->filePath("qVorex.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    // No bus server: a closed loopback port.
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 busPort = closed.serverPort();
    closed.close();
    cfg.write(QStringLiteral("DATA_ROOT %1\nVOREX_IP 127.0.0.1\nVOREX_C_PORT %2\nVOREX_D_PORT %3\nCORVA_IP 127.0.0.1\n"
                             "CORVA_PORT %4\nKEY_FILE_NAME %5\nVOREX_RECONNECT_SEC 1\n")
                  .arg(dir->filePath("data"))
                  .arg(det->commandPort())
                  .arg(det->dataPort())
                  .arg(busPort)
                  .arg(dir->filePath("none"))
                  .toLocal8Bit());
    cfg.close();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(".*none\\.key.*"));
    body = std::make_unique<Body>(cfg.fileName());
    QTRY_VERIFY_WITH_TIMEOUT(det->commandUp() && det->dataUp(), 10000);
    QTRY_VERIFY(det->received.contains("TempImgPath"));
    // The bus server's absence is on the problem line now; this test is about the detector's.
    body->clearProblem();
    det->received.clear();
}

void TstSilentFailures::cleanup()
{
    body.reset();
    det.reset();
    dir.reset();
}

void TstSilentFailures::exposureThatIsNoNumber_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    QTest::newRow("exposure, letters") << "ExpTime" << "abc" << "100";
    QTest::newRow("exposure, a number and letters") << "ExpTime" << "12ms" << "100";
    QTest::newRow("exposure, empty") << "ExpTime" << "" << "100";
    QTest::newRow("interval, letters") << "ExpInterval" << "x" << "0";
}

void TstSilentFailures::exposureThatIsNoNumber()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    auto *edit = body->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    edit->setFocus();
    edit->selectAll();
    if (typed.isEmpty())
        QTest::keyClick(edit, Qt::Key_Backspace);
    else
        QTest::keyClicks(edit, typed);
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(edit->text(), kept);
    QVERIFY2(body->problemText().contains(QLatin1String("is not a number")), qPrintable(body->problemText()));
    QTest::qWait(100);
    // Nothing went to the detector: no shortest exposure, no interval of 0 sent for it.
    QVERIFY2(!det->received.contains(field.toLatin1() + "/"), det->received.constData());
    // A number is sent as before.
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("250"));
    QTest::keyClick(edit, Qt::Key_Return);
    QTRY_VERIFY(det->received.contains(field.toLatin1() + "/250"));
}

void TstSilentFailures::reconnectionClearsItsOwnProblem()
{
    auto *line = body->findChild<QLabel *>("ProblemLine");
    // A failed connection attempt is on the line (as when the server was down at start); then the
    // ports go down and come back by themselves.
    body->showProblem(QStringLiteral("Cannot connect to the detector server's data port at 127.0.0.1:%1 : "
                                     "Connection refused")
                          .arg(det->dataPort()));
    QVERIFY(!line->text().isEmpty());
    det->dropData();
    QTRY_VERIFY_WITH_TIMEOUT(!det->dataUp(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(det->dataUp(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(body->problemText(), QString(), 5000);
    QCOMPARE(line->text(), QString());

    // A problem that came after the failure stays when the port comes back.
    det->dropData();
    QTRY_VERIFY_WITH_TIMEOUT(body->problemText().startsWith(QLatin1String("Lost the detector server's")), 5000);
    body->showProblem(QStringLiteral("Cannot start Snap. In exposing"));
    QTRY_VERIFY_WITH_TIMEOUT(det->dataUp(), 10000);
    QTest::qWait(200);
    QCOMPARE(body->problemText(), QStringLiteral("Cannot start Snap. In exposing"));
}

void TstSilentFailures::noImageYetWhileMonitoring()
{
    aVorex *p = body->panel();
    p->detSession().startMonitorUnasked(QStringLiteral("test"));
    QTRY_VERIFY(det->received.contains("GetImage"));
    det->reply("E/GetImage/No image acquired yet/\r\n");
    QTest::qWait(200);
    QCOMPARE(body->problemText(), QString());
    p->stopAcq();
    // Not monitoring, the same refusal is a problem to see.
    det->received.clear();
    p->getImage();
    QTRY_VERIFY(det->received.contains("GetImage"));
    det->reply("E/GetImage/No image acquired yet/\r\n");
    QTRY_VERIFY(!body->problemText().isEmpty());
}

void TstSilentFailures::templateMatching_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("matches");
    QTest::newRow("made from it") << "Lost the detector server's data port at 127.0.0.1:4711 : closed" << true;
    QTest::newRow("the other template") << "Cannot connect to the detector server's command port at h:1 : refused"
                                        << true;
    QTest::newRow("another problem") << "Cannot start Snap. In exposing" << false;
    QTest::newRow("only its start") << "Lost the detector server's data port" << false;
    QTest::newRow("empty") << "" << false;
}

void TstSilentFailures::templateMatching()
{
    QFETCH(QString, text);
    QFETCH(bool, matches);
    const QStringList templates{QStringLiteral("Cannot connect to the detector server's %1 at %2:%3 : %4"),
                                QStringLiteral("Lost the detector server's %1 at %2:%3 : %4")};
    QCOMPARE(madeFromTemplate(text, templates), matches);
}

QTEST_MAIN(TstSilentFailures)
#include "tst_silentfailures.moc"
