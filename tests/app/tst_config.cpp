/*
 * Checks how StartOptions::parse turns an argument list into a language flag and a configuration
 * file name, and how CfgFile reads keys from a file and converts text to numbers. The table-driven
 * tests come in pairs: Qt Test calls the function ending in _data first, then runs its partner
 * once per row, fetching the columns by name. The file rules go through a real file in a temporary
 * directory, so reading from disk is covered as well as parsing. The rows serve as the list of
 * accepted syntax, and a change to either parser should be matched by a row here.
 */
#include "CfgFile.h"
#include "StartOptions.h"

#include <QTemporaryDir>
#include <QtTest>

// Command-line options and configuration-file rules.
class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void commandLine_data();
    void commandLine();
    void fileRules_data();
    void fileRules();
    void missingFile();
    void ports_data();
    void ports();
};

void TestConfig::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("japanese");
    QTest::addColumn<QString>("file");

    QTest::newRow("none") << QStringList{} << true << "qVorex.cfg";
    QTest::newRow("-e") << QStringList{"-e"} << false << "qVorex.cfg";
    QTest::newRow("-e -j") << QStringList{"-e", "-j"} << true << "qVorex.cfg";
    // With both language options present the later one decides, so this row and the one above
    // differ only in order and expect opposite results.
    QTest::newRow("-j -e") << QStringList{"-j", "-e"} << false << "qVorex.cfg";
    QTest::newRow("-c file") << QStringList{"-c", "my.cfg"} << true << "my.cfg";
    QTest::newRow("-c last ignored") << QStringList{"-e", "-c"} << false << "qVorex.cfg";
    QTest::newRow("-C not an option") << QStringList{"-C", "x.cfg", "-E"} << true << "qVorex.cfg";
    // The argument after -c is taken as the file name even when it looks like an option, so -e
    // does not switch the language here.
    QTest::newRow("-c consumes -e") << QStringList{"-c", "-e"} << true << "-e";
    // An unknown word is skipped without ending the parse, and the second -c replaces a.cfg with
    // b.cfg.
    QTest::newRow("any order") << QStringList{"-c", "a.cfg", "junk", "-e", "-c", "b.cfg"} << false << "b.cfg";
}

void TestConfig::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(bool, japanese);
    QFETCH(QString, file);
    // The rows leave out the program name; adding it gives the list the shape of
    // QCoreApplication::arguments(), where it is the first element.
    args.prepend(QStringLiteral("qVorex"));
    const StartOptions o = StartOptions::parse(args);
    QCOMPARE(o.japanese, japanese);
    QCOMPARE(o.configFile, file);
}

void TestConfig::fileRules_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected"); // "<default>" when the default applies

    QTest::newRow("plain") << QByteArray("DATA_ROOT /data\n") << "DATA_ROOT" << "/data";
    QTest::newRow("lower-case key") << QByteArray("data_root /d\n") << "DATA_ROOT" << "/d";
    QTest::newRow("value case kept") << QByteArray("NAME_ON_CORVA MyNode\n") << "NAME_ON_CORVA" << "MyNode";
    QTest::newRow("blanks, tab, comment") << QByteArray("   VOREX_IP\t10.0.0.1   # the server\n")
                                          << "VOREX_IP" << "10.0.0.1";
    QTest::newRow("CR LF") << QByteArray("VOREX_IP host\r\n") << "VOREX_IP" << "host";
    // A key followed only by a comment is stored with an empty value, whereas in the next row a
    // key with nothing after it is not stored and the default applies.
    QTest::newRow("comment only value") << QByteArray("DATA_ROOT #nothing\n") << "DATA_ROOT" << "";
    QTest::newRow("key alone skipped") << QByteArray("DATA_ROOT\n") << "DATA_ROOT" << "<default>";
    QTest::newRow("comment line") << QByteArray("# DATA_ROOT /x\n") << "DATA_ROOT" << "<default>";
    // A hash starts a comment only at the beginning of a word, so this one stays in the value.
    QTest::newRow("hash inside word") << QByteArray("KEY_FILE_NAME a#b\n") << "KEY_FILE_NAME" << "a#b";
    QTest::newRow("last line wins") << QByteArray("MIN_EXP_TIME 4\nmin_exp_time 10\n") << "MIN_EXP_TIME" << "10";
    QTest::newRow("blank in path") << QByteArray("DATA_ROOT /my data\n") << "DATA_ROOT" << "/my";
    // Quotes are ordinary characters and stay in the value.
    QTest::newRow("quotes kept") << QByteArray("DATA_ROOT \"/d\"\n") << "DATA_ROOT" << "\"/d\"";
    QTest::newRow("empty file") << QByteArray() << "VOREX_IP" << "<default>";
    QTest::newRow("blank lines") << QByteArray("\n\n  \nVOREX_C_PORT 7000\n") << "VOREX_C_PORT" << "7000";
}

void TestConfig::fileRules()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("t.cfg");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(contents);
    // Closing flushes QFile's buffer, so the contents are on disk before CfgFile opens the same
    // path.
    f.close();
    const CfgFile cfg(path);
    // The marker default tells a missing key from one stored with an empty value.
    QCOMPARE(cfg.value(key, QStringLiteral("<default>")), expected);
}

void TestConfig::missingFile()
{
    // This must precede the constructor that prints the message, and the test fails if exactly
    // this text never appears.
    QTest::ignoreMessage(QtDebugMsg, "Can not open [/no/such/dir/qVorex.cfg]");
    const CfgFile cfg(QStringLiteral("/no/such/dir/qVorex.cfg"));
    QCOMPARE(cfg.value("VOREX_C_PORT", "60002"), QString("60002"));
    QCOMPARE(CfgFile::toInt(cfg.value("VOREX_C_PORT", "60002")), 60002);
}

void TestConfig::ports_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("decimal") << "6057" << 6057;
    // 0x17a9 is 4096 + 1792 + 160 + 9 = 6057, the same port as the decimal row.
    QTest::newRow("hex lower") << "0x17a9" << 6057;
    QTest::newRow("hex upper digits") << "0x17A9" << 6057;
    // Only a lower-case 0x prefix is accepted; text that is not a number gives 0, as the rows
    // below also show.
    QTest::newRow("upper X") << "0X17A9" << 0;
    QTest::newRow("letters") << "abc" << 0;
    QTest::newRow("empty") << "" << 0;
}

void TestConfig::ports()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(CfgFile::toPort(text), port);
}

QTEST_GUILESS_MAIN(TestConfig)
#include "tst_config.moc"
