/*
 * Turns queued jobs into encoded image files, one at a time. submit queues a job, run takes it,
 * and make gets the full frame from unbinned, bins and encodes it, then saves it or posts it to
 * the owner's thread. The queue, the prefetch wish and the flags are guarded by mutex, and wake
 * announces their changes; the cached frame has no lock and belongs to whichever thread runs make.
 */
#include "ImagePipeline.h"

#include "Parallel.h"

#include <QSaveFile>

ImagePipeline::ImagePipeline(std::unique_ptr<ImageSource> src, QObject *parent)
    : QObject(parent)
    , source(std::move(src))
{
    // The loop runs on the pool, which grows by one thread for it; the frames themselves are made on
    // every core from there.
    looping = true;
    if (!Parallel::startLong([this] {
            run();
            std::lock_guard<std::mutex> lock(mutex);
            looping = false;
            // Notified with the mutex held, so the destructor cannot finish its wait and destroy
            // wake while this call still uses it.
            wake.notify_all();
        }))
        looping = false;
}

ImagePipeline::~ImagePipeline()
{
    std::unique_lock<std::mutex> lock(mutex);
    stopping = true;
    // Jobs not yet begun are dropped; one being made is finished first, since run looks at
    // stopping only between jobs.
    jobs.clear();
    wake.notify_all();
    wake.wait(lock, [this] { return !looping; });
}

void ImagePipeline::submit(const Job &job)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (looping) {
            jobs.push_back(job);
            wake.notify_all();
            return;
        }
        // Counted as run counts a job it takes, because the delivery in make subtracts one.
        ++inFlight;
    }
    // No thread to be had: the job is done here, and delivered as the loop would deliver it.
    make(job, true);
}

void ImagePipeline::prefetch(quint64 index, const FrameMode &mode)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        wantPrefetch = true;
        prefetchIndex = index;
        prefetchMode = mode;
    }
    wake.notify_all();
}

int ImagePipeline::pending() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return int(jobs.size()) + inFlight;
}

SimImage ImagePipeline::unbinned(quint64 index, const FrameMode &mode)
{
    // The bin factor is not part of the key, so another binning of the same frame reuses it.
    if (!cached || cachedIndex != index || cachedMode != mode) {
        cachedImage = source->frame(index, mode);
        ++made;
        cachedIndex = index;
        cachedMode = mode;
        cached = true;
    }
    return cachedImage;
}

void ImagePipeline::run()
{
    for (;;) {
        Job job;
        bool isJob = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [this] { return stopping || !jobs.empty() || wantPrefetch; });
            if (stopping)
                return;
            // Jobs go before a prefetch, whose wish stays set until the queue is empty.
            if (!jobs.empty()) {
                job = jobs.front();
                jobs.pop_front();
                ++inFlight;
                isJob = true;
            } else {
                job.index = prefetchIndex;
                job.mode = prefetchMode;
                wantPrefetch = false;
            }
        }
        make(job, isJob);
    }
}

void ImagePipeline::make(const Job &job, bool isJob)
{
    const SimImage full = unbinned(job.index, job.mode);
    // A prefetch ends here: the filled cache is its result.
    if (!isJob)
        return;
    QByteArray file;
    QString error;
    if (full.isValid())
        file = SimImg::encodeFile(SimImg::binned(full, job.binFactor), job.createTime, job.extra);
    else
        error = QStringLiteral("image %1 could not be made").arg(frameName(job.index));
    if (!job.savePath.isEmpty() && error.isEmpty()) {
        QSaveFile out(job.savePath);
        if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size() || !out.commit())
            error = QStringLiteral("cannot write %1: %2").arg(job.savePath, out.errorString());
        // Emptied so that a saved file is not also sent through fileReady.
        file.clear();
    }
    // Delivered on the owner's thread, in the order the jobs were taken.
    Parallel::post(this, [this, file, error] {
        {
            std::lock_guard<std::mutex> lock(mutex);
            --inFlight;
        }
        // The mutex is free again here, so a slot may call submit or pending.
        if (!error.isEmpty())
            emit failed(error);
        else if (!file.isEmpty())
            emit fileReady(file);
    });
}
