/*
 * Draws intensity against a radial coordinate as a curve with axes, ring marks, a pointer readout
 * and a zoom dragged with the mouse. Setters and mouse handlers change the state and ask for a
 * repaint; paintEvent() draws everything from that state. Drawing, readout and zoom share
 * plotRect() and shownRange(), between which toScreen() and toData() convert in opposite
 * directions. On the logarithmic scale y is log10 of the intensity throughout, ranges and zoom
 * included.
 */
#include "PatternView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Tick positions at 1, 2 or 5 times a power of ten, about `wanted` of them across [lo, hi].
std::vector<double> ticks(double lo, double hi, int wanted)
{
    // For 0 to 10 with 4 wanted, the raw step is 2.5 and the power of ten 1; 1 and 2 are too
    // small, so the step is 5 and the ticks are 0, 5 and 10. An empty or non-finite range gives no
    // ticks.
    std::vector<double> t;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi))
        return t;
    const double raw = (hi - lo) / std::max(1, wanted);
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    double step = p;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) {
            step = m * p;
            break;
        }
    // The billionth of a step keeps a last tick that summed rounding pushed just past `hi`, and
    // turns a near-zero remainder into a plain 0. The limit of 100 also ends the loop when the
    // step is too small to change v.
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9 && t.size() < 100; v += step)
        t.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    return t;
}

QString number(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

PatternView::PatternView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("PatternView"));
    // Moves must arrive with no button held, for the readout to follow the pointer.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent() has to fill the whole widget first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_emptyText = tr("No pattern");
}

void PatternView::setPattern(const Pattern &pattern)
{
    // Another unit or bin count is another pattern: the zoom starts over.
    if (pattern.unit != m_pattern.unit)
        m_zoomed = false;
    // A pattern in the same unit is shown through the zoom already set.
    m_pattern = pattern;
    update();
}

void PatternView::setRings(const std::vector<double> &positions, const QString &label)
{
    m_rings = positions;
    m_ringLabel = label;
    update();
}

void PatternView::setLogScale(bool on)
{
    if (on == m_log)
        return;
    m_log = on;
    // The zoom's y limits are in the units of the old scale: an intensity of 1000 lies at 1000 on
    // the linear one but at 3 on the logarithmic one.
    m_zoomed = false;
    update();
}

void PatternView::setEmptyText(const QString &text)
{
    m_emptyText = text;
    update();
}

void PatternView::resetZoom()
{
    m_zoomed = false;
    update();
}

QRect PatternView::plotRect() const
{
    const QFontMetrics fm(font());
    const int left = fm.horizontalAdvance(QStringLiteral("-0.00000e+00")) + 8;
    const int bottom = 2 * fm.height() + 8;
    // At least 10 pixels each way, however small the widget, since toData() divides by the plot's
    // width and height.
    return QRect(left, fm.height() + 6, std::max(10, width() - left - 12), std::max(10, height() - bottom - fm.height() - 6));
}

double PatternView::yOf(double intensity) const
{
    if (!m_log)
        return intensity;
    // NaN stands for "no place on this scale"; dataRange() and the curve skip it by their isfinite
    // tests.
    return intensity > 0 ? std::log10(intensity) : std::nan("");
}

QRectF PatternView::dataRange() const
{
    double x0 = HUGE_VAL, x1 = -HUGE_VAL, y0 = HUGE_VAL, y1 = -HUGE_VAL;
    for (int i = 0; i < m_pattern.size(); ++i) {
        x0 = std::min(x0, m_pattern.radial[size_t(i)]);
        x1 = std::max(x1, m_pattern.radial[size_t(i)]);
        // An empty bin still widens the x range above, but its intensity says nothing about y.
        if (m_pattern.count[size_t(i)] <= 0)
            continue;
        const double y = yOf(m_pattern.intensity[size_t(i)]);
        if (!std::isfinite(y))
            continue;
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
    }
    // A single bin has no width of its own, and toScreen() divides by the range's width.
    if (!(x1 > x0))
        x1 = x0 + 1;
    // True only when no bin gave a usable y, which leaves the limits at their infinite starting
    // values.
    if (!(y0 <= y1)) {
        y0 = 0;
        y1 = 1;
    }
    // A flat curve at 7 gets 6.5 to 7.5, and with the padding below 6.46 to 7.54.
    if (y1 == y0) {
        y0 -= 0.5;
        y1 += 0.5;
    }
    const double pad = 0.04 * (y1 - y0);
    // The rectangle's top() is the smallest y and bottom() the largest.
    return QRectF(QPointF(x0, y0 - pad), QPointF(x1, y1 + pad));
}

QRectF PatternView::shownRange() const
{
    return m_zoomed ? m_zoom : dataRange();
}

QPointF PatternView::toScreen(double x, double y, const QRectF &r, const QRect &plot) const
{
    // Screen y grows downward, so y is measured up from the plot's bottom edge: r.top(), the
    // smallest y, lands there.
    return QPointF(plot.left() + (x - r.left()) / r.width() * plot.width(),
                   plot.bottom() - (y - r.top()) / r.height() * plot.height());
}

QPointF PatternView::toData(const QPoint &p, const QRectF &r, const QRect &plot) const
{
    return QPointF(r.left() + double(p.x() - plot.left()) / plot.width() * r.width(),
                   r.top() + double(plot.bottom() - p.y()) / plot.height() * r.height());
}

QString PatternView::readout(const QPoint &pos) const
{
    const QRect plot = plotRect();
    if (m_pattern.size() == 0 || !plot.contains(pos))
        return QString();
    const double x = toData(pos, shownRange(), plot).x();
    // The bin whose centre is nearest.
    const auto &r = m_pattern.radial;
    // The binary search relies on radial positions in ascending order.
    const auto it = std::lower_bound(r.begin(), r.end(), x);
    size_t i = size_t(it - r.begin());
    // With centres 1, 2, 3 and x = 1.4 the search stops at 2, but 1 is nearer (0.4 against 0.6),
    // so the index steps back. Past the last centre it steps back to the last bin.
    if (i >= r.size() || (i > 0 && std::fabs(r[i - 1] - x) < std::fabs(r[i] - x)))
        i = i > 0 ? i - 1 : 0;
    // The intensity itself, not its logarithm, on either scale.
    return tr("%1 = %2   I = %3").arg(m_pattern.unit.label(), number(r[i]), number(m_pattern.intensity[i]));
}

void PatternView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    const QRect plot = plotRect();
    p.setPen(palette().color(QPalette::Text));
    if (m_pattern.size() == 0) {
        p.drawText(rect(), Qt::AlignCenter, m_emptyText);
        return;
    }
    const QRectF r = shownRange();
    const QFontMetrics fm(font());
    const QColor grid = palette().color(QPalette::Mid);

    // Axes with numbers.
    for (double t : ticks(r.left(), r.right(), std::max(2, plot.width() / 90))) {
        const double sx = toScreen(t, r.top(), r, plot).x();
        p.setPen(QPen(grid, 0, Qt::DotLine));
        p.drawLine(QPointF(sx, plot.top()), QPointF(sx, plot.bottom()));
        p.setPen(palette().color(QPalette::Text));
        p.drawLine(QPointF(sx, plot.bottom()), QPointF(sx, plot.bottom() + 4));
        const QString s = number(t);
        p.drawText(QPointF(sx - fm.horizontalAdvance(s) / 2.0, plot.bottom() + 4 + fm.ascent()), s);
    }
    for (double t : ticks(r.top(), r.bottom(), std::max(2, plot.height() / 50))) {
        const double sy = toScreen(r.left(), t, r, plot).y();
        p.setPen(QPen(grid, 0, Qt::DotLine));
        p.drawLine(QPointF(plot.left(), sy), QPointF(plot.right(), sy));
        p.setPen(palette().color(QPalette::Text));
        p.drawLine(QPointF(plot.left() - 4, sy), QPointF(plot.left(), sy));
        // On the logarithmic scale a tick is an exponent: 3 is written 1e3.
        const QString s = m_log ? QStringLiteral("1e%1").arg(number(t)) : number(t);
        p.drawText(QPointF(plot.left() - 6 - fm.horizontalAdvance(s), sy + fm.ascent() / 2.0 - 1), s);
    }
    p.drawRect(plot);
    const QString xLabel = m_pattern.unit.label();
    p.drawText(QRect(plot.left(), plot.bottom() + 4 + fm.height(), plot.width(), fm.height() + 2), Qt::AlignHCenter,
               xLabel);
    p.drawText(QRect(plot.left(), 2, plot.width(), fm.height()), Qt::AlignLeft,
               m_log ? tr("I (log scale)") : tr("I"));

    p.save();
    // When zoomed, the curve has points outside the plot; the clip keeps them off the axis numbers
    // until restore().
    p.setClipRect(plot.adjusted(1, 1, 0, 0));
    // Calibrant rings.
    if (!m_rings.empty()) {
        p.setPen(QPen(QColor(200, 60, 60), 0, Qt::DashLine));
        for (double x : m_rings)
            if (std::isfinite(x) && x >= r.left() && x <= r.right()) {
                const double sx = toScreen(x, r.top(), r, plot).x();
                p.drawLine(QPointF(sx, plot.top()), QPointF(sx, plot.bottom()));
            }
    }
    // The curve: empty bins break it.
    QPainterPath path;
    bool open = false;
    for (int i = 0; i < m_pattern.size(); ++i) {
        const double y = yOf(m_pattern.intensity[size_t(i)]);
        if (m_pattern.count[size_t(i)] <= 0 || !std::isfinite(y)) {
            // The next usable bin then starts a new piece with moveTo, so no line bridges the gap.
            open = false;
            continue;
        }
        const QPointF s = toScreen(m_pattern.radial[size_t(i)], y, r, plot);
        if (open)
            path.lineTo(s);
        else
            path.moveTo(s);
        open = true;
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(20, 70, 180), 1.2));
    p.drawPath(path);
    p.restore();

    if (!m_ringLabel.isEmpty() && !m_rings.empty()) {
        p.setPen(QColor(200, 60, 60));
        p.drawText(QRect(plot.left(), 2, plot.width() - 4, fm.height()), Qt::AlignRight, m_ringLabel);
    }
    if (m_dragging) {
        p.setPen(QPen(palette().color(QPalette::Highlight), 0, Qt::DashLine));
        p.drawRect(QRect(m_dragStart, m_dragNow).normalized());
    }
    const QString ro = readout(m_pointer);
    if (!ro.isEmpty()) {
        p.setPen(palette().color(QPalette::Text));
        p.drawText(QRect(plot.left() + 6, plot.top() + 4, plot.width() - 12, fm.height()), Qt::AlignLeft, ro);
    }
}

void PatternView::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::RightButton) {
        resetZoom();
        return;
    }
    if (e->button() == Qt::LeftButton && plotRect().contains(e->pos())) {
        m_dragging = true;
        m_dragStart = m_dragNow = e->pos();
    }
}

void PatternView::mouseMoveEvent(QMouseEvent *e)
{
    m_pointer = e->pos();
    if (m_dragging)
        m_dragNow = e->pos();
    update();
}

void PatternView::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_dragging || e->button() != Qt::LeftButton)
        return;
    m_dragging = false;
    // A drag may end outside the plot; only the part inside it counts.
    const QRect sel = QRect(m_dragStart, e->pos()).normalized().intersected(plotRect());
    // A selection of 4 pixels or less either way is taken as a click and leaves the zoom alone.
    if (sel.width() > 4 && sel.height() > 4) {
        // Read before m_zoom is replaced: the selection was made in the range now shown, so a
        // second drag zooms further into the first.
        const QRectF r = shownRange();
        const QRect plot = plotRect();
        const QPointF a = toData(sel.bottomLeft(), r, plot), b = toData(sel.topRight(), r, plot);
        m_zoom = QRectF(a, b).normalized();
        m_zoomed = true;
    }
    update();
}

void PatternView::mouseDoubleClickEvent(QMouseEvent *)
{
    resetZoom();
}

void PatternView::leaveEvent(QEvent *)
{
    // A point left of and above the plot, for which readout() returns an empty text.
    m_pointer = QPoint(-1, -1);
    update();
}
