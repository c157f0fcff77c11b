#ifndef E2E_TOOLPROCESS_H
#define E2E_TOOLPROCESS_H

#include "ChildProcess.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// One program of the station started as its own process. Its standard error goes to a log file
// that a failing test prints; a server's ready line is read from its standard output.
class ToolProcess
{
public:
    explicit ToolProcess(const QString &program, const QString &logPath = QString());
    void setLog(const QString &path) { logPath = path; }
    ~ToolProcess();
    ToolProcess(const ToolProcess &) = delete;
    ToolProcess &operator=(const ToolProcess &) = delete;

    // Starts the program and waits (bounded, event loop running) for a standard-output line that
    // matches ready; its captures are returned. Empty on failure.
    QStringList startAndWait(const QStringList &args, const QRegularExpression &ready, int timeoutMs = 20000);
    // Starts without waiting for anything; standard output also goes to the log.
    bool start(const QStringList &args, const QString &workDir = QString());
    bool running() const { return proc.state() == QProcess::Running; }
    // The process id while it runs (to send it a signal), else 0.
    qint64 pid() const { return proc.processId(); }
    // Ends the process at once (like a crash or a pulled plug) and reaps it.
    void kill();
    // The end of the log, for failure messages.
    QString logTail(int bytes = 4000) const;

private:
    QString program;
    QString logPath;
    ChildProcess proc;
};

#endif
