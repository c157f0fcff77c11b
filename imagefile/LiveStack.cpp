/*
 * Appends each run's images to one growing HDF5 file on a single worker, while the owner's thread
 * queues jobs and emits the signals. add() queues a frame together with a future for its parsed
 * and compressed form; loop() takes jobs in queue order, and handle() waits for that future before
 * appending. Outcomes return through report() to deliver(). m_lock guards the queue, the results,
 * the byte count and the flags both sides use, whereas the open stack and the run's state belong
 * to the worker alone.
 */
#include "LiveStack.h"

#include "Parallel.h"
#include "QVorexVersion.h"
#include "RawImg.h"

#include <QFileInfo>

#include <thread>

LiveStack::LiveStack(QObject *parent) : QObject(parent)
{
    // A service loop on the program's pool (grown by one while it runs); a thread of its own when the
    // pool cannot take it.
    if (!Parallel::startLong([this] { loop(); }))
        std::thread([this] { loop(); }).detach();
}

LiveStack::~LiveStack()
{
    // Stop leaves the loop without touching the stack, so End must go first to close it. A pool
    // job or detached thread cannot be joined, hence the wait for m_loopDone.
    push(Job{Job::End, {}, {}, {}, m_compression, {}});
    push(Job{Job::Stop, {}, {}, {}, m_compression, {}});
    std::unique_lock<std::mutex> l(m_lock);
    m_changed.wait(l, [this] { return m_loopDone; });
}

bool LiveStack::parseSetting(const QString &text, bool *on, Hdf5Stack::Compression *compression)
{
    const QString t = text.trimmed().toLower();
    if (t.isEmpty() || t == QLatin1String("0") || t == QLatin1String("off") || t == QLatin1String("no")) {
        *on = false;
        return true;
    }
    if (t == QLatin1String("1") || t == QLatin1String("on") || t == QLatin1String("yes")) {
        *on = true;
        *compression = Hdf5Stack::Compression::None;
        return true;
    }
    if (Hdf5Stack::compressionFromName(t, compression)) {
        *on = true;
        return true;
    }
    return false;
}

void LiveStack::setEnabled(bool on)
{
    // The End job goes in behind the frames already queued, so those are still written.
    if (m_enabled && !on)
        endRun();
    m_enabled = on;
}

void LiveStack::setCompression(Hdf5Stack::Compression compression)
{
    // Each job carries the compression in force when it was added; frames already queued keep
    // theirs.
    m_compression = compression;
}

void LiveStack::setMaxQueuedBytes(qint64 bytes)
{
    std::lock_guard<std::mutex> l(m_lock);
    m_maxQueuedBytes = bytes;
}

QString LiveStack::stackPathFor(const QString &imgPath)
{
    const QFileInfo info(imgPath);
    QString stem = info.fileName();
    // "x_0001.IMG" gives "x_0001.h5", or "x_0001-2.h5" when that exists.
    if (stem.endsWith(QLatin1String(".img"), Qt::CaseInsensitive))
        stem.chop(4);
    const QString dir = info.path() + QLatin1Char('/');
    QString path = dir + stem + QStringLiteral(".h5");
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = dir + stem + QStringLiteral("-%1.h5").arg(n);
    return path;
}

void LiveStack::add(const QString &run, const QString &imgPath, const QByteArray &bytes)
{
    if (!m_enabled)
        return;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // The count includes the frame being written. With a 512 MiB limit and 16 MiB images, the
        // 32nd still fits (496 + 16 is not above 512) and a 33rd is left out.
        if (m_queuedBytes + bytes.size() > m_maxQueuedBytes) {
            // The .img goes on being saved; the stack lacks this frame and says so.
            const QString reason =
                QStringLiteral("the stack is %1 MiB behind the images: %2 left out of it")
                    .arg(m_queuedBytes / (1024 * 1024))
                    .arg(imgPath);
            // Stored directly because report() would lock m_lock again; deliver() runs below, once
            // the lock is released.
            m_results.push_back(Result{Result::Failed, m_lastPath, 0, reason});
        } else {
            m_queuedBytes += bytes.size();
            Job job{Job::Frame, run, imgPath, bytes, m_compression, {}};
            // Preparations may finish in any order, as the queue alone decides the order of
            // appending. The task captures no `this`, only its own copies.
            job.prepared = Parallel::async([bytes, imgPath, compression = m_compression] {
                Prepared p;
                RawImg img;
                img.append(bytes);
                p.ok = Hdf5Stack::prepare(img, imgPath, compression, &p.frame, &p.reason);
                return p;
            });
            m_jobs.push_back(std::move(job));
            m_changed.notify_all();
            return;
        }
    }
    deliver();
}

void LiveStack::endRun()
{
    push(Job{Job::End, {}, {}, {}, m_compression, {}});
}

void LiveStack::push(Job job)
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_jobs.push_back(std::move(job));
    }
    // Worker, waitForAll() and destructor share this condition, so waking just one could wake the
    // wrong waiter.
    m_changed.notify_all();
}

void LiveStack::waitForAll()
{
    {
        std::unique_lock<std::mutex> l(m_lock);
        // loop() empties the queue and sets m_busy under one lock, so a frame in hand is never
        // mistaken for idleness.
        m_changed.wait(l, [this] { return m_jobs.empty() && !m_busy; });
    }
    deliver();
}

void LiveStack::report(Result result)
{
    bool post = false;
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_results.push_back(std::move(result));
        // One posted call delivers all results gathered until it runs.
        post = !m_deliveryPosted;
        m_deliveryPosted = true;
    }
    if (post && !Parallel::post(this, [this] { deliver(); })) {
        std::lock_guard<std::mutex> l(m_lock);
        m_deliveryPosted = false;   // delivered by the next waitForAll()
    }
}

// On the owner's thread: the results in the order they came.
void LiveStack::deliver()
{
    std::vector<Result> results;
    {
        std::lock_guard<std::mutex> l(m_lock);
        // Swapped out so that the signals are emitted without the lock: a slot may then call
        // add().
        results.swap(m_results);
        m_deliveryPosted = false;
    }
    for (const Result &r : results) {
        switch (r.kind) {
        case Result::Appended:
            m_lastPath = r.path;
            emit appended(r.path, r.frames);
            break;
        case Result::Failed: emit failed(r.path, r.reason); break;
        case Result::Closed: emit closed(r.path, r.frames); break;
        }
    }
}

void LiveStack::loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> l(m_lock);
            m_changed.wait(l, [this] { return !m_jobs.empty(); });
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
            m_busy = true;
        }
        const bool stop = job.kind == Job::Stop;
        const qint64 bytes = job.kind == Job::Frame ? job.bytes.size() : 0;
        if (!stop)
            handle(job);
        job.bytes.clear();
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_queuedBytes -= bytes;
            m_busy = false;
        }
        m_changed.notify_all();
        if (stop)
            break;
    }
    // Notifying under the lock keeps the destructor from finishing, and destroying the condition,
    // before notify_all() has returned.
    std::lock_guard<std::mutex> l(m_lock);
    m_loopDone = true;
    m_changed.notify_all();
}

// On the worker: what is done goes back to the owner's thread through report().
void LiveStack::handle(Job &job)
{
    if (job.kind == Job::End) {
        closeStack();
        return;
    }
    Prepared ready = job.prepared.get();
    // An image of another size or type (the binning changed, say) begins a stack of its own.
    const bool foreign = ready.ok && m_stack.isOpen() && !m_stack.fits(ready.frame);
    if (job.run != m_run || (!m_stack.isOpen() && !m_runFailed) || foreign) {
        // Must precede the assignments below: it reports under the old m_stackPath and clears
        // m_run and m_runFailed.
        closeStack();
        m_run = job.run;
        m_runFailed = false;
        m_stackPath = stackPathFor(job.imgPath);
        Hdf5Stack::Options options;
        options.live = true;
        options.compression = job.compression;
        options.creator = QStringLiteral("qVorex " QVOREX_VERSION);
        QString reason;
        if (!m_stack.open(m_stackPath, options, &reason)) {
            // Keeps later frames of this run from each trying to open a stack, until the key
            // changes or the run ends.
            m_runFailed = true;
            report(Result{Result::Failed, m_stackPath, 0, reason});
            return;
        }
    }
    if (m_runFailed)
        return;   // reported once, when the stack could not be made
    QString reason = ready.reason, warning;
    // A frame that failed preparation is not appended and keeps its own reason. The stack stays
    // open for the next frame.
    if (!ready.ok || !m_stack.append(ready.frame, &reason, &warning)) {
        report(Result{Result::Failed, m_stackPath, 0, QStringLiteral("%1: %2").arg(job.imgPath, reason)});
        return;
    }
    // A warning does not undo the append, so such a frame yields both a Failed and an Appended
    // result.
    if (!warning.isEmpty())
        report(Result{Result::Failed, m_stackPath, 0, QStringLiteral("%1: %2").arg(job.imgPath, warning)});
    report(Result{Result::Appended, m_stackPath, m_stack.frames(), QString()});
}

void LiveStack::closeStack()
{
    m_run.clear();
    m_runFailed = false;
    if (!m_stack.isOpen())
        return;
    const int frames = m_stack.frames();
    QString reason;
    // A stack closed without frames, say because its only image failed, reports nothing.
    if (!m_stack.close(&reason))
        report(Result{Result::Failed, m_stackPath, 0, reason});
    else if (frames > 0)
        report(Result{Result::Closed, m_stackPath, frames, QString()});
}
