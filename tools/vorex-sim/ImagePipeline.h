#ifndef IMAGEPIPELINE_H
#define IMAGEPIPELINE_H

#include "ImageSource.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// Makes image files on a loop of its own on the thread pool, so that the command port keeps answering while a large
// frame is synthesised, binned and encoded. Files come out in the order asked for, through
// fileReady on the owner's thread. When nothing is asked for, the newest exposure is made ahead of
// time, so that its GetImage finds it ready.
class ImagePipeline : public QObject
{
    Q_OBJECT

public:
    struct Job
    {
        quint64 index = 0;
        FrameMode mode;
        int binFactor = 1;
        QString createTime;
        QStringList extra; // further header items
        QString savePath;  // write the file here instead of handing it out
    };

    explicit ImagePipeline(std::unique_ptr<ImageSource> source, QObject *parent = nullptr);
    ~ImagePipeline() override;

    void submit(const Job &job);
    // Make this frame when idle; replaces an earlier wish not yet begun.
    void prefetch(quint64 index, const FrameMode &mode);
    // File name of a frame, without making it.
    QString frameName(quint64 index) const { return source->frameName(index); }
    // Jobs submitted whose file has not been handed out yet.
    int pending() const;
    // Frames synthesised so far (a frame binned or sent again is made once).
    quint64 framesMade() const { return made; }

signals:
    void fileReady(const QByteArray &file);
    void failed(const QString &reason);

private:
    void run();
    void make(const Job &job, bool isJob);
    SimImage unbinned(quint64 index, const FrameMode &mode);

    std::unique_ptr<ImageSource> source;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    int inFlight = 0; // jobs taken by the worker, file not yet delivered
    bool wantPrefetch = false;
    quint64 prefetchIndex = 0;
    FrameMode prefetchMode;
    bool stopping = false;
    bool looping = false; // the loop runs on the pool (else jobs are made where they are submitted)

    // Worker-only: the last frame made, unbinned.
    bool cached = false;
    quint64 cachedIndex = 0;
    FrameMode cachedMode;
    SimImage cachedImage;

    std::atomic<quint64> made{0};
};

#endif
