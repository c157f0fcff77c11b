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

} // namespace ViewerLayout

#endif
