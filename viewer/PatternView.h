#ifndef QVOREX_PATTERNVIEW_H
#define QVOREX_PATTERNVIEW_H

#include "Pattern.h"

#include <QPoint>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <vector>

// Draws a 1D pattern: intensity against the radial coordinate, with numbered axes and the unit, a
// linear or logarithmic intensity scale, a read-out of x and I under the pointer, zoom by dragging a
// rectangle (a right click or a double click goes back to the whole pattern) and, optionally, the
// positions of a calibrant's rings as thin vertical lines.
class PatternView : public QWidget
{
    Q_OBJECT

public:
    explicit PatternView(QWidget *parent = nullptr);

    void setPattern(const Pattern &pattern);
    const Pattern &pattern() const { return m_pattern; }
    // Ring positions in the pattern's unit; an empty list draws none.
    void setRings(const std::vector<double> &positions, const QString &label);
    void setLogScale(bool on);
    bool logScale() const { return m_log; }
    // Shown where there is no pattern yet.
    void setEmptyText(const QString &text);
    // The read-out for a widget position, "" outside the plot (also used by the tests).
    QString readout(const QPoint &pos) const;
    // The data range shown: x, then y (log10 of I on the logarithmic scale).
    QRectF shownRange() const;
    void resetZoom();

    QSize sizeHint() const override { return QSize(640, 360); }
    QSize minimumSizeHint() const override { return QSize(320, 200); }

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *) override;

private:
    QRect plotRect() const;
    QRectF dataRange() const;    // of the whole pattern
    double yOf(double intensity) const;  // on the scale in use; NaN where it cannot be drawn
    QPointF toScreen(double x, double y, const QRectF &range, const QRect &plot) const;
    QPointF toData(const QPoint &p, const QRectF &range, const QRect &plot) const;

    Pattern m_pattern;
    std::vector<double> m_rings;
    QString m_ringLabel;
    QString m_emptyText;
    bool m_log = false;
    bool m_zoomed = false;
    QRectF m_zoom;
    bool m_dragging = false;
    QPoint m_dragStart, m_dragNow;
    QPoint m_pointer{-1, -1};
};

#endif
