#ifndef QVOREX_VIEWERKEYS_H
#define QVOREX_VIEWERKEYS_H

#include <functional>

class GVBase;

// The viewer's keyboard: arrows, Page Up / Page Down, Home and End step through the file list, Esc
// undoes a zoom step, + and - zoom about the middle of the view, Ctrl+S saves the picture; the tool tips
// of the buttons name their mnemonics (Alt and the underlined letter). A field being edited keeps the
// keys it uses itself (arrows, Home, End); the main view holds the focus at the start and takes it back
// when clicked.
namespace ViewerKeys {

void install(GVBase *viewer, const std::function<void()> &savePicture);

} // namespace ViewerKeys

#endif
