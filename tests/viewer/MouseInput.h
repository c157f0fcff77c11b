#ifndef QVOREX_TESTS_MOUSEINPUT_H
#define QVOREX_TESTS_MOUSEINPUT_H

#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

// Mouse events as a user's hand makes them: a move carries no button of its own but holds the
// pressed one, a release holds none.
inline void sendMouse(QWidget *w, QEvent::Type type, QPoint pos, Qt::MouseButton button,
                      Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent e(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                  held, mods);
    QApplication::sendEvent(w, &e);
}

// Press at `from`, move through the middle to `to`, release there.
inline void drag(QWidget *w, QPoint from, QPoint to, Qt::MouseButton button, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    sendMouse(w, QEvent::MouseButtonPress, from, button, mods);
    sendMouse(w, QEvent::MouseMove, (from + to) / 2, button, mods);
    sendMouse(w, QEvent::MouseMove, to, button, mods);
    sendMouse(w, QEvent::MouseButtonRelease, to, button, mods);
}

#endif
