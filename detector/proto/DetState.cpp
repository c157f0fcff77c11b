/*
 * Maps status codes to display texts by position: the code is the index into a fixed list, so
 * reordering a list changes the meaning of its codes. The four text functions leave the range
 * check to lookUp.
 */
#include "DetState.h"

#include <QStringList>

namespace {
QString lookUp(const QStringList &table, int code)
{
    if (code < 0 || code >= table.size())
        return QStringLiteral("Err.");
    return table.at(code);
}
} // namespace

namespace DetState {

int toCode(const QString &value)
{
    // toInt gives 0 on failure, so unreadable text shows as the first entry of its table.
    return value.toInt();
}

QString oprText(int code)
{
    static const QStringList t{QStringLiteral("Init"), QStringLiteral("Idle"), QStringLiteral("Acquire"),
                               QStringLiteral("Data Trans."), QStringLiteral("Busy")};
    return lookUp(t, code);
}

QString srvText(int code)
{
    static const QStringList t{QStringLiteral("Init"), QStringLiteral("Idle"), QStringLiteral("Busy")};
    return lookUp(t, code);
}

QString camText(int code)
{
    static const QStringList t{QStringLiteral("Init"), QStringLiteral("Cam. DisC"), QStringLiteral("Cam. C."),
                               QStringLiteral("Sim.")};
    return lookUp(t, code);
}

QString acqText(int code)
{
    static const QStringList t{QStringLiteral("No. Img"), QStringLiteral("In Prog."), QStringLiteral("Normal End"),
                               QStringLiteral("Terminated")};
    return lookUp(t, code);
}

bool isAcqCode(int code)
{
    // The bounds come from the enum, not from the list in acqText; a new status has to be added to
    // both.
    return code >= AcqNoImage && code <= AcqTerminated;
}

} // namespace DetState
