#include "GVBase.h"

#include "DisplayRange.h"
#include "DisplaySource.h"
#include "FreshPages.h"
#include "ImgExport.h"
#include "GView.h"
#include "HistogramWindow.h"
#include "Corrections.h"
#include "LiveIntegration.h"
#include "MaskOverlay.h"
#include "PatternWindow.h"
#include "MouseC.h"
#include "Parallel.h"
#include "PictureRenderer.h"
#include "PositiveRange.h"
#include "ProcessPanel.h"
#include "ProfilePlot.h"
#include "ReadoutArea.h"
#include "SaturationOverlay.h"
#include "ViewNavigation.h"
#include "ViewerDrop.h"
#include "ViewerKeys.h"
#include "ViewerLayout.h"
#include "ViewerSettings.h"
#include "cBar.h"
#include "cBarCtrl.h"
#include "ui_GVBase.h"

#include <QGridLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineF>
#include <QMessageBox>
#include <QWheelEvent>
#include <QStylePainter>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {

QString g6(double v)
{
    // Six significant digits, with an exponent once the number needs more: 1234.5 stays as it is,
    // 1234567 becomes 1.23457e+06.
    return QString::number(v, 'g', 6);
}

} // namespace

GVBase::GVBase(QWidget *parent) : QFrame(parent), ui(std::make_unique<Ui::GVBase>())
{
    ui->setupUi(this);
    ProcessPanel::apply(*ui, ProcessPanel::stationDefaults());
    ViewerLayout::arrange(ui.get(), this);
    // Beside the output choices' title, which every viewer shows (the received images' viewer hides its
    // file list), in a row that is there anyway so that the window gets no taller.
    auto *patternButton = new QPushButton(tr("&1D Pattern"), this);
    patternButton->setObjectName(QStringLiteral("ShowPattern"));
    if (auto *outputs = qobject_cast<QGridLayout *>(ui->frame_4->layout())) {
        outputs->removeWidget(ui->label_SelectOutput);
        outputs->addWidget(ui->label_SelectOutput, 0, 0);
        outputs->addWidget(patternButton, 0, 1);
    } else {
        ui->frame_4->layout()->addWidget(patternButton);
    }

    lineBar = std::make_unique<cBar>();
    lineBar->newCBarType(12);

    dialogDir = QDir::currentPath();

    connectControls();
    sizeReadouts();

    patternWindow = new PatternWindow(this);
    connect(patternButton, &QPushButton::clicked, patternWindow, [this] {
        patternWindow->show();
        patternWindow->raise();
    });
    connect(patternWindow, &PatternWindow::Log, this, &GVBase::Log);
    // The mask applies in the viewer or no longer: statistics, range and picture again.
    connect(patternWindow, &PatternWindow::maskShownChanged, this, [this] {
        for (StatsMemo &m : memo)
            m.valid = false;
        if (shown)
            applyRangeChoice(false);
        paintImage();
        repaintViewer();
        if (shown && ui->ProcessData->isChecked())
            reProcess();
        histogramWindow->valuesChanged();
    });

    histogramWindow = new HistogramWindow(this, ui->CBarC->bar(), ui->CBarC->histogramButton(), [this] {
        // The values the range is taken from: the masked pixels left out while the mask applies here.
        const size_t n = size_t(std::max(imageWidth, 0)) * size_t(std::max(imageHeight, 0));
        if (!shown || n == 0 || data.orig.values.size() < n)
            return HistogramWindow::Values{};
        const ImgPlane *m = maskedOrig();
        return HistogramWindow::Values{m ? m->values.data() : data.orig.values.data(), n, dataGeneration};
    });

    analysis.setJobSource([this](AnalysisWorker::Job &job) { return makeJob(job); });
    connect(&analysis, &AnalysisWorker::finished, this, &GVBase::analysisFinished);

    // The processing panel waits for "Processed" and "Show Proc Ops.".
    showProcOps(ui->ShowProcOps->isChecked());
    enableProcessData();
    ViewerLayout::fitToScreen(ui.get(), this);
    ViewerSettings::attach(this);
    ViewerDrop::attach(this);
}

GVBase::~GVBase()
{
    ViewerSettings::detach(this);
    ViewerDrop::detach(this);
    // A field that has the focus finishes its edit as it goes, which would load a file or run the
    // analysis in a viewer half taken down: the controls say nothing more to it.
    for (QObject *child : findChildren<QObject *>())
        QObject::disconnect(child, nullptr, this, nullptr);
    delete dialog.data();
    // The pattern window goes after the image it may still be copying.
    patternWindow->integration()->waitForInput();
}

void GVBase::sizeReadouts()
{
    // Each read-out keeps room for its widest value (positions within images of up to 9999 pixels a side,
    // 32-bit counts, six significant digits), so that neighbours never run into it and the columns do
    // not move as the numbers change their width.
    const struct
    {
        QLabel *label;
        const char *widest;
    } readouts[] = {
        {ui->MPos, "(-8888, -8888)"},
        {ui->PInt, "-8.88888e+88"},
        {ui->IntegReg, "(8888, 8888)-(8888, 8888)"},
        {ui->IntegInt, "-8.88888e+88"},
        {ui->IntegAvr, "4294967295.0"},
        {ui->MinInRegion, "-4294967295"},
        {ui->MaxInRegion, "-4294967295"},
        {ui->MeasureLine, "(-8888.8, -8888.8)-(-8888.8, -8888.8)"},
        {ui->MeasureLength, "88888.8"},
    };
    for (const auto &r : readouts) {
        const QFontMetrics fm(r.label->font());
        // Frame and margin lie on both sides of the text, and 4 pixels are spare: a text 100 wide
        // with a frame of 1 and a margin of 2 needs 100 + 2 + 4 + 4 = 110.
        const int need = fm.horizontalAdvance(QLatin1String(r.widest)) + 2 * r.label->frameWidth()
                         + 2 * r.label->margin() + 4;
        // Only ever raised: a larger minimum already set on the label stays.
        r.label->setMinimumWidth(std::max(r.label->minimumWidth(), need));
    }
}

void GVBase::connectControls()
{
    Ui::GVBase *u = ui.get();

    connect(u->MView, &GView::draw, this, &GVBase::mDraw);
    connect(u->MView, &GView::mmove, this, &GVBase::mMmove);
    connect(u->MView, &GView::mpress, this, &GVBase::mMpress);
    connect(u->MView, &GView::mrelease, this, &GVBase::mMrelease);
    connect(u->MView, &GView::wheel, this, &GVBase::wheelZoom);
    ViewerKeys::install(this, [this] { savePictureAs(); });
    connect(u->HView, &GView::draw, this, &GVBase::hDraw);
    connect(u->VView, &GView::draw, this, &GVBase::vDraw);
    connect(u->ValView, &GView::draw, this, &GVBase::valDraw);

    for (QAbstractButton *b : {static_cast<QAbstractButton *>(u->InvV), static_cast<QAbstractButton *>(u->InvH),
                               static_cast<QAbstractButton *>(u->FitScreen)})
        connect(b, &QAbstractButton::toggled, this, [this] { repaintViewer(); });
    connect(u->CBarC, &cBarCtrl::newScale, this, &GVBase::paintImage);
    // The range mode applies at once to the image shown; the percentages when Percentile is chosen.
    connect(u->CBarC->rangeModeBox(), QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &GVBase::rangeChoiceChanged);
    for (QDoubleSpinBox *b : {u->CBarC->rangeLowBox(), u->CBarC->rangeHighBox()})
        connect(b, &QDoubleSpinBox::editingFinished, this, [this] {
            if (ui->CBarC->rangeMode() == DisplayRange::Percentile)
                rangeChoiceChanged();
        });
    // Another scale may take another range (the logarithmic one counts positive pixels only).
    connect(u->CBarC->scaleBox(), QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &GVBase::rangeChoiceChanged);
    connect(u->CBarC->savePictureButton(), &QPushButton::clicked, this, &GVBase::savePictureAs);
    connect(u->CBarC->markSaturatedBox(), &QCheckBox::toggled, this, &GVBase::paintImage);
    connect(u->CBarC->saveDataButton(), &QPushButton::clicked, this, &GVBase::saveDataAs);
    connect(u->ResetZB, &QPushButton::clicked, this, &GVBase::resetZ);
    connect(u->KeepALine, &QPushButton::clicked, this, &GVBase::keepALine);
    connect(u->RemoveALine, &QPushButton::clicked, this, &GVBase::removeALine);
    connect(u->SelectALine, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { repaintViewer(); });
    for (QAbstractButton *b : {u->HLinFI, u->HLinSR, u->HLinPR, u->HLbwMM, u->HLbwZM})
        connect(b, &QAbstractButton::clicked, this, [this] { repaintViewer(); });

    connect(u->ProcessData, &QAbstractButton::toggled, this, &GVBase::reProcess);
    connect(u->ProcessData, &QAbstractButton::toggled, this, &GVBase::enableProcessData);
    connect(u->ShowProcOps, &QAbstractButton::toggled, this, &GVBase::showProcOps);

    // Processing fields: each change runs the chain again.
    connect(u->ALevel, QOverload<int>::of(&QSpinBox::valueChanged), this, &GVBase::reProcess);
    for (QLineEdit *e : {u->SmoothRange, u->BackGRange, u->SmoothRange2, u->SubtractFactor, u->Threshold})
        connect(e, &QLineEdit::editingFinished, this, &GVBase::reProcess);
    // An exclusive pair toggles both buttons on a change; one of them is enough to hear it once.
    connect(u->SubDfromA, &QAbstractButton::toggled, this, &GVBase::reProcess);
    connect(u->GroupNo, QOverload<int>::of(&QSpinBox::valueChanged), this, &GVBase::reProcess);

    // Output choices: a plane choice only renders; "Show a Group" needs the run that picks the group.
    for (QAbstractButton *b : {static_cast<QAbstractButton *>(u->ShowOriginal),
                               static_cast<QAbstractButton *>(u->ShowSmoothed),
                               static_cast<QAbstractButton *>(u->ShowAreaMin),
                               static_cast<QAbstractButton *>(u->ShowSmoothed2),
                               static_cast<QAbstractButton *>(u->ShowSubtracted)})
        connect(b, &QAbstractButton::toggled, this, [this](bool on) {
            if (on)
                paintImage();
        });
    connect(u->ShowAGroup, &QAbstractButton::toggled, this, [this](bool on) {
        if (on)
            reProcess();
    });
    connect(u->ShowGOrigC, &QAbstractButton::toggled, this, &GVBase::paintImage);
    connect(u->MaskBackground, &QAbstractButton::toggled, this, &GVBase::paintImage);
    connect(u->ShowSumUpA, &QAbstractButton::toggled, this, &GVBase::paintImage);
    connect(u->ShowObject, &QAbstractButton::toggled, this, &GVBase::paintImage);

    // Object search.
    connect(u->FindARing, &QAbstractButton::toggled, this, &GVBase::selectedProcessType);
    connect(u->SOinSelectedBox, &QAbstractButton::toggled, this, &GVBase::reProcess);
    connect(u->SumOrigSubSm2, &QAbstractButton::toggled, this, &GVBase::reProcess);
    connect(u->ObjectFitMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &GVBase::reProcess);
    connect(u->ThresholdMode, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        ProcessPanel::thresholdModeChanged(*ui);
        reProcess();
    });
    connect(u->NoiseK, &QLineEdit::editingFinished, this, &GVBase::reProcess);
    // The thickness takes effect at the next run; editing it only repaints.
    connect(u->ObjectThickness, &QLineEdit::editingFinished, this, [this] { repaintViewer(); });

    connect(&data, &ImgData::newGroupNum, this, &GVBase::setNewGroupNum);

    // File list.
    connect(u->Load, &QPushButton::clicked, this, [this] {
        openFileDialog();
        clearPaths();
    });
    connect(u->Add, &QPushButton::clicked, this, &GVBase::openFileDialog);
    connect(u->First, &QPushButton::clicked, this, &GVBase::first);
    connect(u->Prev10, &QPushButton::clicked, this, &GVBase::prev10);
    connect(u->Prev, &QPushButton::clicked, this, &GVBase::prev);
    connect(u->Next, &QPushButton::clicked, this, &GVBase::next);
    connect(u->Next10, &QPushButton::clicked, this, &GVBase::next10);
    connect(u->End, &QPushButton::clicked, this, &GVBase::end);
    connect(u->NthFile, &QLineEdit::editingFinished, this, &GVBase::nthFile);
    connect(u->Sweep, &QPushButton::clicked, this, &GVBase::sweep);
    connect(u->StopSweep, &QPushButton::clicked, this, &GVBase::stopSweep);
    connect(this, &GVBase::doSweep, this, &GVBase::sweep);
}

void GVBase::applyStationDefaults()
{
    ProcessPanel::apply(*ui, ProcessPanel::stationDefaults());
}

ImgData &GVBase::imgData()
{
    analysis.waitForInput();
    patternWindow->integration()->waitForInput();
    data.settle();
    origFacts = PlaneFacts();
    ++dataGeneration;
    // Results written through it are the caller's, not a failed search's.
    data.ringFound = data.spotFound = true;
    return data;
}

cBar *GVBase::colorBar() const
{
    return ui->CBarC->bar();
}

void GVBase::repaintViewer()
{
    update();
    repaintViews();
}

void GVBase::repaintViews()
{
    ui->MView->update();
    ui->HView->update();
    ui->VView->update();
    ui->ValView->update();
}

// ---- image intake ----

void GVBase::prepareFor(int w, int h)
{
    if (w <= 0 || h <= 0 || int64_t(w) * h > INT32_MAX || (w == preparedWidth && h == preparedHeight))
        return;
    const size_t count = size_t(w) * size_t(h);
    if (data.orig.values.capacity() >= count && pict.width() == w && pict.height() == h)
        return;
    preparedWidth = w;
    preparedHeight = h;
    // Mapped in one go here, so that the memory is in place when the GUI thread converts into it.
    preparing = Parallel::async([count, w, h] {
        Prepared p;
        p.values.reserve(count);
        FreshPages::map(p.values.data(), qint64(count * sizeof(double)));
        p.values.resize(count);
        p.pict = QImage(w, h, QImage::Format_RGB32);
        FreshPages::map(p.pict.bits(), p.pict.sizeInBytes());
        p.pict.fill(0);
        return p;
    });
}

// Buffers made ahead for an image of count pixels replace those too small for it.
void GVBase::takePrepared(size_t count)
{
    if (!preparing.valid())
        return;
    Prepared p = preparing.get();
    const bool sameSize = int64_t(preparedWidth) * preparedHeight == int64_t(count);
    preparedWidth = preparedHeight = 0;
    if (!sameSize)
        return;
    if (data.orig.values.capacity() < count)
        data.orig.values.swap(p.values);
    if (pict.width() != imageWidth || pict.height() != imageHeight)
        pict.swap(p.pict);
}

void GVBase::setImage(RawImg *img)
{
    if (!img)
        return;
    // A run still copying A reads the buffer that the conversion below may reuse.
    analysis.waitForInput();
    patternWindow->integration()->waitForInput();
    imageWidth = img->width;
    imageHeight = img->height;
    shown = false;
    takePrepared(size_t(std::max(imageWidth, 0)) * size_t(std::max(imageHeight, 0)));

    double mn = 0, mx = 0;
    // The pixels are converted straight over the previous image in A's own buffer (no run reads it
    // any more: the worker has its copy), and the derived planes are cleared without being written:
    // at the detector's rate each image-sized pass counts, and one image-sized buffer is all A needs.
    std::vector<double> values;
    values.swap(data.orig.values);
    img->pixelValuesInto(values, mn, mx);
    const size_t converted = values.size();
    data.takeImage(values, std::max(imageWidth, 0), std::max(imageHeight, 0));
    ++dataGeneration;
    ++shownImage;
    shownFile = files.isEmpty() ? -1 : files.currentIndex;
    const int64_t expected = int64_t(imageWidth) * int64_t(imageHeight);
    // Whole numbers let the region sums run on several lanes with the same result.
    origFacts.integers = img->integerPixels();
    extent = FiniteExtent{mn, mx, 0, true};
    if (!origFacts.integers && imageWidth > 0 && imageHeight > 0 && int64_t(converted) >= expected) {
        // Float pixels may be NaN or infinite: the range is that of the finite ones.
        extent = DisplayRange::finiteExtent(data.orig.values.data(), size_t(expected));
        mn = extent.min;
        mx = extent.max;
    }
    const int64_t nonFinite = extent.nonFinite;
    origFacts.lowest = mn;
    origFacts.highest = mx;
    // The range just taken spares the processing a read of A for its plan.
    BoxFilter::Facts known;
    known.known = true;
    known.largest = std::max(std::abs(mn), std::abs(mx));
    known.whole = origFacts.integers;
    data.setOrigFacts(known);

    if (imageWidth > 0 && imageHeight > 0 && int64_t(converted) >= expected) {
        // The header is kept for "Save Data As…"; the pixels are written back from A when asked for, so
        // that no image-sized copy is made per image.
        shownHeader = img->buffer.left(std::max(img->headerBytes, 0));
        imageMin = mn;
        imageMax = mx;
        if (nonFinite > 0)
            emit Log(tr("%1 of %2 pixels are not finite (NaN or infinite): they are left out of the range and "
                        "the region statistics and drawn in the first colour.")
                         .arg(qlonglong(nonFinite))
                         .arg(qlonglong(expected)));
        // The run below renders once at its end; the range update would otherwise render once more.
        renderDeferred = true;
        applyRangeChoice(true);
        renderDeferred = false;
        hadImage = true;
        shown = true;
        histogramWindow->valuesChanged();
        // The 1D pattern is made on other threads from a copy made there (waited for before A changes);
        // the name is the server's file name.
        patternWindow->integration()->submit(data.orig.values.data(), imageWidth, imageHeight,
                                             img->headerValue(QStringLiteral("FILENAME="), QString()).trimmed());
        reProcess();
    } else {
        emit Log(tr("Data Size %1 is less than expected %2 (%3x%4) : DataType = %5")
                     .arg(qulonglong(converted))
                     .arg(qlonglong(expected))
                     .arg(imageWidth)
                     .arg(imageHeight)
                     .arg(img->dataType));
    }
}

void GVBase::applyRangeChoice(bool newImage)
{
    cBarCtrl *c = ui->CBarC;
    const int mode = c->rangeMode();
    // The logarithmic scale starts at the image's smallest positive value where the low limit is not
    // above 0; each image has its own.
    const size_t pixels = size_t(std::max(imageWidth, 0)) * size_t(std::max(imageHeight, 0));
    if (c->bar()->scale == cBar::Logarithmic && pixels > 0 && data.orig.values.size() >= pixels)
        c->bar()->setSmallestPositive(PositiveRange::positiveExtent(data.orig.values.data(), pixels).min);
    // Hold keeps what the bar shows; a viewer that never had an image has no range worth keeping.
    if (mode == DisplayRange::Hold && (!newImage || hadImage))
        return;
    double lo = imageMin, hi = imageMax;
    if (mode == DisplayRange::Percentile) {
        const size_t n = size_t(std::max(imageWidth, 0)) * size_t(std::max(imageHeight, 0));
        if (data.orig.values.size() >= n && n > 0) {
            double plo = 0, phi = 0;
            // Masked pixels (the 1D pattern's mask, when it applies here) are NaN in their plane: left out.
            const ImgPlane *maskedPlane = maskedOrig();
            const double *v = maskedPlane ? maskedPlane->values.data() : data.orig.values.data();
            const bool whole = origFacts.integers && !maskedPlane;
            // The logarithmic scale counts the positive pixels only: zero-valued gaps have no logarithm.
            const bool found = c->bar()->scale == cBar::Logarithmic
                                   ? positiveRange.percentiles(displayRange, v, n, whole, c->rangeLow(),
                                                               c->rangeHigh(), plo, phi)
                                   : displayRange.percentiles(v, n, maskedPlane ? masked.extent() : extent, whole,
                                                              c->rangeLow(), c->rangeHigh(), plo, phi);
            if (found) {
                lo = plo;
                hi = phi;
            }
        }
    }
    c->setRange(lo, hi);
}

void GVBase::rangeChoiceChanged()
{
    // Before the first complete image there is no extent to apply; setImage() reads the mode and
    // percentages itself when one arrives.
    if (shown)
        applyRangeChoice(false);
}

bool GVBase::savePicture(const QString &path)
{
    // What the main view shows: the picture through zoom and mirroring, with its overlays.
    const QImage shot = ui->MView->grab().toImage();
    // The format is named, so the file is a PNG whatever suffix the path carries.
    const bool ok = !shot.isNull() && shot.save(path, "PNG");
    emit Log(ok ? tr("Picture saved to %1").arg(QDir::toNativeSeparators(path))
                : tr("Could not save the picture to %1").arg(QDir::toNativeSeparators(path)));
    return ok;
}

bool GVBase::saveData(const QString &path, bool npy)
{
    QString error;
    bool ok = false;
    const size_t n = size_t(std::max(imageWidth, 0)) * size_t(std::max(imageHeight, 0));
    if (!shown || data.orig.values.size() < n) {
        error = tr("no image is shown");
    } else {
        // The image as it came: its header, and the pixels of A in the header's type (every pixel type
        // converts to double and back without loss).
        RawImg img;
        img.append(shownHeader);
        img.parseHeader();
        // Little-endian words built in a vector first: the bytes of a QByteArray sized at run time are
        // not known to the compiler to be there, and it warns on every write into them.
        const bool half = img.pixelBytes == 2;
        const double *v = data.orig.values.data();
        // The header's type decides, not the values: a float image may hold whole numbers only.
        const bool floats = img.dataType.contains(QLatin1String("float"));
        QByteArray pixels;
        if (half) {
            std::vector<quint16> words(n);
            for (size_t i = 0; i < n; ++i)
                words[i] = qToLittleEndian<quint16>(quint16(v[i]));
            pixels = QByteArray(reinterpret_cast<const char *>(words.data()), int(n * 2));
        } else {
            std::vector<quint32> words(n);
            for (size_t i = 0; i < n; ++i) {
                quint32 bits;
                if (floats) {
                    const float f = float(v[i]);
                    std::memcpy(&bits, &f, sizeof bits);
                } else {
                    bits = quint32(v[i]);
                }
                words[i] = qToLittleEndian<quint32>(bits);
            }
            pixels = QByteArray(reinterpret_cast<const char *>(words.data()), int(n * 4));
        }
        img.append(pixels);
        const auto format = ImgExport::formatForPath(path, npy ? ImgExport::Format::Npy : ImgExport::Format::Tiff);
        ok = ImgExport::write(img, path, format, &error);
    }
    emit Log(ok ? tr("Data saved to %1").arg(QDir::toNativeSeparators(path))
                : tr("Could not save the data to %1: %2").arg(QDir::toNativeSeparators(path), error));
    return ok;
}

void GVBase::saveDataAs()
{
    const QString tiff = tr("TIFF Image (*.tif *.tiff)"), npy = tr("NumPy Array (*.npy)"), h5 = tr("HDF5 / NeXus (*.h5)");
    QString chosen;
    QString path = QFileDialog::getSaveFileName(this, tr("Save Data As"), dataDir(), tiff + QStringLiteral(";;") + npy + QStringLiteral(";;") + h5,
                                                &chosen);
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool asNpy = suffix == QLatin1String("npy") || (suffix.isEmpty() && chosen == npy);
    if (suffix.isEmpty())
        path += asNpy ? QStringLiteral(".npy") : chosen == h5 ? QStringLiteral(".h5") : QStringLiteral(".tif");
    warnIfFailed(tr("Save Data As"), [&] { return saveData(path, asNpy); });
}

// A save the user asked for that fails says so in a dialog, not only in the log.
void GVBase::warnIfFailed(const QString &title, const std::function<bool()> &save)
{
    QString said;
    const QMetaObject::Connection c = connect(this, &GVBase::Log, this, [&said](const QString &m) { said = m; });
    const bool ok = save();
    disconnect(c);
    if (!ok)
        QMessageBox::warning(this, title, said);
}

void GVBase::savePictureAs()
{
    QString path = QFileDialog::getSaveFileName(this, tr("Save Picture"), dataDir(), tr("PNG Image (*.png)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    warnIfFailed(tr("Save Picture"), [&] { return savePicture(path); });
}

// The dialog exists only while it is open: a file dialog watches its folder, and a data folder gains
// a file with every image, each change re-read and sorted on the GUI thread.
void GVBase::openFileDialog()
{
    // An open dialog is brought forward again instead of opening a second one. After a closed one
    // has been deleted the guarded pointer is null, and a new dialog is made.
    if (!dialog) {
        dialog = new QFileDialog(nullptr, QString(), dialogDir, QString());
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setNameFilters({tr("Image File (*.img)"), tr("Any (*)")});
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
        connect(dialog, &QFileDialog::filesSelected, this, &GVBase::loadImgs);
        connect(dialog, &QDialog::finished, this, [this] {
            // The folder outlives the dialog this way, so the next one opens where the user left
            // off.
            dialogDir = dialog->directory().absolutePath();
            // This runs inside the dialog's own signal, so deleting it at once would destroy the
            // sender in the middle of its call. deleteLater() waits for the event loop.
            dialog->deleteLater();
        });
    }
    dialog->show();
    dialog->raise();
}

void GVBase::setDataDir(const QDir &dir)
{
    // Both places are set: an open dialog moves to the folder now, and the remembered one serves
    // the next dialog.
    dialogDir = dir.absolutePath();
    if (dialog)
        dialog->setDirectory(dialogDir);
}

QString GVBase::dataDir() const
{
    // While a dialog is open the user may have browsed elsewhere, and dialogDir catches up only
    // when it closes; so the open dialog is asked first.
    return dialog ? dialog->directory().absolutePath() : dialogDir;
}

// ---- analysis ----

void GVBase::showProcOps(bool f)
{
    // The window makes room for the panel, or gives it back, and stays on its screen.
    ViewerLayout::showSidePanel(this, ui->Process, f);
}

void GVBase::enableProcessData()
{
    ui->Process->setEnabled(ui->ProcessData->isChecked());
}

void GVBase::selectedProcessType()
{
    reProcess();
}

void GVBase::setNewGroupNum(int num)
{
    // Lowering the maximum below the value lowers the value too, which asks for one more run.
    ui->GroupNo->setMaximum(num);
}

void GVBase::reProcess()
{
    const int w = data.width, h = data.height;
    if (!shown || w < 1 || h < 1 || data.orig.values.size() < size_t(w) * size_t(h))
        return;
    if (!ui->ProcessData->isChecked()) {
        paintImage();
        return;
    }
    // Small images are analysed inside this call; larger ones on the worker, and a new image is shown
    // at once without what its run will add.
    analysis.request();
    if (analysis.pending() && !resultsShown())
        paintImage();
}

// The image shown and the controls' values at the moment its run starts.
bool GVBase::makeJob(AnalysisWorker::Job &job)
{
    const int w = data.width, h = data.height;
    if (!shown || !ui->ProcessData->isChecked() || w < 1 || h < 1
        || data.orig.values.size() < size_t(w) * size_t(h))
        return false;
    job.image = shownImage;
    job.values = data.orig.values.data();
    job.width = w;
    job.height = h;
    job.settings = ProcessPanel::settings(*ui);
    job.box = SearchRect{region.x, region.y, region.w, region.h};
    job.ring = ObjectTrack{lastRingFit, lastRingT};
    job.spot = ObjectTrack{lastSpotFit, lastSpotT};
    // The range just taken spares the first box mean a read of A for its plan.
    job.origFacts.known = true;
    job.origFacts.largest = std::max(std::abs(origFacts.lowest), std::abs(origFacts.highest));
    job.origFacts.whole = origFacts.integers;
    job.spotFit = data.spot;
    job.spotPoints = data.spotPoints;
    job.spotSum = data.spotSum;
    job.spotFound = data.spotFound;
    // The 1D pattern's mask, when it applies here: its pixels take no part in the analysis either.
    if (const PixelArrayFile *m = patternWindow ? patternWindow->shownMask() : nullptr)
        if (m->width == w && m->height == h)
            job.excluded = std::shared_ptr<const std::vector<float>>(
                patternWindow->integration()->corrections().image(Corrections::Mask), &m->values);
    runFile = shownFile;
    runTrackResets = trackResets;
    AnalysisWorker::lendPlanes(data, analysis.state());
    return true;
}

void GVBase::analysisFinished(quint64 image)
{
    const AnalysisWorker::Outcome &out = analysis.outcome();
    if (!out.completed)
        return;
    const ImgData &run = analysis.state();
    // The objects followed next time, unless a region drawn meanwhile asks to start from it.
    if (runTrackResets == trackResets) {
        lastRingFit = out.ring.last;
        lastRingT = out.ring.thickness;
        lastSpotFit = out.spot.last;
        lastSpotT = out.spot.thickness;
    }
    published = Published{image, run.ringSum, run.spotSum, run.ringFound, run.spotFound};
    if (runFile >= 0 && size_t(runFile) < values.size()) {
        values[size_t(runFile)] = out.run.found ? out.run.sum : std::numeric_limits<double>::quiet_NaN();
        visited[size_t(runFile)] = true;
    }

    // Read-outs, labelled with the image they belong to.
    ProcessPanel::show(*ui, out.run, out.settings);
    const QString of = tr("Found in image %1")
                           .arg(runFile >= 0 && runFile < files.size()
                                    ? QFileInfo(files.paths.at(runFile)).fileName()
                                    : QString::number(image));
    for (QWidget *w : {static_cast<QWidget *>(ui->ObjectPositionAndSize), static_cast<QWidget *>(ui->ObjectVal),
                       static_cast<QWidget *>(ui->ProcTime)})
        w->setToolTip(of);
    QLabel *const times[] = {ui->PTimeS1, ui->PTimeAMin, ui->PTimeS2, ui->PTimeSUB,
                             ui->PTimeThr, ui->PTimeFRing, ui->ProcTime};
    for (int i = 0; i < 7; ++i)
        times[i]->setText(QString::number(out.run.ms[i]));

    // The planes, groups and object go to the image shown only if they are its own.
    if (image == shownImage) {
        AnalysisWorker::takeResults(analysis.state(), data);
        resultsImage = image;
        // Lowering the maximum below the value lowers the value too, which asks for one more run.
        setNewGroupNum(int(data.groupTable.size()));
        const int k = ui->GroupNo->value();
        if (k >= 0 && size_t(k) < data.groupTable.size()) {
            group = int(data.groupTable[size_t(k)].x);
            ui->NumberOfGroup->setText(QString::number(qlonglong(data.groupTable[size_t(k)].z)));
        } else {
            group = 0;
            ui->NumberOfGroup->setText(QStringLiteral("0"));
        }
        overlaysOnly = true;
        paintImage();
        overlaysOnly = false;
    }
    emit analysed(image);
}

// ---- rendering ----

DisplaySource GVBase::displaySource() const
{
    DisplaySource s;
    s.width = imageWidth;
    s.height = imageHeight;
    s.plane = &data.orig;
    if (!ui->ProcessData->isChecked() || ui->ShowOriginal->isChecked())
        return s;
    // While the image's run is under way its planes are not there yet: the image itself is shown.
    if (analysis.pending() && (!resultsShown() || data.dropped(data.smoothed)))
        return s;
    if (ui->ShowSmoothed->isChecked())
        s.plane = &data.smoothed;
    else if (ui->ShowAreaMin->isChecked())
        s.plane = &data.areaMin;
    else if (ui->ShowSmoothed2->isChecked())
        s.plane = &data.smoothed2;
    else if (ui->ShowSubtracted->isChecked())
        s.plane = &data.subtracted;
    else if (ui->ShowAGroup->isChecked()) {
        s.group = true;
        s.labels = &data.labels;
        s.groupLabel = group;
        s.flat = ui->ShowGBinC->isChecked();
        s.flatValue = imageMin + (imageMax - imageMin) * 2 / 3;
    }
    return s;
}

double GVBase::displayedValue(int x, int y) const
{
    return displaySource().value(x, y);
}

void GVBase::paintImage()
{
    if (renderDeferred)
        return;
    const DisplaySource source = displaySource();
    const bool masked = ui->MaskBackground->isChecked();
    // The detector mask of the 1D pattern, when "Show mask" is on there.
    const PixelArrayFile *patternMask = patternWindow ? patternWindow->shownMask() : nullptr;
    const bool plain = source.plane == &data.orig && !source.group && !masked && !patternMask
                       && !ui->CBarC->markSaturatedBox()->isChecked();
    // When an image's run has finished and the picture still holds the colours of that image as the
    // last rendering left them (nothing drawn over them), only the run's overlays are drawn: the
    // colours would come out the same.
    if (!(overlaysOnly && plain && plainOf == shownImage && plainAt == renders))
        PictureRenderer::render(pict, source, masked ? &data.mask : nullptr, *colorBar());
    geom.initIfNeeded(pict.width(), pict.height());
    if (patternMask)
        MaskOverlay::paint(pict, *patternMask);
    const bool saturated = ui->CBarC->markSaturatedBox()->isChecked() && shown;
    if (saturated) {
        RawImg header;
        header.append(shownHeader);
        header.parseHeader();
        const double level = SaturationOverlay::level(header.pixelBytes, header.dataType.contains(QLatin1String("float")),
                                                      ProcessPanel::stationDefaults().saturation);
        SaturationOverlay::paint(pict, data.orig, level);
    }
    bool overlaid = false;
    // Only an image's own run draws over it.
    if (ui->ProcessData->isChecked() && resultsShown()) {
        if (ui->ShowObject->isChecked()) {
            if (ui->FindARing->isChecked())
                PictureRenderer::drawObject(pict, data.ring, data.ringPoints);
            else if (ui->FindASpot->isChecked())
                PictureRenderer::drawObject(pict, data.spot, data.spotPoints);
            overlaid = true;
        }
        if (ui->ShowSumUpA->isChecked()) {
            PictureRenderer::greyOutside(pict, data.sumUpArea);
            overlaid = true;
        }
    }
    ++renders;
    plainOf = plain && !overlaid ? shownImage : 0;
    plainAt = renders;
    if (isHidden())
        show();
    // Only the picture and what is drawn from it changed: the views, not the controls around them.
    repaintViews();
}

// ---- main view ----

PixelPos GVBase::pixelUnder(int vx, int vy) const
{
    return ::pixelUnder(coord, vx, vy);
}

void GVBase::drawSides(QStylePainter *p, PixelPos a, PixelPos b) const
{
    // The corners are image pixels converted through the current mapping, so the frame stays on
    // the same pixels when the zoom changes. They may come in any order, since all four sides are
    // drawn between them.
    const double ax = coord.toScreenX(a.x), ay = coord.toScreenY(a.y);
    const double bx = coord.toScreenX(b.x), by = coord.toScreenY(b.y);
    const QLineF sides[4] = {QLineF(ax, ay, bx, ay), QLineF(bx, ay, bx, by), QLineF(bx, by, ax, by),
                             QLineF(ax, by, ax, ay)};
    p->drawLines(sides, 4);
}

const ImgPlane *GVBase::maskedOrig() const
{
    const PixelArrayFile *mask = patternWindow ? patternWindow->shownMask() : nullptr;
    return mask ? masked.get(data.orig, dataGeneration, *mask) : nullptr;
}

RegionStats GVBase::cachedStats(const RectD &rect) const
{
    for (const StatsMemo &m : memo)
        if (m.valid && m.generation == dataGeneration && m.rect == rect)
            return m.stats;
    StatsMemo &m = memo[memoNext];
    memoNext = (memoNext + 1) % 2;
    m.rect = rect;
    m.generation = dataGeneration;
    const ImgPlane *maskedPlane = maskedOrig();
    m.stats = maskedPlane ? ::regionStats(*maskedPlane, rect) : ::regionStats(data.orig, rect, origFacts);
    m.valid = true;
    return m.stats;
}

void GVBase::regionStats(const RectD &rect, double &min, double &max, double &sum, double &count) const
{
    const RegionStats s = cachedStats(rect);
    min = s.min;
    max = s.max;
    sum = s.sum;
    count = double(s.count);
}

double GVBase::currentValue() const
{
    // An object that was not found has no value: NaN, which the bus answers with its refusal.
    if (ui->ProcessData->isChecked()) {
        // Until the shown image's run has finished, the value is the last one analysed.
        const bool own = resultsShown() || published.image == 0;
        if (ui->FindARing->isChecked())
            return (own ? data.ringFound : published.ringFound) ? (own ? data.ringSum : published.ringSum)
                                                                 : std::numeric_limits<double>::quiet_NaN();
        if (ui->FindASpot->isChecked())
            return (own ? data.spotFound : published.spotFound) ? (own ? data.spotSum : published.spotSum)
                                                                 : std::numeric_limits<double>::quiet_NaN();
        return 0;
    }
    if (ui->RectRegion->isChecked())
        return cachedStats(region).sum;
    return cachedStats(geom.shownRegion).sum;
}

uint64_t GVBase::valueImage() const
{
    return resultsShown() ? shownImage : published.image;
}

void GVBase::mDraw(QStylePainter *p, MouseC *m)
{
    if (!shown)
        return;
    // A processed value is recorded by its run, for the file it belongs to; until then the value is
    // another image's.
    const bool processed = ui->ProcessData->isChecked();
    if ((!processed || resultsShown()) && files.currentIndex >= 0 && size_t(files.currentIndex) < values.size()) {
        values[size_t(files.currentIndex)] = currentValue();
        visited[size_t(files.currentIndex)] = true;
    }

    const int W = ui->MView->width();
    const int H = ui->MView->height();
    // A clip equal to the view hides nothing but puts thin lines on the raster engine's fast path.
    p->setClipRect(p->window());
    const RectD &r = geom.shownRegion;
    const Placement pl = placeRegion(r, W, H, ui->FitScreen->isChecked(), ui->InvH->isChecked(),
                                     ui->InvV->isChecked());
    target = pl.target;
    p->scale(pl.sx, pl.sy);
    p->drawImage(QRectF(pl.draw.x, pl.draw.y, pl.draw.w, pl.draw.h), pict, QRectF(r.x, r.y, r.w, r.h));
    p->scale(pl.sx, pl.sy);
    applyPlacement(pl, coord);

    p->setPen(crossColor);
    p->drawLine(m->x, 0, m->x, H);
    p->drawLine(0, m->y, W, m->y);

    // Zoom rectangle, or the shown area, and the statistics read-outs. The shown area is the whole
    // pixels of the region that "Disp Area" sums, none outside the image, whatever the window's size,
    // mirroring or margins; a statistics region that is drawn shows its own.
    const RectD shownPixels = pixelsInsideImage(geom.shownRegion, imageWidth, imageHeight);
    PixelPos shownA, shownB;
    cornersOf(shownPixels, shownA, shownB);
    const bool zoomShown = zoomPending || zoomDragging;
    PixelPos a = shownA, b = shownB;
    if (zoomPending) {
        a = zoomStart;
        b = zoomEnd;
        p->setPen(zoomColor);
    } else if (zoomDragging) {
        a = zoomStart;
        b = pixelUnder(m->x, m->y);
        p->setPen(zoomColor);
    }
    drawSides(p, a, b);
    const RectD zoomRect{double(std::min(a.x, b.x)), double(std::min(a.y, b.y)), std::fabs(double(b.x) - a.x),
                         std::fabs(double(b.y) - a.y)};

    // Statistics region.
    const bool regionShown = regionDefined || regionDragging;
    a = shownA;
    b = shownB;
    if (regionDefined) {
        a = regionStart;
        b = regionEnd;
        p->setPen(regionColor);
    } else if (regionDragging) {
        a = regionStart;
        b = pixelUnder(m->x, m->y);
        p->setPen(regionColor);
    }
    drawSides(p, a, b);
    region = RectD{double(std::min(a.x, b.x)), double(std::min(a.y, b.y)), std::fabs(double(b.x) - a.x),
                   std::fabs(double(b.y) - a.y)};

    const RectD statsRect = zoomShown ? pixelsInsideImage(zoomRect, imageWidth, imageHeight)
                            : regionShown ? pixelsInsideImage(region, imageWidth, imageHeight)
                                          : shownPixels;
    PixelPos s0, s1;
    cornersOf(statsRect, s0, s1);
    const RegionStats s = cachedStats(statsRect);
    ui->IntegReg->setText(QStringLiteral("(%1, %2)-(%3, %4)").arg(s0.x).arg(s0.y).arg(s1.x).arg(s1.y));
    ui->IntegInt->setText(g6(s.sum));
    ui->IntegAvr->setText(s.count > 0 ? QString::number(s.sum / double(s.count), 'f', 1) : QStringLiteral("0"));
    ui->MinInRegion->setText(QString::number(s.min, 'f', 0));
    ui->MaxInRegion->setText(QString::number(s.max, 'f', 0));

    // Measurement line.
    if (lineDragging || lineDefined) {
        p->setPen(lineColor);
        const int sx = truncToInt(coord.toScreenX(lineStart.x));
        const int sy = truncToInt(coord.toScreenY(lineStart.y));
        int ex = m->x, ey = m->y;
        if (!lineDragging) {
            ex = truncToInt(coord.toScreenX(lineEnd.x));
            ey = truncToInt(coord.toScreenY(lineEnd.y));
        }
        p->drawLine(sx, sy, ex, ey);
        const double dx0 = coord.toDataX(sx), dy0 = coord.toDataY(sy);
        const double dx1 = coord.toDataX(ex), dy1 = coord.toDataY(ey);
        ui->MeasureLine->setText(QStringLiteral("(%1, %2)-(%3, %4)")
                                     .arg(QString::number(dx0, 'f', 1), QString::number(dy0, 'f', 1),
                                          QString::number(dx1, 'f', 1), QString::number(dy1, 'f', 1)));
        ui->MeasureLength->setText(QString::number(std::hypot(dx1 - dx0, dy1 - dy0), 'f', 1));
    }

    ui->HView->update();
    ui->VView->update();
    ui->ValView->update();

    // A sweep moves on once the file's value is recorded: with processing, when its run has finished.
    if (files.sweeping && !(processed && analysis.pending())) {
        if (files.sweepGoesOn(FileList::fieldNumber(ui->SweepTo->text())))
            emit doSweep();
        else
            files.sweeping = false;
    }
}

void GVBase::mMmove(MouseC *m)
{
    if (!shown)
        return;
    if (panning) {
        // The image follows the pointer: the point grabbed stays under it.
        geom.shownRegion = ViewNavigation::panBy(panRegion, -(m->x - panFromX) * panPerPixelX,
                                                 -(m->y - panFromY) * panPerPixelY, pict.width(), pict.height());
        repaintViews();
    }
    const PixelPos px = pixelUnder(m->x, m->y);
    ui->MPos->setText(QStringLiteral("(%1, %2)").arg(px.x).arg(px.y));
    if (px.x >= 0 && px.x < imageWidth && px.y >= 0 && px.y < imageHeight)
        ui->PInt->setText(g6(displayedValue(px.x, px.y)));
}

void GVBase::mMpress(MouseC *m)
{
    if (!shown)
        return;
    regionDragging = lineDragging = zoomDragging = false;
    if (m->modifiers == Qt::NoModifier) {
        zoomPending = false;
        lineDefined = false;
        if (m->button == Qt::LeftButton) {
            zoomStart = pixelUnder(m->pressX, m->pressY);
            zoomDragging = true;
        } else if (m->button == Qt::RightButton) {
            lineStart = pixelUnder(m->pressX, m->pressY);
            lineDragging = true;
        } else if (m->button == Qt::MiddleButton) {
            panning = true;
            panFromX = m->pressX;
            panFromY = m->pressY;
            panRegion = geom.shownRegion;
            // Signed: a mirrored axis pans the other way round on the screen.
            panPerPixelX = coord.toDataX(1) - coord.toDataX(0);
            panPerPixelY = coord.toDataY(1) - coord.toDataY(0);
        }
    } else if (m->modifiers == Qt::ShiftModifier) {
        regionDefined = false;
        if (m->button == Qt::LeftButton) {
            regionStart = pixelUnder(m->pressX, m->pressY);
            regionDragging = true;
        }
    }
}

void GVBase::mMrelease(MouseC *m)
{
    panning = false;
    if (!shown)
        return;
    if (zoomDragging) {
        zoomDragging = false;
        if (m->releaseX == m->pressX && m->releaseY == m->pressY) {
            resetZ();
        } else {
            zoomPending = true;
            zoomEnd = pixelUnder(m->releaseX, m->releaseY);
            zoom();
        }
    }
    if (regionDragging) {
        regionDragging = false;
        if (coord.toDataX(m->releaseX) == regionStart.x && coord.toDataY(m->releaseY) == regionStart.y) {
            regionDefined = false;
            region = RectD{};
            regionEnd = regionStart;
        } else {
            regionDefined = true;
            regionEnd = pixelUnder(m->releaseX, m->releaseY);
            // The search below takes the box just drawn, not the one of the last paint.
            region = RectD{double(std::min(regionStart.x, regionEnd.x)), double(std::min(regionStart.y, regionEnd.y)),
                           std::fabs(double(regionEnd.x) - regionStart.x), std::fabs(double(regionEnd.y) - regionStart.y)};
        }
        // A region drawn by hand is where the next ring search starts, not near the last ring.
        lastRingT = -1;
        ++trackResets;
        reProcess();
    }
    if (lineDragging) {
        lineDragging = false;
        if (!(coord.toDataX(m->releaseX) == lineStart.x && coord.toDataY(m->releaseY) == lineStart.y)) {
            lineEnd = pixelUnder(m->releaseX, m->releaseY);
            lineDefined = true;
        }
    }
}

void GVBase::zoomBy(double factor, double px, double py)
{
    if (!shown)
        return;
    geom.shownRegion = ViewNavigation::zoomAbout(geom.shownRegion, factor, px, py, pict.width(), pict.height());
    repaintViewer();
}

void GVBase::zoomStep(int steps)
{
    const RectD &r = geom.shownRegion;
    zoomBy(std::pow(ViewNavigation::StepFactor, steps), r.x + r.w / 2, r.y + r.h / 2);
}

void GVBase::wheelZoom(QWheelEvent *e)
{
    // A notch is 120; touch pads send less at a time.
    const double notches = e->angleDelta().y() / 120.0;
    if (notches == 0)
        return;
    zoomBy(std::pow(ViewNavigation::StepFactor, notches), coord.toDataX(e->position().x()),
           coord.toDataY(e->position().y()));
}

void GVBase::zoom()
{
    if (!zoomPending)
        return;
    zoomPending = false;
    // A drag along one column or row spans nothing; the view keeps its region.
    geom.zoomIn(zoomStart, zoomEnd);
    repaintViewer();
}

void GVBase::resetZ()
{
    geom.zoomOut(pict.width(), pict.height());
    repaintViewer();
}

// ---- profiles and value view ----

ProfileState GVBase::profileState() const
{
    // A bundle for a single plot call. It holds pointers to the planes and to coord instead of
    // copies, so it must not be kept beyond the drawing it was made for.
    ProfileState s;
    s.imageShown = shown;
    s.smoothed2 = &data.smoothed2;
    s.subtracted = &data.subtracted;
    const RectD &r = geom.shownRegion;
    s.shownRegion = QRectF(r.x, r.y, r.w, r.h);
    s.targetRect = QRectF(target.x, target.y, target.w, target.h);
    s.mainCoord = &coord;
    s.pointerX = ui->MView->mouse()->x;
    s.pointerY = ui->MView->mouse()->y;
    s.imageMin = imageMin;
    s.imageMax = imageMax;
    s.imageWidth = imageWidth;
    s.imageHeight = imageHeight;
    // The source is built once and captured by value, so the plots can ask for many pixels without
    // the buttons being read again for each.
    s.displayedValue = [src = displaySource()](int x, int y) { return src.value(x, y); };
    // The full image is what remains when neither of the other two buttons is checked.
    s.halfSource = ui->HLinPR->isChecked()   ? ProfileCurves::HalfSource::Profile
                   : ui->HLinSR->isChecked() ? ProfileCurves::HalfSource::ShownRegion
                                             : ProfileCurves::HalfSource::FullImage;
    s.halfBetween = ui->HLbwZM->isChecked() ? ProfileCurves::HalfBetween::ZeroMax
                                            : ProfileCurves::HalfBetween::MinMax;
    s.invH = ui->InvH->isChecked();
    s.invV = ui->InvV->isChecked();
    return s;
}

void GVBase::hDraw(QStylePainter *p, MouseC *)
{
    if (shown)
        ProfilePlot::hDraw(p, ui->HView->size(), profileState(), hCoord);
}

void GVBase::vDraw(QStylePainter *p, MouseC *)
{
    if (shown)
        ProfilePlot::vDraw(p, ui->VView->size(), profileState(), vCoord);
}

void GVBase::valDraw(QStylePainter *p, MouseC *)
{
    if (!shown)
        return;
    ValueViewState s;
    s.imageShown = shown;
    // Kept in a local variable because the state holds only a pointer to it; it has to last until
    // valDraw() returns.
    const std::vector<double> existing = valuesThatExist();
    s.fileValues = &existing;
    s.keptLines = &kept;
    s.currentIndex = files.currentIndex;
    s.selectedLine = ui->SelectALine->value();
    s.lineColorBar = lineBar.get();
    ProfilePlot::valDraw(p, ui->ValView->size(), s, valCoord);
}

// Replaces the entries of files not yet drawn by NaN, so that they cannot be taken for a measured
// 0. Values 5, 0, 0 with only the first two visited give 5, 0, NaN.
std::vector<double> GVBase::valuesThatExist() const
{
    std::vector<double> v(values);
    for (size_t i = 0; i < v.size() && i < visited.size(); ++i)
        if (!visited[i])
            v[i] = std::numeric_limits<double>::quiet_NaN();
    return v;
}

void GVBase::keepALine()
{
    // A copy, so the kept line does not change when other files are loaded or the region moves.
    kept.push_back(valuesThatExist());
    // The spin box never leaves the kept lines' indices: at 0 with none kept, so that the next line
    // kept is the one selected.
    ui->SelectALine->setMaximum(std::max(0, int(kept.size()) - 1));
    repaintViewer();
}

void GVBase::removeALine()
{
    const int k = ui->SelectALine->value();
    // With no line kept the spin box stands at 0, which is no valid index either; the check covers
    // that case.
    if (k < 0 || size_t(k) >= kept.size())
        return;
    kept.erase(kept.begin() + k);
    // Lowering the maximum also moves a selection that pointed at the last line: with three lines
    // and index 2 removed, the maximum and the selection become 1.
    ui->SelectALine->setMaximum(std::max(0, int(kept.size()) - 1));
    repaintViewer();
}

// ---- file list ----

void GVBase::loadImgs(QStringList paths)
{
    files.paths.append(paths);
    ui->SweepTo->setText(QString::number(files.size()));
    files.currentIndex = 0;
    showOneImage();
    values.assign(size_t(std::max(files.size() - 1, 0)), 0.0);
    visited.assign(values.size(), false);
}

void GVBase::clearPaths()
{
    files.paths.clear();
}

void GVBase::showOneImage()
{
    // The steps move the index without looking at the list's end, so it is brought back here,
    // before any path is read. An empty list stops the load.
    if (!files.clamp())
        return;
    // This field counts from 0 and the counter from 1: the fifth of ten files shows 4 here and
    // 5/10 there. Setting the text does not emit editingFinished, so nthFile() is not called in
    // return.
    ui->NthFile->setText(QString::number(files.currentIndex));
    ui->LoadedFile->setText(files.currentPath());
    ui->FileNo->setText(files.counterText());
    updateTitle();
    // The labels already name the file at this point. If it cannot be read, the image shown before
    // stays, because setImage() is not reached.
    if (!raw.loadFile(files.currentPath())) {
        qDebug() << "data file is invalid.";
        return;
    }
    setImage(&raw);
}

void GVBase::first()
{
    if (files.isEmpty())
        return;
    files.toFirst();
    showOneImage();
}

void GVBase::prev10()
{
    if (files.isEmpty())
        return;
    // From index 3 this gives -7, which clamp() turns into 0, so the step ends at the first file.
    files.step(-10);
    showOneImage();
}

void GVBase::prev()
{
    if (files.isEmpty())
        return;
    files.step(-1);
    showOneImage();
}

void GVBase::nthFile()
{
    if (files.isEmpty())
        return;
    // The number typed is the index counted from 0. Text that is no number leads to the first
    // file, and a number that is too large to the last.
    files.toNth(FileList::fieldNumber(ui->NthFile->text()));
    showOneImage();
}

void GVBase::next()
{
    if (files.isEmpty())
        return;
    files.step(1);
    showOneImage();
}

void GVBase::next10()
{
    if (files.isEmpty())
        return;
    files.step(10);
    showOneImage();
}

void GVBase::end()
{
    if (files.isEmpty())
        return;
    files.toEnd();
    showOneImage();
}

void GVBase::sweep()
{
    if (files.isEmpty())
        return;
    // The step comes before the load, so a sweep begins with the file after the current one, and
    // the same function serves the button and each further step.
    files.step(1);
    files.sweeping = true;
    showOneImage();
}

void GVBase::stopSweep()
{
    // Looked at by the next drawing, which then asks for no further file; the image already loaded
    // stays.
    files.sweeping = false;
}

void GVBase::showFileSelect(bool f)
{
    ui->FileSelect->setVisible(f);
    // Without its file list a viewer shows what the detector delivers: its title says so.
    receivedImages = !f;
    updateTitle();
}

void GVBase::setShownName(const QString &name)
{
    shownName = name;
    updateTitle();
}

void GVBase::updateTitle()
{
    if (receivedImages && !shownName.isEmpty())
        setWindowTitle(tr("Vorex Image — received images — %1").arg(shownName));
    else if (receivedImages)
        setWindowTitle(tr("Vorex Image — received images"));
    else if (!files.isEmpty() && files.currentIndex >= 0 && files.currentIndex < files.size())
        setWindowTitle(tr("Vorex Image — %1").arg(QFileInfo(files.currentPath()).fileName()));
    else
        setWindowTitle(tr("Vorex Image"));
}
