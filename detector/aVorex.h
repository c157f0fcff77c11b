#ifndef QVOREX_AVOREX_H
#define QVOREX_AVOREX_H

#include <QFrame>
#include <QString>
#include <QStringList>

// The detector control panel. (Thin stand-in: the real panel replaces this file.)
class aVorex : public QFrame
{
    Q_OBJECT

public:
    explicit aVorex(QWidget *parent = nullptr);
    ~aVorex() override;

    bool busy = false;

    void setServer(const QString &host, int commandPort, int dataPort);
    void setMinExpTime(double msec);
    void setDataRoot(const QString &dir);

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
};

#endif
