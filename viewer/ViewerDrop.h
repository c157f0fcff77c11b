#ifndef QVOREX_VIEWERDROP_H
#define QVOREX_VIEWERDROP_H

#include <QObject>
#include <QStringList>

class GVBase;
class QMimeData;

// .img files or folders dropped on a file viewer open as its new file list (a folder: its .img files
// in name order), as "Load New" would. The viewer of received images takes no drops.
class ViewerDrop : public QObject
{
    Q_OBJECT

public:
    static void attach(GVBase *viewer);
    // From the viewer's destructor: no event of its teardown reaches the filter.
    static void detach(GVBase *viewer);

    // The image files a drop carries: .img files as they are, folders by their .img files.
    static QStringList imagesIn(const QMimeData *data);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit ViewerDrop(GVBase *viewer);
    GVBase *viewer;
};

#endif
