#include "AnalysisWorker.h"

#include "Parallel.h"


#include <utility>

namespace {

// The planes of an ImgData that a run computes: all but A.
constexpr int FirstDerived = 1;

} // namespace

AnalysisWorker::AnalysisWorker(QObject *parent) : QObject(parent) {}

AnalysisWorker::~AnalysisWorker()
{
    stopping = true;
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !onPool; });
}

void AnalysisWorker::request()
{
    waiting = true;
    if (!running && !handing)
        pump();
}

void AnalysisWorker::waitForInput()
{
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return !readingInput; });
}

// Starts the waiting request when nothing runs; runs of small images finish here, and a request made
// while one is handed over is taken in the next round instead of inside the handler.
void AnalysisWorker::pump()
{
    while (waiting && !running && !handing) {
        waiting = false;
        job = Job();
        if (!jobSource || !jobSource(job))
            continue;
        running = true;
        const int64_t pixels = int64_t(job.width) * int64_t(job.height);
        if (pixels <= inlineLimit) {
            runJob();
            finish();
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            readingInput = true;
            onPool = true;
        }
        const bool handed = Parallel::start([this] {
            runJob();
            // Handed over on the owner's thread; posted before the destructor may go on.
            Parallel::post(this, [this] {
                finish();
                pump();
            });
            std::lock_guard<std::mutex> lock(mutex);
            onPool = false;
            changed.notify_all();
        });
        if (handed)
            return;
        // No thread to be had: the run is made here.
        {
            std::lock_guard<std::mutex> lock(mutex);
            onPool = false;
        }
        runJob();
        finish();
    }
}

void AnalysisWorker::runJob()
{
    const size_t n = size_t(std::max(job.width, 0)) * size_t(std::max(job.height, 0));
    // A is copied first, so that the owner can take the next image into its own buffer meanwhile.
    work.orig.values.assign(job.values, job.values + n);
    {
        std::lock_guard<std::mutex> lock(mutex);
        readingInput = false;
    }
    changed.notify_all();
    // The copy is A already: taking it resets what belongs to the previous image.
    work.takeImage(work.orig.values, job.width, job.height);
    if (job.origFacts.known)
        work.setOrigFacts(job.origFacts);
    work.spot = job.spotFit;
    work.spotPoints = job.spotPoints;
    work.spotSum = job.spotSum;
    work.spotFound = job.spotFound;
    last = Outcome();
    last.image = job.image;
    last.settings = job.settings;
    last.ring = job.ring;
    last.spot = job.spot;
    if (stopping)
        return;
    const bool masked = job.excluded && job.excluded->size() == n;
    last.run = runner.run(work, job.settings, job.box, last.ring, last.spot, masked ? job.excluded->data() : nullptr);
    last.completed = true;
}

void AnalysisWorker::finish()
{
    {
        // Takes over what the run wrote.
        std::lock_guard<std::mutex> lock(mutex);
    }
    running = false;
    handing = true;
    emit finished(quint64(last.image));
    handing = false;
}

void AnalysisWorker::lendPlanes(ImgData &shown, ImgData &run)
{
    for (int i = FirstDerived; i < shown.planes.size() && i < run.planes.size(); ++i) {
        ImgPlane &a = *shown.planes[i];
        ImgPlane &b = *run.planes[i];
        if (a.values.capacity() > b.values.capacity())
            std::swap(a.values, b.values);
        a.drop();
    }
    // The pixel lists stay with the run (see takeResults); any made on the owner's side are dropped.
    shown.groups.clear();
    shown.groupTable.clear();
}

void AnalysisWorker::takeResults(ImgData &run, ImgData &shown)
{
    for (int i = FirstDerived; i < shown.planes.size() && i < run.planes.size(); ++i)
        std::swap(*shown.planes[i], *run.planes[i]);
    // The groups' pixel lists (as large as the image's pixels above the threshold) stay with the run,
    // which recycles them at its next image, so that one set of them exists; their table is handed over.
    std::swap(shown.groupTable, run.groupTable);
    shown.ring = run.ring;
    shown.ringPoints = run.ringPoints;
    shown.ringSum = run.ringSum;
    shown.spot = run.spot;
    shown.spotPoints = run.spotPoints;
    shown.spotSum = run.spotSum;
    shown.ringFound = run.ringFound;
    shown.spotFound = run.spotFound;
}

// Included here so that a build tree made before this class existed compiles its meta-object too.
#include "moc_AnalysisWorker.cpp"
