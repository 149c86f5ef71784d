/* The attribute inspector: object lists (several objects edited as one), the
   `inspector` box that lists their attributes as the rows of a data view, its
   rows (`attreditor`), its edits, tabs and recent attributes. */
#ifndef KIV_INSPECTOR_H
#define KIV_INSPECTOR_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;

/* ---- object lists ----------------------------------------------------------------------- */

typedef struct objectlist {
    object_header header;
    int32_t count;
    void **objects; /* count entries (sysmem block), not owned; entries may be null */
} objectlist;

KIV_API void objectlist_initclass(void);
KIV_API objectlist *objectlist_new(long count, void **objects);
/* With bylong set a long atom counts only when it names a live object. */
KIV_API objectlist *objectlist_newfromatoms(long count, atom *atoms, long bylong);
KIV_API long objectlist_getcount(objectlist *x);
KIV_API void *objectlist_getfirst(objectlist *x);
KIV_API long objectlist_contains(objectlist *x, void *o);
KIV_API long objectlist_issameclass(objectlist *x);
KIV_API symbol *objectlist_getclassname(objectlist *x);
KIV_API objectlist *objectlist_getinnerobjects(objectlist *x);
KIV_API void objectlist_getatoms(objectlist *x, long *count, atom **atoms);
KIV_API void objectlist_getvisibleattrnames(objectlist *x, long *count, symbol ***names);
KIV_API void objectlist_getcommonattrnames(objectlist *x, long *count, symbol ***names);
KIV_API void objectlist_getallattrnames(objectlist *x, long *count, symbol ***names);
KIV_API void *objectlist_findwithattr(objectlist *x, symbol *name);
KIV_API long objectlist_anyhasattr(objectlist *x, symbol *name);
KIV_API objectlist *objectlist_filter(objectlist *x, symbol *name);
/* Style-able attributes: the first entry that has one (by its style-mapped name for the
   second, which gives that name), the entries that show one, one step per entry. */
KIV_API void *objectlist_findwithstyleattr(objectlist *x, symbol *name);
KIV_API void *objectlist_findstyleattr(objectlist *x, symbol *name, symbol **mapped);
KIV_API objectlist *objectlist_filterstylemapped(objectlist *x, symbol *name);
KIV_API void objectlist_setstyleattr(objectlist *x, symbol *name, void *controller, long argc, atom *argv);
KIV_API long objectlist_anyinheritab(objectlist *x);
KIV_API long objectlist_allinheritab(objectlist *x);
KIV_API void objectlist_setattr(objectlist *x, symbol *name, long argc, atom *argv);
KIV_API void objectlist_setattr_undoable(objectlist *x, symbol *name, void *controller, long argc, atom *argv);
KIV_API void objectlist_setinherited(objectlist *x, symbol *name, void *controller, long inherited);
KIV_API void *objectlist_addattr(objectlist *x, symbol *name, symbol *type, long argc, atom *argv);
KIV_API void objectlist_deleteattr(objectlist *x, symbol *name);
KIV_API void objectlist_notify(objectlist *x, symbol *msg, void *data);
KIV_API void objectlist_reveal(objectlist *x);
KIV_API void objectlist_remove(objectlist *x, void *o);
KIV_API void objectlist_attach(objectlist *x, void *client);
KIV_API void objectlist_detach(objectlist *x, void *client);
KIV_API void objectlist_redraw(objectlist *x);
KIV_API long objectlist_matchesatoms(objectlist *x, long count, atom *atoms);
KIV_API long objectlist_equalsatoms(objectlist *x, long count, atom *atoms);
KIV_API long objectlist_containsall(objectlist *x, long count, void **objects);
KIV_API long objectlist_equal(objectlist *a, objectlist *b);
/* The same operations under their other names. */
KIV_API long objectlist_equalsarray(objectlist *x, long count, void **objects);
KIV_API long objectlist_equals(objectlist *a, objectlist *b);
KIV_API void objectlist_free(objectlist *x);
/* Freezing and the tests the inspector's commands make. */
KIV_API void objectlist_freeze(objectlist *x, symbol *name, long flag);
KIV_API long objectlist_anyfrozen(objectlist *x, symbol *name);
KIV_API long objectlist_anyfrozenchanged(objectlist *x, symbol *name);
KIV_API long objectlist_anynotatdefault(objectlist *x, symbol *name);
KIV_API long objectlist_canset(objectlist *x, symbol *name);
KIV_API void objectlist_pasteattr(objectlist *x, symbol *name, struct dictionary *clip);
KIV_API void objectlist_remembertab(objectlist *x, symbol *tab);

/* ---- attribute queries ------------------------------------------------------------------- */

KIV_API long inspector_attr_isvisible(void *o, symbol *name);
KIV_API symbol *inspector_attr_getlabel(void *o, symbol *name);
KIV_API symbol *inspector_attr_getstyle(void *o, symbol *name);
KIV_API long inspector_attr_numberkind(void *o, symbol *name);
/* The display text of a value (frozen: of its frozen value); the caller frees *text. */
KIV_API void inspector_attr_gettext(void *o, symbol *name, long frozen, long *length, char **text);
KIV_API long inspector_attr_isparameter(void *o, symbol *name);
KIV_API long inspector_attr_isparameterhidden(void *o, symbol *name);
KIV_API symbol *object_gethelpname(void *o);
KIV_API symbol *inspector_gettitle(objectlist *x, long inner, long blank);

/* ---- the inspector ----------------------------------------------------------------------- */

KIV_API void inspector_initclasses(void);
KIV_API void inspector_setheadervisible(void *insp, long flag);
KIV_API void inspector_setattrnamesvisible(void *insp, long flag);
KIV_API long inspector_areattrnamesvisible(void *insp);
/* The row of an attribute, or null. */
KIV_API void *inspector_getrow(void *insp, symbol *name);
/* The inspected objects (owned by the inspector). */
KIV_API objectlist *inspector_getinspectees(void *insp);
/* The search text rows must match from the next tab selection on (the empty symbol: all). */
KIV_API void inspector_setfiltertext(void *insp, symbol *text);
KIV_API void inspector_revert(void *insp, void *row);
KIV_API void inspector_setdefault(void *insp, void *row);
KIV_API void inspector_setnameddefault(void *insp, void *row);
KIV_API void inspector_setfrozenvalue(void *insp, void *row);
KIV_API void inspector_addattr(void *insp);
KIV_API void inspector_removeattr(void *insp, void *row);
KIV_API long inspector_haschanged(void *row);
KIV_API void inspector_selecttab(void *insp, long index);
KIV_API symbol *inspector_tabname(void *insp, long index);
/* The category menu of the all tab: at most one per second; menu_time 0 with a null tab. */
KIV_API long inspector_categorymenu(void *insp, void *tabbox, symbol *tab, double margin);

/* ---- recent attributes -------------------------------------------------------------------- */

KIV_API void inspector_recent_add(void *o, symbol *name, long boxattr);
KIV_API long inspector_recent_contains(void *o, symbol *name, long boxattr);
/* The names of a list in order (box list with boxattr, else the class's); the caller frees *names. */
KIV_API void inspector_recent_get(symbol *classname, long boxattr, long *count, symbol ***names);
KIV_API void inspector_recent_clear(void);
KIV_API void inspector_recent_filehook(long kind, short path);

KIV_END_DECLS

#endif
