/*
 * Looks every 10 ms for a visible modal message box and clicks the chosen button on it. The texts
 * of the first box are recorded; later boxes are only counted and answered.
 */
#include "QuestionAnswerer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>

QuestionAnswerer::QuestionAnswerer(QMessageBox::StandardButton answer, std::function<void()> inQuestion)
    : answer(answer), inQuestion(std::move(inQuestion))
{
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
    timer.start();
}

void QuestionAnswerer::poll()
{
    // The guarded pointer turns null if the box is deleted while inQuestion runs.
    QPointer<QMessageBox> box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    // inQuestion may run the event loop, where a running timer would enter poll() again for the
    // same box.
    timer.stop();
    if (asked++ == 0) {
        title = box->windowTitle();
        text = box->text();
        if (box->button(QMessageBox::Yes))
            yesText = box->button(QMessageBox::Yes)->text();
        if (box->button(QMessageBox::No))
            noText = box->button(QMessageBox::No)->text();
        if (inQuestion) {
            inQuestion();
            // A closed question leaves its nested loop only after this handler returns.
            closedWhileInQuestion = !box || !box->isVisible();
        }
    }
    if (box && box->isVisible())
        QTest::mouseClick(box->button(answer), Qt::LeftButton);
    timer.start();
}
