/*
 * Decides which replies are held back and spoils the framing of outgoing images. Reply rules are
 * kept by command word, image rules by kind with one setting each. passReply and frame change
 * state as they answer, counting replies and using up "once" settings, so each is to be called
 * once per reply or image. The table of kind names serves both the parsing of options and the
 * status text.
 */
#include "WireFaults.h"

#include <algorithm>

namespace {

struct KindName
{
    WireFaults::Misframe kind;
    const char *name;
};

// A kind without a row here can be neither chosen by name nor shown by status().
const KindName kKinds[] = {
    {WireFaults::Misframe::TextBefore, "text-before"},
    {WireFaults::Misframe::HeaderBytes, "header-bytes"},
    {WireFaults::Misframe::ClaimExtra, "claim-extra"},
    {WireFaults::Misframe::StrayAfter, "stray-after"},
};

// Text a confused server might write on its data port: readable, with blanks, ending in a line feed.
QByteArray strayText(int bytes)
{
    static const QByteArray pattern("stray text on the data port, not an image ");
    QByteArray out;
    out.reserve(bytes);
    while (out.size() < bytes - 1)
        out += pattern;
    // One byte is kept for the line feed: 10 gives "stray tex" and the line feed, 1 gives the line
    // feed alone.
    out.truncate(bytes - 1);
    out += '\n';
    return out;
}

} // namespace

void WireFaults::setMuted(const QString &word, bool on)
{
    if (on)
        muted.insert(word);
    else
        muted.remove(word);
}

void WireFaults::setDropEvery(const QString &word, int n)
{
    // Setting a word again replaces its rule and starts the count from zero.
    if (n > 0)
        drops.insert(word, DropRule{n, 0});
    else
        drops.remove(word);
}

bool WireFaults::passReply(const QString &word)
{
    // A muted reply does not advance the every-n-th count.
    if (muted.contains(word))
        return false;
    auto it = drops.find(word);
    if (it == drops.end())
        return true;
    // With 3, two replies pass, the third is held back and the count restarts; with 1, none
    // passes.
    if (++it->seen < it->every)
        return true;
    it->seen = 0;
    return false;
}

void WireFaults::setMisframe(Misframe kind, int value, bool once)
{
    if (value > 0)
        misframes.insert(int(kind), Setting{value, once});
    else
        misframes.remove(int(kind));
}

bool WireFaults::misframeFromName(const QString &name, Misframe *kind)
{
    for (const KindName &k : kKinds) {
        if (name == QLatin1String(k.name)) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

// Rewrites the number of the HEADER_BYTES line in its place: right-aligned in the room the old
// number had when it fits, so the header keeps its length and only the claim changes.
QByteArray WireFaults::withHeaderBytes(const QByteArray &image, qint64 headerBytes)
{
    static const QByteArray key("HEADER_BYTES=");
    // The key counts only at the start of the image or of a line.
    int at = image.startsWith(key) ? 0 : image.indexOf("\n" + key);
    if (at < 0)
        return image;
    if (at > 0)
        ++at;
    const int from = at + key.size();
    int to = from;
    while (to < image.size() && image[to] != ';' && image[to] != '\r' && image[to] != '\n')
        ++to;
    QByteArray number = QByteArray::number(headerBytes);
    // In a room of 5, 1024 becomes " 1024". A number too long for its room lengthens the header
    // and shifts what follows.
    if (number.size() < to - from)
        number = QByteArray(to - from - number.size(), ' ') + number;
    QByteArray out = image;
    out.replace(from, to - from, number);
    return out;
}

QByteArray WireFaults::frame(const QByteArray &image)
{
    if (misframes.isEmpty())
        return image;
    QByteArray out = image;
    // Stored values are above zero, so 0 can stand for "not set".
    const auto take = [this](Misframe kind) {
        auto it = misframes.find(int(kind));
        if (it == misframes.end())
            return 0;
        // Copied first, since erasing ends the iterator.
        const int value = it->value;
        if (it->once)
            misframes.erase(it);
        return value;
    };
    // Runs before ClaimExtra, which adds to the number found then: header-bytes 2048 with
    // claim-extra 100 claims 2148.
    if (const int n = take(Misframe::HeaderBytes))
        out = withHeaderBytes(out, n);
    if (const int n = take(Misframe::ClaimExtra)) {
        static const QByteArray key("HEADER_BYTES=");
        const int at = out.indexOf(key);
        if (at >= 0) {
            const int end = out.indexOf('\n', at);
            bool ok = false;
            const qint64 stated = out.mid(at + key.size(), end - at - key.size()).replace(';', "").trimmed().toLongLong(&ok);
            // A number that cannot be read leaves the header as it is, though a "once" setting is
            // spent.
            if (ok)
                out = withHeaderBytes(out, stated + n);
        }
    }
    if (const int n = take(Misframe::TextBefore))
        out.prepend(strayText(n));
    if (const int n = take(Misframe::StrayAfter))
        out.append(QByteArray(n, '\0'));
    return out;
}

QString WireFaults::status() const
{
    const auto listOrDash = [](QStringList l) {
        // Hash order is arbitrary; sorting keeps the text the same for the same settings.
        l.sort();
        return l.isEmpty() ? QStringLiteral("-") : l.join(QLatin1Char(','));
    };
    QStringList drop;
    for (auto it = drops.cbegin(); it != drops.cend(); ++it)
        drop << it.key() + QLatin1Char(':') + QString::number(it->every);
    QStringList mis;
    for (const KindName &k : kKinds) {
        const auto it = misframes.constFind(int(k.kind));
        if (it != misframes.cend())
            mis << QStringLiteral("%1:%2%3").arg(QLatin1String(k.name)).arg(it->value).arg(it->once ? ":once" : "");
    }
    return QStringLiteral(" mute=") + listOrDash(muted.values()) + QStringLiteral(" drop-reply=") + listOrDash(drop)
           + QStringLiteral(" hang=") + (hung ? "yes" : "no") + QStringLiteral(" misframe=") + listOrDash(mis);
}
