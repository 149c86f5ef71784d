// The patcher's queries, walks, marks, name resolution and scripting: the
// exported functions (C names) and the pieces the message table and the
// loader share. Everything here runs on the main thread unless told.
#pragma once

#include "kiv/jpatcher.h"
#include "kiv/types.h"
#include "patcher/model.h"

struct hashtab;

namespace kiv {

// Seams of the loadbang code: the application setting that lets loadbang
// objects fire while Ctrl and Shift are held (off: answers 0), and the
// patcher's snapshot list restore on load (null: no snapshot list is known;
// answers nonzero when a snapshot was restored, which skips
// `aftersnapshotrestore`).
struct LoadbangSeams {
    long (*noloadbangdisable)();
    long (*snapshot_restoreonload)(void *list);
};
LoadbangSeams &loadbang_seams();

// Registers the `loadbang` and `freebang` object classes (namespace "box").
void loadbang_classes_init();

// Registers every message of the patcher class (before the class is registered).
void patcher_messages_install(class_record *c);
// The window, find, scaling and alignment rows of the table (their own files).
void patcher_window_messages_install(class_record *c);
void patcher_service_messages_install(class_record *c);

// The object behind a box: its object, or the box itself.
inline void *box_object(jbox *b) { return b ? (b->object ? b->object : b) : nullptr; }

// A box named by an atom: a box object, a reference dictionary, or a box id symbol.
jbox *box_from_atom(jpatcher *p, const atom &a);

// The subpatcher shown by a box: the box's object when it is a patcher, else
// its subpatcher 0.
jpatcher *box_subpatcher(jbox *b);

// The parent of a patcher for name resolution (owning box's patcher, owner's
// `parentpatcher`, loading parent, a `poly~` owner's parent).
jpatcher *resolve_parent(jpatcher *p);

// Told when a box's scripting name leaves the patcher's name table, so the
// search of jpatcher_uniqueboxname for that base name starts low enough again.
void patcher_boxname_released(void *patcher, symbol *name);

}  // namespace kiv

KIV_BEGIN_DECLS

/* ---- temporary marks ------------------------------------------------------------------------- */
KIV_API void jpatcher_box_pushtemp(void *patcher);
KIV_API void jpatcher_box_poptemp(void *patcher);
KIV_API void jpatcher_box_marktemp(void *patcher, long count, atom *boxes);
KIV_API void jpatcher_box_clearalltemp(void *patcher);
KIV_API void jpatcher_box_unmarktemp(void *patcher, void *box);
KIV_API long jpatcher_box_ismarked(void *patcher, void *box);
KIV_API long jpatcher_box_countmarked(void *patcher);
KIV_API long jpatcher_countmarkedlines(void *patcher);
KIV_API void jpatcher_line_clearmark(void *line);
KIV_API void jpatcher_markobjectrefs(void *patcher, long count, atom *refs);
/* Stacking: each takes box references and answers 0. */
KIV_API long jpatcher_bringtofront(void *patcher, long count, atom *boxes);
KIV_API long jpatcher_bringforward(void *patcher, long count, atom *boxes);
KIV_API long jpatcher_sendtoback(void *patcher, long count, atom *boxes);
KIV_API long jpatcher_sendbackward(void *patcher, long count, atom *boxes);
KIV_API long jpatcher_includebg(void *patcher, long count, atom *boxes);
KIV_API long jpatcher_excludebg(void *patcher, long count, atom *boxes);
/* A scripting name that no box of the patcher has: name, else name[1], name[2], ... */
KIV_API symbol *jpatcher_uniqueboxname(void *patcher, symbol *name);
/* Every box of the patcher as object atoms (a new block, null for none). */
KIV_API kiv_err jpatcher_getboxes(void *patcher, long *count, atom **boxes);

/* ---- references ---------------------------------------------------------------------------- */
KIV_API struct dictionary *jpatcher_makeobjectref(void *patcher, void *element);
KIV_API void *jpatcher_resolveobjectref(void *patcher, void *ref);
KIV_API long jpatcher_compareobjectrefs(void *unused, atom *a, atom *b);
KIV_API long jpatcher_objectrefs_equal(void *unused, struct dictionary *a, struct dictionary *b);
KIV_API symbol *jpatcher_remapid(void *patcher, symbol *id);
/* The live patcher registered under a unique name ("pat-%ld"), or null. */
KIV_API void *jpatcher_findbyuniquename(symbol *name);
/* Calls fn with every live patcher (top-level patchers and subpatchers alike). */
KIV_API void jpatcher_eachlive(void (*fn)(void *patcher, void *data), void *data);

/* ---- attribute queries and box lists ------------------------------------------------------------ */
typedef struct jpatcher_attrquery {
    symbol *name;
    int32_t op;      /* 0 equal, -1 less than, 1 not less than */
    int32_t negate;
    int32_t count;
    atom *value;
} jpatcher_attrquery;
typedef long (*jpatcher_boxpredicate)(void *box, void *data);
KIV_API long jpatcher_queryattr(void *box, jpatcher_attrquery *q);
KIV_API long jpatcher_boxlist_filter(void *patcher, jpatcher_boxpredicate fn, void *data, long *count, atom *boxes);
KIV_API long jpatcher_boxlist_attrequals(void *patcher, symbol *attr, long negate, atom *value, long *count,
                                         atom *boxes);
KIV_API long jpatcher_boxlist_respondsto(void *patcher, symbol *msg, long *count, atom *boxes);
KIV_API long jpatcher_boxlist_unmarked(void *patcher, long *count, atom *boxes);
KIV_API long jpatcher_boxlist_subtract(void *patcher, long count2, atom *boxes2, long *count, atom *boxes);
KIV_API long jpatcher_boxlist_containing(void *patcher, double x, double y, symbol *kind, long *count, atom *boxes);
KIV_API long jpatcher_boxlist_intersecting(void *patcher, const rect *r, symbol *kind, long *count, atom *boxes);
KIV_API long jpatcher_boxlist_cansendto(void *patcher, void *box, long inlet, long *count, atom *boxes);
KIV_API long jpatcher_boxlist_canreceivefrom(void *patcher, void *box, long outlet, long *count, atom *boxes);
KIV_API long jpatcher_boxlist_beyondedge(void *patcher, double v, long flag, long top, long *count, atom *boxes);
KIV_API long jpatcher_boxlist_frontfirst(void *patcher, long count, atom *boxes);
KIV_API long jpatcher_boxlist_sortbyleft(void *patcher, symbol *kind, long count, atom *boxes);
KIV_API long jpatcher_boxlist_sortbytop(void *patcher, symbol *kind, long count, atom *boxes);
KIV_API kiv_err jpatcher_atoms_ensure(long count, long *stored, atom **boxes);
KIV_API kiv_err jpatcher_atoms_copy(long count, const atom *src, atom **dst);
/* Wedge tests: points are G (the reference point), then A, B, C, D; a point
   lies in the wedge when it is on G's strict side of the line A-B and of C-D. */
typedef struct jpatcher_wedge {
    symbol *kind;
    jgraphics_point points[5];
} jpatcher_wedge;
typedef struct jpatcher_lineside {
    symbol *kind;
    jgraphics_point a, b;
    long above;
} jpatcher_lineside;
KIV_API long jbox_cornerinwedge(void *box, void *wedge);
KIV_API long jbox_onesideofline(void *box, void *lineside);
KIV_API long jpatcher_boxlist_ioletsinwedge(void *patcher, void *view, void *box, long iolet, long inlets,
                                            const jgraphics_point *points, long *count, atom *boxes);
KIV_API long jpatcher_sortlinesbyleft(long count, atom *lines);
KIV_API long jpatcher_boxatpoint(void *patcher, void *view, double x, double y, long count, atom *boxes,
                                 void **outbox);
KIV_API long jpatcher_findnearestiolet(void *patcher, void *view, double x, double y, void *excluded, long iolet,
                                       long outlets, long inlets, long count, atom *boxes, void **outbox,
                                       long *outindex);
KIV_API long jpatcher_findnearestoutlet(void *patcher, void *view, double x, double y, long count, atom *boxes,
                                        void **outbox, long *outindex);
KIV_API long jpatcher_findnearestinlet(void *patcher, void *view, double x, double y, long count, atom *boxes,
                                       void **outbox, long *outindex);
KIV_API long jpatcher_nextboxindirection(void *patcher, void *view, void *box, long direction, void **outbox);
KIV_API long jpatcher_lineatpoint(void *patcher, void *unused, const jgraphics_point *pt, void **outline,
                                  long *outnumber);

/* ---- hit test and extent ---------------------------------------------------------------------- */
KIV_API long jpatcher_hittest(void *patcher, void *view, const jgraphics_point *pt, long *code, void **box,
                              long *index);
KIV_API long jpatcher_getboundingrect(void *patcher, void *view, long count, atom *boxes, rect *r);

/* ---- cords of boxes --------------------------------------------------------------------------- */
KIV_API kiv_err jpatcher_getlinesbetween(void *patcher, long count, atom *boxes, long *outcount, atom **out);
KIV_API kiv_err jpatcher_linesfrombox(void *patcher, atom *box, long *outcount, atom **out);
KIV_API kiv_err jpatcher_linestobox(void *patcher, atom *box, long *outcount, atom **out);
KIV_API void jpatcher_countlines(void *patcher, void *box, long *outgoing, long *incoming);
KIV_API kiv_err jpatcher_baglines(void *patcher, void *box, long *outcount, atom **out);
KIV_API kiv_err jpatcher_restorelines(void *patcher, long count, atom *lines);
KIV_API kiv_err jpatcher_findconnected(void *patcher, long count, atom *boxes, long *outcount, atom **out);
KIV_API kiv_err jpatcher_getneighbors(void *patcher, void *box, long flags, long n, symbol **excluded,
                                      long *outcount, atom **out);

/* ---- walks --------------------------------------------------------------------------------------- */
typedef long (*jpatcher_iterfn)(void *arg, void *item);
typedef long (*jpatcher_travfn)(void *patcher, void *arg);
/* iterate flags: 1 descend, 2 skip boxes without object, 4 pass boxes, 8 only
   "box" namespace subpatchers, 16 call for subpatchers too. */
KIV_API void *jpatcher_iterate(void *patcher, jpatcher_iterfn fn, void *arg, long flags, void **outresult);
KIV_API long jpatcher_traverse(void *patcher, jpatcher_travfn fn, void *arg, long *outresult);
KIV_API long jpatcher_traverseunique(void *patcher, jpatcher_travfn fn, void *arg, struct hashtab *visited,
                                     long *outresult);
/* The subpatcher walk with flags: 1 skip subpatchers from files, 2 call after
   the contents, 4 a nonzero answer skips that subpatcher's contents. */
KIV_API long jpatcher_traverse_flags(void *patcher, jpatcher_travfn fn, void *arg, long flags,
                                     struct hashtab *visited, long *outresult);
KIV_API void jpatcher_traverseclear(void *patcher);
KIV_API void *jpatcher_findsubpatcherbyfile(void *patcher, symbol *filename);
/* The class factory of the patcher's class namespace: the object bound to "#N"
   for a null patcher or the namespace "box", else a "jpatcher_classfactory"
   object registered under the namespace's name (made on first use). */
KIV_API void *jpatcher_getclassfactory(void *patcher);
KIV_API void *object_subpatcher(void *obj, long *index, void *arg);
KIV_API void patcher_eachdo(jpatcher_travfn fn, void *arg);
KIV_API long newex_knows(void *box, symbol *selector);
KIV_API long isnewex(void *obj);
KIV_API long ispatcher(void *obj);
KIV_API long isbpatcher(void *obj);
KIV_API void helpstring(void *x);
KIV_API long name_sortsbefore(const char *a, const char *b);
KIV_API long eventcontext_inloading(void);
KIV_API void jpatcher_newboxes_begin(void *patcher);
KIV_API void jpatcher_newboxes_add(void *patcher, void *box);
KIV_API long jpatcher_newboxes_count(void *patcher);
KIV_API kiv_err jpatcher_newboxes_get(void *patcher, long *count, atom **boxes);
KIV_API kiv_err jpatcher_newboxes_end(void *patcher);
KIV_API void jpatcher_deleteobj(void *patcher, void *box);

/* ---- names and paths --------------------------------------------------------------------- */
KIV_API void *jpatcher_resolvebox(void *patcher, symbol *ref, symbol **attrname);
KIV_API void *jpatcher_resolvebox_ex(void *patcher, symbol *ref, symbol **attrname, void **outpatcher);
KIV_API void *jpatcher_resolveobj(void *patcher, symbol *ref, symbol **attrname);
KIV_API void *jpatcher_resolvepatcher(void *patcher, symbol *ref);
KIV_API void *jpatcher_resolvebox_boxpath(void *patcher, symbol *ref);
KIV_API void *jpatcher_resolveobj_boxpath(void *patcher, symbol *ref);

/* ---- scripting ----------------------------------------------------------------------------- */
KIV_API void jpatcher_script(void *patcher, symbol *s, long argc, atom *argv);

KIV_END_DECLS
