#ifndef QVOREX_GVIEW_H
#define QVOREX_GVIEW_H

#include "MouseC.h"

#include <QFrame>

class QStylePainter;
class QWheelEvent;

// A plain drawing surface: it paints nothing itself but hands a painter and its mouse record to whoever
// listens, and reports every mouse event as a signal.
class GView : public QFrame
{
    Q_OBJECT

public:
    explicit GView(QWidget *parent = nullptr);

    MouseC *mouse() { return &m; }

signals:
    void draw(QStylePainter *p, MouseC *m);
    void mmove(MouseC *m);
    void mpress(MouseC *m);
    void mrelease(MouseC *m);
    void wheel(QWheelEvent *e);

protected:
    void paintEvent(QPaintEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;

private:
    MouseC m;
};

#endif
