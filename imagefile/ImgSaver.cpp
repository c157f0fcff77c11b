/*
 * Passes each image from save() through a locked queue to a worker thread, which writes it and
 * stores a result. A queued call then runs deliver() on this object's thread, where names are
 * counted down and the signals sent. The mutex guards the queues, counters and spare buffer.
 * m_pending is used without it, so save(), the pending queries and waitForAll() belong on the
 * object's own thread.
 */
#include "ImgSaver.h"

#include <QSaveFile>

#include <utility>

// m_thread is declared last, so everything run() uses is constructed before the thread starts.
ImgSaver::ImgSaver(QObject *parent)
    : QObject(parent)
    , m_thread([this] { run(); })
{
}

// Does not deliver: queued deliver() calls are dropped with the object, so a caller that needs the
// last results calls waitForAll() first.
ImgSaver::~ImgSaver()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_busy == 0; });
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void ImgSaver::setMaxQueuedBytes(qint64 bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxQueuedBytes = bytes;
}

void ImgSaver::save(const QString &path, const QByteArray &bytes)
{
    // A count, not a flag: a path saved twice stays pending until both results are delivered.
    ++m_pending[path];
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // One image always fits, however large, so that nothing waits for ever.
        m_done.wait(lock, [this] { return m_busy == 0 || m_queuedBytes < m_maxQueuedBytes; });
        // The limit is tested before this image is added, so the total can pass it by one image:
        // 500 MiB queued under a limit of 512 still admits 16 more.
        m_jobs.push_back(Job{path, bytes});
        m_queuedBytes += bytes.size();
        ++m_busy;
    }
    m_wake.notify_one();
}

QByteArray ImgSaver::takeSpare()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_spare, QByteArray());
}

bool ImgSaver::isPending(const QString &path) const
{
    return m_pending.contains(path);
}

QStringList ImgSaver::pendingPaths() const
{
    return m_pending.keys();
}

void ImgSaver::waitForAll()
{
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_busy == 0; });
    }
    deliver();
}

void ImgSaver::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
            // Reached with no jobs only when ending, so jobs still queued are written before the
            // thread stops.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        Result result;
        result.path = job.path;
        result.ok = writeBytes(job.path, job.bytes.constData(), job.bytes.size(), &result.error);
        // Taken before the buffer is emptied, because m_queuedBytes must fall by exactly what
        // save() added.
        const qint64 size = job.bytes.size();
        // Kept for the next image when no one else holds it; a buffer reserved for its image keeps
        // its capacity when emptied.
        const bool reusable = job.bytes.isDetached() && job.bytes.capacity() > 0;
        if (reusable)
            job.bytes.resize(0);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (reusable && job.bytes.capacity() > m_spare.capacity())
                std::swap(m_spare, job.bytes);
            // Stored under the same lock that lowers m_busy, so whoever sees m_busy at 0 also
            // finds every result.
            m_results.push_back(std::move(result));
            m_queuedBytes -= size;
            --m_busy;
        }
        job.bytes = QByteArray();   // an older spare goes here, outside the lock
        m_done.notify_all();
        QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
    }
}

void ImgSaver::deliver()
{
    std::deque<Result> results;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Emptying the queue here lets the signals go out unlocked, so a connected slot may call
        // save(). A later queued call that finds nothing does nothing.
        results.swap(m_results);
    }
    for (const Result &r : results) {
        auto it = m_pending.find(r.path);
        if (it != m_pending.end() && --it.value() <= 0)
            m_pending.erase(it);
        if (r.ok)
            emit saved(r.path);
        else
            emit failed(r.path, r.error);
    }
}

bool ImgSaver::writeBytes(const QString &path, const char *data, qint64 size, QString *error)
{
    QSaveFile file(path);
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    const qint64 written = file.write(data, size);
    // A short write fails too, so a partial image is never committed over the target.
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
