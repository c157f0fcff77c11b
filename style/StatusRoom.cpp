/*
 * Finds the width a label needs by setting each candidate text in it.
 */
#include "StatusRoom.h"

#include <QLabel>

#include <algorithm>

void StatusRoom::reserve(QLabel *label, const QStringList &texts)
{
    const QString shown = label->text();
    int width = label->sizeHint().width();
    for (const QString &t : texts) {
        label->setText(t);
        width = std::max(width, label->sizeHint().width());
    }
    // Measuring replaced the label's text, so the original goes back.
    label->setText(shown);
    label->setMinimumWidth(width);
}

QStringList StatusRoom::codeTexts(QString (*text)(int code), int entries)
{
    QStringList texts;
    // With entries 3, codes -1, 0, 1 and 2 are asked.
    for (int code = -1; code < entries; ++code) // -1: the text of a code outside the table
        texts << text(code);
    return texts;
}
