#include "aVorex.h"

// Thin stand-in until the real panel exists: it refuses everything and claims no result.
aVorex::aVorex(QWidget *parent) : QFrame(parent) {}
aVorex::~aVorex() = default;

void aVorex::setServer(const QString &, int, int) {}
void aVorex::setMinExpTime(double) {}
void aVorex::setDataRoot(const QString &) {}
bool aVorex::setExpTime(const QString &) { return false; }
bool aVorex::setExpInterval(const QString &) { return false; }
bool aVorex::setNumFrame(const QString &) { return false; }
bool aVorex::setStorageMode(const QString &) { return false; }
bool aVorex::setAcqMode(const QString &) { return false; }
bool aVorex::setImageMode(const QString &) { return false; }
bool aVorex::setOutMode(const QString &) { return false; }
void aVorex::setTempImgPath(const QString &) {}
bool aVorex::setThSetup(const QStringList &) { return false; }
void aVorex::getExpTime() {}
void aVorex::getExpInterval() {}
void aVorex::getNumFrame() {}
void aVorex::getTempImgPath() {}
void aVorex::getStorageMode() {}
void aVorex::getAcqMode() {}
void aVorex::getImageMode() {}
void aVorex::getOutMode() {}
void aVorex::getThSetup() {}
void aVorex::sendRaw(const QStringList &) {}
void aVorex::announceBusy() { emit newBusy(busy); }
bool aVorex::setBaseName(const QString &) { return false; }
bool aVorex::setCoreName(const QString &) { return false; }
bool aVorex::setExt(const QString &) { return false; }
bool aVorex::setBinMode(const QString &) { return false; }
QString aVorex::currentBaseName() const { return {}; }
QString aVorex::currentCoreName() const { return {}; }
QString aVorex::currentExt() const { return {}; }
int aVorex::currentBinMode() const { return 0; }
double aVorex::latestValue() const { return -1; }
void aVorex::Log(QString) {}
void aVorex::connectServer() {}
void aVorex::getState() {}
void aVorex::clearError() {}
void aVorex::restart() {}
void aVorex::snap(QString, bool) { emit resSnap(false, QStringLiteral("no connection")); }
void aVorex::startMonitor() { emit resStartMonitor(false, QStringLiteral("no connection")); }
void aVorex::startAcq() { emit resStartAcq(false, QStringLiteral("no connection")); }
void aVorex::stopAcq() {}
void aVorex::getImage() { emit resGetImage(false, QStringLiteral("no data connection")); }
