/*
 * Simulates a detector that takes commands as text and acquires frames by the clock. handleLine()
 * splits a line, handleCommand() applies any forced failure, and dispatch() calls the handler that
 * changes a setting, runs an acquisition or asks for an image. Progress is worked out from elapsed
 * time by advance(), which the timer, the commands and the state queries call before they use the
 * run state; schedule() only makes sure it is also called when nobody asks. start() copies the
 * settings a run needs, so later changes wait for the next run. Images are made by the pipeline
 * and come back through its signals.
 */
#include "SimDetector.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace {

// Longest exposure or interval accepted, msec (one day).
constexpr double maxTimeMs = 86400000.0;
// Shortest exposure or non-zero interval, msec: the exposure clock counts nanoseconds, and a day of
// monitoring at this period still counts its frames without overflow.
constexpr double minTimeMs = 0.001;
// Frames of a multi-frame run waiting to be written to the temporary folder before further ones are
// skipped (with a log line), so a run far faster than the disk cannot pile up without bound.
constexpr int maxPendingWrites = 1000;
// A double, since it is compared with the parsed number before the conversion to quint64.
constexpr double maxFrames = 10000000.0;
// Shortest exposure period whose frames are made ahead of their GetImage.
constexpr double prefetchMinPeriodMs = 50.0;

QString num(double v)
{
    // Six significant digits, so the longest time, 86400000, is shown as "8.64e+07" in replies.
    return QString::number(v, 'g', 6);
}

// A reply value must not carry the field separator or control characters.
QString cleanText(const QString &text, int maxLen = 40)
{
    // Characters are replaced one for one, so the result never exceeds maxLen: "a/b" becomes
    // "a?b".
    QString out;
    for (const QChar c : text.left(maxLen)) {
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QLatin1Char('?');
        else
            out += c;
    }
    return out;
}

bool toNumber(const QString &text, double *v)
{
    bool ok = false;
    // The C locale keeps '.' as the decimal point whatever the system language. NaN is turned away
    // below, because it would slip through the callers' range checks: every comparison with it is
    // false.
    const double d = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(d))
        return false;
    *v = d;
    return true;
}

// The single value of a set command, or false when the parameter holds more than one.
bool singleValue(const QString &param, QString *value)
{
    // Drops the leading '/', so "/5" gives "5" and "/5/6" is refused. Callers deal with an empty
    // parameter first, as it means a query.
    const QString v = param.mid(1);
    if (v.contains(QLatin1Char('/')))
        return false;
    *value = v;
    return true;
}

} // namespace

SimDetector::SimDetector(std::unique_ptr<ImageSource> src, QObject *parent)
    : QObject(parent)
    , pipeline(std::make_unique<ImagePipeline>(std::move(src)))
{
    connect(pipeline.get(), &ImagePipeline::fileReady, this, &SimDetector::imageData);
    // A failed image does not stop the acquisition; it shows up as the error state until
    // ClearError or Restart.
    connect(pipeline.get(), &ImagePipeline::failed, this, [this](const QString &reason) {
        errorState = 1;
        emit logLine(reason);
    });
    // Single shot, because the wait differs each time: schedule() measures it anew from the run's
    // clock, so timer delays do not add up.
    frameTimer.setSingleShot(true);
    frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer, &QTimer::timeout, this, [this] {
        advance();
        schedule();
    });
    triggerTimer.setTimerType(Qt::PreciseTimer);
    connect(&triggerTimer, &QTimer::timeout, this, [this] { trigger(); });
}

SimDetector::~SimDetector() = default;

void SimDetector::setFailing(const QStringList &words)
{
    // Replaces the whole set of words that always fail; words armed to fail once stay armed.
    failing = QSet<QString>(words.begin(), words.end());
}

void SimDetector::setFailure(const QString &word, FailMode mode)
{
    // Taken out of both sets first, so the new mode replaces the old one and FailOff needs no
    // branch of its own.
    failing.remove(word);
    failingOnce.remove(word);
    if (mode == FailAlways)
        failing.insert(word);
    else if (mode == FailOnce)
        failingOnce.insert(word);
}

QList<QPair<QString, SimDetector::FailMode>> SimDetector::failures() const
{
    QList<QPair<QString, FailMode>> out;
    for (const QString &w : failing)
        out.append({w, FailAlways});
    for (const QString &w : failingOnce)
        out.append({w, FailOnce});
    std::sort(out.begin(), out.end());
    return out;
}

bool SimDetector::terminateNow()
{
    // Counts the exposures finished so far. If a 100 ms snap is terminated after 150 ms, it has
    // already ended normally here, and the answer is false.
    advance();
    if (!running)
        return false;
    stopRun(Terminated);
    return true;
}

void SimDetector::setTerminateNext(bool on)
{
    termNext = on;
}

void SimDetector::setTerminateEvery(quint64 n)
{
    termEvery = n;
}

void SimDetector::setRepeatImage(bool on)
{
    repeatImage = on;
}

void SimDetector::setDataConnected(bool on)
{
    dataConnected = on;
}

QByteArray SimDetector::handleLine(const QByteArray &raw)
{
    QByteArray line = raw;
    // Removes STX bytes wherever they stand, and anything from the first NUL on is ignored.
    line.replace('\x02', QByteArray());
    const int nul = line.indexOf('\0');
    if (nul >= 0)
        line.truncate(nul);
    line = line.trimmed();
    if (line.isEmpty())
        return QByteArray();
    const QString text = QString::fromLatin1(line);
    // The parameter keeps its slash: "ExpTime/100" gives "ExpTime" and "/100", "ExpTime" alone
    // gives an empty parameter and is a query. "ExpTime/" is no query but an empty value, and is
    // refused.
    const int slash = text.indexOf(QLatin1Char('/'));
    const QString word = slash < 0 ? text : text.left(slash);
    const QString param = slash < 0 ? QString() : text.mid(slash);
    return handleCommand(word, param).toLatin1() + "\r\n";
}

QString SimDetector::handleCommand(const QString &word, const QString &param)
{
    // remove() returns true only if the word was there, so a one-time failure is used up by this
    // test. A failing command is never dispatched and changes no setting.
    const bool fails = failing.contains(word) || failingOnce.remove(word);
    Reply r = fails ? Reply{false, {QStringLiteral("Simulated failure")}} : dispatch(word, param);
    // A refusal leaves everything as it was and is no detector error; a failure is.
    if (fails)
        errorState = 1;
    // Success reads "C/ExpTime/100", refusal and failure start with "E/". The values are joined as
    // they are, so handlers have to pass client text through cleanText() themselves.
    QString out = (r.ok ? QStringLiteral("C/") : QStringLiteral("E/")) + cleanText(word, 64);
    for (const QString &v : qAsConst(r.values))
        out += QLatin1Char('/') + v;
    return out;
}

SimDetector::Reply SimDetector::dispatch(const QString &word, const QString &param)
{
    // Brings the run up to date before any handler looks at it. Without this, a Snap sent just
    // after the last exposure ended could still be refused as "in progress".
    advance();
    using Handler = Reply (SimDetector::*)(const QString &);
    struct Entry { const char *word; Handler handler; };
    static const Entry table[] = {
        {"GetState", &SimDetector::onGetState},
        {"ClearError", &SimDetector::onClearError},
        {"Restart", &SimDetector::onRestart},
        {"ExpTime", &SimDetector::onExpTime},
        {"ExpInterval", &SimDetector::onExpInterval},
        {"NumFrame", &SimDetector::onNumFrame},
        {"TempImgPath", &SimDetector::onTempImgPath},
        {"ThSetup", &SimDetector::onThSetup},
        {"Snap", &SimDetector::onSnap},
        {"Monitor", &SimDetector::onMonitor},
        {"StartAcq", &SimDetector::onStartAcq},
        {"StopAcq", &SimDetector::onStopAcq},
        {"GetImage", &SimDetector::onGetImage},
    };
    for (const Entry &e : table) {
        if (word == QLatin1String(e.word))
            return (this->*e.handler)(param);
    }
    // The index settings share one handler, which needs the variable and its number of choices, so
    // they do not fit the table's signature.
    if (word == QLatin1String("StorageMode"))
        return onIndex(param, &storageMode, 2, QStringLiteral("storage mode"));
    if (word == QLatin1String("AcqMode"))
        return onIndex(param, &acqMode, 6, QStringLiteral("acquisition mode"));
    if (word == QLatin1String("ImgMode"))
        return onIndex(param, &imgMode, 4, QStringLiteral("image mode"));
    if (word == QLatin1String("OutputMode"))
        return onIndex(param, &outputMode, 2, QStringLiteral("output mode"));
    return {false, {QStringLiteral("Unknown command")}};
}

QStringList SimDetector::stateValues()
{
    advance();
    // Read after advance(), which may just have ended the run.
    const bool busyNow = running;
    // Operation: 1 idle, 2 exposing, 3 images being made or written, 4 waiting for a trigger.
    const int operation = running ? (waiting ? 4 : 2) : (pipeline->pending() > 0 ? 3 : 1);
    // Clients tell the values apart by position, so the order matters. Times and modes are the
    // current settings, which may differ from those of the running acquisition; the frame counts
    // and the status belong to the running or last one.
    return {
        QString::number(operation),
        QString::number(busyNow ? 2 : 1), // server state: Idle or Busy
        QStringLiteral("3"),              // camera: simulated
        num(expTime),
        num(expInterval),
        QString::number(acqMode),
        QString::number(imgMode),
        QString::number(requested),
        QString::number(acquired),
        QString::number(status),
        QString::number(errorState),
    };
}

// Like the three queries below, this calls advance() first, so that a run whose time is up is
// reported as ended even if the timer has not fired yet.
int SimDetector::acqStatus()
{
    advance();
    return status;
}

quint64 SimDetector::acquiredFrames()
{
    advance();
    return acquired;
}

quint64 SimDetector::imagesTaken()
{
    advance();
    return taken;
}

bool SimDetector::isRunning()
{
    advance();
    return running;
}

SimDetector::Reply SimDetector::onGetState(const QString &param)
{
    if (!param.isEmpty())
        return {false, {QStringLiteral("GetState takes no parameter")}};
    return {true, stateValues()};
}

SimDetector::Reply SimDetector::onClearError(const QString &param)
{
    if (!param.isEmpty())
        return {false, {QStringLiteral("ClearError takes no parameter")}};
    errorState = 0;
    return {true, {}};
}

SimDetector::Reply SimDetector::onRestart(const QString &param)
{
    if (!param.isEmpty())
        return {false, {QStringLiteral("Restart takes no parameter")}};
    // Settings and the newest image survive a restart; only the run and the error state are
    // cleared.
    if (running)
        stopRun(Terminated);
    errorState = 0;
    return {true, {}};
}

SimDetector::Reply SimDetector::onExpTime(const QString &param)
{
    if (param.isEmpty())
        return {true, {num(expTime)}};
    QString text;
    double v = 0;
    // Both limits are included. The three texts are filled into the message in one step, so a "%2"
    // typed by the client is not taken for a placeholder.
    if (!singleValue(param, &text) || !toNumber(text, &v) || v < minTimeMs || v > maxTimeMs)
        return {false, {QStringLiteral("Invalid exposure time '%1' (%2 up to %3 msec)")
                            .arg(cleanText(param.mid(1)), num(minTimeMs), num(maxTimeMs))}};
    // A running acquisition keeps the exposure copied by start(); the new value counts from the
    // next run on.
    expTime = v;
    return {true, {num(expTime)}};
}

SimDetector::Reply SimDetector::onExpInterval(const QString &param)
{
    if (param.isEmpty())
        return {true, {num(expInterval)}};
    QString text;
    double v = 0;
    // Zero means no pause between exposures and is allowed, although anything between 0 and 0.001
    // is not.
    if (!singleValue(param, &text) || !toNumber(text, &v) || v < 0 || (v > 0 && v < minTimeMs) || v > maxTimeMs)
        return {false, {QStringLiteral("Invalid exposure interval '%1' (0, or %2 up to %3 msec)")
                            .arg(cleanText(param.mid(1)), num(minTimeMs), num(maxTimeMs))}};
    expInterval = v;
    return {true, {num(expInterval)}};
}

SimDetector::Reply SimDetector::onNumFrame(const QString &param)
{
    if (param.isEmpty())
        return {true, {QString::number(numFrame)}};
    QString text;
    double v = 0;
    // Whole numbers in any notation pass: "1e3" is stored as 1000, "2.5" is refused. 0 can be
    // stored too, but StartAcq then refuses to run.
    if (!singleValue(param, &text) || !toNumber(text, &v) || v < 0 || v > maxFrames || v != std::floor(v))
        return {false, {QStringLiteral("Invalid number of frames '%1' (a whole number 0 up to %2)")
                            .arg(cleanText(param.mid(1)), num(maxFrames))}};
    numFrame = quint64(v);
    return {true, {QString::number(numFrame)}};
}

SimDetector::Reply SimDetector::onTempImgPath(const QString &param)
{
    if (param.isEmpty())
        return {true, {cleanText(tempImgPath, 1024)}};
    // The path is only remembered and reported; the simulator never touches the file system with it.
    QString path = param.mid(1);
    // Strips one pair of enclosing quotes. The size test keeps a lone quote from counting as both
    // the opening and the closing one.
    if (path.size() >= 2 && path.startsWith(QLatin1Char('"')) && path.endsWith(QLatin1Char('"')))
        path = path.mid(1, path.size() - 2);
    if (path.trimmed().isEmpty() || path.size() > 1024)
        return {false, {QStringLiteral("Invalid temporary image path (empty or too long)")}};
    // The folder is not checked here; start() does that through localFolder() when a multi-frame
    // run begins. The path may contain slashes, which the reply masks: "C:/tmp" is stored as it is
    // and answered as "C:?tmp".
    tempImgPath = path;
    return {true, {cleanText(tempImgPath, 1024)}};
}

SimDetector::Reply SimDetector::onIndex(const QString &param, int *value, int count, const QString &what)
{
    if (param.isEmpty())
        return {true, {QString::number(*value)}};
    QString text;
    double v = 0;
    // count is the number of choices, so the highest index is count - 1: AcqMode passes 6 and
    // takes 0 to 5.
    if (!singleValue(param, &text) || !toNumber(text, &v) || v < 0 || v >= count || v != std::floor(v))
        return {false, {QStringLiteral("Invalid %1 '%2' (0 to %3)").arg(what, cleanText(param.mid(1))).arg(count - 1)}};
    *value = int(v);
    return {true, {QString::number(*value)}};
}

SimDetector::Reply SimDetector::onThSetup(const QString &param)
{
    if (param.isEmpty())
        return {true, {num(thLower), num(thUpper), num(thCenter)}};
    const QStringList parts = param.mid(1).split(QLatin1Char('/'));
    // Parsed into locals first, so a refusal leaves all three stored thresholds as they were.
    double lower = 0, upper = 0, center = 0;
    if (parts.size() != 3 || !toNumber(parts[0], &lower) || !toNumber(parts[1], &upper)
        || !toNumber(parts[2], &center))
        return {false, {QStringLiteral("Threshold setup needs three numbers: lower, upper, center")}};
    if (lower < 0 || upper < lower)
        return {false, {QStringLiteral("Invalid thresholds: need 0 <= lower <= upper")}};
    thLower = lower;
    thUpper = upper;
    thCenter = center;
    return {true, {num(thLower), num(thUpper), num(thCenter)}};
}

SimDetector::Reply SimDetector::onSnap(const QString &param)
{
    // A time given with Snap holds for this one exposure and does not change the ExpTime setting.
    double t = expTime;
    if (!param.isEmpty()) {
        QString text;
        if (!singleValue(param, &text) || !toNumber(text, &t) || t < minTimeMs || t > maxTimeMs)
            return {false, {QStringLiteral("Invalid exposure time '%1'").arg(cleanText(param.mid(1)))}};
    }
    if (running)
        return {false, {QStringLiteral("Acquisition in progress")}};
    // The period equals the exposure because a single frame has no interval after it.
    start(RunSnap, t, t, 1);
    return {true, {num(t)}};
}

SimDetector::Reply SimDetector::onMonitor(const QString &param)
{
    if (!param.isEmpty())
        return {false, {QStringLiteral("Monitor takes no parameter")}};
    if (running)
        return {false, {QStringLiteral("Acquisition in progress")}};
    // 0 frames means the run goes on until it is stopped.
    start(RunMonitor, expTime, expTime + expInterval, 0);
    return {true, {num(expTime)}};
}

SimDetector::Reply SimDetector::onStartAcq(const QString &param)
{
    if (!param.isEmpty())
        return {false, {QStringLiteral("StartAcq takes no parameter")}};
    if (running)
        return {false, {QStringLiteral("Acquisition in progress")}};
    // start() would take 0 as "until stopped", so it has to be caught here.
    if (numFrame == 0)
        return {false, {QStringLiteral("Number of frames is 0")}};
    start(RunMulti, expTime, expTime + expInterval, numFrame);
    return {true, {QString::number(numFrame)}};
}

SimDetector::Reply SimDetector::onStopAcq(const QString &param)
{
    if (!param.isEmpty())
        return {false, {QStringLiteral("StopAcq takes no parameter")}};
    // Stopping when nothing runs is no error, and a run that ended by itself keeps its status. An
    // exposure still under way is not counted in the reply.
    if (running)
        stopRun(Terminated);
    return {true, {QString::number(acquired)}};
}

SimDetector::Reply SimDetector::onGetImage(const QString &param)
{
    // Parameter: path, two unused fields, then the bin index: "///0/B". Only the bin index matters.
    int bin = 0;
    if (!param.isEmpty()) {
        // "///0/2" yields "2" and thus a factor of 4 below (1 << 2). Without a parameter the bin
        // index is 0 and the factor 1.
        const QString last = param.mid(1).split(QLatin1Char('/')).constLast();
        bool ok = false;
        bin = last.trimmed().toInt(&ok);
        if (!ok || bin < 0 || bin > 2)
            return {false, {QStringLiteral("Invalid bin index '%1' (0 to 2)").arg(cleanText(last))}};
    }
    if (!dataConnected)
        return {false, {QStringLiteral("No data connection")}};
    // In repeat mode the first request pins the image that is newest at that moment; later
    // requests get the same one although newer frames are counted.
    if (repeatImage && !frozen && taken > 0) {
        frozen = true;
        frozenIndex = newestIndex;
        frozenTime = newestTime;
        frozenMode = newestMode;
    }
    if (taken == 0 && !frozen)
        return {false, {QStringLiteral("No image acquired yet")}};
    ImagePipeline::Job job;
    // The index counts exposures from 0 since this object was created, not since the run began,
    // and FRAME_NUMBER is one higher.
    job.index = frozen ? frozenIndex : newestIndex;
    job.createTime = frozen ? frozenTime : newestTime;
    job.mode = frozen ? frozenMode : newestMode;
    job.binFactor = 1 << bin;
    job.extra = QStringList{
        QStringLiteral("BIN=%1x%1").arg(job.binFactor),
        QStringLiteral("FRAME_NUMBER=%1").arg(job.index + 1),
        QStringLiteral("EXPOSURE_TIME=%1").arg(num(job.mode.exposureMs)),
    };
    // Made on the worker; the reply does not wait for it, so the command port stays responsive.
    pipeline->submit(job);
    // Tells advance() that a client is fetching images, so another frame may be made ahead.
    askedSinceAhead = true;
    return {true, {cleanText(pipeline->frameName(job.index), 256)}};
}

FrameMode SimDetector::modeNow() const
{
    // Only the two modes are set here; start() adds the exposure time, and advance() or
    // saveFrame() that of the frame before.
    FrameMode m;
    m.imgMode = imgMode;
    m.outMode = outputMode;
    return m;
}

// Begins a run and resets its counters. Callers check first that nothing is running, and hand in
// times that are already validated; a period of 0 would break the division in advance().
void SimDetector::start(RunKind k, double exposure, double period, quint64 frames)
{
    kind = k;
    running = true;
    runExposure = exposure;
    // Copied once, so all frames of the run share the same modes even if a client changes the
    // settings meanwhile.
    runMode = modeNow();
    runMode.exposureMs = exposure;
    runPeriod = period;
    requested = frames;
    acquired = 0;
    status = InProgress;
    runAcqMode = acqMode;
    // Frames are written only in multi-frame runs with storage mode 0. An unusable folder leaves
    // this empty, and the run goes on without writing files.
    runSaveDir = k == RunMulti && storageMode == 0 ? localFolder(tempImgPath) : QString();
    segmentBase = 0;
    askedSinceAhead = true;
    // Triggered modes wait before the first exposure; the others start counting at once.
    waiting = runAcqMode == 1 || runAcqMode == 2 || runAcqMode == 3 || runAcqMode == 5;
    // In a triggered mode this start has no effect on the count: schedule() returns at once, and
    // trigger() restarts the clock.
    clock.start();
    schedule();
}

// Turns elapsed time into finished frames, ends the run when it is due and sets up the wait for a
// trigger. It can be called at any moment and as often as wanted; a late call catches up on all
// the frames missed.
void SimDetector::advance()
{
    if (!running || waiting)
        return;
    // Modes that wait before every exposure count one frame per trigger.
    const bool oneFrameSegment = runAcqMode == 2 || runAcqMode == 3 || runAcqMode == 5;
    // Only completed periods count: 250 ms at a period of 100 ms makes 2 frames. segmentBase adds
    // those from before the last trigger, and the factor 1e6 turns msec into nsec.
    quint64 done = segmentBase + quint64(double(clock.nsecsElapsed()) / (runPeriod * 1e6));
    if (oneFrameSegment)
        done = std::min(done, segmentBase + 1);
    if (requested > 0 && done > requested)
        done = requested;
    // An exposure chosen to be cut short ends the acquisition right after it.
    bool cut = false;
    if (done > acquired && (termNext || termEvery > 0)) {
        // ~0 stands for "no stop". The every-n count runs over all exposures, not just this run's:
        // with n = 5 and 12 taken, 12 % 5 = 2, so the stop comes after 3 more, at number 15. The
        // earlier of the two stops wins.
        quint64 stopAt = termNext ? acquired + 1 : ~quint64(0);
        if (termEvery > 0)
            stopAt = std::min(stopAt, acquired + (termEvery - taken % termEvery));
        if (stopAt <= done) {
            // Frames beyond the stop are dropped, but the one that ends the run still counts and
            // gives an image.
            done = stopAt;
            cut = true;
            termNext = false;
        }
    }
    // The previous exposure time has to be worked out before newestMode is overwritten below, as
    // that may still describe the last run. -1 means there is no earlier frame at all.
    if (done > acquired) {
        // The frame before the newest: from this run when it has one, else the last one taken.
        const double before = (done - acquired >= 2 || acquired > 0) ? runExposure
                              : (taken > 0 ? newestMode.exposureMs : -1.0);
        // With 4 taken and 3 new frames, indices 4, 5 and 6 are new and newestIndex becomes 6.
        const quint64 firstNew = taken;
        taken += done - acquired;
        acquired = done;
        newestIndex = taken - 1;
        newestMode = runMode;
        newestMode.prevExposureMs = before;
        // Millisecond time plus the exposure number keeps every image's creation time distinct.
        const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz"));
        newestTime = now + QStringLiteral(" #%1").arg(taken);
        if (!runSaveDir.isEmpty()) {
            // Writes each new frame, not just the newest, since one call may cover several. They
            // share the same clock time and differ by the number after '#'.
            for (quint64 i = firstNew; i < taken; ++i)
                saveFrame(i, i == firstNew ? newestMode.prevExposureMs : runExposure,
                          now + QStringLiteral(" #%1").arg(i + 1));
        } else if ((runPeriod >= prefetchMinPeriodMs && askedSinceAhead) || (requested > 0 && acquired >= requested) || cut) {
            // Made ahead while the detector would otherwise idle; fast runs make images on request
            // only. While monitoring, a frame is made ahead only once a client has asked for an image
            // since the last one: frames no one fetches cost no processor time.
            pipeline->prefetch(newestIndex, newestMode);
            // Stays false until the next GetImage or the next start().
            askedSinceAhead = false;
        }
    }
    // The cut is tested first, so a run cut short on its last requested frame still reports
    // Terminated. The wait comes last, so that a finished run does not ask for another trigger.
    if (cut)
        stopRun(Terminated);
    else if (requested > 0 && acquired >= requested)
        stopRun(NormalEnd);
    else if (oneFrameSegment && acquired >= segmentBase + 1)
        waiting = true;
}

void SimDetector::schedule()
{
    if (!running || waiting)
        return;
    // Measured from the start of the clock, not from now: with 2 frames done, a period of 100 ms
    // and 230 ms elapsed, the next frame is due at 300, so 70 ms are left.
    const double nextMs = double(acquired - segmentBase + 1) * runPeriod;
    const double leftMs = nextMs - double(clock.nsecsElapsed()) / 1e6;
    // Rounded up so the timer does not fire just before the frame is complete. The lower bound of
    // 1 ms means that very fast runs gain many frames per tick, and the upper one keeps the value
    // within int.
    frameTimer.start(int(std::max(1.0, std::min(std::ceil(leftMs), 2e9))));
}

void SimDetector::stopRun(int st)
{
    // From here on advance() does nothing, so callers must have called it before, or finished
    // frames would go uncounted. Counters and the newest image stay for GetState and GetImage.
    running = false;
    waiting = false;
    status = st;
    frameTimer.stop();
}

bool SimDetector::trigger()
{
    // The exposure may have ended since the last tick, in which case this call is what puts the
    // run into the waiting state.
    advance();
    if (!running || !waiting)
        return false; // an external trigger nobody waits for is lost
    waiting = false;
    // The clock restarts at zero, so the frames so far become the base to which advance() adds.
    segmentBase = acquired;
    clock.start();
    schedule();
    return true;
}

bool SimDetector::waitingForTrigger()
{
    advance();
    return running && waiting;
}

void SimDetector::setTriggerPeriod(int ms)
{
    if (ms > 0)
        triggerTimer.start(ms);
    else
        triggerTimer.stop();
}

QString SimDetector::localFolder(const QString &path)
{
    // Relative paths are refused, as they would depend on the working directory. The default "r:\"
    // is not absolute outside Windows, so nothing is written there until a client sets another
    // folder.
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isAbsolute() || !info.isDir() || !info.isWritable())
        return QString();
    return info.absoluteFilePath();
}

void SimDetector::saveFrame(quint64 index, double prevExposure, const QString &createTime)
{
    // A skipped frame still counts as acquired; only its file is missing.
    if (pipeline->pending() >= maxPendingWrites) {
        emit logLine(QStringLiteral("writing frames to %1 is behind: frame %2 not written").arg(runSaveDir).arg(index + 1));
        return;
    }
    ImagePipeline::Job job;
    job.index = index;
    // Uses the mode of the current run, so this has to be called while that run is still the
    // latest, as advance() does.
    job.mode = runMode;
    job.mode.prevExposureMs = prevExposure;
    job.createTime = createTime;
    job.extra = QStringList{
        QStringLiteral("BIN=1x1"),
        QStringLiteral("FRAME_NUMBER=%1").arg(index + 1),
        QStringLiteral("EXPOSURE_TIME=%1").arg(num(runExposure)),
    };
    // The file name comes from the exposure index, which keeps rising across runs, so a later run
    // does not reuse the index of an earlier one.
    job.savePath = QDir(runSaveDir).filePath(pipeline->frameName(index));
    pipeline->submit(job);
}
