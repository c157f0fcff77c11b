#ifndef QVOREX_PATTERNWINDOW_H
#define QVOREX_PATTERNWINDOW_H

#include "Calibrant.h"
#include "LiveIntegration.h"

#include <QString>
#include <QWidget>

#include <memory>

namespace Ui {
class PatternWindow;
}

// A viewer's 1D pattern window: the geometry and correction files, the integration options, the
// pattern view with a calibrant's rings, and "Save patterns". It owns the viewer's live integration,
// which goes on while the window is hidden, so that patterns are saved all the same.
class PatternWindow : public QWidget
{
    Q_OBJECT

public:
    // Starts from the configured defaults (geometry, corrections, options, save patterns, rings).
    explicit PatternWindow(QWidget *parent = nullptr);
    ~PatternWindow() override;

    LiveIntegration *integration() { return m_integration; }
    // The mask to draw over the viewer's picture ("Show mask" on and a mask loaded), or null.
    const PixelArrayFile *shownMask() const;
    // The corrections and state as one line, for the viewer's window.
    QString summary() const;

public slots:
    void loadGeometry0();
    bool loadGeometry(const QString &path);
    bool loadCorrection(int kind, const QString &path);
    void chooseCorrection(int kind);
    void clearCorrections0();
    void showPattern(const Pattern &pattern, const QString &name);

signals:
    void Log(QString msg);
    void summaryChanged(const QString &text);
    // "Show mask" or the mask itself changed: the viewer draws its picture again.
    void maskShownChanged();

private:
    void optionsEdited();
    void calibrantChosen();
    void updateRings();
    void updateTexts();

    std::unique_ptr<Ui::PatternWindow> ui;
    LiveIntegration *m_integration;
    Calibrant m_calibrant;
    bool m_hasCalibrant = false;
    QString m_lastName;
};

#endif
