// The detector panel's protocol pieces, driven without widgets: command lines, reply lines, the
// state texts, the poll rules and the names of saved images.
#include "DetCommand.h"
#include "DetReply.h"
#include "DetState.h"
#include "ImageRequests.h"
#include "ImgNames.h"
#include "MonitorRepeats.h"
#include "PollRule.h"
#include "StateQueries.h"
#include "ReplyLines.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cmath>
#include <limits>

// Test columns store their values through Qt's meta-type system, so OpMode is registered here,
// ahead of the OpMode columns in intervals_data() and decide_data().
Q_DECLARE_METATYPE(OpMode)

class tst_DetProto : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order of declaration. Before a test it calls the slot with
    // the same name plus "_data" to fill the table, then runs the test once for each row, so the
    // two names must be kept in step.
    void frame_data();
    void frame();
    void number_data();
    void number();
    void isPlain_data();
    void isPlain();
    void parse_data();
    void parse();
    void joinedValues_data();
    void joinedValues();
    void lines_data();
    void lines();
    void overlongLineIsDroppedUpToItsEnd();
    void stateTexts_data();
    void stateTexts();
    void intervals_data();
    void intervals();
    void timerMsec_data();
    void timerMsec();
    void decide_data();
    void decide();
    void stateQueries_data();
    void stateQueries();
    void imageRequests_data();
    void imageRequests();
    void imageRequestsStale_data();
    void imageRequestsStale();
    void monitorRepeats_data();
    void monitorRepeats();
    void chooseBase_data();
    void chooseBase();
    void advanceExtension_data();
    void advanceExtension();
    void splitNumbered_data();
    void splitNumbered();
    void fileNames();
    void chosenFile_data();
    void chosenFile();
    void coreName_data();
    void coreName();
    void dataRoot();
    void freeFileName();
    void takenNumbers();
};

void tst_DetProto::frame_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("param");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("query") << "GetState" << "" << QByteArray("\x02GetState\r\n");
    // The literal is split because a hex escape takes in all the hex digits that follow: "\x02E"
    // would be the one character 0x2E, a full stop, and the command would lose its STX and its
    // first letter.
    QTest::newRow("set") << "ExpTime" << "/100" << QByteArray("\x02" "ExpTime/100\r\n");
    QTest::newRow("path") << "TempImgPath" << "/\"r:\\\"" << QByteArray("\x02TempImgPath/\"r:\\\"\r\n");
    // The two UTF-8 bytes c3 a9 are one character, U+00E9, and it has to go out as the single
    // Latin-1 byte e9.
    QTest::newRow("latin1") << "ThSetup" << QString::fromUtf8("/\xc3\xa9/1/2") << QByteArray("\x02ThSetup/\xe9/1/2\r\n");
    // Empty fields count by position, so the run of slashes must come through unshortened.
    QTest::newRow("image") << "GetImage" << "///0/2" << QByteArray("\x02GetImage///0/2\r\n");
}

void tst_DetProto::frame()
{
    QFETCH(QString, word);
    QFETCH(QString, param);
    QFETCH(QByteArray, line);
    QCOMPARE(DetCommand::frame(word, param), line);
}

void tst_DetProto::number_data()
{
    QTest::addColumn<double>("v");
    QTest::addColumn<QString>("text");
    QTest::newRow("integer") << 100.0 << "100";
    QTest::newRow("small") << 5.0 << "5";
    // Numbers are expected with at most six significant digits. 123456 just fits and stays as it
    // is, a million needs a seventh digit and turns into "1e+06", and 1234567 is rounded to
    // "1.23457e+06", so its last digits are lost on the way to the detector.
    QTest::newRow("fraction") << 0.5 << "0.5";
    QTest::newRow("six digits") << 123456.0 << "123456";
    QTest::newRow("million") << 1e6 << "1e+06";
    QTest::newRow("rounded") << 1234567.0 << "1.23457e+06";
    QTest::newRow("zero") << 0.0 << "0";
}

void tst_DetProto::number()
{
    QFETCH(double, v);
    QFETCH(QString, text);
    QCOMPARE(DetCommand::number(v), text);
}

// Plain text is text that cannot break the framing. A CR, LF or STX inside a parameter could end
// the command early or begin another one, as "/1\n\x02StopAcq" shows, and a NUL is refused as
// well. Empty text and a tab pass.
void tst_DetProto::isPlain_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("plain");
    QTest::newRow("plain") << "/250" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("CR") << "/1\rStopAcq" << false;
    QTest::newRow("LF") << "/1\n\x02StopAcq" << false;
    QTest::newRow("STX") << "/1\x02" "StopAcq" << false;
    // Built from a QChar, because a "\0" literal would be read as an empty string, which counts as
    // plain.
    QTest::newRow("NUL") << QString(QChar(0)) << false;
    QTest::newRow("tab is fine") << "/a\tb" << true;
}

void tst_DetProto::isPlain()
{
    QFETCH(QString, text);
    QFETCH(bool, plain);
    QCOMPARE(DetCommand::isPlain(text), plain);
}

void tst_DetProto::parse_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QStringList>("values");
    // The CR before the LF comes out as a slash, so the text ends in "/" and the values get an
    // empty last entry. The same reply with a bare LF, in the next row, has neither. Code that
    // counts values must allow for both forms.
    QTest::newRow("CR LF with STX") << QByteArray("\x02" "C/ExpTime/100\r\n") << "C/ExpTime/100/" << true << true
                                    << "ExpTime" << QStringList{"100", ""};
    QTest::newRow("LF only") << QByteArray("C/ExpTime/100\n") << "C/ExpTime/100" << true << true << "ExpTime"
                             << QStringList{"100"};
    QTest::newRow("error") << QByteArray("E/ExpTime/value out of range\n") << "E/ExpTime/value out of range" << true
                           << false << "ExpTime" << QStringList{"value out of range"};
    // Only a capital C or E in the first field makes a reply valid. For an invalid line parse()
    // below compares just the text and the valid flag, so the remaining columns of such rows are
    // fillers.
    QTest::newRow("unknown status") << QByteArray("X/ExpTime/100\n") << "X/ExpTime/100" << false << false << ""
                                    << QStringList{};
    QTest::newRow("lower-case status") << QByteArray("c/ExpTime/100\n") << "c/ExpTime/100" << false << false << ""
                                       << QStringList{};
    QTest::newRow("one field") << QByteArray("GetState\n") << "GetState" << false << false << "" << QStringList{};
    QTest::newRow("no values") << QByteArray("C/GetState\n") << "C/GetState" << true << true << "GetState"
                               << QStringList{};
    QTest::newRow("no values CR") << QByteArray("C/GetState\r\n") << "C/GetState/" << true << true << "GetState"
                                  << QStringList{""};
    // Outer white space goes and inner runs shrink to one blank, but a single blank after a slash
    // stays, so the value is " 1 2" and not "1 2".
    QTest::newRow("white space") << QByteArray("  C/Exp  Time/ 1  2 \t\n") << "C/Exp Time/ 1 2" << true << true
                                 << "Exp Time" << QStringList{" 1 2"};
    // The length is given because QByteArray would otherwise stop at the NUL in the literal and
    // the row would test nothing. Text after the NUL is dropped, and a NUL in first place
    // therefore leaves an empty, invalid reply.
    QTest::newRow("NUL cuts") << QByteArray("C/ExpTime/1\0/xyz\n", 18) << "C/ExpTime/1" << true << true
                              << "ExpTime" << QStringList{"1"};
    QTest::newRow("NUL first") << QByteArray("\0C/ExpTime/1\n", 13) << "" << false << false << "" << QStringList{};
    QTest::newRow("STX inside") << QByteArray("C/Exp\x02Time/1\n") << "C/ExpTime/1" << true << true << "ExpTime"
                                << QStringList{"1"};
    QTest::newRow("empty") << QByteArray() << "" << false << false << "" << QStringList{};
    // Bytes above 0x7f are taken as Latin-1, one character each, so even ff fe, which is not valid
    // UTF-8, arrives unchanged.
    QTest::newRow("high bytes") << QByteArray("E/Snap/\xff\xfe\n") << QString::fromLatin1("E/Snap/\xff\xfe") << true
                                << false << "Snap" << QStringList{QString::fromLatin1("\xff\xfe")};
}

void tst_DetProto::parse()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(bool, ok);
    QFETCH(QString, word);
    QFETCH(QStringList, values);
    const DetReply r = DetReply::parse(line);
    QCOMPARE(r.text, text);
    QCOMPARE(r.valid, valid);
    if (!valid)
        return;
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.word, word);
    QCOMPARE(r.values, values);
    // msg() is the first value alone, and an empty string when the reply has no values; it must
    // not index into an empty list.
    QCOMPARE(r.msg(), values.isEmpty() ? QString() : values.first());
}

void tst_DetProto::joinedValues_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("joined");
    QTest::newRow("two") << QByteArray("C/ThSetup/10/20\n") << "10 20";
    QTest::newRow("three with CR") << QByteArray("C/ThSetup/10/20/30\r\n") << "10 20 30";
    // Empty values are left out of the joined text instead of giving two blanks. That also hides
    // the empty value a CR leaves at the end, so the row above gives "10 20 30" without a trailing
    // blank.
    QTest::newRow("empty middle") << QByteArray("C/ThSetup/10//30\n") << "10 30";
    QTest::newRow("none") << QByteArray("C/ThSetup\n") << "";
}

void tst_DetProto::joinedValues()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, joined);
    QCOMPARE(DetReply::parse(line).joinedValues(), joined);
}

void tst_DetProto::lines_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<QByteArray>>("lines");
    QTest::addColumn<int>("pending");
    // Lines come back with their line ends still on, as DetReply::parse() takes them. What follows
    // the last LF stays in the buffer and is counted as pending: "C/B" in the third row leaves 3.
    QTest::newRow("two in one read") << QList<QByteArray>{"C/A/1\r\nC/B/2\n"} << QList<QByteArray>{"C/A/1\r\n", "C/B/2\n"}
                                     << 0;
    QTest::newRow("split line") << QList<QByteArray>{"C/Exp", "Time/1", "00\r\n"} << QList<QByteArray>{"C/ExpTime/100\r\n"}
                                << 0;
    QTest::newRow("tail kept") << QList<QByteArray>{"C/A/1\nC/B"} << QList<QByteArray>{"C/A/1\n"} << 3;
    QTest::newRow("empty lines") << QList<QByteArray>{"\n\r\n"} << QList<QByteArray>{"\n", "\r\n"} << 0;
}

void tst_DetProto::lines()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<QByteArray>, lines);
    QFETCH(int, pending);
    ReplyLines r;
    QList<QByteArray> got;
    for (const QByteArray &c : chunks)
        for (const ReplyLines::Line &l : r.feed(c)) {
            // The rows stay below the default limit, so a line marked too long here means that the
            // splitting itself went wrong.
            QVERIFY(!l.tooLong);
            got.append(l.bytes);
        }
    QCOMPARE(got, lines);
    QCOMPARE(r.pendingBytes(), pending);
}

void tst_DetProto::overlongLineIsDroppedUpToItsEnd()
{
    ReplyLines r(16);
    // An over-long line in pieces is reported once, its rest up to the LF dropped, and the next
    // good line comes through whole.
    auto a = r.feed(QByteArray(10, 'x'));
    QVERIFY(a.empty());
    // 10 and 10 bytes make 20, over the limit of 16, so the line is reported at once and not when
    // its LF comes.
    auto b = r.feed(QByteArray(10, 'y'));
    QCOMPARE(int(b.size()), 1);
    QVERIFY(b[0].tooLong);
    // The buffer has to stay within the limit while the line is being dropped, or a sender that
    // leaves out the LF could make it grow without end.
    QVERIFY(r.pendingBytes() <= 16);
    // "C/Ex" looks like the start of a reply but still belongs to the dropped line, as no LF has
    // come yet. Nothing is reported a second time, although these 34 bytes alone exceed the limit.
    auto c = r.feed(QByteArray(30, 'z') + "C/Ex");
    QVERIFY(c.empty());
    auto d = r.feed("\nC/ExpTime/1\n");
    QCOMPARE(int(d.size()), 1);
    QCOMPARE(d[0].bytes, QByteArray("C/ExpTime/1\n"));
    // An over-long line that arrives whole with its LF.
    auto e = r.feed(QByteArray(40, 'q') + "\nC/A/2\n");
    QCOMPARE(int(e.size()), 2);
    QVERIFY(e[0].tooLong);
    QCOMPARE(e[1].bytes, QByteArray("C/A/2\n"));
}

// One number is read in four ways, and the codes run out at different places: the srv texts turn
// to "Err." from 3, cam and acq from 4, opr from 5.
void tst_DetProto::stateTexts_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("opr");
    QTest::addColumn<QString>("srv");
    QTest::addColumn<QString>("cam");
    QTest::addColumn<QString>("acq");
    QTest::newRow("0") << "0" << "Init" << "Init" << "Init" << "No. Img";
    QTest::newRow("1") << "1" << "Idle" << "Idle" << "Cam. DisC" << "In Prog.";
    QTest::newRow("2") << "2" << "Acquire" << "Busy" << "Cam. C." << "Normal End";
    QTest::newRow("3") << "3" << "Data Trans." << "Err." << "Sim." << "Terminated";
    QTest::newRow("4") << "4" << "Busy" << "Err." << "Err." << "Err.";
    QTest::newRow("5") << "5" << "Err." << "Err." << "Err." << "Err.";
    QTest::newRow("-1") << "-1" << "Err." << "Err." << "Err." << "Err.";
    // Text that is not a number gives code 0, so it shows as "Init" and not as an error. The same
    // holds for an empty value and for 99999999999, which does not fit an int.
    QTest::newRow("x counts as 0") << "x" << "Init" << "Init" << "Init" << "No. Img";
    QTest::newRow("empty counts as 0") << "" << "Init" << "Init" << "Init" << "No. Img";
    QTest::newRow("huge") << "99999999999" << "Init" << "Init" << "Init" << "No. Img";
}

void tst_DetProto::stateTexts()
{
    QFETCH(QString, value);
    const int code = DetState::toCode(value);
    QTEST(DetState::oprText(code), "opr");
    QTEST(DetState::srvText(code), "srv");
    QTEST(DetState::camText(code), "cam");
    QTEST(DetState::acqText(code), "acq");
    // Ties the two functions together: a code counts as an acquisition code exactly when it has a
    // text of its own, which in these rows means 0 to 3. Whoever adds a text must extend
    // isAcqCode() too.
    QCOMPARE(DetState::isAcqCode(code), DetState::acqText(code) != QLatin1String("Err."));
}

void tst_DetProto::intervals_data()
{
    QTest::addColumn<OpMode>("op");
    QTest::addColumn<double>("t");
    QTest::addColumn<int>("first");
    QTest::addColumn<double>("later");
    // Snap and multi wait the whole time t first and then a tenth of it, at most 1000: 200 gives
    // 200 and 20, while 50000 gives 50000 and 1000 instead of 5000.
    QTest::newRow("snap 200") << ModeSnap << 200.0 << 200 << 20.0;
    QTest::newRow("snap 5") << ModeSnap << 5.0 << 5 << 0.5;
    QTest::newRow("snap 50000") << ModeSnap << 50000.0 << 50000 << 1000.0;
    QTest::newRow("multi 100") << ModeMulti << 100.0 << 100 << 10.0;
    QTest::newRow("multi 20000") << ModeMulti << 20000.0 << 20000 << 1000.0;
    // Monitoring waits half of t both times, and the upper limit of 1000 applies to the later
    // interval alone: 5000 gives 2500 first and 1000 later. The first interval is a whole number,
    // so 3 gives 1, while the later one keeps its fraction, 1.5.
    QTest::newRow("monitor 500") << ModeMonitor << 500.0 << 250 << 250.0;
    QTest::newRow("monitor 1000") << ModeMonitor << 1000.0 << 500 << 500.0;
    QTest::newRow("monitor 5000: first not limited") << ModeMonitor << 5000.0 << 2500 << 1000.0;
    QTest::newRow("monitor 3: truncated") << ModeMonitor << 3.0 << 1 << 1.5;
}

void tst_DetProto::intervals()
{
    QFETCH(OpMode, op);
    QFETCH(double, t);
    QTEST(PollRule::firstInterval(op, t), "first");
    QTEST(PollRule::laterInterval(op, t), "later");
}

void tst_DetProto::timerMsec_data()
{
    QTest::addColumn<double>("msec");
    QTest::addColumn<int>("timer");
    QTest::newRow("truncated") << 0.5 << 0;
    QTest::newRow("whole") << 20.9 << 20;
    // Converting a double that does not fit into an int is undefined in C++, so values below zero
    // and NaN must become 0, and values too large, infinity included, must become INT_MAX before
    // the conversion.
    QTest::newRow("negative") << -5.0 << 0;
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << 0;
    QTest::newRow("beyond int") << 1e12 << INT_MAX;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << INT_MAX;
}

void tst_DetProto::timerMsec()
{
    QFETCH(double, msec);
    QTEST(PollRule::timerMsec(msec), "timer");
}

void tst_DetProto::decide_data()
{
    QTest::addColumn<OpMode>("mode");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("getAfterSnap");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("fetch");
    QTest::addColumn<bool>("again");
    QTest::addColumn<bool>("idle");
    QTest::addColumn<OpMode>("next");
    QTest::addColumn<int>("end");
    // The end reasons are put into the table as int, which spares a meta-type for the enum;
    // decide() casts the result the same way before comparing.
    const int none = int(PollRule::End::None);
    const int notNormal = int(PollRule::End::NotNormal);
    const int refusedEnd = int(PollRule::End::Refused);
    // Status 1 means in progress: outside monitoring the poll just goes on in the same mode.
    // getAfterSnap is true in these rows to show that it fetches nothing before the end.
    for (OpMode m : {ModeMulti, ModeSnap, ModeFetch, ModeIdle}) {
        QTest::addRow("mode %d in progress", int(m)) << m << 1 << true << false << false << true << false << m << none;
    }
    // Monitoring asks for an image at every status shown here unless the start was refused, but
    // only status 1 polls again. With 3 or 0 neither again nor idle is set, and the mode stays
    // ModeMonitor.
    QTest::newRow("monitor in progress") << ModeMonitor << 1 << false << false << true << true << false << ModeMonitor
                                         << none;
    QTest::newRow("monitor terminated") << ModeMonitor << 3 << false << false << true << false << false << ModeMonitor
                                        << none;
    QTest::newRow("monitor no image") << ModeMonitor << 0 << false << false << true << false << false << ModeMonitor
                                      << none;
    // A snap that ended normally goes on to ModeFetch when its image is wanted: one step sets
    // fetch and again, and the "fetch waits" row then keeps polling without a second request.
    // Without getAfterSnap the operation goes idle at once.
    QTest::newRow("snap end, fetch") << ModeSnap << 2 << true << false << true << true << false << ModeFetch << none;
    QTest::newRow("snap end, no fetch") << ModeSnap << 2 << false << false << false << false << true << ModeIdle << none;
    // Only a normal end has an image of its own: the server's newest image is an earlier one.
    QTest::newRow("snap terminated, fetch") << ModeSnap << 3 << true << false << false << false << true << ModeIdle
                                            << notNormal;
    QTest::newRow("snap no image, fetch") << ModeSnap << 0 << true << false << false << false << true << ModeIdle
                                          << notNormal;
    QTest::newRow("snap terminated, no fetch") << ModeSnap << 3 << false << false << false << false << true << ModeIdle
                                               << notNormal;
    QTest::newRow("fetch waits") << ModeFetch << 2 << false << false << false << true << false << ModeFetch << none;
    QTest::newRow("multi end") << ModeMulti << 2 << false << false << false << false << true << ModeIdle << none;
    // A multi run that ends without an image goes idle with no end reason, unlike a snap with the
    // same status, which reports NotNormal.
    QTest::newRow("multi no image") << ModeMulti << 0 << false << false << false << false << true << ModeIdle << none;
    QTest::newRow("idle") << ModeIdle << 2 << true << false << false << false << true << ModeIdle << none;
    // A start the detector refused: nothing is fetched, the operation ends once it is not exposing.
    QTest::newRow("refused snap, normal end") << ModeSnap << 2 << true << true << false << false << true << ModeIdle
                                              << refusedEnd;
    QTest::newRow("refused snap, still exposing") << ModeSnap << 1 << true << true << false << true << false
                                                  << ModeSnap << none;
    QTest::newRow("refused monitor") << ModeMonitor << 0 << false << true << false << false << true << ModeIdle
                                     << refusedEnd;
    QTest::newRow("refused monitor, exposing") << ModeMonitor << 1 << false << true << false << true << false
                                               << ModeMonitor << none;
    // The refusal outranks the status: without it a multi run goes idle with reason None at the
    // end, here the reason is Refused.
    QTest::newRow("refused multi") << ModeMulti << 3 << false << true << false << false << true << ModeIdle
                                   << refusedEnd;
}

void tst_DetProto::decide()
{
    QFETCH(OpMode, mode);
    QFETCH(int, status);
    QFETCH(bool, getAfterSnap);
    QFETCH(bool, refused);
    const PollRule::Step s = PollRule::decide(mode, status, getAfterSnap, refused);
    QTEST(s.fetchImage, "fetch");
    QTEST(s.again, "again");
    QTEST(s.idle, "idle");
    QTEST(s.mode, "next");
    QTEST(int(s.end), "end");
}

// A script of events: q a query sent, s a start, a a reply (its result in the expected text as
// "c" current or "o" old), c the connection made again. Each letter of "outstanding" is the count
// after the event.
void tst_DetProto::stateQueries_data()
{
    QTest::addColumn<QString>("events");
    QTest::addColumn<QString>("replies");
    QTest::addColumn<QString>("outstanding");
    QTest::newRow("plain poll") << "qaqa" << "cc" << "1010";
    // A reply nobody asked for counts as current and leaves the count at 0; it must not fall below
    // zero, or the next query would be hidden.
    QTest::newRow("unasked reply is current") << "aqa" << "cc" << "010";
    // The query of the connect sequence and the one sent on the ClearError reply are answered after
    // a start: neither describes it; the start's own query does.
    QTest::newRow("old replies after a start") << "qqsqaaa" << "ooc" << "1223210";
    QTest::newRow("start with nothing outstanding") << "qasqa" << "cc" << "10010";
    // Two queries follow the first start and are still open at the second, so both turn old: the
    // next two replies give "oo", and only the third, to the query sent after the second start, is
    // current.
    QTest::newRow("second start") << "sqqsqaaa" << "ooc" << "01223210";
    // A new connection cannot answer queries sent on the old one. clear() sets the count from 2 to
    // 0, and the one reply that follows belongs to the new query.
    QTest::newRow("connection made again") << "qqcqa" << "c" << "12010";
}

void tst_DetProto::stateQueries()
{
    QFETCH(QString, events);
    StateQueries q;
    QString replies, outstanding;
    for (const QChar e : events) {
        if (e == QLatin1Char('q'))
            q.sent();
        else if (e == QLatin1Char('s'))
            q.started();
        else if (e == QLatin1Char('c'))
            q.clear();
        else
            replies += q.answered() ? QLatin1Char('c') : QLatin1Char('o');
        // Taken after every event, starts included, which shows that a start changes no count,
        // only whether the open queries are still current.
        outstanding += QString::number(q.outstanding());
    }
    QTEST(replies, "replies");
    QTEST(outstanding, "outstanding");
}

// A script of image requests, one token each: "s" sent or "w" waiting with its origin (R request,
// S snap, M monitor), "+" or "-" the next reply (ok, refused), "i" an image arrived, "m" whether
// monitoring may ask now, "t" the waiting requests taken, "x" the awaited images forgotten, "f" the command
// connection lost (the replies still to come forgotten). Every
// "+", "-", "i" and "t" adds the origins it gives (n for none), every "m" y or n.
void tst_DetProto::imageRequests_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("result");
    // Replies and images are two queues of their own, each first in, first out. Both requests go
    // out before anything comes back, and still each "+" and each "i" finds its own origin: R, R,
    // M, M.
    QTest::newRow("in order") << "sR sM + i + i" << "RRMM";
    QTest::newRow("image before its reply") << "sS i +" << "SS";
    // A refused request will not get an image, so its place in the image queue has to go: after
    // "-" gives R, the next image belongs to M. Left in place, R would claim the monitor's image.
    QTest::newRow("refused one gets no image") << "sR sM - i +" << "RMM";
    QTest::newRow("unrequested image") << "i" << "n";
    QTest::newRow("monitor waits for its image") << "m sM m + m i m" << "ynMnMy";
    // A request that is still waiting to be sent holds monitoring back as well; once takeWaiting()
    // has handed it out, monitoring may ask again.
    QTest::newRow("monitor waits for a waiting request") << "wR m t m" << "nRy";
    QTest::newRow("monitor image after the others") << "sR sM i i" << "RM";
    QTest::newRow("forgotten") << "sM x m i" << "yn";
    // Giving up an image leaves its reply still to come. The first "+" is therefore M's and the
    // second R's; dropping both at once would shift the replies by one.
    QTest::newRow("reply after its image is given up") << "sM x sR + +" << "MR";
    // At "f" the snap has its reply and still waits for its image, while R and M have no reply
    // yet. Those two are forgotten with their images: the late "+" gives n, the first image still
    // goes to S, and the second to nobody.
    QTest::newRow("command connection lost") << "sS sR + sM f + i i" << "SnSn";
}

void tst_DetProto::imageRequests()
{
    QFETCH(QString, script);
    // Any letter other than R or S counts as Monitor, so a slip in a script does not show up as an
    // error here.
    auto origin = [](QChar c) {
        return c == QLatin1Char('R') ? ImgOrigin::Request : c == QLatin1Char('S') ? ImgOrigin::Snap : ImgOrigin::Monitor;
    };
    auto letter = [](ImgOrigin o) {
        switch (o) {
        case ImgOrigin::Request: return QLatin1Char('R');
        case ImgOrigin::Snap: return QLatin1Char('S');
        case ImgOrigin::Monitor: return QLatin1Char('M');
        case ImgOrigin::None: break;
        }
        return QLatin1Char('n');
    };
    ImageRequests r;
    QString result;
    for (const QString &t : script.split(QLatin1Char(' '))) {
        const QChar c = t.at(0);
        if (c == QLatin1Char('s'))
            r.sent(origin(t.at(1)));
        else if (c == QLatin1Char('w'))
            r.wait(origin(t.at(1)));
        else if (c == QLatin1Char('+') || c == QLatin1Char('-'))
            result += letter(r.replied(c == QLatin1Char('+')));
        else if (c == QLatin1Char('i'))
            result += letter(r.arrived());
        else if (c == QLatin1Char('m'))
            result += r.monitorMayAsk(false) ? QLatin1Char('y') : QLatin1Char('n');
        else if (c == QLatin1Char('t'))
            for (ImgOrigin o : r.takeWaiting())
                result += letter(o);
        else if (c == QLatin1Char('x'))
            r.forgetAwaited();
        else if (c == QLatin1Char('f'))
            r.forgetReplies();
    }
    QTEST(result, "result");
    QVERIFY(!r.monitorMayAsk(true)); // never while an image is arriving
}

void tst_DetProto::imageRequestsStale_data()
{
    QTest::addColumn<bool>("awaiting");
    QTest::addColumn<bool>("inFlight");
    QTest::addColumn<int>("quietMs");
    QTest::addColumn<bool>("stale");
    // The limit itself already counts as stale, one millisecond less does not.
    QTest::newRow("awaited, quiet long") << true << false << ImageRequests::staleMsec << true;
    QTest::newRow("awaited, data lately") << true << false << ImageRequests::staleMsec - 1 << false;
    // Half an image with no request on record can get stuck too, so inFlight alone is enough. With
    // neither, as in the last row, silence of any length is normal.
    QTest::newRow("half an image, quiet long") << false << true << ImageRequests::staleMsec + 1 << true;
    QTest::newRow("nothing awaited") << false << false << 100000 << false;
}

void tst_DetProto::imageRequestsStale()
{
    QFETCH(bool, awaiting);
    QFETCH(bool, inFlight);
    QFETCH(int, quietMs);
    ImageRequests r;
    if (awaiting)
        r.sent(ImgOrigin::Request);
    QTEST(r.stale(inFlight, quietMs), "stale");
}

// Images while monitoring, one token each: "n" a new image or "s" the same again, "S" a start,
// with the time in msec. Each image gives 1 when monitoring is to be restarted, else 0.
void tst_DetProto::monitorRepeats_data()
{
    QTest::addColumn<double>("period");
    QTest::addColumn<QString>("script");
    // A restart takes both six repeats in a row and a whole period since the last new image.
    // Repeats alone would restart long exposures that are polled often; time alone would restart
    // after a few slow polls.
    QTest::addColumn<QString>("restarts");
    // Polls every 500 msec: all six repeats count, the seventh identical image restarts.
    QTest::newRow("1000 ms, stuck") << 1000.0 << "S0 n500 s1000 s1500 s2000 s2500 s3000 s3500" << "0000001";
    // A new image sets the count back: three repeats follow the image at 2500, then the one at
    // 4500 begins again, so nothing is restarted.
    QTest::newRow("1000 ms, new images") << 1000.0 << "S0 n500 s1000 n1500 s2000 n2500 s3000 s3500 s4000 n4500"
                                         << "000000000";
    // Polls every second, a new image every seven: six repeats in a row are expected.
    QTest::newRow("7 s exposures") << 7000.0
                                   << "S0 n3500 s4500 s5500 s6500 s7500 s8500 s9500 n10500 s11500 s12500 s13500 "
                                      "s14500 s15500 s16500 n17500"
                                   << "000000000000000";
    // Nothing new for longer than an exposure after six repeats: restarted.
    QTest::newRow("7 s, stuck") << 7000.0 << "S0 n1000 s2000 s3000 s4000 s5000 s6000 s7000 s8000" << "00000001";
    // The old image of the last run does not restart a fresh start at once.
    QTest::newRow("fresh start") << 1000.0 << "S0 s500 s1000 s1500 s2000 s2500 s3000 S3100 s3600 s4100" << "00000100";
    // Six repeats are reached at 700, just 600 after the new image at 100. At 1599 the gap is 1499
    // and still too short; at 1600 it is 1500, the whole period, and monitoring is restarted.
    QTest::newRow("interval counts") << 1500.0 << "S0 n100 s200 s300 s400 s500 s600 s700 s1599 s1600" << "000000001";
}

void tst_DetProto::monitorRepeats()
{
    QFETCH(double, period);
    QFETCH(QString, script);
    MonitorRepeats r;
    QString restarts;
    for (const QString &t : script.split(QLatin1Char(' '))) {
        const qint64 at = t.mid(1).toLongLong();
        if (t.at(0) == QLatin1Char('S'))
            r.start(at, period);
        else
            restarts += r.image(t.at(0) == QLatin1Char('s'), at) ? QLatin1Char('1') : QLatin1Char('0');
    }
    QTEST(restarts, "restarts");
}

void tst_DetProto::chooseBase_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("ext"); // empty: unchanged
    QTest::newRow("empty") << "" << false << "" << "";
    QTest::newRow("blanks") << "  " << false << "" << "";
    QTest::newRow("numbered file") << "/data/scan-0012.img" << true << "/data/scan" << "0012";
    QTest::newRow("plain file") << "/data/plain.img" << true << "/data/plain" << "";
    // A path without a usable name takes the core of the current base. That is "/x/run.old" in the
    // test, whose name is cut at the dot, so the folder becomes "/data/sub/run". A name starting
    // with a dot has nothing before it and falls back the same way.
    QTest::newRow("folder") << "/data/sub/" << true << "/data/sub/run" << "";
    QTest::newRow("hidden name") << "/data/sub/.hidden" << true << "/data/sub/run" << "";
    // Name and number are judged apart: the missing name is replaced by "run", yet the number 0012
    // is kept.
    QTest::newRow("number only") << "/data/sub/-0012.img" << true << "/data/sub/run" << "0012";
    QTest::newRow("root folder") << "/" << true << "/run" << "";
}

void tst_DetProto::chooseBase()
{
    QFETCH(QString, path);
    QFETCH(bool, valid);
    const ImgNames::CoreResult r = ImgNames::chooseBase(path, QStringLiteral("/x/run.old"));
    QCOMPARE(r.valid, valid);
    if (!valid)
        return;
    QTEST(r.names.base, "base");
    QFETCH(QString, ext);
    // A row with an empty ext expects no number at all, which tells the caller to leave the
    // present one alone.
    QCOMPARE(r.names.hasExt, !ext.isEmpty());
    if (r.names.hasExt)
        QCOMPARE(r.names.ext, ext);
}

void tst_DetProto::advanceExtension_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("result");
    // The result is padded with zeros to the width of the input and grows when the number needs
    // more room: "0099" becomes "0100", but "99" becomes "100".
    QTest::newRow("0000+1") << "0000" << 1 << "0001";
    QTest::newRow("0007+1") << "0007" << 1 << "0008";
    QTest::newRow("0099+1") << "0099" << 1 << "0100";
    QTest::newRow("99+1") << "99" << 1 << "100";
    QTest::newRow("9999+1") << "9999" << 1 << "10000";
    // Text that is not a number counts as 0 and still sets the width, so "abc" gives "000".
    QTest::newRow("abc+0") << "abc" << 0 << "000";
    QTest::newRow("empty+0") << "" << 0 << "0";
    QTest::newRow("12+0") << "12" << 0 << "12";
    QTest::newRow("7 wide") << "   7" << 0 << "0007";
    // Too many digits for a 64-bit integer: the value counts as 0, the step makes it 1, and the
    // width stays.
    QTest::newRow("huge") << "99999999999999999999999" << 1 << "00000000000000000000001";
}

void tst_DetProto::advanceExtension()
{
    QFETCH(QString, text);
    QFETCH(int, step);
    QTEST(ImgNames::advanceExtension(text, step), "result");
}

void tst_DetProto::splitNumbered_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("numbered");
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("digits");
    QTest::newRow("numbered") << "scan-0012" << true << "scan" << "0012";
    // The split is made at the last dash and needs digits alone after it, so "a-b-12" keeps "a-b"
    // as its core. With "-5" the core is empty but the name still counts as numbered, which
    // chooseBase() needs for a file such as "-0012.img".
    QTest::newRow("last dash counts") << "a-b-12" << true << "a-b" << "12";
    QTest::newRow("letters") << "scan-12a" << false << "" << "";
    QTest::newRow("no dash") << "sample" << false << "" << "";
    QTest::newRow("dash at end") << "sample-" << false << "" << "";
    QTest::newRow("only number") << "-5" << true << "" << "5";
}

void tst_DetProto::splitNumbered()
{
    QFETCH(QString, name);
    QString core, digits;
    QTEST(ImgNames::splitNumbered(name, &core, &digits), "numbered");
    QFETCH(bool, numbered);
    // For names without a number the two outputs are not compared; callers should look at them
    // only when the function returns true.
    if (numbered) {
        QTEST(core, "core");
        QTEST(digits, "digits");
    }
}

void tst_DetProto::fileNames()
{
    QCOMPARE(ImgNames::nextFileName(QStringLiteral("/d/run"), QStringLiteral("0007")), QStringLiteral("/d/run-0007.img"));
    // The base loses what follows its first dot, and blanks around the number are removed, so
    // "run.old" and " 12 " give "run-12.img".
    QCOMPARE(ImgNames::nextFileName(QStringLiteral("/d/run.old"), QStringLiteral(" 12 ")),
             QStringLiteral("/d/run-12.img"));
    // A base without a folder is placed in the current folder, and the result is an absolute path.
    QCOMPARE(ImgNames::nextFileName(QStringLiteral("testImage"), QStringLiteral("0000")),
             QDir::currentPath() + QStringLiteral("/testImage-0000.img"));
    // The time is written as year, month and day with two digits each, then hours, minutes and
    // seconds, then three digits of milliseconds: 42 ms becomes "042". Of the base only the folder
    // is used, the name is replaced by "Monitor".
    const QDateTime when(QDate(2024, 3, 7), QTime(14, 5, 9, 42));
    QCOMPARE(ImgNames::monitorFileName(QStringLiteral("/d/run"), when), QStringLiteral("/d/Monitor-240307-140509-042.img"));
    QCOMPARE(ImgNames::coreName(QStringLiteral("/d/run.old")), QStringLiteral("run"));
    QCOMPARE(ImgNames::coreName(QStringLiteral("/d/run.a.b")), QStringLiteral("run"));
}

void tst_DetProto::chosenFile_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("base");
    QTest::addColumn<bool>("hasExt");
    QTest::addColumn<QString>("ext");
    QTest::newRow("numbered") << "/data/scan-0012.img" << "/data/scan" << true << "0012";
    QTest::newRow("plain") << "/data/scan.img" << "/data/scan" << false << "";
    // The name is cut at the first dot before the number is split off; cutting at the last one
    // would leave "scan-7.tar", which does not end in digits.
    QTest::newRow("first dot") << "/data/scan-7.tar.img" << "/data/scan" << true << "7";
    QTest::newRow("dirs cleaned") << "/data/x/../scan-3" << "/data/scan" << true << "3";
}

void tst_DetProto::chosenFile()
{
    QFETCH(QString, path);
    const ImgNames::BaseAndExt r = ImgNames::fromChosenFile(path);
    QTEST(r.base, "base");
    QTEST(r.hasExt, "hasExt");
    if (r.hasExt)
        QTEST(r.ext, "ext");
}

void tst_DetProto::coreName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("base");
    QTest::addColumn<QString>("ext");
    QTest::newRow("plain") << "sample" << true << "/d/sample" << "0";
    QTest::newRow("digits") << "sample-12" << true << "/d/sample" << "12";
    // Of a typed name only the part behind the last separator counts, so it cannot leave the
    // folder of the current base: "../../etc/x-3" becomes "/d/x" with number 3. The next row has
    // the same rule for backslashes, and a name without a number starts at "0".
    QTest::newRow("no way out") << "../../etc/x-3" << true << "/d/x" << "3";
    QTest::newRow("backslashes") << "..\\..\\x" << true << "/d/x" << "0";
    QTest::newRow("dot dot") << ".." << false << "" << "";
    QTest::newRow("empty") << "" << false << "" << "";
}

void tst_DetProto::coreName()
{
    QFETCH(QString, text);
    const ImgNames::CoreResult r = ImgNames::fromCoreName(QStringLiteral("/d/run"), text);
    QTEST(r.valid, "valid");
    QFETCH(bool, valid);
    if (valid) {
        QTEST(r.names.base, "base");
        QTEST(r.names.ext, "ext");
    }
}

void tst_DetProto::dataRoot()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Quotation marks around the path are taken off first. A folder that does not exist, or an
    // empty text, falls back to the current folder, so the caller gets a usable place either way.
    QCOMPARE(ImgNames::dataRootDir(QLatin1Char('"') + tmp.path() + QLatin1Char('"')), QDir(tmp.path()).absolutePath());
    QCOMPARE(ImgNames::dataRootDir(tmp.path() + QStringLiteral("/missing")), QDir::currentPath());
    QCOMPARE(ImgNames::dataRootDir(QString()), QDir::currentPath());
    // Only the folder changes, the file name "run" moves along.
    QCOMPARE(ImgNames::moveToDir(QStringLiteral("/old/place/run"), tmp.path()), QDir(tmp.path()).absolutePath() + "/run");
}

void tst_DetProto::freeFileName()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString p = tmp.filePath(QStringLiteral("Monitor-240307-140509-042.img"));
    // A free name comes back unchanged; a suffix is added only once the file exists.
    QCOMPARE(ImgNames::freeFileName(p), p);
    auto touch = [](const QString &f) {
        QFile file(f);
        return file.open(QIODevice::WriteOnly);
    };
    QVERIFY(touch(p));
    // The counter goes before ".img" and starts at 1, so with the plain name and "-1" both taken
    // the next answer is "-2".
    QCOMPARE(ImgNames::freeFileName(p), tmp.filePath(QStringLiteral("Monitor-240307-140509-042-1.img")));
    QVERIFY(touch(tmp.filePath(QStringLiteral("Monitor-240307-140509-042-1.img"))));
    QCOMPARE(ImgNames::freeFileName(p), tmp.filePath(QStringLiteral("Monitor-240307-140509-042-2.img")));
}

// Numbered files already in the folder: the next number goes past them, none is ever reused.
void tst_DetProto::takenNumbers()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // Only run-0003.img and run-0011.img count for the base "run". The others differ in one point
    // each: no digits, another ending, another base, or, for run-1-2.img, a core of "run-1"
    // because the last dash splits.
    for (const char *name : {"run-0003.img", "run-0011.img", "run-x.img", "run-12.txt", "other-0099.img",
                             "run-0011.img.bak", "run-1-2.img", "run-.img"}) {
        QFile f(tmp.filePath(QLatin1String(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    const QString base = tmp.filePath(QStringLiteral("run"));
    QCOMPARE(ImgNames::highestNumber(base), qint64(11));
    // -1 stands for no numbered file, since 0 is a number a file can have. extensionPast() with -1
    // leaves "0000" as it is.
    QCOMPARE(ImgNames::highestNumber(tmp.filePath(QStringLiteral("none"))), qint64(-1));
    QCOMPARE(ImgNames::extensionPast(QStringLiteral("0000"), 11), QStringLiteral("0012"));
    QCOMPARE(ImgNames::extensionPast(QStringLiteral("0011"), 11), QStringLiteral("0012"));
    // A number already past the highest is kept, so the user may leave a gap; "5" in the next line
    // grows to "12" because its width of one is only a minimum.
    QCOMPARE(ImgNames::extensionPast(QStringLiteral("0020"), 11), QStringLiteral("0020"));
    QCOMPARE(ImgNames::extensionPast(QStringLiteral("5"), 11), QStringLiteral("12"));
    QCOMPARE(ImgNames::extensionPast(QStringLiteral("0000"), -1), QStringLiteral("0000"));
    // freeExtension() looks for the first free number from the given one on and ignores higher
    // files: 0004 is free although 0011 exists, and 0003 moves one step to 0004.
    QCOMPARE(ImgNames::freeExtension(base, QStringLiteral("0004")), QStringLiteral("0004"));
    QCOMPARE(ImgNames::freeExtension(base, QStringLiteral("0003")), QStringLiteral("0004"));
    QFile f(tmp.filePath(QStringLiteral("run-0012.img")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // 0011 and 0012 are both on disk now, so the search has to step twice.
    QCOMPARE(ImgNames::freeExtension(base, QStringLiteral("0011")), QStringLiteral("0013"));

    // Files still being written have no name on disk yet, but their names are taken all the same.
    const QStringList writing{tmp.filePath(QStringLiteral("run-0013.img")), tmp.filePath(QStringLiteral("run-0040.img")),
                              tmp.filePath(QStringLiteral("Monitor-1.img")),
                              QDir(tmp.path()).filePath(QStringLiteral("sub/run-0099.img"))};
    const ImgNames::Pending pending = [&writing](const QString &path) { return writing.contains(path); };
    // Among the names being written, run-0040 is the highest for this base. run-0099 lies in a
    // subfolder and Monitor-1 has another base, so neither counts.
    QCOMPARE(ImgNames::highestNumber(base, writing), qint64(40));
    // Disk and pending names are checked together at each step: 0011 and 0012 exist, 0013 is being
    // written, 0014 is free.
    QCOMPARE(ImgNames::freeExtension(base, QStringLiteral("0011"), pending), QStringLiteral("0014"));
    QCOMPARE(ImgNames::freeExtension(base, QStringLiteral("0040"), pending), QStringLiteral("0041"));
    QFile m(tmp.filePath(QStringLiteral("Monitor.img")));
    QVERIFY(m.open(QIODevice::WriteOnly));
    // Monitor.img is on disk and Monitor-1.img is only pending, and still both are passed over.
    // Without the pending check two writers could end up with the same file.
    QCOMPARE(ImgNames::freeFileName(tmp.filePath(QStringLiteral("Monitor.img")), pending),
             tmp.filePath(QStringLiteral("Monitor-2.img")));
    QCOMPARE(ImgNames::freeFileName(tmp.filePath(QStringLiteral("run-0040.img")), pending),
             tmp.filePath(QStringLiteral("run-0040-1.img")));
}

// The tests run without an application object, which is enough for plain function calls and files;
// a test that needs an event loop, such as one with timers or sockets, would need another main
// macro. The moc include below is required because the Q_OBJECT class is defined in this source
// file.
QTEST_APPLESS_MAIN(tst_DetProto)
#include "tst_detproto.moc"
