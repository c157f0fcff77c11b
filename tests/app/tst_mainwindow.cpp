#include "Body.h"
#include "StatusStyle.h"

#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <QtTest>

// The main window's form and its bus-status label.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void formAndStartState();
    void statusLabel();
    void japaneseCatalogue();
};

void TestMainWindow::formAndStartState()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    Body body(QStringLiteral("/no/such.cfg"));
    QCOMPARE(body.windowTitle(), QString("qVorex (Corva driver for Vorex)"));
    auto *label = body.findChild<QLabel *>("CorvaStat");
    QVERIFY(label);
    QCOMPARE(label->text(), QString("Corva Server Not Connected"));
    QCOMPARE(label->styleSheet(), StatusStyle::grey());
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QVERIFY(body.findChild<QPushButton *>("ShowQue"));
    QCOMPARE(body.findChild<QPushButton *>("ReConnectCorva")->text(), QString("Connect"));
    QVERIFY(body.isVisible());
}

void TestMainWindow::statusLabel()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    Body body(QStringLiteral("/no/such.cfg"));
    auto *label = body.findChild<QLabel *>("CorvaStat");
    body.corvaConnected();
    QCOMPARE(label->text(), QString("Corva Server Connected"));
    QCOMPARE(label->styleSheet(), StatusStyle::lightYellow());
    body.corvaDisConnected();
    QCOMPARE(label->text(), QString("Corva Server Not Connected"));
    QCOMPARE(label->styleSheet(), StatusStyle::grey());
}

void TestMainWindow::japaneseCatalogue()
{
    QTranslator tr;
    QVERIFY(tr.load(QStringLiteral(":qVorex_ja_JP")));
    QCoreApplication::installTranslator(&tr);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    Body body(QStringLiteral("/no/such.cfg"));
    QVERIFY(body.windowTitle() != QString("qVorex (Corva driver for Vorex)"));
    QVERIFY(body.findChild<QPushButton *>("ShowQue")->text() != QString("Show Que"));
    // The status texts are set by the window itself and stay English.
    QCOMPARE(body.findChild<QLabel *>("CorvaStat")->text(), QString("Corva Server Not Connected"));
    QCoreApplication::removeTranslator(&tr);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
