/*
 * Saves image bytes on one background writer so that the caller seldom waits for the disk. save()
 * queues a job, run() takes the jobs in order, write() puts each on the disk and files a result,
 * and deliver() then updates the lists and emits the signals on this object's thread. A failed
 * image stays in memory and is queued again by a timer until it is saved. m_mutex guards the
 * queue, the results, the spare buffer and the byte counts. The pending, kept and reported lists
 * are used without it, so the public calls that touch them belong to this object's thread.
 */
#include "ImgSaver.h"

#include "Parallel.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemReason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// A hidden name beside the target that no other writer uses.
QString sideName(const QString &path)
{
    // The process id keeps programs apart and the counter keeps calls within one program apart:
    // a_001.img may get .a_001.img.4711.0.part. The name stays in the target's folder because
    // neither a rename nor a hard link can cross file systems.
    static std::atomic<unsigned> counter{0};
    const QFileInfo info(path);
    return info.path() + QStringLiteral("/.") + info.fileName()
           + QStringLiteral(".%1.%2.part").arg(::getpid()).arg(counter.fetch_add(1));
}

// Gives the complete side file the name, never replacing a file of that name: EEXIST when taken.
int linkNoReplace(const QByteArray &from, const QByteArray &to)
{
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // These two codes mean that the kernel or the file system does not know the flag, so link() is
    // tried. Any other code, EEXIST included, is the answer itself.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
#endif
    // Where renaming cannot refuse to replace: a second name, then the side name goes.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    return errno;
}

} // namespace

ImgSaver::ImgSaver(QObject *parent) : QObject(parent)
{
    // One shot only: deliver() starts the timer again after a failure, so it does not run while
    // nothing is kept.
    m_retry.setSingleShot(true);
    m_retry.setInterval(defaultRetryMsec);
    connect(&m_retry, &QTimer::timeout, this, &ImgSaver::retryNow);
    // Set before the thread starts, so this write needs no lock; later run() clears it under the
    // lock.
    m_writerRunning = true;
    if (!Parallel::startLong([this] { run(); })) {
        // Without a writer thread each image is written inside save(), and the destructor has no
        // thread to wait for.
        m_writerRunning = false;
        m_inline = true;
    }
}

// Waits until every queued image has been tried, then ends the writer and waits until it has left
// run(), which uses the members until then. Images already kept after a failure get no further
// attempt here.
ImgSaver::~ImgSaver()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_busy == 0; });
        m_ending = true;
    }
    m_wake.notify_all();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return !m_writerRunning; });
}

void ImgSaver::setMaxQueuedBytes(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxQueuedBytes = bytes;
}

void ImgSaver::setRetryMsec(int msec)
{
    m_retry.setInterval(msec);
}

void ImgSaver::save(const QString &path, const QByteArray &bytes)
{
    // A count, not a flag: the same path may be queued twice, and it stays pending until both
    // results are delivered.
    ++m_pending[path];
    enqueue(Job{path, bytes});
}

void ImgSaver::enqueue(Job job)
{
    if (m_inline) {
        write(std::move(job));
        // Delivered from the event loop here too, so no signal is emitted from within save().
        QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // One image always fits, however large, so that nothing waits for ever.
        m_done.wait(lock, [this] { return m_busy == 0 || m_queuedBytes < m_maxQueuedBytes; });
        // The limit is tested before the job is added, so the total may pass it by one image: with
        // a limit of 100 and 90 queued, a job of 20 is let in, and the next one waits until the
        // total is below 100 again.
        m_queuedBytes += job.bytes.size();
        m_jobs.push_back(std::move(job));
        ++m_busy;
    }
    m_wake.notify_one();
}

QByteArray ImgSaver::takeSpare()
{
    // The buffer is handed over, not shared: a second call returns an empty array until another
    // written image has left its buffer.
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_spare, QByteArray());
}

bool ImgSaver::isPending(const QString &path) const
{
    // True from save() until deliver() has handled the result. An image that failed then counts as
    // kept, until a retry makes it pending again.
    return m_pending.contains(path);
}

QStringList ImgSaver::pendingPaths() const
{
    QStringList paths = m_pending.keys();
    for (const Kept &k : m_kept)
        paths << k.job.path;
    return paths;
}

QList<ImgSaver::Unsaved> ImgSaver::unsaved() const
{
    QList<Unsaved> out;
    for (const Kept &k : m_kept)
        out.append(Unsaved{k.job.path, k.reason});
    return out;
}

bool ImgSaver::isKept(const QString &path) const
{
    for (const Kept &k : m_kept) {
        if (k.job.path == path)
            return true;
    }
    return false;
}

bool ImgSaver::full() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Kept images count here but not in the wait in enqueue(), so failures alone never block
    // save(); a caller that wants to bound the memory has to ask this.
    return m_queuedBytes + m_keptBytes >= m_maxQueuedBytes;
}

void ImgSaver::retryNow()
{
    m_retry.stop();
    std::deque<Kept> again;
    // The list is emptied first, as images that fail again come back to it through deliver().
    again.swap(m_kept);
    qint64 bytes = 0;
    for (const Kept &k : again)
        bytes += k.job.bytes.size();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken off before enqueue() adds the same bytes to the queued total, or they would count
        // twice.
        m_keptBytes -= bytes;
    }
    for (Kept &k : again) {
        ++m_pending[k.job.path];
        enqueue(std::move(k.job));
    }
}

QStringList ImgSaver::saveUnsavedTo(const QString &folder)
{
    QStringList lines;
    std::deque<Kept> left;
    for (Kept &k : m_kept) {
        const QString target = QDir(folder).filePath(QFileInfo(k.job.path).fileName());
        QString written, error;
        // Written on the calling thread. The name may differ from the target when that is taken,
        // so the line reports the one really used.
        if (writeNew(target, k.job.bytes.constData(), k.job.bytes.size(), &written, &error)) {
            lines << QStringLiteral("%1 -> %2").arg(k.job.path, written);
            m_reported.remove(k.job.path);
        } else {
            lines << QStringLiteral("%1: %2").arg(k.job.path, error);
            left.push_back(std::move(k));
        }
    }
    qint64 gone = 0;
    for (const Kept &k : m_kept)
        gone += k.job.bytes.size();
    for (const Kept &k : left)
        gone -= k.job.bytes.size();
    m_kept.swap(left);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keptBytes -= gone;
    return lines;
}

void ImgSaver::waitForAll()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_busy == 0; });
    }
    // Called directly, so the signals are out before this returns; the calls already posted by the
    // writer then find no results. Kept images are not waited for.
    deliver();
}

void ImgSaver::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
            // Reached only when ending, and only once the queue is empty, so the jobs still queued
            // are written first.
            if (m_jobs.empty()) {
                // Told under the lock: once it is released the destructor may end this saver.
                m_writerRunning = false;
                m_done.notify_all();
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // Runs without the lock, so save() can queue more images during a slow write.
        write(std::move(job));
        m_done.notify_all();
        QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

// Writes one job and files its result; on the writer, or inline when there is none.
void ImgSaver::write(Job job)
{
    Result result;
    result.ok = writeNew(job.path, job.bytes.constData(), job.bytes.size(), &result.written, &result.error);
    // Taken now because the bytes are released below, while the totals still need their size.
    const qint64 size = job.bytes.size();
    QByteArray gone;
    if (result.ok) {
        // Kept for the next image when no one else holds it; a buffer reserved for its image keeps
        // its capacity when emptied.
        if (job.bytes.isDetached() && job.bytes.capacity() > 0) {
            job.bytes.resize(0);
            gone = std::move(job.bytes);
        }
        job.bytes = QByteArray();
    }
    result.job = std::move(job);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The larger buffer stays as the spare; the smaller one ends up in gone.
        if (gone.capacity() > m_spare.capacity())
            std::swap(m_spare, gone);
        if (!result.ok)
            m_keptBytes += size; // kept from now on, so full() never misses it
        // Filed under the same lock that lowers m_busy, so whoever sees zero there also finds
        // every result.
        m_results.push_back(std::move(result));
        // An inline job was never added to these totals by enqueue().
        if (!m_inline) {
            m_queuedBytes -= size;
            --m_busy;
        }
    }
    gone = QByteArray(); // an older spare goes here, outside the lock
}

void ImgSaver::deliver()
{
    std::deque<Result> results;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Swapped out so that the signals are emitted without the lock; a slot may call save(),
        // which takes it.
        results.swap(m_results);
    }
    for (Result &r : results) {
        const QString path = r.job.path;
        auto it = m_pending.find(path);
        if (it != m_pending.end() && --it.value() <= 0)
            m_pending.erase(it);
        if (r.ok) {
            m_reported.remove(path);
            if (r.written != path)
                emit savedAs(path, r.written);
            emit saved(path);
            continue;
        }
        m_kept.push_back(Kept{std::move(r.job), r.error});
        // Later failures do not push back a retry that is already due.
        if (!m_retry.isActive())
            m_retry.start();
        // A retry that fails as the attempt before it did is not reported again.
        QString &before = m_reported[path];
        // A path without an earlier failure starts with an empty text, so its first reason is
        // reported.
        if (before != r.error) {
            before = r.error;
            emit failed(path, r.error);
        }
    }
}

bool ImgSaver::writeBytes(const QString &path, const char *data, qint64 size, QString *error)
{
    // Unlike writeNew(), this replaces an existing file, and only at commit(); until then the old
    // one stays.
    QSaveFile file(path);
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const qint64 written = file.write(data, size);
    if (written != size) {
        const QString reason = written < 0 ? file.errorString()
                                           : QStringLiteral("%1 of %2 bytes written, %3")
                                                 .arg(written)
                                                 .arg(size)
                                                 .arg(file.errorString());
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

QString ImgSaver::nextNumberName(const QString &path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    // The lazy first part and the digit-free tail make the middle group the whole last run of
    // digits: in run2_0099.img it is 0099.
    static const QRegularExpression lastNumber(QStringLiteral("^(.*?)(\\d+)(\\D*)$"));
    const QRegularExpressionMatch m = lastNumber.match(name);
    QString next;
    if (m.hasMatch()) {
        const QString digits = m.captured(2);
        const QString grown = QString::number(digits.toULongLong() + 1);
        // Padded to the old width, and wider when the number outgrows it: 0099 becomes 0100, 999
        // becomes 1000.
        next = m.captured(1) + (grown.size() < digits.size() ? grown.rightJustified(digits.size(), QLatin1Char('0')) : grown)
               + m.captured(3);
    } else {
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        // dark.img becomes dark-1.img, which the number rule then turns into dark-2.img. A dot in
        // first place does not start a suffix, so .img becomes .img-1.
        next = dot > 0 ? name.left(dot) + QStringLiteral("-1") + name.mid(dot) : name + QStringLiteral("-1");
    }
    return info.path() + QLatin1Char('/') + next;
}

bool ImgSaver::writeNew(const QString &path, const char *data, qint64 size, QString *written, QString *error)
{
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    const QString side = sideName(path);
    const QByteArray sideBytes = QFile::encodeName(side);
    // O_EXCL refuses a name that already exists, so the file written and later unlinked is one
    // made here.
    const int fd = ::open(sideBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail(systemReason(errno));
    const auto abandon = [&](int err) {
        ::close(fd);
        ::unlink(sideBytes.constData());
        return fail(systemReason(err));
    };
    for (qint64 done = 0; done < size;) {
        // One call may take fewer bytes than asked, so the loop goes on from where it stopped.
        // Each call asks for at most 1 GiB: 2.5 GiB needs at least three.
        const ssize_t n = ::write(fd, data + done, size_t(std::min<qint64>(size - done, qint64(1) << 30)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return abandon(errno);
        }
        // No progress and no error would repeat for ever, so it ends as an I/O error.
        if (n == 0)
            return abandon(EIO);
        done += n;
    }
    // On the disk before it has a name: a file under its final name is always whole.
    if (::fdatasync(fd) != 0 && errno != EINVAL)
        return abandon(errno);
    // Some file systems report a failed write only here. The descriptor must not be closed a
    // second time, so abandon() is not used.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(sideBytes.constData());
        return fail(systemReason(err));
    }
    QString target = path;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        // Taking the name and testing that it is free are one step, so two writers cannot both get
        // it; the one that loses goes on to the next number.
        const int err = linkNoReplace(sideBytes, QFile::encodeName(target));
        if (err == 0) {
            if (written)
                *written = target;
            return true;
        }
        if (err != EEXIST) {
            ::unlink(sideBytes.constData());
            return fail(systemReason(err));
        }
        target = nextNumberName(target);
    }
    ::unlink(sideBytes.constData());
    return fail(systemReason(EEXIST));
}
