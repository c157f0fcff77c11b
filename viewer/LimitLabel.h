#ifndef QVOREX_LIMITLABEL_H
#define QVOREX_LIMITLABEL_H

#include <QLabel>
#include <QLineEdit>
#include <QPointer>

// A range limit shown as a label that takes a typed value: a double click (or Enter while it has the
// focus) opens a field over it; Enter with a number emits `typed`, Esc or leaving it cancels. Text that
// is no finite number is refused and the field stays open with the text marked.
class LimitLabel : public QLabel
{
    Q_OBJECT

public:
    explicit LimitLabel(QWidget *parent = nullptr);

    // Opens the field, as a double click does.
    void edit();
    bool editing() const { return editor != nullptr; }
    QLineEdit *field() const { return editor; }

signals:
    void typed(double value);

protected:
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish(bool take);

    QPointer<QLineEdit> editor;
};

#endif
