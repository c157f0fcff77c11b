#include "GVBase.h"

#include "RawImg.h"

GVBase::GVBase(QWidget *parent) : QFrame(parent) {}
GVBase::~GVBase() = default;
void GVBase::setImage(RawImg *) {}
void GVBase::setDataDir(const QDir &d) { dir = d.absolutePath(); }
QString GVBase::dataDir() const { return dir; }
double GVBase::currentValue() const { return 0; }
void GVBase::showFileSelect(bool) {}
