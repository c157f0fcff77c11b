#ifndef QVOREX_DETCOMMAND_H
#define QVOREX_DETCOMMAND_H

#include <QByteArray>
#include <QString>

// Command lines for the detector's command port: STX, command word, parameter, CR LF, in Latin-1.
namespace DetCommand {
// A setting value as the server expects it: general format, 6 significant digits.
QString number(double v);
// True when the text could not change the line structure (no CR, LF, STX or NUL in it).
bool isPlain(const QString &text);
// The complete line; the parameter is either empty or begins with "/".
QByteArray frame(const QString &word, const QString &parameter);
} // namespace DetCommand

#endif
