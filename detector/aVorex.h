#ifndef QVOREX_AVOREX_H
#define QVOREX_AVOREX_H

#include "DetState.h"
#include "ImageRequests.h"
#include "ImgNames.h"
#include "MonitorRepeats.h"
#include "PollRule.h"
#include "ReplyLines.h"
#include "StateQueries.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class DetReply;
class GVBase;
class ImgSaver;
class QFileDialog;
class QMessageBox;
class QTcpSocket;
class QTimer;
class RawImg;

namespace Ui {
class aVorex;
}

// The detector control panel: drives the acquisition server through its command port, polls the
// state while an exposure runs, fetches the images over the data port, shows and saves them.
class aVorex : public QFrame
{
    Q_OBJECT

public:
    explicit aVorex(QWidget *parent = nullptr);
    ~aVorex() override;

    bool busy = false; // announced through newBusy on every change

    void setServer(const QString &host, int commandPort, int dataPort);
    void setMinExpTime(double msec);
    void setDataRoot(const QString &dir);
    // Blocks until every image handed to the disk is written (files are written off the GUI thread).
    void waitForSaves();

    // False when the line was not written (no connection, or line control characters in it);
    // commandRefused then tells why.
    bool sendCommand(const QString &command, const QString &parameter);
    bool setExpTime(const QString &val);
    bool setExpInterval(const QString &val);
    bool setNumFrame(const QString &val);
    bool setStorageMode(const QString &val);
    bool setAcqMode(const QString &val);
    bool setImageMode(const QString &val);
    bool setOutMode(const QString &val);
    void setTempImgPath(const QString &path);
    bool setThSetup(const QStringList &vals);
    void getExpTime();
    void getExpInterval();
    void getNumFrame();
    void getTempImgPath();
    void getStorageMode();
    void getAcqMode();
    void getImageMode();
    void getOutMode();
    void getThSetup();
    void sendRaw(const QStringList &words);
    void announceBusy();

    bool setBaseName(const QString &base);
    bool setCoreName(const QString &text);
    bool setExt(const QString &ext);
    bool setBinMode(const QString &val);
    QString currentBaseName() const;
    QString currentCoreName() const;
    QString currentExt() const;
    int currentBinMode() const;
    double latestValue() const;

    // Read-only view of the operation state, for the main window and the tests.
    OpMode opMode() const { return mode; }
    int acquisitionStatus() const { return acqStatus; }
    double currentPollInterval() const { return pollInterval; }
    bool fetchAfterSnap() const { return getAfterSnap; }
    int commandPortState() const { return commandState; }
    int dataPortState() const { return dataState; }
    // True while a connection attempt of either port is still under way.
    bool connectAttemptPending() const;
    // The largest frame count the panel's field holds.
    int maxNumFrame() const;
    int statusQueriesOutstanding() const { return stateQueries.outstanding(); }

    // The Yes/No question asked before monitoring with short exposures: given title and text,
    // true for Yes. A modal message box by default; replaceable where no user can answer.
    std::function<bool(const QString &title, const QString &text)> askYesNo;
    // Exposures shorter than this (msec) are confirmed before monitoring starts from the panel.
    static constexpr double monitorQuestionBelow = 1000;

    // Monitoring whose exposure someone else has chosen already (a bus client, the restart after
    // repeated images): never asks, so it can run inside a socket's read handler; a short exposure
    // is logged with why.
    void startMonitorUnasked(const QString &why);
    // Closes an open monitoring question as "No".
    void closeQuestion();
    // Opens "More", so that the log pane is in sight.
    void showLog();

public slots:
    void Log(QString msg);
    void connectServer();
    void getState();
    void clearError();
    void restart();
    void snap(QString eTime, bool f);
    void startMonitor();
    void startAcq();
    void stopAcq();
    void getImage();

signals:
    void newBusy(bool f);
    void newState(QStringList vals);
    void resExpTime(bool ok, QString msg);
    void resExpInterval(bool ok, QString msg);
    void resNumFrame(bool ok, QString msg);
    void resTempImgPath(bool ok, QString msg);
    void resSnap(bool ok, QString msg);
    void resStartMonitor(bool ok, QString msg);
    void resGetImage(bool ok, QString msg);
    void resStartAcq(bool ok, QString msg);
    void resStopAcq(bool ok, QString msg);
    void resStorageMode(bool ok, QString msg);
    void resAcqMode(bool ok, QString msg);
    void resImageMode(bool ok, QString msg);
    void resOutMode(bool ok, QString msg);
    void resThSetup(bool ok, QString msg);
    // A command was not written; reason in the bus's words ("no connection", ...).
    void commandRefused(QString reason);
    // A port connected, was lost, or an attempt to connect it failed.
    void portsChanged();
    // A warning or an error the user should see even with "More" closed (it is logged as well).
    void problem(QString msg);

private slots:
    void connected();
    void disconnected();
    void readyRead();
    void dConnected();
    void dDisconnected();
    void dReadyRead();
    void watchVorex();
    void watchAgain();
    void pollStalled();
    void checkStalledImage();
    void snap0();
    void startAcq0();
    void startMonitor0();
    void newExpTime();
    void newExpInterval();
    void newNumFrame(QString val);
    void newTempImgPath();
    void newStorageMode();
    void newAcqMode();
    void newImageMode();
    void newOutMode();
    void newThSetup();
    void setBaseName0(QString base);
    void newExtention();
    void newGView();
    void toggledMore(bool f);

private:
    struct SavedExposure
    {
        QString expTime;
        QString expInterval;
        int numFrame = 1;
    };

    void reserveStatusRoom();
    void warn(const QString &msg);
    void socketError(const QTcpSocket &socket, const QString &portName, int port, int state);
    void handleReply(const DetReply &r);
    void showState(const QStringList &v, bool current);
    void showAcqStatus(int code);
    void finishOperation(PollRule::End end);
    void startRefusedBy(OpMode op, const DetReply &r);
    void beginRun();
    void endRun();
    void skipTakenNumbers();
    void highlightBusy(bool on);
    void setBusy(bool f);
    bool refuseStart(const QString &noConnection, const QString &inExposing, void (aVorex::*res)(bool, QString));
    bool setIndexed(const QString &word, const QString &val, int entries);
    void requestImage(ImgOrigin origin);
    void sendImageRequest(ImgOrigin origin);
    void releaseWaitingRequests();
    void giveUpStaleImage();
    void readImageBytes();
    void imageReceived(ImgOrigin origin);
    void saveImage(const QString &path);
    void chooseBaseName();
    ImgNames::Pending pendingSave() const;
    void releaseBusy();
    void savesDelivered();
    void applyNames(const QString &base, const QString &ext, bool hasExt);
    void beginMonitor(bool ask, const QString &why);
    bool askMessageBox(const QString &title, const QString &text);

    std::unique_ptr<Ui::aVorex> ui;
    std::unique_ptr<QTcpSocket> commandSocket;
    std::unique_ptr<QTcpSocket> dataSocket;
    std::unique_ptr<GVBase> viewer;
    QPointer<QFileDialog> fileDialog;     // the base name dialog, only while it is open
    QString dialogDir;                    // where it opens
    QList<QPointer<GVBase>> extraViewers; // closed with the panel so that none outlives it
    RawImg *reader = nullptr;             // owned as a child
    ImgSaver *saver = nullptr;            // owned as a child; writes the image files on its own thread
    QTimer *pollTimer = nullptr;          // owned as a child
    QTimer *stallTimer = nullptr;         // owned as a child; reports a status query left unanswered
    QPointer<QMessageBox> question;       // the monitoring question while it is open
    ReplyLines replyLines;

    QString host;
    int commandPort = 0;
    int dataPort = 0;
    int commandState = 0;
    int dataState = 0;
    double minExpTime = 4.0;

    OpMode mode = ModeIdle;
    int acqStatus = AcqNoImage;
    bool getAfterSnap = false;
    bool busyUntilSaved = false; // the run has ended; busy clears once its files are written
    double pollInterval = 0;
    int monitorSaveCounter = 0;
    SavedExposure savedExposure;
    bool exposureSaved = false;
    bool restartPending = false;
    StateQueries stateQueries;
    bool pollDeferred = false; // a poll waits for the reply to the last status query
    bool startRefused = false; // the detector answered the running start with "E"
    QString refusal;           // its message
    ImageRequests requests;
    QElapsedTimer dataQuiet;   // since the last bytes on the data port (or the last request)
    QElapsedTimer clock;       // runs from construction: the time base of the repeat rule
    MonitorRepeats repeats;
    qint64 skipData = 0;       // bytes of an over-long image still to be skipped on the data port
};

#endif
