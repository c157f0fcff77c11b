#include "ViewerLayout.h"

#include "FitScrollArea.h"
#include "FlowLayout.h"
#include "ScreenRoom.h"
#include "ui_GVBase.h"

#include <QGridLayout>
#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

namespace {

// Rows the file controls may take on a narrow window, and on a screen tall enough for more: one group
// of buttons a row.
constexpr int FileRows = 2;
constexpr int TallFileRows = 4;
constexpr int TallScreenHeight = 738;

// A title bar and borders that the window system adds around a window not yet framed.
const QSize FrameAllowance(12, 40);

const QScreen *screenOf(const QWidget *window)
{
    if (const QScreen *s = QGuiApplication::screenAt(window->frameGeometry().center()))
        return s;
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

QMargins marginsOf(const QWidget *w)
{
    const QRect f = w->frameGeometry(), g = w->geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

// What the window system adds around the window (nothing without a window manager); for a window not
// yet framed, what it added around another window of the program.
QMargins frameMargins(const QWidget *window)
{
    QMargins m = marginsOf(window);
    if (!m.isNull())
        return m;
    for (const QWidget *w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && !(m = marginsOf(w)).isNull())
            return m;
    return m;
}

QSize frameExtra(const QWidget *window)
{
    const QMargins m = frameMargins(window);
    return QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize minimumFrame(const QWidget *window)
{
    return window->minimumSize().expandedTo(window->minimumSizeHint()) + frameExtra(window);
}

QRect frameOf(const QWidget *window)
{
    return window->geometry().marginsAdded(frameMargins(window));
}

// Gives a window the frame `frame` (the window system's frame included): its inside goes where the
// window system then frames it as asked, framed already or not.
void setFrame(QWidget *window, const QRect &frame)
{
    if (frame == frameOf(window))
        return;
    window->setGeometry(frame.marginsRemoved(frameMargins(window)));
}

// The widget in the window's own layout that holds w (w itself, or the scroll area around it).
QWidget *holderIn(QWidget *window, QWidget *w)
{
    while (w->parentWidget() && w->parentWidget() != window)
        w = w->parentWidget();
    return w;
}

int columnSpacing(const QWidget *window)
{
    const QLayout *l = window->layout();
    if (!l)
        return 0;
    if (const auto *grid = qobject_cast<const QGridLayout *>(l))
        return std::max(0, grid->horizontalSpacing());
    return std::max(0, l->spacing());
}

// Brings a window back within its screen when its own layout makes it grow past the screen's edge
// (a longer text in a panel raises the window's minimum after it was placed).
class GrowthWatch : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Resize && watched->isWidgetType()) {
            auto *window = static_cast<QWidget *>(watched);
            const auto *resize = static_cast<QResizeEvent *>(event);
            const bool grewToMinimum = (resize->size().width() > resize->oldSize().width()
                                        && resize->size().width() == window->minimumWidth())
                                       || (resize->size().height() > resize->oldSize().height()
                                           && resize->size().height() == window->minimumHeight());
            if (window->isVisible() && grewToMinimum && resize->oldSize().isValid())
                if (const QScreen *s = screenOf(window); s && !s->availableGeometry().contains(frameOf(window)))
                    ViewerLayout::keepOnScreen(window);
        }
        return QObject::eventFilter(watched, event);
    }
};

// The left edge of the nearest other window of the program standing to the right of `frame`, beside it.
int reachOf(const QWidget *window, const QRect &frame)
{
    int reach = ScreenRoom::NoReach;
    for (const QWidget *w : QApplication::topLevelWidgets()) {
        if (w == window || !w->isVisible() || (w->windowFlags() & Qt::WindowType_Mask) != Qt::Window)
            continue;
        const QRect f = frameOf(w);
        if (f.left() > frame.right() && f.top() <= frame.bottom() && f.bottom() >= frame.top())
            reach = std::min(reach, f.left());
    }
    return reach;
}

const char *const PanelBefore = "qvorexPanelBefore";
const char *const PanelAfter = "qvorexPanelAfter";

// A row of widgets kept together when the flow wraps.
QWidget *groupOf(QWidget *parent, const QList<QWidget *> &widgets, Qt::Orientation o = Qt::Horizontal)
{
    auto *g = new QWidget(parent);
    QBoxLayout *l = o == Qt::Horizontal ? static_cast<QBoxLayout *>(new QHBoxLayout(g))
                                        : static_cast<QBoxLayout *>(new QVBoxLayout(g));
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    for (QWidget *w : widgets)
        if (w)
            l->addWidget(w);
    return g;
}

// The widgets of a grid by (row, column); any layout nested in it is handed out separately, spacers
// dropped. The grid is emptied.
struct GridCells
{
    std::map<std::pair<int, int>, QWidget *> widgets;
    QList<QLayout *> layouts;
};

GridCells takeCells(QGridLayout *grid)
{
    GridCells cells;
    while (grid->count() > 0) {
        int r = 0, c = 0, rs = 0, cs = 0;
        grid->getItemPosition(0, &r, &c, &rs, &cs);
        QLayoutItem *item = grid->takeAt(0);
        if (QWidget *w = item->widget()) {
            cells.widgets[{r, c}] = w;
            delete item;
        } else if (QLayout *l = item->layout()) {
            l->setParent(nullptr);
            cells.layouts << l;
        } else {
            delete item;
        }
    }
    return cells;
}

void flowFileSelect(Ui::GVBase *ui)
{
    QWidget *f = ui->FileSelect;
    auto *grid = qobject_cast<QGridLayout *>(f->layout());
    if (!grid)
        return;
    const QMargins margins = grid->contentsMargins();
    GridCells cells = takeCells(grid);
    delete grid;

    auto *column = new QVBoxLayout(f);
    column->setContentsMargins(margins);
    column->setSpacing(2);
    auto *flow = new FlowLayout(nullptr, 10, 2);
    flow->setObjectName(QStringLiteral("FileFlow"));
    flow->setMaxRows(FileRows);
    column->addLayout(flow);
    QList<QWidget *> known{ui->Load,  ui->Add,    ui->First, ui->Prev10, ui->Prev,    ui->NthFile,
                           ui->Next,  ui->Next10, ui->End,   ui->Sweep,  ui->SweepTo, ui->StopSweep};
    flow->addWidget(groupOf(f, {ui->Load, ui->Add}));
    flow->addWidget(groupOf(f, {ui->First, ui->Prev10, ui->Prev}));
    flow->addWidget(groupOf(f, {ui->NthFile, ui->Next, ui->Next10, ui->End}));
    flow->addWidget(groupOf(f, {ui->Sweep, ui->SweepTo, ui->StopSweep}));
    // Whatever else the row holds keeps its order behind them.
    for (const auto &cell : cells.widgets)
        if (!known.contains(cell.second))
            flow->addWidget(cell.second);
    for (QLayout *l : cells.layouts)
        column->addLayout(l);
    column->addStretch(1);
    // A long path does not widen the window: it gives up its beginning, the file's name stays in sight.
    QSizePolicy nameWidth = ui->LoadedFile->sizePolicy();
    nameWidth.setHorizontalPolicy(QSizePolicy::Ignored);
    ui->LoadedFile->setSizePolicy(nameWidth);
    ui->LoadedFile->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void flowReadouts(Ui::GVBase *ui)
{
    QWidget *f = ui->frame_2;
    auto *grid = qobject_cast<QGridLayout *>(f->layout());
    if (!grid)
        return;
    const QMargins margins = grid->contentsMargins();
    GridCells cells = takeCells(grid);
    delete grid;

    auto *flow = new FlowLayout(f, 6, 2);
    flow->setContentsMargins(margins);
    flow->setMaxRows(2);
    // Each column, caption over value, moves as one; the separators stay between the groups.
    std::map<int, QList<QWidget *>> columns;
    for (const auto &cell : cells.widgets)
        columns[cell.first.second] << cell.second;
    for (auto &col : columns) {
        if (col.second.size() == 1 && qobject_cast<QFrame *>(col.second.front())
            && !qobject_cast<QLabel *>(col.second.front())) {
            flow->addWidget(col.second.front());
            continue;
        }
        flow->addWidget(groupOf(f, col.second, Qt::Vertical));
    }
    for (QLayout *l : cells.layouts)
        flow->addItem(l);
}

void pairGeometryToggles(Ui::GVBase *ui)
{
    QWidget *f = ui->frame_9;
    QLayout *old = f->layout();
    if (!old)
        return;
    const QMargins margins = old->contentsMargins();
    QList<QWidget *> others;
    while (QLayoutItem *item = old->takeAt(0)) {
        if (QWidget *w = item->widget())
            if (w != ui->FitScreen && w != ui->InvV && w != ui->InvH && w != ui->ResetZB)
                others << w;
        delete item;
    }
    delete old;
    auto *grid = new QGridLayout(f);
    grid->setContentsMargins(margins);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    grid->addWidget(ui->FitScreen, 0, 0);
    grid->addWidget(ui->ResetZB, 0, 1);
    grid->addWidget(ui->InvV, 1, 0);
    grid->addWidget(ui->InvH, 1, 1);
    int row = 2;
    for (QWidget *w : others)
        grid->addWidget(w, row++, 0, 1, 2);
}

// The kept-line controls one above the other, so that they add no width beside the read-outs.
void stackLineControls(Ui::GVBase *ui)
{
    auto *grid = qobject_cast<QGridLayout *>(ui->frame_14->layout());
    if (!grid)
        return;
    QWidget *const known[] = {ui->KeepALine, ui->RemoveALine, ui->label_SelectALine, ui->SelectALine};
    for (QWidget *w : known)
        grid->removeWidget(w);
    grid->addWidget(ui->KeepALine, 0, 0, 1, 2);
    grid->addWidget(ui->RemoveALine, 1, 0, 1, 2);
    grid->addWidget(ui->label_SelectALine, 2, 0);
    grid->addWidget(ui->SelectALine, 2, 1);
}

void pairOutputChoices(Ui::GVBase *ui)
{
    QWidget *f = ui->frame_4;
    QLayout *old = f->layout();
    if (!old)
        return;
    const QMargins margins = old->contentsMargins();
    const QList<QWidget *> known{ui->label_SelectOutput, ui->ProcessData, ui->ShowProcOps, ui->RectRegion,
                                 ui->DispArea};
    QList<QWidget *> others;
    while (QLayoutItem *item = old->takeAt(0)) {
        if (QWidget *w = item->widget())
            if (!known.contains(w))
                others << w;
        delete item;
    }
    delete old;
    auto *grid = new QGridLayout(f);
    grid->setContentsMargins(margins);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    grid->addWidget(ui->label_SelectOutput, 0, 0, 1, 2);
    grid->addWidget(ui->ProcessData, 1, 0);
    grid->addWidget(ui->ShowProcOps, 1, 1);
    grid->addWidget(ui->RectRegion, 2, 0);
    grid->addWidget(ui->DispArea, 2, 1);
    int row = 3;
    for (QWidget *w : others)
        grid->addWidget(w, row++, 0, 1, 2);
    grid->setRowStretch(row, 1);
}

void scrollProcessPanel(Ui::GVBase *ui, QWidget *window)
{
    auto *grid = qobject_cast<QGridLayout *>(window->layout());
    if (!grid)
        return;
    const int index = grid->indexOf(ui->Process);
    if (index < 0)
        return;
    int r = 0, c = 0, rs = 0, cs = 0;
    grid->getItemPosition(index, &r, &c, &rs, &cs);
    grid->removeWidget(ui->Process);
    auto *scroll = new FitScrollArea(window);
    scroll->setObjectName(QStringLiteral("ProcessScroll"));
    scroll->setContent(ui->Process);
    grid->addWidget(scroll, r, c, rs, cs);
}

} // namespace

namespace ViewerLayout {

void arrange(Ui::GVBase *ui, QWidget *window)
{
    flowFileSelect(ui);
    flowReadouts(ui);
    pairGeometryToggles(ui);
    stackLineControls(ui);
    pairOutputChoices(ui);
    scrollProcessPanel(ui, window);
}

void boundToScreen(QWidget *window)
{
    const QScreen *s = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    // A title bar and borders that the window system adds around the window.
    const QSize room = s->availableGeometry().size() - QSize(12, 40);
    QSize size = window->size().boundedTo(room).expandedTo(window->minimumSizeHint());
    window->resize(size);
}

void fitToScreen(Ui::GVBase *ui, QWidget *window)
{
    const QScreen *s = screenOf(window);
    auto *flow = ui->FileSelect->findChild<FlowLayout *>(QStringLiteral("FileFlow"));
    // A screen of 768 rows or more (less a task bar) has the height for a group of buttons a row. The
    // screen decides, not the window's measure: before the window is first shown its controls do not
    // have their own sizes yet.
    if (s && flow)
        flow->setMaxRows(s->availableGeometry().height() >= TallScreenHeight ? TallFileRows : FileRows);
    boundToScreen(window);
    window->installEventFilter(new GrowthWatch(window));
}

void showSidePanel(QWidget *window, QWidget *panel, bool shown)
{
    QWidget *side = holderIn(window, panel);
    const bool wasShown = panel->isVisibleTo(window);
    if (!window->isVisible() || wasShown == shown) {
        panel->setVisible(shown);
        return;
    }
    const QScreen *s = screenOf(window);
    const QRect frame = frameOf(window);
    const int goneWidth = side->width() + columnSpacing(window);
    panel->setVisible(shown);
    if (!s)
        return;
    // The panel's own layout, the scroll area around it and the window's, in turn: the final minimum.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (window->layout())
        window->layout()->activate();
    const int width = shown ? side->sizeHint().width() + columnSpacing(window) : goneWidth;
    const QRect to = ScreenRoom::panelToggled(s->availableGeometry(), frame, width, shown, minimumFrame(window),
                                              window->property(PanelBefore).toRect(),
                                              window->property(PanelAfter).toRect(), reachOf(window, frame));
    setFrame(window, to);
    window->setProperty(PanelBefore, shown ? QVariant(frame) : QVariant());
    window->setProperty(PanelAfter, shown ? QVariant(to) : QVariant());
}

void keepOnScreen(QWidget *window)
{
    if (const QScreen *s = screenOf(window))
        setFrame(window, ScreenRoom::within(s->availableGeometry(), frameOf(window), minimumFrame(window)));
}

} // namespace ViewerLayout
