/*
 * Turns values and words into bytes for the command port. The caller has to run isPlain first,
 * because frame copies its text unchecked.
 */
#include "DetCommand.h"

namespace DetCommand {

QString number(double v)
{
    return QString::number(v, 'g', 6);
}

bool isPlain(const QString &text)
{
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == 0 || u == 0x02 || u == '\r' || u == '\n')
            return false;
    }
    return true;
}

QByteArray frame(const QString &word, const QString &parameter)
{
    QByteArray line;
    // Three extra bytes: STX in front, CR and LF behind.
    line.reserve(word.size() + parameter.size() + 3);
    line.append('\x02');
    line.append((word + parameter).toLatin1());
    line.append("\r\n");
    return line;
}

} // namespace DetCommand
