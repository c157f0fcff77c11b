#ifndef QVOREX_PANELRIG_H
#define QVOREX_PANELRIG_H

#include "FakeDetector.h"
#include "aVorex.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTimer>

// A panel connected to an in-test detector server, with everything the panel emits recorded in
// order as text ("resExpTime(true,100)", "newBusy(false)", "newState(11:1|1|2|...)").
class PanelRig
{
public:
    PanelRig();

    FakeDetector det;
    aVorex panel;
    QStringList events;

    // Connects both ports, swallows the connect sequence and answers its status query; false when
    // that did not happen.
    bool start();
    // Everything written on the command port since the last call (made certain by a marker
    // command that the panel writes last).
    QByteArray sent();
    // Writes the reply bytes and a marker line after them; true once the panel has handled both.
    bool replyAndWait(const QByteArray &bytes);
    QString logText() const;
    QTimer *timer() const;
    // One poll step, as if the timer had fired.
    void poll();
    // One poll step; the interval the timer was re-armed with (then stopped), or -1 if not re-armed.
    int pollOnce();
    QStringList takeEvents();

    template<class T> T *w(const char *name) const { return panel.findChild<T *>(QLatin1String(name)); }

    // Command lines as the panel writes them.
    static QByteArray frames(const QList<QByteArray> &commands);
    static QByteArray connectSequence();
    // A whole image file: a padded text header, then little-endian pixels in a fixed pattern.
    static QByteArray image(int width, int height, const QByteArray &dataType, const QByteArray &created,
                            int headerBytes = 512, int seed = 1);

private:
    int marks = 0;
};

#endif
