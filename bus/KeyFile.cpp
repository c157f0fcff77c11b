/*
 * Turns a key file's bytes into a list of keys and picks one of them by a challenge number.
 * Reading goes from read to parse, picking from select to indexFor, and nothing is kept between
 * calls. Two sides agree on a key only if their files hold the same keys in the same order.
 */
#include "KeyFile.h"

#include <QFile>

#include <sys/stat.h>

QStringList KeyFile::parse(const QByteArray &content)
{
    QStringList keys;
    for (const QByteArray &raw : content.split('\n')) {
        // Simplifying also drops the carriage return of a CRLF file; a line of blanks becomes
        // empty and takes up no index.
        const QString key = QString::fromLocal8Bit(raw).simplified();
        if (!key.isEmpty())
            keys << key;
    }
    return keys;
}

bool KeyFile::read(const QString &path, QStringList &keys)
{
    keys.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Key files are a few lines; a cap keeps a wrong path (a device, a huge file) harmless.
    constexpr qint64 MaxKeyFileSize = 1 << 20;
    keys = parse(file.read(MaxKeyFileSize));
    return true;
}

QString KeyFile::modeWarning(const QString &path)
{
    struct stat st;
    // A file that cannot be examined gives no warning. Mode 0640 warns, 0600 does not.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || (st.st_mode & 077) == 0)
        return QString();
    return QStringLiteral("Permissions %1 for the key file %2 are too open: it holds login keys, keep it "
                          "readable by its owner only (chmod 600 %2)")
        .arg(QString::number(st.st_mode & 07777, 8).rightJustified(4, QLatin1Char('0')), path);
}

qint64 KeyFile::challengeOf(const QByteArray &line)
{
    bool ok = false;
    const qint64 value = line.simplified().toLongLong(&ok, 10);
    return ok ? value : 0;
}

int KeyFile::indexFor(int keyCount, qint64 challenge)
{
    if (keyCount <= 0)
        return -1;
    // Absolute value without overflow, also for the most negative number.
    const quint64 magnitude = challenge < 0 ? quint64(0) - quint64(challenge) : quint64(challenge);
    // With 3 keys, challenge -7 has magnitude 7 and gives index 1.
    return int(magnitude % quint64(keyCount));
}

QString KeyFile::select(const QStringList &keys, qint64 challenge)
{
    const int index = indexFor(keys.size(), challenge);
    return index < 0 ? QString() : keys.at(index);
}
