// The style system inside the runtime: style records and their tables, the
// per-object record of local-value flags and local fills (`inheritab`), the
// inherited attribute lookup, style-aware attributes, fill dictionaries, the
// style library with its files and menu, and the operations on styles.
// The exported calls are in kiv/styles.h.
#pragma once

#include <cstdint>

#include "kiv/styles.h"
#include "kiv/types.h"

struct dictionary;
struct hashtab;
struct fillspec;

namespace kiv {

// ---- records ---------------------------------------------------------------------------
struct style_record {
    object_header header;
    int32_t multi;        // 0: one value per attribute under "default"; else per class name
    symbol *name;
    symbol *parent;       // the empty symbol for none; `global` names the global style
    symbol *classname;    // class a single-class style received last; `default` when none
    void *owner;          // the patcher the style belongs to, or null
    dictionary *values;   // attribute -> { class key -> atoms or one dictionary }
    char dirty;           // 1 while it still has to be written to its library file
    void *obex;
    struct inheritab_record *inh;  // the style's own record of local flags (also in its obex)
};

struct inheritab_record {
    object_header header;
    hashtab *flags;  // attribute name -> flags word (bit 0: local); made on first use
    hashtab *fills;  // attribute name -> fill dictionary (owned); made on first use
    void *obex;
    symbol *style;   // the object's style name as its obex `style` holds it (null: none), for the walk
};

// ---- start-up --------------------------------------------------------------------------
// Registers "style" and "inheritab", makes the tables and the global style,
// stores its defaults, installs the seams the style system fills, and reads
// the style folders. Runs once (the patcher classes' slot "style, inheritab").
void styles_init();
// The same without reading style folders (tests that lay folders out first).
void styles_init_noload();
// The style symbols interned by styles_init.
struct StyleSymbols {
    symbol *style, *parentstyle, *inheritab, *global, *deflt, *empty, *multi, *name, *classname, *get, *set,
        *fill, *stylemap, *stylemaptab, *stylenames, *paint, *save, *styletab, *styleoverride, *jpatcher,
        *hash_p, *color, *type, *gradient, *colorsym, *color1, *color2, *angle, *proportion, *autogradient, *pt1,
        *pt2, *attr_modified, *dictionary, *bgfillcolor, *bgcolor, *stylealias, *aliaslegacy, *setlegacyonly,
        *hash_d, *selfsave, *invisible, *fill_dictentryname, *fill_dictattrname, *jsave, *jsave_internal,
        *defaultattr, *setdefaultattr, *patcher, *label, *category, *undocumented, *object, *newobj;
};
const StyleSymbols &stsym();

// ---- tables and records (style records and lookups) -------------------------------------------
class_record *style_class();
style_record *style_new(symbol *name);
bool is_style(void *x);
style_record *style_global();
hashtab *style_librarytable();
hashtab *style_factorytable();
hashtab *style_foyertable();
// The patcher an object belongs to for styles: itself for a patcher, a style's owner, else the box's patcher.
void *style_patcherof(void *obj);
symbol *style_boxkey(void *obj, symbol *name);
style_record *style_lookup(void *obj, symbol *name);
// New sorted array of names (sysmem_freeptr) and its count.
void style_getnamelist(void *obj, long *count, symbol ***names);
style_record *style_fromdictionary(dictionary *d);
void style_todictionary(style_record *s, dictionary *d);
kiv_err style_setvalueof(style_record *s, symbol *attrname, symbol *classname, long count, atom *atoms);
kiv_err style_getvalue(style_record *s, symbol *attrname, symbol *ownname, symbol *classname, long *count,
                       atom **atoms, void *obj);
long style_definesvalue(void *holder, void *obj, symbol *attrname);
kiv_err style_attrget(void *obj, void *attr, long *count, atom **atoms);
kiv_err style_attrset(void *obj, void *attr, long count, atom *atoms);
// Stores a style under style_boxkey(patcher, name) in the patcher's table (null: the library).
void style_store(void *patcher, symbol *name, style_record *s);
// Removes (and frees) the style of that key from the table where the object's styles live.
void style_remove(void *obj, symbol *name);
// The table where the object's styles are stored (the patcher's, else the library).
hashtab *style_tablefor(void *obj, bool make);
// The style object a patcher's chain reaches after itself (override or global).
void *style_patcher_parent(void *patcher);

// ---- local values (style-aware attributes) ----------------------------------------------------
inheritab_record *inheritab_of(void *obj);
long object_attr_islocal(void *obj, symbol *attrname);
kiv_err object_attr_setlocal(void *obj, symbol *attrname, long local, long notify);
long object_style_allinherited(void *obj);
long object_attr_localequalsinherited(void *obj, symbol *attrname);
long object_attr_isstyleable(void *obj, symbol *attrname);
void jbox_attachstyle(void *obj);
void style_attachtoobject(void *patcher);
void jbox_readstyle(void *box, dictionary *d);
kiv_err style_setfillvalue(void *obj, symbol *attrname, long count, atom *atoms);
void inheritab_storefill(void *obj, symbol *attrname, dictionary *d, bool clone);
kiv_err inheritab_getfill(void *obj, symbol *attrname, long *count, atom **atoms);
void style_reinherit(void *obj);
void style_makestyleaware(class_record *c);
// The style name kept by the object (its obex `style`), or null.
symbol *style_objectstylename(void *obj);
// Keeps the object's style name (its obex `style`, and the copy the walk reads).
void style_setobjectstylename(void *obj, symbol *name);
// Tells the look-up cache that a style table changed (stores, removals, frees).
void style_tables_changed();
// The default fill dictionary (a new one).
dictionary *style_defaultfill();
// Reads an attribute through its own accessor (the kept one, else the default), not the style walk.
kiv_err style_ownaccessor_get(void *obj, void *attr, long *count, atom **atoms);
// The class's `stylenames` as a sorted vector-like array (sysmem block, count); null when none.
symbol **style_classstylenames(void *obj, long *count);
// Attribute helpers: is it a fill attribute; its mapped style name.
bool attr_isfill(void *attr);
symbol *attr_stylemap(void *attr);
long attr_isstyleable(void *attr);

// ---- fills -----------------------------------------------------------------------------------
void fillspec_fromdictionary(dictionary *d, fillspec *f);
void fillspec_todictionary(const fillspec *f, dictionary *d);
void fillspec_angletopoints(double angle, double *pt1, double *pt2);
double fillspec_pointstoangle(const double *pt1, const double *pt2);
void fillspec_getcolor_atposition(const fillspec *f, double pos, jrgba *out);
kiv_err object_attr_getfillspec(void *obj, symbol *attrname, fillspec *f);
void fillspec_applytransform(fillspec *f, dictionary *transform);
void fill_flattentodictionary(dictionary *fill, symbol *attrname, dictionary *target);
symbol *fill_dictionaryname(symbol *attrname);
symbol *fill_attrname_fromdictionaryname(symbol *name);
kiv_err fill_dictionary_get(void *obj, void *attr, long *count, atom **atoms);

// ---- patcher colours and the default style ---------------------------------------------------
void jpatcher_defineattributes(class_record *c);
void style_readpatcherdefaults(void *patcher, dictionary *d);
void style_writepatcherdefaults(void *patcher, dictionary *d);
void style_readlegacybgfill(void *patcher, dictionary *d);
long style_islegacydefaultbgfill(dictionary *d);
void style_resetdefaultstyle();
void style_setdefaultstylecolor(symbol *attrname, long count, atom *atoms);
void style_global_todictionary(dictionary *d);
void style_dictionary_upgradefill(dictionary *d);
kiv_err jpatcher_setpatchlinecolor(void *patcher, void *attr, long count, atom *atoms);
void style_dumpcolors(void *obj, symbol *filename);
void style_dumpstyle(void *obj);

// ---- library, files and menu ----------------------------------------------------------------
void style_loadall();
void style_loadfolder(short path, bool factory, bool foyer);
short style_userfolder();
void style_migratefolder(short userfolder);
// The same from a given shared folder (its `Packages`/`Kiv`/`styles`).
void style_migratefrom(short sharedfolder, short userfolder);
void style_savedirty();
void style_deletefile(symbol *name);
long style_isfactory(symbol *name);
const char *style_menuitemlabel(void *obj, symbol *name);
void style_dump(void *obj);
// Forgets every library, factory and foyer style (tests).
void style_library_clear();

// ---- operations on styles --------------------------------------------------------------------
style_record *style_newfromobjects(long count, void **objects, symbol *name);
kiv_err style_copytopatcher(void *obj, symbol **name);
kiv_err style_savetolibrary(void *owner, void *obj, symbol *name);
kiv_err style_rename(void *obj, symbol *oldname, symbol *newname);
symbol *style_nextfreename(void *obj, symbol *name);
symbol *style_uniquename(void *obj, long multi);
long style_isequal(style_record *a, style_record *b);
void style_readpatcherstyles(void *patcher, dictionary *d, long *flag);
void style_applypending(void *patcher, void *obj, symbol *name, dictionary *d);
long style_isbasedon(void *obj, symbol *stylename, symbol *target);
// The `styles` list of a patcher dictionary: read before the boxes are made
// (definitions that differ from known styles wait), applied to the boxes
// after, and written with the patcher's own styles.
void style_readpatcherstylelist(void *patcher, dictionary *pd);
void style_applypendinglist(void *patcher);
void style_writepatcherstylelist(void *patcher, dictionary *pd);
void style_redrawusers(void *patcher, symbol *name);
// Draws one box again with its cached layers dropped (its style values changed).
void style_redrawbox(void *box);
void style_renameinpatcher(void *obj, symbol *oldname, symbol *newname);
void style_copyvalues(void *obj, style_record *src, style_record *dst, long replace);
long style_objectsagree(long count, void **objects);

// ---- folder tests ---------------------------------------------------------------------------
long path_folder_walkcheck(short path);
long path_isspecialfolder(short path);
long path_holdsproject(short path);
long path_isinsideproject(short path);

// The hook that shows the alert of style_savetolibrary: the answer 1
// "Replace", 2 "New Style", 3 "Cancel". The default goes through the
// application's alert dialog (tests queue answers there).
extern long (*style_alert_hook)(void *owner, const char *text);

}  // namespace kiv
