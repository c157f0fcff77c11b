/*
 * Turns one raw reply line into status, word and values; a line that fails a check keeps its
 * cleaned text, but valid stays false and the other fields empty.
 */
#include "DetReply.h"

DetReply DetReply::parse(const QByteArray &line)
{
    DetReply r;
    const int nul = line.indexOf('\0');
    QString s = QString::fromLatin1(nul < 0 ? line : line.left(nul));
    s.remove(QChar(0x02));
    // "C/Word/5" plus CR becomes "C/Word/5/", so values end with an empty entry, which
    // joinedValues drops again through simplified.
    s.replace(QChar('\r'), QChar('/'));
    r.text = s.simplified();

    const QStringList parts = r.text.split(QChar('/'), Qt::KeepEmptyParts);
    if (parts.size() < 2)
        return r;
    const QString &status = parts.at(0);
    if (status != QLatin1String("C") && status != QLatin1String("E"))
        return r;
    r.valid = true;
    r.ok = (status == QLatin1String("C"));
    r.word = parts.at(1);
    r.values = parts.mid(2);
    return r;
}

QString DetReply::msg() const
{
    return values.isEmpty() ? QString() : values.first();
}

QString DetReply::joinedValues() const
{
    QString s;
    for (const QString &v : values)
        s += v + QLatin1Char(' ');
    return s.simplified();
}
