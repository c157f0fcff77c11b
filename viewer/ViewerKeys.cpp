#include "ViewerKeys.h"

#include "GVBase.h"
#include "ViewNavigation.h"

#include <QAbstractButton>
#include <QShortcut>
#include <QWidget>

namespace {

void onKeys(GVBase *v, const QList<QKeySequence> &keys, const std::function<void()> &fn)
{
    for (const QKeySequence &k : keys) {
        auto *s = new QShortcut(k, v);
        s->setContext(Qt::WindowShortcut);
        QObject::connect(s, &QShortcut::activated, v, fn);
    }
}

// A button's mnemonic (the underlined letter of its text, which Qt makes its Alt shortcut), named in
// its tool tip as well.
void nameMnemonic(QAbstractButton *b)
{
    const QKeySequence seq = b->shortcut();
    if (seq.isEmpty() || seq != QKeySequence::mnemonic(b->text()))
        return;
    const QString name = seq.toString(QKeySequence::NativeText);
    b->setToolTip(b->toolTip().isEmpty() ? name : b->toolTip() + QStringLiteral(" (") + name + QLatin1Char(')'));
}

} // namespace

namespace ViewerKeys {

void install(GVBase *v, const std::function<void()> &savePicture)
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

    // The keys belong to the picture: the main view holds the keyboard focus when the window opens and
    // takes it when clicked, so that a field the focus would rest in (the colour type's number takes
    // + and -, the arrows and Page Up / Page Down itself) does not swallow them.
    if (auto *view = v->findChild<QWidget *>(QStringLiteral("MView"))) {
        view->setFocusPolicy(Qt::ClickFocus);
        view->setFocus(Qt::OtherFocusReason);
    }

    for (QAbstractButton *b : v->findChildren<QAbstractButton *>())
        nameMnemonic(b);
}

} // namespace ViewerKeys
