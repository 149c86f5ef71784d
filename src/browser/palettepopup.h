// The object palette (`palettepopup`) and the empty `webtest` class: see
// palettepopup.cpp.
#pragma once

#include <vector>

#include "kiv/kiv.h"

namespace kiv {

// Registers `palettepopup` and `webtest` (box namespace). Idempotent.
void palettepopup_install();

// Sets the palette's inputs: the definition dictionary (its `categories`, not
// owned), the menu command that shows it and the target of `insertincenter`
// and `commandupdate`.
void palettepopup_configure(void *palette, dictionary *definition, symbol *command, void *target);

// The grid for `categories` categories: with fewer than two, `icons` icons in
// up to 17 columns (fewer when that evens out the rows); with more, one row as
// wide as the `largest` category. The window's width and height follow.
void palettepopup_gridsize(long categories, long icons, long largest, long *rows, long *columns, double *width,
                           double *height);

// The palette's window patcher (null while closed), its current tab, the icon
// boxes of a category and a tab's click area (tests).
void *palettepopup_window(void *palette);
long palettepopup_currenttab(void *palette);
std::vector<void *> palettepopup_icons(void *palette, long category);
void *palettepopup_tabarea(void *palette, long category);

}  // namespace kiv
