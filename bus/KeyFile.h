#ifndef QVOREX_KEYFILE_H
#define QVOREX_KEYFILE_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// The login key file ("BASE.key": one key per line) and the challenge rule, shared by the node,
// the bus server and the command-line client. Keys are secrets: nothing here prints them.
class KeyFile
{
public:
    // Keys of file content in the local 8-bit encoding: every line white-space-simplified,
    // empty lines skipped, the others in file order.
    static QStringList parse(const QByteArray &content);
    // Reads the keys of the file at path into keys; false (and no keys) when it cannot be opened.
    static bool read(const QString &path, QStringList &keys);
    // A warning when the key file can be read or written by its group or by others (the keys are
    // secrets), naming the file and its mode; empty when only its owner can. The keys still work.
    static QString modeWarning(const QString &path);
    // The challenge line read as a decimal number; anything that is not one reads as 0.
    static qint64 challengeOf(const QByteArray &line);
    // Index of the key for a challenge: the challenge's absolute value modulo the number of
    // keys; -1 when there are no keys.
    static int indexFor(int keyCount, qint64 challenge);
    // The key for a challenge, or the empty text when there are no keys.
    static QString select(const QStringList &keys, qint64 challenge);
};

#endif
