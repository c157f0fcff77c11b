/*
 * Formats a pattern as three-column text and saves it through QSaveFile, so a failed write leaves
 * an existing file as it was.
 */
#include "Pattern.h"

#include <QSaveFile>

#include <cstdio>

QByteArray Pattern::toXy(const QStringList &header) const
{
    QByteArray t;
    t.reserve(64 * (size() + header.size() + 1));
    for (const QString &line : header)
        t += "# " + line.toUtf8() + '\n';
    t += "# " + unit.name().toUtf8() + "  I  sigma\n";
    char line[96];
    for (int i = 0; i < size(); ++i) {
        // Nine digits with sign, point and exponent take at most 16 characters, so a line needs at
        // most 51 of the 96 bytes and n is its true length.
        const int n = std::snprintf(line, sizeof line, "%.9g %.9g %.9g\n", radial[size_t(i)], intensity[size_t(i)],
                                    sigma[size_t(i)]);
        t.append(line, n);
    }
    return t;
}

bool Pattern::writeXy(const QString &path, const QStringList &header, QString *error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray text = toXy(header);
    if (file.write(text) != text.size() || !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
