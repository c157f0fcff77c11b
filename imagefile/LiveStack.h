#ifndef QVOREX_LIVESTACK_H
#define QVOREX_LIVESTACK_H

#include "Hdf5Stack.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

// The live HDF5 stack of a run: every image saved as .img is also appended, on a thread of its own,
// to one HDF5 file per run that readers can follow while it grows (each frame flushed). The .img
// files stay the record: the stack never holds them back, and a frame it cannot take (a write that
// failed, or the disk so far behind that the frames queued for the stack exceed a limit) is reported
// and left out of the stack while the .img is saved as ever.
//
// A run is named by a key chosen by the caller (the series of numbered images under one base name,
// one monitoring): the first image of a new key ends the stack before it and begins the next, named
// after that image with ".h5" in place of ".img" (or, when that name is taken, with "-2", "-3", ...
// before ".h5"). An image of another size or pixel type than the stack's begins a stack of its own
// in the same way. endRun() and the destructor close the stack cleanly.
class LiveStack : public QObject
{
    Q_OBJECT

public:
    // Frames waiting for the stack beyond this are left out of it.
    static constexpr qint64 defaultMaxQueuedBytes = qint64(512) * 1024 * 1024;

    explicit LiveStack(QObject *parent = nullptr);
    // Writes what is queued and closes the stack.
    ~LiveStack() override;

    // Off (the default): add() takes nothing. Turning it off ends the run.
    void setEnabled(bool on);
    bool isEnabled() const { return m_enabled; }
    void setCompression(Hdf5Stack::Compression compression);
    void setMaxQueuedBytes(qint64 bytes);

    // "0", "off", "no" or empty: off; "1", "on", "yes" or "none": on without compression; "gzip",
    // "lz4": on with that compression. False for any other text.
    static bool parseSetting(const QString &text, bool *on, Hdf5Stack::Compression *compression);

    // Queues the image saved as imgPath (its whole .img bytes, shared) for the stack of run `run`.
    void add(const QString &run, const QString &imgPath, const QByteArray &bytes);
    // Closes the run's stack once its queued frames are written; the next add() begins a new one.
    void endRun();
    // Blocks until everything queued is written (and a run ended is closed), then delivers the
    // signals of what was done. Otherwise they are delivered from the event loop.
    void waitForAll();

    // The stack file for the first image of a run: beside it, a name no file has yet.
    static QString stackPathFor(const QString &imgPath);

signals:
    // A frame is in the stack (and flushed): readers see frames frames.
    void appended(const QString &stackPath, int frames);
    // A frame or the stack failed; the .img is not affected.
    void failed(const QString &stackPath, const QString &reason);
    // A stack was closed with its frames.
    void closed(const QString &stackPath, int frames);

private:
    // A frame made ready for the stack (parsed, compressed) on the pool, ahead of the writer, so that
    // compression keeps up with the detector on every core while frames are appended in order.
    struct Prepared
    {
        bool ok = false;
        Hdf5Stack::Frame frame;
        QString reason;
    };

    struct Job
    {
        enum Kind { Frame, End, Stop } kind = Frame;
        QString run;
        QString imgPath;
        QByteArray bytes;
        Hdf5Stack::Compression compression = Hdf5Stack::Compression::None;
        std::future<Prepared> prepared;
    };

    struct Result
    {
        enum Kind { Appended, Failed, Closed } kind;
        QString path;
        int frames = 0;
        QString reason;
    };

    void loop();
    void handle(Job &job);
    void closeStack();
    void push(Job job);
    // From the worker: a result for the owner's thread.
    void report(Result result);
    void deliver();

    bool m_enabled = false;
    Hdf5Stack::Compression m_compression = Hdf5Stack::Compression::None;
    qint64 m_maxQueuedBytes = defaultMaxQueuedBytes;

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<Job> m_jobs;
    qint64 m_queuedBytes = 0;
    bool m_busy = false;        // the worker is handling a job taken off the queue
    bool m_loopDone = false;    // the worker's loop has returned
    std::vector<Result> m_results;   // for deliver(), under m_lock
    bool m_deliveryPosted = false;
    QString m_lastPath;         // owner's thread: the stack the last delivered frame went into

    // Worker-only state.
    Hdf5Stack m_stack;
    QString m_run;
    QString m_stackPath;
    bool m_runFailed = false;   // the run's stack could not be made: its frames are left out
};

#endif
