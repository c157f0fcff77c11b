#ifndef QVOREX_CORVA_H
#define QVOREX_CORVA_H

#include "SMsg.h"

#include <QObject>
#include <QString>

// The node's client of the message server. (Thin stand-in: the bus library replaces it.)
class Corva : public QObject
{
    Q_OBJECT

public:
    Corva(const QString &host, const QString &portText, const QString &keyFileBase, const QString &nodeName);
    ~Corva() override;

    void start();
    void answer(const SMsg &request, const QString &text);
    void sendEvent(const QString &text);

signals:
    void ready();
    void Connected();
    void disConnected();
    void AskHelp(SMsg msg);
    void AskIsBusy(SMsg msg);
    void AskGetState(SMsg msg);
    void AskClearError(SMsg msg);
    void AskRestart(SMsg msg);
    void AskRaw(SMsg msg);
    void AskSetExpTime(SMsg msg);
    void AskGetExpTime(SMsg msg);
    void AskSetExpInterval(SMsg msg);
    void AskGetNumFrame(SMsg msg);
    void AskSetNumFrame(SMsg msg);
    void AskGetExpInterval(SMsg msg);
    void AskSetTempImgPath(SMsg msg);
    void AskGetTempImgPath(SMsg msg);
    void AskSetBaseName(SMsg msg);
    void AskGetBaseName(SMsg msg);
    void AskSetCoreName(SMsg msg);
    void AskGetCoreName(SMsg msg);
    void AskSetExt(SMsg msg);
    void AskGetExt(SMsg msg);
    void AskSnap(SMsg msg);
    void AskMonitor(SMsg msg);
    void AskGetImage(SMsg msg);
    void AskStartAcq(SMsg msg);
    void AskStopAcq(SMsg msg);
    void AskSetStorageMode(SMsg msg);
    void AskGetStorageMode(SMsg msg);
    void AskSetAcqMode(SMsg msg);
    void AskGetAcqMode(SMsg msg);
    void AskSetImageMode(SMsg msg);
    void AskGetImageMode(SMsg msg);
    void AskSetBinMode(SMsg msg);
    void AskGetBinMode(SMsg msg);
    void AskSetOutMode(SMsg msg);
    void AskGetOutMode(SMsg msg);
    void AskSetThSetup(SMsg msg);
    void AskGetThSetup(SMsg msg);
    void AskSetTime(SMsg msg);
    void AskGetValue(SMsg msg);

public slots:
    void receive();
    void reConnect();
    void connected();
    void disconnected();
};

#endif
