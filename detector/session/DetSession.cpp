#include "DetSession.h"

#include "DetCommand.h"
#include "DetFiles.h"
#include "DetLink.h"
#include "DetReply.h"
#include "ImageIntake.h"
#include "PanelText.h"
#include "RawImg.h"

#include <QTimer>

#include <cmath>

namespace {
const QString &noParam()
{
    static const QString s;
    return s;
}

// A status query unanswered for this long is reported in the log (once per wait).
constexpr int stallMsec = 3000;
} // namespace

DetSession::DetSession(QObject *parent)
    : QObject(parent),
      fields(new DetSettings(this)),
      link(new DetLink(this)),
      intake(new ImageIntake(*link, *fields, this)),
      files(new DetFiles(*fields, this)),
      pollTimer(new QTimer(this)),
      stallTimer(new QTimer(this))
{
    pollTimer->setObjectName(QStringLiteral("pollTimer"));
    pollTimer->setSingleShot(true);
    stallTimer->setObjectName(QStringLiteral("stallTimer"));
    stallTimer->setSingleShot(true);
    stallTimer->setInterval(stallMsec);

    connect(fields, &DetSettings::changed, this, &DetSession::fieldChanged);
    connect(link, &DetLink::commandUp, this, &DetSession::connected);
    connect(link, &DetLink::commandDown, this, &DetSession::disconnected);
    connect(link, &DetLink::dataUp, this, &DetSession::dataPortUp);
    connect(link, &DetLink::dataDown, this, &DetSession::dataLostDuringFetch);
    connect(link, &DetLink::dataDown, this, &DetSession::dataPortDown);
    connect(link, &DetLink::replyReceived, this, &DetSession::handleReply);
    connect(link, &DetLink::commandRefused, this, &DetSession::commandRefused);
    connect(link, &DetLink::portsChanged, this, &DetSession::portsChanged);
    connect(link, &DetLink::Log, this, &DetSession::Log);
    connect(link, &DetLink::problem, this, [this](const QString &msg) {
        // While monitoring, the detector has no image to hand out before the first exposure ends: its
        // refusal of those requests is no problem (the log keeps it).
        if (mode == ModeMonitor && msg.startsWith(QLatin1String("E/GetImage/")))
            return;
        emit problem(msg);
    });
    intake->spareBuffer = [this] { return files->takeSpare(); };
    connect(intake, &ImageIntake::sizeKnown, this, &DetSession::imageExpected);
    connect(intake, &ImageIntake::imageComplete, this, &DetSession::imageReceived);
    connect(intake, &ImageIntake::imageDiscarded, this, &DetSession::imageDiscarded);
    connect(intake, &ImageIntake::Log, this, &DetSession::Log);
    connect(intake, &ImageIntake::problem, this, &DetSession::problem);
    connect(files, &DetFiles::delivered, this, &DetSession::savesDelivered);
    connect(files, &DetFiles::Log, this, &DetSession::Log);
    connect(files, &DetFiles::problem, this, &DetSession::problem);
    connect(pollTimer, &QTimer::timeout, this, &DetSession::watchVorex);
    connect(stallTimer, &QTimer::timeout, this, &DetSession::pollStalled);
    clock.start();
}

DetSession::~DetSession()
{
    // The images asked for and answered are still taken in (a quit right after a GetImage), then
    // every image given to the disk is written before the session goes.
    if (const int lost = intake->takeAwaitedImages())
        qWarning("%d image(s) asked for did not arrive before the end: not saved", lost);
    files->finish();
    pollTimer->stop();
    stallTimer->stop();
}

RawImg &DetSession::reader() const
{
    return *intake->reader;
}

int DetSession::imageRequestsOutstanding() const
{
    return intake->unansweredRequests();
}

// ---- connection ----

void DetSession::setServer(const QString &host, int commandPort, int dataPort)
{
    link->setServer(host, commandPort, dataPort);
    connectServer();
}

void DetSession::setHdf5Stack(bool on, Hdf5Stack::Compression compression)
{
    files->setHdf5Stack(on, compression);
}

void DetSession::setMinExpTime(double msec)
{
    minExpTime = msec;
}

void DetSession::connectServer()
{
    link->connectServer();
}

void DetSession::setReplyTimeout(int msec)
{
    link->setReplyTimeout(msec);
}

QString DetSession::commandLossReason() const
{
    return link->commandLossReason();
}

int DetSession::commandPortState() const
{
    return link->commandPortState();
}

int DetSession::dataPortState() const
{
    return link->dataPortState();
}

bool DetSession::connectAttemptPending() const
{
    return link->connectAttemptPending();
}

// The server's settings are asked for at once, so that the fields show them.
void DetSession::connected()
{
    stateQueries.clear();
    waitingStateQueries.clear();
    emit commandPortUp();
    clearError();
    getState();
    getExpTime();
    getExpInterval();
    getNumFrame();
    getStorageMode();
    getAcqMode();
    getImageMode();
    getOutMode();
    getThSetup();
    setTempImgPath(QStringLiteral("r:\\"));
}

void DetSession::disconnected()
{
    emit questionCancelled(); // nothing can be started without the connection
    stateQueries.clear();
    waitingStateQueries.clear();
    if (mode != ModeIdle || busy || pollTimer->isActive() || pollDeferred) {
        // Nothing of the running operation can be asked or stopped any more: it ends here.
        warn(PanelText::tr("The command connection to the detector was lost: the running operation ends"));
        endRun();
    }
    emit commandPortDown();
}

void DetSession::readyRead()
{
    link->readyRead();
}

void DetSession::dReadyRead()
{
    intake->dReadyRead();
}

// ---- commands ----

bool DetSession::sendCommand(const QString &command, const QString &parameter)
{
    const bool awaited = awaitDepth > 0 || mode != ModeIdle;
    if (command == QLatin1String("GetState") && parameter.isEmpty())
        return sendStateQuery(false, awaited);
    return link->sendCommand(command, parameter, false, awaited);
}

// At most one status query is outstanding at any time: a further one waits for the reply.
bool DetSession::sendStateQuery(bool raw, bool awaited)
{
    if (link->commandPortState() == 2 && stateQueries.outstanding() > 0) {
        waitingStateQueries.push_back(WaitingQuery{raw, awaited});
        // Whoever waits for this query waits for the one before it too.
        if (awaited)
            link->awaitReplies(QStringLiteral("GetState"));
        return true;
    }
    if (!link->sendCommand(QStringLiteral("GetState"), noParam(), raw, awaited))
        return false;
    stateQueries.sent();
    return true;
}

void DetSession::sendWaitingStateQuery()
{
    if (waitingStateQueries.empty() || stateQueries.outstanding() > 0)
        return;
    const WaitingQuery q = waitingStateQueries.front();
    waitingStateQueries.pop_front();
    sendStateQuery(q.raw, q.awaited);
}

void DetSession::getState()
{
    sendCommand(QStringLiteral("GetState"), noParam());
}

void DetSession::clearError()
{
    sendCommand(QStringLiteral("ClearError"), noParam());
    files->retrySaves();
}

void DetSession::restart()
{
    sendCommand(QStringLiteral("Restart"), noParam());
}

bool DetSession::setExpTime(const QString &val)
{
    const double v = val.toDouble();
    if (!std::isfinite(v) || v < minExpTime)
        return false;
    sendCommand(QStringLiteral("ExpTime"), QLatin1Char('/') + DetCommand::number(v));
    return true;
}

bool DetSession::setExpInterval(const QString &val)
{
    const double v = val.toDouble();
    if (!std::isfinite(v) || v < 0)
        return false;
    sendCommand(QStringLiteral("ExpInterval"), QLatin1Char('/') + DetCommand::number(v));
    return true;
}

bool DetSession::setNumFrame(const QString &val)
{
    bool isInt = false;
    const int n = val.toInt(&isInt);
    // A count the field cannot hold would come back clamped; a number too large even for an int
    // must not pass as the 0 that text which is no number counts as.
    bool isNumber = false;
    const double d = val.toDouble(&isNumber);
    if (n < 0 || n > maxNumFrame() || (!isInt && isNumber && (d < 0 || d > maxNumFrame())))
        return false;
    sendCommand(QStringLiteral("NumFrame"), QLatin1Char('/') + DetCommand::number(double(n)));
    return true;
}

bool DetSession::setIndexed(const QString &word, const QString &val, DetSettings::Field f)
{
    const int i = val.toInt();
    if (i < 0 || i >= DetSettings::entries(f))
        return false;
    sendCommand(word, QLatin1Char('/') + DetCommand::number(double(i)));
    return true;
}

bool DetSession::setStorageMode(const QString &val)
{
    return setIndexed(QStringLiteral("StorageMode"), val, DetSettings::StorageMode);
}

bool DetSession::setAcqMode(const QString &val)
{
    return setIndexed(QStringLiteral("AcqMode"), val, DetSettings::AcqMode);
}

bool DetSession::setImageMode(const QString &val)
{
    return setIndexed(QStringLiteral("ImgMode"), val, DetSettings::ImageMode);
}

bool DetSession::setOutMode(const QString &val)
{
    return setIndexed(QStringLiteral("OutputMode"), val, DetSettings::OutMode);
}

void DetSession::setTempImgPath(const QString &path)
{
    sendCommand(QStringLiteral("TempImgPath"), QStringLiteral("/\"") + path + QLatin1Char('"'));
}

bool DetSession::setThSetup(const QStringList &vals)
{
    if (vals.size() < 3)
        return false;
    sendCommand(QStringLiteral("ThSetup"),
                QLatin1Char('/') + vals.at(0) + QLatin1Char('/') + vals.at(1) + QLatin1Char('/')
                    + vals.at(2));
    return true;
}

void DetSession::getExpTime() { sendCommand(QStringLiteral("ExpTime"), noParam()); }
void DetSession::getExpInterval() { sendCommand(QStringLiteral("ExpInterval"), noParam()); }
void DetSession::getNumFrame() { sendCommand(QStringLiteral("NumFrame"), noParam()); }
void DetSession::getTempImgPath() { sendCommand(QStringLiteral("TempImgPath"), noParam()); }
void DetSession::getStorageMode() { sendCommand(QStringLiteral("StorageMode"), noParam()); }
void DetSession::getAcqMode() { sendCommand(QStringLiteral("AcqMode"), noParam()); }
void DetSession::getImageMode() { sendCommand(QStringLiteral("ImgMode"), noParam()); }
void DetSession::getOutMode() { sendCommand(QStringLiteral("OutputMode"), noParam()); }
void DetSession::getThSetup() { sendCommand(QStringLiteral("ThSetup"), noParam()); }

void DetSession::sendRaw(const QStringList &words)
{
    if (words.isEmpty())
        return;
    const QString param = words.size() >= 2 ? words.at(1) : noParam();
    if (words.at(0) == QLatin1String("GetState") && param.isEmpty())
        sendStateQuery(true, false); // its reply is counted like any other, so no poll waits for it
    else
        link->sendCommand(words.at(0), param, true);
}

// ---- fields ----

// The frames and the server's modes are sent as soon as they change, whoever changed them: an edit,
// a reply (so a reply that moves a selection sends it once more), or a snap.
void DetSession::fieldChanged(DetSettings::Field f)
{
    const QString v = fields->text(f);
    switch (f) {
    case DetSettings::NumFrame: setNumFrame(v); break;
    case DetSettings::StorageMode: setStorageMode(v); break;
    case DetSettings::AcqMode: setAcqMode(v); break;
    case DetSettings::ImageMode: setImageMode(v); break;
    case DetSettings::OutMode: setOutMode(v); break;
    default: break;
    }
}

void DetSession::newExpTime()
{
    if (fields->text(DetSettings::ExpTime).toDouble() < minExpTime)
        fields->setText(DetSettings::ExpTime, DetCommand::number(minExpTime));
    setExpTime(fields->text(DetSettings::ExpTime));
}

void DetSession::newExpInterval()
{
    setExpInterval(fields->text(DetSettings::ExpInterval));
}

void DetSession::newTempImgPath()
{
    setTempImgPath(fields->text(DetSettings::TempImgPath));
}

void DetSession::newThSetup()
{
    setThSetup({fields->text(DetSettings::ThLower), fields->text(DetSettings::ThUpper),
                fields->text(DetSettings::ThReference)});
}

void DetSession::newExtention()
{
    files->normaliseExt();
}

// ---- replies ----

// Every reply the session acts on, by its command word. A reply with status "E" updates no setting.
const std::vector<DetSession::ReplyRow> &DetSession::replyTable()
{
    using F = DetSettings;
    using S = DetSession;
    static const std::vector<ReplyRow> rows = {
        {"GetState", {}, ModeIdle, &S::stateReplied, nullptr, false, nullptr},
        {"ClearError", {}, ModeIdle, &S::errorCleared, nullptr, false, nullptr},
        {"ExpTime", {F::ExpTime}, ModeIdle, nullptr, &S::resExpTime, false, nullptr},
        {"ExpInterval", {F::ExpInterval}, ModeIdle, nullptr, &S::resExpInterval, false, nullptr},
        {"NumFrame", {F::NumFrame}, ModeIdle, nullptr, &S::resNumFrame, false, nullptr},
        {"TempImgPath", {F::TempImgPath}, ModeIdle, nullptr, &S::resTempImgPath, false, nullptr},
        {"Snap", {}, ModeSnap, nullptr, &S::resSnap, false, &S::restoreExposure},
        {"Monitor", {}, ModeMonitor, nullptr, &S::resStartMonitor, false, nullptr},
        {"GetImage", {}, ModeIdle, &S::imageReplied, nullptr, false, nullptr},
        {"StartAcq", {}, ModeMulti, nullptr, &S::resStartAcq, false, nullptr},
        {"StopAcq", {}, ModeIdle, nullptr, &S::resStopAcq, false, nullptr},
        {"StorageMode", {F::StorageMode}, ModeIdle, nullptr, &S::resStorageMode, false, nullptr},
        {"AcqMode", {F::AcqMode}, ModeIdle, nullptr, &S::resAcqMode, false, nullptr},
        {"ImgMode", {F::ImageMode}, ModeIdle, nullptr, &S::resImageMode, false, nullptr},
        {"OutputMode", {F::OutMode}, ModeIdle, nullptr, &S::resOutMode, false, nullptr},
        {"ThSetup", {F::ThLower, F::ThUpper, F::ThReference}, ModeIdle, nullptr, &S::resThSetup, true,
         nullptr},
    };
    return rows;
}

void DetSession::handleReply(const DetReply &r)
{
    for (const ReplyRow &row : replyTable()) {
        if (r.word != QLatin1String(row.word))
            continue;
        if (r.raw) {
            // A reply to a command a bus client sent as it stands: the settings it reports are
            // shown, but it answers no request and moves no operation on.
            if (r.ok && !row.fields.empty() && r.values.size() >= int(row.fields.size()))
                for (size_t i = 0; i < row.fields.size(); ++i)
                    fields->setFromText(row.fields[i], r.values.at(int(i)));
            if (r.word == QLatin1String("GetState")) {
                stateQueries.answered();
                sendWaitingStateQuery();
                if (pollDeferred && stateQueries.outstanding() == 0) {
                    pollDeferred = false;
                    stallTimer->stop();
                    pollTimer->stop();
                    watchVorex();
                }
            }
            emit Log(PanelText::tr("The reply to a command sent by Raw answers no request: %1").arg(r.text));
            return;
        }
        if (row.before)
            (this->*row.before)(r);
        if (r.ok && !row.fields.empty() && r.values.size() >= int(row.fields.size()))
            for (size_t i = 0; i < row.fields.size(); ++i)
                fields->setFromText(row.fields[i], r.values.at(int(i)));
        if (row.answersStart != ModeIdle)
            startRefusedBy(row.answersStart, r);
        if (row.result)
            emit(this->*row.result)(r.ok, row.joinedValues ? r.joinedValues() : r.msg());
        if (row.after)
            (this->*row.after)(r);
        return;
    }
}

void DetSession::stateReplied(const DetReply &r)
{
    const bool current = stateQueries.answered();
    sendWaitingStateQuery();
    if (r.ok)
        showState(r.values, current);
    if (pollDeferred && stateQueries.outstanding() == 0) {
        // The poll that waited for this reply runs now, on the status it brought.
        pollDeferred = false;
        stallTimer->stop();
        pollTimer->stop();
        watchVorex();
    }
    // A refused start ends as soon as the detector says it is not exposing.
    if (current && startRefused && mode != ModeIdle && acqStatus != AcqInProgress) {
        pollTimer->stop();
        watchVorex();
    }
}

void DetSession::errorCleared(const DetReply &)
{
    getState();
}

void DetSession::imageReplied(const DetReply &r)
{
    const ImgOrigin origin = intake->replied(r.ok);
    if (!r.ok && origin == ImgOrigin::Snap && mode == ModeFetch) {
        // The snap's own image will not come: end the snap instead of polling for ever.
        warn(PanelText::tr("The detector refused the image of the snap (%1): the snap ends without it")
                 .arg(r.msg()));
        pollTimer->stop();
        mode = ModeIdle;
        finishOperation(PollRule::End::None);
    }
    // Only the reply to a request (the button, the bus) is its result: the replies to the snap's
    // fetch and to the monitoring polls, or one nobody asked for, must not answer somebody's request.
    if (origin == ImgOrigin::Request)
        emit resGetImage(r.ok, r.msg());
}

// Only the snap that recorded the fields restores them, once.
void DetSession::restoreExposure(const DetReply &)
{
    if (!exposureSaved)
        return;
    exposureSaved = false;
    fields->setText(DetSettings::ExpTime, savedExposure.expTime);
    fields->setText(DetSettings::ExpInterval, savedExposure.expInterval);
    fields->setValue(DetSettings::NumFrame, savedExposure.numFrame);
}

// ---- state and polling ----

// A reply to a query sent before the running start describes the time before it: it must not end
// the start, so its acquisition status is not taken.
void DetSession::showState(const QStringList &v, bool current)
{
    emit stateReceived(v);
    if (v.size() >= 10 && current)
        showAcqStatus(DetState::toCode(v.at(9)));
    emit newState(v);
}

void DetSession::showAcqStatus(int code)
{
    if (DetState::isAcqCode(code))
        acqStatus = code;
    emit acqStatusShown(code);
    emit runHighlighted(code == AcqInProgress);
}

void DetSession::setBusy(bool f)
{
    busyUntilSaved = false;
    if (busy == f)
        return;
    busy = f;
    emit newBusy(f);
}

void DetSession::announceBusy()
{
    emit newBusy(busy);
}

// What keeps a run busy after it has ended: its files are still being written, or a hold is.
bool DetSession::busyHeld() const
{
    if (files->hasPending())
        return true;
    for (const std::function<bool()> &held : busyHolds)
        if (held())
            return true;
    return false;
}

void DetSession::addBusyHold(std::function<bool()> held)
{
    busyHolds.push_back(std::move(held));
}

void DetSession::holdReleased()
{
    savesDelivered();
}

// Busy 0 tells a script that the run's files can be read: it waits for those still being written.
void DetSession::releaseBusy()
{
    if (!busyHeld())
        setBusy(false);
    else
        busyUntilSaved = true;
}

void DetSession::savesDelivered()
{
    if (busyUntilSaved && !busyHeld()) {
        busyUntilSaved = false;
        setBusy(false);
    }
}

void DetSession::watchVorex()
{
    const PollRule::Step s = PollRule::decide(mode, acqStatus, getAfterSnap, startRefused);
    if (s.fetchImage) {
        const OpMode before = mode;
        if (mode == ModeMonitor) {
            intake->giveUpStaleImage();
            // One monitor image at a time: while one is still to come, this poll asks for none.
            if (intake->monitorMayAsk())
                requestImage(ImgOrigin::Monitor);
        } else if (!requestImage(ImgOrigin::Snap)) {
            // The image cannot be asked for: the snap ends now rather than wait for it for ever.
            endSnapWithoutImage(lastRequestRefusal);
            return;
        }
        if (mode != before) // stopped from a slot reacting to the request
            return;
    } else if (mode == ModeFetch && intake->giveUpStaleImage()) {
        // The snap's image stopped arriving (or never came): the snap ends without it.
        pollTimer->stop();
        mode = ModeIdle;
        finishOperation(PollRule::End::None);
        return;
    }
    mode = s.mode;
    if (s.again)
        watchAgain();
    if (s.idle)
        finishOperation(s.end);
}

void DetSession::finishOperation(PollRule::End end)
{
    if (end == PollRule::End::NotNormal)
        warn(PanelText::tr("The exposure ended as \"%1\", not normally: no image is fetched")
                 .arg(DetState::acqText(acqStatus)));
    else if (end == PollRule::End::Refused)
        warn(PanelText::tr("The detector refused the start (%1): nothing is fetched").arg(refusal));
    getAfterSnap = false;
    startRefused = false;
    releaseBusy();
}

// An "E" reply to the command that started the running operation.
void DetSession::startRefusedBy(OpMode op, const DetReply &r)
{
    if (r.ok || mode != op)
        return;
    startRefused = true;
    refusal = r.msg();
    if (acqStatus != AcqInProgress) {
        pollTimer->stop();
        watchVorex();
    }
}

// At most one status query is outstanding: the next poll waits for the reply to the last one.
void DetSession::watchAgain()
{
    if (stateQueries.outstanding() > 0) {
        pollDeferred = true;
        if (!stallTimer->isActive())
            stallTimer->start();
        return;
    }
    getState();
    pollTimer->start(PollRule::timerMsec(pollInterval));
}

void DetSession::pollStalled()
{
    if (pollDeferred)
        warn(PanelText::tr("No reply to the status query for %1 s: the next poll waits for it")
                 .arg(QString::number(stallTimer->interval() / 1000.0)));
}

// Ends whatever runs without a word to the server: polling stops, the session is idle and not busy.
void DetSession::endRun()
{
    pollTimer->stop();
    stallTimer->stop();
    pollDeferred = false;
    mode = ModeIdle;
    emit runHighlighted(false);
    endStack();
    finishOperation(PollRule::End::None);
}

// The live stack of the run that ended closes.
void DetSession::endStack()
{
    stackEndPending = false;
    files->endStackRun();
}

// Every start: replies to earlier queries no longer count, a poll waiting for one is replaced.
void DetSession::beginRun()
{
    if (stackEndPending)
        endStack();
    stateQueries.started();
    pollDeferred = false;
    stallTimer->stop();
    startRefused = false;
}

// ---- acquisition ----

bool DetSession::refuseStart(const QString &noConnection, const QString &inExposing,
                             void (DetSession::*res)(bool, QString))
{
    if (link->commandPortState() != 2) {
        warn(noConnection);
        emit(this->*res)(false, QStringLiteral("no connection"));
        return true;
    }
    if (mode != ModeIdle) {
        warn(inExposing);
        emit(this->*res)(false, QStringLiteral("in exposing"));
        return true;
    }
    return false;
}

void DetSession::snap(QString eTime, bool f)
{
    if (refuseStart(PanelText::tr("Cannot start Snap. No connection to server"),
                    PanelText::tr("Cannot start Snap. In exposing"), &DetSession::resSnap))
        return;
    if (eTime.isEmpty())
        eTime = fields->text(DetSettings::ExpTime);
    // A time the command line cannot carry starts nothing: the refusal says why, the session stays
    // idle and polls for no exposure (whose status would be an earlier one's, its image fetched again).
    const QString param = QLatin1Char('/') + eTime;
    if (!DetCommand::isPlain(param)) {
        sendCommand(QStringLiteral("Snap"), param);
        return;
    }
    beginRun();
    getAfterSnap = f;
    mode = ModeSnap;
    savedExposure = SavedExposure{fields->text(DetSettings::ExpTime), fields->text(DetSettings::ExpInterval),
                                  fields->value(DetSettings::NumFrame)};
    exposureSaved = true;
    setBusy(true);
    fields->setText(DetSettings::ExpTime, eTime);
    fields->setValue(DetSettings::NumFrame, 1);
    sendCommand(QStringLiteral("Snap"), param);
    showAcqStatus(AcqInProgress);
    getState();
    const double t = eTime.toDouble();
    pollInterval = PollRule::laterInterval(ModeSnap, t);
    pollTimer->start(PollRule::firstInterval(ModeSnap, t));
}

void DetSession::startMonitor()
{
    beginMonitor(true, QString());
}

void DetSession::startMonitorUnasked(const QString &why)
{
    beginMonitor(false, why);
}

void DetSession::beginMonitor(bool ask, const QString &why)
{
    if (refuseStart(PanelText::tr("Cannot start Monitor. No connection to server"),
                    PanelText::tr("Cannot start Monitor. In exposing"), &DetSession::resStartMonitor))
        return;
    mode = ModeMonitor;
    const double t = fields->text(DetSettings::ExpTime).toDouble();
    if (t < monitorQuestionBelow && !ask) {
        emit Log(PanelText::tr("Monitoring with an exposure time of %1 msec started without asking: %2")
                     .arg(QString::number(t), why));
    } else if (t < monitorQuestionBelow) {
        // The question may run a nested event loop: replies, polls and requests go on meanwhile,
        // and starts are refused, the mode being ModeMonitor already.
        const QString text =
            PanelText::tr("Go On Monitoring while the exposuretime (%1) is less than %2 msec.")
                .arg(QString::number(t), QString::number(monitorQuestionBelow));
        const bool yes = askYesNo && askYesNo(PanelText::tr("Making Sure"), text);
        if (!yes) {
            if (mode == ModeMonitor)
                mode = ModeIdle;
            return;
        }
        // Stopped while the question was open: the stop wins.
        if (mode != ModeMonitor)
            return;
    }
    beginRun();
    monitorSaveCounter = 0;
    repeats.start(clock.elapsed(), t + fields->text(DetSettings::ExpInterval).toDouble());
    showAcqStatus(AcqInProgress);
    pollInterval = PollRule::laterInterval(ModeMonitor, t);
    pollTimer->start(PollRule::firstInterval(ModeMonitor, t));
    setBusy(true);
    sendCommand(QStringLiteral("Monitor"), noParam());
    getState();
}

void DetSession::startAcq()
{
    if (refuseStart(PanelText::tr("Cannot start Acq. No connection to server"),
                    PanelText::tr("Cannot start Acq. In exposing"), &DetSession::resStartAcq))
        return;
    beginRun();
    mode = ModeMulti;
    showAcqStatus(AcqInProgress);
    const double t = fields->text(DetSettings::ExpTime).toDouble();
    pollInterval = PollRule::laterInterval(ModeMulti, t);
    pollTimer->start(PollRule::firstInterval(ModeMulti, t));
    setBusy(true);
    sendCommand(QStringLiteral("StartAcq"), noParam());
    getState();
}

void DetSession::stopAcq()
{
    emit questionCancelled();
    mode = ModeIdle;
    startRefused = false;
    releaseBusy();
    sendCommand(QStringLiteral("StopAcq"), noParam());
    // The image monitoring still waits for belongs to this run's stack: it closes once that is in.
    stackEndPending = true;
    if (intake->monitorMayAsk())
        endStack();
}

// ---- images ----

void DetSession::getImage()
{
    requestImage(ImgOrigin::Request);
}

bool DetSession::requestImage(ImgOrigin origin)
{
    if (link->dataPortState() != 2) {
        warn(PanelText::tr("Can't receive data with no connection"));
        lastRequestRefusal = PanelText::tr("no data connection");
        if (origin == ImgOrigin::Request)
            emit resGetImage(false, QStringLiteral("no data connection"));
        return false;
    }
    if (link->commandPortState() != 2) {
        lastRequestRefusal = PanelText::tr("no connection");
        return false; // nothing can be sent: dropped, as every command is without the command port
    }
    if (files->full()) {
        // No image is dropped for want of disk: none is fetched until those waiting are written.
        warn(PanelText::tr("Images waiting for the disk fill their bound: no image is fetched until they are written"));
        lastRequestRefusal = PanelText::tr("images waiting for the disk");
        if (origin == ImgOrigin::Request)
            emit resGetImage(false, QStringLiteral("images waiting for the disk"));
        return false;
    }
    intake->request(origin);
    return true;
}

void DetSession::endSnapWithoutImage(const QString &why)
{
    warn(PanelText::tr("The image of the snap cannot be fetched (%1): the snap ends without it").arg(why));
    pollTimer->stop();
    mode = ModeIdle;
    finishOperation(PollRule::End::None);
}

// The snap's image was to come on the connection that is gone: it will not come.
void DetSession::dataLostDuringFetch()
{
    if (mode == ModeFetch)
        endSnapWithoutImage(PanelText::tr("the data connection was lost"));
}

void DetSession::imageReceived(ImgOrigin origin)
{
    RawImg &image = *intake->reader;
    emit imageArrived(&image);
    // An image monitoring asked for is a monitor image, also when it arrives after the stop.
    const bool monitorImage =
        origin == ImgOrigin::Monitor || (origin == ImgOrigin::None && mode == ModeMonitor);
    QString savePath;
    if (monitorImage) {
        const bool restartDue = mode == ModeMonitor && repeats.image(image.sameCount > 0, clock.elapsed());
        if (image.sameCount == 0) {
            if (monitorSaveCounter == 0 && fields->value(DetSettings::SaveMonitor))
                savePath = files->monitorImagePath();
            if (++monitorSaveCounter >= fields->value(DetSettings::MonitorEvery))
                monitorSaveCounter = 0;
        } else if (restartDue && !restartPending) {
            // The server keeps handing out the same image: restart monitoring, after this image is
            // done with, so that the restart cannot run inside the data handling.
            restartPending = true;
            QTimer::singleShot(0, this, [this] {
                restartPending = false;
                if (mode != ModeMonitor)
                    return;
                stopAcq();
                startMonitorUnasked(PanelText::tr("restarted after repeated images"));
            });
        }
    } else {
        // Saving never replaces a file: a number taken meanwhile, or still being written, is stepped over.
        savePath = files->nextImagePath();
        if (mode == ModeFetch && origin != ImgOrigin::Request)
            mode = ModeIdle;
    }
    if (savePath.isEmpty()) {
        image.dropImage();
    } else {
        files->save(savePath, image);
        emit imageSaved(savePath);
    }
    if (stackEndPending)
        endStack();
}

// Bytes that were to be the snap's image can never become one: the snap ends without it.
void DetSession::imageDiscarded(ImgOrigin origin)
{
    if (origin != ImgOrigin::Snap || mode != ModeFetch)
        return;
    pollTimer->stop();
    mode = ModeIdle;
    finishOperation(PollRule::End::None);
}

void DetSession::waitForSaves()
{
    files->waitForSaves();
}

// ---- names ----

QString DetSession::setDataRoot(const QString &dir)
{
    return files->setDataRoot(dir);
}

bool DetSession::setBaseName(const QString &base)
{
    return files->setBaseName(base);
}

bool DetSession::setCoreName(const QString &text)
{
    return files->setCoreName(text);
}

bool DetSession::setBaseNameChecked(const QString &base)
{
    return files->setBaseNameChecked(base);
}

bool DetSession::setCoreNameChecked(const QString &text)
{
    return files->setCoreNameChecked(text);
}

QString DetSession::takeTypedBaseName(const QString &typed)
{
    return files->takeTypedBaseName(typed);
}

QString DetSession::startBlockedByUnsaved()
{
    const QString text = files->unsavedText();
    if (!text.isEmpty())
        warn(PanelText::tr("A start is refused: %1").arg(files->unsavedText(true)));
    return text;
}

bool DetSession::hasUnsavedImages() const
{
    return files->hasUnsaved();
}

QString DetSession::unsavedText() const
{
    return files->unsavedText(true);
}

bool DetSession::hasPendingSaves() const
{
    return files->hasPending();
}

void DetSession::saveUnsavedToFallback()
{
    files->saveUnsavedToFallback();
}

bool DetSession::setExt(const QString &ext)
{
    return files->setExt(ext);
}

bool DetSession::setBinMode(const QString &val)
{
    const int i = val.toInt();
    if (i < 0 || i >= DetSettings::entries(DetSettings::BinMode))
        return false;
    fields->setValue(DetSettings::BinMode, i);
    return true;
}

QString DetSession::currentBaseName() const
{
    return files->currentBaseName();
}

QString DetSession::currentCoreName() const
{
    return files->currentCoreName();
}

QString DetSession::currentExt() const
{
    return files->currentExt();
}

int DetSession::currentBinMode() const
{
    return fields->value(DetSettings::BinMode);
}

void DetSession::warn(const QString &msg)
{
    emit Log(msg);
    emit problem(msg);
}
