// The thread mechanism: every index runs once, nothing waits for a thread that cannot be had (a full
// pool, nesting), failures come back to the caller, and the processing chain gives the same bits
// whatever the number of threads it is split for.
#include "ImgData.h"
#include "Parallel.h"
#include "ProcessRun.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Holds pool threads until released.
class Gate
{
public:
    // Counts the caller in before it blocks, which is what waitForWaiting looks at, and out again
    // once the gate is open, which is what release looks at. Both changes are made under the mutex
    // and followed by notify_all, because threads with different conditions share the one
    // condition variable. As open stays true once set, a late caller passes straight through and a
    // gate serves for one use.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++waiting;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        --waiting;
        changed.notify_all();
    }
    // Starting a job does not mean that it runs yet; a test calls this to know that at least n
    // jobs are inside wait(). Gives false after 10 seconds, so that a missing thread fails the
    // test instead of hanging it.
    bool waitForWaiting(int n)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= n; });
    }
    // Waits for the blocked threads to leave before it returns, since a gate is a local variable
    // of the test and the jobs hold a reference to it. The wait ends after 10 seconds at the
    // latest.
    void release()
    {
        std::unique_lock<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return waiting == 0; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool open = false;
};

// A detector-like image: background with noise, a few bright blobs, a ring, and some NaN.
std::vector<double> fixtureImage(int w, int h)
{
    // The fixed seed makes repeated calls in one build give the same image, so results of separate
    // runs can be compared.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> noise(0, 6);
    std::vector<double> v(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Distance from the ring's centre. With w = 1100 and h = 1000 the centre is (495, 550)
            // and the ring, a Gaussian ridge 40 high with a sigma of 3, has a radius of 300.
            const double r = std::hypot(x - 0.45 * w, y - 0.55 * h);
            double a = 20 + 10.0 * x / w + noise(rng);
            a += 40 * std::exp(-0.5 * std::pow((r - 0.3 * h) / 3, 2));
            // Small spots on a grid, of different sizes.
            const int sx = x % 41, sy = y % 37, size = 1 + (x / 41 + y / 37) % 6;
            // Spots are squares of 1 to 6 pixels at the corners of 41 by 37 cells. For example the
            // cell that starts at (41, 37) has size 1 + (1 + 1) % 6 = 3, so x 41 to 43 and y 37 to
            // 39 are raised.
            if (sx < size && sy < size)
                a += 60;
            // Whole values make many pixels equal, so steps that pick among equals are exercised
            // too.
            v[size_t(y) * size_t(w) + size_t(x)] = std::floor(a);
        }
    // The image must hold more than 12345 values. At a width of 1100 this is the pixel x = 245, y
    // = 11.
    v[12345] = std::nan("");
    return v;
}

// What one run leaves behind, copied out so that it outlives the ImgData it came from. A run may
// fill only some fields: processRunSameAtEveryWidth leaves groupTable and sameFromF at their
// defaults and does not compare them.
struct ChainResult
{
    std::vector<std::vector<double>> planes;
    std::vector<std::vector<Point3>> groups;
    std::vector<Point3> groupTable;
    ObjectFit ring{};
    double ringSum = 0;
    bool sameFromF = false;
};

// Calls the steps one by one on a new ImgData, so no state passes from one run to the next. The
// order matters: smoothed goes on to boxMin, areaMin to the second boxMean, and the grouping needs
// the mask from the threshold step.
ChainResult runChain(const std::vector<double> &image, int w, int h)
{
    ImgData data;
    data.level = 3;
    data.setImage(image, w, h);
    data.boxMean(data.orig, data.smoothed, 5);
    data.boxMin(data.smoothed, data.areaMin, 10);
    data.boxMean(data.areaMin, data.smoothed2, 5);
    data.subtract(1);
    data.threshold(2);
    data.makeGroups();
    ObjectFit last{0, 0, 0, 1};
    double lastThickness = -1;
    data.searchObject(true, false, 0, 0, 0, 0, 20, last, lastThickness);
    ChainResult r;
    for (const ImgPlane *p : data.planes)
        r.planes.push_back(p->values);
    // The labelling takes the foreground from the threshold step; labelled again from F and B alone,
    // the same groups come out.
    ImgData again;
    again.setImage(image, w, h);
    again.mask.values = data.mask.values;
    again.smoothed.values = data.smoothed.values;
    again.makeGroups();
    // The group counts are compared first because the loop below indexes both lists with the same
    // g; the loop also stops at the first difference.
    r.sameFromF = again.groups.size() == data.groups.size() && again.labels.values == data.labels.values;
    for (size_t g = 0; r.sameFromF && g < data.groups.size(); ++g)
        r.sameFromF = again.groups[g].size() == data.groups[g].size() &&
                      std::memcmp(again.groups[g].data(), data.groups[g].data(), data.groups[g].size() * sizeof(Point3)) == 0;
    r.groups = data.groups;
    r.groupTable = data.groupTable;
    r.ring = data.ring;
    r.ringSum = data.ringSum;
    return r;
}

// Compares bytes and not values: == would call a NaN different from itself, and 0.0 equal to -0.0.
// The sizes are checked first so that memcmp does not read past the shorter vector.
bool sameBits(const std::vector<double> &a, const std::vector<double> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

bool sameBits(const std::vector<Point3> &a, const std::vector<Point3> &b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3)) == 0;
}

} // namespace

// Qt Test runs the slots in the order of their declaration, with initTestCase first and cleanup
// after every test function or data row. The tests share the application object and the global
// thread pool, so each must leave the pool without blocked jobs.
class TestParallel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QCoreApplication keeps references to argc and argv for as long as it lives, which is
        // longer than this call; hence the statics.
        static int argc = 1;
        static char name[] = "tst_parallel";
        static char *argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
    }
    // Also runs when a test has failed half way, so a width that one test sets does not carry over
    // to the next.
    void cleanup() { Parallel::setThreads(0); }
    void everyIndexOnce_data();
    void everyIndexOnce();
    void rangesCoverInOrder_data();
    void rangesCoverInOrder();
    void fullPoolRunsOnCaller();
    void nestedCallsFinish();
    void failureReachesCaller();
    void jobsAndLongJobs();
    void resultPostedBack();
    void chainSameAtEveryWidth();
    void processRunSameAtEveryWidth();
    void longCandidateListsPickAsOneScan();
    // Last: it ends the application object.
    void afterTheApplicationEnds();

private:
    // Created in initTestCase and deleted by the last test, not by a destructor.
    QCoreApplication *app = nullptr;
};

void TestParallel::everyIndexOnce_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("width");
    // Fifteen rows, among them no work at all and fewer indexes than threads, such as "2 on 16".
    for (int width : {1, 2, 16})
        for (int count : {0, 1, 2, 7, 1000})
            QTest::newRow(qPrintable(QString("%1 on %2").arg(count).arg(width))) << count << width;
}

void TestParallel::everyIndexOnce()
{
    QFETCH(int, count);
    QFETCH(int, width);
    Parallel::setThreads(width);
    QCOMPARE(Parallel::threads(), width);
    // At least one element, even for a count of 0. Atomics can be neither copied nor moved, so the
    // vector gets its final size here.
    std::vector<std::atomic<int>> runs(size_t(std::max(count, 1)));
    std::atomic<int> outside{0};
    Parallel::forEach(count, [&](int i) {
        // A wrong index is counted instead of being used, as it would write outside the vector.
        // The checks wait until forEach is back, because QCOMPARE returns from the function it
        // stands in, here the lambda only.
        if (i >= 0 && i < count)
            runs[size_t(i)].fetch_add(1);
        else
            ++outside;
    });
    QCOMPARE(outside.load(), 0);
    for (int i = 0; i < count; ++i)
        QCOMPARE(runs[size_t(i)].load(), 1);
}

void TestParallel::rangesCoverInOrder_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("parts");
    QTest::newRow("even") << 100 << 4;
    QTest::newRow("uneven") << 101 << 7;
    QTest::newRow("more parts than work") << 3 << 8;
    QTest::newRow("one part") << 50 << 1;
    QTest::newRow("nothing") << 0 << 4;
}

void TestParallel::rangesCoverInOrder()
{
    QFETCH(int, total);
    QFETCH(int, parts);
    std::mutex m;
    // The pair (-1, -1) marks a part for which the callback was not called, as may happen with 3
    // items in 8 parts; the check below skips such parts.
    std::vector<std::pair<int, int>> seen(size_t(std::max(parts, 1)), {-1, -1});
    std::vector<int> covered(size_t(std::max(total, 1)), 0);
    Parallel::ranges(total, parts, [&](int b, int e, int part) {
        // Parts may run at the same time, and they share both vectors.
        const std::lock_guard<std::mutex> lock(m);
        seen[size_t(part)] = {b, e};
        for (int i = b; i < e; ++i)
            ++covered[size_t(i)];
    });
    for (int i = 0; i < total; ++i)
        QCOMPARE(covered[size_t(i)], 1);
    // Consecutive ranges in part order, of lengths that differ by one at most.
    int at = 0, shortest = total, longest = 0;
    for (const auto &r : seen) {
        if (r.first < 0)
            continue;
        // Each range must start where the previous one ended, so gaps, overlaps and parts out of
        // order show up here. For 101 items in 7 parts, all used, the lengths can only be three of
        // 15 and four of 14.
        QCOMPARE(r.first, at);
        at = r.second;
        shortest = std::min(shortest, r.second - r.first);
        longest = std::max(longest, r.second - r.first);
    }
    QCOMPARE(at, total);
    QVERIFY(longest - shortest <= 1);
}

void TestParallel::fullPoolRunsOnCaller()
{
    // Every pool thread busy with a job that waits for this test: the work still gets done, on the
    // calling thread.
    QThreadPool *pool = QThreadPool::globalInstance();
    Parallel::threads();
    const int busy = pool->maxThreadCount();
    Gate gate;
    for (int k = 0; k < busy; ++k)
        QVERIFY(Parallel::start([&gate] { gate.wait(); }));
    // Only when all the jobs are inside the gate is it certain that no pool thread is free.
    QVERIFY(gate.waitForWaiting(busy));
    // Asks for a split wider than one, so that the calling thread does the work alone because of
    // the full pool and not because of the setting.
    Parallel::setThreads(8);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> done{0}, elsewhere{0};
    Parallel::forEach(64, [&](int) {
        if (std::this_thread::get_id() != caller)
            ++elsewhere;
        ++done;
    });
    // Opened before the checks: a failing QCOMPARE leaves the function at once, and the jobs would
    // still be using the gate.
    gate.release();
    QCOMPARE(done.load(), 64);
    QCOMPARE(elsewhere.load(), 0);
    QVERIFY(pool->waitForDone(10000));
}

void TestParallel::nestedCallsFinish()
{
    Parallel::setThreads(4);
    std::atomic<int> inner{0};
    // Three levels deep at width 4: if threads only waited for inner work that no free thread
    // could take, this would hang. Each innermost call adds its range's length, 10 in total per
    // ranges call, which gives 2560.
    Parallel::forEach(16, [&](int) {
        Parallel::forEach(16, [&](int) {
            Parallel::ranges(10, 3, [&](int b, int e, int) { inner += e - b; });
        });
    });
    QCOMPARE(inner.load(), 16 * 16 * 10);
}

void TestParallel::failureReachesCaller()
{
    Parallel::setThreads(4);
    std::atomic<int> finished{0};
    bool caught = false;
    try {
        // Index 3 fails at once while the others take at least 100 microseconds each, so that much
        // of the work is still ahead when the exception is thrown.
        Parallel::forEach(200, [&](int i) {
            if (i == 3)
                throw std::runtime_error("part 3");
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            ++finished;
        });
    } catch (const std::runtime_error &e) {
        // The text is compared too, to tell the callback's own exception from another
        // runtime_error.
        caught = QByteArray(e.what()) == "part 3";
    }
    QVERIFY(caught);
    // The calls under way finished before the call returned: none runs afterwards.
    const int atReturn = finished.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    QCOMPARE(finished.load(), atReturn);
    // 199 of the 200 calls could finish; fewer shows that the failure kept the remaining ones from
    // being started.
    QVERIFY(atReturn < 199);
}

void TestParallel::jobsAndLongJobs()
{
    // A long job does not take a core's share: with one running, every core can still run a job.
    QThreadPool *pool = QThreadPool::globalInstance();
    Parallel::threads();
    const int cores = pool->maxThreadCount();
    Gate longGate;
    QVERIFY(Parallel::startLong([&longGate] { longGate.wait(); }));
    QVERIFY(longGate.waitForWaiting(1));
    // The pool's limit is raised by one for the long job. Without that only cores - 1 of the jobs
    // below could enter their gate, and waitForWaiting(cores) would time out.
    QCOMPARE(pool->maxThreadCount(), cores + 1);
    Gate gate;
    for (int k = 0; k < cores; ++k)
        QVERIFY(Parallel::start([&gate] { gate.wait(); }));
    QVERIFY(gate.waitForWaiting(cores));
    gate.release();
    longGate.release();
    QVERIFY(pool->waitForDone(10000));
    // The limit must be back once the pool is done, or every long job would leave it one higher.
    QCOMPARE(pool->maxThreadCount(), cores);

    std::future<int> f = Parallel::async([] { return 42; });
    QCOMPARE(f.get(), 42);
    std::future<int> g = Parallel::async([]() -> int { throw std::runtime_error("no"); });
    // The exception is kept in the future and thrown again by get(), on the thread that asks.
    QVERIFY_EXCEPTION_THROWN(g.get(), std::runtime_error);
}

void TestParallel::resultPostedBack()
{
    // A job fills a result on the pool and hands it back to this thread's event loop.
    QObject context;
    std::vector<int> result;
    bool arrived = false;
    bool onThisThread = false;
    QVERIFY(Parallel::start([&] {
        std::vector<int> mine(1000);
        for (int i = 0; i < 1000; ++i)
            mine[size_t(i)] = i * i;
        // The inner function takes its own copy of mine, as the job's vector may be gone by the
        // time the event loop runs the call. The other variables are references to locals of the
        // test, which waits for arrived below.
        Parallel::post(&context, [&, mine] {
            result = mine;
            onThisThread = QThread::currentThread() == context.thread();
            // A plain bool is enough: the waiting macro runs this thread's event loop, so the call
            // and the check happen on the same thread.
            arrived = true;
        });
    }));
    QTRY_VERIFY_WITH_TIMEOUT(arrived, 10000);
    QVERIFY(onThisThread);
    QCOMPARE(result.size(), size_t(1000));
    QCOMPARE(result[999], 999 * 999);
    QVERIFY(!Parallel::post(nullptr, [] {}));

    // A call posted for a context that is gone by the time it would run is dropped.
    bool ran = false;
    auto *gone = new QObject;
    QVERIFY(Parallel::post(gone, [&ran] { ran = true; }));
    delete gone;
    // A marker: posted after the call for the deleted object, so once it has run, the earlier call
    // has had its turn.
    QObject later;
    bool laterRan = false;
    QVERIFY(Parallel::post(&later, [&laterRan] { laterRan = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(laterRan, 10000);
    QVERIFY(!ran);
}

void TestParallel::chainSameAtEveryWidth()
{
    // Large enough that every step splits into several parts (2^20 values and more).
    const int w = 1100, h = 1000;
    const std::vector<double> image = fixtureImage(w, h);
    Parallel::setThreads(1);
    const ChainResult one = runChain(image, w, h);
    // Guards against a comparison that passes because there is next to nothing to compare.
    QVERIFY2(one.groups.size() > 100, qPrintable(QString::number(one.groups.size())));
    QVERIFY(one.sameFromF);
    // 3 and 5 do not divide the 1000 rows or the 1100 columns both evenly, so part borders fall at
    // different places than with 2.
    for (int width : {2, 3, 5, 16}) {
        Parallel::setThreads(width);
        const ChainResult got = runChain(image, w, h);
        for (size_t p = 0; p < one.planes.size(); ++p)
            QVERIFY2(sameBits(got.planes[p], one.planes[p]), qPrintable(QString("plane %1, width %2").arg(p).arg(width)));
        QCOMPARE(got.groups.size(), one.groups.size());
        for (size_t g = 0; g < one.groups.size(); ++g)
            QVERIFY2(sameBits(got.groups[g], one.groups[g]), qPrintable(QString("group %1, width %2").arg(g + 1).arg(width)));
        QVERIFY(sameBits(got.groupTable, one.groupTable));
        QVERIFY(got.sameFromF);
        QCOMPARE(std::memcmp(&got.ring, &one.ring, sizeof got.ring), 0);
        // Bytes again, since QCOMPARE on two doubles allows a small relative difference, which
        // would hide a sum added up in another order.
        QCOMPARE(std::memcmp(&got.ringSum, &one.ringSum, sizeof got.ringSum), 0);
    }
}

// A processing run as the viewer starts it, which takes the box steps in one pass split in tiles of
// the image: the same bits whatever the split width (the image without NaN, so that the pass runs).
void TestParallel::processRunSameAtEveryWidth()
{
    const int w = 1100, h = 1000;
    std::vector<double> image = fixtureImage(w, h);
    image[12345] = 0;
    // Everything is made anew for each run, the two tracks included, so that a run cannot start
    // from what the previous one found.
    auto run = [&]() {
        ImgData data;
        data.setImage(image, w, h);
        ProcessSettings s;
        ProcessRun runner;
        ObjectTrack ring, spot;
        runner.run(data, s, SearchRect{}, ring, spot);
        ChainResult r;
        for (const ImgPlane *p : data.planes)
            r.planes.push_back(p->values);
        r.groups = data.groups;
        r.ring = data.ring;
        r.ringSum = data.ringSum;
        return r;
    };
    Parallel::setThreads(1);
    const ChainResult one = run();
    QVERIFY2(one.groups.size() > 100, qPrintable(QString::number(one.groups.size())));
    for (int width : {2, 3, 5, 16}) {
        Parallel::setThreads(width);
        const ChainResult got = run();
        for (size_t p = 0; p < one.planes.size(); ++p)
            QVERIFY2(sameBits(got.planes[p], one.planes[p]), qPrintable(QString("plane %1, width %2").arg(p).arg(width)));
        QCOMPARE(got.groups.size(), one.groups.size());
        for (size_t g = 0; g < one.groups.size(); ++g)
            QVERIFY2(sameBits(got.groups[g], one.groups[g]), qPrintable(QString("group %1, width %2").arg(g + 1).arg(width)));
        QCOMPARE(std::memcmp(&got.ring, &one.ring, sizeof got.ring), 0);
        QCOMPARE(std::memcmp(&got.ringSum, &one.ringSum, sizeof got.ringSum), 0);
    }
}

namespace {

// Distance in the image plane; z, the pixel's value, takes no part.
double dist(const Point3 &a, double x, double y) { return std::sqrt((a.x - x) * (a.x - x) + (a.y - y) * (a.y - y)); }

// The picks of the object search as single scans in list order, the earliest of equal candidates winning.
size_t refBest(const std::vector<Point3> &c, size_t from, double start, const std::function<double(const Point3 &)> &key,
               bool greater, size_t none)
{
    size_t best = none;
    double v = start;
    for (size_t i = from; i < c.size(); ++i) {
        const double k = key(c[i]);
        if (greater ? k > v : k < v) {
            v = k;
            best = i;
        }
    }
    return best;
}

} // namespace

void TestParallel::longCandidateListsPickAsOneScan()
{
    // Hundreds of thousands of candidates with whole values, so that many are equal: the ring's three
    // pixels and the spot's two ends are those that one scan of the list finds.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(1, 40);
    std::vector<Point3> c;
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 900; ++x) {
            const double r = std::hypot(x - 441.0, y - 462.0);
            // A band 30 pixels wide around radius 380, about 71,600 pixels, and a sparse grid of
            // single points.
            if (std::abs(r - 380) < 15 || (x % 97 == 5 && y % 89 == 7))
                c.push_back(Point3{double(x), double(y), double(value(rng))});
        }
    // The first candidate stays in place, at (5, 7), because the ring's weighted picks and the
    // spot search both start from it. The rest is shuffled so that list order and position are
    // unrelated.
    std::shuffle(c.begin() + 1, c.end(), rng);
    QVERIFY(c.size() > 40000);
    for (int width : {1, 7}) {
        Parallel::setThreads(width);
        ImgData data;
        data.fitRing(c);
        const Point3 p0 = c[refBest(c, 0, -1e300, [](const Point3 &p) { return p.z; }, true, 0)];
        // Picks the candidate with the greatest distance times value, seen from the given point.
        // The scan starts at index 1 with the key of c[0] as the value to beat, and falls back to
        // index 0. With q given, later candidates at q or less than 50 pixels from it get NaN and
        // drop out.
        auto weighted = [&](const Point3 &from, const Point3 *q) {
            return c[refBest(c, 1, dist(c[0], from.x, from.y) * c[0].z, [&](const Point3 &p) {
                if (q && ((p.x == q->x && p.y == q->y) || dist(p, q->x, q->y) < 50))
                    return std::nan("");
                return dist(p, from.x, from.y) * p.z;
            }, true, 0)];
        };
        const Point3 p1 = weighted(p0, nullptr), p2 = weighted(p1, &p0);
        // The candidate nearest to the midpoint between p1 and p2.
        const Point3 m = c[refBest(c, 0, 1e300, [&](const Point3 &p) { return dist(p, (p1.x + p2.x) / 2, (p1.y + p2.y) / 2); },
                                   false, 0)];
        // The highest value less than 50 pixels from m, if it is above m's own; otherwise k3 is
        // c.size() and m itself is taken.
        const size_t k3 = refBest(c, 0, m.z, [&](const Point3 &p) { return dist(p, m.x, m.y) < 50 ? p.z : std::nan(""); },
                                  true, c.size());
        const Point3 p3 = k3 < c.size() ? c[k3] : m;
        QCOMPARE(data.ringPoints.size(), size_t(3));
        for (int i = 0; i < 2; ++i)
            QVERIFY(std::memcmp(&data.ringPoints[size_t(i)], i == 0 ? &p0 : &p1, sizeof(Point3)) == 0);
        // Either of two picks is accepted as the third point: p2, far from p1, or p3, near the
        // middle between p1 and p2.
        QVERIFY(std::memcmp(&data.ringPoints[2], &p2, sizeof(Point3)) == 0 ||
                std::memcmp(&data.ringPoints[2], &p3, sizeof(Point3)) == 0);

        data.fitSpot(c);
        Point3 s0 = c.front();
        auto far = [&](const Point3 &p) { return c[refBest(c, 0, -1e300, [&](const Point3 &q) { return dist(q, p.x, p.y); }, true, 0)]; };
        Point3 s1 = far(s0), s2 = far(s1);
        // Goes from a point to the one farthest from it until it comes back to the point before
        // last, for 100 rounds at most. With points at 5, 0 and 10 on a line, in that order: 5
        // leads to 0, 0 to 10, and 10 back to 0, so the ends are 10 and 0.
        for (int i = 0; i < 100 && !(s2.x == s0.x && s2.y == s0.y); ++i) {
            s0 = s1;
            s1 = s2;
            s2 = far(s1);
        }
        QCOMPARE(data.spotPoints.size(), size_t(2));
        QVERIFY(std::memcmp(&data.spotPoints[0], &s1, sizeof(Point3)) == 0);
        QVERIFY(std::memcmp(&data.spotPoints[1], &s2, sizeof(Point3)) == 0);
    }
}

void TestParallel::afterTheApplicationEnds()
{
    // The pool goes with the application object; work asked for later runs on the calling thread.
    delete app;
    app = nullptr;
    Parallel::setThreads(4);
    std::atomic<int> done{0};
    Parallel::forEach(100, [&](int) { ++done; });
    QCOMPARE(done.load(), 100);
    bool ran = false;
    // Without a pool both calls must refuse and drop the function, whereas forEach and async still
    // have to deliver.
    QVERIFY(!Parallel::start([&ran] { ran = true; }));
    QVERIFY(!Parallel::startLong([&ran] { ran = true; }));
    QVERIFY(!ran);
    QCOMPARE(Parallel::async([] { return 7; }).get(), 7);
}

// The variant without an application object of its own, as initTestCase makes one that the last
// test can delete.
QTEST_APPLESS_MAIN(TestParallel)
#include "tst_parallel.moc"
