#include "Parallel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#if defined(__linux__)
#include <sched.h>
#endif

#if defined(__SANITIZE_THREAD__)
#define QVOREX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVOREX_TSAN 1
#endif
#endif
#if QVOREX_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace {

// The pool's own locks are not seen by ThreadSanitizer: a job's hand-over is told to it explicitly.
inline void handOver(const void *job)
{
#if QVOREX_TSAN
    __tsan_release(const_cast<void *>(job));
#else
    (void)job;
#endif
}

inline void takeOver(const void *job)
{
#if QVOREX_TSAN
    __tsan_acquire(const_cast<void *>(job));
#else
    (void)job;
#endif
}

int coreCount()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
#endif
    return std::max(1, QThread::idealThreadCount());
}

std::mutex sizeMutex;
int cores = 0;            // under sizeMutex; 0 until first asked
int longJobs = 0;         // under sizeMutex
std::atomic<int> width{0};

// The global pool, sized on first use; null once the program is past the point where the pool exists
// (after the application object is gone): then everything runs on the calling thread.
QThreadPool *pool()
{
    QThreadPool *p = QThreadPool::globalInstance();
    const std::lock_guard<std::mutex> lock(sizeMutex);
    if (cores == 0)
        cores = coreCount();
    if (p && p->maxThreadCount() != cores + longJobs)
        p->setMaxThreadCount(cores + longJobs);
    return p;
}

void resize(int longDelta)
{
    {
        const std::lock_guard<std::mutex> lock(sizeMutex);
        longJobs += longDelta;
    }
    pool();
}

class Job : public QRunnable
{
public:
    explicit Job(std::function<void()> f) : fn(std::move(f)) { setAutoDelete(true); }
    void run() override
    {
        takeOver(this);
        fn();
    }

private:
    std::function<void()> fn;
};

// Hands a job over, or deletes it: false when the pool took nothing.
bool handTo(QThreadPool *p, Job *job, bool queue)
{
    handOver(job);
    bool taken = false;
    if (!p) {
        delete job;
        return false;
    }
    try {
        if (queue) {
            p->start(job);
            taken = true;
        } else {
            taken = p->tryStart(job);
        }
    } catch (...) {
        taken = false;
    }
    if (!taken)
        delete job;
    return taken;
}

// The receiver of one posted call on the context's thread; gone after the call.
class Mailbox : public QObject
{
public:
    static constexpr QEvent::Type Call = QEvent::Type(QEvent::User + 271);

    Mailbox(QObject *ctx, std::function<void()> f) : context(ctx), fn(std::move(f)) {}

    bool event(QEvent *e) override
    {
        // Before anything of the event is read: it may be the call, made on another thread.
        takeOver(e);
        if (e->type() != Call)
            return QObject::event(e);
        // Not for a context that is gone by now.
        if (context)
            fn();
        deleteLater();
        return true;
    }

private:
    QPointer<QObject> context;
    std::function<void()> fn;
};

// The shared state of one forEach: kept alive by every helper that holds it, since a helper may start
// after the call has returned (it then finds no index left and touches nothing else).
struct Share
{
    const std::function<void(int)> *fn = nullptr;
    int count = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<bool> failed{false};
    std::exception_ptr error;        // under mutex

    // Takes indices until none is left; every index is taken and counted once, and after a failure the
    // calls not yet made are skipped.
    void work()
    {
        for (int i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
            if (!failed.load(std::memory_order_relaxed)) {
                try {
                    (*fn)(i);
                } catch (...) {
                    const std::lock_guard<std::mutex> lock(mutex);
                    if (!error)
                        error = std::current_exception();
                    failed.store(true, std::memory_order_relaxed);
                }
            }
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                const std::lock_guard<std::mutex> lock(mutex);
                finished.notify_all();
            }
        }
    }
};

} // namespace

namespace Parallel {

int threads()
{
    const int w = width.load(std::memory_order_relaxed);
    if (w > 0)
        return w;
    pool();
    const std::lock_guard<std::mutex> lock(sizeMutex);
    return cores;
}

void setThreads(int w) { width.store(std::max(0, w), std::memory_order_relaxed); }

void forEach(int count, const std::function<void(int)> &fn)
{
    if (count <= 0)
        return;
    if (count == 1) {
        fn(0);
        return;
    }
    auto share = std::make_shared<Share>();
    share->fn = &fn;
    share->count = count;
    // Helpers for the parts beyond the caller's, as long as the pool has a free thread.
    QThreadPool *p = pool();
    const int helpers = std::min(count, threads()) - 1;
    for (int k = 0; k < helpers; ++k) {
        Job *job = nullptr;
        try {
            job = new Job([share] { share->work(); });
        } catch (...) {
            break;
        }
        if (!handTo(p, job, false))
            break;
    }
    share->work();
    // Every index is taken by now; wait for those still under way on helpers.
    {
        std::unique_lock<std::mutex> lock(share->mutex);
        share->finished.wait(lock, [&] { return share->done.load(std::memory_order_acquire) == count; });
        // Taken out, so that a helper that lets go of the share later does not touch the exception.
        std::exception_ptr error = std::move(share->error);
        share->error = nullptr;
        lock.unlock();
        if (error)
            std::rethrow_exception(error);
    }
}

bool start(std::function<void()> job)
{
    Job *j = nullptr;
    try {
        j = new Job(std::move(job));
    } catch (...) {
        return false;
    }
    return handTo(pool(), j, true);
}

bool post(QObject *context, std::function<void()> fn)
{
    if (!context || !context->thread())
        return false;
    try {
        // The call travels as an event made here, to a receiver of its own on the context's thread,
        // so that everything the call carries is written before the hand-over that ThreadSanitizer is
        // told of (a queued functor would be built inside Qt, after it).
        auto *box = new Mailbox(context, std::move(fn));
        auto *event = new QEvent(Mailbox::Call);
        box->moveToThread(context->thread());
        handOver(event);
        QCoreApplication::postEvent(box, event);
    } catch (...) {
        return false;
    }
    return true;
}

bool startLong(std::function<void()> job)
{
    resize(1);
    Job *j = nullptr;
    try {
        j = new Job([fn = std::move(job)] {
            struct Shrink
            {
                ~Shrink() { resize(-1); }
            } shrink;
            fn();
        });
    } catch (...) {
        resize(-1);
        return false;
    }
    if (!handTo(pool(), j, true)) {
        resize(-1);
        return false;
    }
    return true;
}

} // namespace Parallel
