#ifndef QVOREX_PATTERNHEADER_H
#define QVOREX_PATTERNHEADER_H

#include <QString>
#include <QStringList>

class IntegrationPlan;

// The header lines of a saved pattern: the image it came from, the geometry, the unit and binning,
// and which corrections were applied, so that a pattern file says how it was made.
class PatternHeader
{
public:
    static QStringList lines(const IntegrationPlan &plan, const QString &imagePath);
};

#endif
