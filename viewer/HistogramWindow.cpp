/*
 * Draws the pixel counts of the viewer's image as bars on a logarithmic count axis, with the
 * colour bar's two limits marked and the bin under the pointer read out as text. The pixels come
 * from the source callback and are counted while the window is visible; the generation and scale
 * of the last count decide whether a new one is needed. Moving the marks rewrites the text and
 * repaints, and counts again if the bar's scale has changed. Visibility and the checkable button
 * follow each other, and the window hides and returns with its viewer.
 */
#include "HistogramWindow.h"

#include "PlotAxis.h"
#include "ScaleTicks.h"
#include "cBar.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Counts run from half a count at the bottom, so that a bin of one pixel still shows.
constexpr double CountFloor = 0.5;

QString g6(double v)
{
    return QString::number(v, 'g', 6);
}

} // namespace

// The viewer and the bar are used here without a check, so both must exist; the button may be
// null, and an empty source is taken as having no values.
HistogramWindow::HistogramWindow(QWidget *viewer, cBar *b, QAbstractButton *t, std::function<Values()> s)
    : QWidget(viewer, Qt::Tool), bar(b), toggle(t), source(std::move(s))
{
    setObjectName(QStringLiteral("Histogram"));
    setWindowTitle(tr("Histogram"));
    // An open histogram does not keep the application running once its other windows are closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(440, 260);
    setMinimumSize(240, 150);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    // The stretch pushes the text line to the bottom; plotRect takes the space above that line.
    layout->addStretch(1);
    auto *line = new QHBoxLayout;
    marksLine = new QLabel(this);
    marksLine->setObjectName(QStringLiteral("HistogramMarks"));
    binLine = new QLabel(this);
    binLine->setObjectName(QStringLiteral("HistogramBin"));
    binLine->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    line->addWidget(marksLine);
    line->addWidget(binLine, 1);
    layout->addLayout(line);
    // Without tracking, moves arrive only while a button is held, and the bin would not be read
    // out on hovering.
    setMouseTracking(true);

    viewer->installEventFilter(this);
    connect(bar, &cBar::newScale, this, &HistogramWindow::marksMoved);
    if (toggle) {
        toggle->setCheckable(true);
        // showEvent and hideEvent set the button in return; toggled is emitted only on a change,
        // so this does not go round in circles.
        connect(toggle, &QAbstractButton::toggled, this, [this](bool on) { setVisible(on); });
    }
}

void HistogramWindow::valuesChanged()
{
    // Forgets which values were counted, so a hidden window leaves the work to its next showEvent.
    countedGeneration = ~uint64_t(0);
    if (isVisible())
        recount();
}

void HistogramWindow::recount()
{
    const Values values = source ? source() : Values{};
    const int scale = bar->scale;
    // Without values the count is always redone, so an earlier image's bars do not stay.
    if (values.generation == countedGeneration && scale == countedScale && values.v)
        return;
    shownHistogram = ImageHistogram::of(values.v, values.n, Bins, scale == cBar::Logarithmic);
    countedGeneration = values.generation;
    countedScale = scale;
    // The text describes a bin of the previous count.
    binLine->clear();
    // The counted scale must be stored before this call: marksMoved calls back here when it
    // differs from the bar's.
    marksMoved();
}

double HistogramWindow::lowMark() const
{
    return bar->markValue(bar->bottomMark);
}

double HistogramWindow::highMark() const
{
    return bar->markValue(bar->topMark);
}

QString HistogramWindow::marksText() const
{
    QString text = tr("Low %1   High %2").arg(g6(lowMark()), g6(highMark()));
    if (shownHistogram.leftOut() > 0)
        text += QStringLiteral("   ") + tr("%1 px left out").arg(qlonglong(shownHistogram.leftOut()));
    return text;
}

void HistogramWindow::marksMoved()
{
    // Marks moved while hidden are caught up with in showEvent.
    if (!isVisible())
        return;
    // Another scale bins otherwise: counted again (the counting itself knows whether it must).
    if (bar->scale != countedScale) {
        recount();
        return;
    }
    marksLine->setText(marksText());
    marksLine->setToolTip(shownHistogram.logarithmic() ? tr("Pixels that are not positive or not finite are left out")
                                                       : tr("Pixels that are not finite are left out"));
    update();
}

void HistogramWindow::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Placed on the first showing only, so that a position chosen by the user is kept afterwards.
    if (!placed) {
        placed = true;
        placeBesideViewer();
    }
    if (toggle && !toggle->isChecked())
        toggle->setChecked(true);
    recount();
    // recount returns early when values and scale are unchanged, yet the marks may have moved
    // while the window was hidden.
    marksLine->setText(marksText());
}

void HistogramWindow::hideEvent(QHideEvent *e)
{
    QWidget::hideEvent(e);
    // Closed by its own title bar, or with the viewer: the button says so. A viewer being hidden takes
    // its windows along without closing them, so only a window hidden on its own unchecks.
    if (toggle && toggle->isChecked() && parentWidget() && parentWidget()->isVisible())
        toggle->setChecked(false);
}

bool HistogramWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        // The button stays checked here because the viewer is no longer visible, and that is what
        // brings the window back on the viewer's Show.
        if (event->type() == QEvent::Hide && isVisible())
            hide();
        else if (event->type() == QEvent::Show && toggle && toggle->isChecked() && !isVisible())
            show();
    }
    return QWidget::eventFilter(watched, event);
}

void HistogramWindow::placeBesideViewer()
{
    // Over the main view's right end, beside the colour bar, inside the screen.
    QWidget *anchor = toggle ? toggle->window() : parentWidget();
    if (!anchor)
        return;
    // With the bar at x = 1000 and a width of 440, the left edge goes to 552, leaving 8 pixels
    // between them.
    const QPoint at = bar->mapToGlobal(QPoint(0, 0)) - QPoint(width() + 8, 0);
    QRect r(at, frameGeometry().size());
    if (const QScreen *s = anchor->screen()) {
        const QRect avail = s->availableGeometry();
        // The outer max wins, so a window larger than the screen keeps its left and top edges in
        // view.
        r.moveLeft(std::max(avail.left(), std::min(r.left(), avail.right() - r.width())));
        r.moveTop(std::max(avail.top(), std::min(r.top(), avail.bottom() - r.height())));
    }
    move(r.topLeft());
}

QRectF HistogramWindow::plotRect() const
{
    const QFontMetrics fm(font());
    const double left = fm.horizontalAdvance(QStringLiteral("1e+06")) + 10;
    const double bottom = marksLine->geometry().top() - fm.height() - 6;
    return QRectF(QPointF(left, fm.height() / 2.0 + 2), QPointF(width() - 16, std::max(bottom, 20.0)));
}

// Needs a histogram that is not empty, as it reads the end edges. With logarithmic edges 1 to
// 10000, a value of 100 lands halfway. Values outside stop 1% beyond the plot.
double HistogramWindow::xOf(double v, const QRectF &plot) const
{
    const std::vector<double> &e = shownHistogram.edges();
    const double lo = e.front(), hi = e.back();
    double f = 0;
    if (shownHistogram.logarithmic())
        f = v > 0 ? std::log(v / lo) / std::log(hi / lo) : -1;
    else
        f = (v - lo) / (hi - lo);
    return plot.left() + std::clamp(f, -0.01, 1.01) * plot.width();
}

double HistogramWindow::yOf(double count, const QRectF &plot) const
{
    // The headroom keeps the tallest bar below the top: for a largest count of 100 the axis ends
    // at 150, that bar reaches about 93% of the height and a single pixel about 12%.
    const double top = std::max(2.0, double(shownHistogram.largestCount()) * 1.5);
    const double f = count > CountFloor ? std::log(count / CountFloor) / std::log(top / CountFloor) : 0;
    return plot.bottom() - f * plot.height();
}

// Inverts xOf to get the value under the pointer, then looks up its bin; -1 means no bin there.
int HistogramWindow::binAt(QPointF p) const
{
    const QRectF plot = plotRect();
    if (shownHistogram.empty() || !plot.contains(p) || !(plot.width() > 0))
        return -1;
    const std::vector<double> &e = shownHistogram.edges();
    const double f = (p.x() - plot.left()) / plot.width();
    const double v = shownHistogram.logarithmic() ? e.front() * std::pow(e.back() / e.front(), f)
                                                  : e.front() + f * (e.back() - e.front());
    // Rounding in pow could step just past the end edges.
    return shownHistogram.binOf(std::clamp(v, e.front(), e.back()));
}

void HistogramWindow::mouseMoveEvent(QMouseEvent *e)
{
    const int k = binAt(e->localPos());
    if (k < 0) {
        binLine->clear();
        return;
    }
    const std::vector<double> &edges = shownHistogram.edges();
    // There is one more edge than there are counts, so k + 1 is valid for the last bin too.
    binLine->setText(tr("%1 – %2: %3 px")
                         .arg(g6(edges[size_t(k)]), g6(edges[size_t(k) + 1]))
                         .arg(qlonglong(shownHistogram.counts()[size_t(k)])));
}

void HistogramWindow::leaveEvent(QEvent *e)
{
    QWidget::leaveEvent(e);
    binLine->clear();
}

void HistogramWindow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRectF plot = plotRect();
    p.fillRect(plot, Qt::white);
    p.setPen(QColor(120, 120, 120));
    p.drawRect(plot);
    const QFontMetrics fm(font());
    if (shownHistogram.empty()) {
        p.drawText(plot, Qt::AlignCenter, tr("No pixel to count"));
        return;
    }
    const std::vector<double> &e = shownHistogram.edges();
    const std::vector<int64_t> &c = shownHistogram.counts();

    // Bars: one per bin, from its lower to its upper edge.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 90, 160));
    for (size_t k = 0; k < c.size(); ++k) {
        if (c[k] <= 0)
            continue;
        // At least one pixel wide, so narrow bins do not vanish.
        const double x0 = xOf(e[k], plot), x1 = std::max(xOf(e[k + 1], plot), x0 + 1);
        p.drawRect(QRectF(QPointF(x0, yOf(double(c[k]), plot)), QPointF(x1, plot.bottom())));
    }

    // Counts up the left edge, by decades.
    p.setPen(Qt::black);
    // Must equal the top used in yOf, or the labels would not match the bars.
    const double top = std::max(2.0, double(shownHistogram.largestCount()) * 1.5);
    for (const ScaleTick &t : scaleTicks(CountFloor, top, true, std::max(2, int(plot.height() / (fm.height() + 4))))) {
        // The axis starts at half a count, but no bar stands for less than one pixel.
        if (t.value < 1)
            continue;
        const double y = plot.bottom() - t.place * plot.height();
        p.drawLine(QPointF(plot.left() - 4, y), QPointF(plot.left(), y));
        p.drawText(QRectF(0, y - fm.height() / 2.0, plot.left() - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(t.value, 'g', 4));
    }
    // Values along the bottom: round ones, or decades on the logarithmic scale.
    const double spacing = std::max(fm.horizontalAdvance(QString::number(e.front(), 'g', 6)),
                                    fm.horizontalAdvance(QString::number(e.back(), 'g', 6)))
                           + 2 * fm.horizontalAdvance(QLatin1Char('0'));
    // Each label is centred in a box of the tick spacing, which holds the wider end label plus two
    // digits, so neighbours stay apart.
    auto bottomTick = [&](double x, const QString &text) {
        p.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 4));
        p.drawText(QRectF(x - spacing / 2, plot.bottom() + 4, spacing, fm.height()), Qt::AlignHCenter | Qt::AlignTop,
                   text);
    };
    if (shownHistogram.logarithmic()) {
        for (const ScaleTick &t : scaleTicks(e.front(), e.back(), true, std::max(2, int(plot.width() / spacing))))
            bottomTick(plot.left() + t.place * plot.width(), QString::number(t.value, 'g', 4));
    } else {
        for (const AxisTick &t : PlotAxis::ticks(e.front(), e.back(), plot.left(), plot.right(), spacing))
            bottomTick(t.pixel, t.text);
    }

    // The colour bar's limits; what lies beyond them takes the end colours, shaded.
    const double lowX = std::clamp(xOf(lowMark(), plot), plot.left(), plot.right());
    const double highX = std::clamp(xOf(highMark(), plot), plot.left(), plot.right());
    const QColor shade(0, 0, 0, 40);
    // Taking the smaller and larger position shades the outside even when the low mark lies above
    // the high one.
    p.fillRect(QRectF(QPointF(plot.left(), plot.top()), QPointF(std::min(lowX, highX), plot.bottom())), shade);
    p.fillRect(QRectF(QPointF(std::max(lowX, highX), plot.top()), QPointF(plot.right(), plot.bottom())), shade);
    p.setPen(QPen(QColor(0, 150, 0), 2));
    for (double x : {lowX, highX})
        p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
}
