#ifndef QVOREX_STATEQUERIES_H
#define QVOREX_STATEQUERIES_H

#include <QtGlobal>

// The status queries ("GetState") written on the command port and their replies. The server
// answers them in order, so counting tells which query a reply answers: whether it was asked
// after the running start (only such a reply can say that the start has ended), and whether a
// query is still unanswered (the next poll waits for it rather than piling up queries).
class StateQueries
{
public:
    // A query went out.
    void sent();
    // A reply arrived. True when it answers a query sent after the last start, or none that we
    // know of (an unasked reply is taken as current).
    bool answered();
    // A start: replies to the queries sent up to now describe the time before it.
    void started();
    // Queries not answered yet.
    int outstanding() const { return int(sentCount - answeredCount); }
    // The connection was made or lost: nothing is outstanding.
    void clear();

private:
    qint64 sentCount = 0;
    qint64 answeredCount = 0;
    qint64 startMark = 0;
};

#endif
