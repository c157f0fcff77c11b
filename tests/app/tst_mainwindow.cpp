/*
 * Drives a real main window from outside: apart from the placement test, which calls a plain
 * function, the tests build a Body, find its widgets by object name, then click them or feed them
 * texts and read back what they show. Mostly the configuration path does not exist, so the window
 * starts without settings; the test of failures writes a configuration whose ports refuse
 * connections. Translations belong to the application and not to a window, so a Catalogues object
 * is created before the Body and outlives it.
 */
#include "Body.h"
#include "Catalogues.h"
#include "StatusStyle.h"
#include "WindowPlace.h"
#include "aVorex.h"
#include "../common/VisibleText.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

// One character from 0x3040 to 0x9fff is enough; that range holds hiragana, katakana and the
// common kanji. A text that mixes Latin letters with Japanese passes, an empty one does not.
bool hasJapanese(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x3040 && c.unicode() <= 0x9fff)
            return true;
    return false;
}

// A loopback port on which nothing listens: connections to it are refused.
quint16 closedPort()
{
    // Port 0 lets the system choose a free port. The number is read before the server is destroyed
    // on return, which closes the port again.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

} // namespace

// The main window: its form and bus-status label, the problem line, closing, sizing and the
// catalogues of the Japanese interface.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void formAndStartState();
    void statusLabel();
    void japaneseCatalogue();
    void failuresInSight();
    void showQueWithMoreClosed();
    void closingEndsTheProgram();
    void keepsItsSizeAsStatusTextsArrive_data();
    void keepsItsSizeAsStatusTextsArrive();
    void lastExposureTimeShowsWhole_data();
    void lastExposureTimeShowsWhole();
    void viewerBesideWindow_data();
    void viewerBesideWindow();
    void baseNameToolTipIsWholePath();
};

void TestMainWindow::formAndStartState()
{
    // The message comes while the Body is constructed, so it has to be announced before. QtTest
    // fails the test if an announced message does not arrive.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    Body body(QStringLiteral("/no/such.cfg"));
    QCOMPARE(body.windowTitle(), QString("qVorex (Corva driver for Vorex)"));
    auto *label = body.findChild<QLabel *>("CorvaStat");
    QVERIFY(label);
    QCOMPARE(label->text(), QString("Corva Server Not Connected"));
    QCOMPARE(label->styleSheet(), StatusStyle::grey());
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QVERIFY(body.findChild<QPushButton *>("ShowQue"));
    // The button's text carries a mnemonic marker, "Co&nnect"; visibleText gives it as the user
    // reads it.
    QCOMPARE(visibleText(body.findChild<QPushButton *>("ReConnectCorva")->text()), QString("Connect"));
    // No show() is called here: the window shows itself.
    QVERIFY(body.isVisible());
}

void TestMainWindow::statusLabel()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    Body body(QStringLiteral("/no/such.cfg"));
    auto *label = body.findChild<QLabel *>("CorvaStat");
    // The two slots are called directly, so no server is needed. A disconnection must bring back
    // both the text and the style of the start.
    body.corvaConnected();
    QCOMPARE(label->text(), QString("Corva Server Connected"));
    QCOMPARE(label->styleSheet(), StatusStyle::lightYellow());
    body.corvaDisConnected();
    QCOMPARE(label->text(), QString("Corva Server Not Connected"));
    QCOMPARE(label->styleSheet(), StatusStyle::grey());
}

// Ours and Qt's own catalogue: the window, the monitoring question's buttons and the file dialogs
// in Japanese.
void TestMainWindow::japaneseCatalogue()
{
    // Held by pointers so that the test itself decides the order of the end: first the window,
    // then the catalogues, then a look at what is left.
    auto catalogues = std::make_unique<Catalogues>();
    catalogues->installJapanese(*qApp);
    QVERIFY2(catalogues->qtLoaded(), "Qt's Japanese catalogue (qtbase_ja) was not found");
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    auto body = std::make_unique<Body>(QStringLiteral("/no/such.cfg"));
    QVERIFY(hasJapanese(body->windowTitle()));
    QVERIFY(hasJapanese(body->findChild<QPushButton *>("ShowQue")->text()));
    // The status texts are set by the window itself and stay English.
    QCOMPARE(body->findChild<QLabel *>("CorvaStat")->text(), QString("Corva Server Not Connected"));
    // The source text is the key of the lookup, so the "&" has to be in it exactly as in the
    // program; the same goes for Qt's "File &name:" below.
    QVERIFY(hasJapanese(aVorex::tr("&Yes")));
    QVERIFY(hasJapanese(aVorex::tr("&No")));
    for (const char *text : {"Save As", "Look in:", "File &name:"})
        QVERIFY2(hasJapanese(QFileDialog::tr(text)), text);
    body.reset();
    catalogues.reset();
    // With the catalogues gone the lookup falls back to the English source text. Otherwise the
    // tests that run later and compare English texts would meet Japanese ones.
    QCOMPARE(QFileDialog::tr("Save As"), QString("Save As"));
}

// With "More" closed: a failed connection names host and port, a refused start shows, a click on
// the line clears it.
void TestMainWindow::failuresInSight()
{
    QTemporaryDir dir;
    const quint16 port = closedPort();
    QFile cfg(dir.filePath("qVorex.cfg"));
    QVERIFY(cfg.open(QIODevice::WriteOnly));
    // arg() replaces all places with the lowest number at once, so the one port fills the three
    // "%1" and the path then fills "%2". The key file named there does not exist.
    cfg.write(QStringLiteral("VOREX_IP 127.0.0.1\nVOREX_C_PORT %1\nVOREX_D_PORT %1\nCORVA_IP 127.0.0.1\nCORVA_PORT %1\n"
                             "KEY_FILE_NAME %2\n")
                  .arg(port)
                  .arg(dir.filePath("none"))
                  .toLocal8Bit());
    // Closing writes out the buffered text; the Body reads the file by its name just after.
    cfg.close();
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Cannot open.*"));
    Body body(cfg.fileName());
    auto *line = body.findChild<QLabel *>("ProblemLine");
    QVERIFY(line);
    QVERIFY(!body.findChild<QWidget *>("MoreBox")->isVisible());
    auto *log = body.findChild<QTextEdit *>("log");
    const QString where = QStringLiteral("127.0.0.1:%1 : ").arg(port);
    // Connections fail later, from the event loop, so the test polls for up to 10 seconds while
    // events are handled. The log collects the messages although its box is closed.
    QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains("Cannot connect to the Corva server at " + where), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains("Cannot connect to the detector server's command port at " + where),
                             10000);
    QTRY_VERIFY_WITH_TIMEOUT(log->toPlainText().contains("Cannot connect to the detector server's data port at " + where),
                             10000);
    // The three failures may come in any order, so only the beginning they share is checked.
    QVERIFY2(body.problemText().startsWith("Cannot connect to the "), qPrintable(body.problemText()));
    QVERIFY(line->isVisible());
    // Something stands before the problem in the line, hence endsWith. A text too long for the
    // line may end in "…" (0x2026) instead; the tool tip then still has it whole.
    QVERIFY(line->text().endsWith(body.problemText()) || line->text().endsWith(QChar(0x2026)));
    QCOMPARE(line->toolTip(), body.problemText());

    // Without a connection the start is refused, and this newer problem takes the place of the
    // connection failure.
    QTest::mouseClick(body.findChild<QPushButton *>("Snap"), Qt::LeftButton);
    QCOMPARE(body.problemText(), QString("Cannot start Snap. No connection to server"));
    QVERIFY(line->text().endsWith(" Cannot start Snap. No connection to server"));
    // Lets waiting events run for 50 ms: the message has to stay until the user clicks it away.
    QTest::qWait(50);
    QCOMPARE(body.problemText(), QString("Cannot start Snap. No connection to server"));
    QTest::mouseClick(line, Qt::LeftButton);
    QCOMPARE(body.problemText(), QString());
    QCOMPARE(line->text(), QString());
}

void TestMainWindow::showQueWithMoreClosed()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    Body body(QStringLiteral("/no/such.cfg"));
    QVERIFY(!body.findChild<QWidget *>("MoreBox")->isVisible());
    QTest::mouseClick(body.findChild<QPushButton *>("ShowQue"), Qt::LeftButton);
    // The answer goes to the log inside the closed box, so the button has to open the box as well,
    // or the click would seem to do nothing.
    QVERIFY(body.findChild<QWidget *>("MoreBox")->isVisible());
    QVERIFY(body.findChild<QTextEdit *>("log")->isVisible());
    QVERIFY(body.findChild<QTextEdit *>("log")->toPlainText().trimmed().endsWith(" : Ques : 0"));
}

// The viewers close with the main window and the program ends.
void TestMainWindow::closingEndsTheProgram()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    Body body(QStringLiteral("/no/such.cfg"));
    QTest::mouseClick(body.findChild<QPushButton *>("ShowViewer"), Qt::LeftButton);
    QTest::mouseClick(body.findChild<QPushButton *>("LoadImage"), Qt::LeftButton);
    QWidgetList viewers;
    // Collects the visible top-level windows other than the main one; the two clicks must have
    // left exactly two.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != &body && w->isVisible())
            viewers << w;
    QCOMPARE(viewers.size(), 2);

    QEventLoop loop;
    // The close is put off until the loop runs, because a quit before exec() would not end it.
    // Quitting the application ends the loop with 0; if nothing quits within 5 seconds, the second
    // timer ends it with 1 and the comparison fails instead of hanging.
    QTimer::singleShot(0, &body, &QWidget::close);
    QTimer::singleShot(5000, &loop, [&] { loop.exit(1); });
    QCOMPARE(loop.exec(), 0); // the application was told to quit
    QVERIFY(!body.isVisible());
    for (QWidget *w : QApplication::topLevelWidgets())
        QVERIFY2(!w->isVisible(), qPrintable(w->objectName()));
}

// Status fields have room for their longest texts from the start, in both languages.
void TestMainWindow::keepsItsSizeAsStatusTextsArrive_data()
{
    QTest::addColumn<bool>("japanese");
    QTest::newRow("English") << false;
    QTest::newRow("Japanese") << true;
}

void TestMainWindow::keepsItsSizeAsStatusTextsArrive()
{
    QFETCH(bool, japanese);
    // Declared before the Body, so destroyed after it. For the English row nothing is installed,
    // and after the Japanese row nothing may remain for the next one.
    Catalogues catalogues;
    if (japanese)
        catalogues.installJapanese(*qApp);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    Body body(QStringLiteral("/no/such.cfg"));
    // The size counts only once the window is on the screen and its first layout is done; taken
    // earlier, that layout would look like a change.
    QVERIFY(QTest::qWaitForWindowExposed(&body));
    QApplication::processEvents();
    const QSize before = body.size();

    // What the fields show during a day: the longest connection texts, states and counts.
    auto set = [&](const char *name, const QString &text) { body.findChild<QLabel *>(name)->setText(text); };
    body.corvaConnected();
    body.corvaDisConnected();
    set("ConnectStat", aVorex::tr("Server Command Port Not Connected"));
    set("DConnectStat", aVorex::tr("Server Data Port Not Connected"));
    set("StatNRF", "99999");
    set("StatNAF", "99999");
    set("StatAcq", "Normal End");
    set("StatErr", "-1");
    set("TheSameCount", "12345");
    set("LastExpDateTime", "2026/12/15 12:34:56.789");
    // A new label text only posts a request for a new layout. Both calls deliver what is waiting,
    // so that a window that would grow has done so before the sizes are compared.
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    QCOMPARE(body.size(), before);
}

// The creation time of the last image, with the exposure count the detector server puts after it,
// shows whole in the window as it opens, and the window keeps its size for it.
void TestMainWindow::lastExposureTimeShowsWhole_data()
{
    QTest::addColumn<bool>("japanese");
    QTest::addColumn<QString>("time");
    for (const bool japanese : {false, true}) {
        const char *language = japanese ? "Japanese" : "English";
        QTest::addRow("%s, first exposure", language) << japanese << QStringLiteral("2027/01/02 14:33:17.387 #1");
        QTest::addRow("%s, long monitoring", language) << japanese << QStringLiteral("2027/01/02 14:33:17.387 #12345");
        // Digits may differ in width in a proportional font, so a text of the same length can need
        // more room; this one is a valid time made mostly of 8s and 0s.
        QTest::addRow("%s, widest digits", language) << japanese << QStringLiteral("2028/08/08 08:48:08.888 #88888");
    }
}

void TestMainWindow::lastExposureTimeShowsWhole()
{
    QFETCH(bool, japanese);
    QFETCH(QString, time);
    Catalogues catalogues;
    if (japanese)
        catalogues.installJapanese(*qApp);
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    Body body(QStringLiteral("/no/such.cfg"));
    QVERIFY(QTest::qWaitForWindowExposed(&body));
    QApplication::processEvents();
    const QSize before = body.size();

    auto *field = body.findChild<QLabel *>("LastExpDateTime");
    field->setText(time);
    QApplication::processEvents();
    QApplication::sendPostedEvents();
    // A label cuts off a text that is too wide without any sign, so the width is computed from the
    // font and compared with the room inside the label. An exact fit is enough.
    const int needed = QFontMetrics(field->font()).horizontalAdvance(time);
    QVERIFY2(needed <= field->contentsRect().width(),
             qPrintable(QStringLiteral("%1 px needed, %2 px shown").arg(needed).arg(field->contentsRect().width())));
    QCOMPARE(body.size(), before);
}

void TestMainWindow::viewerBesideWindow_data()
{
    QTest::addColumn<QRect>("window");
    QTest::addColumn<bool>("placed");
    QTest::addColumn<QPoint>("at");
    // A 1920 x 1040 room; the viewer is 800 x 700.
    QTest::newRow("room on the right") << QRect(0, 0, 600, 800) << true << QPoint(600, 0);
    // On the right 1200 + 600 + 800 = 2600 is beyond 1920; on the left 1200 - 800 = 400 fits. The
    // viewer takes over the window's top, 50.
    QTest::newRow("only the left has room") << QRect(1200, 50, 600, 800) << true << QPoint(400, 50);
    // 520 + 600 = 1120, and 1120 + 800 = 1920: ending exactly at the screen's edge still counts as
    // room.
    QTest::newRow("right edge touches the screen's") << QRect(520, 0, 600, 800) << true << QPoint(1120, 0);
    // The right side is wide enough (100 + 600 + 800 = 1500), but 400 + 700 = 1100 is below 1040.
    // The viewer is not moved up to fit; there is no place.
    QTest::newRow("too low on either side") << QRect(100, 400, 600, 800) << false << QPoint();
    // Right: 700 + 600 + 800 = 2100, too far. Left: 700 - 800 = -100, off the screen.
    QTest::newRow("no side has room") << QRect(700, 0, 600, 800) << false << QPoint();
}

void TestMainWindow::viewerBesideWindow()
{
    QFETCH(QRect, window);
    QFETCH(bool, placed);
    const std::optional<QPoint> at = besideWindow(QRect(0, 0, 1920, 1040), window, QSize(800, 700));
    QCOMPARE(at.has_value(), placed);
    // Without a place the optional is empty and must not be read; the point in such a row is only
    // a filler.
    if (placed)
        QTEST(*at, "at");
}

void TestMainWindow::baseNameToolTipIsWholePath()
{
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Can not open.*"));
    Body body(QStringLiteral("/no/such.cfg"));
    auto *field = body.findChild<QLineEdit *>("BaseName");
    QCOMPARE(field->toolTip(), field->text());
    const QString path = "/data/station/2026-12-15/a-rather-long-folder-name/sampleA";
    // The number and the ending, "-0011.img", are cut off. The hyphens and digits in the folder
    // names stay, so only the tail of the name may be taken away.
    QVERIFY(body.panel()->setBaseName(path + "-0011.img"));
    QCOMPARE(field->text(), path);
    QCOMPARE(field->toolTip(), path);
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
