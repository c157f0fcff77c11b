/*
 * Turns a label into a text field and back. edit() lays a line edit over the label and watches it
 * through eventFilter(), which passes Enter, Esc and loss of focus to finish(). The `editor`
 * pointer is the only state: while it is set a field is open, and edit() and finish() do nothing
 * when called out of turn.
 */
#include "LimitLabel.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>

#include <cmath>

LimitLabel::LimitLabel(QWidget *parent) : QLabel(parent)
{
    setFocusPolicy(Qt::ClickFocus);
    setToolTip(tr("Double-click to type the limit"));
}

void LimitLabel::edit()
{
    if (editor)
        return;
    editor = new QLineEdit(this);
    editor->setObjectName(objectName() + QStringLiteral("Field"));
    editor->setAlignment(alignment());
    editor->setText(text());
    editor->setGeometry(rect());
    editor->selectAll();
    editor->installEventFilter(this);
    editor->show();
    editor->setFocus();
}

void LimitLabel::finish(bool take)
{
    if (!editor)
        return;
    if (take) {
        // C notation first (what the label shows), then the user's own.
        bool ok = false;
        // With a decimal-comma locale, "1,5" fails here and is then read as 1.5.
        double v = editor->text().trimmed().toDouble(&ok);
        if (!ok)
            v = QLocale().toDouble(editor->text().trimmed(), &ok);
        if (!ok || !std::isfinite(v)) {
            editor->selectAll();
            return;
        }
        editor->deleteLater();
        // Cleared before the signal, so that a slot sees editing() as false and may open a new
        // field.
        editor = nullptr;
        emit typed(v);
        return;
    }
    editor->deleteLater();
    editor = nullptr;
}

void LimitLabel::mouseDoubleClickEvent(QMouseEvent *e)
{
    edit();
    e->accept();
}

void LimitLabel::keyPressEvent(QKeyEvent *e)
{
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        edit();
        return;
    }
    QLabel::keyPressEvent(e);
}

bool LimitLabel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == editor) {
        if (event->type() == QEvent::KeyPress) {
            // Taken here, so that the key does not go on to the label and open the field again.
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
                finish(key != Qt::Key_Escape);
                return true;
            }
        }
        if (event->type() == QEvent::FocusOut) {
            finish(false);
            // Not swallowed: the line edit still has to handle its own loss of focus.
            return false;
        }
    }
    return QLabel::eventFilter(watched, event);
}
