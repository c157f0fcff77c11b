#include "ViewerKeys.h"

#include "GVBase.h"
#include "ViewNavigation.h"
#include "cBarCtrl.h"
#include "ui_GVBase.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QShortcut>

namespace {

void onKeys(GVBase *v, const QList<QKeySequence> &keys, const std::function<void()> &fn)
{
    for (const QKeySequence &k : keys) {
        auto *s = new QShortcut(k, v);
        s->setContext(Qt::WindowShortcut);
        QObject::connect(s, &QShortcut::activated, v, fn);
    }
}

// An Alt shortcut on a button, named in its tool tip; the button's text stays as it is.
void altKey(QAbstractButton *b, Qt::Key key)
{
    if (!b)
        return;
    const QKeySequence seq(Qt::ALT | key);
    b->setShortcut(seq);
    const QString name = seq.toString(QKeySequence::NativeText);
    b->setToolTip(b->toolTip().isEmpty() ? name : b->toolTip() + QStringLiteral(" (") + name + QLatin1Char(')'));
}

} // namespace

namespace ViewerKeys {

void install(GVBase *v, Ui::GVBase *ui, const std::function<void()> &savePicture)
{
    onKeys(v, {QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_Up)}, [v] { v->prev(); });
    onKeys(v, {QKeySequence(Qt::Key_Right), QKeySequence(Qt::Key_Down)}, [v] { v->next(); });
    onKeys(v, {QKeySequence(Qt::Key_PageUp)}, [v] { v->prev10(); });
    onKeys(v, {QKeySequence(Qt::Key_PageDown)}, [v] { v->next10(); });
    onKeys(v, {QKeySequence(Qt::Key_Home)}, [v] { v->first(); });
    onKeys(v, {QKeySequence(Qt::Key_End)}, [v] { v->end(); });
    onKeys(v, {QKeySequence(Qt::Key_Escape)}, [v] { v->resetZ(); });
    onKeys(v, {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal), QKeySequence(Qt::KeypadModifier | Qt::Key_Plus)},
           [v] { v->zoomStep(1); });
    onKeys(v, {QKeySequence(Qt::Key_Minus), QKeySequence(Qt::KeypadModifier | Qt::Key_Minus)},
           [v] { v->zoomStep(-1); });
    onKeys(v, {QKeySequence::Save}, savePicture);

    altKey(ui->Load, Qt::Key_N);
    altKey(ui->Add, Qt::Key_A);
    altKey(ui->Sweep, Qt::Key_W);
    altKey(ui->StopSweep, Qt::Key_T);
    altKey(ui->ResetZB, Qt::Key_U);
    altKey(ui->FitScreen, Qt::Key_F);
    altKey(ui->InvV, Qt::Key_V);
    altKey(ui->InvH, Qt::Key_H);
    altKey(ui->KeepALine, Qt::Key_K);
    altKey(ui->RemoveALine, Qt::Key_R);
    altKey(ui->ProcessData, Qt::Key_P);
    altKey(ui->RectRegion, Qt::Key_G);
    altKey(ui->DispArea, Qt::Key_D);
    altKey(ui->ShowProcOps, Qt::Key_O);
    altKey(ui->CBarC->savePictureButton(), Qt::Key_S);
    altKey(ui->CBarC->saveDataButton(), Qt::Key_E);
}

} // namespace ViewerKeys
