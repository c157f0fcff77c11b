#ifndef QVOREX_LIVEINTEGRATION_H
#define QVOREX_LIVEINTEGRATION_H

#include "Corrections.h"
#include "Geometry.h"
#include "IntegrationOptions.h"
#include "IntegrationPlan.h"
#include "Integrator1D.h"
#include "Pattern.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

// The 1D pattern of every image a viewer takes, made on the pool's threads: the image's values are
// copied once (in parallel) and integrated while the GUI thread goes on; the pattern comes back as a
// signal on the owner's thread. The plan is rebuilt on another thread whenever the geometry, the
// options, the correction images or the image size change; images that arrive meanwhile wait for it.
// With "save patterns" on, the pattern of an image that is saved is written beside it as NAME.xy.
class LiveIntegration : public QObject
{
    Q_OBJECT

public:
    explicit LiveIntegration(QObject *parent = nullptr);
    // Waits for the work under way (a plan or a pattern being made, a pattern being written).
    ~LiveIntegration() override;

    bool loadGeometry(const QString &poniPath, QString *error);
    void setGeometry(const Geometry &geometry);
    bool hasGeometry() const { return m_hasGeometry; }
    const Geometry &geometry() const { return m_geometry; }

    bool loadCorrection(Corrections::Kind kind, const QString &path, QString *error);
    void setCorrections(const Corrections &corrections);
    const Corrections &corrections() const { return m_corrections; }

    void setOptions(const IntegrationOptions &options);
    const IntegrationOptions &options() const { return m_options; }

    void setSavePatterns(bool on) { m_savePatterns = on; }
    bool savePatterns() const { return m_savePatterns; }

    // Takes an image of w x h values (row after row) for integration; `name` comes back with its
    // pattern. Nothing happens without a geometry. The values are copied on the pool: the caller keeps
    // them unchanged until waitForInput() has returned (or the next submit).
    void submit(const double *values, int w, int h, const QString &name);
    // Returns when no copy reads values handed to submit() any more.
    void waitForInput();
    // The image submitted last has been saved as `imagePath`: with save patterns on, its pattern is
    // written as patternPath(imagePath) once it is made.
    void imageSaved(const QString &imagePath);
    // NAME.xy for NAME.img (any other name gets ".xy" added).
    static QString patternPath(const QString &imagePath);

    // What the integration is doing, for a status line: no geometry, building, ready, a problem.
    QString state() const { return m_state; }
    // The corrections in use as a short text ("mask, dark, solid angle, polarization 0.95").
    QString correctionsText() const;
    // Patterns of saved images not written yet (busy stays on for them).
    bool savesPending() const { return !m_savePaths.isEmpty() || m_writing > 0; }
    // Whether work is queued or under way (tests wait on it).
    bool busy() const;
    // Blocks until nothing is queued or under way, handling the results as they come (tests).
    void waitForIdle();

signals:
    void patternReady(const Pattern &pattern, const QString &name);
    void stateChanged(const QString &state);
    // The last pending pattern of a saved image has been written (or has failed).
    void savesDone();
    void Log(QString msg);

private:
    struct Job
    {
        quint64 id = 0;
        std::shared_ptr<std::vector<float>> values;
        int width = 0;
        int height = 0;
        QString name;
        bool copied = false;  // the values are in `values`
    };

    void inputsChanged();
    void copied(quint64 id);
    void pump();
    void startPlan(int w, int h);
    void planBuilt(quint64 generation, std::shared_ptr<const IntegrationPlan> plan, const QString &error);
    void jobDone(quint64 id, const Pattern &pattern, std::shared_ptr<const IntegrationPlan> plan,
                 std::shared_ptr<std::vector<float>> buffer);
    void writePattern(const QString &imagePath, const Pattern &pattern, std::shared_ptr<const IntegrationPlan> plan);
    void setState(const QString &state);
    // Runs `job` on the pool (or here when no thread can be had), counted as work under way.
    void launch(std::function<void()> job);
    std::shared_ptr<std::vector<float>> buffer(size_t count);

    Geometry m_geometry;
    bool m_hasGeometry = false;
    IntegrationOptions m_options;
    Corrections m_corrections;
    bool m_savePatterns = false;

    std::shared_ptr<const IntegrationPlan> m_plan;
    quint64 m_generation = 0;       // bumps with every change of the inputs
    quint64 m_planGeneration = 0;   // the inputs' generation of the plan being built, 0 none
    int m_planWidth = 0, m_planHeight = 0;
    bool m_planFailed = false;

    std::deque<Job> m_queue;
    bool m_running = false;
    quint64 m_nextId = 1;
    quint64 m_lastSubmitted = 0;
    QMap<quint64, QString> m_savePaths;   // image id -> saved image path
    quint64 m_lastDoneId = 0;
    Pattern m_lastPattern;
    std::shared_ptr<const IntegrationPlan> m_lastPlan;
    std::vector<std::shared_ptr<std::vector<float>>> m_spare;
    Integrator1D m_integrator;   // used by one job at a time
    QString m_state;
    int m_writing = 0;   // pattern files being written (counted on this object's thread)

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_inFlight = 0;
    std::condition_variable m_inputFree;
    int m_copying = 0;   // copies reading a caller's values
};

#endif
