/*
 * Runs one external program at a time and keeps its output for diagnosis. Both ways of starting
 * end the earlier process first, so one object serves for restarts. startAndWait() keeps standard
 * output separate to find the ready line in it, while start() merges both streams into the log.
 * The log is opened for appending, so output from before a restart is kept.
 */
#include "ToolProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTest>

ToolProcess::ToolProcess(const QString &program, const QString &logPath)
    : program(program), logPath(logPath)
{
}

ToolProcess::~ToolProcess()
{
    kill();
}

QStringList ToolProcess::startAndWait(const QStringList &args, const QRegularExpression &ready, int timeoutMs)
{
    kill();
    proc.setProcessChannelMode(QProcess::SeparateChannels);
    proc.setStandardErrorFile(logPath, QIODevice::Append);
    proc.start(program, args);
    if (!proc.waitForStarted(timeoutMs))
        return {};
    QDeadlineTimer deadline(timeoutMs);
    // A program that exits early ends the wait without using up the time-out.
    while (!deadline.hasExpired() && proc.state() == QProcess::Running) {
        while (proc.canReadLine()) {
            const QString line = QString::fromLocal8Bit(proc.readLine()).trimmed();
            const QRegularExpressionMatch m = ready.match(line);
            if (m.hasMatch()) {
                QStringList caps = m.capturedTexts();
                // Entry 0 is the whole match and is dropped; a pattern without groups returns the
                // line instead, so an empty list means failure.
                caps.removeFirst();
                return caps.isEmpty() ? QStringList{line} : caps;
            }
        }
        QTest::qWait(5);
    }
    return {};
}

bool ToolProcess::start(const QStringList &args, const QString &workDir)
{
    kill();
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.setStandardOutputFile(logPath, QIODevice::Append);
    if (!workDir.isEmpty())
        proc.setWorkingDirectory(workDir);
    proc.start(program, args);
    return proc.waitForStarted(20000);
}

void ToolProcess::kill()
{
    if (proc.state() == QProcess::NotRunning)
        return;
    proc.kill();
    // QProcess has to see the old process finished before it can start another.
    proc.waitForFinished(10000);
}

QString ToolProcess::logTail(int bytes) const
{
    QString state;
    if (proc.state() == QProcess::Running)
        state = QStringLiteral("running");
    else if (proc.exitStatus() == QProcess::CrashExit)
        state = QStringLiteral("crashed (%1)").arg(proc.errorString());
    else
        state = QStringLiteral("exited with status %1").arg(proc.exitCode());
    QFile file(logPath);
    if (!file.open(QIODevice::ReadOnly))
        return state + QStringLiteral("; no log");
    // For a log of 10000 bytes and a limit of 4000, reading begins at offset 6000.
    if (file.size() > bytes)
        file.seek(file.size() - bytes);
    return state + QStringLiteral("; log:\n") + QString::fromLocal8Bit(file.readAll());
}
