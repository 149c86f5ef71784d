// Subpatchers shown on tabs of a patcher window. A patcher that is to appear
// on a tab owns one tab record ("patchertabimpl"); the patcher that shows the
// tabs (the tab owner) keeps its records in a list ordered by where their
// subpatcher boxes sit (left to right, then top to bottom). The owner's views
// hear `tabschanged` whenever that list changes. Main thread only.
#pragma once

#include "kiv/types.h"
#include "patcher/model.h"

namespace kiv {

// Registers the tab record class and the patcher's tab attributes
// (`showontab`, the `showrootpatcherontab` setter) and messages
// (`gettabpatcherbyname`, `gettabpatcherbyindex`).
void patchertabs_install(class_record *patcher);

// The patcher was put into a box: its tab record, if any, joins the tabs of
// the box's patcher.
void patchertabs_imbed(jpatcher *p);

// Frees p's own tab record and drops its tab list (called when p is freed).
void patchertabs_free(jpatcher *p);

// The owner's tabs in order (empty while it shows none).
long patchertabs_count(jpatcher *owner);
// The tab record (a "patchertabimpl" object with `tabname` and `tabpatcher`) of tab i, or null.
void *patchertabs_record(jpatcher *owner, long i);
// The patcher shown by tab i, or null.
jpatcher *patchertabs_patcher(jpatcher *owner, long i);
// The name shown on tab i ("unnamed" when the patcher has neither title nor
// name; "... (root)" for the owner's own tab); the empty symbol when out of range.
symbol *patchertabs_name(jpatcher *owner, long i);

// The patcher that shows p on one of its tabs (not p itself), or null.
jpatcher *patchertabs_host(jpatcher *p);

// `gettabpatcherbyname` and `gettabpatcherbyindex`: the tab patcher, or null.
void *patchertabs_byname(jpatcher *owner, symbol *name);
void *patchertabs_byindex(jpatcher *owner, long index);

}  // namespace kiv
