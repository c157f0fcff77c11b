#include "BusCli.h"

#include "ChildProcess.h"

#include <QDeadlineTimer>
#include <QTest>

BusCli::BusCli(const QString &program, const QString &name, const QString &keyBase)
    : program(program), name(name), keyBase(keyBase)
{
}

BusCli::Result BusCli::ask(const QStringList &words, double answerSeconds) const
{
    // "--" so that parameters such as -1 reach the node instead of the option parser.
    ChildProcess proc;
    start(proc, QStringList{QStringLiteral("--")} + words, QByteArray(), answerSeconds);
    return finish(proc, answerSeconds);
}

BusCli::Result BusCli::askLines(const QStringList &lines, double answerSeconds) const
{
    ChildProcess proc;
    start(proc, lines, answerSeconds);
    return finish(proc, answerSeconds);
}

bool BusCli::start(QProcess &proc, const QStringList &lines, double answerSeconds) const
{
    // The last line gets a newline too; an empty list still sends one bare newline.
    return start(proc, {}, (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toLocal8Bit(), answerSeconds);
}

bool BusCli::start(QProcess &proc, const QStringList &args, const QByteArray &input, double answerSeconds) const
{
    proc.start(program, QStringList{QStringLiteral("--host"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
                                    QString::number(port), QStringLiteral("--name"), name, QStringLiteral("--key-file"),
                                    keyBase, QStringLiteral("--timeout"), QString::number(answerSeconds)}
                            + args);
    if (!proc.waitForStarted(20000))
        return false;
    proc.write(input);
    // Signals end of input once the pending bytes are written, so a client reading to the end can
    // stop.
    proc.closeWriteChannel();
    return true;
}

BusCli::Result BusCli::finish(QProcess &proc, double answerSeconds)
{
    Result r;
    if (proc.state() == QProcess::NotRunning && proc.error() == QProcess::FailedToStart) {
        r.err = proc.errorString();
        return r;
    }
    // corva-cli bounds every wait itself; this bound only catches a hung client.
    QDeadlineTimer deadline(qint64(answerSeconds * 1000) * 4 + 30000);
    // With answerSeconds 2 the limit is 2000 * 4 + 30000 = 38000 ms. qWait keeps this thread's
    // events running meanwhile, which a blocking waitForFinished would not.
    while (proc.state() != QProcess::NotRunning && !deadline.hasExpired())
        QTest::qWait(5);
    if (proc.state() != QProcess::NotRunning) {
        proc.kill();
        proc.waitForFinished(5000);
        r.err = QStringLiteral("corva-cli did not end");
        return r;
    }
    r.out = QString::fromLocal8Bit(proc.readAllStandardOutput());
    // Drops one newline only: "a\n\n" becomes "a\n".
    if (r.out.endsWith(QLatin1Char('\n')))
        r.out.chop(1);
    r.err = QString::fromLocal8Bit(proc.readAllStandardError());
    // After a crash exitCode() is not meaningful, hence -1.
    r.exitCode = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
    return r;
}
