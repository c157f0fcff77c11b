#ifndef QVOREX_SMSG_H
#define QVOREX_SMSG_H

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

// One bus line split into its fields: sender and receiver (each "node" or "node.sub"),
// command word (with its leading "@" or "_"), parameter text and words, kind and command number.
// A plain value type, copied into every request signal.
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

    // Splits one received line (white space is simplified first) and returns its kind.
    int parse(const QString &line);
    // Sets cmdId from cmd by the command table.
    void findCmd();

    // The line answering a request: its receiver and sender swapped as written, "@" and its
    // command word, then the text after one blank unless the text is empty; LF-terminated,
    // Latin-1 ("?" for other characters).
    static QByteArray answerLine(const SMsg &request, const QString &text);
    // The event line "NODE>System _TEXT" (one leading "_" of the text dropped), LF-terminated, Latin-1.
    static QByteArray eventLine(const QString &nodeName, const QString &text);
    // Text of a received line: UTF-8 up to its first NUL byte.
    static QString decode(const QByteArray &bytes);
};

Q_DECLARE_METATYPE(SMsg)

#endif
