// The reference sidebar (`refbarwindow`): see refbarwindow.cpp.
#pragma once

#include "kiv/kiv.h"

namespace kiv::editor {

// Registers `refbarwindow` (nobox). Idempotent.
void refbarwindow_classslot();

// Parts of a sidebar (tests): its list box, headline, details markup and
// panel, its patcher and view; and laying it out again.
void *refbarwindow_listbox(void *w);
void *refbarwindow_headline(void *w);
void *refbarwindow_markup(void *w);
void *refbarwindow_panel(void *w);
void *refbarwindow_patcher(void *w);
void *refbarwindow_view(void *w);
void refbarwindow_layout(void *w);

}  // namespace kiv::editor
