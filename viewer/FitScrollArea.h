#ifndef QVOREX_FITSCROLLAREA_H
#define QVOREX_FITSCROLLAREA_H

#include <QScrollArea>

// A scroll area that scrolls only vertically and asks for the whole width of what it holds, so that a
// tall panel never makes its window taller than the screen: it asks for the panel's full height only up
// to the screen's available height less `reserved` pixels (what the rest of the window needs), and for
// at least `minHeight`. Its own minimum height is `minHeight`, or with setMinimumFollowsContent the
// height it asks for, so that a window opened at its smallest shows the whole panel where the screen has
// room for it. It follows the panel's size as its contents change (a group opened or closed).
class FitScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit FitScrollArea(QWidget *parent = nullptr);

    // Holds w; the area shows and hides with it, so that a hidden panel leaves no empty strip.
    void setContent(QWidget *w);

    void setReservedHeight(int px);
    void setMinimumHintHeight(int px);
    void setMinimumFollowsContent(bool on);

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int heightLimit() const;
    int chromeWidth() const;

    int reserved = 0;
    int minHeight = 80;
    bool followsContent = false;
};

#endif
