#ifndef QVOREX_VIEWERKEYS_H
#define QVOREX_VIEWERKEYS_H

#include <functional>

class GVBase;
namespace Ui {
class GVBase;
}

// The viewer's keyboard: arrows, Page Up / Page Down, Home and End step through the file list, Esc
// undoes a zoom step, + and - zoom about the middle of the view, Ctrl+S saves the picture; the buttons
// get Alt shortcuts. A field being edited keeps the keys it uses itself (arrows, Home, End).
namespace ViewerKeys {

void install(GVBase *viewer, Ui::GVBase *ui, const std::function<void()> &savePicture);

} // namespace ViewerKeys

#endif
