/*
 * Keeps a position in a list of paths, which steps may carry outside the list until clamp() pulls
 * it back.
 */
#include "FileList.h"

#include <climits>

bool FileList::clamp()
{
    if (paths.isEmpty()) {
        currentIndex = 0;
        return false;
    }
    if (currentIndex < 0)
        currentIndex = 0;
    if (currentIndex >= paths.size())
        currentIndex = paths.size() - 1;
    return true;
}

void FileList::step(int delta)
{
    // Added in 64 bits: an index near INT_MAX plus 10 stops at INT_MAX.
    const long long n = static_cast<long long>(currentIndex) + delta;
    currentIndex = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : int(n);
}

QString FileList::currentPath() const
{
    if (currentIndex < 0 || currentIndex >= paths.size())
        return QString();
    return paths.at(currentIndex);
}

QString FileList::counterText() const
{
    return QStringLiteral("%1/%2").arg(static_cast<long long>(currentIndex) + 1).arg(paths.size());
}

bool FileList::sweepGoesOn(int sweepTo) const
{
    // With 5 files and sweepTo 3, indices 0 to 2 go on and 3 stops.
    return currentIndex < paths.size() - 1 && currentIndex < sweepTo;
}

int FileList::fieldNumber(const QString &text)
{
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}
