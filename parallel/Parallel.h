#ifndef QVOREX_PARALLEL_H
#define QVOREX_PARALLEL_H

#include <algorithm>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <utility>

class QObject;

// The program's one way of running work on other threads: Qt's global thread pool, sized to the cores
// this process may run on. Data-parallel work is split into parts that depend only on the amount of
// work and the part count, never on which thread runs a part or how many threads there are at the
// moment, so results do not depend on the machine. The calling thread always takes part and helpers are
// only asked for while a pool thread is free: a call never waits for a thread to be made, cannot
// deadlock when it is nested inside pool work, and runs everything itself when no thread can be had.
namespace Parallel {

// How many threads data-parallel work is split for: the cores this process may run on, or the width
// set by setThreads().
int threads();
// Sets the split width (tests and benchmarks compare widths); 0 goes back to the cores.
void setThreads(int width);

// Runs fn(i) once for every i in [0, count), on the calling thread and on free pool threads, and
// returns when every call has finished. An exception thrown by a call is thrown here, after the calls
// already under way have finished; the indices not yet started are then left out.
void forEach(int count, const std::function<void(int)> &fn);

// Splits [0, total) into `parts` consecutive ranges of nearly equal length (fewer when total is
// smaller) and runs fn(begin, end, part) on each as forEach does. Part k is run by one thread, so
// per-part buffers need no lock.
template <typename F>
void ranges(int total, int parts, F &&fn)
{
    parts = std::max(1, std::min(parts, total));
    if (parts == 1) {
        fn(0, std::max(total, 0), 0);
        return;
    }
    forEach(parts, [&fn, total, parts](int k) {
        const int b = int(int64_t(total) * k / parts), e = int(int64_t(total) * (k + 1) / parts);
        fn(b, e, k);
    });
}

// Hands one job to the pool, queued until a thread is free. False when it could not be handed over
// (then it will not run: run it yourself).
bool start(std::function<void()> job);

// Runs a job that lasts (a service loop) on the pool, which grows by one thread for as long as the job
// runs, so that it never takes a core's share from data-parallel work. The job must return before the
// objects it uses go away, and before the program ends. False when it could not be handed over.
bool startLong(std::function<void()> job);

// Runs fn on the thread of `context`, from its event loop (a queued call): how a job hands its result
// back. Everything the calling thread wrote before is seen by fn. False when it could not be posted.
bool post(QObject *context, std::function<void()> fn);

// The job on the pool, its result (or exception) in the future; run on the calling thread when it
// could not be handed over.
template <typename F>
auto async(F &&fn) -> std::future<decltype(fn())>
{
    using R = decltype(fn());
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    std::future<R> result = task->get_future();
    if (!start([task] { (*task)(); }))
        (*task)();
    return result;
}

} // namespace Parallel

#endif
