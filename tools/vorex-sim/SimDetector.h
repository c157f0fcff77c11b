#ifndef SIMDETECTOR_H
#define SIMDETECTOR_H

#include "ImagePipeline.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QTimer>

#include <memory>

// The simulated detector behind the command port: settings, exposures timed on the event loop,
// the state report, and the newest image for the data port. Knows nothing of sockets.
class SimDetector : public QObject
{
    Q_OBJECT

public:
    enum AcqStatus { NoImage = 0, InProgress = 1, NormalEnd = 2, Terminated = 3 };
    enum RunKind { RunNone, RunSnap, RunMulti, RunMonitor };

    explicit SimDetector(std::unique_ptr<ImageSource> source, QObject *parent = nullptr);
    ~SimDetector() override;

    // One command line as it arrives (STX, word, parameter, line end; STX and line end optional).
    // Returns the reply line with CR LF, or nothing for a blank line.
    QByteArray handleLine(const QByteArray &line);
    // The reply, without line end, to a command word and its parameter ("" or starting with "/").
    QString handleCommand(const QString &word, const QString &param);

    enum FailMode { FailOff, FailOnce, FailAlways };

    // Command words answered with "E" instead of being carried out.
    void setFailing(const QStringList &words);
    // One word's failure: the next command only, every command, or none.
    void setFailure(const QString &word, FailMode mode);
    // Words that fail, with how; sorted by word.
    QList<QPair<QString, FailMode>> failures() const;

    // Ends the running acquisition at once with status Terminated, as StopAcq does; false when
    // nothing runs.
    bool terminateNow();
    // The next exposure that ends ends its acquisition with status Terminated.
    void setTerminateNext(bool on);
    bool terminateNext() const { return termNext; }
    // Every n-th exposure since start-up ends its acquisition with status Terminated (0: never).
    void setTerminateEvery(quint64 n);
    quint64 terminateEvery() const { return termEvery; }
    // One external trigger; false when no acquisition waits for one.
    bool trigger();
    bool waitingForTrigger();
    // An external trigger every ms msec (0: none).
    void setTriggerPeriod(int ms);
    // Once an image has been sent, send that same image (same creation time) for every request.
    void setRepeatImage(bool on);
    // Whether anybody listens on the data port; GetImage is refused otherwise.
    void setDataConnected(bool on);

    // The eleven GetState values as sent.
    QStringList stateValues();
    int acqStatus();
    quint64 acquiredFrames();
    quint64 imagesTaken();
    bool isRunning();
    // The kind of the running or last acquisition.
    RunKind runKind() const { return kind; }

    // Images asked for by GetImage and not yet handed out (they are made on a worker thread).
    int imagesPending() const { return pipeline->pending(); }
    // Frames synthesised so far, made ahead or on request.
    quint64 framesMade() const { return pipeline->framesMade(); }

signals:
    // One complete .img file for the data port, in the order GetImage asked for them.
    void imageData(const QByteArray &file);
    // One line for the operator's log.
    void logLine(const QString &line);

private:
    struct Reply
    {
        bool ok;
        QStringList values;
    };

    Reply dispatch(const QString &word, const QString &param);
    Reply onGetState(const QString &param);
    Reply onClearError(const QString &param);
    Reply onRestart(const QString &param);
    Reply onExpTime(const QString &param);
    Reply onExpInterval(const QString &param);
    Reply onNumFrame(const QString &param);
    Reply onTempImgPath(const QString &param);
    Reply onIndex(const QString &param, int *value, int count, const QString &what);
    Reply onThSetup(const QString &param);
    Reply onSnap(const QString &param);
    Reply onMonitor(const QString &param);
    Reply onStartAcq(const QString &param);
    Reply onStopAcq(const QString &param);
    Reply onGetImage(const QString &param);

    void start(RunKind kind, double exposure, double period, quint64 frames);
    void advance();
    void schedule();
    void stopRun(int status);
    void saveFrame(quint64 index, double prevExposure, const QString &createTime);
    // The path as an existing, writable local folder, or empty.
    static QString localFolder(const QString &path);

    FrameMode modeNow() const;

    std::unique_ptr<ImagePipeline> pipeline;
    QSet<QString> failing;
    QSet<QString> failingOnce;
    bool termNext = false;
    quint64 termEvery = 0;
    bool repeatImage = false;
    bool dataConnected = false;

    // Settings, kept per setting and answered by the queries.
    double expTime = 100.0;
    double expInterval = 0.0;
    quint64 numFrame = 1;
    QString tempImgPath = QStringLiteral("r:\\");
    int storageMode = 0;
    int acqMode = 0;
    int imgMode = 0;
    int outputMode = 0;
    double thLower = 4.0, thUpper = 30.0, thCenter = 8.04;

    // The running or last acquisition.
    RunKind kind = RunNone;
    bool running = false;
    double runExposure = 0.0;
    double runPeriod = 0.0;
    quint64 requested = 0; // 0: until stopped
    quint64 acquired = 0;
    int status = NoImage;
    int errorState = 0;
    int runAcqMode = 0;
    QString runSaveDir;     // where a multi-frame run writes its frames, or empty
    bool waiting = false;   // for a trigger
    quint64 segmentBase = 0; // frames acquired before the current trigger
    bool askedSinceAhead = true; // a GetImage came since the last frame made ahead
    QElapsedTimer clock;    // since the run started or the last trigger
    QTimer frameTimer;
    QTimer triggerTimer;

    // The newest image: its exposure number, creation time and exposure time.
    quint64 taken = 0;
    quint64 newestIndex = 0;
    QString newestTime;
    FrameMode newestMode;
    FrameMode runMode; // modes and exposure of the running acquisition's frames
    bool frozen = false; // repeat mode: the image sent first is the only one
    quint64 frozenIndex = 0;
    QString frozenTime;
    FrameMode frozenMode;
};

#endif
