// The patcher object: its record's initial values, its constructor from a
// patcher dictionary or position arguments, the end of construction (`pop`),
// the freebang broadcast and the free function in its fixed order, the class
// with its attribute table, file identity (`filename`, the file type and the
// path attributes) and the global tables of patchers by unique and by global
// name. Everything here runs on the main thread.
#include "patcher/patcher.h"
#include "patcher/snapshots.h"
#include "boxes/undo.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/class_internal.h"
#include "kernel/legacy.h"
#include "kernel/attribute.h"
#include "graphics/styles.h"
#include "kiv/filetypes.h"
#include "kiv/searchpath.h"
#include "kernel/kernel.h"
#include "kernel/outlet.h"
#include "kernel/ptrmap.h"
#include "kernel/services.h"
#include "kernel/typedvalue.h"
#include "kiv/jpatcher.h"
#include "kiv/parameter.h"
#include "kiv/kiv.h"
#include "patcher/boxqueries.h"
#include "patcher/loadbang.h"
#include "patcher/loading.h"
#include "patcher/patcherqueries.h"
#include "patcher/patchertabs.h"
#include "patcher/symbols.h"
#include "data/dictionary.h"
#include "graphics/screenrect.h"

namespace kiv {

namespace {

// Null until patcher_class_init has built and registered the class. It doubles as the guard that
// keeps a second call from building the class again.
class_record *g_class = nullptr;
// Empty until the first symbols_init call. Code here reads it through posym(), which fills it on
// demand.
PatcherObjectSymbols g_posym{};

// Patchers by unique name ("pat-%ld"), the counter that names them, and
// patchers by global patcher name.
hashtab *g_unique_table = nullptr;
// Raised by one in patcher_initfields, not in the constructor, so a patcher whose fields are set
// up again gets a new number and a new name.
int32_t g_unique_counter = 1;
// Made halfway through patcher_class_init. It maps a name to its patcher without owning the
// patcher, so a patcher has to take its entry out itself when it is freed.
hashtab *g_global_names = nullptr;

// Raised near the end of the constructor and lowered in the free function; jpatcher_instances
// answers it.
int32_t g_patcher_count = 0;
// Set by `setdontshowsubpatcher`.
long g_dontshowsubpatcher = 0;

// The shared placeholder colour.
jrgba g_boguscolor{0.73, 0.62, 0.52, 0.35};

constexpr long k_unique_slots = 497;

// Packs four characters with the first in the highest byte, so "JSON" gives 0x4A534F4E. The
// parameter type accepts four-letter literals and rejects other lengths at compile time, and the
// uint8_t casts keep a character above 127 from spreading its sign over the other bytes.
constexpr uint32_t fourcc(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}

// Fills the symbol table once, with hash_P as the mark that it is done. gensym gives one pointer
// per text, which is why the rest of the code can compare these symbols with ==.
void symbols_init() {
    PatcherObjectSymbols &s = g_posym;
    if (s.hash_P) return;
    s.hash_P = gensym("#P");
    s.hash_B = gensym("#B");
    s.nobox = gensym("nobox");
    s.box = gensym("box");
    s.nextobexprototype = gensym("##nextobexprototype##");
    s.obexprototype = gensym("##obexprototype##");
    s.pluginvol = gensym("###pluginvol###");
    s.pluginfilename = gensym("###pluginfilename###");
    s.collective = gensym("collective");
    s.frozen = gensym("frozen");
    s.arguments = gensym("arguments");
    s.filename = gensym("filename");
    s.vol = gensym("vol");
    s.classnamespace = gensym("classnamespace");
    s.patcher = gensym("patcher");
    s.boxes = gensym("boxes");
    s.lines = gensym("lines");
    s.patchline = gensym("patchline");
    s.newobject = gensym("newobject");
    s.freebang = gensym("freebang");
    s.subpatcher = gensym("subpatcher");
    s.pop = gensym("pop");
    s.setnextloadbang = gensym("setnextloadbang");
    s.invisible = gensym("invisible");
    s.fileversion = gensym("fileversion");
    s.dictionary = gensym("dictionary");
    s.jpatcher = gensym("jpatcher");
    s.appendtodictionary = gensym("appendtodictionary");
    s.obtrusiveerror = gensym("obtrusiveerror");
    s.empty = gensym("");
    s.visible = gensym("visible");
    s.locked = gensym("locked");
    s.untitled = gensym("Untitled");
    s.vis = gensym("vis");
    s.displaycontainingview = gensym("displaycontainingview");
    s.imprint = gensym("imprint");
    s.attributedefiner = gensym("##attributedefiner##");
    s.defineattributes = gensym("defineattributes");
    s.saveattributes = gensym("saveattributes");
    s.getholder = gensym("getholder");
    s.nextview = gensym("nextview");
    s.pat_marker_tab = gensym("__pattr_marker_tab");
    s.jsonreader = gensym("jsonreader");
    s.JSON = gensym("JSON");
    s.obj = gensym("object");
    s.message_ = gensym("message");
    s.param = gensym("param");
    s.owner = gensym("owner");
    s.linktext = gensym("linktext");
    s.hyperlink = gensym("hyperlink");
    s.dontshowid = gensym("dontshowid");
    s.pclose = gensym("pclose");
    s.derefpatcher = gensym("derefpatcher");
}

// ---- attribute helpers -------------------------------------------------------------

// Makes room for n result atoms when the caller gave none (or too few).
kiv_err want_atoms(long n, long *ac, atom **av) {
    // Callers may write (*av)[0] to (*av)[n-1] once this returns without error. On an error
    // nothing may be written, so the getters test the result first.
    char alloc = 0;
    if (!ac || !av) return KIV_ERR_GENERIC;
    // An array of the caller's is reused when it holds at least n atoms: get_rect asks for 4, so a
    // caller with 2 gets a new array, while one with 8 keeps its own and sees its count lowered to
    // 4.
    if (*ac < n || !*av) {
        *ac = n;
        if (atom_alloc_array(n, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    }
    *ac = n;
    return KIV_ERR_NONE;
}

// An unchecked cast, meant for handlers that the class calls on its own objects. Code that may be
// handed something else goes through as_patcher, whose null result it tests.
jpatcher *P(void *x) { return static_cast<jpatcher *>(x); }

long num_views(jpatcher *p) { return p->views ? linklist_getsize(p->views) : 0; }
// Null means "no view to ask": there is no list, nothing at that index, or a view that is no
// longer valid. The getters use a null at index 0 as the signal to answer from the record, and
// loops skip over it.
void *view_at(jpatcher *p, long i) {
    void *v = p->views ? linklist_getindex(p->views, i) : nullptr;
    return v && object_is_valid(v) ? v : nullptr;
}

// Sets attr of every view to the atoms.
void views_set(jpatcher *p, symbol *attr, long ac, atom *av) {
    // The count is read once before the loop; if a view goes away while another is being set,
    // view_at gives null for the missing index and the loop carries on.
    long n = num_views(p);
    for (long i = 0; i < n; i++)
        if (void *v = view_at(p, i)) object_attr_setvalueof(v, attr, ac, av);
}

// ---- getters and setters --------------------------------------------------------------

kiv_err set_gridsize(void *x, void *, long ac, atom *av) {
    // One number serves both axes, and two set them separately. Nothing is announced when both
    // equal the present grid.
    jpatcher *p = P(x);
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    double gx = atom_getfloat(&av[0]);
    double gy = ac >= 2 ? atom_getfloat(&av[1]) : gx;
    if (gx == p->gridsize[0] && gy == p->gridsize[1]) return KIV_ERR_NONE;
    // A spacing of 1 or less leaves that axis as it was: from 15 by 15, the values 20 and 0 give
    // 20 by 15. This keeps a zero or negative step out of the grid.
    if (gx > 1) p->gridsize[0] = gx;
    if (gy > 1) p->gridsize[1] = gy;
    patcher_views_notify(p, psym().snaptogrid);
    return KIV_ERR_NONE;
}

// Keeps the time within 0 to 10000: 12500 is stored as 10000 and -5 as 0. The bounds are applied
// to the double, before the cast, because casting a double that is out of range for int32_t is
// undefined.
kiv_err set_boxanimatetime(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    double v = atom_getfloat(&av[0]);
    if (av[0].tag == atomtype_long) v = double(atom_getlong(&av[0]));
    // Written as a negated test because a comparison with NaN is false, so the plain form v < 0
    // would let NaN through to the cast.
    if (!(v >= 0)) v = 0;  // also NaN
    if (v > 10000) v = 10000;
    P(x)->boxanimatetime = int32_t(v);
    return KIV_ERR_NONE;
}

// Joins the atoms with single spaces into one symbol, so the symbol My and the number 3 give "My
// 3". With no atoms the loop does nothing and the title becomes the empty symbol, which makes
// get_fulltitle answer the name.
kiv_err set_title(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    std::string text;
    for (long i = 0; i < ac; i++) {
        // A symbol is the title's own text: one holding spaces is not quoted.
        if (av[i].tag == atomtype_sym && av[i].value.s) {
            if (!text.empty()) text += ' ';
            text += av[i].value.s->name;
            continue;
        }
        // Each non-symbol atom is turned into text on its own. The text arrives in a fresh block,
        // which has to be given back before the next atom.
        long len = 0;
        char *t = nullptr;
        if (atom_gettext(1, &av[i], &len, &t, 0) == KIV_ERR_NONE && t) {
            if (!text.empty()) text += ' ';
            text += t;
        }
        // Outside the test above, so a block handed back together with an error is released too.
        if (t) sysmem_freeptr(t);
    }
    // The title is cut to 511 bytes, whatever the number of atoms that made it.
    if (text.size() > 511) text.resize(511);
    p->title = gensym(text.c_str());
    patcher_views_notify(p, psym().title);
    return KIV_ERR_NONE;
}

// The rectangle of the first view that has a holder window, else `defrect`.
kiv_err get_rect(void *x, void *, long *ac, atom **av) {
    // The search stops at the first view that has both a `getholder` method and a holder. A view
    // without one is passed over, since its rectangle is not that of a window.
    jpatcher *p = P(x);
    if (want_atoms(4, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    // Preset with the stored rectangle, so that is what goes out when the loop finds no such view.
    rect r = p->defrect;
    long n = num_views(p);
    for (long i = 0; i < n; i++) {
        void *v = view_at(p, i);
        // zgetfn comes first, so that the message is sent to views that have a method for it and
        // to no others.
        if (v && zgetfn(v, posym().getholder) && object_method(v, posym().getholder)) {
            object_attr_get_rect(v, psym().rect, &r);
            break;
        }
    }
    atom_setfloat(&(*av)[0], r.x);
    atom_setfloat(&(*av)[1], r.y);
    atom_setfloat(&(*av)[2], r.width);
    atom_setfloat(&(*av)[3], r.height);
    return KIV_ERR_NONE;
}

kiv_err set_rect(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    // With a view present the rectangle goes to that view and defrect keeps its old value; the
    // record is written when there is no view.
    if (void *v = view_at(p, 0)) return object_attr_setvalueof(v, psym().rect, 4, av);
    p->defrect = screenrect_fromatoms(ac, av, p->defrect);
    return KIV_ERR_NONE;
}

// The rectangle a window of the patcher is made from, bounded (a number
// that is not one keeps the one there).
kiv_err set_defrect(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    p->defrect = screenrect_fromatoms(ac, av, p->defrect);
    return KIV_ERR_NONE;
}

// Unlike set_defrect, a number that cannot be used falls back to 0 here and not to the value held
// before.
kiv_err set_openrect(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    if (ac < 4 || !av) return KIV_ERR_GENERIC;
    p->openrect = screenrect_fromatoms(ac, av, rect{0, 0, 0, 0});
    // A nonzero device size wins over the size given: with devicewidth 400, setting 0 0 600 300
    // stores a width of 400. A device size of 0 means none is set.
    if (p->devicewidth != 0) p->openrect.width = p->devicewidth;
    if (p->deviceheight != 0) p->openrect.height = p->deviceheight;
    patcher_views_notify(p, psym().redraw);
    return KIV_ERR_NONE;
}

// Without views the stored byte answers, a nonzero one as -1 (a one-bit
// signed value); with views the first view's mode answers.
kiv_err get_presentation(void *x, void *, long *ac, atom **av) {
    jpatcher *p = P(x);
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    if (void *v = view_at(p, 0)) {
        atom_setlong(&(*av)[0], object_attr_getlong(v, psym().presentation));
        return KIV_ERR_NONE;
    }
    atom_setlong(&(*av)[0], p->presentation ? -1 : 0);
    return KIV_ERR_NONE;
}

// The value is reduced to 0 or 1 and has one destination. With views it goes to them and the
// record's byte stays as it was; without views it goes to the byte. get_presentation reads from
// the same side.
kiv_err set_presentation(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    long on = atom_getlong(&av[0]) != 0;
    if (num_views(p) > 0) {
        atom a;
        atom_setlong(&a, on);
        views_set(p, psym().presentation, 1, &a);
    } else {
        p->presentation = char(on);
    }
    return KIV_ERR_NONE;
}

// The record's factor is the answer while there is no view; otherwise the first view's own factor
// replaces it.
kiv_err get_zoomfactor(void *x, void *, long *ac, atom **av) {
    jpatcher *p = P(x);
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    double z = p->zoomfactor;
    if (void *v = view_at(p, 0)) z = object_attr_getfloat(v, psym().zoomfactor);
    atom_setfloat(&(*av)[0], z);
    return KIV_ERR_NONE;
}

// The same split as for presentation: the views take the atoms as given, and the record's factor
// is left alone while there are views.
kiv_err set_zoomfactor(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    if (num_views(p) > 0)
        views_set(p, psym().zoomfactor, 1, av);
    else
        p->zoomfactor = atom_getfloat(&av[0]);
    return KIV_ERR_NONE;
}

// The lock belongs to the views; without a view the record keeps it.
kiv_err set_locked(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    atom a;
    // Any nonzero number becomes 1 before it is passed on, so views and record hold the same
    // value.
    atom_setlong(&a, atom_getlong(&av[0]) != 0);
    if (num_views(p) > 0) views_set(p, psym().locked, 1, &a);
    // Stored with or without views, unlike presentation and zoomfactor. The attribute is
    // registered without a getter, so a read takes this byte directly and it has to follow the
    // views.
    p->locked = char(atom_getlong(&a));
    return KIV_ERR_NONE;
}

// A setter for a byte that stores 0 or 1 and refuses a call without value;
// the views hear the attribute's name when notify is set.
template <size_t Offset, bool Notify>
kiv_err set_flag(void *x, void *attr, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    // The field is found by its byte offset from the start of the object, so one template serves
    // many flags. The offset given here and the one in the attribute's registration must name the
    // same char field.
    char *field = reinterpret_cast<char *>(x) + Offset;
    *field = atom_getlong(&av[0]) != 0 ? 1 : 0;
    // The name comes from the attribute that was called, so the views hear `bglocked` or
    // `enablehscroll` without the template having to know which one it serves.
    if (Notify) patcher_views_notify(P(x), attr_getname(attr));
    return KIV_ERR_NONE;
}

// Stores the number as it comes, cut to a char, where set_flag would reduce it to 0 or 1.
kiv_err set_redraw_long(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    P(x)->openinpresentation = char(atom_getlong(&av[0]));
    patcher_views_notify(P(x), psym().redraw);
    return KIV_ERR_NONE;
}

// Leaves openrect alone. set_openrect puts the width into the rectangle the next time it runs, so
// the device width has to be set before openrect to count there.
kiv_err set_devicewidth(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    P(x)->devicewidth = atom_getfloat(&av[0]);
    patcher_views_notify(P(x), psym().redraw);
    return KIV_ERR_NONE;
}

// A new id also moves statusbarvisible from its starting value 2 to 0. A status bar set to 0 or 1
// beforehand keeps its value.
kiv_err set_toolbarid(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    symbol *id = atom_getsym(&av[0]);
    // Symbols with the same text are one pointer, so this is a full comparison. Setting the same
    // id again changes nothing and sends no notice.
    if (id == p->toolbarid) return KIV_ERR_NONE;
    p->toolbarid = id;
    // No toolbar definitions exist yet, so every id counts as one without the first flag.
    if (p->statusbarvisible == 2) p->statusbarvisible = 0;
    patcher_views_notify(p, gensym("toolbarid"));
    return KIV_ERR_NONE;
}

// A symbol, or a string object's text; anything else the empty symbol.
symbol *symbol_or_string(long ac, atom *av) {
    // Missing input gives the empty symbol and not null, so set_describing can read the name of
    // the result without a test.
    if (ac < 1 || !av) return posym().empty;
    if (av[0].tag == atomtype_sym) return atom_getsym(&av[0]);
    // The class is checked before the cast, because the atom may hold some other object, which
    // must not be read as a string.
    void *o = atom_getobj(&av[0]);
    if (o && object_classname(o) == gensym("string")) {
        const char *t = string_getptr(static_cast<string *>(o));
        return gensym(t ? t : "");
    }
    return posym().empty;
}

template <size_t Offset, bool Snippet>
kiv_err set_describing(void *x, void *attr, long ac, atom *av) {
    // A call without a value is not an error here, unlike in set_flag: it clears the field to the
    // empty symbol.
    jpatcher *p = P(x);
    symbol *s = symbol_or_string(ac, av);
    *reinterpret_cast<symbol **>(reinterpret_cast<char *>(x) + Offset) = s;
    // Snippet is true for description and tags and false for digest, so digest is not copied into
    // the snippet's dictionary.
    if (Snippet && p->snippetinfo) {
        symbol *key = attr_getname(attr);
        // The old entry is removed first, so the dictionary ends up with one entry under this key,
        // holding the new text.
        dictionary_deleteentry(p->snippetinfo, key);
        dictionary_appendstring(p->snippetinfo, key, s->name);
    }
    return KIV_ERR_NONE;
}

// Takes the name out of the global table when it maps to p.
void global_name_release(jpatcher *p) {
    // The empty name is never stored in the table, so a patcher without a global name has nothing
    // to take out.
    if (!g_global_names || !p->globalpatchername || !p->globalpatchername->name[0]) return;
    void *holder = nullptr;
    // The entry goes only when it points at p. Without that test, a patcher could remove a name
    // that now stands for another one.
    if (hashtab_lookup(g_global_names, p->globalpatchername, &holder) == KIV_ERR_NONE && holder == p)
        hashtab_chuckkey(g_global_names, p->globalpatchername);
}

// Gives p the name asked for, or the first free variant of it. If another patcher holds "synth", p
// becomes "synth[1]", and if that is held as well, "synth[2]". The stored attribute can therefore
// differ from the value that was set, and a caller has to read it back.
kiv_err set_globalpatchername(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    if (!g_global_names) return KIV_ERR_GENERIC;
    // The old name is released before the search, so the patcher's own entry cannot stand in its
    // way and no entry is left behind under a name it has given up.
    global_name_release(p);
    p->globalpatchername = posym().empty;
    symbol *name = ac >= 1 && av ? atom_getsym(&av[0]) : posym().empty;
    // An empty name ends here: the patcher is already out of the table and its field already holds
    // the empty symbol.
    if (!name || !name->name[0]) return KIV_ERR_NONE;
    symbol *candidate = name;
    for (long i = 1;; i++) {
        void *holder = nullptr;
        // A name is free when the lookup fails. The search also ends at a name that p itself
        // holds, which then is simply stored again.
        if (hashtab_lookup(g_global_names, candidate, &holder) != KIV_ERR_NONE || holder == p) break;
        char buf[600];
        std::snprintf(buf, sizeof buf, "%s[%ld]", name->name, i);
        candidate = gensym(buf);
    }
    // Stored as not owned: taking the entry out later must not free the patcher.
    hashtab_storeflags(g_global_names, candidate, p, ownflag_notowned);
    p->globalpatchername = candidate;
    return KIV_ERR_NONE;
}

template <size_t Offset, bool Cords>
kiv_err set_colour(void *x, void *, long ac, atom *av) {
    // Offset picks the colour field and Cords the kind of notice. The cord colours send one notice
    // per cord to each live view, while the inlet and outlet colours need a single redraw.
    jpatcher *p = P(x);
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    auto *c = reinterpret_cast<jrgba *>(reinterpret_cast<char *>(x) + Offset);
    atomstojrgba(ac, av, c);
    if (Cords) {
        // The cords come from a copy of the list, so a view that changes the list while handling
        // the notice does not disturb the loop.
        for (void *line : list_items(p->lines)) {
            long vn = num_views(p);
            atom a[2];
            // `linenotify` takes two atoms, what happened and the cord it happened to, and no
            // result is asked for.
            atom_setsym(&a[0], psym().linechanged);
            atom_setobj(&a[1], line);
            for (long k = 0; k < vn; k++)
                if (void *v = view_at(p, k)) object_method_typed(v, psym().linenotify, 2, a, nullptr);
        }
    } else {
        patcher_views_notify(p, psym().redraw);
    }
    return KIV_ERR_NONE;
}

kiv_err set_locked_bgcolor(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    // Channels that are not given keep these values, so a single 0.5 gives the opaque red 0.5 0 0
    // 1. The colour is built aside and stored whole.
    jrgba c{0, 0, 0, 1};
    if (ac >= 1) c.red = atom_getfloat(&av[0]);
    if (ac >= 2) c.green = atom_getfloat(&av[1]);
    if (ac >= 3) c.blue = atom_getfloat(&av[2]);
    if (ac >= 4) c.alpha = atom_getfloat(&av[3]);
    p->locked_bgcolor = c;
    patcher_views_notify(p, psym().locked_bgcolor);
    // Besides the views, objects attached to the patcher hear of the change. They get a pointer
    // into the record, which is good for as long as the patcher lives.
    object_notify(p, psym().locked_bgcolor, &p->locked_bgcolor);
    return KIV_ERR_NONE;
}

kiv_err set_editing_bgcolor(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    atomstojrgba(ac, av, &p->editing_bgcolor);
    // The views hear `bgcolor` here, not the attribute's own name, so a handler for this change
    // has to listen for that symbol.
    patcher_views_notify(p, psym().bgcolor);
    return KIV_ERR_NONE;
}

// The colour is shared by all patchers, so the object asked plays no part in the answer.
kiv_err get_boguscolor(void *, void *, long *ac, atom **av) {
    if (want_atoms(4, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    jrgbatoatoms(&g_boguscolor, *av);
    return KIV_ERR_NONE;
}

// Changes the colour for all patchers but redraws the views of just the one it was set on. Fewer
// than three numbers leave the colour alone, and three give it an alpha of 1.
kiv_err set_boguscolor(void *x, void *, long ac, atom *av) {
    if (ac >= 3 && av) {
        g_boguscolor = jrgba{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]),
                             ac >= 4 ? atom_getfloat(&av[3]) : 1.0};
    }
    patcher_views_notify(P(x), psym().redraw);
    return KIV_ERR_NONE;
}

kiv_err set_project(void *x, void *, long ac, atom *av) {
    jpatcher *p = P(x);
    // Anything other than an object atom, or no atom at all, counts as "no project" and clears the
    // field.
    void *project = ac >= 1 && av && av[0].tag == atomtype_obj ? atom_getobj(&av[0]) : nullptr;
    // The old project is detached before the field is overwritten, and only while it is still
    // valid, since the patcher may outlive a project it does not own.
    if (p->project && object_is_valid(p->project)) object_detach_byptr(p, p->project);
    p->project = project;
    if (project) object_attach_byptr_register(p, project, posym().nobox);
    return KIV_ERR_NONE;
}

}  // namespace

// The collective is held through its own messages: "fopen" takes a use (and
// stops its release clock), "fclose" gives one back.
void jpatcher_setcollective(jpatcher *p, void *coll) {
    if (!p) return;
    // Setting the same collective again must not send `fclose` and `fopen`: the first could give
    // back the last use of the very collective being kept.
    if (coll == p->collective) return;
    // The old collective gets back the one use this patcher took. The free function calls here
    // with null for the same reason, so uses stay balanced over the patcher's life.
    if (p->collective && object_is_valid(p->collective) && zgetfn(p->collective, gensym("fclose")))
        object_method(p->collective, gensym("fclose"));
    if (coll && object_is_valid(coll) && zgetfn(coll, gensym("fopen"))) object_method(coll, gensym("fopen"));
    p->collective = coll;
    // A patcher inside a collective cannot be saved, and taking the collective away makes it
    // savable again. get_dirty relies on this flag.
    p->cansave = coll ? 0 : 1;
}

namespace {

kiv_err set_collective(void *x, void *, long ac, atom *av) {
    // Other kinds of atom are refused, so a stray number cannot drop the collective. An object
    // atom that holds null does clear it.
    if (ac < 1 || !av || av[0].tag != atomtype_obj) return KIV_ERR_GENERIC;
    jpatcher_setcollective(P(x), atom_getobj(&av[0]));
    return KIV_ERR_NONE;
}

kiv_err set_workspacedisabled(void *x, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    P(x)->workspacedisabled = atom_getlong(&av[0]) != 0;
    return KIV_ERR_NONE;
}

// Answers success and changes nothing. It serves `dirty`, whose value is worked out from the undo
// position and so has no field that could be set.
kiv_err set_ignored(void *, void *, long, atom *) { return KIV_ERR_NONE; }

kiv_err set_noedit(void *x, void *, long ac, atom *av) {
    // Zero is refused with an error: editing can be switched off through this attribute but not
    // back on.
    if (ac < 1 || !av || atom_getlong(&av[0]) == 0) return KIV_ERR_GENERIC;
    // Like the `noedit` message: the whole tree below is locked too.
    object_method(x, gensym("noedit"));
    return KIV_ERR_NONE;
}

kiv_err get_noedit(void *x, void *, long *ac, atom **av) {
    jpatcher *p = P(x);
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    // An abstraction that has not been opened for editing counts as closed to editing as well,
    // though its own noedit byte is 0.
    atom_setlong(&(*av)[0], p->noedit || (p->abstraction && !p->editedabstraction) ? 1 : 0);
    return KIV_ERR_NONE;
}

// ---- computed read-only attributes ----------------------------------------------------

long count_boxes(jpatcher *p, int which) {
    // which is 0 for all items, 1 for foreground boxes and 2 for background boxes. The total comes
    // straight from the list's size, while the other two leave out items that as_box does not
    // recognise.
    long n = p->boxes ? linklist_getsize(p->boxes) : 0;
    if (which == 0) return n;
    long c = 0;
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        // The two comparisons have to agree: for which 2 the left side is true, so boxes with a
        // background flag count; for which 1 it is false, so those without one do.
        if (b && ((which == 2) == (b->background != 0))) c++;
    }
    return c;
}

template <int Which>
kiv_err get_count(void *x, void *, long *ac, atom **av) {
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setlong(&(*av)[0], count_boxes(P(x), Which));
    return KIV_ERR_NONE;
}

kiv_err get_numviews(void *x, void *, long *ac, atom **av) {
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setlong(&(*av)[0], num_views(P(x)));
    return KIV_ERR_NONE;
}

kiv_err get_numwindowviews(void *x, void *, long *ac, atom **av) {
    jpatcher *p = P(x);
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    // A view counts only if it says it owns its window, so the result can be lower than numviews.
    long c = 0, n = num_views(p);
    for (long i = 0; i < n; i++)
        if (void *v = view_at(p, i); v && object_attr_getlong(v, gensym("viewownswindow"))) c++;
    atom_setlong(&(*av)[0], c);
    return KIV_ERR_NONE;
}

kiv_err put_obj(void *o, long *ac, atom **av) {
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setobj(&(*av)[0], o);
    return KIV_ERR_NONE;
}
// A null symbol goes out as the empty one, so the getters built on this can pass a field or a
// lookup result straight on.
kiv_err put_sym(symbol *s, long *ac, atom **av) {
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setsym(&(*av)[0], s ? s : posym().empty);
    return KIV_ERR_NONE;
}

// The size is checked first, so a missing or empty list gives null and the index n - 1 is never
// -1.
void *list_end(linklist *l, bool last) {
    long n = l ? linklist_getsize(l) : 0;
    return n ? linklist_getindex(l, last ? n - 1 : 0) : nullptr;
}

kiv_err get_firstobject(void *x, void *, long *ac, atom **av) { return put_obj(list_end(P(x)->boxes, false), ac, av); }
kiv_err get_lastobject(void *x, void *, long *ac, atom **av) { return put_obj(list_end(P(x)->boxes, true), ac, av); }
kiv_err get_firstline(void *x, void *, long *ac, atom **av) { return put_obj(list_end(P(x)->lines, false), ac, av); }
kiv_err get_firstview(void *x, void *, long *ac, atom **av) { return put_obj(list_end(P(x)->views, false), ac, av); }

// The patcher of the owning box; else the owner's answer; else the loading
// parent while it is a live patcher.
jpatcher *parent_of(jpatcher *p) {
    // The three sources are tried in order, and the first live one settles the matter: a valid box
    // that as_box rejects, or a valid owner that cannot answer, gives null and does not fall
    // through to the next.
    if (p->box && object_is_valid(p->box)) {
        if (jbox *b = as_box(p->box)) return as_patcher(b->patcher);
        return nullptr;
    }
    if (p->assoc && object_is_valid(p->assoc)) {
        if (zgetfn(p->assoc, psym().parentpatcher)) {
            void *r = nullptr;
            // The owner writes its answer through the pointer. r starts as null, so an owner that
            // leaves it untouched means no parent.
            object_method(p->assoc, psym().parentpatcher, &r);
            return as_patcher(r);
        }
        return nullptr;
    }
    // loadingparent is filled by the constructor and emptied by pop_method, so this source can
    // answer only while the patcher is still being made.
    return as_patcher(p->loadingparent);
}

// Climbs until a patcher has no parent or names itself as its parent. The bound ends the climb if
// parents should ever form a longer ring.
jpatcher *top_of(jpatcher *p) {
    for (long guard = 0; p && guard < 100000; guard++) {
        jpatcher *up = parent_of(p);
        if (!up || up == p) return p;
        p = up;
    }
    return p;
}

kiv_err get_parentpatcher(void *x, void *, long *ac, atom **av) { return put_obj(parent_of(P(x)), ac, av); }
kiv_err get_toppatcher(void *x, void *, long *ac, atom **av) { return put_obj(top_of(P(x)), ac, av); }
kiv_err get_kivclass(void *x, void *, long *ac, atom **av) { return put_sym(object_classname(x), ac, av); }
kiv_err get_parentclass(void *x, void *, long *ac, atom **av) {
    jpatcher *up = parent_of(P(x));
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    // Without a parent the atom holds a null object, not the empty symbol that put_sym would give,
    // so a reader can tell the cases apart by the atom's type.
    if (up)
        atom_setsym(&(*av)[0], object_classname(up));
    else
        atom_setobj(&(*av)[0], nullptr);
    return KIV_ERR_NONE;
}

kiv_err get_fulltitle(void *x, void *, long *ac, atom **av) {
    jpatcher *p = P(x);
    // The owner may build a title of its own and comes first. Its text arrives in a block that has
    // to be freed here, after gensym has made its own copy of it.
    if (p->assoc && object_is_valid(p->assoc) && zgetfn(p->assoc, gensym("titleassoc"))) {
        char *text = nullptr;
        object_method(p->assoc, gensym("titleassoc"), p, &text);
        if (text) {
            kiv_err e = put_sym(gensym(text), ac, av);
            sysmem_freeptr(text);
            return e;
        }
    }
    // The last choice is the name, taken when the title is missing or empty.
    return put_sym(p->title && p->title->name[0] ? p->title : p->name, ac, av);
}

kiv_err get_filename(void *x, void *, long *ac, atom **av) {
    jpatcher *p = P(x);
    // A patcher with no file name answers its title, so a non-empty result does not prove that a
    // file exists.
    return put_sym(p->filename && p->filename->name[0] ? p->filename : p->title, ac, av);
}

kiv_err get_vol(void *x, void *, long *ac, atom **av) {
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setlong(&(*av)[0], P(x)->path);
    return KIV_ERR_NONE;
}

bool is_device_patcher(jpatcher *p) {
    void *v = nullptr;
    // Both conditions are needed: a project and an entry under this key in the object's own table.
    // The value stored there is not looked at.
    return p->project && object_obex_lookup(p, gensym("##akvd##"), &v) == KIV_ERR_NONE;
}

// The folder a collective records when it is held in memory or inside another file.
constexpr short kCollectiveInMemory = 0x7fff;

// The full name of name in the folder path (the folder itself for ""), or "".
std::string full_name(long path, const char *name) {
    // An empty result stands for failure, so callers test for an empty string and not for an error
    // code.
    char buf[PATH_NAME_MAX];
    buf[0] = 0;
    if (path_topotentialname(short(path), name ? name : "", buf, 0) != 0) return {};
    return buf;
}

// The sign of path chooses the way: a negative one is resolved together with the file name; a
// positive one on a device patcher uses the folder and file name stored by take_prototype. In the
// remaining cases, and when resolving fails, the bare file name is the answer.
symbol *filepath_of(jpatcher *p) {
    const char *fn = p->filename ? p->filename->name : "";
    if (p->path < 0) {
        std::string s = full_name(p->path, fn);
        if (!s.empty()) return gensym(s.c_str());
    } else if (p->path > 0 && is_device_patcher(p)) {
        int64_t vol = 0;
        symbol *name = nullptr;
        // Folder and name are stored as separate entries, and both must be there, since one
        // without the other does not make a full name.
        if (object_obex_lookuplong(p, posym().pluginvol, &vol) == KIV_ERR_NONE &&
            object_obex_lookupsym(p, posym().pluginfilename, &name) == KIV_ERR_NONE && name) {
            std::string s = full_name(vol, name->name);
            if (!s.empty()) return gensym(s.c_str());
        }
    }
    return p->filename ? p->filename : posym().empty;
}

kiv_err get_filepath(void *x, void *, long *ac, atom **av) { return put_sym(filepath_of(P(x)), ac, av); }

kiv_err get_pathname(void *x, void *, long *ac, atom **av) {
    jpatcher *p = P(x);
    // Stays empty when no case applies or a lookup fails, so the attribute then answers the empty
    // symbol. The cases follow filepath_of, with an extra one for patchers read from a collective.
    std::string s;
    if (p->path < 0) {
        s = full_name(p->path, "");
    } else if (p->path > 0 && is_device_patcher(p)) {
        int64_t vol = 0;
        if (object_obex_lookuplong(p, posym().pluginvol, &vol) == KIV_ERR_NONE) s = full_name(vol, "");
    } else if (p->path > 0 && p->collective) {
        // A patcher read from a collective lives in the collective's folder
        // (none for a collective held in memory or inside another file).
        short folder = 0;
        char name[PATH_NAME_MAX] = "";
        if (path_collpathnamefrompath(short(p->path), &folder, name) == 0 && folder && folder != kCollectiveInMemory)
            s = full_name(folder, "");
    }
    return put_sym(gensym(s.c_str()), ac, av);
}

// Climbs from a patcher without a file path to the one that contains it, until one has a path. A
// nameless subpatcher inside a saved patcher thus answers the file it will be written to.
kiv_err get_savefilepath(void *x, void *, long *ac, atom **av) {
    jpatcher *p = P(x);
    symbol *fp = filepath_of(p);
    // The climb ends at a patcher that sits in no box, even if its path is empty, and the empty
    // symbol is then the answer.
    for (long guard = 0; (!fp || !fp->name[0]) && p->box && guard < 100000; guard++) {
        jpatcher *up = parent_of(p);
        if (!up) break;
        p = up;
        fp = filepath_of(p);
    }
    return put_sym(fp, ac, av);
}

kiv_err get_filetype(void *x, void *, long *ac, atom **av) { return put_sym(jpatcher_getfiletype(x), ac, av); }

// Whether p or a subpatcher below it that has no file of its own is away from its saved undo position.
bool modified_tree(jpatcher *p, int depth) {
    // The depth limit ends the recursion if patchers should contain one another in a ring; below
    // it the answer is "not modified".
    if (!p || depth > 512) return false;
    // Compares positions and keeps no flag, so undoing back to the point of the last save makes
    // the patcher count as unmodified again.
    if (p->controller && jpatchercontroller_topserialnumber(p->controller) != p->savedserial) return true;
    for (jpatcher *sub : direct_subpatchers(p))
        if (sub->path == 0 && modified_tree(sub, depth + 1)) return true;
    return false;
}

kiv_err get_dirty(void *x, void *, long *ac, atom **av) {
    jpatcher *p = P(x);
    if (want_atoms(1, ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    // A patcher that cannot be saved, or lives in a collective, is never dirty.
    const bool dirty = p->cansave && !p->collective && modified_tree(p, 0);
    atom_setlong(&(*av)[0], dirty ? 1 : 0);
    return KIV_ERR_NONE;
}

// ---- class registration -------------------------------------------------------------

void add_attr(class_record *c, const char *name, const char *type, size_t offset, method get = nullptr,
              method set = nullptr, long flags = 0) {
    // Without a getter or setter the kernel reads or writes the field at this offset directly, so
    // the type name must match the C++ type of the field in size.
    class_addattr(c, attr_offset_new(name, gensym(type), flags, get, set, long(offset)));
}
void add_array(class_record *c, const char *name, const char *type, long size, size_t offset, method get = nullptr,
               method set = nullptr, long flags = 0) {
    // The 0 before the offset says that there is no field holding a count: these arrays have a
    // fixed length.
    class_addattr(c, attr_offset_array_new(name, gensym(type), size, flags, get, set, 0, long(offset)));
}
// A computed attribute with no field of its own.
void add_computed(class_record *c, const char *name, const char *type, method get, method set = nullptr,
                  long flags = ATTR_FLAG_SET_OPAQUE_USER) {
    class_addattr(c, attribute_new(name, gensym(type), flags, get, set));
}

// RO combines the two flags against setting, and HIDDEN closes an attribute to the user for
// reading as well as setting.
constexpr long RO = ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER;
constexpr long HIDDEN = ATTR_FLAG_GET_OPAQUE_USER | ATTR_FLAG_SET_OPAQUE_USER;

template <class F>
method M(F f) {
    // Takes functions of different shapes and drops their type, so the compiler cannot check that
    // a handler fits the way it will be called. That has to be checked by hand for each row.
    return as_method(f);
}

void *patcher_new_method(symbol *s, long argc, atom *argv);
void patcher_free_method(jpatcher *p);
void pop_method(jpatcher *p, long show);
void setdontshowsubpatcher_method(jpatcher *, long v) { g_dontshowsubpatcher = v; }
long getdontshowsubpatcher_method(jpatcher *) { return g_dontshowsubpatcher; }
void filename_method(jpatcher *p, const char *name, long path) { jpatcher_setfilename(p, name, short(path)); }
void patchernotify_method(jpatcher *p, symbol *msg) { jpatcher_patchernotify(p, msg); }
long appendtodictionary_method(jpatcher *p, dictionary *d) { return jpatcher_appendtodictionary(p, d); }
// Returns null explicitly because a message handler called through object_method yields a
// pointer-sized result.
void *sendfreebang_method(jpatcher *p) {
    jpatcher_sendfreebang(p);
    return nullptr;
}
// Serves both `p` and `patcher`. Without an argument the name stays, but the views are still told
// to refresh their title.
void p_method(jpatcher *p, symbol *, long ac, atom *av) {
    if (ac >= 1) object_attr_setvalueof(p, psym().name, 1, av);
    patcher_views_notify(p, psym().title);
}
void setname_method(jpatcher *p, symbol *name) {
    // Null becomes the empty symbol, because get_fulltitle and others hand the name on as it is.
    p->name = name ? name : posym().empty;
    patcher_views_notify(p, psym().title);
}
// Answers twice, through the pointer when there is one and as the result, so both styles of caller
// work.
symbol *getname_method(jpatcher *p, symbol **out) {
    if (out) *out = p->name;
    return p->name;
}
void settitle_method(jpatcher *p, symbol *title) {
    p->title = title ? title : posym().empty;
    patcher_views_notify(p, psym().title);
}

// Builds the class once. The symbols must come first, because the tables and the registration
// below use them, and g_class is set last, so a run that fails at class_new can be repeated.
void patcher_class_init() {
    symbols_init();
    if (g_class) return;
    class_record *c = class_new("jpatcher", M(&patcher_new_method), M(&patcher_free_method), long(sizeof(jpatcher)),
                                nullptr, atomtype_gimme, 0);
    if (!c) return;
    // Tells the kernel where the obex pointer lies in the record. The object_obex calls in this
    // code depend on it.
    class_obexoffset_set(c, long(offsetof(jpatcher, obex)));
    using J = jpatcher;
    const long SF = 0;
    // In the order of the class's table.
    add_attr(c, "box", "object", offsetof(J, box), nullptr, nullptr, RO);
    // No getter, so a read takes the stored byte; set_locked keeps that byte in step with the
    // views.
    add_attr(c, "locked", "char", offsetof(J, locked), nullptr, M(&set_locked), ATTR_FLAG_SET_OPAQUE_USER);
    add_attr(c, "presentation", "char", offsetof(J, presentation), M(&get_presentation), M(&set_presentation));
    add_attr(c, "openinpresentation", "char", offsetof(J, openinpresentation), nullptr, M(&set_redraw_long));
    add_computed(c, "count", "long", M(&get_count<0>), nullptr, RO);
    add_computed(c, "fgcount", "long", M(&get_count<1>), nullptr, RO);
    add_computed(c, "bgcount", "long", M(&get_count<2>), nullptr, RO);
    add_computed(c, "numviews", "long", M(&get_numviews), nullptr, RO);
    add_computed(c, "numwindowviews", "long", M(&get_numwindowviews), nullptr, RO);
    add_computed(c, "firstobject", "object", M(&get_firstobject), nullptr, RO);
    add_computed(c, "lastobject", "object", M(&get_lastobject), nullptr, RO);
    add_computed(c, "firstline", "object", M(&get_firstline), nullptr, RO);
    add_computed(c, "firstview", "object", M(&get_firstview), nullptr, RO);
    add_computed(c, "fulltitle", "symbol", M(&get_fulltitle), nullptr, RO);
    add_attr(c, "name", "symbol", offsetof(J, name), nullptr, nullptr, ATTR_FLAG_SET_OPAQUE_USER);
    add_attr(c, "title", "symbol", offsetof(J, title), nullptr, M(&set_title), SF);
    add_computed(c, "filepath", "symbol", M(&get_filepath), nullptr, RO);
    add_attr(c, "filename", "symbol", offsetof(J, filename), M(&get_filename), nullptr, ATTR_FLAG_SET_OPAQUE_USER);
    add_computed(c, "vol", "long", M(&get_vol), nullptr, RO);
    add_computed(c, "savefilepath", "symbol", M(&get_savefilepath), nullptr, RO);
    add_computed(c, "pathname", "symbol", M(&get_pathname), nullptr, RO | HIDDEN);
    add_attr(c, "abstraction", "char", offsetof(J, abstraction));
    add_attr(c, "editedabstraction", "char", offsetof(J, editedabstraction));
    add_attr(c, "cansave", "char", offsetof(J, cansave), nullptr, nullptr, RO);
    add_attr(c, "fileversion", "long", offsetof(J, fileversion));  // 32-bit field
    add_attr(c, "noedit", "char", offsetof(J, noedit), M(&get_noedit), M(&set_noedit));
    // Open to setting, with a setter that accepts and drops the value, so code that writes `dirty`
    // gets no error.
    add_computed(c, "dirty", "char", M(&get_dirty), M(&set_ignored), 0);
    add_attr(c, "collective", "object", offsetof(J, collective), nullptr, M(&set_collective));
    add_attr(c, "bglocked", "char", offsetof(J, bglocked), nullptr, M(&set_flag<offsetof(J, bglocked), true>));
    // Shares its field with defrect in the next row. The difference lies in the handlers: rect
    // asks and sets a view when there is one, while defrect works on the record alone.
    add_array(c, "rect", "float64", 4, offsetof(J, defrect), M(&get_rect), M(&set_rect));
    add_array(c, "defrect", "float64", 4, offsetof(J, defrect), nullptr, M(&set_defrect));
    add_array(c, "openrect", "float64", 4, offsetof(J, openrect), nullptr, M(&set_openrect));
    add_attr(c, "devicewidth", "float64", offsetof(J, devicewidth), nullptr, M(&set_devicewidth));
    add_attr(c, "deviceheight", "float64", offsetof(J, deviceheight));
    add_array(c, "gridsize", "float64", 2, offsetof(J, gridsize), nullptr, M(&set_gridsize));
    add_attr(c, "gridonopen", "char", offsetof(J, gridonopen));
    add_attr(c, "gridsnaponopen", "char", offsetof(J, gridsnaponopen));
    add_attr(c, "objectsnaponopen", "char", offsetof(J, objectsnaponopen));
    add_attr(c, "defaultfocusbox", "symbol", offsetof(J, defaultfocusbox));
    add_attr(c, "enablehscroll", "char", offsetof(J, enablehscroll), nullptr,
             M(&set_flag<offsetof(J, enablehscroll), true>));
    add_attr(c, "enablevscroll", "char", offsetof(J, enablevscroll), nullptr,
             M(&set_flag<offsetof(J, enablevscroll), true>));
    add_attr(c, "boxanimatetime", "long", offsetof(J, boxanimatetime), nullptr, M(&set_boxanimatetime));
    add_attr(c, "fontname", "symbol", offsetof(J, fontname));
    add_attr(c, "fontface", "long", offsetof(J, fontface));
    add_attr(c, "fontsize", "float64", offsetof(J, fontsize));
    add_attr(c, "toolbarvisible", "char", offsetof(J, toolbarvisible), nullptr,
             M(&set_flag<offsetof(J, toolbarvisible), false>));
    // The four pinned flags are neighbouring bytes of one array, in the order left, top, right,
    // bottom. Changing that order in the record would swap the attributes.
    add_attr(c, "lefttoolbarpinned", "char", offsetof(J, toolbarpinned) + 0);
    add_attr(c, "toptoolbarpinned", "char", offsetof(J, toolbarpinned) + 1);
    add_attr(c, "righttoolbarpinned", "char", offsetof(J, toolbarpinned) + 2);
    add_attr(c, "bottomtoolbarpinned", "char", offsetof(J, toolbarpinned) + 3);
    add_attr(c, "toolbars_unpinned_last_save", "char", offsetof(J, toolbars_unpinned_last_save));
    add_attr(c, "tallnewobj", "char", offsetof(J, tallnewobj), nullptr,
             M(&set_flag<offsetof(J, tallnewobj), false>));
    add_attr(c, "subpatcher_template", "symbol", offsetof(J, subpatcher_template));
    add_attr(c, "helpsidebarclosed", "char", offsetof(J, helpsidebarclosed));
    add_attr(c, "description", "symbol", offsetof(J, description), nullptr,
             M(&set_describing<offsetof(J, description), true>));
    add_attr(c, "digest", "symbol", offsetof(J, digest), nullptr, M(&set_describing<offsetof(J, digest), false>));
    add_attr(c, "tags", "symbol", offsetof(J, tags), nullptr, M(&set_describing<offsetof(J, tags), true>));
    add_attr(c, "workspacedisabled", "char", offsetof(J, workspacedisabled), nullptr, M(&set_workspacedisabled));
    add_attr(c, "globalpatchername", "symbol", offsetof(J, globalpatchername), nullptr, M(&set_globalpatchername));
    // The global patcher-name table, made between these two attributes.
    if (!g_global_names) {
        // If the table cannot be made, the class still comes up, and set_globalpatchername then
        // answers an error.
        g_global_names = hashtab_new(0);
        if (g_global_names) {
            hashtab_flags(g_global_names, ownflag_notowned);
            // Registered under a fixed name, so other code can find the table without a link to
            // this one.
            object_register(posym().nobox, posym().pat_marker_tab, g_global_names);
        }
    }
    add_array(c, "locked_bgcolor", "float64", 4, offsetof(J, locked_bgcolor), nullptr, M(&set_locked_bgcolor));
    add_array(c, "editing_bgcolor", "float64", 4, offsetof(J, editing_bgcolor), nullptr, M(&set_editing_bgcolor));
    add_attr(c, "isolateaudio", "char", offsetof(J, isolateaudio));
    add_computed(c, "parentpatcher", "object", M(&get_parentpatcher), nullptr, RO);
    add_attr(c, "importing", "char", offsetof(J, importing));
    add_attr(c, "save_frozen_text", "char", offsetof(J, save_frozen_text));
    add_attr(c, "zoomfactor", "float64", offsetof(J, zoomfactor), M(&get_zoomfactor), M(&set_zoomfactor));
    add_attr(c, "inlettargetwidth", "float64", offsetof(J, inlettargetwidth));
    add_attr(c, "inletscaleratio", "float64", offsetof(J, inletscaleratio));
    add_attr(c, "inletinset", "float64", offsetof(J, inletinset));
    add_attr(c, "showrootpatcherontab", "char", offsetof(J, showrootpatcherontab), nullptr,
             M(&set_flag<offsetof(J, showrootpatcherontab), false>));
    add_attr(c, "saver", "object", offsetof(J, saver), nullptr, nullptr, HIDDEN);
    add_attr(c, "showcpuusage", "char", offsetof(J, showcpuusage));
    add_attr(c, "ishelpfile", "char", offsetof(J, ishelpfile));
    add_attr(c, "lockededit", "char", offsetof(J, lockededit));
    add_attr(c, "newviewdisabled", "char", offsetof(J, newviewdisabled));
    add_attr(c, "classnamespace", "symbol", offsetof(J, classnamespace), nullptr, nullptr, HIDDEN);
    add_attr(c, "project", "object", offsetof(J, project), nullptr, M(&set_project));
    add_attr(c, "statusbarvisible", "char", offsetof(J, statusbarvisible));
    add_attr(c, "toolbarid", "symbol", offsetof(J, toolbarid), nullptr, M(&set_toolbarid));
    add_attr(c, "controller", "object", offsetof(J, controller), nullptr, nullptr, RO);
    add_computed(c, "toppatcher", "object", M(&get_toppatcher), nullptr, RO);
    add_computed(c, "kivclass", "object", M(&get_kivclass), nullptr, RO);
    add_computed(c, "parentclass", "object", M(&get_parentclass), nullptr, RO);
    add_computed(c, "filetype", "object", M(&get_filetype), nullptr, RO);
    add_array(c, "default_plcolor", "float64", 4, offsetof(J, default_plcolor), nullptr,
              M(&set_colour<offsetof(J, default_plcolor), true>));
    add_array(c, "default_sigplcolor", "float64", 4, offsetof(J, default_sigplcolor), nullptr,
              M(&set_colour<offsetof(J, default_sigplcolor), true>));
    add_array(c, "default_matrixplcolor", "float64", 4, offsetof(J, default_matrixplcolor), nullptr,
              M(&set_colour<offsetof(J, default_matrixplcolor), true>));
    add_array(c, "default_multichannelplcolor", "float64", 4, offsetof(J, default_multichannelplcolor), nullptr,
              M(&set_colour<offsetof(J, default_multichannelplcolor), true>));
    add_array(c, "locked_iocolor", "float64", 4, offsetof(J, locked_iocolor), nullptr,
              M(&set_colour<offsetof(J, locked_iocolor), false>));
    add_array(c, "unlocked_iocolor", "float64", 4, offsetof(J, unlocked_iocolor), nullptr,
              M(&set_colour<offsetof(J, unlocked_iocolor), false>));
    // Has no offset, since the colour is shared and lives outside the record; both directions go
    // through the handlers.
    class_addattr(c, attribute_new("boguscolor", gensym("float64"), 0, M(&get_boguscolor), M(&set_boguscolor)));

    // Every message of the class; the rows below keep their own handlers.
    patcher_messages_install(c);
    patcher_show_install(c);
    patcher_window_messages_install(c);
    patcher_service_messages_install(c);
    class_addmethod(c, M(&pop_method), "pop", atomtype_deflong, 0);
    // Typed as untyped calls: the arguments arrive as raw C values, so the handlers' parameter
    // lists are the contract with the callers.
    class_addmethod(c, M(&setdontshowsubpatcher_method), "setdontshowsubpatcher", atomtype_cant, 0);
    class_addmethod(c, M(&getdontshowsubpatcher_method), "getdontshowsubpatcher", atomtype_cant, 0);
    class_addmethod(c, M(&filename_method), "filename", atomtype_cant, 0);
    class_addmethod(c, M(&patchernotify_method), "patchernotify", atomtype_cant, 0);
    class_addmethod(c, M(&appendtodictionary_method), "appendtodictionary", atomtype_cant, 0);
    class_addmethod(c, M(&sendfreebang_method), "sendfreebang", atomtype_cant, 0);
    class_addmethod(c, M(&p_method), "p", atomtype_gimme, 0);
    class_addmethod(c, M(&p_method), "patcher", atomtype_gimme, 0);
    class_addmethod(c, M(&setname_method), "setname", atomtype_cant, 0);
    class_addmethod(c, M(&getname_method), "getname", atomtype_cant, 0);
    class_addmethod(c, M(&settitle_method), "settitle", atomtype_cant, 0);
    jpatcher_defineattributes(c);  // colours, style-aware attributes and the style attributes
    patcher_snapshots_addmethods(c);
    class_register(posym().nobox, c);
    // From here on patcher_new_method can allocate, since it takes its size and class from this
    // pointer.
    g_class = c;
    // Cords, inlets and outlets and the backgrounds follow the parameter palette.
    param_global_registerpatchercolors();
    if (!g_unique_table) {
        // The slot count only sets how fast lookups are; the table does not own the patchers,
        // which remove themselves when they are freed.
        g_unique_table = hashtab_new(k_unique_slots);
        if (g_unique_table) hashtab_flags(g_unique_table, ownflag_notowned);
    }
}

// ---- obex prototype intake -------------------------------------------------------------

struct ProtoCopy {
    // The patcher under construction, whose own table receives every entry of the prototype.
    jpatcher *p;
    hashtab *passon;  // entries flagged 0x200 go here too (null: the prototype is passed on as it is)
};

void copy_proto_entry(hashtab_entry *e, void *arg) {
    auto *pc = static_cast<ProtoCopy *>(arg);
    if (!e || !e->key) return;
    // Bit 1 is added to the flags, marking the value as not owned by this table;
    // patcher_free_method reads that bit the same way. Without it, several patchers would each
    // claim the same value.
    long flags = e->flags;
    auto *key = reinterpret_cast<symbol *>(e->key);
    object_obex_storeflags(pc->p, key, e->value, flags | 1);
    // Flag 0x200 decides what goes further down. If a prototype holds A with the flag and B
    // without it, the new patcher gets both and its subpatchers get A alone.
    if (pc->passon && (flags & 0x200)) hashtab_storeflags(pc->passon, key, e->value, flags | 1);
}

// Takes the next patcher's prototype (or the parent's); answers what it
// unbound from `##nextobexprototype##`, for the constructor to bind again.
void *take_prototype(jpatcher *p, bool *unbound) {
    // The prototype comes from one of two places: the table bound to the symbol, or the one the
    // parent kept for its subpatchers. With neither, the patcher is made without one and null is
    // answered.
    const PatcherObjectSymbols &s = posym();
    *unbound = false;
    void *next = s.nextobexprototype->thing;
    hashtab *proto = nullptr;
    bool own_table = false;
    if (!next || !object_is_valid(next) || object_classname(next) != gensym("hashtab")) {
        // Only a live table counts as a prototype.
        jpatcher *parent = as_patcher(p->loadingparent);
        if (!parent) return nullptr;
        void *pp = nullptr;
        if (object_obex_lookup(parent, s.obexprototype, &pp) != KIV_ERR_NONE || !pp || !object_is_valid(pp))
            return nullptr;
        proto = static_cast<hashtab *>(pp);
    } else {
        proto = static_cast<hashtab *>(next);
        // Unbound while this patcher is built, so that subpatchers made meanwhile do not take the
        // same table but go to their parent for the filtered one.
        s.nextobexprototype->thing = nullptr;
        *unbound = true;
        own_table = true;
    }
    void *v = nullptr;
    // These two entries are what filepath_of and get_pathname later use to find the file of a
    // device patcher.
    if (hashtab_lookup(proto, s.pluginvol, &v) == KIV_ERR_NONE) object_obex_storeflags(p, s.pluginvol, v, 2);
    if (hashtab_lookup(proto, s.pluginfilename, &v) == KIV_ERR_NONE)
        object_obex_storeflags(p, s.pluginfilename, v, 2);
    // The collective is set through jpatcher_setcollective, so a use is counted. It then leaves
    // the prototype, which has to happen before the copy below, or it would be stored a second
    // time as a plain entry.
    if (hashtab_lookup(proto, s.collective, &v) == KIV_ERR_NONE) {
        jpatcher_setcollective(p, v);
        hashtab_chuckkey(proto, s.collective);
    }
    ProtoCopy pc{p, nullptr};
    // A filtered table is made only from a freshly bound prototype. One inherited from the parent
    // has been through the filter already and can be shared as it is.
    if (own_table) {
        pc.passon = hashtab_new(0);
        if (pc.passon) hashtab_flags(pc.passon, ownflag_notowned);
    }
    hashtab_funall(proto, reinterpret_cast<hashtab_fun>(&copy_proto_entry), &pc);
    // Flag 0 marks the new table as this patcher's own, so the free function disposes of it; flag
    // 1 below marks a shared one, which must be left alone. Storing it after the copy also
    // replaces an entry of the same key.
    if (pc.passon)
        object_obex_storeflags(p, s.obexprototype, pc.passon, 0);
    else
        object_obex_storeflags(p, s.obexprototype, proto, 1);
    return *unbound ? next : nullptr;
}

// ---- construction -------------------------------------------------------------------

void read_positional(jpatcher *p, long argc, atom *argv, long *locked, long *visible) {
    // The order is x, y, width, height, then locked and visible. Numbers that are missing leave
    // the value already there, which for the rectangle is the 0 0 640 480 from patcher_initfields.
    double *r[4] = {&p->defrect.x, &p->defrect.y, &p->defrect.width, &p->defrect.height};
    for (long i = 0; i < argc && i < 4; i++) *r[i] = atom_getfloat(&argv[i]);
    // The numbers come from a file's text (an old-format patcher's corners):
    // bounded as a patcher file's rectangles are, so a patcher saved from it
    // writes a window a screen can hold.
    p->defrect = screenrect_bounded(p->defrect, rect{0, 0, 640, 480});
    // With no fifth number the caller's default stands, and the patcher is locked.
    if (argc > 4) *locked = atom_getlong(&argv[4]);
    if (argc > 5) *visible = atom_getlong(&argv[5]);
}

// Makes a patcher from a dictionary or from old-style position numbers. The steps build on each
// other: bindings, lists, default fields, prototype, then the given attributes, so that later
// sources override earlier ones.
void *patcher_new_method(symbol *, long argc, atom *argv) {
    const PatcherObjectSymbols &s = posym();
    auto *p = static_cast<jpatcher *>(object_alloc(g_class));
    if (!p) return nullptr;
    void *reg = object_register(s.nobox, symbol_unique(), p);
    if (!reg) {
        freeobject(p);
        return nullptr;
    }
    // The patcher and box being loaded are kept in the record, which makes nested loading work
    // like a stack: while A loads, #P is A; making B inside it saves A and binds B, and the pop of
    // B binds A again.
    p->loadingparent = s.hash_P->thing;
    p->loadingbox = s.hash_B->thing;
    // Has to exist before patcher_initfields runs, which fills this record in if it is there.
    p->legacyfont = static_cast<jpatcher_legacyfont *>(sysmem_newptrclear(sizeof(jpatcher_legacyfont)));
    s.hash_P->thing = p;

    dictionary *d = nullptr;
    // A first argument that is an object of another class leaves d null, and the arguments are
    // then read as position numbers.
    if (argc > 0 && argv && argv[0].tag == atomtype_obj && argv[0].value.o &&
        object_classname(argv[0].value.o) == s.dictionary)
        d = kiv::atom_dictionary(&argv[0]);
    p->constructing = 1;
    style_attachtoobject(p);

    // The lists are made before any attribute is read, because the setters look at the views and
    // cords.
    p->boxes = linklist_new();
    p->lines = linklist_new();
    p->views = linklist_new();
    p->pvars = linklist_new();
    // A size hint for the table of ids, so a patcher with many boxes does not have to grow it step
    // by step. It stays 0 without a dictionary.
    long expected = 0;
    if (d) {
        void *boxes = nullptr;
        if (dictionary_getatomarray(d, s.boxes, &boxes) == KIV_ERR_NONE && boxes)
            expected = patcher_file_box_count(d, atomarray_getsize(static_cast<atomarray *>(boxes)));
    }
    p->varnames = patcher_boxtable_new();
    p->ids = ptrmap_new(expected);
    p->classnamespace = s.box;
    // Runs before the prototype and the dictionary: it overwrites the fields with defaults, so a
    // later call would wipe out what those two had set.
    patcher_initfields(p);
    // Every patcher has its editing controller (and with it its undo history) from the start.
    if (!p->controller) p->controller = controller_new(p);

    bool unbound = false;
    // Comes after the defaults, since it may set a collective and with it turn cansave off, which
    // patcher_initfields would otherwise have decided without knowing of the collective.
    void *rebind = take_prototype(p, &unbound);

    // The defaults when neither source says otherwise: locked and not shown.
    long locked = 1, visible = 0;
    if (d) {
        jpatcher_readattributes(p, d);
        int64_t v = 0;
        if (dictionary_getlong(d, s.visible, &v) == KIV_ERR_NONE) visible = long(v);
        if (dictionary_getlong(d, s.locked, &v) == KIV_ERR_NONE) locked = long(v);
        p->oldformat = 0;
    } else if (argc > 0 && argv) {
        read_positional(p, argc, argv, &locked, &visible);
        // Marks a patcher whose contents follow as separate messages. Both the file name handling
        // and the end of construction depend on this flag.
        p->oldformat = 1;
        p->importing = 1;
        // A top-level patcher of this kind starts in the default folder, or with path 0 when no
        // function for that is installed.
        if (!p->loadingparent) p->path = legacy_seams().path_getdefault ? legacy_seams().path_getdefault() : 0;
    }
    // A subpatcher made with a template: the template seeds its attributes.
    symbol *tmpl = nullptr;
    if (d && dictionary_getsym(d, gensym("newobj_subpatcher_template"), &tmpl) == KIV_ERR_NONE && tmpl &&
        tmpl->name[0])
        services().app.template_apply(p, tmpl);
    void *definer = nullptr;
    // The entry may be present with a null value; the patcher itself then gets the message.
    if (object_obex_lookup(p, s.attributedefiner, &definer) == KIV_ERR_NONE)
        object_method(definer ? definer : p, s.defineattributes, p, d);
    // A patcher saved with snapshots gets its list back now.
    if (d && snapshot_seams().patcher_made) snapshot_seams().patcher_made(p, d);

    // Set through the attribute and not the field, so that the setter runs and reduces the value
    // to 0 or 1.
    object_attr_setlong(p, s.locked, locked != 0);
    char presentation = p->presentation;
    object_attr_setlong(p, psym().presentation, presentation != 0);
    // Showing a patcher needs a window, which the view layer opens; with
    // `visible` set and showing allowed nothing else is done here yet.
    (void)visible;
    // A patcher with position numbers stays bound to #P, because its boxes and cords are still to
    // come; its own `pop` message ends it. The others are finished here.
    if (!p->oldformat) pop_method(p, 0);

    g_patcher_count++;
    p->constructing = 0;
    // Puts the caller's table back now that no subpatcher of this one can pick it up by mistake.
    if (unbound) s.nextobexprototype->thing = rebind;
    // A patcher whose prototype names a workspace entry (a device's edits kept
    // after a crash until the device is opened) takes it back now.
    jpatcher_restorefromworkspacekey(p);
    return p;
}

// The chain of popped patchers is the loadbang queue.
void unlink_popped(jpatcher *p) { loadbang_unqueueobject(p); }

// Ends construction: gives #P and #B back to the outer patcher, then queues this one for its
// loadbang. The constructor calls it, and so does the `pop` message.
void pop_method(jpatcher *p, long show) {
    const PatcherObjectSymbols &s = posym();
    // The bindings are restored only if this patcher saved something or is itself bound. A second
    // pop finds both fields null and another patcher in #P, and leaves that one in place.
    if (p->loadingparent || p->loadingbox || s.hash_P->thing == p) {
        s.hash_P->thing = p->loadingparent;
        s.hash_B->thing = p->loadingbox;
    }
    // From here on parent_of no longer sees the loading parent, so a patcher gets its parent from
    // its box or its owner.
    p->loadingparent = nullptr;
    p->loadingbox = nullptr;
    (void)show;  // showing opens a view, which the view layer provides
    p->importing = 0;
    // Back to the value from patcher_initfields.
    if (p->legacyfont) p->legacyfont->number = -1;
    // Into the chain of popped patchers once.
    unlink_popped(p);
    // The removal just before keeps a patcher that is popped twice from standing in the queue
    // twice.
    loadbang_queueobject(p);
    // The box of old text that follows a popped subpatcher ("#P newobj ... p")
    // takes it as its object: it, not the last cord made inside, is the newest.
    g_newest_object = p;
}

// The subpatchers an object holds: a patcher itself, or what its
// `subpatcher` method answers for indexes 0, 1, ...
template <class F>
bool each_subpatcher(jbox *b, F &&f) {
    // A box without a separate object is its own object. f answers whether to go on, and the
    // result says whether the walk ran to its end.
    void *obj = b->object ? b->object : b;
    if (!obj || !object_is_valid(obj)) return true;
    if (jpatcher *sub = as_patcher(obj)) return f(sub);
    if (!zgetfn(obj, posym().subpatcher)) return true;
    // The first index that gives no patcher ends the walk. The bound is for an object that would
    // answer a patcher for every index.
    for (long i = 0; i < 4096; i++) {
        void *r = object_method(obj, posym().subpatcher, reinterpret_cast<void *>(i), nullptr);
        jpatcher *sub = as_patcher(r);
        if (!sub) break;
        if (!f(sub)) return false;
    }
    return true;
}

void freebang_boxes(jpatcher *p) {
    // Works on a copy of the list, because a freebang can set off code that adds or removes boxes.
    // Each object is therefore checked again before it is used.
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        if (!b) continue;
        void *obj = b->object ? b->object : b;
        if (!object_is_valid(obj)) {
            object_error(nullptr, "zgetfn (%s): corrupt object", posym().freebang->name);
            continue;
        }
        if (zgetfn(obj, posym().freebang)) object_method(obj, posym().freebang);
    }
}

// Depth first: the subpatchers' objects, innermost first, then p's own.
void freebang_tree(jpatcher *p, long depth) {
    // Bounds the recursion in case patchers contain one another.
    if (depth > 1000) return;
    for (void *item : list_items(p->boxes)) {
        jbox *b = as_box(item);
        if (!b) continue;
        // The lambda answers true every time, so all subpatchers of the box are visited.
        each_subpatcher(b, [&](jpatcher *sub) {
            freebang_tree(sub, depth + 1);
            return true;
        });
    }
    // Comes after the loop: if A holds B and B holds C, the objects in C get the message first,
    // then those in B, then those in A.
    freebang_boxes(p);
}

// The order is the point of this function. Messages to other objects go out while the contents are
// still whole, then cords go before boxes, then the controller, and the tables that others look
// the patcher up in are cleaned near the end.
void patcher_free_method(jpatcher *p) {
    const PatcherObjectSymbols &s = posym();
    // First, while every box and cord still exists, so objects can still send to each other in
    // answer.
    jpatcher_sendfreebang(p);
    // A patcher freed before its loadbang must not stay in the queue, which would otherwise hold a
    // dead pointer.
    unlink_popped(p);
    // Set after the freebang has gone to the whole tree. Subpatchers freed below find this flag on
    // their ancestor in jpatcher_sendfreebang and do not send it again.
    p->beingfreed = 1;
    if (p->assoc && object_is_valid(p->assoc) && zgetfn(p->assoc, s.pclose)) object_method(p->assoc, s.pclose, p);
    jpatcher_patchernotify(p, psym().free);
    patchertabs_free(p);
    if (p->filewatcher) {
        object_free(p->filewatcher);
        p->filewatcher = nullptr;
    }
    // Chucking drops the list without freeing the views in it, since they are not the patcher's to
    // free.
    if (p->views) linklist_chuck(p->views);
    p->views = nullptr;
    p->freeingcontents = 1;
    // The list is freed together with its cords, ahead of the boxes, so no cord is left pointing
    // at a box that is gone.
    if (p->lines) object_free(p->lines);
    p->lines = nullptr;
    if (p->boxes) {
        // Takes the first box afresh on each round, because freeing one box may remove others from
        // the list and an index kept from before would then be wrong.
        while (linklist_getsize(p->boxes) > 0) {
            void *b = linklist_getindex(p->boxes, 0);
            // Out of the list before it is freed, so code running during the free does not come
            // across a half-dead box there.
            linklist_chuckindex(p->boxes, 0);
            if (b && object_is_valid(b)) object_free(b);
        }
        linklist_chuck(p->boxes);
        p->boxes = nullptr;
    }
    // These tables are dropped without touching the boxes they name, which are already gone by
    // now.
    if (p->varnames) hashtab_chuck(p->varnames);
    ptrmap_free(p->ids);
    if (p->pvars) linklist_chuck(p->pvars);
    p->varnames = nullptr;
    p->ids = nullptr;
    p->lastfoundid = nullptr;
    p->lastfoundbox = nullptr;
    p->pvars = nullptr;
    p->freeingcontents = 0;
    if (p->controller && object_is_valid(p->controller)) object_free(p->controller);
    p->controller = nullptr;
    // Gives back the use taken from the collective. It waits until the boxes are freed.
    jpatcher_setcollective(p, nullptr);
    if (p->boxlisteners) linklist_chuck(p->boxlisteners);
    p->boxlisteners = nullptr;
    if (p->dspchain && object_is_valid(p->dspchain)) object_method(p->dspchain, s.derefpatcher, p);
    p->dspchain = nullptr;
    // Reached by a patcher freed before its pop. Leaving the binding would hand a dead patcher to
    // the next one made, as its loading parent.
    if (s.hash_P->thing == p) s.hash_P->thing = nullptr;
    if (p->legacyfont) sysmem_freeptr(p->legacyfont);
    p->legacyfont = nullptr;
    global_name_release(p);
    if (g_unique_table && p->uniquename) {
        void *holder = nullptr;
        // As with the global name, the entry goes only if it still points at this patcher.
        if (hashtab_lookup(g_unique_table, p->uniquename, &holder) == KIV_ERR_NONE && holder == p)
            hashtab_chuckkey(g_unique_table, p->uniquename);
    }
    if (p->invocations) object_free(p->invocations);
    p->invocations = nullptr;
    patcher_loading_free(p);  // dependencies; the message bar's entries are dismissed
    if (p->messagebar) object_free(p->messagebar);
    p->messagebar = nullptr;
    if (p->newboxes) linklist_chuck(p->newboxes);
    p->newboxes = nullptr;
    if (p->tabs) linklist_chuck(p->tabs);
    p->tabs = nullptr;
    // The attachment is undone whoever owns the project; the project itself is freed only when
    // ownsproject says it belongs to this patcher.
    if (p->project && object_is_valid(p->project)) {
        object_detach_byptr(p, p->project);
        if (p->ownsproject) object_free(p->project);
    }
    p->project = nullptr;
    if (p->snippetinfo) object_free(p->snippetinfo);
    p->snippetinfo = nullptr;
    g_patcher_count--;
    if (p->invocations) object_free(p->invocations);
    p->invocations = nullptr;
    if (p->excludetoolbaritems) linklist_chuck(p->excludetoolbaritems);
    if (p->includetoolbaritems) linklist_chuck(p->includetoolbaritems);
    p->excludetoolbaritems = p->includetoolbaritems = nullptr;
    // The prototype table the patcher made for its subpatchers is its own.
    void *proto = nullptr;
    // Preset to 0, and filled in by the lookup. A set bit 1 means the table is shared with the
    // parent and stays; without the bit, take_prototype made it for this patcher.
    long flags = 0;
    if (p->obex && hashtab_lookupflags(p->obex, s.obexprototype, &proto, &flags) == KIV_ERR_NONE && proto &&
        !(flags & 1)) {
        // Leaves the obex before it is disposed of, so that the obex does not keep a pointer to a
        // freed table. Its values are untouched, as the table does not own them.
        hashtab_chuckkey(p->obex, s.obexprototype);
        hashtab_chuck(static_cast<hashtab *>(proto));
    }
}

// The seams the patcher fills for the kernel.
void *toppatcher_seam(void *x) {
    jpatcher *p = as_patcher(x);
    return p ? top_of(p) : nullptr;
}

// Hands out the address of the byte, so the kernel can look at the flag directly. The pointer is
// good only while the patcher lives.
unsigned char *outlets_disabled_seam(void *x) {
    jpatcher *p = as_patcher(x);
    return p ? &p->outlets_disabled : nullptr;
}

kiv_err patcher_arguments_seam(void *x, long *count, atom **atoms) {
    if (!x || !count || !atoms) return KIV_ERR_GENERIC;
    *count = 0;
    *atoms = nullptr;
    // An object without an `arguments` attribute is no error: the caller gets success with a count
    // of 0 and a null array.
    if (!object_attr_get(x, posym().arguments)) return KIV_ERR_NONE;
    return object_attr_getvalueof(x, posym().arguments, count, atoms);
}

}  // namespace

const PatcherObjectSymbols &posym() {
    // Runs on each call but returns at once after the first, so posym() can be used before the
    // class has been built.
    symbols_init();
    return g_posym;
}

class_record *patcher_class() { return g_class; }

// Lists the patchers held one level down, in box order. modified_tree builds its recursion on
// this, one level per call.
std::vector<jpatcher *> direct_subpatchers(jpatcher *p) {
    std::vector<jpatcher *> out;
    if (!p) return out;
    for (void *item : list_items(p->boxes)) {
        void *obj = box_object(as_box(item));
        if (!obj || !object_is_valid(obj)) continue;
        for (long index = 0; index < 4096;) {
            // The object moves the index on itself. One that leaves it where it was would give the
            // same patcher again, so the walk stops there.
            long before = index;
            jpatcher *sub = as_patcher(object_subpatcher(obj, &index, nullptr));
            if (!sub || index == before) break;
            // The patcher itself is left out, so a walk over the tree does not enter it a second
            // time.
            if (sub != p) out.push_back(sub);
        }
    }
    return out;
}

// Copies the list into a vector, so loops elsewhere stay steady while boxes or cords come and go.
// The pointers are not kept alive by this: an item freed in the meantime is still in the copy.
std::vector<void *> list_items(linklist *l) {
    std::vector<void *> out;
    long n = l ? linklist_getsize(l) : 0;
    if (n <= 0) return out;
    out.resize(size_t(n));
    long got = linklist_makearray(l, out.data(), n);
    // Trimmed to the number really copied, so no null filler from the first resize reaches the
    // callers.
    out.resize(size_t(got > 0 ? got : 0));
    return out;
}

// Sets the record to its starting values and gives it a new unique name. It leaves the lists of
// boxes, cords and views alone, so it can also run on a patcher that already has contents.
void patcher_initfields(jpatcher *p) {
    const PatcherObjectSymbols &s = posym();
    p->defrect = rect{0, 0, 640, 480};
    p->openrect = rect{0, 0, 0, 0};
    p->gridsize[0] = p->gridsize[1] = 15;
    if (p->legacyfont) *p->legacyfont = jpatcher_legacyfont{};
    if (p->legacyfont) p->legacyfont->number = -1;
    // The text fields start as the empty symbol and not as null, so code can look at the first
    // character of a name directly.
    p->title = p->name = p->filename = p->loadedfilename = p->importedfilename = s.empty;
    p->toolbarid = p->defaultfocusbox = p->subpatcher_template = s.empty;
    p->description = p->digest = p->tags = p->globalpatchername = s.empty;
    p->fontname = gensym("Arial");
    p->fontsize = 12;
    p->fontface = 0;
    p->boxanimatetime = 200;
    // A third value beside 0 and 1, which set_toolbarid turns into 0 when a new id is set.
    p->statusbarvisible = 2;
    p->fileversion = 1;
    p->nextboxnumber = 1;
    // Follows the same rule as jpatcher_setcollective, for a patcher that already has a collective
    // when its fields are reset.
    p->cansave = p->collective ? 0 : 1;
    p->locked = 1;
    p->objectsnaponopen = 1;
    p->enablehscroll = p->enablevscroll = 1;
    p->toolbarvisible = 1;
    p->save_frozen_text = 1;
    p->showrootpatcherontab = 1;
    p->scale = p->fontscale = 1;
    p->zoomfactor = 1;
    p->inlettargetwidth = 7;
    p->inletscaleratio = 0.85;
    p->inletinset = 6;
    p->ioletextra = 3;
    p->boxdraw = jpatcher_boxdrawparams{8, 0, 8, 0, 0, 1};
    p->boxbordercolor = jrgba{146 / 255.0, 146 / 255.0, 146 / 255.0, 1};
    p->boxfillcolor = jrgba{1, 1, 1, 0};
    p->cordoutline = 1;
    p->corddraw = jpatcher_corddrawparams{0.3, 0.3, 3, 0.5};
    p->locked_bgcolor = jrgba{1, 1, 1, 1};
    p->editing_bgcolor = jrgba{1, 1, 1, 1};
    p->locked_iocolor = jrgba{0.45, 0.45, 0.45, 1};
    p->unlocked_iocolor = jrgba{0.33, 0.33, 0.33, 1};
    p->default_plcolor = jrgba{0.8, 0.8, 0.8, 0.9};
    p->default_sigplcolor = jrgba{0.854, 1, 0.514, 1};
    p->default_matrixplcolor = jrgba{0.5, 0.9, 0.5, 1};
    // Keeps a namespace that is already set; the constructor sets it to `box` shortly before
    // calling here.
    if (!p->classnamespace) p->classnamespace = s.box;
    // A fresh unique name; the old one leaves the table first.
    if (g_unique_table && p->uniquename) {
        void *holder = nullptr;
        if (hashtab_lookup(g_unique_table, p->uniquename, &holder) == KIV_ERR_NONE && holder == p)
            hashtab_chuckkey(g_unique_table, p->uniquename);
    }
    char buf[32];
    // The first patcher is "pat-1". 32 bytes are ample: the prefix and a 32-bit number with its
    // sign take at most 15 characters.
    std::snprintf(buf, sizeof buf, "pat-%ld", long(g_unique_counter++));
    p->uniquename = gensym(buf);
    // Flag 1 keeps the table from owning the patcher. jpatcher_findbyuniquename and
    // jpatcher_eachlive find patchers through this entry.
    if (g_unique_table) hashtab_storeflags(g_unique_table, p->uniquename, p, 1);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void jpatcher_initfields(void *x) {
    if (jpatcher *p = as_patcher(x)) patcher_initfields(p);
}

KIV_API void jpatcher_sendfreebang(void *x) {
    jpatcher *p = as_patcher(x);
    if (!p) return;
    // An ancestor being freed sends it for the whole tree.
    long guard = 0;
    // Looks up the whole chain of parents. A subpatcher deleted on its own finds none being freed
    // and sends the message; one going down with an ancestor stays silent, because its objects
    // have had it.
    for (jpatcher *up = parent_of(p); up && up != p && guard < 100000; up = parent_of(up), guard++)
        if (up->beingfreed) return;
    freebang_tree(p, 0);
}

KIV_API symbol *jpatcher_getfiletype(void *x) {
    jpatcher *p = as_patcher(x);
    if (!p) return posym().empty;
    // The tests run from the special to the general: a device patcher or a snippet is known as
    // such whatever its namespace says.
    if (is_device_patcher(p)) return gensym("akvd");
    if (p->snippetinfo) return gensym("kSnp");
    symbol *ns = p->classnamespace ? p->classnamespace : posym().box;
    if (ns == posym().box) return posym().JSON;
    const char *t = ns->name;
    // The code below reads the fifth character of the name, so shorter names give the empty
    // symbol.
    if (std::strlen(t) < 5) return posym().empty;
    auto up = [](char ch) { return ch >= 'a' && ch <= 'z' ? char(ch - 'a' + 'A') : ch; };
    // The fifth character goes first, unchanged, followed by the first three in upper case: a
    // namespace called "abcdef" gives "eABC".
    char code[5] = {t[4], up(t[0]), up(t[1]), up(t[2]), 0};
    return gensym(code);
}

KIV_API uint32_t jpatcher_getfiletype_fourcc(void *x) { return symbol_tofourcc(jpatcher_getfiletype(x)); }

KIV_API void jpatcher_setfilename(void *x, const char *name, short path) {
    jpatcher *p = as_patcher(x);
    if (!p || !name) return;
    char copy[512];
    // The suffix is cut off in place, so this works on a copy, while the full name is still needed
    // for the file name field and the watcher.
    std::snprintf(copy, sizeof copy, "%s", name);
    uint32_t type = jpatcher_getfiletype_fourcc(p);
    p->path = path;
    if (!p->oldformat) {
        services().files.fileformat_removesuffix(copy, type);
        object_attr_setsym(p, psym().name, gensym(copy));
        // The name loses its suffix, the file name keeps it.
        p->filename = gensym(name);
    } else {
        static const uint32_t types[] = {fourcc("JSON"), fourcc("kivb"), fourcc("TEXT"), fourcc("ZomX"),
                                         fourcc("kPrj"), fourcc("kZip"), fourcc("kLsn"), fourcc("kPak")};
        fileformat_stripsuffix(copy, types, long(sizeof types / sizeof types[0]));
        object_attr_setsym(p, psym().name, gensym(copy));
        // A patcher in an old format keeps the name apart and leaves filename as it was, so
        // savefilepath does not point at the imported file.
        p->importedfilename = gensym(name);
    }
    // The watcher follows the file: a new one for another file, restarted when idle.
    patcherwatch_setfile(p, name, path);
    // Sent last, so that listeners who ask for the path or title in answer get the new values.
    jpatcher_patchernotify(p, psym().filepath);
    jpatcher_patchernotify(p, psym().title);
}

// Answers the previous binding so that the caller can put it back. The constructor unbinds the
// table while it works and binds it again at the end, so it stays in force until the next call
// here.
KIV_API void *jpatcher_setnextobexprototype(void *table) {
    symbol *s = posym().nextobexprototype;
    void *old = s->thing;
    s->thing = table;
    return old;
}

KIV_API void *jpatcher_getnextobexprototype(void) { return posym().nextobexprototype->thing; }

KIV_API long jpatcher_instances(void) { return g_patcher_count; }

KIV_API void *jpatcher_lastpopped(void) { return loadbang_queuehead(); }

KIV_API void *jpatcher_findbyuniquename(symbol *name) {
    void *holder = nullptr;
    // A name that is not in the table gives null, which is how jpatcher_eachlive notices patchers
    // that have gone.
    if (!g_unique_table || !name || hashtab_lookup(g_unique_table, name, &holder) != KIV_ERR_NONE) return nullptr;
    return as_patcher(holder);
}

KIV_API void jpatcher_eachlive(void (*fn)(void *patcher, void *data), void *data) {
    if (!g_unique_table || !fn) return;
    // The names first: fn may make or free patchers.
    long count = 0;
    // Each name is looked up again right before its turn: a patcher freed by an earlier fn is
    // skipped, and one made by fn is not visited in this round. The array of names is freed at the
    // end.
    symbol **names = nullptr;
    hashtab_getkeys(g_unique_table, &count, &names);
    for (long i = 0; i < count; ++i)
        if (void *p = jpatcher_findbyuniquename(names[i])) fn(p, data);
    sysmem_freeptr(names);
}

}  // extern "C"

namespace kiv {

// Registers the class and installs the seams the patcher provides.
void patcher_object_install() {
    // The class comes first, since the functions hooked in below answer for patchers, which cannot
    // exist before it.
    patcher_class_init();
    loadbang_classes_init();
    services().patcher.jpatcher_get_toppatcher = &toppatcher_seam;
    outlet_patcher_disabled_flag_hook = &outlets_disabled_seam;
    typedvalue_seams().patcher_arguments = &patcher_arguments_seam;
}

}  // namespace kiv
