#ifndef QVOREX_LOGFILE_H
#define QVOREX_LOGFILE_H

#include <QByteArray>
#include <QString>

#include <mutex>

// The station's record on disk (LOG_FILE): lines appended, each with its time stamp, to a file
// that log rotation may move away at any time: when the name no longer leads to the file written
// (moved or deleted), the next line opens it anew. Any thread may write; lines never interleave.
// While it is installed, the program's debug output (qDebug, qWarning, ...) goes there too, and on
// to wherever it went before.
class LogFile
{
public:
    explicit LogFile(const QString &path);
    ~LogFile();
    LogFile(const LogFile &) = delete;
    LogFile &operator=(const LogFile &) = delete;

    QString path() const { return filePath; }
    // Empty while lines can be written; else why not (the last attempt's system reason).
    QString error() const;

    // A line that carries its own time stamp already (the panel's log).
    void writeStamped(const QString &line);
    // A line stamped now, as the panel stamps its own: "yyyy/MM/dd hh:mm:ss.zzz : ".
    void write(const QString &line);

    // Sends the debug output here as well, until uninstalled (or destroyed).
    void installMessageHandler();
    void uninstallMessageHandler();

    static QString stamp();

private:
    void writeBytes(const QByteArray &bytes);
    bool reopenIfMoved();

    const QString filePath;
    const QByteArray nativePath;
    mutable std::mutex mutex;
    int fd = -1;
    QString lastError;
    bool handlerInstalled = false;
};

#endif
