#ifndef QVOREX_VIEWERLAYOUT_H
#define QVOREX_VIEWERLAYOUT_H

class QWidget;
namespace Ui {
class GVBase;
}

// Fits the viewer form to small screens without changing what it holds or where: the file controls and
// the read-outs flow into a second row where one is too narrow, the geometry toggles sit two by two,
// and the processing panel scrolls, so that neither the panel nor a row of controls makes the window
// wider or taller than a 1366 x 768 screen; the window then opens no larger than the screen.
namespace ViewerLayout {

void arrange(Ui::GVBase *ui, QWidget *window);

// Makes a window no larger than the room of its screen (less its frame), and no smaller than its minimum.
void boundToScreen(QWidget *window);

// The file controls take a third row where the screen is tall enough for it, so that the viewer
// can be narrow enough to stand beside the main window; then the window is bound to its screen.
void fitToScreen(Ui::GVBase *ui, QWidget *window);

// Shows or hides a panel at the window's right (the processing panel) and keeps the window wholly on
// its screen: it widens by the panel, moving left where it must, and narrows again when the panel goes
// (back to where it was, if nobody moved it in between).
void showSidePanel(QWidget *window, QWidget *panel, bool shown);

// Moves a window, and makes it smaller where it must, so that it lies wholly within its screen's room
// (a remembered place from another screen).
void keepOnScreen(QWidget *window);

} // namespace ViewerLayout

#endif
