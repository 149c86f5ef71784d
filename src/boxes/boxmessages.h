// The messages every box answers (forwarding, help, subpatcher and
// understands queries, progress) and the box queries other layers use: the
// box path, the help name and the class tests.
#pragma once

#include <cstddef>

#include "kiv/jbox.h"
#include "kiv/jpopupmenu.h"

namespace kiv {

// Adds the box messages to a box class (called by the box class set-up).
void box_declare_message_methods(class_record *c);
// Tests: shows the context menu of a box in a locked patcher (answering the
// chosen item's number, 0 for none) instead of the real popup; null restores it.
void boxcontextmenu_set_show(long (*show)(t_jpopupmenu *menu, jbox *box, void *view));

// The ids of the boxes holding b, outermost first, joined with "::" and
// followed by b's own id; a holder of several instances adds ".n".
symbol *box_get_boxpath(jbox *b);

// The name help and reference look b up under: for the kind `box` what the
// object says (`helpname`, `helpdisplayname` sets *flag) or the box's
// description; for any other kind the first word of the box text, else the
// class name.
void box_helpname(jbox *b, symbol *kind, char *buf, size_t size, long *flag);

// Class tests of the object behind a box.
bool box_isvsthost(jbox *b);
bool box_isbpatcher(jbox *b);
bool box_isdevicehost(jbox *b);

}  // namespace kiv
