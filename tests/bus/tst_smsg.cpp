// The bus line parser, the answer and event layouts, and the command table.
#include "CmdTable.h"
#include "SMsg.h"

#include <QtTest>

// A slot with a _data partner runs once for each row that partner adds; the others run once. QTEST
// compares a result with the column it names, so column names must match in both slots.
class tst_SMsg : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parseReplacesEarlierFields();
    void decode_data();
    void decode();
    void answerLine_data();
    void answerLine();
    void eventLine_data();
    void eventLine();
    void tableRows();
    void cmdIndexAndHelp_data();
    void cmdIndexAndHelp();
    void helpAnswer_data();
    void helpAnswer();
};

// Each row streams its values in the order of the columns below, and Qt Test checks their types.
// The enum kinds are cast to int for that reason.
void tst_SMsg::parse_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("fromNode");
    QTest::addColumn<QString>("fromSub");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("toNode");
    QTest::addColumn<QString>("toSub");
    QTest::addColumn<QString>("cmd");
    QTest::addColumn<QString>("prm");
    QTest::addColumn<QStringList>("prmList");
    QTest::addColumn<int>("cmdId");

    const QStringList none;
    QTest::newRow("plain request") << "Client>qVorex GetExpTime" << int(SMsg::Request) << "Client" << "Client" << ""
                                   << "qVorex" << "qVorex" << "" << "GetExpTime" << "" << none << 6;
    QTest::newRow("sub-names, double blank") << "Client.ui>qVorex.det SetExpTime  100" << int(SMsg::Request)
                                             << "Client.ui" << "Client" << "ui" << "qVorex.det" << "qVorex" << "det"
                                             << "SetExpTime" << "100" << QStringList{"100"} << 5;
    // The first dot splits a name: a.b.c gives node a and sub-name b.c. A split at the last dot
    // would give a.b and c.
    QTest::newRow("two dots in sender") << "a.b.c>B Raw" << int(SMsg::Request) << "a.b.c" << "a" << "b.c"
                                        << "B" << "B" << "" << "Raw" << "" << none << 36;
    QTest::newRow("dot after the blank") << "A>B Raw x.y" << int(SMsg::Request) << "A" << "A" << "" << "B" << "B" << ""
                                         << "Raw" << "x.y" << QStringList{"x.y"} << 36;
    // Runs of blanks and tabs shrink to one blank and the ends are trimmed, carriage return
    // included, so the parameters become "100 1".
    QTest::newRow("white space, tabs, CR") << " \t A>B \t Snap\t100   1 \r" << int(SMsg::Request) << "A" << "A" << ""
                                           << "B" << "B" << "" << "Snap" << "100 1" << QStringList{"100", "1"} << 19;
    // A line that is not a message keeps its trimmed text in prm, but prmList stays empty and the
    // id is 39, the value of UndefinedCmd.
    QTest::newRow("no '>'") << "  12345 " << int(SMsg::NotMsg) << "" << "" << "" << "" << "" << "" << ""
                            << "12345" << none << 39;
    // The sender is already split off here and is kept, while B goes to prm instead of to because
    // no blank ends the receiver.
    QTest::newRow("'>' but no blank") << "A>B" << int(SMsg::NotMsg) << "A" << "A" << "" << "" << "" << "" << ""
                                      << "B" << none << 39;
    // A blank ahead of '>' rules out a sender, so the whole line lands in prm and from stays
    // empty.
    QTest::newRow("blank before '>'") << "A B>C D" << int(SMsg::NotMsg) << "" << "" << "" << "" << "" << "" << ""
                                      << "A B>C D" << none << 39;
    QTest::newRow("empty line") << "" << int(SMsg::NotMsg) << "" << "" << "" << "" << "" << "" << "" << "" << none << 39;
    QTest::newRow("wrong case") << "A>qVorex getstate" << int(SMsg::Request) << "A" << "A" << "" << "qVorex" << "qVorex"
                                << "" << "getstate" << "" << none << 39;
    // A leading @ makes the line a reply. It stays in cmd, so the table lookup fails and the id is
    // 39 although IsBusy itself is a command.
    QTest::newRow("reply") << "qVorex>A @IsBusy 0" << int(SMsg::Reply) << "qVorex" << "qVorex" << "" << "A" << "A" << ""
                           << "@IsBusy" << "0" << QStringList{"0"} << 39;
    QTest::newRow("event") << "qVorex>System _ChangedIsBusy 1" << int(SMsg::Event) << "qVorex" << "qVorex" << ""
                           << "System" << "System" << "" << "_ChangedIsBusy" << "1" << QStringList{"1"} << 39;
    QTest::newRow("second '>' belongs to the rest") << "A>B SetBaseName x>y z" << int(SMsg::Request) << "A" << "A" << ""
                                                    << "B" << "B" << "" << "SetBaseName" << "x>y z"
                                                    << QStringList{"x>y", "z"} << 13;
    // Empty names do not make a line invalid. The receiver .s splits into an empty node and
    // sub-name s, and Help has id 0, so 0 is a valid id.
    QTest::newRow("empty names") << ">.s Help" << int(SMsg::Request) << "" << "" << "" << ".s" << "" << "s"
                                 << "Help" << "" << none << 0;
    QTest::newRow("last row") << "A>B GetValue" << int(SMsg::Request) << "A" << "A" << "" << "B" << "B" << ""
                              << "GetValue" << "" << none << 38;
    // SetTime has id 37 and SetExpTime id 5, so the two stay distinct although their help texts
    // describe the same setting.
    QTest::newRow("SetTime keeps its own id") << "A>B SetTime 5" << int(SMsg::Request) << "A" << "A" << "" << "B"
                                              << "B" << "" << "SetTime" << "5" << QStringList{"5"} << 37;
}

void tst_SMsg::parse()
{
    QFETCH(QString, line);
    SMsg msg;
    // parse returns the kind and also stores it, so both are checked against one column. It runs
    // first because the later checks read the fields it fills.
    QTEST(msg.parse(line), "kind");
    QTEST(msg.kind, "kind");
    QTEST(msg.from, "from");
    QTEST(msg.fromNode, "fromNode");
    QTEST(msg.fromSub, "fromSub");
    QTEST(msg.to, "to");
    QTEST(msg.toNode, "toNode");
    QTEST(msg.toSub, "toSub");
    QTEST(msg.cmd, "cmd");
    QTEST(msg.prm, "prm");
    QTEST(msg.prmList, "prmList");
    QTEST(msg.cmdId, "cmdId");
}

void tst_SMsg::parseReplacesEarlierFields()
{
    // The node reuses one record for the lines of a read; nothing may leak into the next line.
    SMsg msg;
    // The first line fills both sub-names and three parameters, all of which the second line
    // lacks, so a field that parse did not reset would still show x, y or 1 2 3.
    msg.parse(QStringLiteral("a.x>b.y Snap 1 2 3"));
    QCOMPARE(msg.parse(QStringLiteral("c>d IsBusy")), int(SMsg::Request));
    QCOMPARE(msg.fromSub, QString());
    QCOMPARE(msg.toSub, QString());
    QCOMPARE(msg.prm, QString());
    QVERIFY(msg.prmList.isEmpty());
    QCOMPARE(msg.cmdId, int(CmdIsBusy));
    QCOMPARE(msg.parse(QStringLiteral("garbage")), int(SMsg::NotMsg));
    QCOMPARE(msg.from, QString());
    QCOMPARE(msg.cmd, QString());
    QCOMPARE(msg.cmdId, int(UndefinedCmd));
}

void tst_SMsg::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("utf-8") << QByteArray("A>B Raw \xc3\xa9") << QString::fromUtf8("A>B Raw \xc3\xa9");
    // The length 14 is given because the text holds a NUL; without it QByteArray would stop there
    // and the cut would not be tested.
    QTest::newRow("cut at NUL") << QByteArray("A>B Help\0 rest", 14) << QStringLiteral("A>B Help");
    QTest::newRow("NUL first") << QByteArray("\0A>B Help", 9) << QString();
    // Each of the two bad bytes turns into one replacement character, EF BF BD in UTF-8, and the
    // text after them is still decoded.
    QTest::newRow("invalid utf-8 does not stop") << QByteArray("A>B Raw \xff\xfe x") << QString::fromUtf8("A>B Raw \xef\xbf\xbd\xef\xbf\xbd x");
}

void tst_SMsg::decode()
{
    QFETCH(QByteArray, bytes);
    QTEST(SMsg::decode(bytes), "text");
}

void tst_SMsg::answerLine_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("line");
    // The answer goes from the request's receiver to its sender with full names, and @ goes before
    // the command word.
    QTest::newRow("sub-names swapped") << "Client.ui>qVorex.det SetExpTime  100" << "Ok:"
                                       << QByteArray("qVorex.det>Client.ui @SetExpTime Ok:\n");
    QTest::newRow("empty text ends after the word") << "C>qVorex Help setexptime" << ""
                                                    << QByteArray("qVorex>C @Help\n");
    QTest::newRow("line feed kept") << "C>qVorex Help Snap" << "a\n b" << QByteArray("qVorex>C @Help a\n b\n");
    // The accented letter becomes the single byte E9, and the character Latin-1 lacks becomes one
    // '?', not one for each of its three UTF-8 bytes.
    QTest::newRow("latin-1, ? for the rest") << "C>qVorex GetBaseName" << QString::fromUtf8("/d\xc3\xa9/\xe6\x97\xa5")
                                             << QByteArray("qVorex>C @GetBaseName /d\xe9/?\n");
    QTest::newRow("SetTime echoes its own word") << "C>qVorex SetTime 100" << "Ok:" << QByteArray("qVorex>C @SetTime Ok:\n");
}

void tst_SMsg::answerLine()
{
    QFETCH(QString, request);
    QFETCH(QString, text);
    SMsg msg;
    // parse fills the names and the command word that appear in the answer, so a parser failure
    // can fail this test too.
    msg.parse(request);
    QTEST(SMsg::answerLine(msg, text), "line");
}

void tst_SMsg::eventLine_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("plain") << "qVorex" << "ChangedIsBusy 1" << QByteArray("qVorex>System _ChangedIsBusy 1\n");
    QTest::newRow("leading _ dropped once") << "qVorex" << "_ChangedIsBusy 1" << QByteArray("qVorex>System _ChangedIsBusy 1\n");
    // One _ is taken off and one put on, so __x comes out as it went in; dropping both would give
    // _x.
    QTest::newRow("only one _ dropped") << "det2" << "__x" << QByteArray("det2>System __x\n");
}

void tst_SMsg::eventLine()
{
    QFETCH(QString, node);
    QFETCH(QString, text);
    QTEST(SMsg::eventLine(node, text), "line");
}

void tst_SMsg::tableRows()
{
    // Every id appears once, the end row closes the table, and the listing order is the row order.
    QSet<int> ids;
    for (int row = 0; row < CmdRows; ++row) {
        QVERIFY(qstrlen(cmdTable[row].name) > 0);
        QVERIFY(cmdTable[row].id >= 0 && cmdTable[row].id < UndefinedCmd);
        ids.insert(cmdTable[row].id);
        QVERIFY2(QString::fromLatin1(cmdTable[row].help).startsWith(QLatin1String(cmdTable[row].name)),
                 cmdTable[row].name);
    }
    // The loop has limited ids to 0 through UndefinedCmd - 1, and a repeated id would leave the
    // set smaller than the row count.
    QCOMPARE(ids.size(), CmdRows);
    QCOMPARE(qstrlen(cmdTable[CmdRows].name), uint(0));
    QCOMPARE(cmdTable[CmdRows].id, int(UndefinedCmd));
    QCOMPARE(qstrlen(cmdTable[CmdRows].help), uint(0));
}

void tst_SMsg::cmdIndexAndHelp_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("help");
    QTest::newRow("Help") << "Help" << 0 << 0 << "Help : Show list of commands or show help message of each command.";
    // Row and id are separate numbers: Raw sits in row 5 with id 36. cmdHelp takes the row, while
    // cmdIdOf returns the id.
    QTest::newRow("Raw is row 5") << "Raw" << 5 << 36 << "Raw [cmd] [prm] : Send Command and Paramenter to server.";
    QTest::newRow("SetStorageMode") << "SetStorageMode" << 20 << 21
                                    << "SetStorageMode [mode No.] : Set Storage Mode. 0:HDD, 1:MEM";
    QTest::newRow("GetAcqMode") << "GetAcqMode" << 23 << 24
                                << "GetAcqMode : Get Acq Mode. 0:Fix Time, 1:Start w Trig., 2:Cont. w. Trig, 3:Gated "
                                   "Trig. 4:Fix Time 2, 5:Cont. w. Trig 2";
    QTest::newRow("Snap, two lines") << "Snap" << 30 << 19
                                     << "Snap [exp time(msec)] [get Image After Snap (1/0)] : Get a snap shot image.\n"
                                        " [exp time] and [get image after snap] can be omitted. After snap, the number "
                                        "of frames are set to 1.";
    QTest::newRow("Monitor") << "Monitor" << 34 << 31 << "Monitor : Start monitor";
    QTest::newRow("SetTime") << "SetTime" << 37 << 37 << "SetTime [time(msec)] : Set exposure time.";
    QTest::newRow("GetValue last") << "GetValue" << 38 << 38
                                   << "GetValue : Return a value calculated from a latest image.";
    // An unknown word gives row -1, and cmdHelp must accept that -1 and return empty text.
    QTest::newRow("wrong case") << "help" << -1 << 39 << "";
    // The end row's name is empty too, so a search that ran on into it would return row 39 instead
    // of -1.
    QTest::newRow("empty word is not the end row") << "" << -1 << 39 << "";
    QTest::newRow("prefix") << "Get" << -1 << 39 << "";
}

void tst_SMsg::cmdIndexAndHelp()
{
    QFETCH(QString, name);
    QFETCH(int, row);
    QCOMPARE(cmdIndex(name), row);
    QTEST(cmdIdOf(name), "id");
    QTEST(cmdHelp(row), "help");
}

void tst_SMsg::helpAnswer_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("answer");
    // Names follow the row order with single blanks between them and none at the end; Raw comes
    // sixth although its id is 36.
    QTest::newRow("no words: the list")
        << QStringList()
        << "Help IsBusy GetState ClearError Restart Raw SetExpTime GetExpTime SetExpInterval GetExpInterval "
           "SetNumFrame GetNumFrame SetTempImgPath GetTempImgPath SetBaseName GetBaseName SetCoreName GetCoreName "
           "SetExt GetExt SetStorageMode GetStorageMode SetAcqMode GetAcqMode SetImageMode GetImageMode SetBinMode "
           "GetBinMode SetOutMode GetOutMode Snap GetImage StartAcq StopAcq Monitor SetThSetup GetThSetup SetTime "
           "GetValue";
    QTest::newRow("one word") << QStringList{"SetExpTime"} << "SetExpTime [time(msec)] : Set Exposure time.";
    QTest::newRow("wrong case") << QStringList{"setexptime"} << "";
    QTest::newRow("unknown") << QStringList{"Nothing"} << "";
    QTest::newRow("first word counts") << QStringList{"GetExt", "Snap"}
                                       << "GetExt : Get extention of file name to save the image got from server";
}

void tst_SMsg::helpAnswer()
{
    QFETCH(QStringList, words);
    // The :: is needed because the slot of the same name hides the free function inside the class.
    QTEST(::helpAnswer(words), "answer");
}

QTEST_APPLESS_MAIN(tst_SMsg)
#include "tst_smsg.moc"
