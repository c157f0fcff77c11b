#ifndef QVOREX_CFGFILE_H
#define QVOREX_CFGFILE_H

#include <QMap>
#include <QString>

// The configuration file in memory: upper-cased keys mapped to one-word values, read once.
class CfgFile
{
public:
    explicit CfgFile(const QString &fileName);

    // The stored value of key (given in upper case), or defaultValue when the file had no line for it.
    QString value(const QString &key, const QString &defaultValue) const;

    // Conversions used for the configuration keys: text that does not convert gives 0.
    static int toInt(const QString &text);
    static double toDouble(const QString &text);
    // "0x" (lower case) followed by hex digits, otherwise decimal.
    static int toPort(const QString &text);

private:
    QMap<QString, QString> values;
};

#endif
