#ifndef QVOREX_DETREPLY_H
#define QVOREX_DETREPLY_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// One reply line of the command port: status word "C" (done) or "E" (failed), the command word it
// answers and the values, all separated by "/".
class DetReply
{
public:
    // Cleans the raw line (cut at NUL, STX removed, CR turned into "/", white space simplified)
    // and splits it.
    static DetReply parse(const QByteArray &line);

    QString text;        // the cleaned line, as logged
    bool valid = false;  // at least two fields and a known status word
    bool ok = false;     // status word "C"
    QString word;        // command word answered
    QStringList values;  // fields from the third on
    bool raw = false;    // it answers a command sent as it stands for a bus client

    // Value 0, or empty when there is none.
    QString msg() const;
    // Every value followed by a blank, simplified: the values joined by single blanks.
    QString joinedValues() const;
};

#endif
