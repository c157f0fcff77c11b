/*
 * Keeps a viewer's control values, window geometry and folder in QSettings between runs, with each
 * control stored under its object name. attach records the defaults and, if remembering is on,
 * creates an object that filters the viewer's events: the first Show restores the stored set, and
 * a Hide after that saves it. detach must run while the viewer's child widgets still exist, since
 * it may save once more before dropping the filter and the defaults. Capturing, saving, restoring
 * and resetting all walk the list from remembered() and go through valueOf or setValue, so a
 * control added there takes part in all four.
 */
#include "ViewerSettings.h"

#include "GVBase.h"
#include "ViewerLayout.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QLineEdit>
#include <QSettings>
#include <QSpinBox>
#include <QVariant>

#include <map>

namespace {

// Read when a viewer is attached and again on reset; switching it later neither adds a filter to a
// viewer already attached nor removes one.
bool remembering = false;

// The controls that are remembered, by object name: the colour bar panel's and the geometry toggles;
// besides them every control of the processing panel.
const char *const ViewControls[] = {"CType", "ScaleType", "RangeMode", "RangeLow", "RangeHigh",
                                    "FitScreen", "InvV",  "InvH",      "ShowProcOps", "ShowHistogram"};

// A name the form lacks is skipped. The object name is the storage key, so renaming a control in
// the form loses its stored value.
QList<QWidget *> remembered(GVBase *v)
{
    QList<QWidget *> out;
    for (const char *name : ViewControls)
        if (auto *w = v->findChild<QWidget *>(QLatin1String(name)))
            out << w;
    // Unnamed widgets have no key to be stored under. Names starting with "qt_" belong to Qt's own
    // inner parts, such as the line edit inside a spin box, whose text would otherwise be stored
    // beside the spin box's value.
    if (auto *process = v->findChild<QWidget *>(QStringLiteral("Process")))
        for (QWidget *w : process->findChildren<QWidget *>())
            if (!w->objectName().isEmpty() && !w->objectName().startsWith(QLatin1String("qt_"))
                // Fields that show results (the object found, its value) are no setting.
                && !(qobject_cast<QLineEdit *>(w) && qobject_cast<QLineEdit *>(w)->isReadOnly())
                && w->objectName() != QLatin1String("ObjectPositionAndSize")
                && w->objectName() != QLatin1String("ObjectVal")
                && (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLineEdit *>(w)
                    || qobject_cast<QAbstractSpinBox *>(w) || qobject_cast<QComboBox *>(w)))
                out << w;
    // "Processed" sits with the output choices; it is one of the processing controls.
    for (const char *name : {"ProcessData", "RectRegion", "DispArea"})
        if (auto *w = v->findChild<QWidget *>(QLatin1String(name)))
            out << w;
    return out;
}

// An invalid QVariant means "nothing to remember": a plain push button gives one, and so does a
// spin box that is neither QSpinBox nor QDoubleSpinBox. save leaves such values out.
QVariant valueOf(QWidget *w)
{
    if (auto *b = qobject_cast<QAbstractButton *>(w))
        return b->isCheckable() ? QVariant(b->isChecked()) : QVariant();
    if (auto *s = qobject_cast<QSpinBox *>(w))
        return s->value();
    if (auto *d = qobject_cast<QDoubleSpinBox *>(w))
        return d->value();
    // The index is stored, not the text, so inserting or reordering entries changes what a stored
    // number selects.
    if (auto *c = qobject_cast<QComboBox *>(w))
        return c->currentIndex();
    if (auto *e = qobject_cast<QLineEdit *>(w))
        return e->text();
    return QVariant();
}

void setValue(QWidget *w, const QVariant &v)
{
    // A key absent from the store reads as an invalid value; the control then keeps what it has.
    if (!v.isValid())
        return;
    if (auto *b = qobject_cast<QAbstractButton *>(w)) {
        // Exclusive choices: only the checked one is set, which unchecks the others.
        if (b->isCheckable() && (v.toBool() || !b->autoExclusive()))
            b->setChecked(v.toBool());
    } else if (auto *s = qobject_cast<QSpinBox *>(w)) {
        s->setValue(v.toInt());
    } else if (auto *d = qobject_cast<QDoubleSpinBox *>(w)) {
        d->setValue(v.toDouble());
    } else if (auto *c = qobject_cast<QComboBox *>(w)) {
        // An index stored when the list was longer is ignored: 5 has no effect on a box with 5
        // entries.
        const int i = v.toInt();
        if (i >= 0 && i < c->count())
            c->setCurrentIndex(i);
    } else if (auto *e = qobject_cast<QLineEdit *>(w)) {
        // setText alone does not emit editingFinished, so it is emitted here for whatever acts on
        // a finished edit; an unchanged text triggers nothing.
        if (e->text() != v.toString()) {
            e->setText(v.toString());
            emit e->editingFinished();
        }
    }
}

// What each viewer's controls held when it was made: the defaults of a first run.
std::map<const GVBase *, std::map<QString, QVariant>> defaults;

// Both names are spelled out, so the store does not depend on the names set on the application
// object.
QSettings store()
{
    return QSettings(QStringLiteral("qVorex"), QStringLiteral("qVorex"));
}

} // namespace

void ViewerSettings::enable(bool on)
{
    remembering = on;
}

bool ViewerSettings::enabled()
{
    return remembering;
}

// The viewer is the parent and so owns this object, which detach normally deletes earlier.
ViewerSettings::ViewerSettings(GVBase *v) : QObject(v), viewer(v)
{
    v->installEventFilter(this);
}

// The defaults and the reset action are set up even while remembering is off; only the event
// filter depends on it. Call this once the controls hold their initial values and before anything
// is restored, or the restored values would count as defaults.
void ViewerSettings::attach(GVBase *v)
{
    auto &d = defaults[v];
    for (QWidget *w : remembered(v))
        d[w->objectName()] = valueOf(w);
    auto *resetAction = new QAction(tr("&Reset view settings"), v);
    resetAction->setObjectName(QStringLiteral("ResetViewSettings"));
    v->addAction(resetAction);
    v->setContextMenuPolicy(Qt::ActionsContextMenu);
    QObject::connect(resetAction, &QAction::triggered, v, [v] { reset(v); });
    if (remembering)
        new ViewerSettings(v);
}

void ViewerSettings::detach(GVBase *v)
{
    for (ViewerSettings *vs : v->findChildren<ViewerSettings *>(QString(), Qt::FindDirectChildrenOnly)) {
        // A viewer hidden before this was already saved by its Hide event, and one never shown has
        // nothing restored that would be worth writing.
        if (vs->restored && v->isVisible())
            save(v);
        v->removeEventFilter(vs);
        delete vs;
    }
    // The map is keyed by address, so a stale entry could be taken for that of a later viewer at
    // the same address.
    defaults.erase(v);
}

// File viewers share one group, so the one saved last decides what the next one opens with.
QString ViewerSettings::groupOf(const GVBase *v)
{
    return v->showsReceivedImages() ? QStringLiteral("ReceivedImagesViewer") : QStringLiteral("FileViewer");
}

void ViewerSettings::save(GVBase *v)
{
    QSettings s = store();
    s.beginGroup(groupOf(v));
    for (QWidget *w : remembered(v)) {
        const QVariant value = valueOf(w);
        if (value.isValid())
            s.setValue(w->objectName(), value);
    }
    s.setValue(QStringLiteral("geometry"), v->saveGeometry());
    s.setValue(QStringLiteral("folder"), v->dataDir());
    s.endGroup();
}

void ViewerSettings::restore(GVBase *v)
{
    QSettings s = store();
    s.beginGroup(groupOf(v));
    // Also the case after a reset that no save has followed.
    if (s.childKeys().isEmpty())
        return; // a first run: the form's defaults
    for (QWidget *w : remembered(v))
        setValue(w, s.value(w->objectName()));
    if (s.contains(QStringLiteral("geometry"))) {
        v->restoreGeometry(s.value(QStringLiteral("geometry")).toByteArray());
        // Saved on another screen, or on a larger one: wholly on this one.
        ViewerLayout::keepOnScreen(v);
    }
    // save writes the folder for both kinds of viewer, but only a file viewer takes it up again.
    const QString folder = s.value(QStringLiteral("folder")).toString();
    if (!folder.isEmpty() && !v->showsReceivedImages())
        v->setDataDir(QDir(folder));
    s.endGroup();
}

// The controls go back at once, while the open window keeps its place and folder. Removing the
// group drops the stored geometry and folder too; the next save writes the group anew.
void ViewerSettings::reset(GVBase *v)
{
    const auto it = defaults.find(v);
    if (it != defaults.end())
        for (QWidget *w : remembered(v))
            if (const auto d = it->second.find(w->objectName()); d != it->second.end())
                setValue(w, d->second);
    if (remembering) {
        QSettings s = store();
        s.remove(groupOf(v));
    }
}

bool ViewerSettings::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == viewer) {
        if (event->type() == QEvent::Show && !restored) {
            // Set before restoring, so that a further Show event caused by the restore itself
            // cannot start it again.
            restored = true;
            restore(viewer);
        } else if (event->type() == QEvent::Hide && restored) {
            // Without the check on restored, a Hide before the first Show would overwrite the
            // stored set with the form's defaults.
            save(viewer);
        }
    }
    return QObject::eventFilter(watched, event);
}
