/* The patcher model as the API sees it: the box record (kiv/jbox.h), and
   patchers and patch cords as opaque types, read and changed only through
   their functions: the typed accessors over one attribute each, the box
   notification of a patcher, the patcher start-up, and the dictionary,
   colour and geometry helpers the patcher and box code share.

   Accessors: a getter answers 0, 0.0 or null on any failure and never posts;
   a setter answers -1 for a null object, else the attribute system's result. */
#ifndef KIV_JPATCHER_H
#define KIV_JPATCHER_H

#include "kiv/types.h"
#include "kiv/jbox.h"
#include "kiv/jrgba.h"
#include "kiv/jgraphics.h"

KIV_BEGIN_DECLS

struct dictionary;

/* A patcher (class "jpatcher"): its boxes, cords and views. */
typedef struct jpatcher jpatcher;
/* A patch cord (class "jpatchline") from an outlet of one box to an inlet of another. */
typedef struct jpatchline jpatchline;

/* ---- start-up ----------------------------------------------------------------------------- */

/* Interns the patcher symbol table. */
KIV_API void patcher_symbols_init(void);
/* Runs once: the symbol table, then the patcher model's and interface classes in their order. */
KIV_API void patcher_classes_init(void);

/* ---- the patcher object ------------------------------------------------------------------ */

/* Loading. The functions answer the new patcher, or null (a bad file posts why).
   Within one outermost load, or between jpatcher_bulk_load_begin and _end, each
   file is parsed once. */
KIV_API void *jpatcher_load(const char *name, short path, short argc, atom *argv);
KIV_API void *jpatcher_load_namespace(const char *name, short path, short argc, atom *argv, symbol *ns);
KIV_API void *jpatcher_load_frombuffer(const char *name, short path, const char *text, long length, short argc,
                                       atom *argv);
KIV_API void *jpatcher_load_frombuffer_namespace(const char *name, short path, const char *text, long length,
                                                 short argc, atom *argv, symbol *ns);
KIV_API void *jpatcher_load_fromdictionary(const char *name, short path, struct dictionary *d, short argc,
                                           atom *argv);
KIV_API void *jpatcher_load_fromdictionary_namespace(const char *name, short path, struct dictionary *d,
                                                     short argc, atom *argv, symbol *ns);
KIV_API void jpatcher_bulk_load_begin(void);
KIV_API void jpatcher_bulk_load_end(void);
KIV_API void *lowload_jpatcher_frombuffer(const char *text, long length);
KIV_API void *lowload_jpatcher_frombuffer_withobexprototype(const char *text, long length, void *prototype);
/* How many file loads are in progress (0 outside loads). */
KIV_API long patcher_loaddepth(void);

/* The patcher dictionary: read (settings, then boxes and cords) and written. */
KIV_API long jpatcher_readattributes(void *p, struct dictionary *d);
KIV_API long jpatcher_readcontents(void *p, struct dictionary *d);
KIV_API long jpatcher_appendtodictionary(void *p, struct dictionary *dest);
KIV_API long jpatcher_writeboxes(void *p, struct dictionary *d, long onlymarked);
KIV_API long jpatcher_writelines(void *p, struct dictionary *d, long onlymarked);
KIV_API long jpatcher_dictionary_appendversion(struct dictionary *d);
/* Where jpatcher_appendobjtoatomarray puts the entries of boxes or cords: an
   entry {key: {...what the object writes...}} goes to atoms[count] while
   count is below capacity; past it the entry is dropped with "overflow". */
typedef struct jpatcher_atomarray_context {
    void *patcher;
    symbol *key; /* "box" or "patchline" */
    long count;
    atom *atoms;
    long capacity;
} jpatcher_atomarray_context;
KIV_API void jpatcher_appendobjtoatomarray(void *obj, jpatcher_atomarray_context *context);
/* The `boxes` of only the boxes named by the atoms (objects or names). */
KIV_API void jpatcher_boxestodictionary(void *p, struct dictionary *d, long count, atom *boxes);
/* The `lines` of only the cords named by the object references. */
KIV_API long jpatcher_linestodictionary(void *p, struct dictionary *d, long count, atom *refs);
/* A top-level patcher's `dependency_cache`: the files and plug-in libraries
   it needs, for building collectives. Nothing for a subpatcher. 0. */
KIV_API long jpatcher_writedependencycache(void *p, struct dictionary *d);

/* Saves the patcher's JSON as name in folder path (through a temporary file
   and a rename). 0, or the error code (posted; name and path then unchanged). */
KIV_API kiv_err jpatcher_saveto(void *p, void *unused, const char *name, short path);
/* A new unlocked patcher named "Untitled<n>". */
KIV_API void *jpatcher_newuntitled(void);

/* Tells every view `patchernotify` (msg, patcher), on the main thread. */
KIV_API void jpatcher_patchernotify(void *p, symbol *msg);
KIV_API void jpatcher_redraw(void *p);
/* Shows an error in the message bar of the nearest visible view (once per
   text); without a view it goes to the console as an error of obj. */
KIV_API long jpatcher_error_obtrusive(void *p, void *obj, const char *text, const char *linktext,
                                     const char *hyperlink, symbol *dontshowid);
KIV_API long jpatcher_error_obtrusive_internal(void *p, void *obj, const char *text, void *owner, long param,
                                              const char *linktext, const char *hyperlink, symbol *dontshowid);
KIV_API void jpatcher_addboxlistener(void *p, void *listener);
KIV_API void jpatcher_removeboxlistener(void *p, void *listener);

/* File identity: name (the suffix of the patcher's file type removed), file name and folder. */
KIV_API void jpatcher_setfilename(void *p, const char *name, short path);
KIV_API symbol *jpatcher_getfiletype(void *p);
KIV_API uint32_t jpatcher_getfiletype_fourcc(void *p);
KIV_API void jpatcher_initfields(void *p);
KIV_API void jpatcher_sendfreebang(void *p);
/* Binds the table the next patcher made takes its store entries from; answers the previous one. */
KIV_API void *jpatcher_setnextobexprototype(void *table);
KIV_API void *jpatcher_getnextobexprototype(void);
/* Patchers alive; the head of the chain of popped patchers. */
KIV_API long jpatcher_instances(void);
KIV_API void *jpatcher_lastpopped(void);

/* ---- box notifications ------------------------------------------------------------------- */

/* Tells the patcher's box-notification handler (message, box): the scripting
   names follow `varname_set`, `varname_unset` and `free`, and the views hear
   it as `boxnotify`. From another thread than the main one the call is
   deferred to the main thread. */
KIV_API void jpatcher_boxnotify(void *patcher, void *box, symbol *msg);

/* ---- typed attribute access on any object ------------------------------------------------ */

KIV_API kiv_err object_attr_set_rect(void *obj, symbol *attr, const rect *r);
KIV_API kiv_err object_attr_get_rect(void *obj, symbol *attr, rect *r);
KIV_API kiv_err object_attr_setpt(void *obj, symbol *attr, const jgraphics_point *pt);
KIV_API kiv_err object_attr_getpt(void *obj, symbol *attr, jgraphics_point *pt);
KIV_API kiv_err object_attr_setsize(void *obj, symbol *attr, const jgraphics_point *size);
KIV_API kiv_err object_attr_getsize(void *obj, symbol *attr, jgraphics_point *size);
KIV_API kiv_err object_attr_setcolor(void *obj, symbol *attr, const jrgba *c);
KIV_API kiv_err object_attr_getcolor(void *obj, symbol *attr, jrgba *c);

/* ---- patcher ------------------------------------------------------------------------------ */

KIV_API void *jpatcher_get_box(void *p);
KIV_API void *jpatcher_get_firstobject(void *p);
KIV_API void *jpatcher_get_lastobject(void *p);
KIV_API void *jpatcher_get_firstline(void *p);
KIV_API void *jpatcher_get_firstview(void *p);
KIV_API void *jpatcher_get_controller(void *p);
KIV_API void *jpatcher_get_toppatcher(void *p);
/* The patcher that carries the parameter hub and the host device entry. */
KIV_API void *jpatcher_get_hubholder(void *p);
KIV_API void *jpatcher_get_collective(void *p);
KIV_API int64_t jpatcher_get_count(void *p);
KIV_API symbol *jpatcher_get_title(void *p);
KIV_API symbol *jpatcher_get_name(void *p);
KIV_API symbol *jpatcher_get_filepath(void *p);
KIV_API symbol *jpatcher_get_filename(void *p);
KIV_API symbol *jpatcher_get_kivclass(void *p);
KIV_API symbol *jpatcher_get_parentclass(void *p);
KIV_API char jpatcher_get_dirty(void *p);
KIV_API char jpatcher_get_bglocked(void *p);
KIV_API char jpatcher_get_presentation(void *p);
KIV_API char jpatcher_get_noedit(void *p);
KIV_API char jpatcher_get_locked(void *p);
/* -1 for a null patcher, the getter's error, -1 unless two numbers; each output written when not null. */
KIV_API kiv_err jpatcher_get_gridsize(void *p, double *x, double *y);
KIV_API kiv_err jpatcher_get_rect(void *p, rect *r);
/* The patcher's background colour is its `locked_bgcolor`. */
KIV_API kiv_err jpatcher_get_bgcolor(void *p, jrgba *c);
KIV_API int jpatcher_get_fileversion(void *p);
KIV_API kiv_err jpatcher_set_title(void *p, symbol *title);
KIV_API kiv_err jpatcher_set_locked(void *p, char locked);
KIV_API kiv_err jpatcher_set_dirty(void *p, char dirty);
KIV_API kiv_err jpatcher_set_gridsize(void *p, double x, double y);
KIV_API kiv_err jpatcher_set_rect(void *p, const rect *r);
KIV_API kiv_err jpatcher_set_bgcolor(void *p, const jrgba *c);

KIV_API void *jpatcher_get_parentpatcher(void *p);
/* The box that holds the patcher, or null (checked against the live objects). */
KIV_API void *jpatcher_get_holderbox(void *p);
KIV_API long jpatcher_hasboxnamespace(void *p);
KIV_API long jpatcher_is_patcher(void *obj);
KIV_API long jpatcher_get_currentfileversion(void);
/* Adds 1 to a process-wide counter (atomically) and answers the new value. */
KIV_API int32_t jpatcher_inc_kivsendcontext(void);

/* ---- box ---------------------------------------------------------------------------------- */

KIV_API void *jbox_get_patcher(void *b);
KIV_API void *jbox_get_nextobject(void *b);
KIV_API void *jbox_get_prevobject(void *b);
KIV_API void *jbox_get_textfield(void *b);
KIV_API symbol *jbox_get_varname(void *b);
KIV_API symbol *jbox_get_id(void *b);
KIV_API symbol *jbox_get_kivclass(void *b);
KIV_API symbol *jbox_get_fontname(void *b);
KIV_API symbol *jbox_get_hint(void *b);
KIV_API double jbox_get_fontsize(void *b);
KIV_API char jbox_get_hidden(void *b);
KIV_API char jbox_get_background(void *b);
KIV_API char jbox_get_ignoreclick(void *b);
KIV_API char jbox_get_drawfirstin(void *b);
KIV_API char jbox_get_drawinlast(void *b);
KIV_API char jbox_get_outline(void *b);
KIV_API char jbox_get_canhilite(void *b);
KIV_API char jbox_get_mousedragdelta(void *b);
KIV_API char jbox_get_nogrow(void *b);
KIV_API char jbox_get_growy(void *b);
KIV_API char jbox_get_growboth(void *b);
KIV_API char jbox_get_presentation(void *b);
KIV_API char jbox_get_imprint(void *b);
KIV_API kiv_err jbox_get_color(void *b, jrgba *c);
KIV_API kiv_err jbox_get_patching_rect(void *b, rect *r);
KIV_API kiv_err jbox_get_presentation_rect(void *b, rect *r);
KIV_API kiv_err jbox_get_patching_position(void *b, jgraphics_point *pt);
KIV_API kiv_err jbox_get_presentation_position(void *b, jgraphics_point *pt);
KIV_API kiv_err jbox_get_patching_size(void *b, jgraphics_point *size);
KIV_API kiv_err jbox_get_presentation_size(void *b, jgraphics_point *size);
KIV_API kiv_err jbox_set_varname(void *b, symbol *name);
KIV_API kiv_err jbox_set_fontname(void *b, symbol *name);
KIV_API kiv_err jbox_set_fontsize(void *b, double size);
KIV_API kiv_err jbox_set_hidden(void *b, char v);
KIV_API kiv_err jbox_set_background(void *b, char v);
KIV_API kiv_err jbox_set_ignoreclick(void *b, char v);
KIV_API kiv_err jbox_set_outline(void *b, char v);
KIV_API kiv_err jbox_set_mousedragdelta(void *b, char v);
KIV_API kiv_err jbox_set_presentation(void *b, char v);
KIV_API kiv_err jbox_set_color(void *b, const jrgba *c);
KIV_API kiv_err jbox_set_patching_rect(void *b, const rect *r);
KIV_API kiv_err jbox_set_presentation_rect(void *b, const rect *r);
KIV_API kiv_err jbox_set_patching_position(void *b, const jgraphics_point *pt);
KIV_API kiv_err jbox_set_presentation_position(void *b, const jgraphics_point *pt);
KIV_API kiv_err jbox_set_patching_size(void *b, const jgraphics_point *size);
KIV_API kiv_err jbox_set_presentation_size(void *b, const jgraphics_point *size);

/* `presentation_rect` first, then `patching_rect` only when the first set succeeded. */
KIV_API kiv_err jbox_set_rect(void *b, const rect *r);
KIV_API kiv_err jbox_set_position(void *b, double x, double y);
KIV_API kiv_err jbox_set_size(void *b, double width, double height);
KIV_API kiv_err jbox_get_rect_for_view(void *b, void *view, rect *r);
KIV_API kiv_err jbox_set_rect_for_view(void *b, void *view, const rect *r);
KIV_API kiv_err jbox_get_rect_for_sym(void *b, symbol *attr, rect *r);
KIV_API kiv_err jbox_set_rect_for_sym(void *b, symbol *attr, const rect *r);
/* The object an object box holds, else the box itself. */
KIV_API void *jbox_get_object(void *b);
KIV_API void jbox_set_hintstring(void *b, const char *text);
KIV_API void jbox_set_annotationstring(void *b, const char *text);
KIV_API kiv_err jbox_set_hinttrack(void *b, char v);
KIV_API char jbox_get_hinttrack(void *b);

/* ---- patch cord --------------------------------------------------------------------------- */

KIV_API void *jpatchline_get_box1(void *l);
KIV_API void *jpatchline_get_box2(void *l);
KIV_API void *jpatchline_get_nextline(void *l);
KIV_API void *jpatchline_get_wiretap(void *l);
KIV_API int64_t jpatchline_get_outletnum(void *l);
KIV_API int64_t jpatchline_get_inletnum(void *l);
KIV_API int64_t jpatchline_get_nummidpoints(void *l);
KIV_API char jpatchline_get_hidden(void *l);
KIV_API char jpatchline_get_pending(void *l);
KIV_API char jpatchline_get_straightstart(void *l);
KIV_API char jpatchline_get_straightend(void *l);
KIV_API double jpatchline_get_straightthresh(void *l);
KIV_API kiv_err jpatchline_get_startpoint(void *l, double *x, double *y);
KIV_API kiv_err jpatchline_get_endpoint(void *l, double *x, double *y);
/* Cords keep their colour in `patchlinecolor`. */
KIV_API kiv_err jpatchline_get_color(void *l, jrgba *c);
KIV_API kiv_err jpatchline_set_hidden(void *l, char v);
KIV_API kiv_err jpatchline_set_straightstart(void *l, char v);
KIV_API kiv_err jpatchline_set_straightend(void *l, char v);
KIV_API kiv_err jpatchline_set_straightthresh(void *l, double v);
KIV_API kiv_err jpatchline_set_color(void *l, const jrgba *c);

/* Make (0) or remove the kernel connection of a cord; -1 when it cannot be made. */
KIV_API long jpatchline_connect(void *l);
KIV_API long jpatchline_disconnect(void *l);
/* Finishes a cord with one loose end at box b, number n (b null: both ends are
   already set). 0, or -1 with a posted error. */
KIV_API long jpatchline_completeconnection(void *l, jbox *b, long n, long wiggletime);
/* Tells the two ends' objects of the cord (`patchlineupdate`) and the views:
   kind 0 disconnected, 1 connected, 2 order changed. */
KIV_API long jpatchline_sendupdate(void *l, long kind);
/* Renumbers the cord after its destination's inlets (source's outlets) changed. */
KIV_API void jpatchline_updateinletnum(void *l, long notify);
KIV_API void jpatchline_updateoutletnum(void *l, long notify);
/* The cord's own `patchlinecolor` (when set), `disabled` and `hidden`; the
   caller frees the dictionary. */
KIV_API struct dictionary *jpatchline_getattrdict(void *l);
KIV_API void jpatchline_setattrdict(void *l, struct dictionary *d);
/* Cord geometry. The start is the centre of the source outlet's zone, the end
   the centre of the destination inlet's zone raised by one pixel; a loose end
   takes the nearest point (or the other end). 0, or an error when unknown. */
KIV_API long jpatchline_startpoint(void *l, double *x, double *y);
KIV_API long jpatchline_endpoint(void *l, double *x, double *y);
/* Builds the cached drawing path and its bounds; drops them; drops them and
   tells the views "linechanged". */
KIV_API void jpatchline_calcpath(void *l);
KIV_API void jpatchline_freepath(void *l);
KIV_API void jpatchline_refresh(void *l);
/* Paints cords whose connection type is `type` with fn (cord, view, selected,
   extra); replaces an earlier painter of the type. */
typedef void (*jpatchline_paintfn)(void *l, void *view, long selected, long extra);
KIV_API void jpatchline_addpaintmethod(symbol *type, jpatchline_paintfn fn, double a, double b);
/* Sends `linenotify` (message, cord) to every view of the patcher, on the main thread. */
KIV_API void jpatcher_linenotify(void *patcher, void *line, symbol *msg);
/* A new cord from outlet of b1 to inlet of b2; null when the same cord exists
   or the cord cannot be made. */
KIV_API void *jpatcher_connectboxes(void *patcher, jbox *b1, long outlet, jbox *b2, long inlet);
/* As jpatcher_connectboxes; colour index 0 keeps the cord's colour, 2 to 17
   give the 16 box colours (2 white), any other index white; hidden set hides
   the cord. 0, or -1 when the cord cannot be made. */
KIV_API long jpatcher_connectcolored(void *patcher, jbox *b1, long outlet, jbox *b2, long inlet, void *unused,
                                     long colorindex, long hidden);
/* The patcher's old-format box font: without one, *name is the name of the
   font number given and that number is answered; with one, *size (when
   asked for) and *name are the patcher's and 0 is answered. */
KIV_API long jpatcher_getboxfont(void *patcher, short fontnumber, short *size, symbol **name);
/* 1 when the object in x's "box" attribute (or in that of the object x holds,
   x being a box) is of the class named, else 0. */
KIV_API long object_boxclassis(void *x, symbol *classname);
/* As jpatcher_connectboxes, then applies the attributes of jpatchline_setattrdict. 0 or -1. */
KIV_API long jpatcher_connectboxes_withattrs(void *patcher, jbox *b1, long outlet, jbox *b2, long inlet,
                                             struct dictionary *attrs);
/* The cords with either end at one of the boxes (box objects or box id
   symbols), in cord-list order: a new block of *outcount object atoms (null
   for none) that the caller frees with sysmem_freeptr. */
KIV_API kiv_err jpatcher_linestouching(void *patcher, long count, atom *boxes, long *outcount, atom **out);
/* For each cord atom, a new dictionary {"patchline": <the cord's dictionary>}
   into out (count atoms); entries that are no cord are null object atoms. */
KIV_API kiv_err jpatcher_linestodictionaries(void *patcher, long count, atom *cords, atom *out);
/* The first cord from outlet of the box holding o1 to inlet of the box holding o2, or null. */
KIV_API void *jpatcher_linefromobjects(void *patcher, void *o1, void *o2, long outlet, long inlet);

/* ---- patcher view ------------------------------------------------------------------------- */

KIV_API void *patcherview_get_patcher(void *v);
KIV_API void *patcherview_get_nextview(void *v);
KIV_API void *patcherview_get_topview(void *v);
KIV_API char patcherview_get_locked(void *v);
KIV_API char patcherview_get_presentation(void *v);
/* The drawing context the view is being painted through, or null. */
KIV_API void *patcherview_get_jgraphics(void *v);
KIV_API kiv_err patcherview_set_jgraphics(void *v, void *g);
KIV_API char patcherview_get_visible(void *v);
KIV_API double patcherview_get_zoomfactor(void *v);
KIV_API kiv_err patcherview_get_rect(void *v, rect *r);
KIV_API kiv_err patcherview_set_locked(void *v, char v2);
KIV_API kiv_err patcherview_set_visible(void *v, char v2);
KIV_API kiv_err patcherview_set_zoomfactor(void *v, double z);
KIV_API kiv_err patcherview_set_rect(void *v, const rect *r);
/* The view's own coordinate conversions; -1 when the view has no such method. */
KIV_API kiv_err patcherview_screen_to_canvas(void *v, int32_t x, int32_t y, jgraphics_point *pt);
KIV_API kiv_err patcherview_canvas_to_screen(void *v, double x, double y, int32_t *sx, int32_t *sy);
/* An image of an area (empty: of the boxes given, else of the selected boxes)
   at the zoom of the resolution (dpi / 96; below 1: the export_dpi
   preference). The caller destroys it. */
KIV_API struct jgraphics_surface *patcherview_getexportimage(void *v, long dpi, long count, atom *boxes, rect *r,
                                                              long selectiononly, long withoutfades);
/* Writes a PNG of the area (empty: of the selected boxes) at the resolution;
   without a file name the save dialog asks. A name with a ".." part, or an
   existing file that is not a PNG, writes nothing. 0 when written. */
KIV_API long patcherview_exportimage(void *v, symbol *filename, long dpi, rect *r);

/* 1 when the object answers `understands` for the selector with a non-zero number. */
KIV_API long object_understands(void *obj, symbol *selector);
/* The atom's object when it is a live object of the named class, else null. */
KIV_API void *atom_getobj_ofclass(const atom *a, symbol *classname);

/* ---- dictionaries, colours and geometry ------------------------------------------------- */

KIV_API void postdictionary(struct dictionary *d);
KIV_API kiv_err dictionary_appendtpt(struct dictionary *d, symbol *key, const jgraphics_point *pt);
KIV_API kiv_err dictionary_appendtrect(struct dictionary *d, symbol *key, const rect *r);
KIV_API kiv_err dictionary_appendjrgba(struct dictionary *d, symbol *key, const jrgba *c);
KIV_API kiv_err dictionary_gettpt(struct dictionary *d, symbol *key, jgraphics_point *pt);
KIV_API kiv_err dictionary_gettrect(struct dictionary *d, symbol *key, rect *r);
KIV_API kiv_err dictionary_getdefjrgba(struct dictionary *d, symbol *key, jrgba *out, const jrgba *def);
KIV_API void atomstojrgba(long argc, const atom *argv, jrgba *c);
KIV_API void jrgbatoatoms(const jrgba *c, atom *argv);
/* -1 with fewer than four atoms; else sets all four components and answers 0. */
KIV_API kiv_err jrgba_attr_set(jrgba *c, long argc, const atom *argv);
KIV_API void set_jrgba_from_boxcolor_index(long index, jrgba *c);
KIV_API long get_boxcolor_index_from_jrgba(const jrgba *c);
KIV_API void set_jrgba_from_palette_index(long index, jrgba *c);
KIV_API long jpatcher_dictionary_version(void);
KIV_API long jpatcher_dictionary_modernui(struct dictionary *d);
KIV_API struct dictionary *jpatcher_default_appversion(void);
KIV_API symbol *systemfontsym(void);
/* The interface font's name in double quotes, copied into buf (size bytes); answers buf. */
KIV_API const char *systemfontname(char *buf, long size);
KIV_API void classname_openhelp(symbol *classname);
KIV_API void classname_openrefpage(symbol *classname);
KIV_API void classname_openquery(const char *text);
KIV_API void object_openhelp(void *obj);
KIV_API void object_openrefpage(void *obj);

KIV_END_DECLS

#endif
