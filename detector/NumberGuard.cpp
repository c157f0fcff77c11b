#include "NumberGuard.h"

#include <QEvent>
#include <QLineEdit>

#include <cmath>

NumberGuard::NumberGuard(QLineEdit *f) : QObject(f), field(f), before(f->text())
{
    f->installEventFilter(this);
}

std::optional<QString> NumberGuard::refuse()
{
    const QString text = field->text();
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok && std::isfinite(v)) {
        before = text;
        return std::nullopt;
    }
    field->setText(before);
    return text;
}

bool NumberGuard::eventFilter(QObject *watched, QEvent *event)
{
    // An edit begins when the field takes the focus; what the program wrote there meanwhile counts.
    if (watched == field && event->type() == QEvent::FocusIn)
        before = field->text();
    return QObject::eventFilter(watched, event);
}
