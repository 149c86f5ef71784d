// The lesson browser, the "Lessons" page of a patcher window's drawer.
#pragma once

#include "kiv/kiv.h"

namespace kiv::lessons {

// Registers `lessonbrowser`, `lessonbrowserglobal` and `lessonlist` (once).
void lessonbrowser_registerclasses();
void *lessonbrowser_new();
// Builds a browser and answers its view (kind: the view's window kind; the
// empty symbol makes a view without a window of its own, for the drawer).
void *lessonbrowser_make(symbol *kind);
// The browser that owns a view, or null.
void *lessonbrowser_of(void *view);
void *lessonbrowser_patcher(void *browser);
// Its boxes: "title" and "bar" of a group, "label", "menu", "list".
void *lessonbrowser_box(void *browser, const char *which, long group = 0);

}  // namespace kiv::lessons
