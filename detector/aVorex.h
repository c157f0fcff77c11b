#ifndef QVOREX_AVOREX_H
#define QVOREX_AVOREX_H

#include "DetSession.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class GVBase;
class NumberGuard;
class QComboBox;
class QFileDialog;
class QMessageBox;
class RawImg;

namespace Ui {
class aVorex;
}

// The detector control panel: the fields, buttons, status labels and log of a session with the
// detector server (DetSession, which does the work without widgets). The fields mirror the
// session's settings both ways; the operations and the results are the session's, forwarded. The
// panel owns the log pane, the dialogs, the monitoring question and the viewers.
class aVorex : public QFrame
{
    Q_OBJECT

public:
    explicit aVorex(QWidget *parent = nullptr);
    ~aVorex() override;

    bool busy = false; // announced through newBusy on every change
    Hdf5Stack::Compression stackCompression = Hdf5Stack::Compression::None;

    DetSession &detSession() { return *session; }

    void setServer(const QString &host, int commandPort, int dataPort);
    void setMinExpTime(double msec);
    void setDataRoot(const QString &dir);
    // The configured live HDF5 stack (HDF5_STACK: 0, 1, gzip or lz4): checks "HDF5 Stack" or not.
    void setHdf5Stack(const QString &setting);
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
    OpMode opMode() const { return session->opMode(); }
    int acquisitionStatus() const { return session->acquisitionStatus(); }
    double currentPollInterval() const { return session->currentPollInterval(); }
    bool fetchAfterSnap() const { return session->fetchAfterSnap(); }
    int commandPortState() const { return session->commandPortState(); }
    int dataPortState() const { return session->dataPortState(); }
    // True while a connection attempt of either port is still under way.
    bool connectAttemptPending() const { return session->connectAttemptPending(); }
    // The largest frame count the panel's field holds.
    int maxNumFrame() const { return session->maxNumFrame(); }
    int statusQueriesOutstanding() const { return session->statusQueriesOutstanding(); }

    // The Yes/No question asked before monitoring with short exposures: given title and text,
    // true for Yes. A modal message box by default; replaceable where no user can answer.
    std::function<bool(const QString &title, const QString &text)> askYesNo;
    // Exposures shorter than this (msec) are confirmed before monitoring starts from the panel.
    static constexpr double monitorQuestionBelow = DetSession::monitorQuestionBelow;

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
    // Every line of the log pane, with its time stamp, for a record on disk.
    void logged(QString line);

private slots:
    void connected();
    void disconnected();
    void readyRead();
    void dConnected();
    void dDisconnected();
    void dReadyRead();
    void watchVorex();
    void watchAgain();
    void snap0();
    void getImage0();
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
    void newBaseName();
    void newExtention();
    void newGView();
    void toggledMore(bool f);

private:
    void bindFields();
    void showField(DetSettings::Field f);
    void select(DetSettings::Field f, const QComboBox *box);
    void reserveStatusRoom();
    void warn(const QString &msg);
    void showState(const QStringList &v);
    void showAcqStatus(int code);
    void highlightBusy(bool on);
    void showImage(RawImg *image);
    void chooseBaseName();
    bool askMessageBox(const QString &title, const QString &text);

    std::unique_ptr<Ui::aVorex> ui;
    std::unique_ptr<GVBase> viewer;
    NumberGuard *expTimeGuard = nullptr;      // the two time fields refuse text that is no number
    NumberGuard *expIntervalGuard = nullptr;
    DetSession *session = nullptr;        // owned as a child
    QPointer<QFileDialog> fileDialog;     // the base name dialog, only while it is open
    QString dialogDir;                    // where it opens
    QList<QPointer<GVBase>> extraViewers; // closed with the panel so that none outlives it
    QPointer<QMessageBox> question;       // the monitoring question while it is open
};

#endif
