#include "aVorex.h"

#include "DetCommand.h"
#include "DetReply.h"
#include "GVBase.h"
#include "ImgNames.h"
#include "ImgSaver.h"
#include "PollRule.h"
#include "RawImg.h"
#include "StatusRoom.h"
#include "StatusStyle.h"
#include "ui_aVorex.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTcpSocket>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {
const QString &noParam()
{
    static const QString s;
    return s;
}

// The log pane keeps this many lines, so that a long monitoring run does not slow the panel down.
constexpr int logLines = 20000;
// A status query unanswered for this long is reported in the log (once per wait).
constexpr int stallMsec = 3000;
// Space for a whole image is reserved at once up to this size, so the buffer is not regrown
// while a large image arrives.
constexpr qint64 maxReserveBytes = qint64(256) << 20;
} // namespace

aVorex::aVorex(QWidget *parent)
    : QFrame(parent),
      ui(std::make_unique<Ui::aVorex>()),
      commandSocket(std::make_unique<QTcpSocket>()),
      dataSocket(std::make_unique<QTcpSocket>()),
      viewer(std::make_unique<GVBase>()),
      dialogDir(QDir::currentPath())
{
    ui->setupUi(this);
    ui->log->document()->setMaximumBlockCount(logLines);

    // Filled before the change signals are connected, so that filling sends nothing.
    ui->AcqModes->addItems({tr("Fixed Time"), tr("Stat w. Trig."), tr("Cont. Exp. w. Trig."), tr("Gated Trig."),
                            tr("Fixed Time 2"), tr("Cont. Exp. w. Trig. 2")});
    ui->ImageModes->addItems({tr("Zero D.T. 16bit"), tr("31bit"), tr("Diff."), tr("2sets of 16bit")});
    ui->StorageModes->addItems({tr("HDD"), tr("MEM")});
    ui->OutModes->addItems({tr("Integer"), tr("Float")});
    ui->BinModes->addItems({tr("1x1"), tr("2x2"), tr("4x4")});

    askYesNo = [this](const QString &title, const QString &text) { return askMessageBox(title, text); };

    viewer->showFileSelect(false);

    reader = new RawImg(this);
    pollTimer = new QTimer(this);
    pollTimer->setObjectName(QStringLiteral("pollTimer"));
    pollTimer->setSingleShot(true);
    stallTimer = new QTimer(this);
    stallTimer->setObjectName(QStringLiteral("stallTimer"));
    stallTimer->setSingleShot(true);
    stallTimer->setInterval(stallMsec);

    connect(ui->SelBaseNameB, &QPushButton::clicked, this, &aVorex::chooseBaseName);
    connect(ui->Extention, &QLineEdit::editingFinished, this, &aVorex::newExtention);
    connect(commandSocket.get(), &QTcpSocket::connected, this, &aVorex::connected);
    connect(commandSocket.get(), &QTcpSocket::disconnected, this, &aVorex::disconnected);
    connect(commandSocket.get(), &QTcpSocket::readyRead, this, &aVorex::readyRead);
    connect(dataSocket.get(), &QTcpSocket::connected, this, &aVorex::dConnected);
    connect(dataSocket.get(), &QTcpSocket::disconnected, this, &aVorex::dDisconnected);
    connect(dataSocket.get(), &QTcpSocket::readyRead, this, &aVorex::dReadyRead);
    connect(commandSocket.get(), &QTcpSocket::errorOccurred, this,
            [this] { socketError(*commandSocket, tr("command port"), commandPort, commandState); });
    connect(dataSocket.get(), &QTcpSocket::errorOccurred, this,
            [this] { socketError(*dataSocket, tr("data port"), dataPort, dataState); });
    connect(commandSocket.get(), &QTcpSocket::errorOccurred, this, &aVorex::portsChanged);
    connect(dataSocket.get(), &QTcpSocket::errorOccurred, this, &aVorex::portsChanged);
    connect(ui->ReConnect, &QPushButton::clicked, this, &aVorex::connectServer);
    connect(ui->Snap, &QPushButton::clicked, this, &aVorex::snap0);
    connect(ui->Monitor, &QPushButton::clicked, this, &aVorex::startMonitor0);
    connect(ui->GetImage, &QPushButton::clicked, this, &aVorex::getImage);
    connect(ui->StartAcq, &QPushButton::clicked, this, &aVorex::startAcq0);
    connect(ui->StopAcq, &QPushButton::clicked, this, &aVorex::stopAcq);
    connect(ui->GetState, &QPushButton::clicked, this, &aVorex::getState);
    connect(ui->ClearError, &QPushButton::clicked, this, &aVorex::clearError);
    connect(ui->Restart, &QPushButton::clicked, this, &aVorex::restart);
    connect(ui->ExpTime, &QLineEdit::editingFinished, this, &aVorex::newExpTime);
    connect(ui->ExpInterval, &QLineEdit::editingFinished, this, &aVorex::newExpInterval);
    connect(ui->NumFrame, QOverload<int>::of(&QSpinBox::valueChanged), this,
            [this](int v) { newNumFrame(QString::number(v)); });
    connect(ui->TempImgPath, &QLineEdit::editingFinished, this, &aVorex::newTempImgPath);
    connect(ui->StorageModes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &aVorex::newStorageMode);
    connect(ui->AcqModes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &aVorex::newAcqMode);
    connect(ui->ImageModes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &aVorex::newImageMode);
    connect(ui->OutModes, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &aVorex::newOutMode);
    connect(ui->ThUpper, &QLineEdit::editingFinished, this, &aVorex::newThSetup);
    connect(ui->ThLower, &QLineEdit::editingFinished, this, &aVorex::newThSetup);
    connect(ui->ThReference, &QLineEdit::editingFinished, this, &aVorex::newThSetup);
    connect(reader, &RawImg::Log, this, &aVorex::Log);
    saver = new ImgSaver(this);
    connect(saver, &ImgSaver::failed, this, [this](const QString &path, const QString &reason) {
        Log(QStringLiteral("Can't write Data File : %1 (%2)").arg(path, reason));
        warn(tr("Error: the image could not be saved to %1").arg(path));
    });
    connect(saver, &ImgSaver::saved, this, &aVorex::savesDelivered);
    connect(saver, &ImgSaver::failed, this, &aVorex::savesDelivered);
    connect(viewer.get(), &GVBase::Log, this, &aVorex::Log);
    connect(pollTimer, &QTimer::timeout, this, &aVorex::watchVorex);
    connect(stallTimer, &QTimer::timeout, this, &aVorex::pollStalled);
    connect(ui->LoadImage, &QPushButton::clicked, this, &aVorex::newGView);
    connect(ui->More, &QGroupBox::toggled, this, &aVorex::toggledMore);
    connect(ui->ShowViewer, &QPushButton::clicked, viewer.get(), &GVBase::show);

    toggledMore(ui->More->isChecked());
    reserveStatusRoom();
    // The field is narrower than most paths: the whole one shows on hovering.
    ui->BaseName->setToolTip(ui->BaseName->text());
    connect(ui->BaseName, &QLineEdit::textChanged, ui->BaseName, &QWidget::setToolTip);
    clock.start();
}

aVorex::~aVorex()
{
    // Every image given to the disk is written before the panel goes. Whoever shows the panel's
    // problems may be going too, so a failure now goes to the standard error output.
    saver->disconnect(this);
    connect(saver, &ImgSaver::failed, [](const QString &path, const QString &reason) {
        qWarning("Can't write Data File : %s (%s)", qPrintable(path), qPrintable(reason));
    });
    saver->waitForAll();
    // Sockets closing during destruction must not reach the half-destroyed panel.
    commandSocket->disconnect(this);
    dataSocket->disconnect(this);
    viewer->disconnect(this);
    delete fileDialog.data();
    pollTimer->stop();
    stallTimer->stop();
    for (const QPointer<GVBase> &v : qAsConst(extraViewers))
        delete v.data();
}

// ---- connection ----

void aVorex::setServer(const QString &h, int cPort, int dPort)
{
    host = h;
    commandPort = cPort;
    dataPort = dPort;
    connectServer();
}

void aVorex::setMinExpTime(double msec)
{
    minExpTime = msec;
}

void aVorex::connectServer()
{
    // A port number outside the TCP range would wrap to some other port.
    if (commandState != 2) {
        commandSocket->abort();
        if (commandPort < 0 || commandPort > 65535)
            Log(tr("Command port %1 is out of range; not connecting").arg(commandPort));
        else
            commandSocket->connectToHost(host, quint16(commandPort), QIODevice::ReadWrite,
                                         QAbstractSocket::AnyIPProtocol);
        commandState = 1;
    }
    if (dataState != 2) {
        dataSocket->abort();
        if (dataPort < 0 || dataPort > 65535)
            Log(tr("Data port %1 is out of range; not connecting").arg(dataPort));
        else
            dataSocket->connectToHost(host, quint16(dataPort), QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
        dataState = 1;
    }
}

bool aVorex::connectAttemptPending() const
{
    const auto trying = [](const QTcpSocket &s) {
        return s.state() == QAbstractSocket::HostLookupState || s.state() == QAbstractSocket::ConnectingState;
    };
    return trying(*commandSocket) || trying(*dataSocket);
}

void aVorex::connected()
{
    commandState = 2;
    replyLines.clear();
    stateQueries.clear();
    ui->ConnectStat->setStyleSheet(StatusStyle::lightYellow());
    ui->ConnectStat->setText(tr("Server Command Port Connected"));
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
    emit portsChanged();
}

void aVorex::disconnected()
{
    commandState = 0;
    closeQuestion(); // nothing can be started without the connection
    stateQueries.clear();
    if (mode != ModeIdle || busy || pollTimer->isActive() || pollDeferred) {
        // Nothing of the running operation can be asked or stopped any more: it ends here.
        warn(tr("The command connection to the detector was lost: the running operation ends"));
        endRun();
    }
    ui->ConnectStat->setStyleSheet(StatusStyle::grey());
    ui->ConnectStat->setText(tr("Server Command Port Not Connected"));
    emit portsChanged();
}

void aVorex::dConnected()
{
    dataState = 2;
    skipData = 0;
    ui->DConnectStat->setStyleSheet(StatusStyle::lightYellow());
    ui->DConnectStat->setText(tr("Server Data Port Connected"));
    emit portsChanged();
}

void aVorex::dDisconnected()
{
    dataState = 0;
    // Images asked for on the lost connection will not come; what arrived of one stays.
    requests.forgetAwaited();
    ui->DConnectStat->setStyleSheet(StatusStyle::grey());
    ui->DConnectStat->setText(tr("Server Data Port Not Connected"));
    emit portsChanged();
}

// ---- commands ----

bool aVorex::sendCommand(const QString &command, const QString &parameter)
{
    if (commandState != 2) {
        emit commandRefused(QStringLiteral("no connection"));
        return false;
    }
    // Words and parameters may come from bus clients: a line break or STX inside them would
    // smuggle a second command onto the line.
    if (!DetCommand::isPlain(command) || !DetCommand::isPlain(parameter)) {
        QString shown = command + parameter;
        for (QChar &c : shown)
            if (c.unicode() < 0x20)
                c = QLatin1Char('?');
        warn(tr("Command refused, it contains line control characters : %1").arg(shown));
        emit commandRefused(QStringLiteral("command contains line control characters"));
        return false;
    }
    commandSocket->write(DetCommand::frame(command, parameter));
    if (command == QLatin1String("GetState"))
        stateQueries.sent();
    Log(command + parameter);
    return true;
}

void aVorex::getState()
{
    sendCommand(QStringLiteral("GetState"), noParam());
}

void aVorex::clearError()
{
    sendCommand(QStringLiteral("ClearError"), noParam());
}

void aVorex::restart()
{
    sendCommand(QStringLiteral("Restart"), noParam());
}

bool aVorex::setExpTime(const QString &val)
{
    const double v = val.toDouble();
    if (!std::isfinite(v) || v < minExpTime)
        return false;
    sendCommand(QStringLiteral("ExpTime"), QLatin1Char('/') + DetCommand::number(v));
    return true;
}

bool aVorex::setExpInterval(const QString &val)
{
    const double v = val.toDouble();
    if (!std::isfinite(v) || v < 0)
        return false;
    sendCommand(QStringLiteral("ExpInterval"), QLatin1Char('/') + DetCommand::number(v));
    return true;
}

bool aVorex::setNumFrame(const QString &val)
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

bool aVorex::setIndexed(const QString &word, const QString &val, int entries)
{
    const int i = val.toInt();
    if (i < 0 || i >= entries)
        return false;
    sendCommand(word, QLatin1Char('/') + DetCommand::number(double(i)));
    return true;
}

bool aVorex::setStorageMode(const QString &val)
{
    return setIndexed(QStringLiteral("StorageMode"), val, ui->StorageModes->count());
}

bool aVorex::setAcqMode(const QString &val)
{
    return setIndexed(QStringLiteral("AcqMode"), val, ui->AcqModes->count());
}

bool aVorex::setImageMode(const QString &val)
{
    return setIndexed(QStringLiteral("ImgMode"), val, ui->ImageModes->count());
}

bool aVorex::setOutMode(const QString &val)
{
    return setIndexed(QStringLiteral("OutputMode"), val, ui->OutModes->count());
}

void aVorex::setTempImgPath(const QString &path)
{
    sendCommand(QStringLiteral("TempImgPath"), QStringLiteral("/\"") + path + QLatin1Char('"'));
}

bool aVorex::setThSetup(const QStringList &vals)
{
    if (vals.size() < 3)
        return false;
    sendCommand(QStringLiteral("ThSetup"),
                QLatin1Char('/') + vals.at(0) + QLatin1Char('/') + vals.at(1) + QLatin1Char('/') + vals.at(2));
    return true;
}

void aVorex::getExpTime() { sendCommand(QStringLiteral("ExpTime"), noParam()); }
void aVorex::getExpInterval() { sendCommand(QStringLiteral("ExpInterval"), noParam()); }
void aVorex::getNumFrame() { sendCommand(QStringLiteral("NumFrame"), noParam()); }
void aVorex::getTempImgPath() { sendCommand(QStringLiteral("TempImgPath"), noParam()); }
void aVorex::getStorageMode() { sendCommand(QStringLiteral("StorageMode"), noParam()); }
void aVorex::getAcqMode() { sendCommand(QStringLiteral("AcqMode"), noParam()); }
void aVorex::getImageMode() { sendCommand(QStringLiteral("ImgMode"), noParam()); }
void aVorex::getOutMode() { sendCommand(QStringLiteral("OutputMode"), noParam()); }
void aVorex::getThSetup() { sendCommand(QStringLiteral("ThSetup"), noParam()); }

void aVorex::sendRaw(const QStringList &words)
{
    if (words.isEmpty())
        return;
    sendCommand(words.at(0), words.size() >= 2 ? words.at(1) : noParam());
}

// ---- field slots ----

void aVorex::newExpTime()
{
    if (ui->ExpTime->text().toDouble() < minExpTime)
        ui->ExpTime->setText(DetCommand::number(minExpTime));
    setExpTime(ui->ExpTime->text());
}

void aVorex::newExpInterval()
{
    setExpInterval(ui->ExpInterval->text());
}

void aVorex::newNumFrame(QString val)
{
    setNumFrame(val);
}

void aVorex::newTempImgPath()
{
    setTempImgPath(ui->TempImgPath->text());
}

void aVorex::newStorageMode()
{
    setStorageMode(QString::number(ui->StorageModes->currentIndex()));
}

void aVorex::newAcqMode()
{
    setAcqMode(QString::number(ui->AcqModes->currentIndex()));
}

void aVorex::newImageMode()
{
    setImageMode(QString::number(ui->ImageModes->currentIndex()));
}

void aVorex::newOutMode()
{
    setOutMode(QString::number(ui->OutModes->currentIndex()));
}

void aVorex::newThSetup()
{
    setThSetup({ui->ThLower->text(), ui->ThUpper->text(), ui->ThReference->text()});
}

void aVorex::toggledMore(bool f)
{
    ui->MoreBox->setVisible(f);
}

// ---- replies ----

void aVorex::readyRead()
{
    while (commandSocket->bytesAvailable() > 0) {
        const std::vector<ReplyLines::Line> lines = replyLines.feed(commandSocket->readAll());
        for (const ReplyLines::Line &line : lines) {
            if (line.tooLong) {
                warn(tr("A reply line without end was too long and is ignored"));
                continue;
            }
            const DetReply r = DetReply::parse(line.bytes);
            Log(r.text);
            if (r.valid && !r.ok)
                emit problem(r.text); // the detector refused a command
            if (r.valid)
                handleReply(r);
        }
    }
}

void aVorex::handleReply(const DetReply &r)
{
    const QString &w = r.word;
    const QString msg = r.msg();
    const bool update = r.ok && !r.values.isEmpty();
    if (w == QLatin1String("GetState")) {
        const bool current = stateQueries.answered();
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
    } else if (w == QLatin1String("ClearError")) {
        getState();
    } else if (w == QLatin1String("ExpTime")) {
        if (update)
            ui->ExpTime->setText(msg);
        emit resExpTime(r.ok, msg);
    } else if (w == QLatin1String("ExpInterval")) {
        if (update)
            ui->ExpInterval->setText(msg);
        emit resExpInterval(r.ok, msg);
    } else if (w == QLatin1String("NumFrame")) {
        if (update)
            ui->NumFrame->setValue(msg.toInt());
        emit resNumFrame(r.ok, msg);
    } else if (w == QLatin1String("TempImgPath")) {
        if (update)
            ui->TempImgPath->setText(msg);
        emit resTempImgPath(r.ok, msg);
    } else if (w == QLatin1String("Snap")) {
        startRefusedBy(ModeSnap, r);
        emit resSnap(r.ok, msg);
        if (exposureSaved) {
            // Only the snap that recorded the fields restores them, once.
            exposureSaved = false;
            ui->ExpTime->setText(savedExposure.expTime);
            ui->ExpInterval->setText(savedExposure.expInterval);
            ui->NumFrame->setValue(savedExposure.numFrame);
        }
    } else if (w == QLatin1String("Monitor")) {
        startRefusedBy(ModeMonitor, r);
        emit resStartMonitor(r.ok, msg);
    } else if (w == QLatin1String("GetImage")) {
        const ImgOrigin origin = requests.replied(r.ok);
        if (!r.ok && origin == ImgOrigin::Snap && mode == ModeFetch) {
            // The snap's own image will not come: end the snap instead of polling for ever.
            warn(tr("The detector refused the image of the snap (%1): the snap ends without it").arg(msg));
            pollTimer->stop();
            mode = ModeIdle;
            finishOperation(PollRule::End::None);
        }
        emit resGetImage(r.ok, msg);
    } else if (w == QLatin1String("StartAcq")) {
        startRefusedBy(ModeMulti, r);
        emit resStartAcq(r.ok, msg);
    } else if (w == QLatin1String("StopAcq")) {
        emit resStopAcq(r.ok, msg);
    } else if (w == QLatin1String("StorageMode")) {
        if (update)
            ui->StorageModes->setCurrentIndex(msg.toInt());
        emit resStorageMode(r.ok, msg);
    } else if (w == QLatin1String("AcqMode")) {
        if (update)
            ui->AcqModes->setCurrentIndex(msg.toInt());
        emit resAcqMode(r.ok, msg);
    } else if (w == QLatin1String("ImgMode")) {
        if (update)
            ui->ImageModes->setCurrentIndex(msg.toInt());
        emit resImageMode(r.ok, msg);
    } else if (w == QLatin1String("OutputMode")) {
        if (update)
            ui->OutModes->setCurrentIndex(msg.toInt());
        emit resOutMode(r.ok, msg);
    } else if (w == QLatin1String("ThSetup")) {
        if (r.ok && r.values.size() >= 3) {
            ui->ThLower->setText(r.values.at(0));
            ui->ThUpper->setText(r.values.at(1));
            ui->ThReference->setText(r.values.at(2));
        }
        emit resThSetup(r.ok, r.joinedValues());
    }
}

// ---- state display and polling ----

// A reply to a query sent before the running start describes the time before it: it must not end
// the start, so its acquisition status is not taken.
void aVorex::showState(const QStringList &v, bool current)
{
    const int n = v.size();
    if (n >= 1)
        ui->StatOpr->setText(DetState::oprText(DetState::toCode(v.at(0))));
    if (n >= 2)
        ui->StatSrv->setText(DetState::srvText(DetState::toCode(v.at(1))));
    if (n >= 3)
        ui->StatCam->setText(DetState::camText(DetState::toCode(v.at(2))));
    if (n >= 8)
        ui->StatNRF->setText(v.at(7));
    if (n >= 9)
        ui->StatNAF->setText(v.at(8));
    if (n >= 10 && current)
        showAcqStatus(DetState::toCode(v.at(9)));
    if (n >= 11)
        ui->StatErr->setText(v.at(10));
    emit newState(v);
}

void aVorex::showAcqStatus(int code)
{
    if (DetState::isAcqCode(code)) {
        ui->StatAcq->setText(DetState::acqText(code));
        acqStatus = code;
    } else {
        ui->StatAcq->setText(DetState::acqText(code));
    }
    highlightBusy(code == AcqInProgress);
}

void aVorex::highlightBusy(bool on)
{
    if (!on) {
        ui->StatAcq->setStyleSheet(StatusStyle::none());
        ui->Monitor->setStyleSheet(StatusStyle::none());
        ui->Snap->setStyleSheet(StatusStyle::none());
        ui->StartAcq->setStyleSheet(StatusStyle::none());
        return;
    }
    ui->StatAcq->setStyleSheet(StatusStyle::orange());
    switch (mode) {
    case ModeMonitor:
        ui->Monitor->setStyleSheet(StatusStyle::orange());
        break;
    case ModeSnap:
        ui->Snap->setStyleSheet(StatusStyle::orange());
        break;
    case ModeMulti:
        ui->StartAcq->setStyleSheet(StatusStyle::orange());
        break;
    case ModeFetch:
    case ModeIdle:
        break;
    }
}

void aVorex::setBusy(bool f)
{
    busyUntilSaved = false;
    if (busy == f)
        return;
    busy = f;
    emit newBusy(f);
}

void aVorex::announceBusy()
{
    emit newBusy(busy);
}

void aVorex::watchVorex()
{
    const PollRule::Step s = PollRule::decide(mode, acqStatus, getAfterSnap, startRefused);
    if (s.fetchImage) {
        const OpMode before = mode;
        if (mode == ModeMonitor) {
            giveUpStaleImage();
            // One monitor image at a time: while one is still to come, this poll asks for none.
            if (requests.monitorMayAsk(reader->receiving()))
                requestImage(ImgOrigin::Monitor);
        } else {
            requestImage(ImgOrigin::Snap);
        }
        if (mode != before) // stopped from a slot reacting to the request
            return;
    }
    mode = s.mode;
    if (s.again)
        watchAgain();
    if (s.idle)
        finishOperation(s.end);
}

void aVorex::finishOperation(PollRule::End end)
{
    if (end == PollRule::End::NotNormal)
        warn(tr("The exposure ended as \"%1\", not normally: no image is fetched").arg(DetState::acqText(acqStatus)));
    else if (end == PollRule::End::Refused)
        warn(tr("The detector refused the start (%1): nothing is fetched").arg(refusal));
    getAfterSnap = false;
    startRefused = false;
    releaseBusy();
}

// Busy 0 tells a script that the run's files can be read: it waits for those still being written.
void aVorex::releaseBusy()
{
    if (!saver->hasPending())
        setBusy(false);
    else
        busyUntilSaved = true;
}

void aVorex::savesDelivered()
{
    if (busyUntilSaved && !saver->hasPending()) {
        busyUntilSaved = false;
        setBusy(false);
    }
}

// An "E" reply to the command that started the running operation.
void aVorex::startRefusedBy(OpMode op, const DetReply &r)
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
void aVorex::watchAgain()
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

void aVorex::pollStalled()
{
    if (pollDeferred)
        warn(tr("No reply to the status query for %1 s: the next poll waits for it")
                .arg(QString::number(stallTimer->interval() / 1000.0)));
}

// Ends whatever runs without a word to the server: polling stops, the panel is idle and not busy.
void aVorex::endRun()
{
    pollTimer->stop();
    stallTimer->stop();
    pollDeferred = false;
    mode = ModeIdle;
    highlightBusy(false);
    finishOperation(PollRule::End::None);
}

// Every start: replies to earlier queries no longer count, a poll waiting for one is replaced.
void aVorex::beginRun()
{
    stateQueries.started();
    pollDeferred = false;
    stallTimer->stop();
    startRefused = false;
}

// ---- acquisition ----

bool aVorex::refuseStart(const QString &noConnection, const QString &inExposing,
                         void (aVorex::*res)(bool, QString))
{
    if (commandState != 2) {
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

void aVorex::snap(QString eTime, bool f)
{
    if (refuseStart(tr("Cannot start Snap. No connection to server"), tr("Cannot start Snap. In exposing"),
                    &aVorex::resSnap))
        return;
    if (eTime.isEmpty())
        eTime = ui->ExpTime->text();
    // A time the command line cannot carry starts nothing: the refusal says why, the panel stays idle
    // and polls for no exposure (whose status would be an earlier one's, its image fetched again).
    const QString param = QLatin1Char('/') + eTime;
    if (!DetCommand::isPlain(param)) {
        sendCommand(QStringLiteral("Snap"), param);
        return;
    }
    beginRun();
    getAfterSnap = f;
    mode = ModeSnap;
    savedExposure = SavedExposure{ui->ExpTime->text(), ui->ExpInterval->text(), ui->NumFrame->value()};
    exposureSaved = true;
    setBusy(true);
    ui->ExpTime->setText(eTime);
    ui->NumFrame->setValue(1);
    sendCommand(QStringLiteral("Snap"), param);
    showAcqStatus(AcqInProgress);
    getState();
    const double t = eTime.toDouble();
    pollInterval = PollRule::laterInterval(ModeSnap, t);
    pollTimer->start(PollRule::firstInterval(ModeSnap, t));
}

void aVorex::startMonitor()
{
    beginMonitor(true, QString());
}

void aVorex::startMonitorUnasked(const QString &why)
{
    beginMonitor(false, why);
}

void aVorex::beginMonitor(bool ask, const QString &why)
{
    if (refuseStart(tr("Cannot start Monitor. No connection to server"),
                    tr("Cannot start Monitor. In exposing"), &aVorex::resStartMonitor))
        return;
    mode = ModeMonitor;
    const double t = ui->ExpTime->text().toDouble();
    if (t < monitorQuestionBelow && !ask) {
        Log(tr("Monitoring with an exposure time of %1 msec started without asking: %2").arg(QString::number(t), why));
    } else if (t < monitorQuestionBelow) {
        const bool yes = askYesNo
            && askYesNo(tr("Making Sure"), tr("Go On Monitoring while the exposuretime (%1) is less than %2 msec.")
                                               .arg(QString::number(t), QString::number(monitorQuestionBelow)));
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
    repeats.start(clock.elapsed(), t + ui->ExpInterval->text().toDouble());
    showAcqStatus(AcqInProgress);
    pollInterval = PollRule::laterInterval(ModeMonitor, t);
    pollTimer->start(PollRule::firstInterval(ModeMonitor, t));
    setBusy(true);
    sendCommand(QStringLiteral("Monitor"), noParam());
    getState();
}

bool aVorex::askMessageBox(const QString &title, const QString &text)
{
    // Kept reachable while open, so that a stop or a lost connection can answer it "No".
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box->button(QMessageBox::Yes)->setText(tr("&Yes"));
    box->button(QMessageBox::No)->setText(tr("&No"));
    question = box;
    const int answer = box->exec();
    delete box.data();
    return answer == QMessageBox::Yes;
}

void aVorex::closeQuestion()
{
    if (question)
        question->done(QMessageBox::No);
}

void aVorex::startAcq()
{
    if (refuseStart(tr("Cannot start Acq. No connection to server"), tr("Cannot start Acq. In exposing"),
                    &aVorex::resStartAcq))
        return;
    beginRun();
    mode = ModeMulti;
    showAcqStatus(AcqInProgress);
    const double t = ui->ExpTime->text().toDouble();
    pollInterval = PollRule::laterInterval(ModeMulti, t);
    pollTimer->start(PollRule::firstInterval(ModeMulti, t));
    setBusy(true);
    sendCommand(QStringLiteral("StartAcq"), noParam());
    getState();
}

void aVorex::stopAcq()
{
    closeQuestion();
    mode = ModeIdle;
    startRefused = false;
    releaseBusy();
    sendCommand(QStringLiteral("StopAcq"), noParam());
}

void aVorex::snap0()
{
    if (mode == ModeIdle)
        snap(ui->ExpTime->text(), true);
    else
        warn(tr("Cannot start Snap. In exposing"));
}

void aVorex::startAcq0()
{
    if (mode == ModeIdle)
        startAcq();
    else if (mode == ModeMulti)
        stopAcq();
    else
        warn(tr("Cannot start Acq. In exposing"));
}

void aVorex::startMonitor0()
{
    if (mode == ModeIdle)
        startMonitor();
    else if (mode == ModeMonitor)
        stopAcq();
    else
        warn(tr("Cannot start Acq. In exposing"));
}

// ---- image transfer ----

void aVorex::getImage()
{
    requestImage(ImgOrigin::Request);
}

void aVorex::requestImage(ImgOrigin origin)
{
    if (dataState != 2) {
        warn(tr("Can't receive data with no connection"));
        emit resGetImage(false, QStringLiteral("no data connection"));
        return;
    }
    if (commandState != 2)
        return; // nothing can be sent: dropped, as every command is without the command port
    giveUpStaleImage();
    if (reader->receiving()) {
        // The image arriving now is not cut short: this request goes out once it is complete.
        requests.wait(origin);
        QTimer::singleShot(ImageRequests::staleMsec + 100, this, &aVorex::checkStalledImage);
        return;
    }
    sendImageRequest(origin);
}

void aVorex::sendImageRequest(ImgOrigin origin)
{
    // Only bytes that can never become an image are left here (a header without a usable length).
    if (!reader->buffer.isEmpty())
        reader->reset();
    sendCommand(QStringLiteral("GetImage"), QStringLiteral("///0/") + QString::number(ui->BinModes->currentIndex()));
    requests.sent(origin);
    dataQuiet.start();
}

void aVorex::releaseWaitingRequests()
{
    if (reader->receiving() || requests.waitingCount() == 0 || commandState != 2)
        return;
    for (const ImgOrigin origin : requests.takeWaiting())
        sendImageRequest(origin);
}

// A server that stopped sending in the middle of an image, or never sent a requested one, must not
// block every later request.
void aVorex::giveUpStaleImage()
{
    if (!dataQuiet.isValid()
        || !requests.stale(reader->receiving(), dataQuiet.elapsed()))
        return;
    warn(tr("No image data for %1 s: %2 bytes received of the image and %3 requested images are given up")
            .arg(ImageRequests::staleMsec / 1000)
            .arg(reader->receiving() ? reader->buffer.size() : 0)
            .arg(requests.awaited()));
    if (reader->receiving())
        reader->reset();
    requests.forgetAwaited();
    dataQuiet.invalidate();
}

void aVorex::checkStalledImage()
{
    giveUpStaleImage();
    releaseWaitingRequests();
}

void aVorex::readImageBytes()
{
    QByteArray &buf = reader->buffer;
    const qint64 avail = dataSocket->bytesAvailable();
    if (skipData > 0) {
        const qint64 skipped = dataSocket->skip(std::min(avail, skipData));
        skipData -= std::max<qint64>(skipped, 0);
        return;
    }
    if (reader->headerPending || reader->totalBytes <= 0) {
        reader->append(dataSocket->readAll());
        // While the rest of the image arrives, the viewer makes its buffers for the size.
        if (!reader->headerPending && reader->width > 0 && reader->height > 0)
            viewer->prepareFor(reader->width, reader->height);
        return;
    }
    // The length is known: read up to the end of this image only, straight from the socket into
    // space reserved for the whole image. What follows is read as the start of the next one.
    const qint64 want = std::min(avail, reader->totalBytes - qint64(buf.size()));
    if (want <= 0)
        return;
    if (reader->totalBytes > buf.capacity() && reader->totalBytes <= maxReserveBytes) {
        buf.reserve(int(reader->totalBytes));
        RawImg::adviseHugePages(buf.constData(), buf.capacity());
    }
    const int old = buf.size();
    buf.resize(old + int(want));
    const qint64 got = dataSocket->read(buf.data() + old, want);
    buf.resize(old + int(got > 0 ? got : 0));
}

void aVorex::dReadyRead()
{
    while (dataSocket->bytesAvailable() > 0) {
        dataQuiet.start();
        readImageBytes();
        // Every complete image in the buffer is handled now, in order.
        while (reader->isComplete())
            imageReceived(requests.arrived());
        // Bytes that can never become an image are dropped at once, with the reason; the rest of an
        // image longer than the limit is skipped as it arrives.
        const QString stuck = reader->stuckReason();
        if (!stuck.isEmpty()) {
            warn(tr("Error: %1 bytes on the data port are discarded: %2").arg(reader->buffer.size()).arg(stuck));
            if (reader->oversizeBytes > 0)
                skipData = reader->oversizeBytes - reader->buffer.size();
            reader->reset();
            if (requests.arrived() == ImgOrigin::Snap && mode == ModeFetch) {
                pollTimer->stop();
                mode = ModeIdle;
                finishOperation(PollRule::End::None);
            }
        }
    }
    releaseWaitingRequests();
}

void aVorex::imageReceived(ImgOrigin origin)
{
    viewer->setImage(reader);
    ui->TheSameCount->setText(QString::number(reader->sameCount));
    ui->LastExpDateTime->setText(reader->createTime);
    // An image monitoring asked for is a monitor image, also when it arrives after the stop.
    const bool monitorImage = origin == ImgOrigin::Monitor || (origin == ImgOrigin::None && mode == ModeMonitor);
    QString savePath;
    if (monitorImage) {
        const bool restartDue = mode == ModeMonitor && repeats.image(reader->sameCount > 0, clock.elapsed());
        if (reader->sameCount == 0) {
            if (monitorSaveCounter == 0 && ui->SaveMonitorFile->isChecked())
                savePath = ImgNames::freeFileName(
                    ImgNames::monitorFileName(ui->BaseName->text(), QDateTime::currentDateTime()), pendingSave());
            if (++monitorSaveCounter >= ui->SaveMonitorEvery->value())
                monitorSaveCounter = 0;
        } else if (restartDue && !restartPending) {
            // The server keeps handing out the same image: restart monitoring, after this image is
            // done with, so that the restart's question cannot run inside the data handling.
            restartPending = true;
            QTimer::singleShot(0, this, [this] {
                restartPending = false;
                if (mode != ModeMonitor)
                    return;
                stopAcq();
                startMonitorUnasked(tr("restarted after repeated images"));
            });
        }
    } else {
        // Saving never replaces a file: a number taken meanwhile, or still being written, is stepped over.
        const QString base = ui->BaseName->text();
        QString ext = ui->Extention->text();
        const QString free = ImgNames::freeExtension(base, ext, pendingSave());
        if (free != ext) {
            Log(tr("%1 exists already: the image is saved as number %2").arg(ImgNames::nextFileName(base, ext), free));
            ext = free;
        }
        savePath = ImgNames::nextFileName(base, ext);
        ui->Extention->setText(ImgNames::advanceExtension(ext, 1));
        if (mode == ModeFetch && origin != ImgOrigin::Request)
            mode = ModeIdle;
    }
    if (savePath.isEmpty())
        reader->dropImage();
    else
        saveImage(savePath);
}

// The image is written on the saver's thread; a failure is reported when it is known.
void aVorex::saveImage(const QString &path)
{
    Log(QStringLiteral("Writing Data File : ") + path);
    saver->save(path, reader->takeImage());
    if (reader->buffer.isEmpty()) {
        QByteArray spare = saver->takeSpare();
        if (!spare.isNull())
            reader->buffer = std::move(spare);
    }
}

ImgNames::Pending aVorex::pendingSave() const
{
    return [this](const QString &path) { return saver->isPending(path); };
}

void aVorex::waitForSaves()
{
    saver->waitForAll();
}

// ---- names ----

void aVorex::applyNames(const QString &base, const QString &ext, bool hasExt)
{
    ui->BaseName->setText(base);
    if (hasExt)
        ui->Extention->setText(ext);
}

// The dialog exists only while it is open: a file dialog watches its folder, and the data folder
// gains a file with every image, each change re-read and sorted on the GUI thread.
void aVorex::chooseBaseName()
{
    if (!fileDialog) {
        fileDialog = new QFileDialog();
        fileDialog->setAcceptMode(QFileDialog::AcceptSave);
        fileDialog->setFileMode(QFileDialog::AnyFile);
        fileDialog->setDirectory(dialogDir);
        fileDialog->setNameFilters({tr("Image File (*.img)"), tr("Any (*)")});
        connect(fileDialog, &QFileDialog::fileSelected, this, &aVorex::setBaseName0);
        connect(fileDialog, &QDialog::finished, this, [this] {
            dialogDir = fileDialog->directory().absolutePath();
            fileDialog->deleteLater();
        });
    }
    fileDialog->show();
    fileDialog->raise();
}

void aVorex::setBaseName0(QString base)
{
    setBaseName(base);
}

bool aVorex::setBaseName(const QString &base)
{
    const ImgNames::CoreResult r = ImgNames::chooseBase(base, ui->BaseName->text());
    if (!r.valid) {
        warn(tr("Base name refused: it is empty"));
        return false;
    }
    applyNames(r.names.base, r.names.ext, r.names.hasExt);
    skipTakenNumbers();
    return true;
}

bool aVorex::setCoreName(const QString &text)
{
    const ImgNames::CoreResult r = ImgNames::fromCoreName(ui->BaseName->text(), text);
    if (!r.valid)
        return false;
    applyNames(r.names.base, r.names.ext, r.names.hasExt);
    skipTakenNumbers();
    return true;
}

bool aVorex::setExt(const QString &ext)
{
    ui->Extention->setText(ImgNames::advanceExtension(ext, 0));
    return true;
}

void aVorex::newExtention()
{
    ui->Extention->setText(ImgNames::advanceExtension(ui->Extention->text(), 0));
}

bool aVorex::setBinMode(const QString &val)
{
    const int i = val.toInt();
    if (i < 0 || i >= ui->BinModes->count())
        return false;
    ui->BinModes->setCurrentIndex(i);
    return true;
}

QString aVorex::currentBaseName() const
{
    return ui->BaseName->text();
}

QString aVorex::currentCoreName() const
{
    return ImgNames::coreName(ui->BaseName->text());
}

QString aVorex::currentExt() const
{
    return ui->Extention->text();
}

int aVorex::maxNumFrame() const
{
    return ui->NumFrame->maximum();
}

int aVorex::currentBinMode() const
{
    return ui->BinModes->currentIndex();
}

void aVorex::setDataRoot(const QString &dir)
{
    const QString d = ImgNames::dataRootDir(dir);
    dialogDir = d;
    if (fileDialog)
        fileDialog->setDirectory(d);
    viewer->setDataDir(QDir(d));
    ui->BaseName->setText(ImgNames::moveToDir(ui->BaseName->text(), d));
    skipTakenNumbers();
}

// Earlier images of the base name are never overwritten: the number moves past the highest there.
void aVorex::skipTakenNumbers()
{
    const QString base = ui->BaseName->text();
    const qint64 highest = ImgNames::highestNumber(base, saver->pendingPaths());
    const QString ext = ImgNames::extensionPast(ui->Extention->text(), highest);
    if (ext == ui->Extention->text())
        return;
    ui->Extention->setText(ext);
    Log(tr("Images of %1 up to number %2 exist already: the next image is number %3")
            .arg(ImgNames::coreName(base))
            .arg(highest)
            .arg(ext));
}

double aVorex::latestValue() const
{
    return viewer->currentValue();
}

void aVorex::newGView()
{
    // A window of its own; it deletes itself when closed, the panel closes what is left.
    auto *v = new GVBase(nullptr);
    v->setAttribute(Qt::WA_DeleteOnClose);
    connect(v, &GVBase::Log, this, &aVorex::Log);
    v->setDataDir(QDir(viewer->dataDir()));
    v->show();
    extraViewers.append(QPointer<GVBase>(v));
}

// ---- layout ----

void aVorex::reserveStatusRoom()
{
    StatusRoom::reserve(ui->ConnectStat,
                        {tr("Server Command Port Connected"), tr("Server Command Port Not Connected")});
    StatusRoom::reserve(ui->DConnectStat, {tr("Server Data Port Connected"), tr("Server Data Port Not Connected")});
    StatusRoom::reserve(ui->StatOpr, StatusRoom::codeTexts(&DetState::oprText, 5));
    StatusRoom::reserve(ui->StatSrv, StatusRoom::codeTexts(&DetState::srvText, 3));
    StatusRoom::reserve(ui->StatCam, StatusRoom::codeTexts(&DetState::camText, 4));
    StatusRoom::reserve(ui->StatAcq, StatusRoom::codeTexts(&DetState::acqText, 4));
    // Counts as the detector reports them, and the creation time of an image.
    const QString count = QStringLiteral("999999");
    for (QLabel *l : {ui->StatNRF, ui->StatNAF, ui->StatErr, ui->TheSameCount})
        StatusRoom::reserve(l, {count});
    StatusRoom::reserve(ui->LastExpDateTime, {QStringLiteral("0000/00/00 00:00:00.000")});
}

// ---- log ----

void aVorex::warn(const QString &msg)
{
    Log(msg);
    emit problem(msg);
}

void aVorex::socketError(const QTcpSocket &socket, const QString &portName, int port, int state)
{
    // state: the port's connection state when the error came (1 connecting, 2 connected).
    if (state == 1)
        warn(tr("Cannot connect to the detector server's %1 at %2:%3 : %4")
                 .arg(portName, host, QString::number(port), socket.errorString()));
    else if (state == 2)
        warn(tr("Lost the detector server's %1 at %2:%3 : %4")
                 .arg(portName, host, QString::number(port), socket.errorString()));
}

void aVorex::showLog()
{
    ui->More->setChecked(true);
    ui->log->moveCursor(QTextCursor::End);
}

void aVorex::Log(QString msg)
{
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd hh:mm:ss.zzz : ")) + msg
        + QLatin1Char('\n');
    ui->log->insertPlainText(line);
    ui->log->moveCursor(QTextCursor::End);
}
