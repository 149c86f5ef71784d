// The Interface Colors editor: a no-box object of class "coloreditor" whose
// attributes are the theme colours (and their off colours) and the global
// style's colours, shown by the single inspector; colour files
// ("<name>.kivcolors") saved to and loaded from the interface folders.
#ifndef KIV_APP_COLOREDITOR_H
#define KIV_APP_COLOREDITOR_H

#include "kiv/types.h"

namespace kiv {

// Registers the class from the colour tables as they are now (once).
void coloreditor_initclass();
// The `kiv` object's "listcolorfiles" handler, or null for other names.
method coloreditor_handler(const char *name);

// Where colour files live: the delivered "interfaces" folder and the user's
// "customized-interfaces" folder (made when missing). 0 when there is none.
struct ColorEditorFolders {
    short (*interfaces)();
    short (*customized)();
};
ColorEditorFolders &coloreditor_folders();

}  // namespace kiv

#endif
