#include "RawImg.h"

// Thin stand-in until the reader exists.
RawImg::RawImg(QObject *parent) : QObject(parent) {}
void RawImg::reset() {}
void RawImg::resetHeader() {}
void RawImg::append(const QByteArray &bytes) { buffer.append(bytes); }
bool RawImg::isComplete() const { return false; }
bool RawImg::parseHeader() { return false; }
QString RawImg::headerValue(const QString &, const QString &d) const { return d; }
const std::vector<double> &RawImg::pixelValues(double &min, double &max)
{
    min = 1e300;
    max = -1e300;
    return values;
}
bool RawImg::writeFile(const QString &) { return false; }
bool RawImg::loadFile(const QString &) { return false; }
