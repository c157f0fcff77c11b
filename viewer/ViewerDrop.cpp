/*
 * Makes a viewer accept dropped images through an event filter, which is also the viewer's child
 * object. A drag entering the viewer and the later drop both go through the same URL scan, so only
 * a drag that yields at least one image is accepted, and the drop then replaces the file list.
 */
#include "ViewerDrop.h"

#include "GVBase.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

ViewerDrop::ViewerDrop(GVBase *v) : QObject(v), viewer(v)
{
    v->setAcceptDrops(true);
    v->installEventFilter(this);
}

void ViewerDrop::attach(GVBase *v)
{
    new ViewerDrop(v);
}

void ViewerDrop::detach(GVBase *v)
{
    // Once the viewer's own destructor has finished, the filter's call to showsReceivedImages
    // would reach a destroyed object, so the filter goes first.
    for (ViewerDrop *d : v->findChildren<ViewerDrop *>(QString(), Qt::FindDirectChildrenOnly)) {
        v->removeEventFilter(d);
        delete d;
    }
}

QStringList ViewerDrop::imagesIn(const QMimeData *data)
{
    QStringList out;
    if (!data || !data->hasUrls())
        return out;
    const QString suffix = QStringLiteral("img");
    for (const QUrl &url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QFileInfo fi(url.toLocalFile());
        if (fi.isDir()) {
            // Subfolders are not searched; the pattern ignores case, as the suffix test below
            // does.
            const QFileInfoList files = QDir(fi.absoluteFilePath())
                                            .entryInfoList({QStringLiteral("*.img")}, QDir::Files, QDir::Name);
            for (const QFileInfo &f : files)
                out << f.absoluteFilePath();
        } else if (fi.isFile() && fi.suffix().compare(suffix, Qt::CaseInsensitive) == 0) {
            out << fi.absoluteFilePath();
        }
    }
    return out;
}

bool ViewerDrop::eventFilter(QObject *watched, QEvent *event)
{
    // Asked at each event, so the answer may change after attaching.
    if (watched != viewer || viewer->showsReceivedImages())
        return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::DragEnter) {
        auto *e = static_cast<QDragEnterEvent *>(event);
        if (!imagesIn(e->mimeData()).isEmpty())
            e->acceptProposedAction();
        return true;
    }
    if (event->type() == QEvent::Drop) {
        auto *e = static_cast<QDropEvent *>(event);
        const QStringList files = imagesIn(e->mimeData());
        if (!files.isEmpty()) {
            e->acceptProposedAction();
            // Reached only with images in hand: a drop without them leaves the list as it was.
            viewer->clearPaths();
            viewer->loadImgs(files);
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}
