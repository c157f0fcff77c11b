#ifndef QVOREX_ANALYSISWORKER_H
#define QVOREX_ANALYSISWORKER_H

#include "BoxFilter.h"
#include "ImgData.h"
#include "ProcessRun.h"
#include "ProcessSettings.h"
#include "SearchRect.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

// Runs the processing chain and the object search of one image at a time on the thread pool, on an
// ImgData of its own, so that the thread that shows the images never waits for it. One run is under
// way at most, and one request waits at most: asking again while a run is under way counts once, and
// the job (image and controls' values) is taken from the job source at the moment the run starts, so
// the newest image and the latest controls win. A run's state is handed over on the owner's thread,
// through `finished`, where the owner may take it (takeResults) before the next run starts.
//
// Small images are analysed at once on the calling thread, through the same steps: handing them over
// would cost more than the run.
class AnalysisWorker : public QObject
{
    Q_OBJECT

public:
    struct Job
    {
        uint64_t image = 0;              // labels the results
        const double *values = nullptr;  // A, width x height values; read until the run has copied it
        int width = 0;
        int height = 0;
        ProcessSettings settings;
        SearchRect box;                  // the statistics region; empty: the whole image
        ObjectTrack ring, spot;          // the objects followed from image to image
        BoxFilter::Facts origFacts;      // what the owner knows of A
        // The detector mask that applies (width x height values, non-zero = left out), or null.
        std::shared_ptr<const std::vector<float>> excluded;
        // The spot's fields outlive an image: the search starts from the owner's.
        ObjectFit spotFit{0, 0, 0, 1};
        std::vector<Point3> spotPoints;
        double spotSum = 0;
        bool spotFound = true;
    };
    // What a run leaves besides the analysis state.
    struct Outcome
    {
        uint64_t image = 0;
        bool completed = false;          // false: given up (the worker is going away)
        ProcessSettings settings;        // those the run used
        ProcessRun::Outcome run;
        ObjectTrack ring, spot;          // as the run leaves them
    };
    // Fills the job for the image to analyse now; false when there is nothing to analyse.
    using JobSource = std::function<bool(Job &)>;

    explicit AnalysisWorker(QObject *parent = nullptr);
    // Waits for a run under way (one not begun yet is given up).
    ~AnalysisWorker() override;

    void setJobSource(JobSource source) { jobSource = std::move(source); }
    // Images of at most this many pixels are analysed on the calling thread (0: none).
    void setInlineLimit(int64_t pixels) { inlineLimit = pixels; }
    static constexpr int64_t DefaultInlineLimit = 256 * 256;

    // Asks for a run of the image the job source names. Started at once when no run is under way.
    void request();
    // A run is under way or waits.
    bool pending() const { return running || waiting; }
    // Returns when no run reads the values of a job any more: a run copies A before it starts, and
    // the caller may write or free those values after this.
    void waitForInput();

    // The run's analysis state: only between runs (in the `finished` handler or when not pending).
    ImgData &state() { return work; }
    const Outcome &outcome() const { return last; }
    // Hands the analysis memory of `shown` (planes other than A) to `run` before a run, so that one set
    // of it exists; `shown` keeps its image, its derived planes read 0 meanwhile.
    static void lendPlanes(ImgData &shown, ImgData &run);
    // After a run of the image `shown` holds: its derived planes, group table and objects go to
    // `shown`; the groups' pixel lists stay in `run` (state().groups) until its next run.
    static void takeResults(ImgData &run, ImgData &shown);

signals:
    // The run of image `image` has finished; its state is in state() until the next run starts.
    void finished(quint64 image);

private:
    void pump();
    void runJob();
    void finish();

    JobSource jobSource;
    int64_t inlineLimit = DefaultInlineLimit;
    ImgData work;
    ProcessRun runner;
    Job job;
    Outcome last;
    bool running = false;     // owner's thread: a run has started and not been handed over
    bool waiting = false;     // owner's thread: a request waits for the run under way
    bool handing = false;     // owner's thread: inside `finished`

    std::atomic<bool> stopping{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool readingInput = false;   // guarded: the run still copies the job's values
    bool onPool = false;         // guarded: a run on the pool has not returned
};

#endif
