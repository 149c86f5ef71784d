// The unified browser: three web panes (documentation "docs", file browser
// "file", package manager "pman"), each a local web application in a web box.
// Its open entry (the class "unibrowser" in "nobox") makes no window here; what
// is kept is each pane's window rectangle and open state (six preferences with
// a "unistyle" record per pane), each pane's home address (its installed
// pages, or a newer copy under the preferences folder's "Updates"), and the
// behaviour of a pane object for whatever opens one.
#pragma once

#include <string>

#include "kiv/kiv.h"

namespace kiv {

// Registers "unibrowser" (and makes the "unistyle" records, the preferences
// and the home addresses); once.
void unibrowser_classinit();
// Resolves the three home addresses again.
void unibrowser_resolvehomes();
// Told of every call of the open entry with its arguments (page, kind, new
// window), for tests and tools that follow what is opened; null at first.
using unibrowser_observer = void *(*)(symbol *s, long argc, atom *argv);
unibrowser_observer &unibrowser_open_observer();
// A pane's home address ("docs", "file" or "pman"), "" when none.
std::string unibrowser_home(const char *kind);
// The installed documentation folder's absolute name (tests set it; "" finds it).
void unibrowser_set_docsfolder(const std::string &folder);
// A pane's rectangle record (x, y, width, height).
const double *unibrowser_rect(const char *kind);
// The unistyle record of a kind (null when none).
void *unistyle_for(symbol *kind);

}  // namespace kiv
