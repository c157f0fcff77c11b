#ifndef QVOREX_REPLYLINES_H
#define QVOREX_REPLYLINES_H

#include <QByteArray>

#include <vector>

// Collects the bytes of the command port into whole reply lines. A reply split across several
// reads is handed over once its LF has arrived; a line that grows beyond the limit without an LF
// is dropped up to its LF, so that garbage cannot make the buffer grow without bound.
class ReplyLines
{
public:
    struct Line
    {
        QByteArray bytes;     // the line with its LF; empty when tooLong
        bool tooLong = false; // an over-long line was dropped here
    };

    explicit ReplyLines(int maxLineBytes = 65536);

    std::vector<Line> feed(const QByteArray &bytes);
    int pendingBytes() const { return pending.size(); }
    void clear();

private:
    QByteArray pending;
    int maxLine;
    bool discarding = false; // inside an over-long line that was already reported
};

#endif
