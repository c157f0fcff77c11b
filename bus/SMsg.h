#ifndef QVOREX_SMSG_H
#define QVOREX_SMSG_H

#include <QMetaType>
#include <QString>
#include <QStringList>

// One bus line split into its fields. (Thin stand-in: the bus library completes it.)
class SMsg
{
public:
    enum MsgKind { Request = 0, Reply = 1, Event = 2, NotMsg = 3 };

    QString from;
    QString fromNode;
    QString fromSub;
    QString to;
    QString toNode;
    QString toSub;
    QString cmd;
    QString prm;
    QStringList prmList;
    int kind = NotMsg;
    int cmdId = 39;
};

Q_DECLARE_METATYPE(SMsg)

#endif
