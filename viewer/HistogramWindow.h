#ifndef QVOREX_HISTOGRAMWINDOW_H
#define QVOREX_HISTOGRAMWINDOW_H

#include "ImageHistogram.h"

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <functional>

class QAbstractButton;
class QLabel;
class cBar;

// A small window of its own beside a viewer: the histogram of the image shown (log counts, numbered
// axes) with the colour bar's two limits as marks, which follow the marks dragged on the bar and the
// limits typed. On the logarithmic scale the bins are logarithmic and count the positive pixels only,
// as that scale's range does. It is counted again only when the image (or the mask left out of it)
// changes, and only while the window is open.
class HistogramWindow : public QWidget
{
    Q_OBJECT

public:
    // The values to count: the image shown with the masked pixels as NaN; `generation` changes with
    // every change of them.
    struct Values
    {
        const double *v = nullptr;
        size_t n = 0;
        uint64_t generation = 0;
    };

    // A window for `viewer` (its parent), counting what `source` gives and marking `bar`'s limits; the
    // checkable `toggle` opens and closes it and shows whether it is open.
    HistogramWindow(QWidget *viewer, cBar *bar, QAbstractButton *toggle, std::function<Values()> source);

    // The values changed: counted again at once when open, else when next opened.
    void valuesChanged();

    // What is shown, for tests.
    const ImageHistogram &histogram() const { return shownHistogram; }
    double lowMark() const;
    double highMark() const;
    QString marksText() const;
    // Where the bars are drawn, and the bin under a point of the window (-1 outside the bars).
    QRectF plotRect() const;
    int binAt(QPointF p) const;

    static constexpr int Bins = 256;

protected:
    void showEvent(QShowEvent *e) override;
    void hideEvent(QHideEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    // The bin under the pointer: its edges and count in the line below the plot.
    void mouseMoveEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    // Goes and comes back with its viewer.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void recount();
    void marksMoved();
    // Screen x of a value and y of a count inside the plot rectangle.
    double xOf(double v, const QRectF &plot) const;
    double yOf(double count, const QRectF &plot) const;
    void placeBesideViewer();

    cBar *bar;
    QPointer<QAbstractButton> toggle;
    std::function<Values()> source;
    ImageHistogram shownHistogram;
    uint64_t countedGeneration = ~uint64_t(0);
    int countedScale = -1;
    bool placed = false;
    QLabel *marksLine;
    QLabel *binLine;
};

#endif
