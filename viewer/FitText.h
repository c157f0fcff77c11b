#ifndef QVOREX_FITTEXT_H
#define QVOREX_FITTEXT_H

#include <QString>

class QFont;
class QPainter;
class QRect;

// Draws text into rect with drawText(rect, flags, text) in the given font. With fit 1 the point size is
// scaled so that the text, as measured with the painter's current font, fits the rectangle; a
// maxPointSize > 0 caps the size. The painter's font is restored afterwards.
void fitText(QPainter *p, const QRect &rect, const QFont &font, int flags, int fit, const QString &text,
             int maxPointSize);

// The whole point size fitText draws with (exposed for the plots and for tests).
int fitPointSize(const QRect &rect, const QRect &measured, double pointSize, int fit, int maxPointSize);

#endif
