/*
 * Takes images as they arrive and turns them into patterns in the background, one integration at a
 * time and in order of submission. submit() queues a float copy, startPlan() prepares the plan,
 * and pump() starts the front job once both are there; each finished step posts a callback that
 * calls pump() again. The mutex guards only the counters m_inFlight and m_copying. The queue, the
 * plan and the save paths have no lock, so public calls and posted callbacks must share one
 * thread.
 */
#include "LiveIntegration.h"

#include "Parallel.h"
#include "PatternHeader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace {

// Images waiting for a plan or for the one before them; beyond this the oldest are left out.
constexpr size_t kMaxQueued = 8;

} // namespace

LiveIntegration::LiveIntegration(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<Pattern>();
    m_state = tr("no geometry");
}

// Launched jobs use this object's members, so destruction waits until the last has counted itself
// out.
LiveIntegration::~LiveIntegration()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_idle.wait(lock, [this] { return m_inFlight == 0; });
}

bool LiveIntegration::loadGeometry(const QString &poniPath, QString *error)
{
    PoniFile poni;
    if (!poni.read(poniPath, error))
        return false;
    setGeometry(Geometry(poni));
    return true;
}

void LiveIntegration::setGeometry(const Geometry &geometry)
{
    m_geometry = geometry;
    m_hasGeometry = true;
    inputsChanged();
}

bool LiveIntegration::loadCorrection(Corrections::Kind kind, const QString &path, QString *error)
{
    // Loading into a copy keeps the present corrections in force when the file cannot be read.
    Corrections c = m_corrections;
    if (!c.load(kind, path, error))
        return false;
    setCorrections(c);
    return true;
}

void LiveIntegration::setCorrections(const Corrections &corrections)
{
    m_corrections = corrections;
    inputsChanged();
}

void LiveIntegration::setOptions(const IntegrationOptions &options)
{
    if (options == m_options)
        return;
    m_options = options;
    inputsChanged();
}

// Only .img is replaced, in either case: a.IMG gives a.xy, while a.tif gives a.tif.xy.
QString LiveIntegration::patternPath(const QString &imagePath)
{
    QString p = imagePath;
    if (p.endsWith(QLatin1String(".img"), Qt::CaseInsensitive))
        p.chop(4);
    return p + QStringLiteral(".xy");
}

QString LiveIntegration::correctionsText() const
{
    QStringList on;
    if (m_corrections.has(Corrections::Mask))
        on << tr("mask");
    if (m_corrections.has(Corrections::Dark))
        on << tr("dark");
    if (m_corrections.has(Corrections::Flat))
        on << tr("flat");
    if (m_options.solidAngle)
        on << tr("solid angle");
    if (m_options.polarization)
        on << tr("polarization %1").arg(m_options.polarizationFactor);
    return on.isEmpty() ? tr("none") : on.join(QStringLiteral(", "));
}

// Raising the generation makes a plan still being built stale: planBuilt() compares numbers and
// drops it. An earlier failure is forgotten too, as the new inputs may work.
void LiveIntegration::inputsChanged()
{
    ++m_generation;
    m_plan.reset();
    m_planFailed = false;
    // The plan for the image size last seen is made at once, before the next image asks for it.
    if (m_planWidth > 0 && m_planHeight > 0)
        startPlan(m_planWidth, m_planHeight);
    pump();
}

void LiveIntegration::submit(const double *values, int w, int h, const QString &name)
{
    m_lastSubmitted = 0;  // a saved image without a pattern must not take an earlier one's
    if (!m_hasGeometry || !values || w <= 0 || h <= 0)
        return;
    waitForInput();  // at most one copy of the caller's values at a time
    const size_t count = size_t(w) * size_t(h);
    Job job;
    job.id = m_nextId++;
    job.values = buffer(count);
    job.width = w;
    job.height = h;
    job.name = name;
    m_lastSubmitted = job.id;
    // The copy is made on the pool, in parallel; the caller's buffer stays untouched until then.
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Raised before the launch, so that a waitForInput() right after submit() cannot miss the
        // copy.
        ++m_copying;
    }
    const quint64 id = job.id;
    std::shared_ptr<std::vector<float>> target = job.values;
    launch([this, values, count, id, target] {
        float *dst = target->data();
        // One part per 65536 pixels, between 1 and 64: a 100 x 100 image is copied in one piece,
        // 2048 x 2048 in 64.
        const int parts = int(std::min<size_t>(64, std::max<size_t>(1, count >> 16)));
        Parallel::forEach(parts, [=](int k) {
            const size_t b = count * size_t(k) / size_t(parts), e = count * size_t(k + 1) / size_t(parts);
            for (size_t i = b; i < e; ++i)
                dst[i] = float(values[i]);
        });
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            --m_copying;
            m_inputFree.notify_all();
        }
        Parallel::post(this, [this, id] { copied(id); });
    });
    m_queue.push_back(std::move(job));
    // A dropped image also gives up its pending save, and savesDone is emitted if that was the
    // last one, so nobody waits for a file that will not come.
    while (m_queue.size() > kMaxQueued) {
        const Job &old = m_queue.front();
        if (m_savePaths.contains(old.id)) {
            emit Log(tr("The pattern of %1 is not written: the integration fell behind.").arg(m_savePaths.take(old.id)));
            if (!savesPending())
                emit savesDone();
        }
        // A buffer still being filled is not offered again.
        if (old.copied)
            m_spare.push_back(old.values);
        m_queue.pop_front();
    }
    pump();
}

// Blocks until no copy is reading a caller's values; only then may the array passed to submit() be
// changed or freed.
void LiveIntegration::waitForInput()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_inputFree.wait(lock, [this] { return m_copying == 0; });
}

// The job may have been dropped from the queue meanwhile; then no id matches and only pump() runs.
void LiveIntegration::copied(quint64 id)
{
    for (Job &j : m_queue)
        if (j.id == id)
            j.copied = true;
    pump();
}

// If the newest image is already integrated, its pattern is written at once. If it is still under
// way, the path is kept under its id for jobDone() to pick up.
void LiveIntegration::imageSaved(const QString &imagePath)
{
    if (!m_savePatterns || m_lastSubmitted == 0)
        return;
    if (m_lastDoneId == m_lastSubmitted && m_lastPlan) {
        writePattern(imagePath, m_lastPattern, m_lastPlan);
        return;
    }
    const bool waiting = m_running || std::any_of(m_queue.begin(), m_queue.end(),
                                                  [this](const Job &j) { return j.id == m_lastSubmitted; });
    if (waiting)
        m_savePaths.insert(m_lastSubmitted, imagePath);
}

// Spares of another size are discarded on the way, so buffers of an earlier image size do not pile
// up. A reused buffer still holds old pixels, which the copy overwrites in full.
std::shared_ptr<std::vector<float>> LiveIntegration::buffer(size_t count)
{
    while (!m_spare.empty()) {
        std::shared_ptr<std::vector<float>> b = std::move(m_spare.back());
        m_spare.pop_back();
        if (b->size() == count)
            return b;
    }
    return std::make_shared<std::vector<float>>(count);
}

// Counts the job before starting it, so the destructor cannot overlook it. If the pool does not
// take it, it runs here on the calling thread. The mutex is free while the job runs, because jobs
// lock it themselves.
void LiveIntegration::launch(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_inFlight;
    }
    auto counted = [this, job = std::move(job)] {
        job();
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_inFlight;
        m_idle.notify_all();
    };
    if (!Parallel::start(counted))
        counted();
}

void LiveIntegration::startPlan(int w, int h)
{
    if (!m_hasGeometry)
        return;
    m_planWidth = w;
    m_planHeight = h;
    if (m_planGeneration == m_generation)
        return;  // already being made for these inputs
    m_planGeneration = m_generation;
    setState(tr("making the plan for %1 x %2 pixels").arg(w).arg(h));
    const quint64 generation = m_generation;
    // The job gets its own copies, as the members may change while the plan is being built.
    const Geometry g = m_geometry;
    const IntegrationOptions o = m_options;
    const Corrections c = m_corrections;
    launch([this, generation, g, w, h, o, c] {
        QString error;
        std::shared_ptr<const IntegrationPlan> plan = IntegrationPlan::build(g, w, h, o, c, &error);
        Parallel::post(this, [this, generation, plan, error] { planBuilt(generation, plan, error); });
    });
}

void LiveIntegration::planBuilt(quint64 generation, std::shared_ptr<const IntegrationPlan> plan, const QString &error)
{
    // Only the newest build clears the marker: if plan 5 finishes while 6 is being made, 6 still
    // counts as in progress.
    if (generation == m_planGeneration)
        m_planGeneration = 0;
    if (generation != m_generation) {
        pump();  // made for inputs that have changed since: the next one is on its way or due
        return;
    }
    m_plan = plan;
    m_planFailed = !plan;
    if (!plan) {
        setState(tr("no pattern: %1").arg(error));
        emit Log(tr("No 1D pattern: %1").arg(error));
        // The images waiting for this plan get no pattern.
        for (const Job &j : m_queue)
            if (j.copied)
                m_spare.push_back(j.values);
        m_queue.clear();
        const bool hadSaves = !m_savePaths.isEmpty();
        m_savePaths.clear();
        if (hadSaves && !savesPending())
            emit savesDone();
    } else {
        setState(tr("ready"));
    }
    pump();
}

// Starts the front job if nothing is running, its copy is complete and a plan of its size exists;
// otherwise it returns, and the callback of the missing step calls it again. A later image never
// overtakes the front one.
void LiveIntegration::pump()
{
    if (m_running || m_queue.empty())
        return;
    const Job &front = m_queue.front();
    if (!front.copied)
        return;  // copied() pumps again
    if (!m_plan || m_plan->width() != front.width || m_plan->height() != front.height) {
        // A plan that failed for this size would fail again with the same inputs, so the image is
        // dropped instead of starting another build.
        if (m_planFailed && m_planWidth == front.width && m_planHeight == front.height) {
            m_spare.push_back(front.values);
            if (m_savePaths.remove(front.id) > 0 && !savesPending())
                emit savesDone();
            m_queue.pop_front();
            pump();
            return;
        }
        if (m_plan && (m_plan->width() != front.width || m_plan->height() != front.height)) {
            m_plan.reset();
            ++m_generation;  // another image size: a new plan
            m_planFailed = false;
        }
        startPlan(front.width, front.height);
        return;
    }
    Job job = std::move(m_queue.front());
    m_queue.pop_front();
    // Stays set until jobDone(), which keeps m_integrator, with its reused sums, to one job at a
    // time.
    m_running = true;
    // The job shares ownership of the plan, so inputsChanged() can drop m_plan while the
    // integration is still using it.
    std::shared_ptr<const IntegrationPlan> plan = m_plan;
    launch([this, job, plan] {
        Pattern p = m_integrator.integrate(*plan, job.values->data());
        const quint64 id = job.id;
        const auto values = job.values;
        const QString name = job.name;
        Parallel::post(this, [this, id, p, plan, values, name] {
            // Runs before the signal, so a slot that calls imageSaved() finds this pattern already
            // stored.
            jobDone(id, p, plan, values);
            emit patternReady(p, name);
        });
    });
}

void LiveIntegration::jobDone(quint64 id, const Pattern &pattern, std::shared_ptr<const IntegrationPlan> plan,
                              std::shared_ptr<std::vector<float>> buffer)
{
    m_running = false;
    m_spare.push_back(std::move(buffer));
    // At most three spares are kept; the oldest goes first.
    if (m_spare.size() > 3)
        m_spare.erase(m_spare.begin());
    m_lastDoneId = id;
    m_lastPattern = pattern;
    m_lastPlan = plan;
    if (m_savePaths.contains(id))
        writePattern(m_savePaths.take(id), pattern, plan);
    pump();
}

void LiveIntegration::writePattern(const QString &imagePath, const Pattern &pattern,
                                   std::shared_ptr<const IntegrationPlan> plan)
{
    const QString out = patternPath(imagePath);
    // Goes down again in the posted callback, after a failed write too, so a write error does not
    // hold back savesDone.
    ++m_writing;
    launch([this, imagePath, out, pattern, plan] {
        QString error;
        const bool ok = pattern.writeXy(out, PatternHeader::lines(*plan, imagePath), &error);
        Parallel::post(this, [this, ok, error] {
            if (!ok)
                emit Log(tr("Pattern not written: %1").arg(error));
            --m_writing;
            if (!savesPending())
                emit savesDone();
        });
    });
}

void LiveIntegration::setState(const QString &state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

// m_inFlight alone is not enough: it drops when a pool job ends, while m_running and
// m_planGeneration stay set until the posted callback has been handled.
bool LiveIntegration::busy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFlight > 0 || m_copying > 0 || m_running || !m_queue.empty() || m_planGeneration != 0;
}

// Events must be processed while waiting, because the posted callbacks are what moves the queue
// on; merely blocking here would never end.
void LiveIntegration::waitForIdle()
{
    while (busy()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // Handles callbacks posted by jobs that have just ended, such as the result of a pattern
    // write, which busy() does not track through m_writing.
    QCoreApplication::processEvents();
}
