#ifndef QVOREX_CBARCTRL_H
#define QVOREX_CBARCTRL_H

#include <QFrame>

#include <memory>

class cBar;
namespace Ui {
class cBarCtrl;
}

// The colour bar panel: the bar with its range labels and the colour-type spin box. Every slot passes
// through to the bar; the labels show the limits handed in.
class cBarCtrl : public QFrame
{
    Q_OBJECT

public:
    explicit cBarCtrl(QWidget *parent = nullptr);
    ~cBarCtrl() override;

    cBar *bar() const;

signals:
    void newScale();

public slots:
    void setAutoScale(bool f);
    void newAutoZmax(double max);
    void newAutoZmin(double min);
    void newInputZmax(double max);
    void newInputZmin(double min);
    Q_INVOKABLE int maxCBarTypes() const;
    void setInvertCBar(bool f);
    void newCBarType(int t);

private:
    std::unique_ptr<Ui::cBarCtrl> ui;
};

#endif
