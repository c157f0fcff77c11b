#ifndef QVOREX_STATUSROOM_H
#define QVOREX_STATUSROOM_H

#include <QStringList>

class QLabel;

// Status fields whose texts change while the program runs get room for the longest of them at
// once, so that a window does not widen (and move its buttons) when a longer text arrives.
namespace StatusRoom {

// Sets the label's minimum width to what the widest of texts (and its current text) needs.
void reserve(QLabel *label, const QStringList &texts);

// The texts a field of GetState value codes can show: every code of the table and "Err.".
QStringList codeTexts(QString (*text)(int code), int entries);

} // namespace StatusRoom

#endif
