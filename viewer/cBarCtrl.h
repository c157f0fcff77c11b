#ifndef QVOREX_CBARCTRL_H
#define QVOREX_CBARCTRL_H

#include <QFrame>

#include <memory>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QAbstractButton;
class QPushButton;
class cBar;
namespace Ui {
class cBarCtrl;
}

// The colour bar panel: the bar with its range labels and the colour-type spin box, and below them the
// contrast controls: the scale (passed to the bar), the range mode with its two percentages (read by the
// viewer, which picks each image's range) and the button that saves the picture. Every slot passes
// through to the bar; the labels show the limits handed in.
class cBarCtrl : public QFrame
{
    Q_OBJECT

public:
    explicit cBarCtrl(QWidget *parent = nullptr);
    ~cBarCtrl() override;

    cBar *bar() const;

    // The range choice: a DisplayRange::Mode and the two percentages of Percentile.
    int rangeMode() const;
    double rangeLow() const;
    double rangeHigh() const;

    // The contrast controls, for the viewer to listen to.
    QComboBox *rangeModeBox() const;
    QComboBox *scaleBox() const;
    QComboBox *colorMapBox() const;
    QDoubleSpinBox *rangeLowBox() const;
    QDoubleSpinBox *rangeHighBox() const;
    QPushButton *savePictureButton() const;
    QPushButton *saveDataButton() const;
    // "Sat.": the viewer draws the saturated pixels over the picture while it is on.
    QCheckBox *markSaturatedBox() const;
    // "Histogram", beside "Max.": opens and closes the histogram window, checked while it is open.
    QAbstractButton *histogramButton() const;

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
    // Both limits at once (a new image's range); the labels show the range the bar then holds.
    void setRange(double min, double max);

private:
    void updatePercentRow();
    void addColorMapList();
    void addHistogramButton();

    std::unique_ptr<Ui::cBarCtrl> ui;
};

#endif
