/*
 * Translates between the viewer's processing controls and plain values. settings() reads the
 * widgets into a ProcessSettings for a run, and show() writes the run's outcome back. The station
 * defaults live in one shared object; setStationDefaults() replaces it and then tells the existing
 * viewers to apply their defaults.
 */
#include "ProcessPanel.h"

#include "GVBase.h"
#include "ui_GVBase.h"

#include <QApplication>
#include <QCoreApplication>

namespace {

// Text that is not a whole decimal number in int's range counts as 0: an empty field, "3.5" and
// "99999999999" all do.
int intOf(const QLineEdit *e)
{
    bool ok = false;
    const int v = e->text().trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

double doubleOf(const QLineEdit *e)
{
    bool ok = false;
    const double v = e->text().trimmed().toDouble(&ok);
    return ok ? v : 0.0;
}

QString g6(double v) { return QString::number(v, 'g', 6); }

// A local static is built on first use, so it is ready however early it is asked for.
StationDefaults &defaults()
{
    static StationDefaults d;
    return d;
}

} // namespace

ProcessSettings ProcessPanel::settings(const Ui::GVBase &ui)
{
    ProcessSettings s;
    s.level = ui.ALevel->value();
    s.smoothRange = intOf(ui.SmoothRange);
    s.backGRange = intOf(ui.BackGRange);
    s.smoothRange2 = intOf(ui.SmoothRange2);
    s.subtractFactor = doubleOf(ui.SubtractFactor);
    s.subtractFromSmoothed = !ui.SubDfromA->isChecked();
    // Index 1 is the noise mode here, in thresholdModeChanged() and in apply(), so the combo box's
    // entries must keep their order.
    s.thresholdMode = ui.ThresholdMode->currentIndex() == 1 ? ProcessSettings::ThresholdMode::Noise
                                                            : ProcessSettings::ThresholdMode::Value;
    s.threshold = doubleOf(ui.Threshold);
    s.noiseK = doubleOf(ui.NoiseK);
    s.object = ui.FindASpot->isChecked() ? ProcessSettings::Object::Spot : ProcessSettings::Object::Ring;
    s.inSelectedBox = ui.SOinSelectedBox->isChecked();
    s.thickness = doubleOf(ui.ObjectThickness);
    s.options.fit = ui.ObjectFitMode->currentIndex() == 1 ? ObjectOptions::Fit::Robust : ObjectOptions::Fit::ThreePoints;
    s.options.sum = ui.SumOrigSubBorder->isChecked() ? ObjectOptions::Sum::AMinusBorder : ObjectOptions::Sum::AMinusD;
    return s;
}

void ProcessPanel::show(Ui::GVBase &ui, const ProcessRun::Outcome &o, const ProcessSettings &s)
{
    // Four digits fit the field; the run used the value in full.
    if (s.thresholdMode == ProcessSettings::ThresholdMode::Noise)
        ui.Threshold->setText(QString::number(o.threshold, 'g', 4));
    if (o.found) {
        ui.ObjectPositionAndSize->setText(
            QStringLiteral("(%1, %2) : %3").arg(g6(o.object.x), g6(o.object.y), g6(o.object.r)));
        ui.ObjectVal->setText(g6(o.sum));
    } else {
        // The class is no QObject and has no tr(), so the "GVBase" translation context is named
        // outright.
        const QString none = QCoreApplication::translate("GVBase", "not found");
        ui.ObjectPositionAndSize->setText(none);
        ui.ObjectVal->setText(none);
    }
}

void ProcessPanel::thresholdModeChanged(Ui::GVBase &ui)
{
    ui.Threshold->setReadOnly(ui.ThresholdMode->currentIndex() == 1);
    ui.NoiseK->setEnabled(ui.ThresholdMode->currentIndex() == 1);
}

void ProcessPanel::apply(Ui::GVBase &ui, const StationDefaults &d)
{
    ui.ObjectFitMode->setCurrentIndex(d.fit == ObjectOptions::Fit::Robust ? 1 : 0);
    ui.ThresholdMode->setCurrentIndex(d.thresholdMode == ProcessSettings::ThresholdMode::Noise ? 1 : 0);
    ui.NoiseK->setText(g6(d.noiseK));
    if (d.sum == ObjectOptions::Sum::AMinusBorder)
        ui.SumOrigSubBorder->setChecked(true);
    else
        ui.SumOrigSubSm2->setChecked(true);
    // Called directly because setCurrentIndex() sends no change signal when the index stays the
    // same.
    thresholdModeChanged(ui);
}

void ProcessPanel::setStationDefaults(const StationDefaults &d)
{
    defaults() = d;
    // Without a QApplication, as in a program with only a QCoreApplication, there are no widgets
    // to update; the stored defaults are enough.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    for (QWidget *w : QApplication::allWidgets())
        if (GVBase *v = qobject_cast<GVBase *>(w))
            v->applyStationDefaults();
}

const StationDefaults &ProcessPanel::stationDefaults() { return defaults(); }
