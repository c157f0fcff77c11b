#ifndef QVOREX_COLORMAPBOX_H
#define QVOREX_COLORMAPBOX_H

#include <QComboBox>

// The list of colour maps beside the "Color Type" number: open, every map's swatch and name; closed,
// the chosen map's swatch only, since the number beside it says which one it is and a name cut to the
// box's width would read as another number.
class ColorMapBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ColorMapBox(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *e) override;
};

#endif
