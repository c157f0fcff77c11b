#ifndef E2E_QUESTIONANSWERER_H
#define E2E_QUESTIONANSWERER_H

#include <QMessageBox>
#include <QString>
#include <QTimer>

#include <functional>

// Answers every modal question of the application while it lives (a monitoring restart may ask
// again): calls inQuestion while the first one is open (its nested event loop runs meanwhile), then
// presses the given button, unless something else has closed the question by then.
class QuestionAnswerer
{
public:
    explicit QuestionAnswerer(QMessageBox::StandardButton answer, std::function<void()> inQuestion = {});

    QString title;
    QString text;
    QString yesText; // the buttons as shown
    QString noText;
    int asked = 0;
    // The first question was closed while inQuestion ran, without the button being pressed.
    bool closedWhileInQuestion = false;

private:
    void poll();

    QMessageBox::StandardButton answer;
    std::function<void()> inQuestion;
    QTimer timer;
};

#endif
