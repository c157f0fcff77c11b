#include "cBarCtrl.h"

#include "cBar.h"
#include "ui_cBarCtrl.h"

#include <QSpinBox>

cBarCtrl::cBarCtrl(QWidget *parent) : QFrame(parent), ui(std::make_unique<Ui::cBarCtrl>())
{
    ui->setupUi(this);
    connect(ui->CBar, &cBar::newScale, this, &cBarCtrl::newScale);
    connect(ui->CType, QOverload<int>::of(&QSpinBox::valueChanged), ui->CBar, &cBar::newCBarType);
}

cBarCtrl::~cBarCtrl() = default;

cBar *cBarCtrl::bar() const
{
    return ui->CBar;
}

void cBarCtrl::setAutoScale(bool f)
{
    ui->CBar->setAutoScale(f);
}

void cBarCtrl::newAutoZmax(double max)
{
    ui->CBar->newAutoZmax(max);
    ui->MaxZ->setText(QString::number(max, 'g', 6));
}

void cBarCtrl::newAutoZmin(double min)
{
    ui->CBar->newAutoZmin(min);
    ui->MinZ->setText(QString::number(min, 'g', 6));
}

void cBarCtrl::newInputZmax(double max)
{
    ui->CBar->newInputZmax(max);
    ui->MaxZ->setText(QString::number(max, 'g', 6));
}

void cBarCtrl::newInputZmin(double min)
{
    ui->CBar->newInputZmin(min);
    ui->MinZ->setText(QString::number(min, 'g', 6));
}

int cBarCtrl::maxCBarTypes() const
{
    return ui->CBar->maxCBarTypes();
}

void cBarCtrl::setInvertCBar(bool f)
{
    ui->CBar->setInvertCBar(f);
}

void cBarCtrl::newCBarType(int t)
{
    ui->CBar->newCBarType(t);
}
