#ifndef QVOREX_GVBASE_H
#define QVOREX_GVBASE_H

#include "AnalysisWorker.h"
#include "ChCoord.h"
#include "DisplayRange.h"
#include "FileList.h"
#include "MaskedPlane.h"
#include "ImgData.h"
#include "PositiveRange.h"
#include "RawImg.h"
#include "RegionStats.h"
#include "ViewGeometry.h"

#include <QColor>
#include <QDir>
#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

class DisplaySource;
class HistogramWindow;
class PatternWindow;
class MouseC;
struct ProfileState;
class QFileDialog;
class QLineEdit;
class QStylePainter;
class QWheelEvent;
class cBar;
namespace Ui {
class GVBase;
}

// The image viewer window: the main view with zoom, mirroring, cross-hair, region and measurement line,
// the profile and value views, the colour bar panel, the file list with stepping and sweep, and the
// processing panel that runs the analysis on every image.
class GVBase : public QFrame
{
    Q_OBJECT

public:
    explicit GVBase(QWidget *parent = nullptr);
    ~GVBase() override;

    // The one intake of an image, from the detector or from a file: checks its size, takes its range
    // into the colour bar, runs the analysis and renders.
    void setImage(RawImg *raw);
    // Makes the buffers for images of w x h on another thread while such an image is still arriving,
    // so that the first of them does not wait on the GUI thread for fresh memory (hundreds of
    // milliseconds for a 4096² image's when each page faults in by itself); setImage takes them over.
    // Nothing happens when they exist already.
    void prepareFor(int w, int h);
    void setDataDir(const QDir &dir);
    // Saves the main view as shown (colours, overlays, zoom) to a PNG file; logs the outcome.
    bool savePicture(const QString &path);
    // Saves the image shown, pixel values and header as they came, as TIFF or (npy) a NumPy .npy file;
    // logs the outcome.
    bool saveData(const QString &path, bool npy);
    QString dataDir() const;
    // What the viewer of received images shows (a saved file's name or a monitor image's time), for
    // its title.
    void setShownName(const QString &name);
    // The 1D pattern window, whose integration takes every image this viewer takes.
    PatternWindow *patterns() const { return patternWindow; }
    // The histogram window ("Histogram" beside "Max."), hidden until asked for.
    HistogramWindow *histogram() const { return histogramWindow; }

    // Zooms the shown region by factor (> 1 in) about the image point (px, py), which stays where it is
    // in the view; zoomStep by StepFactor^steps about the middle of the shown region. Neither changes
    // the zoom history that "Un Zoom" goes back through.
    void zoomBy(double factor, double px, double py);
    void zoomStep(int steps);

    // The value recorded per file and reported on the bus, by the choice under "Select Output".
    double currentValue() const;
    // The value shown at an image pixel (0 outside the image).
    double displayedValue(int x, int y) const;
    // Minimum, maximum, sum and count of the loaded values over a rectangle (0 outside the image).
    void regionStats(const RectD &rect, double &min, double &max, double &sum, double &count) const;

    // Read access for the owner and for tests.
    const QImage &picture() const { return pict; }
    const ZoomState &zoomState() const { return geom; }
    RectD targetRect() const { return target; }
    RectD regionRect() const { return region; }
    const ChCoord &mainCoord() const { return coord; }
    const FileList &fileList() const { return files; }
    const std::vector<double> &fileValues() const { return values; }
    const std::vector<std::vector<double>> &keptLines() const { return kept; }
    // The analysis state with every plane at the image size, as a new image leaves it: planes that the
    // intake only dropped get their zeros written here, so that callers may index them directly. The
    // caller may change the loaded values and the results through it, so nothing remembered about them
    // is kept, nor that the last search found nothing.
    ImgData &imgData();
    cBar *colorBar() const;
    cBar *lineColorBar() const { return lineBar.get(); }
    bool imageShown() const { return shown; }
    // The viewer of received images (no file list), as against a file viewer.
    bool showsReceivedImages() const { return receivedImages; }
    int selectedGroup() const { return group; }
    ObjectFit lastRing() const { return lastRingFit; }
    double lastRingThickness() const { return lastRingT; }
    ObjectFit lastSpot() const { return lastSpotFit; }
    double lastSpotThickness() const { return lastSpotT; }
    // Takes the station's defaults for the analysis choices (ProcessPanel::setStationDefaults).
    void applyStationDefaults();
    // Counts renderings of the picture, so that callers can tell a repaint from a re-render.
    uint64_t renderCount() const { return renders; }

    // The analysis runs beside the GUI thread: an image is shown at once, its overlay, object read-outs,
    // value and file value follow when its run has finished (`analysed`). Images are numbered as they
    // are taken (imageNumber: the shown one); valueImage is the image currentValue's processed value
    // comes from, the shown one once its run has finished, the last one analysed until then.
    bool analysing() const { return analysis.pending(); }
    uint64_t imageNumber() const { return shownImage; }
    uint64_t valueImage() const;
    // Images of at most this many pixels are analysed at once, inside setImage and reProcess.
    void setAnalysisInlineLimit(int64_t pixels) { analysis.setInlineLimit(pixels); }

signals:
    void Log(QString msg);
    void doSweep();
    // The run of image `image` has finished and its results are shown (when it is still the image
    // shown) or published as the latest value.
    void analysed(quint64 image);

public slots:
    void showProcOps(bool f);
    void selectedProcessType();
    void reProcess();
    void paintImage();
    void mDraw(QStylePainter *p, MouseC *m);
    void vDraw(QStylePainter *p, MouseC *m);
    void hDraw(QStylePainter *p, MouseC *m);
    void valDraw(QStylePainter *p, MouseC *m);
    void loadImgs(QStringList paths);
    void clearPaths();
    void first();
    void prev10();
    void prev();
    void nthFile();
    void next();
    void next10();
    void end();
    void sweep();
    void stopSweep();
    void showOneImage();
    void mMmove(MouseC *m);
    void mMpress(MouseC *m);
    void mMrelease(MouseC *m);
    void zoom();
    void resetZ();
    void keepALine();
    void removeALine();
    void enableProcessData();
    void setNewGroupNum(int num);
    void showFileSelect(bool f);

private:
    // The range mode or its percentages changed: the current image takes the new choice.
    void rangeChoiceChanged();
    void savePictureAs();
    void warnIfFailed(const QString &title, const std::function<bool()> &save);
    QString shownName;                    // the received image shown, for the title
    void saveDataAs();
    // Sets the colour bar's range by the chosen mode; with Hold only a first image sets one.
    void applyRangeChoice(bool newImage);
    void connectControls();
    void sizeReadouts();
    void updateTitle();
    // fileValues with NaN for the files not visited yet, which have no value.
    std::vector<double> valuesThatExist() const;
    bool makeJob(AnalysisWorker::Job &job);
    void analysisFinished(quint64 image);
    // The analysis results in `data` are those of the image shown.
    bool resultsShown() const { return resultsImage == shownImage; }
    DisplaySource displaySource() const;
    ProfileState profileState() const;
    PixelPos pixelUnder(int vx, int vy) const;
    void drawSides(QStylePainter *p, PixelPos a, PixelPos b) const;
    RegionStats cachedStats(const RectD &rect) const;
    void repaintViewer();
    void repaintViews();

    std::unique_ptr<Ui::GVBase> ui;
    PatternWindow *patternWindow = nullptr;  // a window of its own, owned as a child
    HistogramWindow *histogramWindow = nullptr;  // the same
    RawImg raw;                           // reads the files of the list
    ImgData data;                         // planes A to G, groups, found objects
    struct Prepared
    {
        std::vector<double> values;       // becomes A's buffer, which every image is converted into
        QImage pict;
    };
    std::future<Prepared> preparing;      // buffers being made for the size below
    int preparedWidth = 0;
    int preparedHeight = 0;
    void takePrepared(size_t count);
    std::unique_ptr<cBar> lineBar;        // hidden palette for the kept lines
    QPointer<QFileDialog> dialog;         // the viewer's own file dialog, only while it is open
    QString dialogDir;                    // where it opens
    void openFileDialog();

    // Image and picture.
    int imageWidth = 0;
    int imageHeight = 0;
    double imageMin = 0;
    double imageMax = 0;
    bool shown = false;                   // imageShown
    bool receivedImages = false;          // the detector's viewer (no file list): titled so
    bool hadImage = false;                // an image has been shown (and set the range) before
    QImage pict;                          // RGB32, imageWidth x imageHeight
    uint64_t renders = 0;
    uint64_t plainOf = 0;                 // pict holds only the colours of this image, as rendering `plainAt` left them
    uint64_t plainAt = 0;
    bool overlaysOnly = false;            // paintImage for a finished run: the colours may stay
    uint64_t dataGeneration = 0;          // bumps whenever the loaded values change
    PlaneFacts origFacts;                 // what the intake knows of the loaded values
    QByteArray shownHeader;               // header bytes of the image shown
    FiniteExtent extent;                  // range and count of NaN and infinities of the loaded values
    DisplayRange displayRange;            // the percentile search and its buffers
    PositiveRange positiveRange;          // the same over the positive pixels, for the logarithmic scale
    bool renderDeferred = false;          // the range update inside setImage renders nothing

    // Geometry.
    ZoomState geom;
    RectD target;                         // targetRect
    ChCoord coord;                        // main-view mapping of the last paint
    ChCoord hCoord;                       // the plots' own mappings
    ChCoord vCoord;
    ChCoord valCoord;

    // Middle-button pan: where it started, the region then, and image pixels per view pixel.
    bool panning = false;
    int panFromX = 0, panFromY = 0;
    RectD panRegion;
    double panPerPixelX = 0, panPerPixelY = 0;
    void wheelZoom(QWheelEvent *e);

    // Selections.
    PixelPos zoomStart, zoomEnd;
    bool zoomDragging = false, zoomPending = false;
    PixelPos lineStart, lineEnd;
    bool lineDragging = false, lineDefined = false;
    PixelPos regionStart, regionEnd;
    bool regionDragging = false, regionDefined = false;
    RectD region;                         // regionRect

    // Files.
    FileList files;
    std::vector<double> values;           // fileValues
    std::vector<bool> visited;            // a value has been recorded for the file
    std::vector<std::vector<double>> kept;   // keptLines

    // Analysis state kept by the viewer.
    int group = 0;                        // selectedGroup
    ObjectFit lastRingFit{0, 0, 0, 1};
    double lastRingT = -1;
    ObjectFit lastSpotFit{0, 0, 0, 1};
    double lastSpotT = -1;
    AnalysisWorker analysis;              // after `data`: its run may read A until it goes
    uint64_t shownImage = 0;              // number of the image taken last
    int shownFile = -1;                   // its index in the file list, -1 when not from the list
    uint64_t resultsImage = 0;            // the image whose analysis `data` holds
    int runFile = -1;                     // file index of the image under analysis
    uint64_t trackResets = 0;             // a drawn region restarts the object search
    uint64_t runTrackResets = 0;          // as it was when the run started
    struct Published
    {
        uint64_t image = 0;
        double ringSum = 0;
        double spotSum = 0;
        bool ringFound = true;
        bool spotFound = true;
    } published;                          // the latest finished run's integrals

    // Region statistics are asked for at every paint; the two rectangles of a paint are remembered so
    // that pointer moves over a large image do not sum it again.
    struct StatsMemo
    {
        RectD rect;
        uint64_t generation = 0;
        RegionStats stats;
        bool valid = false;
    };
    mutable StatsMemo memo[2];
    // The image with the 1D pattern's mask left out, while "Mask in viewer" is on (null otherwise).
    const ImgPlane *maskedOrig() const;
    mutable MaskedPlane masked;
    mutable int memoNext = 0;

    const QColor crossColor{255, 0, 255};
    const QColor zoomColor{0, 255, 200};
    const QColor regionColor{0, 255, 255};
    const QColor lineColor{0, 200, 255};
};

#endif
