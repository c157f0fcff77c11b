#ifndef QVOREX_VIEWERSETTINGS_H
#define QVOREX_VIEWERSETTINGS_H

#include <QObject>
#include <QString>

class GVBase;
class QSettings;

// The view settings a viewer keeps between runs, one set per kind of viewer (the viewer of received
// images, and the file viewers): colour map, scale, range mode and percentages, Fit Screen and the
// mirroring, the processing controls, whether the histogram is open, the window's geometry and the last
// folder. They are read when a viewer is first shown and written when it is hidden; "Reset view
// settings" (the viewer's context menu) puts the defaults of a first run back. Off until the program
// turns it on, so that tests never touch the user's settings; the store is QSettings' of the
// organisation and application "qVorex".
class ViewerSettings : public QObject
{
    Q_OBJECT

public:
    // Turns remembering on for every viewer made from now on.
    static void enable(bool on = true);
    static bool enabled();

    // Attaches to a viewer (does nothing while remembering is off); detach, from the viewer's
    // destructor, writes what a viewer still shown holds and lets go of it.
    static void attach(GVBase *viewer);
    static void detach(GVBase *viewer);

    // The group a viewer's settings live in.
    static QString groupOf(const GVBase *viewer);

    static void save(GVBase *viewer);
    static void restore(GVBase *viewer);
    // Every control back to what the form gave it at construction, and the stored set removed.
    static void reset(GVBase *viewer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ViewerSettings(GVBase *viewer);
    GVBase *viewer;
    bool restored = false;
};

#endif
