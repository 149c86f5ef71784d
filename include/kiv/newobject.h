/* Objects made from box text and box dictionaries, the old-style creation
   calls, and attribute values pasted from a dictionary. */
#ifndef KIV_NEWOBJECT_H
#define KIV_NEWOBJECT_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

/* A new box dictionary for box text: the keys "kivclass" (newobj) and "text"
   (the text as one symbol, cut to fit a 4,096-byte box text). A text that
   begins with "newobj" is read as attribute arguments of a "newobj" box.
   Null when no dictionary can be made. The caller owns it. */
KIV_API struct dictionary *boxtext_todictionary(const char *text);
/* Asks the patcher to make a box of the text; the new box, or null. */
KIV_API void *newobject_fromboxtext(void *patcher, const char *text);
/* Asks the patcher ("newobject") to make the box the dictionary describes
   under its key "box"; the new box, or null. */
KIV_API void *newobject_fromdictionary(void *patcher, struct dictionary *d);
/* A new, unconstructed instance of the class whose message list (made with
   the legacy class API) is given; a null list uses a class with nothing
   declared. */
KIV_API void *newobject(messlist_entry *list);
/* The object the legacy constructor of the named class makes, or null. */
KIV_API void *newinstance(symbol *name, short argc, atom *argv);
/* Sets the object's attribute attrname from the dictionary: the value under
   that name, else the first value shaped like the attribute's current value.
   The result of setting it, or -1 when no value fits. */
KIV_API kiv_err object_attr_pastefromdictionary(struct dictionary *d, void *obj, symbol *attrname);

KIV_END_DECLS

#endif
