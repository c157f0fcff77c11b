#include "FitText.h"

#include <QFont>
#include <QPainter>
#include <QRect>

#include <algorithm>

int fitPointSize(const QRect &rect, const QRect &measured, double pointSize, int fit, int maxPointSize)
{
    double size = pointSize;
    if (fit == 1) {
        const double rw = rect.width() != 0 ? double(measured.width()) / rect.width() : 1.0;
        const double rh = rect.height() != 0 ? double(measured.height()) / rect.height() : 1.0;
        const double r = std::max(rw, rh);
        if (r != 0)
            size = pointSize / r;
    }
    if (maxPointSize > 0 && maxPointSize < size)
        size = maxPointSize;
    // A font cannot be smaller than one point; beyond that the text no longer fits, which a
    // degenerate rectangle cannot avoid anyway.
    if (!(size >= 1))
        return 1;
    if (size > 10000)
        return 10000;
    return int(size);
}

void fitText(QPainter *p, const QRect &rect, const QFont &font, int flags, int fit, const QString &text,
             int maxPointSize)
{
    const QFont saved = p->font();
    const QRect measured = p->boundingRect(QRect(rect.bottomLeft(), QSize(1000, 1000)), flags, text);
    double base = font.pointSizeF();
    if (base <= 0)   // a pixel-sized font has no point size: start from the painter's
        base = saved.pointSizeF() > 0 ? saved.pointSizeF() : 12;
    QFont f(font);
    f.setPointSize(fitPointSize(rect, measured, base, fit, maxPointSize));
    p->setFont(f);
    p->drawText(rect, flags, text);
    p->setFont(saved);
}
