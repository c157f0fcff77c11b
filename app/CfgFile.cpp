/*
 * Reads a text file of keys and values once, in the constructor, into a map that value() searches;
 * the static converters turn the texts found into numbers. If the file cannot be opened the map
 * stays empty and value() gives the caller's default for each key.
 */
#include "CfgFile.h"

#include <QDebug>
#include <QFile>
#include <QStringList>
#include <QTextStream>

CfgFile::CfgFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        qDebug().noquote() << QStringLiteral("Can not open [%1]").arg(fileName);
        return;
    }
    QTextStream in(&file);
    in.setCodec("System"); // the local 8-bit encoding
    while (!in.atEnd()) {
        // Tabs and runs of blanks become single blanks here, so the split below yields no empty
        // words.
        const QString line = in.readLine().simplified();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (!line.contains(QLatin1Char(' ')))
            continue; // a key without a value
        const QStringList words = line.split(QLatin1Char(' '));
        const QString key = words.at(0).toUpper();
        const QString &second = words.at(1);
        // A repeated key keeps its last line. "KEY # note" stores an empty text, which value()
        // returns instead of the default.
        values.insert(key, second.startsWith(QLatin1Char('#')) ? QString() : second);
    }
}

QString CfgFile::value(const QString &key, const QString &defaultValue) const
{
    const auto it = values.constFind(key);
    return it == values.constEnd() ? defaultValue : it.value();
}

int CfgFile::toInt(const QString &text)
{
    return text.toInt(); // 0 when it does not convert
}

double CfgFile::toDouble(const QString &text)
{
    return text.toDouble();
}

int CfgFile::toPort(const QString &text)
{
    // "0x1F" gives 31, but "0X1F" goes to the decimal conversion and gives 0.
    if (text.startsWith(QLatin1String("0x")))
        return text.mid(2).toInt(nullptr, 16);
    return text.toInt(nullptr, 10);
}
