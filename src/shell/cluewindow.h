// The Clue window and its clue table (see cluewindow.cpp).
#pragma once

#include "kiv/types.h"

extern "C" {
// Registers the class, loads the clue table, defines "cluewindow_rect" and
// "cluewindow_startup" and reads the theme colours; once.
KIV_API void jclue_initclass(void);
// The (headline, body) stored under (name, item); the outputs are left as
// they were when there is none.
KIV_API void jclue_lookup(const char *name, const char *item, const char **headline, const char **body);
// user: non-zero a user text (user background), zero a system text, negative
// keeps the last kind. Stored, and shown when the window is open.
KIV_API void jclue_settext(long user, const char *headline, const char *body);
KIV_API void jclue_showitem(const char *name, const char *item);
// Opens the window (at most one) with the stored texts.
KIV_API void jclue_show(void);
}

namespace kiv {
// Adds the entries of a clue file (a "clues" array) to the table.
void cluetable_load(const char *name, short folder);
// Empties the table; the next lookup loads "kivclues.json" again.
void cluetable_clear();
// Closes the window and forgets the texts and the stored rectangle (tests).
void cluewindow_reset();
char cluewindow_startup();
void *cluewindow_patcher();
void *cluewindow_view();
// Fills the application's Clue hooks ("jargon", "showclue", the menu bar's clue lookups).
void cluewindow_install();
}  // namespace kiv
