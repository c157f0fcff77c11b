#include "cBarCtrl.h"

#include "DisplayRange.h"
#include "cBar.h"
#include "ui_cBarCtrl.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>

cBarCtrl::cBarCtrl(QWidget *parent) : QFrame(parent), ui(std::make_unique<Ui::cBarCtrl>())
{
    ui->setupUi(this);
    // The bar never shrinks away, however small the window.
    ui->CBar->setMinimumHeight(60);
    connect(ui->CBar, &cBar::newScale, this, &cBarCtrl::newScale);
    connect(ui->CType, QOverload<int>::of(&QSpinBox::valueChanged), ui->CBar, &cBar::newCBarType);
    connect(ui->ScaleType, QOverload<int>::of(&QComboBox::currentIndexChanged), ui->CBar, &cBar::setScale);
    connect(ui->RangeMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &cBarCtrl::updatePercentRow);
    updatePercentRow();
}

QComboBox *cBarCtrl::rangeModeBox() const
{
    return ui->RangeMode;
}

QComboBox *cBarCtrl::scaleBox() const
{
    return ui->ScaleType;
}

QDoubleSpinBox *cBarCtrl::rangeLowBox() const
{
    return ui->RangeLow;
}

QDoubleSpinBox *cBarCtrl::rangeHighBox() const
{
    return ui->RangeHigh;
}

QPushButton *cBarCtrl::savePictureButton() const
{
    return ui->SavePicture;
}

QPushButton *cBarCtrl::saveDataButton() const
{
    return ui->SaveData;
}

void cBarCtrl::updatePercentRow()
{
    // The percentages only count for Percentile.
    ui->RangeLow->setEnabled(rangeMode() == DisplayRange::Percentile);
    ui->RangeHigh->setEnabled(rangeMode() == DisplayRange::Percentile);
}

int cBarCtrl::rangeMode() const
{
    return ui->RangeMode->currentIndex();
}

double cBarCtrl::rangeLow() const
{
    return ui->RangeLow->value();
}

double cBarCtrl::rangeHigh() const
{
    return ui->RangeHigh->value();
}

void cBarCtrl::setRange(double min, double max)
{
    ui->CBar->setRange(min, max);
    ui->MaxZ->setText(QString::number(ui->CBar->zmax, 'g', 6));
    ui->MinZ->setText(QString::number(ui->CBar->zmin, 'g', 6));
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
