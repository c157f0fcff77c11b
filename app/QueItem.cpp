/*
 * Takes waiting requests out of a list, by command word or by serial, and builds the texts sent
 * back for them.
 */
#include "QueItem.h"

#include <QStringList>

QueItem takeFromQue(QList<QueItem> &que, const QString &words)
{
    // Without SkipEmptyParts, blank words would give one empty candidate, which matches an item
    // with an empty queCmd.
    const QStringList candidates = words.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < que.size(); ++i) {
        if (candidates.contains(que.at(i).queCmd))
            return que.takeAt(i);
    }
    return QueItem();
}

QueItem takeSerialFromQue(QList<QueItem> &que, quint64 serial, const QString &words)
{
    if (serial == 0)
        return QueItem();
    const QStringList candidates = words.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < que.size(); ++i) {
        // The serial settles which item is meant: if its command word does not fit, it stays
        // queued and the search ends.
        if (que.at(i).serial == serial)
            return candidates.contains(que.at(i).queCmd) ? que.takeAt(i) : QueItem();
    }
    return QueItem();
}

QString resultAnswer(const QueItem &item, const QString &queryWord, bool ok, const QString &msg)
{
    if (!ok)
        return QStringLiteral("Er: ") + msg;
    // The isEmpty() test keeps an empty query word from matching an empty item, which would return
    // msg instead of "Ok:".
    if (!queryWord.isEmpty() && item.queCmd == queryWord) {
        QString value = msg;
        value.remove(QLatin1Char('"'));
        return value;
    }
    return QStringLiteral("Ok:");
}

QString busNumber(double v)
{
    if (v == 0)
        v = 0; // no "-0" on the bus
    // 1234567 becomes "1.23457e+06".
    return QString::number(v, 'g', 6);
}
