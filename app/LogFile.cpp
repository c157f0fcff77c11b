/*
 * Appends lines to a log file through a descriptor that is compared with the file's name before
 * each line. Both public write calls end in writeBytes, which holds the mutex over that check and
 * the whole write. While an instance is installed, Qt's messages also reach it through a file-wide
 * pointer, and the handler then passes them to the handler that was there before.
 */
#include "LogFile.h"

#include <QDateTime>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Atomic because Qt calls the handler on whichever thread logs the message.
std::atomic<LogFile *> installed{nullptr};
QtMessageHandler previous = nullptr;

const char *levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "";
    case QtInfoMsg: return "";
    case QtWarningMsg: return "Warning: ";
    case QtCriticalMsg: return "Critical: ";
    case QtFatalMsg: return "Fatal: ";
    }
    return "";
}

void handler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (LogFile *log = installed.load())
        log->write(QLatin1String(levelWord(type)) + msg);
    if (previous)
        previous(type, context, msg);
}

} // namespace

LogFile::LogFile(const QString &path) : filePath(path), nativePath(QFile::encodeName(path))
{
    // reopenIfMoved expects the mutex to be held. Opening here lets error() report an unusable
    // path before the first line is written.
    std::lock_guard<std::mutex> lock(mutex);
    reopenIfMoved();
}

LogFile::~LogFile()
{
    // Clears the file-wide pointer first, or a later message would reach a destroyed object.
    uninstallMessageHandler();
    if (fd >= 0)
        ::close(fd);
}

QString LogFile::error() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return lastError;
}

QString LogFile::stamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz : "));
}

void LogFile::writeStamped(const QString &line)
{
    QByteArray bytes = line.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    writeBytes(bytes);
}

void LogFile::write(const QString &line)
{
    writeStamped(stamp() + line);
}

// The name is looked up before every line: cheap beside the write, and the only way to notice a
// rotation that moved the file away.
bool LogFile::reopenIfMoved()
{
    struct stat byName, open;
    // Device and inode together identify a file, so a renamed, deleted or replaced log fails this
    // test even though the old descriptor still works.
    if (fd >= 0 && ::stat(nativePath.constData(), &byName) == 0 && ::fstat(fd, &open) == 0
        && byName.st_dev == open.st_dev && byName.st_ino == open.st_ino)
        return true;
    if (fd >= 0)
        ::close(fd);
    fd = ::open(nativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    // A successful open also clears the reason left by an earlier failure.
    lastError = fd < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : QString();
    return fd >= 0;
}

void LogFile::writeBytes(const QByteArray &bytes)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The line is dropped here, but the next one tries to open the file again.
    if (!reopenIfMoved())
        return;
    // One write per line with O_APPEND: whole lines, also beside another writer of the file.
    for (qint64 done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        // An interrupted write has written nothing, so it is repeated; a short one goes on from
        // done.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            lastError = QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        done += n;
    }
}

void LogFile::installMessageHandler()
{
    if (handlerInstalled)
        return;
    installed.store(this);
    previous = qInstallMessageHandler(handler);
    handlerInstalled = true;
}

void LogFile::uninstallMessageHandler()
{
    if (!handlerInstalled)
        return;
    qInstallMessageHandler(previous);
    previous = nullptr;
    installed.store(nullptr);
    handlerInstalled = false;
}
