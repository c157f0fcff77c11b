/*
 * Keeps a first-in, first-out queue of sent commands for each command word and takes a reply as
 * the answer to the front entry of its word's queue. The same entries carry the time from which
 * someone has been waiting, and the oldest of these times shows how long an answer is overdue. A
 * total is kept beside the queues, so whatever adds or removes entries must adjust it as well.
 */
#include "ReplyWait.h"

#include <algorithm>
#include <iterator>

void ReplyWait::sent(const QString &word, bool raw, bool awaited, qint64 nowMsec)
{
    // A raw command starts out not awaited, even when the caller passes awaited as true.
    byWord[word].push_back(Entry{nowMsec, raw, awaited && !raw});
    ++count;
}

ReplyWait::Match ReplyWait::replied(const QString &word)
{
    auto it = byWord.find(word);
    if (it == byWord.end() || it->empty())
        return Match::Unasked;
    const bool raw = it->front().raw;
    it->pop_front();
    if (it->empty())
        byWord.erase(it);
    --count;
    return raw ? Match::Raw : Match::Request;
}

void ReplyWait::await(const QString &word, qint64 nowMsec)
{
    const auto it = byWord.find(word);
    if (it == byWord.end())
        return;
    for (Entry &e : *it) {
        if (!e.awaited) {
            e.awaited = true;
            // The waiting time starts now, not at the sending: a query sent at 1000 and first
            // awaited at 9000 counts from 9000.
            e.at = nowMsec;
        }
    }
}

qint64 ReplyWait::oldestSent() const
{
    qint64 oldest = -1;
    for (auto it = byWord.cbegin(); it != byWord.cend(); ++it) {
        for (const Entry &e : *it) {
            if (e.awaited) {
                if (oldest < 0 || e.at < oldest)
                    oldest = e.at;
                break; // later ones of the word are younger
            }
        }
    }
    return oldest;
}

QString ReplyWait::oldestWord() const
{
    qint64 oldest = -1;
    QString word;
    for (auto it = byWord.cbegin(); it != byWord.cend(); ++it) {
        for (const Entry &e : *it) {
            if (e.awaited) {
                if (oldest < 0 || e.at < oldest) {
                    oldest = e.at;
                    word = it.key();
                }
                break;
            }
        }
    }
    return word;
}

void ReplyWait::forgetRawBefore(qint64 msec)
{
    for (auto it = byWord.begin(); it != byWord.end();) {
        const auto before = it->size();
        it->erase(std::remove_if(it->begin(), it->end(), [msec](const Entry &e) { return e.raw && e.at < msec; }),
                  it->end());
        count -= int(before - it->size());
        // Erasing already yields the next position; stepping on from an erased iterator would be
        // invalid.
        it = it->empty() ? byWord.erase(it) : std::next(it);
    }
}

void ReplyWait::clear()
{
    byWord.clear();
    count = 0;
}
