#ifndef QVOREX_FLOWLAYOUT_H
#define QVOREX_FLOWLAYOUT_H

#include <QLayout>
#include <QList>

// Lays its items out left to right and starts a new row where the next one does not fit, so that a
// strip of controls or read-outs takes two rows on a narrow screen instead of widening the window.
// Items keep their minimum widths (read-outs stay apart and do not move as their numbers grow). The
// minimum size is that of the narrowest allowed width (the widest item, the width set with
// setNarrowest, and the least width that keeps to setMaxRows rows), and the height its rows need there.
class FlowLayout : public QLayout
{
public:
    explicit FlowLayout(QWidget *parent = nullptr, int hSpacing = 6, int vSpacing = 2);
    ~FlowLayout() override;

    // The narrowest width the layout lets itself be given (0: the widest item's).
    void setNarrowest(int width);
    // At most this many rows (0: as many as the width needs).
    void setMaxRows(int rows);

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    // Lays out (or only measures) the items in rect; returns the height used and the number of rows.
    int arrange(const QRect &rect, bool apply, int *rows = nullptr) const;
    int narrowestWidth() const;

    QList<QLayoutItem *> items;
    int hSpace;
    int vSpace;
    int narrowest = 0;
    int maxRows = 0;
};

#endif
