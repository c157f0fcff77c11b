#ifndef QVOREX_FILELIST_H
#define QVOREX_FILELIST_H

#include <QString>
#include <QStringList>

// The viewer's list of image files and the position in it. Stepping only moves the index; clamp() brings
// it back into the list before a file is read. With an empty list there is no valid index, and nothing
// may be indexed.
class FileList
{
public:
    QStringList paths;
    int currentIndex = 0;
    bool sweeping = false;

    int size() const { return paths.size(); }
    bool isEmpty() const { return paths.isEmpty(); }

    // Below 0 becomes 0, at or beyond the end the last index; false (index left at 0) for an empty list.
    bool clamp();

    // Relative steps saturate instead of overflowing on absurd counts.
    void step(int delta);
    void toFirst() { currentIndex = 0; }
    void toEnd() { currentIndex = paths.size() - 1; }
    void toNth(int n) { currentIndex = n; }

    // The current file's path; empty when the list is empty or the index is outside it.
    QString currentPath() const;

    // "%1/%2": the current file counted from 1, and the number of files.
    QString counterText() const;

    // Whether a running sweep loads another file: not on the last file, and not at or past sweepTo.
    bool sweepGoesOn(int sweepTo) const;

    // An integer typed into a field; text that is no number counts as 0.
    static int fieldNumber(const QString &text);
};

#endif
