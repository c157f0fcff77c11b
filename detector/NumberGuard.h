#ifndef QVOREX_NUMBERGUARD_H
#define QVOREX_NUMBERGUARD_H

#include <QObject>
#include <QString>

#include <optional>

class QLineEdit;

// Keeps a numeric field to numbers: remembers what it held when an edit began, and when the edit ends
// with text that is no number, puts that back, so that the text is refused at the panel as over the
// bus instead of counting as 0 (and becoming the shortest exposure).
class NumberGuard : public QObject
{
    Q_OBJECT

public:
    explicit NumberGuard(QLineEdit *field);

    // The refused text when the field holds no number (the field then shows what it held before);
    // nothing when it holds a number.
    std::optional<QString> refuse();
    // What the field holds again after a refusal.
    QString kept() const { return before; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *field;
    QString before;
};

#endif
