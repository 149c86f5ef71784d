// The object box class ("newobj", alias "newex") and its substitution table.
#pragma once

#include <vector>

#include "kiv/jbox.h"
#include "kiv/jrgba.h"
#include "kiv/types.h"

namespace kiv {

// The class slot "newobj": registers the class in the namespace "box".
void objectbox_install();

}  // namespace kiv

extern "C" {
/* Stores a substitution: a box typed with name then makes the text of the atoms. */
KIV_API void newobj_definesubstitution(symbol *name, long argc, atom *argv);
/* The substitution text stored for name, or null. */
KIV_API const char *newobj_substitution(symbol *name);
}

namespace kiv {

// The object's saved state written into the box dictionary being saved:
// `save` and `save2` messages, its own entries, its attributes flagged `save`
// (`saved_object_attributes`) or frozen (`frozen_object_attributes`) and the
// flagged attributes of its attributes (`saved_attribute_attributes`).
void objectbox_jsave(jbox *b, dictionary *d);
// Keeps the box dictionary's `save` on a box whose saved state made no object
// (a placeholder), for objectbox_jsave to write back unchanged.
void objectbox_keep_unmade_state(jbox *b, dictionary *d);
// Those attribute entries read back onto the box's object (frozen ones frozen again).
void objectbox_restore_attributes(jbox *b, dictionary *d);
// The text field's editing flags and margins for an object box; the margins
// alone (taller with the patcher's `tallnewobj`).
void objectbox_textfield_setup(jbox *b);
void objectbox_textmargins(jbox *b);
// Paints the box's background and bands into the view's drawing context.
void objectbox_paint(jbox *b, void *view, const jrgba &bgcolor);
// Completion helpers of the text field's popup.
// The "box" namespace's further completion candidates for the text, appended
// to found unless a name of the same letters is there: the class-name table's
// names (mode 0: beginning with the text, 1: holding it; mode 2: none).
void objectbox_boxmatches(const char *pattern, long mode, std::vector<symbol *> &found);
// A new table from class name to the date the user last made it (null when none).
struct hashtab *objectbox_historyranks(const char *pattern);
long objectbox_tokenmode(const char *text, long caret, long *start);
char *objectbox_replacenametext(symbol *name, const char *text, long *caret1, long *caret2);
std::vector<symbol *> objectbox_namespacematches(symbol *ns, const char *pattern, long mode);
// An old text-format object line (x, y, width, packed font, text...) into the box dictionary.
void objectbox_fromoldline(dictionary *d, symbol *cls, long argc, atom *argv);

}  // namespace kiv
