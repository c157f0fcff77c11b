/*
 * Builds its size hints from the held widget's own hints plus scroll bar and frame, and caps the
 * height by the screen. An event filter on that widget keeps hints and visibility in step with it.
 * The setters call updateGeometry so that the parent layout asks for the hints again.
 */
#include "FitScrollArea.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

FitScrollArea::FitScrollArea(QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
}

void FitScrollArea::setContent(QWidget *w)
{
    // Read before setWidget, which reparents w and can change its visibility.
    const bool hidden = w->isHidden();
    setWidget(w);
    w->installEventFilter(this);
    setVisible(!hidden);
    if (hidden)
        w->hide();
}

void FitScrollArea::setReservedHeight(int px)
{
    reserved = std::max(0, px);
    updateGeometry();
}

void FitScrollArea::setMinimumHintHeight(int px)
{
    minHeight = std::max(0, px);
    updateGeometry();
}

void FitScrollArea::setMinimumFollowsContent(bool on)
{
    followsContent = on;
    updateGeometry();
}

int FitScrollArea::heightLimit() const
{
    const QScreen *s = screen() ? screen() : QGuiApplication::primaryScreen();
    const int room = s ? s->availableGeometry().height() : 768;
    // With 1080 pixels available and 300 reserved the limit is 780; minHeight wins when less is
    // left.
    return std::max(minHeight, room - reserved);
}

int FitScrollArea::chromeWidth() const
{
    // Room for the scroll bar whether it shows or not, so that the panel never needs a horizontal one.
    const int bar = std::max(verticalScrollBar()->sizeHint().width(), style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    return bar + 2 * frameWidth();
}

QSize FitScrollArea::minimumSizeHint() const
{
    QWidget *w = widget();
    if (!w)
        return QScrollArea::minimumSizeHint();
    const QSize c = w->minimumSizeHint().expandedTo(w->minimumSize());
    // Without a frame, content 900 high and a minHeight of 80 give 80; content 50 high gives 50.
    return QSize(c.width() + chromeWidth(), std::min(c.height() + 2 * frameWidth(), followsContent ? heightLimit() : minHeight));
}

QSize FitScrollArea::sizeHint() const
{
    QWidget *w = widget();
    if (!w)
        return QScrollArea::sizeHint();
    const QSize c = w->sizeHint().expandedTo(w->minimumSizeHint());
    return QSize(c.width() + chromeWidth(), std::min(c.height() + 2 * frameWidth(), heightLimit()));
}

bool FitScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    // The ToParent events report w's own show and hide; plain Show and Hide also follow an
    // ancestor's, which must not count here.
    if (watched == widget()) {
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        else if (event->type() == QEvent::ShowToParent)
            show();
        else if (event->type() == QEvent::HideToParent)
            hide();
    }
    return QScrollArea::eventFilter(watched, event);
}
