/*
 * Draws the closed combo box through the widget style, blanking the text in the paint option, not
 * in the items.
 */
#include "ColorMapBox.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

ColorMapBox::ColorMapBox(QWidget *parent) : QComboBox(parent)
{
}

void ColorMapBox::paintEvent(QPaintEvent *)
{
    QStylePainter p(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    opt.currentText.clear();
    p.drawComplexControl(QStyle::CC_ComboBox, opt);
    p.drawControl(QStyle::CE_ComboBoxLabel, opt);
}
