// The detector panel against an in-test server on 127.0.0.1: the form, the exact bytes of every
// command, the replies and what they change, the state display, polling and the acquisitions.
#include "PanelRig.h"
#include "../common/VisibleText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using Frames = QList<QByteArray>;

// Drives the detector panel the way a user, a caller and the detector server would, and compares
// the sent bytes, emitted events, labels, operation mode and poll timer with exact values. Qt Test
// runs the private slots in order, but no test relies on another, because each builds its own
// PanelRig. The usual path is: start the rig, act on the panel, read and thereby empty sent() and
// takeEvents(), feed a reply with replyAndWait(), then step the polling by hand with pollOnce().
// Because both readers empty their record, a bare call to one discards what the setup produced,
// and the order of the checks matters.
class tst_VorexPanel : public QObject
{
    Q_OBJECT

private slots:
    void formDefaults();
    void moreFoldsAway();
    void connectSequenceAndLabels();
    void droppedAndReconnected();
    void silentWithoutCommandPort();
    // Qt Test pairs a slot with its data slot by name: setOperations_data() fills the table and
    // setOperations() then runs once per row. Renaming one of the two without the other breaks the
    // pair.
    void setOperations_data();
    void setOperations();
    void queries();
    void fieldSlots();
    void replyTable_data();
    void replyTable();
    void numFrameReplyZeroResends();
    void badInputIsIgnored();
    void stateDisplay_data();
    void stateDisplay();
    void refusals_data();
    void refusals();
    void snapSequence();
    void snapIntervals_data();
    void snapIntervals();
    void multiSequence();
    void monitorSequence();
    void monitorQuestion_data();
    void monitorQuestion();
    void monitorStoppedWhileAsking();
    void buttonToggles();
    void stopWhileIdle();
    void errorReplyKeepsMode();
    void snapEndsAbnormally_data();
    void snapEndsAbnormally();
    void refusedStart_data();
    void refusedStart();
    void refusedImageEndsSnap();
    void onePollQueryAtATime();
    void oldStatusDoesNotEndStart();
    void lostConnectionEndsOperation_data();
    void lostConnectionEndsOperation();
    void announceBusy();
};

// Returns null instead of checking here, because the QVERIFY macros leave the surrounding function
// with a plain return and so cannot be used in a function that returns a value. START_RIG turns
// the null into a test failure.
static std::unique_ptr<PanelRig> startedRig()
{
    auto rig = std::make_unique<PanelRig>();
    if (!rig->start())
        return nullptr;
    return rig;
}

// Has to be a macro: QVERIFY2 must return from the test function itself, which a helper function
// could not do. It declares two names, the owning holder and the reference r, so the rig lives
// until the end of the enclosing scope and is destroyed there even when a later check fails.
#define START_RIG(r)                                                                                                   \
    auto r##Holder = startedRig();                                                                                     \
    QVERIFY2(r##Holder, "panel did not connect to the test server");                                                   \
    PanelRig &r = *r##Holder

// Uses a bare PanelRig that is not started, so the values seen are those the form is built with
// and not something a reply has filled in. Later tests lean on several of them, such as the
// exposure time 100 and the frame count 1.
void tst_VorexPanel::formDefaults()
{
    PanelRig rig;
    auto text = [&](const char *n) { return rig.w<QLineEdit>(n)->text(); };
    QCOMPARE(text("ExpTime"), QStringLiteral("100"));
    QCOMPARE(text("ExpInterval"), QStringLiteral("0"));
    QCOMPARE(text("BaseName"), QStringLiteral("testImage"));
    QCOMPARE(text("Extention"), QStringLiteral("0000"));
    QCOMPARE(text("StartFrameNo"), QStringLiteral("1"));
    QCOMPARE(rig.w<QLineEdit>("EndFrameNo")->styleSheet(), QStringLiteral("background-color: rgb(225, 237, 237);"));
    auto *nf = rig.w<QSpinBox>("NumFrame");
    QCOMPARE(nf->minimum(), 1);
    QCOMPARE(nf->maximum(), 99999);
    QCOMPARE(nf->value(), 1);
    auto *every = rig.w<QSpinBox>("SaveMonitorEvery");
    QCOMPARE(every->minimum(), 1);
    QCOMPARE(every->maximum(), 100);
    QVERIFY(!rig.w<QRadioButton>("SaveMonitorFile")->isChecked());
    QVERIFY(rig.w<QRadioButton>("ShowImage")->isChecked());
    // A radio button is auto-exclusive by default, and then a checked one cannot be switched off
    // by clicking it again. With that turned off, ShowImage works as an independent on/off switch.
    QVERIFY(!rig.w<QRadioButton>("ShowImage")->autoExclusive());
    for (const char *n : {"ConnectStat", "DConnectStat"})
        QCOMPARE(rig.w<QLabel>(n)->text(), QStringLiteral("Not Connected"));
    for (const char *n : {"StatNRF", "StatNAF", "StatAcq", "StatErr", "TheSameCount", "LastExpDateTime", "StatOpr",
                          "StatSrv", "StatCam"})
        QCOMPARE(rig.w<QLabel>(n)->text(), QStringLiteral("---"));
    const QList<QPair<const char *, const char *>> buttons{
        {"ReConnect", "Connect"}, {"Monitor", "Monitor"}, {"Snap", "Single"}, {"StartAcq", "Multi"},
        {"SelBaseNameB", "Sel."}, {"GetImage", "Get Image"}, {"ShowViewer", "Show Viewer"},
        {"LoadImage", "Load Image"}, {"StopAcq", "Stop Acq"}, {"GetState", "Get State"},
        {"ClearError", "Clr. Err."}, {"Restart", "Reset"}};
    for (const auto &b : buttons)
        QCOMPARE(visibleText(rig.w<QPushButton>(b.first)->text()), QLatin1String(b.second));
    // contains() lets the tool tip hold more text around the sentence, but the sentence itself has
    // to match letter for letter, so rewording a tip in the panel means changing it here too.
    QVERIFY(rig.w<QPushButton>("Monitor")->toolTip().contains(
        QLatin1String("Take multi images continuously without saving themi in file.")));
    QVERIFY(rig.w<QPushButton>("Snap")->toolTip().contains(QLatin1String("Take 1 image.")));
    QVERIFY(rig.w<QPushButton>("StopAcq")->toolTip().contains(QLatin1String("Interupt taking image.")));
    QVERIFY(rig.w<QPushButton>("SelBaseNameB")->maximumWidth() <= 50);

    auto items = [&](const char *n) {
        QStringList l;
        auto *c = rig.w<QComboBox>(n);
        for (int i = 0; i < c->count(); ++i)
            l << c->itemText(i);
        return l;
    };
    // The order of the entries matters as much as their text, because the index is the number sent
    // to the detector: picking index 3 here, "Gated Trig.", writes AcqMode/3, as fieldSlots()
    // checks.
    QCOMPARE(items("AcqModes"), (QStringList{"Fixed Time", "Stat w. Trig.", "Cont. Exp. w. Trig.", "Gated Trig.",
                                             "Fixed Time 2", "Cont. Exp. w. Trig. 2"}));
    QCOMPARE(items("ImageModes"), (QStringList{"Zero D.T. 16bit", "31bit", "Diff.", "2sets of 16bit"}));
    QCOMPARE(items("StorageModes"), (QStringList{"HDD", "MEM"}));
    QCOMPARE(items("OutModes"), (QStringList{"Integer", "Float"}));
    QCOMPARE(items("BinModes"), (QStringList{"1x1", "2x2", "4x4"}));
    // Port state 0 means not connected; the connected state that other tests wait for is 2.
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QCOMPARE(rig.panel.commandPortState(), 0);
    QCOMPARE(rig.panel.dataPortState(), 0);
    QVERIFY(!rig.panel.busy);
}

void tst_VorexPanel::moreFoldsAway()
{
    PanelRig rig;
    // isVisible() is true only if the widget and all its parents are shown. Without this show()
    // the checks for visible children below would fail however the fold is set.
    rig.panel.show();
    auto *more = rig.w<QGroupBox>("More");
    auto *box = rig.w<QWidget>("MoreBox");
    QVERIFY(more->isCheckable());
    QVERIFY(!more->isChecked());
    QVERIFY(!box->isVisible());
    more->setChecked(true);
    QVERIFY(box->isVisible());
    // Passing the name as the message makes a failure say which widget stayed hidden. These names
    // are samples from inside the fold, among them the log and the Stop button.
    for (const char *n : {"log", "ThUpper", "TempImgPath", "AcqModes", "StopAcq"})
        QVERIFY2(rig.w<QWidget>(n)->isVisible(), n);
    more->setChecked(false);
    QVERIFY(!box->isVisible());
    // Folding must hide the extra box alone; the main group stays on screen.
    QVERIFY(rig.w<QWidget>("groupBox_4")->isVisible());
}

void tst_VorexPanel::connectSequenceAndLabels()
{
    START_RIG(rig); // the exact connect sequence is checked by start()
    QCOMPARE(rig.panel.commandPortState(), 2);
    // The two ports connect independently. A started rig has its command port up already, while
    // the data port may still be on its way and has to be waited for.
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.dataPortState(), 2, 5000);
    QCOMPARE(rig.w<QLabel>("ConnectStat")->text(), QStringLiteral("Server Command Port Connected"));
    QCOMPARE(rig.w<QLabel>("ConnectStat")->styleSheet(), QStringLiteral("background-color: rgb(255, 255, 200);"));
    QCOMPARE(rig.w<QLabel>("DConnectStat")->text(), QStringLiteral("Server Data Port Connected"));
    QVERIFY(rig.logText().contains(QLatin1String(" : TempImgPath/\"r:\\\"")));
    // Time stamp of every log line.
    const QString first = rig.logText().section(QLatin1Char('\n'), 0, 0);
    // The expected stamp is year/month/day, a time with exactly three digits of milliseconds, then
    // " : " and the text. The anchors ^ and $ also pin the first logged command to ClearError with
    // nothing after it.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} : ClearError$"))
                 .match(first)
                 .hasMatch(),
             qPrintable(first));
    // Connecting again while connected leaves both connections alone.
    rig.w<QPushButton>("ReConnect")->click();
    // A second connection would show itself by sending the connect sequence again, so no bytes at
    // all means that the click did nothing.
    QCOMPARE(rig.sent(), QByteArray());
    QVERIFY(rig.det.commandUp());
}

void tst_VorexPanel::droppedAndReconnected()
{
    START_RIG(rig);
    // Both connections are cut from the server's side. The panel learns of it through its sockets,
    // hence the waiting checks that follow.
    rig.det.dropCommand();
    rig.det.dropData();
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.commandPortState(), 0, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.dataPortState(), 0, 5000);
    QCOMPARE(rig.w<QLabel>("ConnectStat")->text(), QStringLiteral("Server Command Port Not Connected"));
    QCOMPARE(rig.w<QLabel>("ConnectStat")->styleSheet(), QStringLiteral("background-color: rgb(200, 200, 200);"));
    QCOMPARE(rig.w<QLabel>("DConnectStat")->text(), QStringLiteral("Server Data Port Not Connected"));
    rig.w<QPushButton>("ReConnect")->click();
    // Waits for the complete sequence, not just for some bytes, because it can arrive in several
    // reads. Equality also means that a reconnect sends the same commands as the first connect and
    // no more.
    QTRY_COMPARE_WITH_TIMEOUT(rig.det.received, PanelRig::connectSequence(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.dataPortState(), 2, 5000);
}

void tst_VorexPanel::silentWithoutCommandPort()
{
    PanelRig rig;
    rig.panel.getState();
    rig.panel.sendRaw({QStringLiteral("ExpTime"), QStringLiteral("/250")});
    // The result says whether the value is acceptable, not whether it was sent: 100 gives true
    // here although there is no connection and nothing is logged.
    QVERIFY(rig.panel.setExpTime(QStringLiteral("100")));
    QCOMPARE(rig.logText(), QString());
    QVERIFY(rig.takeEvents().isEmpty());
}

// The set operations: op, argument(s), the result and the exact line written.
void tst_VorexPanel::setOperations_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QByteArray>("bytes");
    // PanelRig::frames() turns the list of commands into the exact byte stream. An empty list
    // yields the expectation that nothing was written, which is how the rows for refused values
    // are expressed.
    auto row = [](const char *name, const char *op, QStringList args, bool r, Frames f) {
        QTest::newRow(name) << QString::fromLatin1(op) << args << r << PanelRig::frames(f);
    };
    row("exp 100", "ExpTime", {"100"}, true, {"ExpTime/100"});
    row("exp at min", "ExpTime", {"4"}, true, {"ExpTime/4"});
    // The lower limit is 4 and belongs to the accepted range: "4" is sent, "3" gives false and
    // sends nothing. A typed 3 is treated differently, see fieldSlots().
    row("exp below min", "ExpTime", {"3"}, false, {});
    row("exp fraction", "ExpTime", {"4.25"}, true, {"ExpTime/4.25"});
    // The number is written in the general format with six significant digits, as
    // QString::number() does for a double. 2500000 has exponent 6, which reaches that precision,
    // so it becomes 2.5e+06, while 4.25 keeps its plain form.
    row("exp big", "ExpTime", {"2500000"}, true, {"ExpTime/2.5e+06"});
    row("exp text", "ExpTime", {"abc"}, false, {});
    row("exp nan", "ExpTime", {"nan"}, false, {});
    row("interval 0", "ExpInterval", {"0"}, true, {"ExpInterval/0"});
    row("interval 0.5", "ExpInterval", {"0.5"}, true, {"ExpInterval/0.5"});
    row("interval negative", "ExpInterval", {"-1"}, false, {});
    row("frames 0", "NumFrame", {"0"}, true, {"NumFrame/0"});
    row("frames -1", "NumFrame", {"-1"}, false, {});
    row("frames million: more than the field holds", "NumFrame", {"1000000"}, false, {});
    // The limit matches the maximum of the NumFrame spin box, 99999, so a value that the field
    // could not show is not sent either.
    row("frames at the field's limit", "NumFrame", {"99999"}, true, {"NumFrame/99999"});
    // Text that is no number counts as 0 here, and 0 is an accepted frame count, so the result is
    // true and NumFrame/0 goes out. ExpTime, in contrast, refuses text.
    row("frames text", "NumFrame", {"x"}, true, {"NumFrame/0"});
    row("storage 1", "StorageMode", {"1"}, true, {"StorageMode/1"});
    row("storage 2", "StorageMode", {"2"}, false, {});
    row("acq 5", "AcqMode", {"5"}, true, {"AcqMode/5"});
    row("acq 6", "AcqMode", {"6"}, false, {});
    row("acq -1", "AcqMode", {"-1"}, false, {});
    row("image 3", "ImgMode", {"3"}, true, {"ImgMode/3"});
    row("image 4", "ImgMode", {"4"}, false, {});
    row("out 1", "OutputMode", {"1"}, true, {"OutputMode/1"});
    row("out 2", "OutputMode", {"2"}, false, {});
    row("thresholds", "ThSetup", {"10", "20", "15"}, true, {"ThSetup/10/20/15"});
    // Thresholds are passed on without parsing or trimming: the leading blank survives, and the
    // empty second value leaves two slashes in a row. What matters is the number of values, as the
    // next row with two of them is refused.
    row("thresholds verbatim", "ThSetup", {" a", "", "3.5"}, true, {"ThSetup/ a//3.5"});
    row("thresholds short", "ThSetup", {"10", "20"}, false, {});
    row("temp path", "TempImgPath", {"d:\\tmp"}, true, {"TempImgPath/\"d:\\tmp\""});
    // The first two parts are joined without a separator, so the slash has to come with the second
    // part: "ExpTime" and "/250" give ExpTime/250. Further parts are dropped.
    row("raw two", "Raw", {"ExpTime", "/250"}, true, {"ExpTime/250"});
    row("raw one", "Raw", {"ExpTime"}, true, {"ExpTime"});
    row("raw more", "Raw", {"Snap", "/10", "ignored"}, true, {"Snap/10"});
    row("raw none", "Raw", {}, true, {});
    // Commands are framed by control characters, so a line break and STX inside an argument would
    // let a second command, here StopAcq, ride along. The whole command must be withheld, not just
    // cut. The result column stays true because sendRaw() returns no result to compare.
    row("raw line break refused", "Raw", {"ExpTime", "/1\r\n\x02StopAcq"}, true, {});
    row("raw STX in word refused", "Raw", {"Exp\x02Time"}, true, {});
    row("temp path line break refused", "TempImgPath", {"a\"\r\n\x02Restart"}, true, {});
}

void tst_VorexPanel::setOperations()
{
    QFETCH(QString, op);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, bytes);
    START_RIG(rig);
    aVorex &p = rig.panel;
    // value(0) gives an empty string for an empty list, where at(0) or args[0] would assert. The
    // "raw none" row needs this.
    const QString a = args.value(0);
    // TempImgPath and Raw have no result to store, so r keeps this true and their rows expect
    // true.
    bool r = true;
    if (op == "ExpTime")
        r = p.setExpTime(a);
    else if (op == "ExpInterval")
        r = p.setExpInterval(a);
    else if (op == "NumFrame")
        r = p.setNumFrame(a);
    else if (op == "StorageMode")
        r = p.setStorageMode(a);
    else if (op == "AcqMode")
        r = p.setAcqMode(a);
    else if (op == "ImgMode")
        r = p.setImageMode(a);
    else if (op == "OutputMode")
        r = p.setOutMode(a);
    else if (op == "ThSetup")
        r = p.setThSetup(args);
    else if (op == "TempImgPath")
        p.setTempImgPath(a);
    else if (op == "Raw")
        p.sendRaw(args);
    QTEST(r, "result");
    QCOMPARE(rig.sent(), bytes);
    // Setting a value emits nothing by itself; the res... events come from the detector's replies,
    // which this test does not send.
    QVERIFY(rig.takeEvents().isEmpty());
}

void tst_VorexPanel::queries()
{
    START_RIG(rig);
    aVorex &p = rig.panel;
    p.getExpTime();
    p.getExpInterval();
    p.getNumFrame();
    p.getTempImgPath();
    p.getStorageMode();
    p.getAcqMode();
    p.getImageMode();
    p.getOutMode();
    p.getThSetup();
    p.getState();
    p.clearError();
    p.restart();
    // A query is the same command word as the set operation, without a value behind it. The
    // GetState in this list is still unanswered afterwards, which the button check below depends
    // on.
    QCOMPARE(rig.sent(), PanelRig::frames({"ExpTime", "ExpInterval", "NumFrame", "TempImgPath", "StorageMode", "AcqMode",
                                           "ImgMode", "OutputMode", "ThSetup", "GetState", "ClearError", "Restart"}));
    // An unchecked checkable group box disables its children, and click() has no effect on a
    // disabled button, so the fold must be open before buttons inside it are pressed.
    rig.w<QGroupBox>("More")->setChecked(true);
    rig.w<QPushButton>("GetState")->click();
    rig.w<QPushButton>("ClearError")->click();
    rig.w<QPushButton>("Restart")->click();
    // One status query outstanding at a time: the button's waits for the reply to the one before.
    QCOMPARE(rig.sent(), PanelRig::frames({"ClearError", "Restart"}));
    // The reply answers the GetState sent by p.getState(). That frees the query held back from the
    // button press, which then goes out as a single GetState.
    QVERIFY(rig.replyAndWait("C/GetState/1/1/3/0/0/0/0/0/0/0/0\n"));
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState"}));
}

void tst_VorexPanel::fieldSlots()
{
    START_RIG(rig);
    // setText() alone does not count as finishing an edit. The Return key does, and it is what
    // makes the panel check the text and send it.
    auto finish = [&](const char *name, const QString &text) {
        auto *e = rig.w<QLineEdit>(name);
        e->setText(text);
        QTest::keyClick(e, Qt::Key_Return);
    };
    // A typed value below the minimum is raised to 4, shown and sent, whereas setExpTime("3") is
    // refused outright.
    finish("ExpTime", QStringLiteral("3"));
    QCOMPARE(rig.w<QLineEdit>("ExpTime")->text(), QStringLiteral("4"));
    QCOMPARE(rig.sent(), PanelRig::frames({"ExpTime/4"}));
    finish("ExpTime", QStringLiteral("250"));
    QCOMPARE(rig.sent(), PanelRig::frames({"ExpTime/250"}));
    // A negative interval is neither corrected nor sent: the text stays as typed, so the field can
    // differ from what the detector was told until a valid value is entered.
    finish("ExpInterval", QStringLiteral("-5"));
    QCOMPARE(rig.w<QLineEdit>("ExpInterval")->text(), QStringLiteral("-5"));
    QCOMPARE(rig.sent(), QByteArray());
    finish("ExpInterval", QStringLiteral("20"));
    QCOMPARE(rig.sent(), PanelRig::frames({"ExpInterval/20"}));
    rig.w<QGroupBox>("More")->setChecked(true);
    finish("TempImgPath", QStringLiteral("e:\\img"));
    QCOMPARE(rig.sent(), PanelRig::frames({"TempImgPath/\"e:\\img\""}));
    // These two edits are not finished with Return and send nothing on their own. Finishing
    // ThUpper sends all three fields in the order lower, upper, reference, hence 1/9/5.
    rig.w<QLineEdit>("ThLower")->setText(QStringLiteral("1"));
    rig.w<QLineEdit>("ThReference")->setText(QStringLiteral("5"));
    finish("ThUpper", QStringLiteral("9"));
    QCOMPARE(rig.sent(), PanelRig::frames({"ThSetup/1/9/5"}));
    rig.w<QSpinBox>("NumFrame")->setValue(12);
    QCOMPARE(rig.sent(), PanelRig::frames({"NumFrame/12"}));
    rig.w<QComboBox>("StorageModes")->setCurrentIndex(1);
    rig.w<QComboBox>("AcqModes")->setCurrentIndex(3);
    rig.w<QComboBox>("ImageModes")->setCurrentIndex(2);
    rig.w<QComboBox>("OutModes")->setCurrentIndex(1);
    // The binning choice has no command: the expected bytes hold the other four boxes and nothing
    // for this one.
    rig.w<QComboBox>("BinModes")->setCurrentIndex(2);
    QCOMPARE(rig.sent(), PanelRig::frames({"StorageMode/1", "AcqMode/3", "ImgMode/2", "OutputMode/1"}));
    QVERIFY(rig.takeEvents().isEmpty());
}

// A reply line, what the panel emits, one field afterwards and what the panel sends in answer.
void tst_VorexPanel::replyTable_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("bytes");
    // The last argument lists what the panel sends in answer to the reply. Left out, it means that
    // the reply must cause no traffic.
    auto row = [](const char *name, const QByteArray &reply, QStringList ev, const char *field, const QString &value,
                  Frames f = {}) {
        QTest::newRow(name) << reply << ev << QString::fromLatin1(field) << value << PanelRig::frames(f);
    };
    // The literal is split after \x02 because a hex escape takes in as many hex digits as follow,
    // and C is one: "\x02C" would be a single character.
    row("ExpTime CR LF", "\x02" "C/ExpTime/250\r\n", {"resExpTime(true,250)"}, "ExpTime", "250");
    row("ExpTime E", "E/ExpTime/out of range\n", {"resExpTime(false,out of range)"}, "ExpTime", "100");
    // A reply without a value still reports success, with an empty text, but leaves the field at
    // its default 100 instead of clearing it.
    row("ExpTime no value", "C/ExpTime\n", {"resExpTime(true,)"}, "ExpTime", "100");
    row("ExpInterval", "C/ExpInterval/5\n", {"resExpInterval(true,5)"}, "ExpInterval", "5");
    // The reply changes the spin box from 1 to 7, and the box sends its value whenever it changes,
    // so the same number goes back to the detector. This ends after one round if the detector
    // repeats 7, as the box no longer changes.
    row("NumFrame", "C/NumFrame/7\r\n", {"resNumFrame(true,7)"}, "NumFrame", "7", {"NumFrame/7"});
    row("NumFrame E", "E/NumFrame/bad\n", {"resNumFrame(false,bad)"}, "NumFrame", "1");
    // The spin box cannot go below 1, so 0 leaves it at 1. Nothing has changed, therefore nothing
    // is sent; numFrameReplyZeroResends() covers the case where the clamped value is a change.
    row("NumFrame 0 at 1", "C/NumFrame/0\n", {"resNumFrame(true,0)"}, "NumFrame", "1");
    row("TempImgPath", "C/TempImgPath/d:\\t\r\n", {"resTempImgPath(true,d:\\t)"}, "TempImgPath", "d:\\t");
    row("Snap", "C/Snap\r\n", {"resSnap(true,)"}, "ExpTime", "100");
    row("Monitor E", "E/Monitor/busy now\n", {"resStartMonitor(false,busy now)"}, "", "");
    row("GetImage nobody asked for", "C/GetImage\n", {}, "", "");
    row("StartAcq", "C/StartAcq\n", {"resStartAcq(true,)"}, "", "");
    row("StopAcq", "E/StopAcq/not running\n", {"resStopAcq(false,not running)"}, "", "");
    row("StorageMode", "C/StorageMode/1\n", {"resStorageMode(true,1)"}, "StorageModes", "1", {"StorageMode/1"});
    row("StorageMode E", "E/StorageMode/1\n", {"resStorageMode(false,1)"}, "StorageModes", "0");
    row("AcqMode", "C/AcqMode/4\n", {"resAcqMode(true,4)"}, "AcqModes", "4", {"AcqMode/4"});
    // An index outside the list leaves the box without a selection, index -1, and no command is
    // sent for it. The event still carries the 9 that the detector reported.
    row("AcqMode outside list", "C/AcqMode/9\n", {"resAcqMode(true,9)"}, "AcqModes", "-1");
    row("ImgMode", "C/ImgMode/2\n", {"resImageMode(true,2)"}, "ImageModes", "2", {"ImgMode/2"});
    row("OutputMode", "C/OutputMode/1\n", {"resOutMode(true,1)"}, "OutModes", "1", {"OutputMode/1"});
    row("ThSetup two values", "C/ThSetup/10/20\n", {"resThSetup(true,10 20)"}, "ThReference", "");
    // The CR is turned into a slash, so this line is read as 10/20/ and has an empty third field,
    // while the row above has just two. The event must be "10 20" in both cases.
    row("ThSetup two values CR", "C/ThSetup/10/20\r\n", {"resThSetup(true,10 20)"}, "ThUpper", "20");
    row("ThSetup three", "C/ThSetup/10/20/30\n", {"resThSetup(true,10 20 30)"}, "ThReference", "30");
    row("ThSetup E", "E/ThSetup/no/way/out\n", {"resThSetup(false,no way out)"}, "ThLower", "");
    row("GetState E", "E/GetState/1/1/2\n", {}, "StatOpr", "---");
    row("GetState no values", "C/GetState\n", {"newState(0:)"}, "StatOpr", "---");
    // The CR becomes a slash, so one empty value follows the command word, and an empty value
    // reads as 0, "Init". Without the CR there is no value at all and the label keeps "---".
    row("GetState CR only", "C/GetState\r\n", {"newState(1:)"}, "StatOpr", "Init");
    // An answer to ClearError, even an "E" one, makes the panel ask for the status.
    // oldStatusDoesNotEndStart() uses this to get a query outstanding before a snap.
    row("ClearError", "E/ClearError/x\n", {}, "", "", {"GetState"});
    row("Restart", "C/Restart\n", {}, "", "");
    row("unknown status", "X/ExpTime/300\n", {}, "ExpTime", "100");
    row("one field", "GetState\n", {}, "", "");
    row("unknown word", "C/Expose/300\n", {}, "ExpTime", "100");
    row("lower-case word", "C/exptime/300\n", {}, "ExpTime", "100");
    row("two lines in one read", "C/ExpTime/300\nC/ExpInterval/7\n",
        {"resExpTime(true,300)", "resExpInterval(true,7)"}, "ExpTime", "300");
    // Without a line feed the text is an unfinished line: it is held back and must cause neither
    // an event nor a change.
    row("split across reads", "C/Exp", {}, "ExpTime", "100");
}

// Gives the content of different widget kinds as text, so that one table column can serve them
// all. A combo box yields its current index, not its text. An unknown name gives a text that
// matches no expected value and shows the name in the failure.
static QString fieldValue(PanelRig &rig, const QString &name)
{
    QObject *o = rig.panel.findChild<QObject *>(name);
    if (auto *e = qobject_cast<QLineEdit *>(o))
        return e->text();
    if (auto *s = qobject_cast<QSpinBox *>(o))
        return QString::number(s->value());
    if (auto *c = qobject_cast<QComboBox *>(o))
        return QString::number(c->currentIndex());
    if (auto *l = qobject_cast<QLabel *>(o))
        return l->text();
    return QStringLiteral("(no field %1)").arg(name);
}

void tst_VorexPanel::replyTable()
{
    QFETCH(QByteArray, reply);
    QFETCH(QStringList, events);
    QFETCH(QString, field);
    QFETCH(QByteArray, bytes);
    START_RIG(rig);
    QVERIFY(rig.replyAndWait(reply));
    QCOMPARE(rig.takeEvents(), events);
    // Rows with an empty field name have no widget to look at; for them the events and the bytes
    // are the whole check.
    if (!field.isEmpty())
        QTEST(fieldValue(rig, field), "value");
    QCOMPARE(rig.sent(), bytes);
}

void tst_VorexPanel::numFrameReplyZeroResends()
{
    START_RIG(rig);
    // Starting from 3 makes the difference to the table row "NumFrame 0 at 1": the 0 is clamped to
    // 1, the box changes from 3 to 1, and this change is sent.
    rig.w<QSpinBox>("NumFrame")->setValue(3);
    QCOMPARE(rig.sent(), PanelRig::frames({"NumFrame/3"}));
    QVERIFY(rig.replyAndWait("C/NumFrame/0\n"));
    QCOMPARE(rig.w<QSpinBox>("NumFrame")->value(), 1);
    QCOMPARE(rig.sent(), PanelRig::frames({"NumFrame/1"}));
    // The log shows the cleaned line, a CR turned into "/".
    QVERIFY(rig.replyAndWait("\x02" "C/ExpTime/100\r\n"));
    QVERIFY(rig.logText().contains(QLatin1String(" : C/ExpTime/100/\n")));
}

void tst_VorexPanel::badInputIsIgnored()
{
    START_RIG(rig);
    QByteArray junk;
    junk += "C\n";
    junk += "\n";
    junk += "Q/ExpTime/5\n";
    // The length is given because the text contains a zero byte, at which a conversion from a
    // plain C string would stop. The 13 counts that byte and the line feed.
    junk += QByteArray("C/Exp\0Time/5\n", 13);
    junk += QByteArray("\0\0\0\n", 4);
    junk += "C/NoSuchCommand/1/2/3\n";
    junk += "\x02\x02\x02\r\r\r\n";
    // Input without a line feed must not pile up without limit. The panel logs the line as too
    // long and has to find its way back at the next line feed.
    junk += QByteArray(200000, 'A'); // a very long line, no LF for a long time
    junk += "\n";
    // The one valid line comes last, so its event proves that the reading recovered from
    // everything before it, and that event being the sole one proves that the rest was dropped.
    junk += "C/ExpTime/321\r\n";
    QVERIFY(rig.replyAndWait(junk));
    QCOMPARE(rig.takeEvents(), QStringList{"resExpTime(true,321)"});
    QCOMPARE(rig.w<QLineEdit>("ExpTime")->text(), QStringLiteral("321"));
    QCOMPARE(rig.sent(), QByteArray());
    QVERIFY(rig.logText().contains(QLatin1String("too long")));
}

// GetState values and the labels they fill.
void tst_VorexPanel::stateDisplay_data()
{
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QStringList>("labels"); // StatOpr, StatSrv, StatCam, StatNRF, StatNAF, StatAcq, StatErr
    QTest::addColumn<int>("acqStatus");
    QTest::addColumn<bool>("orange");
    // Values 1 to 3 fill StatOpr, StatSrv and StatCam, values 8 to 11 fill StatNRF, StatNAF,
    // StatAcq and StatErr, and 4 to 7 have no label. Here the eighth is 10, the ninth 3, the tenth
    // 1, "In Prog.", which also colours the label, and the eleventh 0.
    QTest::newRow("full") << QByteArray("1/1/2/0/0/0/0/10/3/1/0")
                          << QStringList{"Idle", "Idle", "Cam. C.", "10", "3", "In Prog.", "0"} << 1 << true;
    QTest::newRow("normal end") << QByteArray("2/2/3/0/0/0/0/5/5/2/err")
                                << QStringList{"Acquire", "Busy", "Sim.", "5", "5", "Normal End", "err"} << 2 << false;
    // An acquisition status outside the known range is shown as "Err." and kept as 0, so
    // acquisitionStatus() does not hand out the raw 7.
    QTest::newRow("status 7") << QByteArray("1/1/2/0/0/0/0/10/3/7/0")
                              << QStringList{"Idle", "Idle", "Cam. C.", "10", "3", "Err.", "0"} << 0 << false;
    QTest::newRow("opr -1") << QByteArray("-1/1/1") << QStringList{"Err.", "Idle", "Cam. DisC", "---", "---", "---", "---"}
                            << 0 << false;
    QTest::newRow("opr 5") << QByteArray("5") << QStringList{"Err.", "---", "---", "---", "---", "---", "---"} << 0 << false;
    // Text that is no number reads as 0 and shows "Init", unlike numbers out of range such as -1
    // and 5 for StatOpr, which show "Err.".
    QTest::newRow("opr x") << QByteArray("x/y/z") << QStringList{"Init", "Init", "Init", "---", "---", "---", "---"} << 0
                           << false;
    // A short reply fills the labels it has values for and leaves the others at "---". The two 9s
    // are the fourth and fifth value and appear nowhere.
    QTest::newRow("five values") << QByteArray("4/2/0/9/9")
                                 << QStringList{"Busy", "Busy", "Init", "---", "---", "---", "---"} << 0 << false;
    QTest::newRow("nine values") << QByteArray("1/1/2/0/0/0/0/8/4")
                                 << QStringList{"Idle", "Idle", "Cam. C.", "8", "4", "---", "---"} << 0 << false;
    // Values past the eleventh have no label and do no harm, but the newState event still passes
    // on all twelve.
    QTest::newRow("twelve values") << QByteArray("1/1/2/0/0/0/0/8/8/3/0/extra")
                                   << QStringList{"Idle", "Idle", "Cam. C.", "8", "8", "Terminated", "0"} << 3 << false;
}

void tst_VorexPanel::stateDisplay()
{
    QFETCH(QByteArray, values);
    QFETCH(QStringList, labels);
    START_RIG(rig);
    QVERIFY(rig.replyAndWait("C/GetState/" + values + "\n"));
    QStringList shown;
    for (const char *n : {"StatOpr", "StatSrv", "StatCam", "StatNRF", "StatNAF", "StatAcq", "StatErr"})
        shown << rig.w<QLabel>(n)->text();
    QCOMPARE(shown, labels);
    QTEST(rig.panel.acquisitionStatus(), "acqStatus");
    QFETCH(bool, orange);
    QCOMPARE(rig.w<QLabel>("StatAcq")->styleSheet(),
             orange ? QStringLiteral("background-color: rgb(255, 230, 150);") : QString());
    // The event is expected to hold the count and the raw values, not the texts on the labels, so
    // it is rebuilt from the same input that was sent.
    const QStringList v = QString::fromLatin1(values).split(QLatin1Char('/'));
    QCOMPARE(rig.takeEvents(), QStringList{QStringLiteral("newState(%1:%2)").arg(v.size()).arg(v.join('|'))});
}

// Starts refused: the operation, whether the command port is up, what runs already.
void tst_VorexPanel::refusals_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QStringList>("events");
    QTest::newRow("snap, no connection") << "snap" << false << "Cannot start Snap. No connection to server"
                                         << QStringList{"resSnap(false,no connection)"};
    QTest::newRow("monitor, no connection") << "monitor" << false << "Cannot start Monitor. No connection to server"
                                            << QStringList{"resStartMonitor(false,no connection)"};
    QTest::newRow("acq, no connection") << "acq" << false << "Cannot start Acq. No connection to server"
                                        << QStringList{"resStartAcq(false,no connection)"};
    QTest::newRow("snap, in exposing") << "snap" << true << "Cannot start Snap. In exposing"
                                       << QStringList{"resSnap(false,in exposing)"};
    QTest::newRow("monitor, in exposing") << "monitor" << true << "Cannot start Monitor. In exposing"
                                          << QStringList{"resStartMonitor(false,in exposing)"};
    QTest::newRow("acq, in exposing") << "acq" << true << "Cannot start Acq. In exposing"
                                      << QStringList{"resStartAcq(false,in exposing)"};
    // A refused button click is logged but emits no result event, whereas a refused call from the
    // rows above answers its caller with res...(false,...).
    QTest::newRow("Single, busy") << "Snap" << true << "Cannot start Snap. In exposing" << QStringList{};
    // The expected log line for the Monitor button says Acq, unlike the one for a direct
    // startMonitor() call.
    QTest::newRow("Monitor, busy") << "Monitor" << true << "Cannot start Acq. In exposing" << QStringList{};
}

void tst_VorexPanel::refusals()
{
    QFETCH(QString, op);
    QFETCH(bool, connected);
    QFETCH(QString, log);
    std::unique_ptr<PanelRig> holder = connected ? startedRig() : std::make_unique<PanelRig>();
    QVERIFY(holder);
    PanelRig &rig = *holder;
    if (connected) {
        // Stopping the timer and emptying both records leaves a running snap that sends nothing
        // more, so whatever shows up afterwards comes from the refused start.
        rig.panel.snap(QStringLiteral("100"), false); // a snap runs: everything else is refused
        rig.timer()->stop();
        rig.sent();
        rig.takeEvents();
    }
    const OpMode before = rig.panel.opMode();
    if (op == "snap")
        rig.panel.snap(QStringLiteral("200"), true);
    else if (op == "monitor")
        rig.panel.startMonitor();
    else if (op == "acq")
        rig.panel.startAcq();
    else
        rig.w<QPushButton>(qPrintable(op))->click();
    QVERIFY2(rig.logText().endsWith(QStringLiteral(" : %1\n").arg(log)), qPrintable(rig.logText()));
    QTEST(rig.takeEvents(), "events");
    // A refusal must leave the running operation as it was, and must not start the poll timer,
    // which is checked last.
    QCOMPARE(rig.panel.opMode(), before);
    if (connected)
        QCOMPARE(rig.sent(), QByteArray());
    QVERIFY(!rig.timer()->isActive());
}

void tst_VorexPanel::snapSequence()
{
    START_RIG(rig);
    // A frame count other than 1 is needed to see that the snap overwrites it and restores it
    // later. The NumFrame/5 this sends is discarded by the next line.
    rig.w<QSpinBox>("NumFrame")->setValue(5);
    rig.sent();
    rig.panel.snap(QStringLiteral("200"), true);
    // The first poll waits for the full exposure of 200 msec, as the image cannot be ready sooner.
    // Later polls come after a tenth of it, 20 msec.
    QCOMPARE(rig.timer()->interval(), 200);
    QVERIFY(rig.timer()->isActive());
    QVERIFY(rig.timer()->isSingleShot());
    // With the timer stopped, polls happen only where pollOnce() is called, so the test does not
    // depend on real time.
    rig.timer()->stop();
    QCOMPARE(rig.panel.currentPollInterval(), 20.0);
    QCOMPARE(rig.panel.opMode(), ModeSnap);
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(true)"});
    // A snap takes one frame, so the spin box goes from 5 to 1 and sends that before the Snap
    // command. The status query follows at once, without waiting for the first poll.
    QCOMPARE(rig.sent(), PanelRig::frames({"NumFrame/1", "Snap/200", "GetState"}));
    QCOMPARE(rig.w<QLineEdit>("ExpTime")->text(), QStringLiteral("200"));
    // The status is set to "In Prog." by the start itself, before a reply has come. Otherwise the
    // status of an earlier exposure could be taken for the end of this one.
    QCOMPARE(rig.w<QLabel>("StatAcq")->text(), QStringLiteral("In Prog."));
    const QString orange = QStringLiteral("background-color: rgb(255, 230, 150);");
    QCOMPARE(rig.w<QPushButton>("Snap")->styleSheet(), orange);
    QCOMPARE(rig.w<QPushButton>("StartAcq")->styleSheet(), QString());

    // Still exposing: poll again after a tenth of the exposure.
    QVERIFY(rig.replyAndWait("C/GetState/2/2/2/0/0/0/0/1/0/1/0\n"));
    QCOMPARE(rig.pollOnce(), 20);
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState"}));

    // The Snap reply restores the fields the snap overwrote.
    QVERIFY(rig.replyAndWait("C/Snap/200\n"));
    QCOMPARE(rig.w<QLineEdit>("ExpTime")->text(), QStringLiteral("100"));
    QCOMPARE(rig.w<QSpinBox>("NumFrame")->value(), 5);
    // Restoring the spin box is a change and sends NumFrame/5 again. Restoring the text of ExpTime
    // sends nothing.
    QCOMPARE(rig.sent(), PanelRig::frames({"NumFrame/5"}));

    // Exposure over: fetch the image, keep polling in ModeFetch.
    QVERIFY(rig.replyAndWait("C/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    QCOMPARE(rig.w<QPushButton>("Snap")->styleSheet(), QString());
    QCOMPARE(rig.pollOnce(), 20);
    QCOMPARE(rig.panel.opMode(), ModeFetch);
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0", "GetState"}));
    // The same "Normal End" status again must not fetch a second time: in ModeFetch a poll sends a
    // status query and no GetImage.
    QVERIFY(rig.replyAndWait("C/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    QCOMPARE(rig.pollOnce(), 20);
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState"}));
    QCOMPARE(rig.takeEvents(), QStringList({"newState(11:2|2|2|0|0|0|0|1|0|1|0)", "resSnap(true,200)",
                                            "newState(11:1|1|2|0|0|0|0|1|1|2|0)",
                                            "newState(11:1|1|2|0|0|0|0|1|1|2|0)"}));
    // The panel counts as busy until the image has arrived, not just until the exposure is over.
    QVERIFY(rig.panel.busy);
    // No image arrives: only a stop ends it.
    rig.panel.stopAcq();
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    QCOMPARE(rig.sent(), PanelRig::frames({"StopAcq"}));
    // A result of -1 means that the poll did not start the timer again. A poll that comes after
    // the stop thus does nothing.
    QCOMPARE(rig.pollOnce(), -1);
    QVERIFY(rig.takeEvents().isEmpty());
    QCOMPARE(rig.sent(), QByteArray());
}

void tst_VorexPanel::snapIntervals_data()
{
    QTest::addColumn<QString>("eTime");
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("later");
    // The first poll comes after the exposure time itself, without an upper limit. The later ones
    // use a tenth of it, at most 1000 msec: 50000 would give 5000 and is cut to 1000, and 5 msec
    // ends up as 0.
    QTest::newRow("field's time") << "" << QByteArray("Snap/100") << 100 << 10;
    QTest::newRow("50000") << "50000" << QByteArray("Snap/50000") << 50000 << 1000;
    QTest::newRow("5: as fast as possible") << "5" << QByteArray("Snap/5") << 5 << 0;
    // snap() does not apply the minimum of 4 that setExpTime() insists on: 2 is sent as it is.
    QTest::newRow("below the minimum") << "2" << QByteArray("Snap/2") << 2 << 0;
    // The text goes out unchanged, but it is also read as a number for the timing: 1e3 gives 1000
    // and then 100 msec.
    QTest::newRow("verbatim") << "1e3" << QByteArray("Snap/1e3") << 1000 << 100;
}

void tst_VorexPanel::snapIntervals()
{
    QFETCH(QString, eTime);
    QFETCH(QByteArray, command);
    START_RIG(rig);
    rig.panel.snap(eTime, false);
    QTEST(rig.timer()->interval(), "first");
    rig.timer()->stop();
    QCOMPARE(rig.sent(), PanelRig::frames({command, "GetState"}));
    QVERIFY(rig.replyAndWait("C/GetState/2/2/2/0/0/0/0/1/0/1/0\n"));
    QTEST(rig.pollOnce(), "later");
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState"}));
    // Without a fetch the end of the exposure ends the snap.
    QVERIFY(rig.replyAndWait("C/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    rig.takeEvents();
    // The end of the exposure is acted on by the poll after the status reply, not by the reply
    // itself, so the newBusy(false) checked here comes from this call.
    QCOMPARE(rig.pollOnce(), -1);
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    QCOMPARE(rig.sent(), QByteArray());
}

void tst_VorexPanel::multiSequence()
{
    START_RIG(rig);
    rig.w<QPushButton>("StartAcq")->click();
    // The first poll comes after the exposure time of a single frame, 100 msec, whatever the
    // number of frames.
    QCOMPARE(rig.timer()->interval(), 100);
    rig.timer()->stop();
    QCOMPARE(rig.panel.currentPollInterval(), 10.0);
    QCOMPARE(rig.panel.opMode(), ModeMulti);
    QCOMPARE(rig.sent(), PanelRig::frames({"StartAcq", "GetState"}));
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(true)"});
    QCOMPARE(rig.w<QPushButton>("StartAcq")->styleSheet(), QStringLiteral("background-color: rgb(255, 230, 150);"));
    QVERIFY(rig.replyAndWait("C/GetState/2/2/2/0/0/0/0/5/1/1/0\n"));
    QCOMPARE(rig.pollOnce(), 10);
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState"}));
    QVERIFY(rig.replyAndWait("C/GetState/1/1/2/0/0/0/0/5/5/2/0\n"));
    rig.takeEvents();
    QCOMPARE(rig.pollOnce(), -1);
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    QCOMPARE(rig.sent(), QByteArray()); // no image is fetched after a multi-frame acquisition
    // One more poll after the end must not announce the end a second time.
    rig.poll();
    QVERIFY(rig.takeEvents().isEmpty());
}

void tst_VorexPanel::monitorSequence()
{
    START_RIG(rig);
    int asked = 0;
    // Replaces the question box, which would otherwise wait for a user and block the test. The
    // comma expression counts the call and answers yes.
    rig.panel.askYesNo = [&](const QString &, const QString &) { return ++asked, true; };
    // 1000 is just long enough to start without a question, as the panel asks below 1000 msec.
    // That is why asked has to stay 0.
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("1000"));
    rig.w<QPushButton>("Monitor")->click();
    QCOMPARE(asked, 0);
    // A monitor polls at half the exposure time, here 500 msec, both for the first and for the
    // later polls.
    QCOMPARE(rig.timer()->interval(), 500);
    rig.timer()->stop();
    QCOMPARE(rig.panel.currentPollInterval(), 500.0);
    QCOMPARE(rig.sent(), PanelRig::frames({"Monitor", "GetState"}));
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(true)"});
    QVERIFY(rig.replyAndWait("C/GetState/2/2/2/0/0/0/0/0/0/1/0\n"));
    QCOMPARE(rig.pollOnce(), 500);
    // Unlike a snap, a monitor fetches an image with each poll while the exposure is still in
    // progress.
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0", "GetState"}));
    rig.det.sendData(PanelRig::image(8, 8, "unsigned short int", "mon"));
    // The text sent along with the image appears in this label, so waiting for it shows that the
    // image has come in and was handled.
    QTRY_COMPARE_WITH_TIMEOUT(rig.w<QLabel>("LastExpDateTime")->text(), QStringLiteral("mon"), 5000);
    QVERIFY(rig.replyAndWait("C/GetState/1/1/2/0/0/0/0/0/9/3/0\n"));
    rig.takeEvents();
    // When the detector reports the end itself, the monitor fetches the last image and stops
    // polling, but it stays in ModeMonitor and busy until the user or a caller stops it.
    QCOMPARE(rig.pollOnce(), -1);
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0"}));
    QCOMPARE(rig.panel.opMode(), ModeMonitor);
    QVERIFY(rig.panel.busy);
    // Pressing "Monitor" again stops it.
    rig.w<QPushButton>("Monitor")->click();
    QCOMPARE(rig.sent(), PanelRig::frames({"StopAcq"}));
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    QCOMPARE(rig.panel.opMode(), ModeIdle);

    // A long exposure: the first poll is not limited to 1000 msec, the later ones are.
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("5000"));
    rig.panel.startMonitor();
    // Half of 5000 is 2500 for the first poll, and the interval kept for the later ones is cut to
    // 1000.
    QCOMPARE(rig.timer()->interval(), 2500);
    QCOMPARE(rig.panel.currentPollInterval(), 1000.0);
    rig.timer()->stop();
}

void tst_VorexPanel::monitorQuestion_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("No") << false;
    QTest::newRow("Yes") << true;
}

void tst_VorexPanel::monitorQuestion()
{
    QFETCH(bool, yes);
    START_RIG(rig);
    QStringList asked;
    rig.panel.askYesNo = [&](const QString &title, const QString &text) {
        asked << title << text;
        // The question is open: other starts are refused meanwhile.
        rig.panel.snap(QString(), true);
        return yes;
    };
    // Below 1000 msec, so the question comes up. The number in its text is taken from this field.
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("500"));
    rig.panel.startMonitor();
    QCOMPARE(asked, (QStringList{"Making Sure",
                                 "Go On Monitoring while the exposuretime (500) is less than 1000 msec."}));
    // After "No" nothing may have happened: no command, no timer and no newBusy event, as the
    // monitor was not announced while the question was open.
    if (!yes) {
        QCOMPARE(rig.panel.opMode(), ModeIdle);
        QCOMPARE(rig.takeEvents(), QStringList{"resSnap(false,in exposing)"});
        QCOMPARE(rig.sent(), QByteArray());
        QVERIFY(!rig.timer()->isActive());
        return;
    }
    QCOMPARE(rig.panel.opMode(), ModeMonitor);
    QCOMPARE(rig.timer()->interval(), 250);
    rig.timer()->stop();
    QCOMPARE(rig.panel.currentPollInterval(), 250.0);
    // The order shows that the snap was refused before the monitor announced itself, so the panel
    // must already block other starts while it is asking.
    QCOMPARE(rig.takeEvents(), (QStringList{"resSnap(false,in exposing)", "newBusy(true)"}));
    QCOMPARE(rig.sent(), PanelRig::frames({"Monitor", "GetState"}));
}

void tst_VorexPanel::monitorStoppedWhileAsking()
{
    START_RIG(rig);
    rig.panel.askYesNo = [&](const QString &, const QString &) {
        rig.panel.stopAcq(); // a stop request handled while the question is open
        return true;
    };
    rig.panel.startMonitor();
    // The "yes" comes after the stop and has lost its meaning, so startMonitor() must look again
    // once the question is answered. No Monitor command is sent, just the StopAcq of the request.
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QCOMPARE(rig.sent(), PanelRig::frames({"StopAcq"}));
    QVERIFY(!rig.timer()->isActive());
    QVERIFY(!rig.panel.busy);
}

void tst_VorexPanel::buttonToggles()
{
    START_RIG(rig);
    // The exposure time is the default 100, so each press that starts the monitor raises the
    // question.
    rig.panel.askYesNo = [](const QString &, const QString &) { return true; };
    rig.w<QPushButton>("Monitor")->click();
    rig.timer()->stop();
    rig.sent();
    rig.takeEvents();
    rig.w<QPushButton>("StartAcq")->click();
    QVERIFY(rig.logText().endsWith(QLatin1String(" : Cannot start Acq. In exposing\n")));
    rig.w<QPushButton>("Snap")->click();
    QVERIFY(rig.logText().endsWith(QLatin1String(" : Cannot start Snap. In exposing\n")));
    QCOMPARE(rig.sent(), QByteArray());
    QVERIFY(rig.takeEvents().isEmpty());
    rig.panel.stopAcq();
    // The status query of the stopped monitor is still unanswered. Without this reply the next
    // start would have to hold back its own GetState, and the bytes expected for "Multi" below
    // would not match.
    QVERIFY(rig.replyAndWait("C/GetState/1/1/3/0/0/0/0/0/0/3/0\n")); // the monitor's status query
    rig.sent();
    rig.takeEvents();
    // "Multi" toggles as well.
    rig.w<QPushButton>("StartAcq")->click();
    rig.timer()->stop();
    rig.w<QPushButton>("StartAcq")->click();
    QCOMPARE(rig.sent(), PanelRig::frames({"StartAcq", "GetState", "StopAcq"}));
    QCOMPARE(rig.takeEvents(), (QStringList{"newBusy(true)", "newBusy(false)"}));
    QVERIFY(rig.replyAndWait("C/GetState/1/1/3/0/0/0/0/0/0/3/0\n")); // the acquisition's status query
    // "Single" only starts.
    rig.w<QPushButton>("Snap")->click();
    rig.timer()->stop();
    // A second press does not stop the snap, it is refused: no StopAcq is among the bytes and the
    // mode stays ModeSnap.
    rig.w<QPushButton>("Snap")->click();
    QCOMPARE(rig.sent(), PanelRig::frames({"Snap/100", "GetState"}));
    QCOMPARE(rig.panel.opMode(), ModeSnap);
    // A snap started with the button also fetches its image, as if snap() had been called with
    // true.
    QVERIFY(rig.panel.fetchAfterSnap());
}

void tst_VorexPanel::stopWhileIdle()
{
    START_RIG(rig);
    rig.w<QGroupBox>("More")->setChecked(true);
    rig.w<QPushButton>("StopAcq")->click();
    // The stop is passed on even when the panel knows of no operation, since the detector may
    // still be exposing. No newBusy(false) is emitted, because the panel was not busy.
    QCOMPARE(rig.sent(), PanelRig::frames({"StopAcq"}));
    QVERIFY(rig.takeEvents().isEmpty());
}

void tst_VorexPanel::errorReplyKeepsMode()
{
    START_RIG(rig);
    rig.panel.startAcq();
    rig.timer()->stop();
    rig.takeEvents();
    // The refusal alone does not end the operation; that takes a status report, which
    // refusedStart() adds.
    QVERIFY(rig.replyAndWait("E/StartAcq/camera not ready\n"));
    QCOMPARE(rig.takeEvents(), QStringList{"resStartAcq(false,camera not ready)"});
    QCOMPARE(rig.panel.opMode(), ModeMulti);
    QVERIFY(rig.panel.busy);
}

// Only a normal end has an image of the snap's own; the detector's newest image is an earlier one.
void tst_VorexPanel::snapEndsAbnormally_data()
{
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QString>("text");
    QTest::newRow("terminated") << QByteArray("3") << "Terminated";
    QTest::newRow("no image") << QByteArray("0") << "No. Img";
}

void tst_VorexPanel::snapEndsAbnormally()
{
    QFETCH(QByteArray, status);
    QFETCH(QString, text);
    START_RIG(rig);
    rig.panel.snap(QStringLiteral("3000"), true);
    rig.timer()->stop();
    rig.sent();
    // The successful Snap reply and the status come in one read, so the start was accepted and the
    // tenth value alone decides the outcome.
    QVERIFY(rig.replyAndWait("C/Snap/3000\nC/GetState/1/1/2/0/0/0/0/1/0/" + status + "/0\n"));
    rig.takeEvents();
    QCOMPARE(rig.pollOnce(), -1);
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    QCOMPARE(rig.logText().count(QStringLiteral(" : The exposure ended as \"%1\", not normally: no image is fetched\n")
                                     .arg(text)),
             1);
    // No GetImage may be sent, and the fetch request is withdrawn as well, so it cannot carry over
    // to a later operation.
    QCOMPARE(rig.sent(), QByteArray());
    QVERIFY(!rig.panel.fetchAfterSnap());
}

// An "E" reply to a start: nothing is fetched, and the panel goes idle as soon as the detector
// reports that it is not exposing (a following status "In Prog." keeps it waiting).
void tst_VorexPanel::refusedStart_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("word");
    QTest::addColumn<QString>("result");
    QTest::addColumn<bool>("exposing");
    // Crosses the three kinds of start with both states of the detector, which gives six rows.
    for (bool exposing : {false, true}) {
        const char *tag = exposing ? ", another exposure runs" : "";
        QTest::addRow("snap%s", tag) << "snap" << QByteArray("Snap") << "resSnap" << exposing;
        QTest::addRow("monitor%s", tag) << "monitor" << QByteArray("Monitor") << "resStartMonitor" << exposing;
        QTest::addRow("multi%s", tag) << "acq" << QByteArray("StartAcq") << "resStartAcq" << exposing;
    }
}

void tst_VorexPanel::refusedStart()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, word);
    QFETCH(QString, result);
    QFETCH(bool, exposing);
    START_RIG(rig);
    // Long enough that startMonitor() does not ask its question, which would block the test.
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("1000"));
    if (op == "snap")
        rig.panel.snap(QString(), true);
    else if (op == "monitor")
        rig.panel.startMonitor();
    else
        rig.panel.startAcq();
    rig.timer()->stop();
    rig.sent();
    rig.takeEvents();
    const QByteArray inProgress = "C/GetState/2/2/2/0/0/0/0/1/0/1/0\n";
    const QByteArray ended = "C/GetState/1/1/2/0/0/0/0/1/1/2/0\n";
    // The refusal comes first and the status behind it, in one read, so the status is already
    // judged with the refusal known.
    QVERIFY(rig.replyAndWait("E/" + word + "/busy\n" + (exposing ? inProgress : ended)));
    if (exposing) {
        QCOMPARE(rig.panel.opMode(), op == "snap" ? ModeSnap : op == "monitor" ? ModeMonitor : ModeMulti);
        QVERIFY(rig.panel.busy);
        QVERIFY(rig.pollOnce() >= 0);
        // A monitor would normally fetch with each poll, but while a refused start waits for the
        // other exposure to end, the image would not be its own.
        QCOMPARE(rig.sent(), PanelRig::frames({"GetState"})); // no image while refused
        QVERIFY(rig.replyAndWait(ended));
    }
    const QStringList events = rig.takeEvents();
    QVERIFY2(events.contains(result + "(false,busy)"), qPrintable(events.join(' ')));
    // The panel goes idle while handling the status reply, without waiting for another poll,
    // unlike the end of an accepted snap.
    QVERIFY2(events.last() == QStringLiteral("newBusy(false)"), qPrintable(rig.logText()));
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QVERIFY(!rig.timer()->isActive());
    QCOMPARE(rig.logText().count(QLatin1String(" : The detector refused the start (busy): nothing is fetched\n")), 1);
    QCOMPARE(rig.sent(), QByteArray());
    // Idle for real: a new start is accepted.
    rig.panel.snap(QStringLiteral("100"), false);
    QCOMPARE(rig.panel.opMode(), ModeSnap);
    rig.timer()->stop();
}

void tst_VorexPanel::refusedImageEndsSnap()
{
    START_RIG(rig);
    rig.panel.snap(QStringLiteral("100"), true);
    rig.timer()->stop();
    QVERIFY(rig.replyAndWait("C/Snap/100\nC/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    // The poll after the normal end sends the GetImage and keeps polling at a tenth of 100 msec.
    QCOMPARE(rig.pollOnce(), 10);
    QCOMPARE(rig.panel.opMode(), ModeFetch);
    QCOMPARE(rig.sent(), PanelRig::frames({"Snap/100", "GetState", "GetImage///0/0", "GetState"}));
    // Answers the status query first, so that the refusal of the image is the one thing left to
    // handle and the events after it are its own.
    QVERIFY(rig.replyAndWait("C/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    rig.takeEvents();
    QVERIFY(rig.replyAndWait("E/GetImage/no image\n"));
    // The refusal answers the snap's own fetch: it is no result of anybody's GetImage.
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QVERIFY(!rig.timer()->isActive());
    QCOMPARE(rig.logText().count(QLatin1String(" : The detector refused the image of the snap (no image): the snap "
                                               "ends without it\n")),
             1);
    // A late poll finds the panel idle and sends nothing.
    QCOMPARE(rig.pollOnce(), -1);
    QCOMPARE(rig.sent(), QByteArray());
}

// A 5 msec snap polls as fast as the event loop allows, but never with more than one status query
// unanswered; a server that stays silent is reported once.
void tst_VorexPanel::onePollQueryAtATime()
{
    START_RIG(rig);
    // Found by its object name in the panel, so renaming the timer there breaks this test. The 300
    // msec set below keep the wait for the report short.
    auto *stall = rig.panel.findChild<QTimer *>(QStringLiteral("stallTimer"));
    QVERIFY(stall);
    stall->setInterval(300);
    rig.panel.snap(QStringLiteral("5"), true);
    QCOMPARE(rig.sent(), PanelRig::frames({"Snap/5", "GetState"}));
    QTest::qWait(100); // the timer runs: without replies no further query may go out
    QCOMPARE(rig.sent(), QByteArray());
    // While a query is unanswered the poll timer rests; the reply, and not the clock, lets the
    // polling go on.
    QVERIFY(!rig.timer()->isActive());
    // The time in the message is the timer's interval in seconds, 0.3 here, so the expected text
    // is built from the same value.
    const QString stalled = QStringLiteral(" : No reply to the status query for %1 s: the next poll waits for it\n")
                                .arg(QString::number(stall->interval() / 1000.0));
    QTRY_COMPARE_WITH_TIMEOUT(rig.logText().count(stalled), 1, 5000);
    // The reply lets the next poll go: one query, then waiting again.
    QVERIFY(rig.replyAndWait("C/GetState/2/2/2/0/0/0/0/1/0/1/0\n"));
    // With an interval of 0, many polls would fit into 50 msec, so a single GetState shows that
    // the limit is kept by waiting for replies and not by the timer.
    QTest::qWait(50);
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState"}));
    QVERIFY(rig.replyAndWait("C/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.opMode(), ModeFetch, 5000);
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0", "GetState"}));
    QCOMPARE(rig.logText().count(stalled), 1);
    rig.panel.stopAcq();
}

// The query sent on the ClearError reply of the connect sequence is still outstanding when a snap
// starts at once: the snap's own query waits for its reply (never two outstanding, so the replies
// cannot come in the other order), and that reply's "Normal End" belongs to an earlier exposure.
void tst_VorexPanel::oldStatusDoesNotEndStart()
{
    START_RIG(rig);
    // The reply to ClearError makes the panel send a GetState, which stays unanswered for now.
    QVERIFY(rig.replyAndWait("C/ClearError\n"));
    rig.panel.snap(QStringLiteral("1000"), true);
    rig.timer()->stop();
    // The GetState stands before the Snap: it is the earlier query, and the snap has not added its
    // own yet.
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState", "Snap/1000"}));
    QCOMPARE(rig.panel.statusQueriesOutstanding(), 1);
    QVERIFY(rig.replyAndWait("C/Snap/1000\nC/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    // The old reply has come: the snap's query goes out now; the old status is shown, not taken.
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState"}));
    // The reply said 2, "Normal End", but 1 from the start must remain. If the 2 were taken, the
    // next poll would fetch an image of an earlier exposure.
    QCOMPARE(rig.panel.acquisitionStatus(), 1);
    QCOMPARE(rig.w<QLabel>("StatAcq")->text(), QStringLiteral("In Prog."));
    QCOMPARE(rig.pollOnce(), -1); // waits for the reply to the snap's own query
    QCOMPARE(rig.panel.opMode(), ModeSnap);
    QCOMPARE(rig.sent(), QByteArray());
    QVERIFY(rig.replyAndWait("C/GetState/2/2/2/0/0/0/0/1/0/1/0\n"));
    // The poll that had to wait is made up for when the reply comes: it sends the next GetState at
    // once and starts the timer with a tenth of 1000 msec.
    QCOMPARE(rig.timer()->interval(), 100);
    rig.timer()->stop();
    QCOMPARE(rig.sent(), PanelRig::frames({"GetState"}));
    QVERIFY(rig.replyAndWait("C/GetState/1/1/2/0/0/0/0/1/1/2/0\n"));
    QCOMPARE(rig.pollOnce(), 100);
    QCOMPARE(rig.panel.opMode(), ModeFetch);
    QCOMPARE(rig.sent(), PanelRig::frames({"GetImage///0/0", "GetState"}));
}

// A drop-out of the command connection ends what runs: idle, not busy, no more polls, one log line;
// after "Connect" a new start is accepted.
void tst_VorexPanel::lostConnectionEndsOperation_data()
{
    QTest::addColumn<QString>("op");
    QTest::newRow("monitor") << "monitor";
    QTest::newRow("snap") << "snap";
    QTest::newRow("multi") << "acq";
}

void tst_VorexPanel::lostConnectionEndsOperation()
{
    QFETCH(QString, op);
    START_RIG(rig);
    // Keeps startMonitor() from asking its question, which comes up below 1000 msec.
    rig.w<QLineEdit>("ExpTime")->setText(QStringLiteral("1000"));
    if (op == "monitor")
        rig.panel.startMonitor();
    else if (op == "snap")
        rig.panel.snap(QString(), true);
    else
        rig.panel.startAcq();
    // The timer is deliberately left running here, unlike in most tests, so that the check for an
    // inactive timer below shows the panel stopping it.
    QVERIFY(rig.panel.busy);
    rig.takeEvents();
    rig.det.dropCommand();
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.commandPortState(), 0, 5000);
    QCOMPARE(rig.panel.opMode(), ModeIdle);
    QVERIFY(!rig.panel.busy);
    QVERIFY(!rig.timer()->isActive());
    // The end is announced exactly once, and the log line below is counted for the same reason: a
    // lost connection must not be handled twice.
    QCOMPARE(rig.takeEvents(), QStringList{"newBusy(false)"});
    QCOMPARE(rig.logText().count(QLatin1String(" : The command connection to the detector was lost: the running "
                                               "operation ends\n")),
             1);
    // The orange mark of a running exposure has to go too, as no further status reply will come to
    // remove it.
    QCOMPARE(rig.w<QLabel>("StatAcq")->styleSheet(), QString());
    rig.w<QPushButton>("ReConnect")->click();
    QTRY_COMPARE_WITH_TIMEOUT(rig.panel.commandPortState(), 2, 5000);
    rig.panel.snap(QStringLiteral("100"), true);
    QCOMPARE(rig.panel.opMode(), ModeSnap);
    rig.timer()->stop();
}

void tst_VorexPanel::announceBusy()
{
    PanelRig rig;
    // Announces the current state on request even if it has not changed, so two calls give two
    // equal events. This also works without a connection.
    rig.panel.announceBusy();
    rig.panel.announceBusy();
    QCOMPARE(rig.takeEvents(), (QStringList{"newBusy(false)", "newBusy(false)"}));
}

// Supplies main() with an application object, which widgets need. The class with Q_OBJECT is
// defined in a .cpp file, so the generated .moc file has to be included after it for the test to
// link.
QTEST_MAIN(tst_VorexPanel)
#include "tst_vorexpanel.moc"
