#ifndef QVOREX_PROCESSPANEL_H
#define QVOREX_PROCESSPANEL_H

#include "ProcessRun.h"
#include "ProcessSettings.h"
#include "StationDefaults.h"

namespace Ui {
class GVBase;
}

// The viewer's processing panel as values: reads every control into the settings of a run, shows a
// run's outcome, and takes a station's defaults for the analysis choices.
class ProcessPanel
{
public:
    static ProcessSettings settings(const Ui::GVBase &ui);
    // The object read-outs and the threshold used (shown in its field in "k x noise" mode).
    static void show(Ui::GVBase &ui, const ProcessRun::Outcome &o, const ProcessSettings &s);
    // The threshold field is typed into only in "value" mode; in "k x noise" it shows what was used.
    static void thresholdModeChanged(Ui::GVBase &ui);

    // Defaults for the viewers created from now on, and the ones that exist (Body sets them from the
    // configuration file after the panel's viewer is made).
    static void setStationDefaults(const StationDefaults &d);
    static const StationDefaults &stationDefaults();
    static void apply(Ui::GVBase &ui, const StationDefaults &d);
};

#endif
