#ifndef QVOREX_PARALLEL_H
#define QVOREX_PARALLEL_H

#include <algorithm>
#include <system_error>
#include <thread>

// Splits [0, total) into `parts` consecutive ranges (at most two, the machine's core count being the
// limit that matters here) and runs fn(begin, end, part) on each, the first part on the calling thread.
// The split depends only on `total` and `parts`, never on timing, so results are reproducible.
namespace Parallel {

inline int threadsFor(int wanted)
{
    const unsigned hw = std::thread::hardware_concurrency();
    return std::max(1, std::min(wanted, hw == 0 ? 1 : int(hw)));
}

template <typename F>
void ranges(int total, int parts, F &&fn)
{
    if (parts <= 1 || total < 2) {
        fn(0, total, 0);
        return;
    }
    const int mid = total / 2;
    struct Joiner
    {
        std::thread t;
        ~Joiner()
        {
            if (t.joinable())
                t.join();
        }
    } worker;
    try {
        worker.t = std::thread([&fn, total, mid] { fn(mid, total, 1); });
    } catch (const std::system_error &) {
        // No thread to be had: the calling thread does both parts, with the same split.
        fn(0, mid, 0);
        fn(mid, total, 1);
        return;
    }
    fn(0, mid, 0);
}

} // namespace Parallel

#endif
