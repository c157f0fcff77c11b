/*
 * Tests a text against message templates by turning each into a regular expression that must match
 * the whole text.
 */
#include "StaleProblem.h"

#include <QRegularExpression>

bool madeFromTemplate(const QString &text, const QStringList &templates)
{
    static const QRegularExpression placeholder(QStringLiteral("%\\d+"));
    for (const QString &t : templates) {
        QString pattern;
        int at = 0;
        for (auto it = placeholder.globalMatch(t); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            // Literal parts are escaped and each placeholder becomes ".*": "Lost %1: %2" accepts
            // "Lost A: b" but not "Lost A".
            pattern += QRegularExpression::escape(t.mid(at, m.capturedStart() - at)) + QStringLiteral(".*");
            at = m.capturedEnd();
        }
        pattern += QRegularExpression::escape(t.mid(at));
        if (QRegularExpression(QRegularExpression::anchoredPattern(pattern), QRegularExpression::DotMatchesEverythingOption)
                .match(text)
                .hasMatch())
            return true;
    }
    return false;
}
