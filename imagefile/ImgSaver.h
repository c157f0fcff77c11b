#ifndef QVOREX_IMGSAVER_H
#define QVOREX_IMGSAVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <mutex>

// Writes image files on a writer of its own (a long-running job of the program's thread pool), in
// the order they were given, so that the panel's event loop does not wait for the disk. Each file is
// written beside its name and only then given its name, which never replaces a file: a name taken
// meanwhile moves the image to the next free number. A name stays "pending" from save() until its
// result has been delivered, so that whoever picks the next free name can count it as taken.
//
// An image that cannot be written is kept, with the system's reason, and written again every few
// seconds (and at once on retryNow()) under the name it was given, until that succeeds; kept images
// count toward the bound of bytes waiting for the disk.
class ImgSaver : public QObject
{
    Q_OBJECT

public:
    // Images waiting beyond this make save() wait for the disk: slower saving, but no image dropped
    // and no memory exhausted when the disk falls behind the detector. Kept images count toward it
    // without making save() wait (they may never be written); full() tells the owner to stop fetching.
    static constexpr qint64 defaultMaxQueuedBytes = qint64(512) * 1024 * 1024;
    static constexpr int defaultRetryMsec = 5000;

    struct Unsaved
    {
        QString path;
        QString reason;
    };

    explicit ImgSaver(QObject *parent = nullptr);
    // Waits until every queued file is written. Kept images are not written by it: the owner saves
    // them elsewhere first (saveUnsavedTo) when it can.
    ~ImgSaver() override;

    void setMaxQueuedBytes(qint64 bytes);
    void setRetryMsec(int msec);

    // Queues bytes to be written to path. The bytes are shared, not copied.
    void save(const QString &path, const QByteArray &bytes);

    // A buffer whose file has been written, emptied but with its capacity kept, for the next image to
    // be received into without new memory (a fresh 16 MiB buffer costs thousands of page faults on
    // the thread that fills it); null when there is none.
    QByteArray takeSpare();

    // Queued or being written (a kept image is not pending: it waits for a retry).
    bool isPending(const QString &path) const;
    bool hasPending() const { return !m_pending.isEmpty(); }
    // The names a new image must not take: queued, being written, or kept.
    QStringList pendingPaths() const;

    // Images that could not be written, oldest first, with the reason of their latest attempt.
    QList<Unsaved> unsaved() const;
    bool hasUnsaved() const { return !m_kept.empty(); }
    bool isKept(const QString &path) const;
    // The images waiting for the disk (queued, being written or kept) have reached the bound.
    bool full() const;
    // The kept images go to the writer again now (a freed disk, a new folder).
    void retryNow();
    // Writes every kept image into folder under its own file name (the next free number when the
    // name is taken there) at once, and forgets those written; returns "path -> written path" lines,
    // or "path: reason" for those that could not be written there either.
    QStringList saveUnsavedTo(const QString &folder);

    // Blocks until every queued file is written, then delivers their results.
    void waitForAll();

    // Writes bytes to path at once: beside it first, then renamed over it, so that path is either the
    // old file or the whole image, never a part of one. The reason of a failure goes to error.
    static bool writeBytes(const QString &path, const char *data, qint64 size, QString *error);
    // Writes a new file at once and never replaces one: the bytes go beside the name first, and the
    // complete file only then takes the name, or, when a file of that name exists, the next free
    // number (the last number in the name counted on, its width kept). `written` gets the name used;
    // `error` the system's reason of a failure ("No space left on device").
    static bool writeNew(const QString &path, const char *data, qint64 size, QString *written, QString *error);
    // The name with its last number advanced by one, the width kept unless it grows ("x-0099.img" ->
    // "x-0100.img", "x-99.img" -> "x-100.img"); a name without a number gets "-1" before its suffix.
    static QString nextNumberName(const QString &path);

signals:
    void saved(const QString &path);
    // The image of `path` is written as `written`: a file of its name appeared while it was written.
    void savedAs(const QString &path, const QString &written);
    // The first failure of an image, and each later one whose reason differs; the image is kept.
    void failed(const QString &path, const QString &reason);

private:
    struct Job
    {
        QString path;
        QByteArray bytes;
    };
    struct Result
    {
        Job job;
        QString written;
        QString error;
        bool ok = false;
    };
    struct Kept
    {
        Job job;
        QString reason;
    };

    void run();
    void write(Job job);
    void deliver();
    void enqueue(Job job);

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;   // a job was queued, or the saver is ending
    std::condition_variable m_done;   // a job was finished, or the writer returned
    std::deque<Job> m_jobs;
    std::deque<Result> m_results;
    qint64 m_queuedBytes = 0;         // bytes of the jobs queued and the one being written
    int m_busy = 0;                   // jobs queued or being written
    qint64 m_maxQueuedBytes = defaultMaxQueuedBytes;
    bool m_ending = false;
    bool m_writerRunning = false;
    bool m_inline = false;            // no writer could be had: save() writes at once
    QByteArray m_spare;               // a written image's buffer, emptied, capacity kept
    // GUI thread only:
    QHash<QString, int> m_pending;    // names saved but not yet delivered
    std::deque<Kept> m_kept;          // images that could not be written, oldest first
    qint64 m_keptBytes = 0;
    QHash<QString, QString> m_reported; // the reason last reported for a kept image
    QTimer m_retry;
};

#endif
