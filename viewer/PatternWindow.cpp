/*
 * Keeps the pattern window's controls and a LiveIntegration object in step: the configured
 * defaults fill both, and later edits are written to the integration. The integration holds the
 * geometry, corrections and options; updateRings() and updateTexts() read them back from it, so
 * they must run after a change has been handed over. Finished patterns arrive through patternReady
 * at showPattern(). The calibrant is kept in the window itself, and m_calibrant counts only while
 * m_hasCalibrant is true.
 */
#include "PatternWindow.h"

#include "IntegrationSettings.h"
#include "ui_PatternWindow.h"

#include <QFileDialog>
#include <QFileInfo>

#include <cmath>

// The integration is created as a child of the window, so Qt deletes it with the window.
PatternWindow::PatternWindow(QWidget *parent)
    : QWidget(parent, Qt::Window), ui(std::make_unique<Ui::PatternWindow>()), m_integration(new LiveIntegration(this))
{
    ui->setupUi(this);
    // Each entry carries its enum value as item data, so findData() below and optionsEdited() do
    // not depend on the order of the entries.
    for (RadialUnit::Kind k : {RadialUnit::TwoThetaDeg, RadialUnit::QNm, RadialUnit::QA, RadialUnit::RMm})
        ui->Unit->addItem(RadialUnit(k).name(), int(k));
    ui->Split->addItem(QStringLiteral("bbox"), int(IntegrationOptions::Split::BBox));
    ui->Split->addItem(QStringLiteral("none"), int(IntegrationOptions::Split::None));
    ui->Calibrant->addItem(tr("none"));
    ui->Calibrant->addItems(Calibrant::names());
    ui->Calibrant->addItem(tr("from file…"));

    const IntegrationSettings s = IntegrationSettings::defaults();
    ui->Unit->setCurrentIndex(ui->Unit->findData(int(s.options.unit.kind())));
    ui->Bins->setValue(s.options.bins);
    ui->Split->setCurrentIndex(ui->Split->findData(int(s.options.split)));
    ui->SolidAngle->setChecked(s.options.solidAngle);
    ui->Polarization->setChecked(s.options.polarization);
    if (s.options.polarization)
        ui->PolarizationFactor->setValue(s.options.polarizationFactor);
    ui->SavePatterns->setChecked(s.savePatterns);
    m_integration->setSavePatterns(s.savePatterns);
    m_integration->setOptions(s.options);
    QString error;
    if (!s.poniFile.isEmpty())
        loadGeometry(s.poniFile);
    // The index is passed on as the Corrections::Kind, so this order must match that enum's: mask,
    // dark, flat.
    const QString files[3] = {s.maskFile, s.darkFile, s.flatFile};
    for (int k = 0; k < 3; ++k)
        if (!files[k].isEmpty())
            loadCorrection(k, files[k]);
    if (!s.calibrant.isEmpty()) {
        if (m_calibrant.load(s.calibrant, &error)) {
            m_hasCalibrant = true;
            const int i = ui->Calibrant->findText(m_calibrant.name, Qt::MatchFixedString);
            if (i >= 0) {
                ui->Calibrant->setCurrentIndex(i);
            } else {
                // Goes in just before "from file…", which calibrantChosen() recognises by its
                // being last. With 6 entries the name lands at index 5 and the count becomes 7, so
                // count - 2 selects it.
                ui->Calibrant->insertItem(ui->Calibrant->count() - 1, QFileInfo(s.calibrant).fileName());
                ui->Calibrant->setCurrentIndex(ui->Calibrant->count() - 2);
            }
        } else {
            emit Log(tr("Calibrant %1: %2").arg(s.calibrant, error));
        }
    }

    // Connected only once the defaults are in the widgets: otherwise the first setCurrentIndex()
    // could run optionsEdited(), which would overwrite the configured options from controls not
    // filled yet.
    connect(ui->LoadGeometry, &QPushButton::clicked, this, &PatternWindow::loadGeometry0);
    connect(ui->LoadMask, &QPushButton::clicked, this, [this] { chooseCorrection(Corrections::Mask); });
    connect(ui->LoadDark, &QPushButton::clicked, this, [this] { chooseCorrection(Corrections::Dark); });
    connect(ui->LoadFlat, &QPushButton::clicked, this, [this] { chooseCorrection(Corrections::Flat); });
    connect(ui->ClearCorrections, &QPushButton::clicked, this, &PatternWindow::clearCorrections0);
    connect(ui->SavePatterns, &QCheckBox::toggled, this, [this](bool on) {
        m_integration->setSavePatterns(on);
        updateTexts();
    });
    connect(ui->Unit, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PatternWindow::optionsEdited);
    connect(ui->Split, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &PatternWindow::optionsEdited);
    // editingFinished comes on Enter or loss of focus, so a half-typed number, such as the 1 of
    // 1000, is not applied.
    connect(ui->Bins, &QSpinBox::editingFinished, this, &PatternWindow::optionsEdited);
    connect(ui->SolidAngle, &QCheckBox::toggled, this, &PatternWindow::optionsEdited);
    connect(ui->Polarization, &QCheckBox::toggled, this, &PatternWindow::optionsEdited);
    connect(ui->PolarizationFactor, &QDoubleSpinBox::editingFinished, this, &PatternWindow::optionsEdited);
    connect(ui->LogScale, &QCheckBox::toggled, ui->Pattern, &PatternView::setLogScale);
    connect(ui->ShowMask, &QCheckBox::toggled, this, &PatternWindow::maskShownChanged);
    // activated is sent for the user's choice only, so the setCurrentIndex() calls in
    // calibrantChosen() do not start it again.
    connect(ui->Calibrant, QOverload<int>::of(&QComboBox::activated), this, &PatternWindow::calibrantChosen);
    connect(m_integration, &LiveIntegration::patternReady, this, &PatternWindow::showPattern);
    connect(m_integration, &LiveIntegration::stateChanged, this, &PatternWindow::updateTexts);
    connect(m_integration, &LiveIntegration::Log, this, &PatternWindow::Log);
    updateRings();
    updateTexts();
}

// Defined here, where Ui::PatternWindow is complete, because the unique_ptr needs the full type to
// delete it.
PatternWindow::~PatternWindow() = default;

// The pointer is borrowed from the integration's corrections: ask for it again after
// maskShownChanged instead of keeping it, as loading or clearing may release the image.
const PixelArrayFile *PatternWindow::shownMask() const
{
    const auto &mask = m_integration->corrections().image(Corrections::Mask);
    return ui->ShowMask->isChecked() && mask ? mask.get() : nullptr;
}

void PatternWindow::loadGeometry0()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Load geometry"), QString(),
                                                      tr("Geometry files (*.poni);;All files (*)"));
    if (!path.isEmpty())
        loadGeometry(path);
}

bool PatternWindow::loadGeometry(const QString &path)
{
    QString error;
    // On failure the return comes before updateTexts(), which would replace the error in State
    // with the ordinary state text.
    if (!m_integration->loadGeometry(path, &error)) {
        emit Log(tr("Geometry not loaded: %1").arg(error));
        ui->State->setText(tr("Geometry not loaded: %1").arg(error));
        return false;
    }
    emit Log(tr("Geometry loaded from %1").arg(path));
    updateRings();
    updateTexts();
    return true;
}

void PatternWindow::chooseCorrection(int kind)
{
    const QString what = kind == Corrections::Mask ? tr("Load mask") : kind == Corrections::Dark ? tr("Load dark image")
                                                                                                  : tr("Load flat image");
    const QString path = QFileDialog::getOpenFileName(this, what, QString(),
                                                      tr("Images (*.img *.npy *.tif *.tiff);;All files (*)"));
    if (!path.isEmpty())
        loadCorrection(kind, path);
}

bool PatternWindow::loadCorrection(int kind, const QString &path)
{
    QString error;
    if (!m_integration->loadCorrection(Corrections::Kind(kind), path, &error)) {
        emit Log(tr("Correction image not loaded: %1").arg(error));
        ui->State->setText(tr("Correction image not loaded: %1").arg(error));
        return false;
    }
    updateTexts();
    // Sent after the integration has taken the mask, so a receiver that calls shownMask() gets the
    // new one.
    if (kind == Corrections::Mask)
        emit maskShownChanged();
    return true;
}

void PatternWindow::clearCorrections0()
{
    m_integration->setCorrections(Corrections());
    updateTexts();
    emit maskShownChanged();
}

void PatternWindow::optionsEdited()
{
    // Starts from the options in use, so a field without a control here keeps its value; the
    // others are all reread, whichever control changed.
    IntegrationOptions o = m_integration->options();
    o.unit = RadialUnit(RadialUnit::Kind(ui->Unit->currentData().toInt()));
    o.split = IntegrationOptions::Split(ui->Split->currentData().toInt());
    o.bins = ui->Bins->value();
    o.solidAngle = ui->SolidAngle->isChecked();
    o.polarization = ui->Polarization->isChecked();
    o.polarizationFactor = ui->PolarizationFactor->value();
    m_integration->setOptions(o);
    updateRings();
    updateTexts();
}

// Entry 0 is "none", the last one opens a file dialog, and those between are looked up by name.
// "none" clears only the flag; the old spacings stay in m_calibrant, unused.
void PatternWindow::calibrantChosen()
{
    const int i = ui->Calibrant->currentIndex();
    QString error;
    if (i == 0) {
        m_hasCalibrant = false;
    } else if (i == ui->Calibrant->count() - 1) {
        const QString path = QFileDialog::getOpenFileName(this, tr("Load d-spacings"), QString(),
                                                          tr("Text files (*.D *.txt *.dat);;All files (*)"));
        // Cancelling leaves error empty, as read() is not reached, so nothing is logged; a
        // cancelled dialog and a failed read both fall back to "none".
        if (path.isEmpty() || !m_calibrant.read(path, &error)) {
            if (!error.isEmpty())
                emit Log(tr("Calibrant %1: %2").arg(path, error));
            ui->Calibrant->setCurrentIndex(0);
            m_hasCalibrant = false;
        } else {
            m_hasCalibrant = true;
            ui->Calibrant->insertItem(ui->Calibrant->count() - 1, QFileInfo(path).fileName());
            ui->Calibrant->setCurrentIndex(ui->Calibrant->count() - 2);
        }
    } else if (Calibrant::byName(ui->Calibrant->currentText(), &m_calibrant)) {
        m_hasCalibrant = true;
    }
    updateRings();
}

// Without a calibrant or a geometry the list stays empty, which clears the rings drawn before.
void PatternWindow::updateRings()
{
    std::vector<double> positions;
    if (m_hasCalibrant && m_integration->hasGeometry()) {
        const PoniFile &g = m_integration->geometry().poni();
        for (double d : m_calibrant.dSpacings) {
            const double x = Calibrant::position(d, int(m_integration->options().unit.kind()), g.wavelength, g.distance);
            // By Bragg's law a spacing below half the wavelength has no diffraction angle, so not
            // every spacing need have a ring; positions that are not finite are left out.
            if (std::isfinite(x))
                positions.push_back(x);
        }
    }
    ui->Pattern->setRings(positions, m_hasCalibrant ? m_calibrant.name : QString());
}

void PatternWindow::showPattern(const Pattern &pattern, const QString &name)
{
    m_lastName = name;
    ui->Pattern->setPattern(pattern);
    updateTexts();
}

QString PatternWindow::summary() const
{
    if (!m_integration->hasGeometry())
        return tr("1D pattern: no geometry");
    return tr("1D pattern: %1; corrections: %2").arg(m_integration->state(), m_integration->correctionsText());
}

// Rebuilds every text from the current state, so it may be called after any change. It also
// replaces a load error left in State, and emits summaryChanged even when the text is the same.
void PatternWindow::updateTexts()
{
    const bool has = m_integration->hasGeometry();
    const QString poni = has ? m_integration->geometry().poni().path : QString();
    ui->GeometryName->setText(has ? QFileInfo(poni).fileName() : tr("No geometry"));
    ui->GeometryName->setToolTip(poni);
    ui->CorrectionsOn->setText(tr("Corrections: %1").arg(m_integration->correctionsText()));
    QString state = m_integration->state();
    if (!m_lastName.isEmpty())
        state += tr(" — last pattern: %1").arg(m_lastName);
    if (m_integration->savePatterns())
        state += tr(" — patterns saved beside the images");
    ui->State->setText(state);
    ui->Pattern->setEmptyText(has ? tr("No pattern yet") : tr("Load a geometry (PONI file) to see the 1D pattern"));
    emit summaryChanged(summary());
}
