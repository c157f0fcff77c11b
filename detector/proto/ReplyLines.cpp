/*
 * Cuts a byte stream into lines at each LF, keeping the unfinished rest in pending between calls.
 */
#include "ReplyLines.h"

ReplyLines::ReplyLines(int maxLineBytes) : maxLine(maxLineBytes > 0 ? maxLineBytes : 1) {}

std::vector<ReplyLines::Line> ReplyLines::feed(const QByteArray &bytes)
{
    std::vector<Line> out;
    pending.append(bytes);
    int start = 0;
    for (;;) {
        const int lf = pending.indexOf('\n', start);
        if (lf < 0)
            break;
        const int len = lf + 1 - start;
        // This LF ends a line already reported as too long, so its tail yields no second entry.
        if (discarding) {
            discarding = false;
        } else if (len > maxLine) {
            out.push_back(Line{QByteArray(), true});
        } else {
            out.push_back(Line{pending.mid(start, len), false});
        }
        start = lf + 1;
    }
    pending.remove(0, start);
    // What remains has no LF. With a limit of 4, "abcde" is reported at once, and a following
    // "f\nok\n" yields only "ok\n".
    if (pending.size() > maxLine) {
        if (!discarding)
            out.push_back(Line{QByteArray(), true});
        discarding = true;
        pending.clear();
    }
    return out;
}

void ReplyLines::clear()
{
    pending.clear();
    discarding = false;
}
