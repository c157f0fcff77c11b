/*
 * Joins a message bus to the detector panel in one main window. A bus request enters through an
 * Ask slot and is either answered at once or put in que while the panel talks to the detector; the
 * panel's result signals come back through the res slots, which take the matching entry out of que
 * and answer its client. The pointer call marks the request whose panel call is running, so that a
 * refusal reported inside that call reaches the right client. When the detector's command port is
 * lost, what is left in que is answered with an error. The window also shows the latest problem,
 * drives the reconnection of both links and deals with unsaved images when it closes.
 */
#include "Body.h"

#include "Corva.h"
#include "IntegrationSettings.h"
#include "LinkRetry.h"
#include "ProcessPanel.h"
#include "PanelText.h"
#include "StaleProblem.h"
#include "StatusRoom.h"
#include "StatusStyle.h"
#include "WindowPlace.h"
#include "aVorex.h"
#include "DetSession.h"
#include "LogFile.h"
#include "ui_Body.h"

#include <QDebug>
#include <QApplication>
#include <QMessageBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QLabel>
#include <QScreen>
#include <QStatusBar>

#include <cstdlib>
#include <utility>

namespace {
// The loopback host name, the default for both servers.
const QString &localHost()
{
    static const QString h = QStringLiteral("localhost");
    return h;
}
// In answerResult() and the res slots a bool parameter of the same name hides this function.
const QString ok()
{
    return QStringLiteral("Ok:");
}
// Zero passes; a negative number or one above 65535 does not, and setUpReconnection() then gets no
// retry interval for the detector.
bool validPort(int port)
{
    return port >= 0 && port <= 65535;
}
} // namespace

// The steps depend on each other: the configuration feeds the log file and the integration
// defaults, the form must exist before the panel can be set up, and the bus client must exist
// before setUpReconnection() hooks into it. The window is shown last.
Body::Body(const QString &cfgFileName)
    : QMainWindow(nullptr), ui(std::make_unique<Ui::Body>())
{
    // Read before the form: the viewers it makes start from the integration's configuration.
    cfg.emplace(cfgFileName);
    // The record on disk first, so that it holds everything said from here on.
    const QString logPath = cfg->value(QStringLiteral("LOG_FILE"), QString()).remove(QLatin1Char('"'));
    // Without a LOG_FILE entry logFile stays null, and the later uses in the constructor and the
    // destructor test for that.
    if (!logPath.isEmpty()) {
        logFile = std::make_unique<LogFile>(logPath);
        logFile->installMessageHandler();
        if (!logFile->error().isEmpty())
            qWarning().noquote() << QStringLiteral("LOG_FILE %1 cannot be written: %2").arg(logPath, logFile->error());
    }
    QStringList integrationProblems;
    IntegrationSettings::setDefaults(IntegrationSettings::fromConfig(
        [this](const QString &key, const QString &def) { return cfg->value(key, def); }, &integrationProblems));
    // Problems in the configuration are logged but do not stop the start.
    for (const QString &problem : integrationProblems)
        qDebug().noquote() << problem;
    ui->setupUi(this);
    problemLine = new QLabel(this);
    problemLine->setObjectName(QStringLiteral("ProblemLine"));
    problemLine->setStyleSheet(QStringLiteral("color: rgb(170, 0, 0);"));
    // A long text is cut at the window's edge rather than widening the window.
    problemLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Lets eventFilter() clear the line on a click and cut its text anew when its width changes.
    problemLine->installEventFilter(this);
    StatusRoom::reserve(ui->CorvaStat,
                        {QStringLiteral("Corva Server Connected"), QStringLiteral("Corva Server Not Connected")});
    ui->statusbar->addWidget(problemLine, 1);
    const CfgFile &config = *cfg;
    // The panel scrolls where the screen is shorter than it; the rest of the window and a title bar
    // keep their room.
    ui->PanelScroll->setContent(ui->vorex);
    ui->PanelScroll->setMinimumFollowsContent(true);
    // What the window needs outside the scroll area, plus 40 pixels for the title bar. With a
    // minimum height of 900 for the window and 700 for the scroll area, 240 pixels are reserved.
    ui->PanelScroll->setReservedHeight(minimumSizeHint().height() - ui->PanelScroll->minimumSizeHint().height() + 40);
    // Smaller than the layout allows, so the window opens at its minimum size.
    resize(1, 1);
    connect(ui->ShowQue, &QPushButton::clicked, this, &Body::showQue);
    corvaDisConnected();

    // The station's defaults for the analysis choices, in every viewer (the panel's exists already).
    QStringList cfgProblems;
    ProcessPanel::setStationDefaults(StationDefaults::fromKeys(
        [&config](const QString &key) { return config.value(key, QString()); }, &cfgProblems));
    for (const QString &problem : cfgProblems)
        qDebug().noquote() << problem;

    aVorex *p = ui->vorex;
    p->setDataRoot(config.value(QStringLiteral("DATA_ROOT"), QString()));
    p->setMinExpTime(CfgFile::toDouble(config.value(QStringLiteral("MIN_EXP_TIME"), QStringLiteral("4"))));
    p->setHdf5Stack(config.value(QStringLiteral("HDF5_STACK"), QStringLiteral("0")));
    const int dPort = CfgFile::toInt(config.value(QStringLiteral("VOREX_D_PORT"), QStringLiteral("60003")));
    const int cPort = CfgFile::toInt(config.value(QStringLiteral("VOREX_C_PORT"), QStringLiteral("60002")));
    const QString vHost = config.value(QStringLiteral("VOREX_IP"), localHost());
    // Set before setServer(), so that the timeout is in place before the panel is told where to
    // connect.
    p->detSession().setReplyTimeout(
        CfgFile::toInt(config.value(QStringLiteral("VOREX_REPLY_TIMEOUT_MSEC"), QStringLiteral("10000"))));
    p->setServer(vHost, cPort, dPort);

    connect(p, &aVorex::newBusy, this, &Body::newVXBusy);
    connect(p, &aVorex::newState, this, &Body::newVXState);
    connect(p, &aVorex::resExpTime, this, &Body::resExpTime);
    connect(p, &aVorex::resExpInterval, this, &Body::resExpInterval);
    connect(p, &aVorex::resNumFrame, this, &Body::resNumFrame);
    connect(p, &aVorex::resStartAcq, this, &Body::resStartAcq);
    connect(p, &aVorex::resStopAcq, this, &Body::resStopAcq);
    connect(p, &aVorex::resGetImage, this, &Body::resGetImage);
    connect(p, &aVorex::resSnap, this, &Body::resSnap);
    connect(p, &aVorex::resStorageMode, this, &Body::resStorageMode);
    connect(p, &aVorex::resAcqMode, this, &Body::resAcqMode);
    connect(p, &aVorex::resImageMode, this, &Body::resImageMode);
    connect(p, &aVorex::resOutMode, this, &Body::resOutMode);
    connect(p, &aVorex::resThSetup, this, &Body::resThSetup);
    connect(p, &aVorex::resTempImgPath, this, &Body::resTempImgPath);
    connect(p, &aVorex::resStartMonitor, this, &Body::resMonitor);
    // Keeps the first reason given while a request's call is running; runCall() hands it back to
    // the caller. Outside such a call the pointer is null and the refusal concerns no bus client.
    connect(p, &aVorex::commandRefused, this, [this](const QString &reason) {
        if (call && call->refused.isEmpty())
            call->refused = reason;
    });
    // This slot can run before detectorRetry has been made, and it tests for that.
    connect(p, &aVorex::portsChanged, this, &Body::detectorPortsChanged);
    connect(p, &aVorex::problem, this, &Body::showProblem);
    if (logFile)
        connect(p, &aVorex::logged, this, [this](const QString &line) { logFile->writeStamped(line); });

    corva = std::make_unique<Corva>(config.value(QStringLiteral("CORVA_IP"), localHost()),
                                    config.value(QStringLiteral("CORVA_PORT"), QStringLiteral("6057")),
                                    config.value(QStringLiteral("KEY_FILE_NAME"), QStringLiteral("qVorex")),
                                    config.value(QStringLiteral("NAME_ON_CORVA"), QStringLiteral("qVorex")));
    if (!corva->keyFileWarning().isEmpty()) {
        qWarning().noquote() << corva->keyFileWarning();
        p->Log(corva->keyFileWarning());
        showProblem(corva->keyFileWarning());
    }
    corva->start();
    Corva *c = corva.get();
    connect(c, &Corva::AskIsBusy, this, &Body::AskIsBusy);
    connect(c, &Corva::AskGetState, this, &Body::AskGetState);
    connect(c, &Corva::AskClearError, this, &Body::AskClearError);
    connect(c, &Corva::AskRestart, this, &Body::AskRestart);
    connect(c, &Corva::AskSetExpTime, this, &Body::AskSetExpTime);
    connect(c, &Corva::AskGetExpTime, this, &Body::AskGetExpTime);
    connect(c, &Corva::AskSetExpInterval, this, &Body::AskSetExpInterval);
    connect(c, &Corva::AskGetExpInterval, this, &Body::AskGetExpInterval);
    connect(c, &Corva::AskSetNumFrame, this, &Body::AskSetNumFrame);
    connect(c, &Corva::AskGetNumFrame, this, &Body::AskGetNumFrame);
    connect(c, &Corva::AskSetTempImgPath, this, &Body::AskSetTempImgPath);
    connect(c, &Corva::AskGetTempImgPath, this, &Body::AskGetTempImgPath);
    connect(c, &Corva::AskSetBaseName, this, &Body::AskSetBaseName);
    connect(c, &Corva::AskGetBaseName, this, &Body::AskGetBaseName);
    connect(c, &Corva::AskSetCoreName, this, &Body::AskSetCoreName);
    connect(c, &Corva::AskGetCoreName, this, &Body::AskGetCoreName);
    connect(c, &Corva::AskSetExt, this, &Body::AskSetExt);
    connect(c, &Corva::AskGetExt, this, &Body::AskGetExt);
    connect(c, &Corva::AskSnap, this, &Body::AskSnap);
    connect(c, &Corva::AskMonitor, this, &Body::AskMonitor);
    connect(c, &Corva::AskGetImage, this, &Body::AskGetImage);
    connect(c, &Corva::AskStartAcq, this, &Body::AskStartAcq);
    connect(c, &Corva::AskStopAcq, this, &Body::AskStopAcq);
    connect(c, &Corva::AskSetStorageMode, this, &Body::AskSetStorageMode);
    connect(c, &Corva::AskGetStorageMode, this, &Body::AskGetStorageMode);
    connect(c, &Corva::AskSetAcqMode, this, &Body::AskSetAcqMode);
    connect(c, &Corva::AskGetAcqMode, this, &Body::AskGetAcqMode);
    connect(c, &Corva::AskSetImageMode, this, &Body::AskSetImageMode);
    connect(c, &Corva::AskGetImageMode, this, &Body::AskGetImageMode);
    connect(c, &Corva::AskSetBinMode, this, &Body::AskSetBinMode);
    connect(c, &Corva::AskGetBinMode, this, &Body::AskGetBinMode);
    connect(c, &Corva::AskSetOutMode, this, &Body::AskSetOutMode);
    connect(c, &Corva::AskGetOutMode, this, &Body::AskGetOutMode);
    connect(c, &Corva::AskSetThSetup, this, &Body::AskSetThSetup);
    connect(c, &Corva::AskGetThSetup, this, &Body::AskGetThSetup);
    // "SetTime" is a second name of "SetExpTime"; the answer still names the word that was asked.
    connect(c, &Corva::AskSetTime, this, &Body::AskSetExpTime);
    connect(c, &Corva::AskGetValue, this, &Body::AskGetValue);
    connect(c, &Corva::AskRaw, this, &Body::AskRaw);
    connect(ui->ReConnectCorva, &QPushButton::clicked, c, &Corva::reConnect);
    connect(c, &Corva::ready, this, &Body::corvaConnected);
    connect(c, &Corva::disConnected, this, &Body::corvaDisConnected);
    // Comes after the connections of ready and disConnected above. Qt calls slots in the order
    // they were connected, so the window's own state is updated before the retry object hears of
    // the change.
    setUpReconnection(config, validPort(cPort) && validPort(dPort));
    connect(c, &Corva::problem, this, &Body::busProblem);
    connect(c, &Corva::replaced, this, &Body::busProblem);
    qApp->installEventFilter(this); // for the first viewer shown

    show();
}

// Gives each link a LinkRetry with four hooks: whether the link is up, whether an attempt is under
// way, how to connect, and where to log. An interval of 0 seconds, the default for both links,
// means no automatic retry. Needs corva to exist, and the hooks keep plain pointers to the panel
// and the bus client.
void Body::setUpReconnection(const CfgFile &config, bool detectorPortsValid)
{
    const auto log = [this](const QString &line) {
        ui->vorex->Log(line);
        qDebug().noquote() << line;
    };
    aVorex *p = ui->vorex;
    // A port out of range can never connect: trying again would only repeat its log line.
    const int detectorSec = detectorPortsValid
        ? CfgFile::toInt(config.value(QStringLiteral("VOREX_RECONNECT_SEC"), QStringLiteral("0")))
        : 0;
    // The link counts as up only when both the command and the data port are in state 2; one port
    // alone is not enough to work with.
    detectorRetry = std::make_unique<LinkRetry>(
        tr("Detector server"), detectorSec,
        LinkRetry::Hooks{[p] { return p->commandPortState() == 2 && p->dataPortState() == 2; },
                         [p] { return p->connectAttemptPending(); }, [p] { p->connectServer(); }, log});

    Corva *c = corva.get();
    busRetry = std::make_unique<LinkRetry>(
        tr("Corva server"), CfgFile::toInt(config.value(QStringLiteral("CORVA_RECONNECT_SEC"), QStringLiteral("0"))),
        LinkRetry::Hooks{[c] { return c->linkState() == Corva::LinkUp && c->loginState() == Corva::Online; },
                         // Connected but not yet logged in is an attempt under way, too.
                         [c] { return c->attemptPending() || c->linkState() == Corva::LinkUp; },
                         [c] { c->reConnect(); }, log});
    LinkRetry *bus = busRetry.get();
    connect(c, &Corva::ready, bus, &LinkRetry::up);
    connect(c, &Corva::disConnected, bus, &LinkRetry::lost);
    // Another copy logged in under this name: taking it back in turn would make the two copies
    // push each other off the bus for ever.
    connect(c, &Corva::replaced, bus, [bus](const QString &text) { bus->hold(text); });
    // The constructor connected this button to reConnect() earlier, so a click first starts the
    // connection and then releases the hold that a replaced login has set.
    connect(ui->ReConnectCorva, &QPushButton::clicked, bus, &LinkRetry::release);
}

Body::~Body()
{
    // The panel goes first, while the log file is still open: what it says as it ends (images
    // written or not) is part of the record.
    if (logFile) {
        // Deleting a child widget takes it out of its parent's list, so the base class destructor
        // does not delete it again. Without a log file the panel is left to that destructor.
        delete ui->vorex;
        ui->vorex = nullptr;
    }
}

aVorex *Body::panel() const
{
    return ui->vorex;
}

// ---- window -------------------------------------------------------------------------------------

void Body::showQue()
{
    ui->vorex->Log(QStringLiteral("Ques : %1").arg(que.size()));
    for (int i = 0; i < que.size(); ++i)
        ui->vorex->Log(QStringLiteral("Que %1 : %2 %3").arg(i).arg(que.at(i).queCmd, que.at(i).quePrm));
    ui->vorex->showLog(); // the listing is in the log pane
}

// The tool tip holds the whole text without the time, while the label's own text starts with the
// time and may be cut. detectorPortsChanged() compares this text with message templates, so it
// must stay free of additions.
QString Body::problemText() const
{
    return problemLine->toolTip();
}

void Body::showProblem(QString text)
{
    // Any new problem is taken as not coming from the bus; busProblem() sets the flag again after
    // this call.
    problemFromBus = false;
    problemShown = QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss ")) + text;
    problemLine->setToolTip(text);
    fitProblem();
}

void Body::clearProblem()
{
    problemShown.clear();
    problemLine->clear();
    problemLine->setToolTip(QString());
}

// Starts from the uncut problemShown each time, so that a line that has grown wider shows again
// what a narrower one had cut.
void Body::fitProblem()
{
    // Cut with "…" where the line ends, so that it is plain that there is more (in the tool tip).
    problemLine->setText(problemLine->fontMetrics().elidedText(problemShown, Qt::ElideRight, problemLine->width()));
}

void Body::busProblem(const QString &text)
{
    ui->vorex->Log(text);
    showProblem(text);
    // Must follow showProblem(), which resets the flag. corvaConnected() clears the line only
    // while the flag is set, so a detector problem shown later survives a new bus login.
    problemFromBus = true;
}

// Ends the program with nobody there to answer a question: a running exposure is stopped, unsaved
// images go to the fallback folder, and closingUnasked makes closeEvent() skip its dialog. The
// flag must be set before close(), which calls closeEvent() directly.
void Body::endBySignal()
{
    DetSession &session = ui->vorex->detSession();
    if (session.opMode() != ModeIdle)
        session.stopAcq();
    session.saveUnsavedToFallback();
    closingUnasked = true;
    close();
}

// Empty when nothing would be lost. Images still being written and images that failed are separate
// cases; when both apply, the two parts are joined with "; ".
QString Body::unwrittenText() const
{
    DetSession &session = ui->vorex->detSession();
    QStringList lost;
    if (session.hasPendingSaves())
        lost << QStringLiteral("images still being written are lost");
    if (session.hasUnsavedImages())
        lost << QStringLiteral("not written: ") + session.startBlockedByUnsaved();
    return lost.join(QStringLiteral("; "));
}

void Body::closeEvent(QCloseEvent *event)
{
    // Images that could not be written are never dropped without asking.
    DetSession &session = ui->vorex->detSession();
    if (!closingUnasked && session.hasUnsavedImages()) {
        // No is the default button, and closing the dialog in another way also counts as No, so
        // only a clear Yes lets the window go.
        const auto answer = QMessageBox::question(
            this, tr("Images not saved"),
            tr("%1\nQuit and write them to a fallback folder in the home folder?").arg(session.unsavedText()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            event->ignore();
            return;
        }
        session.saveUnsavedToFallback();
    }
    // Viewers are top-level windows of their own and would stay open otherwise. This window is
    // left out because it is already closing.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible())
            w->close();
    event->accept();
    // Ends the event loop even if one of the other windows has refused to close.
    QCoreApplication::quit();
}

// Until the first viewer window is shown, this filter sits on the whole application as well as on
// problemLine, so it sees the events of every object and must let through what it does not handle.
// A resize of the line can then arrive twice, which does no harm because fitProblem() gives the
// same result again.
bool Body::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == problemLine && event->type() == QEvent::MouseButtonRelease) {
        clearProblem();
        return true;
    }
    if (watched == problemLine && event->type() == QEvent::Resize)
        fitProblem();
    // The class is tested by its meta-object name. A viewer embedded in the panel is shown too,
    // but it is not a window, so the filter goes on waiting for one that is.
    if (!viewerPlaced && event->type() == QEvent::Show && watched->inherits("GVBase")) {
        auto *viewer = static_cast<QWidget *>(watched);
        if (viewer->isWindow()) {
            // Set before placing, because moving and resizing can send further events through this
            // filter. Only the application-wide filter is removed; the one on problemLine stays.
            viewerPlaced = true;
            qApp->removeEventFilter(this);
            placeViewer(viewer);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Places the first viewer window beside this one. The global placeViewer() works with outer sizes,
// frames included, so the margins are added before the call and taken off again for setGeometry(),
// which expects the inner rectangle.
void Body::placeViewer(QWidget *viewer)
{
    const QScreen *screen = this->screen();
    if (!screen)
        return;
    // A viewer not yet framed by the window system gets the frame this window has.
    const auto marginsOf = [](const QWidget *w) {
        // The margin on each side is the distance between the outer and the inner rectangle: a
        // frame starting at x = 100 around contents starting at x = 104 gives a left margin of 4.
        const QRect f = w->frameGeometry(), g = w->geometry();
        return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
    };
    QMargins margins = marginsOf(viewer);
    if (margins.isNull())
        margins = marginsOf(this);
    const QSize frame(margins.left() + margins.right(), margins.top() + margins.bottom());
    const QSize min = viewer->minimumSize().expandedTo(viewer->minimumSizeHint()) + frame;
    // The buttons that start exposures stay in sight.
    QRect startButtons;
    // Unites the screen rectangles of the buttons that are visible. A button that is missing or
    // hidden adds nothing, and with none visible the rectangle stays empty.
    for (const char *name : {"Monitor", "Snap", "StartAcq"})
        if (const auto *b = findChild<QWidget *>(QLatin1String(name)); b && b->isVisible())
            startButtons |= QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
    const WindowPair at = ::placeViewer(screen->availableGeometry(), frameGeometry(), viewer->size() + frame, min,
                                      startButtons);
    // move() takes the corner of the frame, not of the contents, so it is compared with
    // frameGeometry(). The window is left alone if its place does not change.
    if (at.main.topLeft() != frameGeometry().topLeft())
        move(at.main.topLeft());
    // The inside of the window, which the window system frames where it stands.
    viewer->setGeometry(at.viewer.marginsRemoved(margins));
}

void Body::corvaConnected()
{
    // Logged in: a bus failure on the problem line is over.
    if (problemFromBus)
        clearProblem();
    ui->CorvaStat->setText(QStringLiteral("Corva Server Connected"));
    ui->CorvaStat->setStyleSheet(StatusStyle::lightYellow());
    ui->vorex->announceBusy();
}

void Body::corvaDisConnected()
{
    ui->CorvaStat->setText(QStringLiteral("Corva Server Not Connected"));
    ui->CorvaStat->setStyleSheet(StatusStyle::grey());
}

void Body::Exit()
{
    std::exit(0);
}

// ---- helpers ------------------------------------------------------------------------------------

quint64 Body::enqueue(const SMsg &msg)
{
    QueItem item(msg);
    item.serial = ++lastSerial;
    que.append(item);
    return item.serial;
}

// Runs fn with call pointing at a record on this stack frame, and returns the first refusal
// reported meanwhile, or an empty string. The previous pointer is put back afterwards, so a
// request handled inside another's call does not disturb the outer one. The record is gone after
// the return, so nothing may keep the pointer.
QString Body::runCall(quint64 serial, const QString &cmd, const std::function<void()> &fn)
{
    Call c;
    c.serial = serial;
    c.cmd = cmd;
    Call *outer = std::exchange(call, &c);
    fn();
    call = outer;
    return c.refused;
}

// Runs the panel call for a request that is already in que. If the panel refuses the command, the
// entry is taken out and answered here, since it would otherwise wait for a reply that nobody will
// send.
void Body::callFor(quint64 serial, const QString &cmd, const std::function<void()> &fn)
{
    ui->vorex->detSession().awaitReplies(true);
    const QString refused = runCall(serial, cmd, fn);
    ui->vorex->detSession().awaitReplies(false);
    if (refused.isEmpty())
        return;
    // No command went out, so no reply will come for this request.
    for (int i = 0; i < que.size(); ++i) {
        // Looked up by serial because que may have changed during the call. If answerResult() has
        // already answered the request, no entry is found and the client does not get a second
        // answer.
        if (que.at(i).serial == serial) {
            corva->answer(que.takeAt(i).msg, QStringLiteral("Er: ") + refused);
            return;
        }
    }
}

void Body::queueAndCall(const SMsg &msg, const std::function<void()> &fn)
{
    if (tooManyPending(msg))
        return;
    // The argument puts the request in que before callFor() starts, so a result signalled during
    // the call finds its entry.
    callFor(enqueue(msg), msg.cmd, fn);
}

// One client cannot fill the queue: beyond a bound of its requests waiting for the detector, a
// request is refused at once and nothing is sent for it.
bool Body::tooManyPending(const SMsg &msg)
{
    int mine = 0;
    for (const QueItem &item : qAsConst(que))
        mine += item.msg.from == msg.from;
    // The new request is not in the count, so exactly maxPendingPerClient requests of one client
    // may wait at a time and the next one is refused.
    if (mine < maxPendingPerClient)
        return false;
    corva->answer(msg, QStringLiteral("Er: too many pending requests"));
    return true;
}

// For settings whose value the panel checks itself. Unlike queueAndCall(), the request enters que
// only after the call, so a value that is turned down never has an entry to clean up. A result
// signalled during test() would therefore not find this request.
void Body::testedSetting(const SMsg &msg, const std::function<bool()> &test, const QString &refusal)
{
    if (tooManyPending(msg))
        return;
    bool accepted = false;
    ui->vorex->detSession().awaitReplies(true);
    const QString refused = runCall(0, msg.cmd, [&] { accepted = test(); });
    ui->vorex->detSession().awaitReplies(false);
    // Three outcomes: the panel rejects the value and the client gets the fixed refusal text; the
    // value is fine but the command was refused, and the client gets that reason; or the command
    // is on its way and the request waits in que for the detector's result.
    if (!accepted)
        corva->answer(msg, refusal);
    else if (!refused.isEmpty())
        corva->answer(msg, QStringLiteral("Er: ") + refused);
    else
        enqueue(msg);
}

// For commands without a result to wait for: "Ok:" means that the panel did not refuse the
// command, not that the detector has carried it out.
void Body::answeredAtOnce(const SMsg &msg, const std::function<void()> &fn)
{
    const QString refused = runCall(0, msg.cmd, fn);
    corva->answer(msg, refused.isEmpty() ? ok() : QStringLiteral("Er: ") + refused);
}

void Body::detectorPortsChanged()
{
    aVorex *p = ui->vorex;
    const bool commandUp = p->commandPortState() == 2;
    // Acts only on the change from up to down, so later signals while the port stays down do not
    // repeat it.
    if (commandWasUp && !commandUp) {
        // The replies to what is pending can never come, and a reply after a reconnection would
        // answer a request from long ago.
        const QList<QueItem> lost = std::exchange(que, QList<QueItem>());
        // que was emptied before the first answer goes out, so a request that arrives while these
        // are being answered is not mistaken for a lost one.
        for (const QueItem &item : lost)
            corva->answer(item.msg, QStringLiteral("Er: ") + p->detSession().commandLossReason());
    }
    commandWasUp = commandUp;
    if (!detectorRetry)
        return; // still in the constructor
    // Both ports up again: a failure to connect or a lost port on the problem line is over.
    const bool bothUp = commandUp && p->dataPortState() == 2;
    // Only the change to both ports up clears the line, and only if it shows one of these two
    // connection messages; another problem, such as an image that could not be written, stays. The
    // templates must match the text the panel uses.
    if (bothUp && !detectorWasUp
        && madeFromTemplate(problemText(), {PanelText::tr("Cannot connect to the detector server's %1 at %2:%3 : %4"),
                                            PanelText::tr("Lost the detector server's %1 at %2:%3 : %4")}))
        clearProblem();
    detectorWasUp = bothUp;
    // One port at 0 is enough to report the link as lost: command 2 and data 0 calls lost(). With
    // command 2 and data 1 neither call is made, and the next change of a port decides.
    if (commandUp && p->dataPortState() == 2)
        detectorRetry->up();
    else if (p->commandPortState() == 0 || p->dataPortState() == 0)
        detectorRetry->lost();
}

// Matches a result of the panel with a waiting request and answers it. The family lists, separated
// by spaces, the request words that this result can belong to; queryWord is the one among them
// that asks for a value, and is empty if there is none.
void Body::answerResult(const QString &family, const QString &queryWord, bool ok, const QString &msg)
{
    QueItem item;
    // A failure reported inside a request's own call is the panel refusing that request: it
    // must not answer an older request of the family still waiting for the server. When that
    // request has been answered already (its connection was lost), the refusal is its own all
    // the same.
    const bool ownRefusal = !ok && call && call->serial != 0
        && family.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(call->cmd);
    // Suppose a SetExpTime with serial 5 waits for the detector and a GetExpTime with serial 7 is
    // refused within its own call. The failure then takes entry 7, and entry 5 keeps waiting for
    // its reply. Without the serial, the refusal could be given to the wrong client.
    if (ownRefusal) {
        item = takeSerialFromQue(que, call->serial, family);
        // The request was answered before, so the result is dropped rather than passed on to
        // another entry of the family.
        if (item.isEmpty())
            return;
    } else {
        // Successes, and failures that arrive outside a matching call, are matched by the family
        // alone.
        item = takeFromQue(que, family);
    }
    if (item.isEmpty())
        return; // nobody asked: the panel's own queries and edits
    corva->answer(item.msg, resultAnswer(item, queryWord, ok, msg));
}

// An empty name goes out as a bare "Er:", so that the client can tell it from a value.
void Body::answerName(const SMsg &msg, const QString &value)
{
    corva->answer(msg, value.isEmpty() ? QStringLiteral("Er:") : value);
}

// ---- requests answered at once ------------------------------------------------------------------

void Body::AskIsBusy(SMsg msg)
{
    corva->answer(msg, ui->vorex->busy ? QStringLiteral("1") : QStringLiteral("0"));
}

void Body::AskClearError(SMsg msg)
{
    answeredAtOnce(msg, [this] { ui->vorex->clearError(); });
}

void Body::AskRestart(SMsg msg)
{
    answeredAtOnce(msg, [this] { ui->vorex->restart(); });
}

void Body::AskRaw(SMsg msg)
{
    ui->vorex->sendRaw(msg.prmList); // never answered
}

void Body::AskSetBaseName(SMsg msg)
{
    corva->answer(msg, ui->vorex->detSession().setBaseNameChecked(msg.prm) ? ok()
                                                                          : QStringLiteral("Er: in setting base name"));
}

void Body::AskGetBaseName(SMsg msg)
{
    answerName(msg, ui->vorex->currentBaseName());
}

void Body::AskSetCoreName(SMsg msg)
{
    corva->answer(msg, ui->vorex->detSession().setCoreNameChecked(msg.prm) ? ok()
                                                                          : QStringLiteral("Er: in setting core name"));
}

void Body::AskGetCoreName(SMsg msg)
{
    answerName(msg, ui->vorex->currentCoreName());
}

// No result is tested here, so the answer is "Ok:" for any text; setting the base or core name can
// fail instead.
void Body::AskSetExt(SMsg msg)
{
    ui->vorex->setExt(msg.prm);
    corva->answer(msg, ok());
}

void Body::AskGetExt(SMsg msg)
{
    answerName(msg, ui->vorex->currentExt());
}

// The bin mode is answered from the panel's return value alone and never enters que, unlike the
// other modes, which wait for the detector's result.
void Body::AskSetBinMode(SMsg msg)
{
    corva->answer(msg, ui->vorex->setBinMode(msg.prm) ? ok() : QStringLiteral("Er: in setting Bin mode"));
}

void Body::AskGetBinMode(SMsg msg)
{
    corva->answer(msg, QString::number(ui->vorex->currentBinMode()));
}

void Body::AskGetValue(SMsg msg)
{
    const double v = ui->vorex->latestValue();
    // A negative value means that there is none to give; 0 is a valid reading and is sent as a
    // number.
    corva->answer(msg, v >= 0 ? busNumber(v) : QStringLiteral("Er: GetValue from the current image."));
}

// ---- settings tested by the panel before anything is queued ---------------------------------------

void Body::AskSetExpTime(SMsg msg)
{
    // The refusal names the minimum, so that a script learns what it may set.
    const double minimum = CfgFile::toDouble(cfg->value(QStringLiteral("MIN_EXP_TIME"), QStringLiteral("4")));
    // The lambda may hold msg by reference because testedSetting() runs it before returning; the
    // same goes for the other requests below.
    testedSetting(msg, [&] { return ui->vorex->setExpTime(msg.prm); },
                  QStringLiteral("Er: in setting exp time (at least %1 msec)").arg(busNumber(minimum)));
}

void Body::AskSetExpInterval(SMsg msg)
{
    testedSetting(msg, [&] { return ui->vorex->setExpInterval(msg.prm); }, QStringLiteral("Er: in setting interval time"));
}

void Body::AskSetNumFrame(SMsg msg)
{
    testedSetting(msg, [&] { return ui->vorex->setNumFrame(msg.prm); }, QStringLiteral("Er: in setting number of frames."));
}

void Body::AskSetStorageMode(SMsg msg)
{
    testedSetting(msg, [&] { return ui->vorex->setStorageMode(msg.prm); }, QStringLiteral("Er: in setting storage mode"));
}

void Body::AskSetAcqMode(SMsg msg)
{
    testedSetting(msg, [&] { return ui->vorex->setAcqMode(msg.prm); }, QStringLiteral("Er: in setting Acq mode"));
}

void Body::AskSetImageMode(SMsg msg)
{
    testedSetting(msg, [&] { return ui->vorex->setImageMode(msg.prm); }, QStringLiteral("Er: in setting Image mode"));
}

void Body::AskSetOutMode(SMsg msg)
{
    testedSetting(msg, [&] { return ui->vorex->setOutMode(msg.prm); }, QStringLiteral("Er: in setting Out mode"));
}

// Takes the whole parameter list, where the other settings take a single text.
void Body::AskSetThSetup(SMsg msg)
{
    testedSetting(msg, [&] { return ui->vorex->setThSetup(msg.prmList); }, QStringLiteral("Er: in Th Setup."));
}

// ---- requests queued first: the panel may report a refusal before the call returns ---------------

void Body::AskGetState(SMsg msg)
{
    // The index of the wanted state entry is not looked at here; it stays with the queued request
    // until newVXState() reads it.
    queueAndCall(msg, [&] { ui->vorex->getState(); });
}

void Body::AskGetExpTime(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->getExpTime(); });
}

void Body::AskGetExpInterval(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->getExpInterval(); });
}

void Body::AskGetNumFrame(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->getNumFrame(); });
}

// A setting, yet queued first like the queries: the panel call gives no verdict here, and success
// or failure comes through resTempImgPath().
void Body::AskSetTempImgPath(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->setTempImgPath(msg.prm); });
}

void Body::AskGetTempImgPath(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->getTempImgPath(); });
}

// While an image could not be written, no new start is accepted: the client learns which image and
// why before its next exposure.
bool Body::refusedWhileUnsaved(const SMsg &msg)
{
    const QString unsaved = ui->vorex->detSession().startBlockedByUnsaved();
    if (unsaved.isEmpty())
        return false;
    corva->answer(msg, QStringLiteral("Er: ") + unsaved);
    return true;
}

void Body::AskSnap(SMsg msg)
{
    if (refusedWhileUnsaved(msg))
        return;
    // value() gives an empty string when the request has no parameters, so a missing exposure time
    // reaches the panel as empty text.
    const QString eTime = msg.prmList.value(0);
    bool isNumber = false;
    // The image is fetched only if the second parameter is the number 1: "1" gives true, while
    // "0", "yes" or no second parameter gives false.
    const bool fetch = msg.prmList.size() >= 2 && msg.prmList.at(1).toInt(&isNumber, 10) == 1 && isNumber;
    queueAndCall(msg, [&] { ui->vorex->snap(eTime, fetch); });
}

void Body::AskMonitor(SMsg msg)
{
    if (refusedWhileUnsaved(msg))
        return;
    // The client has chosen the exposure, so no question is asked: nothing modal runs inside the bus
    // client's read handler, and monitoring (busy, the Monitor command) is in place before the next
    // request of the same packet is handled.
    queueAndCall(msg, [this, &msg] { ui->vorex->startMonitorUnasked(tr("requested over the bus by %1").arg(msg.from)); });
}

void Body::AskGetImage(SMsg msg)
{
    if (refusedWhileUnsaved(msg))
        return;
    queueAndCall(msg, [&] { ui->vorex->getImage(); });
}

void Body::AskStartAcq(SMsg msg)
{
    if (refusedWhileUnsaved(msg))
        return;
    queueAndCall(msg, [&] { ui->vorex->startAcq(); });
}

// Not held back by unsaved images, unlike the requests above: a client must be able to end an
// exposure that is already running.
void Body::AskStopAcq(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->stopAcq(); });
}

void Body::AskGetStorageMode(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->getStorageMode(); });
}

void Body::AskGetAcqMode(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->getAcqMode(); });
}

void Body::AskGetImageMode(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->getImageMode(); });
}

void Body::AskGetOutMode(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->getOutMode(); });
}

void Body::AskGetThSetup(SMsg msg)
{
    queueAndCall(msg, [&] { ui->vorex->getThSetup(); });
}

// ---- detector results -----------------------------------------------------------------------------

void Body::newVXState(QStringList state)
{
    // Each state report answers at most one waiting GetState. With none waiting, the report
    // belongs to the panel's own polling and is ignored here.
    const QueItem item = takeFromQue(que, QStringLiteral("GetState"));
    if (item.isEmpty())
        return;
    const int index = item.quePrm.toInt(); // 0 when empty or not a number
    // With four entries, a parameter of "2" returns the third one, while "4" or "-1" gives the
    // error. A missing parameter returns the first.
    corva->answer(item.msg, index >= 0 && index < state.size() ? state.at(index)
                                                               : QStringLiteral("Er: in received status"));
}

// Sent as an event, not as an answer, so it needs no request in que.
void Body::newVXBusy(bool f)
{
    corva->sendEvent(QStringLiteral("ChangedIsBusy %1").arg(f ? 1 : 0));
}

void Body::resExpTime(bool ok, QString msg)
{
    // SetTime belongs to the family because it arrives through AskSetExpTime() and is queued under
    // its own word; left out here, such a request would never be matched with its result.
    answerResult(QStringLiteral("SetExpTime GetExpTime SetTime"), QStringLiteral("GetExpTime"), ok, msg);
}

// The panel has one signal for both setting and reading a value. Which of the two the client asked
// for is known only from the entry taken out of que.
void Body::resExpInterval(bool ok, QString msg)
{
    answerResult(QStringLiteral("SetExpInterval GetExpInterval"), QStringLiteral("GetExpInterval"), ok, msg);
}

void Body::resNumFrame(bool ok, QString msg)
{
    answerResult(QStringLiteral("SetNumFrame GetNumFrame"), QStringLiteral("GetNumFrame"), ok, msg);
}

void Body::resTempImgPath(bool ok, QString msg)
{
    answerResult(QStringLiteral("SetTempImgPath GetTempImgPath"), QStringLiteral("GetTempImgPath"), ok, msg);
}

void Body::resSnap(bool ok, QString msg)
{
    // No request in this family asks for a value, so the query word is empty.
    answerResult(QStringLiteral("Snap"), QString(), ok, msg);
}

void Body::resMonitor(bool ok, QString msg)
{
    // The family holds the bus word "Monitor", although the panel's signal is called
    // resStartMonitor.
    answerResult(QStringLiteral("Monitor"), QString(), ok, msg);
}

void Body::resGetImage(bool ok, QString msg)
{
    answerResult(QStringLiteral("GetImage"), QString(), ok, msg);
}

void Body::resStartAcq(bool ok, QString msg)
{
    answerResult(QStringLiteral("StartAcq"), QString(), ok, msg);
}

// Start and stop are separate families, so the result of a stop cannot answer a StartAcq that is
// still waiting.
void Body::resStopAcq(bool ok, QString msg)
{
    answerResult(QStringLiteral("StopAcq"), QString(), ok, msg);
}

void Body::resStorageMode(bool ok, QString msg)
{
    answerResult(QStringLiteral("SetStorageMode GetStorageMode"), QStringLiteral("GetStorageMode"), ok, msg);
}

void Body::resAcqMode(bool ok, QString msg)
{
    answerResult(QStringLiteral("SetAcqMode GetAcqMode"), QStringLiteral("GetAcqMode"), ok, msg);
}

void Body::resImageMode(bool ok, QString msg)
{
    answerResult(QStringLiteral("SetImageMode GetImageMode"), QStringLiteral("GetImageMode"), ok, msg);
}

void Body::resOutMode(bool ok, QString msg)
{
    answerResult(QStringLiteral("SetOutMode GetOutMode"), QStringLiteral("GetOutMode"), ok, msg);
}

// The words must be spelled exactly as the bus requests are, since they are compared with the
// command stored in the entry; a new request word for this setting has to be added here, too.
void Body::resThSetup(bool ok, QString msg)
{
    answerResult(QStringLiteral("SetThSetup GetThSetup"), QStringLiteral("GetThSetup"), ok, msg);
}
