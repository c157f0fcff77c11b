#ifndef QVOREX_STALEPROBLEM_H
#define QVOREX_STALEPROBLEM_H

#include <QString>
#include <QStringList>

// Whether a problem text was made from one of the given message templates ("%1" and the like standing
// for any text), so that a link that is up again can take its own failure off the problem line and
// leave any other problem there.
bool madeFromTemplate(const QString &text, const QStringList &templates);

#endif
