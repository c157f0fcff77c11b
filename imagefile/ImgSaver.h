#ifndef QVOREX_IMGSAVER_H
#define QVOREX_IMGSAVER_H

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

// Writes image files on a thread of its own, in the order they were given, so that the panel's
// event loop does not wait for the disk. Each file is written beside its name and renamed over it
// once complete. A name stays "pending" from save() until its result has been delivered, so that
// whoever picks the next free name can count it as taken although no file has that name yet.
class ImgSaver : public QObject
{
    Q_OBJECT

public:
    // Queued images beyond this make save() wait for the disk: slower saving, but no image dropped
    // and no memory exhausted when the disk falls behind the detector.
    static constexpr qint64 defaultMaxQueuedBytes = qint64(512) * 1024 * 1024;

    explicit ImgSaver(QObject *parent = nullptr);
    // Waits until every queued file is written.
    ~ImgSaver() override;

    void setMaxQueuedBytes(qint64 bytes);

    // Queues bytes to be written to path. The bytes are shared, not copied.
    void save(const QString &path, const QByteArray &bytes);

    // A buffer whose file has been written, emptied but with its capacity kept, for the next image to
    // be received into without new memory (a fresh 16 MiB buffer costs thousands of page faults on
    // the thread that fills it); null when there is none.
    QByteArray takeSpare();

    bool isPending(const QString &path) const;
    bool hasPending() const { return !m_pending.isEmpty(); }
    QStringList pendingPaths() const;

    // Blocks until every queued file is written, then delivers their results.
    void waitForAll();

    // Writes bytes to path at once: beside it first, then renamed over it, so that path is either the
    // old file or the whole image, never a part of one. The reason of a failure goes to error.
    static bool writeBytes(const QString &path, const char *data, qint64 size, QString *error);

signals:
    void saved(const QString &path);
    void failed(const QString &path, const QString &reason);

private:
    struct Job
    {
        QString path;
        QByteArray bytes;
    };
    struct Result
    {
        QString path;
        QString error;
        bool ok = false;
    };

    void run();
    void deliver();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;   // a job was queued, or the saver is ending
    std::condition_variable m_done;   // a job was finished
    std::deque<Job> m_jobs;
    std::deque<Result> m_results;
    qint64 m_queuedBytes = 0;         // bytes of the jobs queued and the one being written
    int m_busy = 0;                   // jobs queued or being written
    qint64 m_maxQueuedBytes = defaultMaxQueuedBytes;
    bool m_ending = false;
    QByteArray m_spare;               // a written image's buffer, emptied, capacity kept
    QHash<QString, int> m_pending;    // GUI thread only: names saved but not yet delivered
    std::thread m_thread;
};

#endif
