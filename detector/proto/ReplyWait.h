#ifndef QVOREX_REPLYWAIT_H
#define QVOREX_REPLYWAIT_H

#include <QHash>
#include <QString>

#include <deque>

// The commands written on the command port whose replies have not come yet. Replies carry only
// their command word, so a reply is taken for the oldest command of its word still waiting. This
// tells whether a reply answers a command sent by Raw (then it answers no request), and how long
// the oldest command someone waits for (a request, a running operation) has waited, so that a
// detector that stops answering is noticed. Commands nobody waits for (the session's own queries
// after connecting, edits in the panel) are matched but never overdue.
class ReplyWait
{
public:
    enum class Match {
        Unasked, // no command of the word is waiting: the detector's own, or a late one
        Request, // a command of the session's own
        Raw,     // a command sent as it stands for a bus client: its reply answers no request
    };

    void sent(const QString &word, bool raw, bool awaited, qint64 nowMsec);
    Match replied(const QString &word);
    // Someone waits now for the replies to the commands of the word already sent (a command of the
    // word waits behind them): from now on they can be overdue.
    void await(const QString &word, qint64 nowMsec);
    // When the oldest command someone waits for was sent, or -1 when there is none.
    qint64 oldestSent() const;
    QString oldestWord() const;
    // Raw commands sent before this are taken as never answered: they match no later reply.
    void forgetRawBefore(qint64 msec);
    int waiting() const { return count; }
    void clear();

private:
    struct Entry
    {
        qint64 at;
        bool raw;
        bool awaited;
    };
    QHash<QString, std::deque<Entry>> byWord;
    int count = 0;
};

#endif
