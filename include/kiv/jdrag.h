/* The drag state: one process-wide object (class `jdrag`, namespace `nobox`)
   that describes what is being dragged (its items) and what the object under
   the mouse offers to do with it (its drop actions).

   A drag source empties it with jdrag_reset, adds items and hands the UI
   library the text of jdrag_describe as the drag description. That text is an
   opaque token, "kivdrag:<serial>", whose serial changes with every reset: it
   names the drag state only while that drag is the current one, so a stale or
   made-up description (any other text) finds nothing and nothing is sent.
   The drag state never reads memory that a description names.

   Main thread only. */
#ifndef KIV_JDRAG_H
#define KIV_JDRAG_H

#include "kiv/types.h"

KIV_BEGIN_DECLS

struct dictionary;
typedef struct t_jdrag t_jdrag;

/* Item flags: bit 0 or 1, the item does not own its object; bit 2, the
   object is a kernel block (sysmem) freed with the item; otherwise the item
   frees the object (object_free) with itself. */
enum { JDRAG_ITEM_NOTOWNED = 1, JDRAG_ITEM_NOTOWNED2 = 2, JDRAG_ITEM_BLOCK = 4 };

/* ---- drag sources ---- */
/* Empties the drag state (made on first use) and starts a new drag: the
   items and actions go, the drag key, forcemenu and the role collector are
   cleared and the description token changes. Answers the drag state. */
KIV_API t_jdrag *jdrag_reset(void);
/* The drag state, or null before the first drag. */
KIV_API t_jdrag *jdrag_get(void);
/* Appends an item (flags as above). */
KIV_API void jdrag_additem(t_jdrag *d, void *object, long flags);
/* The description text of the current drag, "kivdrag:<serial>" (a shared buffer). */
KIV_API const char *jdrag_describe(t_jdrag *d);
/* The drag state a description names: only the current drag's own token
   does; any other text answers null. */
KIV_API t_jdrag *jdrag_fromdescription(const char *description);
/* Starts a drag of data given as text: the drag key becomes the MD5 of the
   text (32 lower-case hex digits) and the state is reset only when the key
   differs from the current one; *isnew tells which (may be null). */
KIV_API t_jdrag *jdrag_beginfordata(const char *data, long *isnew);
/* A drag of a text (a URL, or "object:<name>"); the same text again keeps
   the items. Answers the description. */
KIV_API const char *jdrag_starturldrag(const char *text);
/* A drag of a colour (components 0..1) with a label; the same colour again
   keeps the item and sets its label. Answers the description. */
KIV_API const char *jdrag_startcolordrag(double red, double green, double blue, double alpha, symbol *label);
/* Replaces the action list by an empty one. */
KIV_API void jdrag_clearactions(t_jdrag *d);
/* Takes the action list out (an empty one stays), puts a taken list back
   (replacing the current one), and frees a taken list that is not put back. */
KIV_API void *jdrag_takeactions(t_jdrag *d);
KIV_API void jdrag_putactions(t_jdrag *d, void *actions);
KIV_API void jdrag_freeactions(void *actions);
/* The drag key (the empty symbol when none). */
KIV_API symbol *jdrag_getdragkey(t_jdrag *d);
KIV_API void jdrag_setdragkey(t_jdrag *d, symbol *key);

/* ---- drop targets ---- */
/* Adds a drop action: its description may hold one "%s", shown as the first
   item's name. */
KIV_API void jdrag_add(t_jdrag *d, void *target, symbol *msg, const char *description, void *extra);
/* The same, running once for every item when peritem is non-zero. */
KIV_API void jdrag_add_ext(t_jdrag *d, void *target, symbol *msg, const char *description, void *extra,
                           long peritem);
/* The file-reading actions of a box, and of an object (see the design notes). */
KIV_API void jdrag_box_add(t_jdrag *d, void *box, symbol *msg, void *extra);
KIV_API void jdrag_object_add(t_jdrag *d, void *object, symbol *msg, void *extra);
/* Flags bit 0 clear: 1 when every item (at least one) has the role; set:
   1 when any item has it. */
KIV_API long jdrag_matchdragrole(t_jdrag *d, symbol *role, long flags);
/* Runs one drop action (a menu chooses when several are offered and Alt is
   held or forcemenu is set): 0 when one ran, -1 when none did. */
KIV_API long jdrag_process_drop(t_jdrag *d, void *receiver, void *view, symbol *s, void *unused, double x, double y);
/* A box made at the drop location (item i lands 25 * i right and down), as
   one undo step of the view's patcher; null when none is made. */
KIV_API void *jdrag_createobject(t_jdrag *d, void *view, struct dictionary *box, long index);
/* An object box "<classname> <text>". */
KIV_API void *jdrag_createnewobj(t_jdrag *d, void *view, const char *classname, const char *text, long index);
/* An object box of a class name and argument atoms, each atom staying one
   argument whatever characters it holds. */
KIV_API void *jdrag_createnewobj_typed(t_jdrag *d, void *view, symbol *classname, long argc, atom *argv,
                                       long index);
/* A message box "<selector> <atoms>". */
KIV_API void *jdrag_createmessage(t_jdrag *d, void *view, symbol *selector, long argc, atom *argv, long index);
KIV_API void jdrag_setboxlocation(t_jdrag *d, void *box);
KIV_API long jdrag_itemcount(t_jdrag *d);
KIV_API void *jdrag_getobject(t_jdrag *d, long index);
/* The item's name in a shared buffer ("" when there is none). */
KIV_API const char *jdrag_getitemstring(t_jdrag *d, long index, long quote, long always);
KIV_API void jdrag_getlocation(t_jdrag *d, void *unused, double *x, double *y);
/* Every item's name as symbol atoms, in a new block (sysmem_freeptr). */
KIV_API long jdrag_itemnames(t_jdrag *d, long *argc, atom **argv);
/* The item's name as an object name: a path is split and its folder entered
   in the path table; a patcher file suffix is removed. */
KIV_API symbol *jdrag_itemobjectname(t_jdrag *d, long index);
KIV_API void jdrag_setglobalcoords(t_jdrag *d, long x, long y);
KIV_API void jdrag_getglobalcoords(t_jdrag *d, long *x, long *y);
KIV_API void jdrag_setforcemenu(t_jdrag *d, long on);
/* The offered actions: their count, and action i's message, description
   (formatted with the first item's name, shared buffer) and extra value. */
KIV_API long jdrag_actioncount(t_jdrag *d);
KIV_API symbol *jdrag_actionmessage(t_jdrag *d, long index);
KIV_API const char *jdrag_actiondescription(t_jdrag *d, long index);
KIV_API void *jdrag_actionextra(t_jdrag *d, long index);
/* The select-dropped flag (1: boxes the drop makes are selected). */
KIV_API long *jdrag_selectdropped(t_jdrag *d);
/* Item objects: a dragged file (role its kind, "folder" or "file"), a text. */
KIV_API void *jdrag_newfiledrag(symbol *name, symbol *role);

KIV_END_DECLS

#endif
