#include "cBarCtrl.h"

#include "ColorMapBox.h"
#include "ColorMaps.h"
#include "DisplayRange.h"
#include "LimitLabel.h"
#include "cBar.h"
#include "ui_cBarCtrl.h"

#include <QComboBox>
#include <QAbstractItemView>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QDoubleSpinBox>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

cBarCtrl::cBarCtrl(QWidget *parent) : QFrame(parent), ui(std::make_unique<Ui::cBarCtrl>())
{
    ui->setupUi(this);
    // The bar never shrinks away, however small the window.
    ui->CBar->setMinimumHeight(60);
    addColorMapList();
    addHistogramButton();
    // A typed limit fixes the range: the next images keep it ("Hold").
    connect(ui->MaxZ, &LimitLabel::typed, this, [this](double v) {
        ui->RangeMode->setCurrentIndex(DisplayRange::Hold);
        setRange(ui->CBar->zmin, v);
    });
    connect(ui->MinZ, &LimitLabel::typed, this, [this](double v) {
        ui->RangeMode->setCurrentIndex(DisplayRange::Hold);
        setRange(v, ui->CBar->zmax);
    });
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

void cBarCtrl::addColorMapList()
{
    // The list beside the number: every type with a swatch; either one chooses, the other follows.
    auto *list = new ColorMapBox(this);
    list->setObjectName(QStringLiteral("ColorMap"));
    list->setToolTip(tr("Colour map"));
    list->setIconSize(QSize(36, 12));
    for (int t = 0; t < ColorMaps::Count; ++t)
        list->addItem(ColorMaps::swatch(cBar::tableOf(t), 36, 12), ColorMaps::name(t));
    // Closed it shows the swatch; open, every name.
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list->setMinimumContentsLength(0);
    list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + 20);
    list->setMinimumWidth(list->iconSize().width() + 40);
    ui->CType->setMaximum(ColorMaps::Count - 1);
    // It sits after the "Color Type" caption, the number keeping its own cell.
    const int index = ui->gridLayout->indexOf(ui->label_3);
    int r = 0, c = 0, rs = 0, cs = 0;
    ui->gridLayout->getItemPosition(index, &r, &c, &rs, &cs);
    ui->gridLayout->removeWidget(ui->label_3);
    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    row->addWidget(ui->label_3);
    row->addWidget(list, 1);
    ui->gridLayout->addLayout(row, r, c, rs, cs);
    list->setCurrentIndex(ui->CType->value());
    connect(list, QOverload<int>::of(&QComboBox::currentIndexChanged), ui->CType, &QSpinBox::setValue);
    connect(ui->CType, QOverload<int>::of(&QSpinBox::valueChanged), list, [list](int t) {
        const QSignalBlocker quiet(list);
        list->setCurrentIndex(t);
    });
}

void cBarCtrl::addHistogramButton()
{
    // Between "Max." and its value, where the row has room in every language, so that the panel gets no
    // wider.
    auto *b = new QToolButton(this);
    b->setObjectName(QStringLiteral("ShowHistogram"));
    b->setText(tr("H&istogram"));
    b->setToolTip(tr("The histogram of the image shown (log counts) with the colour bar's limits, in a window "
                     "of its own"));
    b->setCheckable(true);
    b->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Caption and button lie across both columns, under the value's cell, so that the button widens
    // neither column; the value is right-aligned in its own cell and keeps clear of them.
    const int index = ui->gridLayout->indexOf(ui->label);
    int r = 0, c = 0, rs = 0, cs = 0;
    ui->gridLayout->getItemPosition(index, &r, &c, &rs, &cs);
    ui->gridLayout->removeWidget(ui->label);
    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    row->addWidget(ui->label);
    row->addWidget(b);
    row->addStretch(1);
    ui->gridLayout->addLayout(row, r, c, rs, 2);
}

QAbstractButton *cBarCtrl::histogramButton() const
{
    return findChild<QToolButton *>(QStringLiteral("ShowHistogram"));
}

QComboBox *cBarCtrl::colorMapBox() const
{
    return findChild<QComboBox *>(QStringLiteral("ColorMap"));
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

QCheckBox *cBarCtrl::markSaturatedBox() const
{
    return ui->MarkSaturated;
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
    // The index is used directly as a DisplayRange::Mode, so the combo box entries must keep the
    // enum's order; with nothing selected it is -1.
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
    // Read back from the bar instead of using the arguments, so the label matches what the bar
    // holds. Six significant digits: 1234567 shows as 1.23457e+06.
    ui->MaxZ->setText(QString::number(ui->CBar->zmax, 'g', 6));
    ui->MinZ->setText(QString::number(ui->CBar->zmin, 'g', 6));
}

// Defined here because unique_ptr needs the complete Ui::cBarCtrl to delete it, and the header
// only forward-declares that type.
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
    // Unlike setRange, this shows the argument itself, not the bar's zmax.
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
    // Goes straight to the bar; the CType spin box is not set here and keeps its own value.
    ui->CBar->newCBarType(t);
}
