/*
 * Records mouse input in one shared state, hands it out by signal and then repaints, leaving the
 * drawing to whatever is connected to draw.
 */
#include "GView.h"

#include <QMouseEvent>
#include <QStylePainter>
#include <QWheelEvent>

GView::GView(QWidget *parent) : QFrame(parent)
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("GView"));
    resize(263, 197);
    setStyleSheet(QStringLiteral("background-color: rgb(255, 248, 255);"));
    setWindowTitle(tr("Form"));
    // Without tracking, Qt reports moves only while a button is held.
    setMouseTracking(true);
}

void GView::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    emit draw(&p, &m);
    p.end();
}

void GView::mouseMoveEvent(QMouseEvent *e)
{
    m.recordMove(e);
    emit mmove(&m);
    update();
}

void GView::mousePressEvent(QMouseEvent *e)
{
    m.recordPress(e);
    emit mpress(&m);
    update();
}

void GView::mouseReleaseEvent(QMouseEvent *e)
{
    m.recordRelease(e);
    emit mrelease(&m);
    update();
}

// QWidget's default would call mousePressEvent; here the second press emits no mpress, though its
// release still emits mrelease.
void GView::mouseDoubleClickEvent(QMouseEvent *)
{
    update();
}

void GView::wheelEvent(QWheelEvent *e)
{
    emit wheel(e);
    update();
}
