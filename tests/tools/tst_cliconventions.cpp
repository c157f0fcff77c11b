/*
 * Starts the built programs as child processes and checks how their command lines answer: version
 * and help on standard output with status 0, wrong usage of the tools on standard error with
 * status 2. Each child goes through run(), which hands its exit status and both outputs back in
 * one Run. Another test holds the qVorex help and manual page against the keys of the example
 * configuration, and the last one calls StartOptions::parse() directly, with no child. The tests
 * share no state, so their order does not matter.
 */
#include "QVorexVersion.h"
#include "StartOptions.h"

#include <QFileInfo>
#include <QProcess>
#include <QtTest>

namespace {

// A status of -1 means that the program did not start, ran out of time or crashed, so a comparison
// with 0 or 2 fails in those cases.
struct Run
{
    int status = -1;
    QByteArray out, err;
};

// Runs a program on a platform that does not exist: a program that made its application object
// (and so would open windows) cannot start there.
Run run(const QString &program, const QStringList &args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set in the child's environment only; the test process keeps its own.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    env.remove(QStringLiteral("DISPLAY"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // Also false when the program cannot be started at all; kill() then has nothing to do and the
    // default Run goes back, with empty outputs.
    if (!p.waitForFinished(30000)) {
        p.kill();
        // Waits for the killed child to end, so that p is not destroyed while its process still
        // runs.
        p.waitForFinished();
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is turned into -1.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot with a partner named _data
// runs once for each row the partner adds; the others run once.
class TestCliConventions : public QObject
{
    Q_OBJECT

private slots:
    void versionAndHelp_data();
    void versionAndHelp();
    void commandHelp_data();
    void commandHelp();
    void wrongUsageIsStatusTwo_data();
    void wrongUsageIsStatusTwo();
    void qvorexHelpNamesOptionsAndKeys();
    void qvorexHelpAndManualNameEveryExampleKey();
    void qvorexOptionsBesideHelp_data();
    void qvorexOptionsBesideHelp();
};

// The paths are string literals defined by the build. The name is held apart from the path because
// the output must show the bare name.
void TestCliConventions::versionAndHelp_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("name");
    QTest::newRow("qVorex") << QStringLiteral(QVOREX_PATH) << "qVorex";
    QTest::newRow("vorex-sim") << QStringLiteral(VOREX_SIM_PATH) << "vorex-sim";
    QTest::newRow("corva-server") << QStringLiteral(CORVA_SERVER_PATH) << "corva-server";
    QTest::newRow("corva-cli") << QStringLiteral(CORVA_CLI_PATH) << "corva-cli";
    QTest::newRow("vorex-img") << QStringLiteral(VOREX_IMG_PATH) << "vorex-img";
}

void TestCliConventions::versionAndHelp()
{
    QFETCH(QString, program);
    QFETCH(QString, name);
    const Run v = run(program, {"--version"});
    QCOMPARE(v.status, 0);
    // The whole output is compared: name, one blank, version, newline. An extra line or a missing
    // newline fails.
    QCOMPARE(v.out, QByteArray(name.toLatin1() + ' ' + QVOREX_VERSION + '\n'));
    QVERIFY(v.err.isEmpty());

    const Run h = run(program, {"--help"});
    QCOMPARE(h.status, 0);
    // The blank after the name makes the match end with the whole name: for vorex-sim, a start
    // like "Usage: vorex-simulator" would fail.
    QVERIFY2(h.out.startsWith("Usage: " + name.toLatin1() + ' '), h.out.left(200).constData());
    // The usage names the program, never the folder it was started from.
    QVERIFY(!h.out.contains(QFileInfo(program).absolutePath().toLocal8Bit()));
    QVERIFY(h.out.contains("--version"));

    // Qt's second help option too: it never starts the program.
    if (name != QLatin1String("qVorex") && name != QLatin1String("vorex-img")) {
        const Run all = run(program, {"--help-all"});
        QCOMPARE(all.status, 0);
        QVERIFY(all.out.startsWith("Usage: " + name.toLatin1() + ' '));
    }
}

// Each command of vorex-img answers --help as the program does.
void TestCliConventions::commandHelp_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("info") << QStringList{"info", "--help"};
    QTest::newRow("convert") << QStringList{"convert", "--help"};
    // The same command without --help, --out and with a file is wrong usage (status 2) in
    // wrongUsageIsStatusTwo; here --help must win although the command is incomplete.
    QTest::newRow("convert --to h5") << QStringList{"convert", "--to", "h5", "--help"};
}

void TestCliConventions::commandHelp()
{
    QFETCH(QStringList, args);
    const Run r = run(QStringLiteral(VOREX_IMG_PATH), args);
    QCOMPARE(r.status, 0);
    QVERIFY2(r.out.startsWith("Usage: vorex-img "), r.out.left(200).constData());
    QVERIFY(r.err.isEmpty());
}

// Each row holds one mistake: an unknown option, a value that is no number, a superfluous or
// missing word. Only the option may be wrong in "corva-cli option", so a target and a command
// follow it.
void TestCliConventions::wrongUsageIsStatusTwo_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::newRow("vorex-sim option") << QStringLiteral(VOREX_SIM_PATH) << QStringList{"--no-such-option"};
    QTest::newRow("vorex-sim value") << QStringLiteral(VOREX_SIM_PATH) << QStringList{"--width", "wide"};
    QTest::newRow("corva-server option") << QStringLiteral(CORVA_SERVER_PATH) << QStringList{"--no-such-option"};
    QTest::newRow("corva-server argument") << QStringLiteral(CORVA_SERVER_PATH) << QStringList{"extra"};
    QTest::newRow("corva-cli option") << QStringLiteral(CORVA_CLI_PATH) << QStringList{"--no-such-option", "qVorex", "IsBusy"};
    QTest::newRow("corva-cli value without option") << QStringLiteral(CORVA_CLI_PATH) << QStringList{"qVorex", "--port"};
    QTest::newRow("corva-cli target alone") << QStringLiteral(CORVA_CLI_PATH) << QStringList{"qVorex"};
    QTest::newRow("corva-cli bad port") << QStringLiteral(CORVA_CLI_PATH) << QStringList{"--port", "x", "qVorex", "IsBusy"};
    QTest::newRow("vorex-img command") << QStringLiteral(VOREX_IMG_PATH) << QStringList{"no-such-command"};
    // No x.img is created for this row: the missing --out has to give status 2, whatever the state
    // of the file.
    QTest::newRow("vorex-img h5 without --out") << QStringLiteral(VOREX_IMG_PATH) << QStringList{"convert", "--to", "h5", "x.img"};
}

void TestCliConventions::wrongUsageIsStatusTwo()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    const Run r = run(program, args);
    QCOMPARE(r.status, 2);
    // Errors belong on standard error alone, so a script reading standard output never takes a
    // message for a result.
    QVERIFY(r.out.isEmpty());
    QVERIFY(!r.err.isEmpty());
    QVERIFY2(!r.err.contains(QFileInfo(program).absolutePath().toLocal8Bit()), r.err.constData());
}

void TestCliConventions::qvorexHelpNamesOptionsAndKeys()
{
    // --help stands between other options on purpose: it has to be found after -e and before Qt's
    // -platform with its value.
    const Run r = run(QStringLiteral(QVOREX_PATH), {"-e", "--help", "-platform", "offscreen"});
    QCOMPARE(r.status, 0);
    for (const char *word : {"-j ", "-e ", "-c FILE", "DATA_ROOT", "MIN_EXP_TIME", "VOREX_D_PORT", "VOREX_C_PORT",
                             "VOREX_IP", "CORVA_IP", "CORVA_PORT", "KEY_FILE_NAME", "NAME_ON_CORVA",
                             "VOREX_RECONNECT_SEC", "CORVA_RECONNECT_SEC", "HDF5_STACK"})
        QVERIFY2(r.out.contains(word), word);
    // Without --help the same start needs the platform: the help came before any window.
    const Run started = run(QStringLiteral(QVOREX_PATH), {"-e", "-c", "/nonexistent/qVorex.cfg"});
    // Any status but 0 will do: Qt aborts when it finds no platform plugin, and run() reports that
    // as -1.
    QVERIFY(started.status != 0);
}

// The installed example file holds every key the program reads (some commented out, as
// "# KEY value"); --help and the manual page must list each of them too.
void TestCliConventions::qvorexHelpAndManualNameEveryExampleKey()
{
    QFile example(QStringLiteral(QVOREX_SOURCE_DIR "/packaging/qVorex.cfg.example"));
    QVERIFY2(example.open(QIODevice::ReadOnly | QIODevice::Text), qPrintable(example.fileName()));
    // Takes an optional "#", an optional blank, then a capitalised word of four or more characters
    // followed by white space. "# DATA_ROOT /x" gives DATA_ROOT, while "# Note" fails at its small
    // letters. A key alone on its line matches too, since readLine() keeps the newline.
    const QRegularExpression keyLine(QStringLiteral("^#? ?([A-Z][A-Z0-9_]{3,})\\s"));
    QStringList keys;
    while (!example.atEnd()) {
        const QRegularExpressionMatch m = keyLine.match(QString::fromLatin1(example.readLine()));
        if (m.hasMatch())
            keys << m.captured(1);
    }
    // Guards against an empty check: if the layout of the example changed and no key matched, the
    // loop below would find nothing missing and pass.
    QVERIFY2(keys.size() > 20, qPrintable(keys.join(' ')));
    QFile manual(QStringLiteral(QVOREX_SOURCE_DIR "/packaging/man/qVorex.1"));
    QVERIFY(manual.open(QIODevice::ReadOnly));
    const QByteArray page = manual.readAll();
    const Run r = run(QStringLiteral(QVOREX_PATH), {"-e", "--help"});
    QCOMPARE(r.status, 0);
    // Collected rather than checked one by one, so that a single failure names every gap.
    QStringList missing;
    for (const QString &key : keys) {
        // Every key line of the help starts with the key and keeps a blank before its default.
        if (!r.out.contains("\n  " + key.toLatin1() + ' '))
            missing << key + " (--help)";
        // The underscore counts as a word character, so CORVA_PORT is not found inside
        // MY_CORVA_PORT. A letter directly before the key hides it as well: "\fBCORVA_PORT" in the
        // manual source does not match, ".B CORVA_PORT" does.
        if (!QRegularExpression(QStringLiteral("\\b%1\\b").arg(key)).match(QString::fromLatin1(page)).hasMatch())
            missing << key + " (qVorex.1)";
    }
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
}

void TestCliConventions::qvorexOptionsBesideHelp_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::addColumn<QString>("config");
    // Without -c the configuration file is expected to be qVorex.cfg, so the rows without it
    // repeat that name.
    QTest::newRow("help") << QStringList{"--help"} << true << false << "qVorex.cfg";
    QTest::newRow("short help") << QStringList{"-h"} << true << false << "qVorex.cfg";
    QTest::newRow("version after Qt's option") << QStringList{"-platform", "offscreen", "--version"} << false << true
                                               << "qVorex.cfg";
    // The word after -c is the file name, whatever it looks like.
    QTest::newRow("file named --help") << QStringList{"-c", "--help"} << false << false << "--help";
    QTest::newRow("upper case is no option") << QStringList{"--HELP", "-V"} << false << false << "qVorex.cfg";
}

void TestCliConventions::qvorexOptionsBesideHelp()
{
    QFETCH(QStringList, args);
    QFETCH(bool, help);
    QFETCH(bool, version);
    QFETCH(QString, config);
    // The first element takes the place of the program name, as in argv; the options under test
    // start after it.
    const StartOptions o = StartOptions::parse(QStringList{"qVorex"} + args);
    QCOMPARE(o.help, help);
    QCOMPARE(o.version, version);
    QCOMPARE(o.configFile, config);
}

// The test makes no windows itself, so it runs without a display.
QTEST_GUILESS_MAIN(TestCliConventions)
#include "tst_cliconventions.moc"
