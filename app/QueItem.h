#ifndef QVOREX_QUEITEM_H
#define QVOREX_QUEITEM_H

#include "SMsg.h"

#include <QList>
#include <QString>

// One bus request waiting for the detector's answer. An item with an empty queCmd stands for none.
struct QueItem
{
    SMsg msg;
    QString queCmd;
    QString quePrm;
    quint64 serial = 0; // tells requests apart: 0 for none, else unique within the queue's life

    QueItem() = default;
    explicit QueItem(const SMsg &m) : msg(m), queCmd(m.cmd), quePrm(m.prm) {}
    bool isEmpty() const { return queCmd.isEmpty(); }
};

// Removes and returns the oldest item whose command word is one of the blank-separated words,
// compared exactly; an empty item when none matches.
QueItem takeFromQue(QList<QueItem> &que, const QString &words);

// Removes and returns the item with the given serial when its command word is one of the words;
// an empty item otherwise (and always for serial 0).
QueItem takeSerialFromQue(QList<QueItem> &que, quint64 serial, const QString &words);

// The answer for a taken item of a result family: "Er: " and the message on failure; for the family's
// query word the value with its double quotes removed; "Ok:" otherwise.
QString resultAnswer(const QueItem &item, const QString &queryWord, bool ok, const QString &msg);

// A value sent on the bus: general format with 6 significant digits.
QString busNumber(double v);

#endif
