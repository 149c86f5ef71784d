// The flat accessors of patchers, boxes, cords and views: each reads or
// writes one attribute named by a symbol of the patcher symbol table, through
// a stack buffer of exactly the atoms it needs, so a read allocates and
// interns nothing. Getters answer 0, 0.0 or null on any failure and post
// nothing; setters answer -1 for a null object, else the attribute system's
// result. The few members that do more are at the end.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/object.h"
#include "kiv/obex.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/accessors.h"
#include "patcher/model.h"
#include "patcher/symbols.h"

namespace kiv {
namespace {

// One atom of an attribute into a stack buffer; false on any failure.
bool get_one(void *x, symbol *attr, atom *out) {
    if (!x || !attr) return false;
    long count = 1;
    atom *atoms = out;
    // The stack atom is offered as the buffer, but the attribute system may answer with a block of
    // its own.
    if (object_attr_getvalueof(x, attr, &count, &atoms) != KIV_ERR_NONE || !atoms || count == 0) return false;
    // The first atom is copied out before that block is freed; the rest of a longer value is
    // ignored.
    if (atoms != out) {
        *out = atoms[0];
        sysmem_freeptr(atoms);
    }
    return true;
}

// Keeps the low 8 bits, so a stored 256 reads as 0.
char get_flag(void *x, symbol *attr) {
    atom a;
    return get_one(x, attr, &a) ? static_cast<char>(atom_getlong(&a) & 0xff) : 0;
}
// A failed read cannot be told from a stored 0.0.
double get_number(void *x, symbol *attr) {
    atom a;
    return get_one(x, attr, &a) ? atom_getfloat(&a) : 0.0;
}
symbol *get_symbol(void *x, symbol *attr) {
    atom a;
    return get_one(x, attr, &a) ? atom_getsym(&a) : nullptr;
}
// The tag is checked first, so a number or symbol in the attribute gives null instead of being
// taken for a pointer.
void *get_object(void *x, symbol *attr) {
    atom a;
    return get_one(x, attr, &a) && a.tag == atomtype_obj ? a.value.o : nullptr;
}
// Goes through the direct long reader and keeps all 64 bits, which get_flag would cut.
int64_t get_long(void *x, symbol *attr) { return x && attr ? object_attr_getlong(x, attr) : 0; }

// The cast to signed char fixes the sign on every platform: byte 0xFF is stored as -1 whether
// plain char is signed or not.
kiv_err set_flag(void *x, symbol *attr, char v) {
    if (!x || !attr) return KIV_ERR_GENERIC;
    atom a;
    atom_setlong(&a, static_cast<signed char>(v));
    return object_attr_setvalueof(x, attr, 1, &a);
}
kiv_err set_number(void *x, symbol *attr, double v) {
    if (!x || !attr) return KIV_ERR_GENERIC;
    atom a;
    atom_setfloat(&a, v);
    return object_attr_setvalueof(x, attr, 1, &a);
}
// Only the object and the attribute name are checked; a null symbol is passed on inside the atom.
kiv_err set_symbol(void *x, symbol *attr, symbol *v) {
    if (!x || !attr) return KIV_ERR_GENERIC;
    atom a;
    atom_setsym(&a, v);
    return object_attr_setvalueof(x, attr, 1, &a);
}

// Two numbers of an attribute (as the position and size members read them).
kiv_err get_two(void *x, symbol *attr, jgraphics_point *pt) {
    if (!x || !attr || !pt) return KIV_ERR_GENERIC;
    double v[2];
    // Both numbers must arrive before the point is touched, so a failed read leaves it as it was.
    if (object_attr_getdouble_array(x, attr, 2, v) != 2) return KIV_ERR_GENERIC;
    pt->x = v[0];
    pt->y = v[1];
    return KIV_ERR_NONE;
}
// The array order is x then y, the order in which get_two reads it back.
kiv_err set_two(void *x, symbol *attr, const jgraphics_point *pt) {
    if (!x || !attr || !pt) return KIV_ERR_GENERIC;
    double v[2] = {pt->x, pt->y};
    return object_attr_setdouble_array(x, attr, 2, v);
}

// Reads exactly n atoms into buf.
kiv_err get_exactly(void *x, symbol *attr, long n, atom *buf) {
    // The caller must provide room for n atoms. Any other count is an error, so a rect of 4 is not
    // filled from an attribute holding 2.
    long count = n;
    atom *atoms = buf;
    kiv_err e = object_attr_getvalueof(x, attr, &count, &atoms);
    if (e != KIV_ERR_NONE) return e;
    if (atoms != buf) {
        // Copied only when the counts match, which keeps a longer answer from running past buf.
        // The foreign block is freed in either case.
        if (count == n) std::memcpy(buf, atoms, sizeof(atom) * size_t(n));
        sysmem_freeptr(atoms);
    }
    return count == n ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// A counter of send contexts (used by nothing else); atomic, since any thread may ask.
std::atomic<int32_t> g_sendcontext{0};

}  // namespace

// The order is x, y, width, height, as object_attr_get_rect expects it. There is no result, so a
// failed set goes unnoticed by the caller.
void object_attr_setrect_values(void *obj, symbol *attr, double x, double y, double width, double height) {
    if (!obj || !attr) return;
    atom a[4];
    atom_setfloat(&a[0], x);
    atom_setfloat(&a[1], y);
    atom_setfloat(&a[2], width);
    atom_setfloat(&a[3], height);
    object_attr_setvalueof(obj, attr, 4, a);
}

}  // namespace kiv

using namespace kiv;

// Expands to a call each time, so the symbol table is looked up when an accessor runs and not when
// the program loads.
#define PS psym()

extern "C" {

// ---- typed attribute access -----------------------------------------------------------------

KIV_API kiv_err object_attr_set_rect(void *obj, symbol *attr, const rect *r) {
    if (!obj || !attr || !r) return KIV_ERR_GENERIC;
    atom a[4];
    atom_setfloat(&a[0], r->x);
    atom_setfloat(&a[1], r->y);
    atom_setfloat(&a[2], r->width);
    atom_setfloat(&a[3], r->height);
    return object_attr_setvalueof(obj, attr, 4, a);
}

// The rect is filled in one go after all four atoms have arrived; on an error it keeps its old
// contents.
KIV_API kiv_err object_attr_get_rect(void *obj, symbol *attr, rect *r) {
    if (!obj || !attr || !r) return KIV_ERR_GENERIC;
    atom a[4];
    kiv_err e = get_exactly(obj, attr, 4, a);
    if (e != KIV_ERR_NONE) return e;
    *r = rect{atom_getfloat(&a[0]), atom_getfloat(&a[1]), atom_getfloat(&a[2]), atom_getfloat(&a[3])};
    return KIV_ERR_NONE;
}

KIV_API kiv_err object_attr_setpt(void *obj, symbol *attr, const jgraphics_point *pt) {
    if (!obj || !attr || !pt) return KIV_ERR_GENERIC;
    atom a[2];
    atom_setfloat(&a[0], pt->x);
    atom_setfloat(&a[1], pt->y);
    return object_attr_setvalueof(obj, attr, 2, a);
}

// Demands exactly two atoms through get_exactly, whereas get_two asks for an array of doubles. The
// box position and size members use the latter.
KIV_API kiv_err object_attr_getpt(void *obj, symbol *attr, jgraphics_point *pt) {
    if (!obj || !attr || !pt) return KIV_ERR_GENERIC;
    atom a[2];
    kiv_err e = get_exactly(obj, attr, 2, a);
    if (e != KIV_ERR_NONE) return e;
    pt->x = atom_getfloat(&a[0]);
    pt->y = atom_getfloat(&a[1]);
    return KIV_ERR_NONE;
}

// A size travels as a point, with the width in x and the height in y.
KIV_API kiv_err object_attr_setsize(void *obj, symbol *attr, const jgraphics_point *size) {
    return object_attr_setpt(obj, attr, size);
}
KIV_API kiv_err object_attr_getsize(void *obj, symbol *attr, jgraphics_point *size) {
    return object_attr_getpt(obj, attr, size);
}

// The four atoms are in the order jrgba_to_atoms writes them, which object_attr_getcolor relies on
// when it fills the struct from front to back.
KIV_API kiv_err object_attr_setcolor(void *obj, symbol *attr, const jrgba *c) {
    if (!obj) return KIV_ERR_GENERIC;
    if (!c) return KIV_ERR_GENERIC;
    atom a[4];
    jrgba_to_atoms(c, a);
    return object_attr_setvalueof(obj, attr, 4, a);
}

// Only the destination is checked here, so callers test the object first, as the patcher, box and
// cord colour getters do.
KIV_API kiv_err object_attr_getcolor(void *obj, symbol *attr, jrgba *c) {
    if (!c) return KIV_ERR_GENERIC;
    atom a[4];
    kiv_err e = get_exactly(obj, attr, 4, a);
    if (e != KIV_ERR_NONE) return e;
    *c = jrgba{atom_getfloat(&a[0]), atom_getfloat(&a[1]), atom_getfloat(&a[2]), atom_getfloat(&a[3])};
    return KIV_ERR_NONE;
}

// ---- patcher ---------------------------------------------------------------------------------

KIV_API void *jpatcher_get_box(void *p) { return get_object(p, PS.box); }
KIV_API void *jpatcher_get_firstobject(void *p) { return get_object(p, PS.firstobject); }
KIV_API void *jpatcher_get_lastobject(void *p) { return get_object(p, PS.lastobject); }
KIV_API void *jpatcher_get_firstline(void *p) { return get_object(p, PS.firstline); }
KIV_API void *jpatcher_get_firstview(void *p) { return get_object(p, PS.firstview); }
KIV_API void *jpatcher_get_controller(void *p) { return get_object(p, PS.controller); }
KIV_API void *jpatcher_get_toppatcher(void *p) { return get_object(p, PS.toppatcher); }
KIV_API void *jpatcher_get_collective(void *p) { return get_object(p, PS.collective); }
// Read as a full 64-bit number, not through the flag reader.
KIV_API int64_t jpatcher_get_count(void *p) { return get_long(p, PS.count); }
KIV_API symbol *jpatcher_get_title(void *p) { return get_symbol(p, PS.title); }
KIV_API symbol *jpatcher_get_name(void *p) { return get_symbol(p, PS.name); }
KIV_API symbol *jpatcher_get_filepath(void *p) { return get_symbol(p, PS.filepath); }
KIV_API symbol *jpatcher_get_filename(void *p) { return get_symbol(p, PS.filename); }
KIV_API symbol *jpatcher_get_kivclass(void *p) { return get_symbol(p, PS.kivclass); }
KIV_API symbol *jpatcher_get_parentclass(void *p) { return get_symbol(p, PS.parentclass); }
KIV_API char jpatcher_get_dirty(void *p) { return get_flag(p, PS.dirty); }
KIV_API char jpatcher_get_bglocked(void *p) { return get_flag(p, PS.bglocked); }
KIV_API char jpatcher_get_presentation(void *p) { return get_flag(p, PS.presentation); }
KIV_API char jpatcher_get_noedit(void *p) { return get_flag(p, PS.noedit); }
KIV_API char jpatcher_get_locked(void *p) { return get_flag(p, PS.locked); }

// Either output may be null when only one of the two spacings is wanted; the attribute must still
// hold both.
KIV_API kiv_err jpatcher_get_gridsize(void *p, double *x, double *y) {
    if (!p || !PS.gridsize) return KIV_ERR_GENERIC;
    atom a[2];
    kiv_err e = get_exactly(p, PS.gridsize, 2, a);
    if (e != KIV_ERR_NONE) return e;
    if (x) *x = atom_getfloat(&a[0]);
    if (y) *y = atom_getfloat(&a[1]);
    return KIV_ERR_NONE;
}
KIV_API kiv_err jpatcher_get_rect(void *p, rect *r) { return object_attr_get_rect(p, PS.rect, r); }
// The background of a patcher is kept in its locked_bgcolor attribute, and the setter further down
// writes the same one.
KIV_API kiv_err jpatcher_get_bgcolor(void *p, jrgba *c) {
    if (!p) return KIV_ERR_GENERIC;
    return object_attr_getcolor(p, PS.locked_bgcolor, c);
}
// The low byte is taken as signed, so a stored 200 would read as -56. A missing attribute gives 0.
KIV_API int jpatcher_get_fileversion(void *p) {
    atom a;
    return get_one(p, gensym("fileversion"), &a) ? static_cast<int>(static_cast<signed char>(atom_getlong(&a) & 0xff))
                                                 : 0;
}
KIV_API kiv_err jpatcher_set_title(void *p, symbol *t) { return set_symbol(p, PS.title, t); }
KIV_API kiv_err jpatcher_set_locked(void *p, char v) { return set_flag(p, PS.locked, v); }
KIV_API kiv_err jpatcher_set_dirty(void *p, char v) { return set_flag(p, PS.dirty, v); }
// Writes both spacings in one set, so the attribute does not pass through a half-changed pair.
KIV_API kiv_err jpatcher_set_gridsize(void *p, double x, double y) {
    if (!p) return KIV_ERR_GENERIC;
    atom a[2];
    atom_setfloat(&a[0], x);
    atom_setfloat(&a[1], y);
    return object_attr_setvalueof(p, PS.gridsize, 2, a);
}
// The rect pointer is checked inside object_attr_set_rect, so null gives an error here too.
KIV_API kiv_err jpatcher_set_rect(void *p, const rect *r) {
    if (!p) return KIV_ERR_GENERIC;
    return object_attr_set_rect(p, PS.rect, r);
}
KIV_API kiv_err jpatcher_set_bgcolor(void *p, const jrgba *c) { return object_attr_setcolor(p, PS.locked_bgcolor, c); }

KIV_API void *jpatcher_get_parentpatcher(void *p) { return get_object(p, PS.parentpatcher); }

KIV_API void *jpatcher_get_holderbox(void *p) {
    // The registry is asked before the first read, so a stale pointer ends here with null.
    if (!p || !object_is_valid(p)) return nullptr;
    // The sources are tried in order: the box attribute, then the box stored with the object under
    // a fixed key, then the box remembered from loading. The first one found wins.
    if (void *b = get_object(p, PS.box)) return b;
    void *stored = nullptr;
    if (object_obex_lookup(p, gensym("###box###"), &stored) == KIV_ERR_NONE && stored) return stored;
    // The box it was made under, when that is still a live object: asked of
    // the live-object registry, never by reading the remembered memory.
    if (jpatcher *pr = as_patcher(p)) {
        if (pr->loadingparent && pr->loadingbox && object_is_valid(pr->loadingbox)) return pr->loadingbox;
    }
    return nullptr;
}

KIV_API long jpatcher_hasboxnamespace(void *p) {
    static symbol *const classnamespace = gensym("classnamespace");
    atom a;
    // A patcher without the attribute counts as using the box namespace, as does one whose value
    // is null or empty.
    if (!get_one(p, classnamespace, &a)) return 1;
    symbol *ns = atom_getsym(&a);
    // Symbols are interned, so comparing the pointers compares the names.
    return !ns || !ns->name[0] || ns == gensym("box") ? 1 : 0;
}

// The class name must be exactly jpatcher, and validity is tested before the class is read.
KIV_API long jpatcher_is_patcher(void *obj) {
    if (!obj || !object_is_valid(obj)) return 0;
    return object_classname(obj) == gensym("jpatcher") ? 1 : 0;
}

KIV_API long jpatcher_get_currentfileversion(void) { return 1; }

// fetch_add returns the old value, so the first call gives 1 and concurrent calls get different
// numbers. Past the largest 32-bit value the atomic wraps to negative numbers.
KIV_API int32_t jpatcher_inc_kivsendcontext(void) { return g_sendcontext.fetch_add(1) + 1; }

// ---- box -------------------------------------------------------------------------------------

KIV_API void *jbox_get_patcher(void *b) { return get_object(b, PS.patcher); }
KIV_API void *jbox_get_nextobject(void *b) { return get_object(b, PS.nextobject); }
KIV_API void *jbox_get_prevobject(void *b) { return get_object(b, PS.prevobject); }
KIV_API void *jbox_get_textfield(void *b) { return get_object(b, PS.textfield); }
// Null may mean that the box has no such name or that the read failed.
KIV_API symbol *jbox_get_varname(void *b) { return get_symbol(b, PS.varname); }
KIV_API symbol *jbox_get_id(void *b) { return get_symbol(b, PS.id); }
KIV_API symbol *jbox_get_kivclass(void *b) { return get_symbol(b, PS.kivclass); }
KIV_API symbol *jbox_get_fontname(void *b) { return get_symbol(b, PS.fontname); }
KIV_API symbol *jbox_get_hint(void *b) { return get_symbol(b, PS.hint); }
KIV_API double jbox_get_fontsize(void *b) { return get_number(b, PS.fontsize); }
KIV_API char jbox_get_hidden(void *b) { return get_flag(b, PS.hidden); }
KIV_API char jbox_get_background(void *b) { return get_flag(b, PS.background); }
KIV_API char jbox_get_ignoreclick(void *b) { return get_flag(b, PS.ignoreclick); }
KIV_API char jbox_get_drawfirstin(void *b) { return get_flag(b, PS.drawfirstin); }
KIV_API char jbox_get_drawinlast(void *b) { return get_flag(b, PS.drawinlast); }
KIV_API char jbox_get_outline(void *b) { return get_flag(b, PS.outline); }
KIV_API char jbox_get_canhilite(void *b) { return get_flag(b, PS.canhilite); }
KIV_API char jbox_get_mousedragdelta(void *b) { return get_flag(b, PS.mousedragdelta); }
KIV_API char jbox_get_nogrow(void *b) { return get_flag(b, PS.nogrow); }
KIV_API char jbox_get_growy(void *b) { return get_flag(b, PS.growy); }
KIV_API char jbox_get_growboth(void *b) { return get_flag(b, PS.growboth); }
KIV_API char jbox_get_presentation(void *b) { return get_flag(b, PS.presentation); }
// This symbol is interned at the first call and kept in a local static, so later reads do not look
// it up again.
KIV_API char jbox_get_imprint(void *b) {
    static symbol *const imprint = gensym("imprint");
    return get_flag(b, imprint);
}
KIV_API kiv_err jbox_get_color(void *b, jrgba *c) {
    if (!b) return KIV_ERR_GENERIC;
    return object_attr_getcolor(b, PS.color, c);
}
KIV_API kiv_err jbox_get_patching_rect(void *b, rect *r) { return object_attr_get_rect(b, PS.patching_rect, r); }
KIV_API kiv_err jbox_get_presentation_rect(void *b, rect *r) {
    return object_attr_get_rect(b, PS.presentation_rect, r);
}
// Positions and sizes have attributes of their own, so reading one does not need the whole rect.
KIV_API kiv_err jbox_get_patching_position(void *b, jgraphics_point *pt) { return get_two(b, PS.patching_position, pt); }
KIV_API kiv_err jbox_get_presentation_position(void *b, jgraphics_point *pt) {
    return get_two(b, PS.presentation_position, pt);
}
KIV_API kiv_err jbox_get_patching_size(void *b, jgraphics_point *s) { return get_two(b, PS.patching_size, s); }
KIV_API kiv_err jbox_get_presentation_size(void *b, jgraphics_point *s) {
    return get_two(b, PS.presentation_size, s);
}
KIV_API kiv_err jbox_set_varname(void *b, symbol *n) { return set_symbol(b, PS.varname, n); }
KIV_API kiv_err jbox_set_fontname(void *b, symbol *n) { return set_symbol(b, PS.fontname, n); }
KIV_API kiv_err jbox_set_fontsize(void *b, double s) { return set_number(b, PS.fontsize, s); }
KIV_API kiv_err jbox_set_hidden(void *b, char v) { return set_flag(b, PS.hidden, v); }
KIV_API kiv_err jbox_set_background(void *b, char v) { return set_flag(b, PS.background, v); }
KIV_API kiv_err jbox_set_ignoreclick(void *b, char v) { return set_flag(b, PS.ignoreclick, v); }
KIV_API kiv_err jbox_set_outline(void *b, char v) { return set_flag(b, PS.outline, v); }
KIV_API kiv_err jbox_set_mousedragdelta(void *b, char v) { return set_flag(b, PS.mousedragdelta, v); }
KIV_API kiv_err jbox_set_presentation(void *b, char v) { return set_flag(b, PS.presentation, v); }
KIV_API kiv_err jbox_set_color(void *b, const jrgba *c) {
    if (!b) return KIV_ERR_GENERIC;
    return object_attr_setcolor(b, PS.color, c);
}
KIV_API kiv_err jbox_set_patching_rect(void *b, const rect *r) {
    if (!b) return KIV_ERR_GENERIC;
    return object_attr_set_rect(b, PS.patching_rect, r);
}
KIV_API kiv_err jbox_set_presentation_rect(void *b, const rect *r) {
    if (!b) return KIV_ERR_GENERIC;
    return object_attr_set_rect(b, PS.presentation_rect, r);
}
// Sets the corner through its own attribute; the caller supplies no size.
KIV_API kiv_err jbox_set_patching_position(void *b, const jgraphics_point *pt) {
    return set_two(b, PS.patching_position, pt);
}
KIV_API kiv_err jbox_set_presentation_position(void *b, const jgraphics_point *pt) {
    return set_two(b, PS.presentation_position, pt);
}
KIV_API kiv_err jbox_set_patching_size(void *b, const jgraphics_point *s) { return set_two(b, PS.patching_size, s); }
KIV_API kiv_err jbox_set_presentation_size(void *b, const jgraphics_point *s) {
    return set_two(b, PS.presentation_size, s);
}

// The presentation rect is set first. If that fails the patching rect is left alone, but if the
// second set fails the first one stays changed.
KIV_API kiv_err jbox_set_rect(void *b, const rect *r) {
    if (!b) return KIV_ERR_GENERIC;
    kiv_err e = object_attr_set_rect(b, PS.presentation_rect, r);
    if (e != KIV_ERR_NONE) return e;
    return object_attr_set_rect(b, PS.patching_rect, r);
}
// Moves the box in both layouts, with the same order and the same early stop as jbox_set_rect.
KIV_API kiv_err jbox_set_position(void *b, double x, double y) {
    if (!b) return KIV_ERR_GENERIC;
    jgraphics_point pt{x, y};
    kiv_err e = set_two(b, PS.presentation_position, &pt);
    if (e != KIV_ERR_NONE) return e;
    return set_two(b, PS.patching_position, &pt);
}
// The size version of the same pair of sets; the position attributes are not written.
KIV_API kiv_err jbox_set_size(void *b, double w, double h) {
    if (!b) return KIV_ERR_GENERIC;
    jgraphics_point s{w, h};
    kiv_err e = set_two(b, PS.presentation_size, &s);
    if (e != KIV_ERR_NONE) return e;
    return set_two(b, PS.patching_size, &s);
}

namespace {
// Picks the layout the view is showing. Without a view it is the patching layout, so callers may
// pass null.
symbol *rect_kind_for_view(void *view) {
    return view && patcherview_get_presentation(view) ? PS.presentation_rect : PS.patching_rect;
}
}  // namespace

// The mode is read from the view on each call, so a get and a later set can address different
// rects if the view changed in between.
KIV_API kiv_err jbox_get_rect_for_view(void *b, void *view, rect *r) {
    return object_attr_get_rect(b, rect_kind_for_view(view), r);
}
KIV_API kiv_err jbox_set_rect_for_view(void *b, void *view, const rect *r) {
    return object_attr_set_rect(b, rect_kind_for_view(view), r);
}
// The caller names the attribute itself; one that does not hold exactly four atoms gives an error.
KIV_API kiv_err jbox_get_rect_for_sym(void *b, symbol *attr, rect *r) { return object_attr_get_rect(b, attr, r); }
KIV_API kiv_err jbox_set_rect_for_sym(void *b, symbol *attr, const rect *r) {
    return object_attr_set_rect(b, attr, r);
}

// A box without a separate object stands for itself, so the result is null only when b is not a
// box.
KIV_API void *jbox_get_object(void *b) {
    jbox *box = as_box(b);
    if (!box) return nullptr;
    return box->object ? box->object : box;
}

namespace {
// The field owns its copy, terminator included. The old text is freed and the field cleared before
// the allocation, so running out of memory leaves null and not a freed pointer.
void replace_text(char **field, const char *text) {
    if (*field) sysmem_freeptr(*field);
    *field = nullptr;
    if (!text) return;
    size_t n = std::strlen(text);
    auto *copy = static_cast<char *>(sysmem_newptr(int64_t(n + 1)));
    if (!copy) return;
    std::memcpy(copy, text, n + 1);
    *field = copy;
}
}  // namespace

KIV_API void jbox_set_hintstring(void *b, const char *text) {
    jbox *box = as_box(b);
    // Clearing the text of a box that has no extra block has nothing to do; without this test the
    // block would be made just to hold a null.
    if (!box || (!text && !box->extra)) return;
    if (jbox_extra *e = box_extra_make(box)) replace_text(&e->hint, text);
}
// Follows the same path as the hint but fills a separate field of the same extra block.
KIV_API void jbox_set_annotationstring(void *b, const char *text) {
    jbox *box = as_box(b);
    if (!box || (!text && !box->extra)) return;
    if (jbox_extra *e = box_extra_make(box)) replace_text(&e->annotation, text);
}

// Turning the feature off succeeds quietly, since it is off anyway; turning it on posts an error.
KIV_API kiv_err jbox_set_hinttrack(void *, char v) {
    if (!v) return KIV_ERR_NONE;
    object_error(nullptr, "jbox_set_hintrack: no longer supported");
    return KIV_ERR_GENERIC;
}
// Each call posts the error, so polling this would fill the console.
KIV_API char jbox_get_hinttrack(void *) {
    object_error(nullptr, "jbox_get_hintrack: no longer supported");
    return 0;
}

// ---- patch cord --------------------------------------------------------------------------------

KIV_API void *jpatchline_get_box1(void *l) { return get_object(l, PS.box1); }
KIV_API void *jpatchline_get_box2(void *l) { return get_object(l, PS.box2); }
KIV_API void *jpatchline_get_nextline(void *l) { return get_object(l, PS.nextline); }
// Interned once in a local static, as with imprint above.
KIV_API void *jpatchline_get_wiretap(void *l) {
    static symbol *const wiretap = gensym("wiretap");
    return get_object(l, wiretap);
}
// Numbers of outlets, inlets and midpoints are read as full longs; 0 can be a real index or a
// failed read.
KIV_API int64_t jpatchline_get_outletnum(void *l) { return get_long(l, PS.outletnum); }
KIV_API int64_t jpatchline_get_inletnum(void *l) { return get_long(l, PS.inletnum); }
KIV_API int64_t jpatchline_get_nummidpoints(void *l) { return get_long(l, PS.nummidpoints); }
KIV_API char jpatchline_get_hidden(void *l) { return get_flag(l, PS.hidden); }
KIV_API char jpatchline_get_pending(void *l) { return get_flag(l, PS.pending); }
KIV_API char jpatchline_get_straightstart(void *l) { return get_flag(l, PS.straightstart); }
KIV_API char jpatchline_get_straightend(void *l) { return get_flag(l, PS.straightend); }
KIV_API double jpatchline_get_straightthresh(void *l) { return get_number(l, PS.straightthresh); }

namespace {
// Writes through x and y without testing them, so both callers must reject null first. On an error
// neither is written.
kiv_err get_point_unconditional(void *l, symbol *attr, double *x, double *y) {
    if (!l || !attr) return KIV_ERR_GENERIC;
    atom a[2];
    kiv_err e = get_exactly(l, attr, 2, a);
    if (e != KIV_ERR_NONE) return e;
    *x = atom_getfloat(&a[0]);
    *y = atom_getfloat(&a[1]);
    return KIV_ERR_NONE;
}
// The getter and the setter share this one symbol, so they cannot drift apart.
symbol *cord_color() {
    static symbol *const s = gensym("patchlinecolor");
    return s;
}
}  // namespace

// Unlike the grid size getter, this needs both outputs; a single null pointer is an error.
KIV_API kiv_err jpatchline_get_startpoint(void *l, double *x, double *y) {
    if (!x || !y) return KIV_ERR_GENERIC;
    return get_point_unconditional(l, PS.startpoint, x, y);
}
KIV_API kiv_err jpatchline_get_endpoint(void *l, double *x, double *y) {
    if (!x || !y) return KIV_ERR_GENERIC;
    return get_point_unconditional(l, PS.endpoint, x, y);
}
// A cord has no `color`: its colour attribute is `patchlinecolor`.
KIV_API kiv_err jpatchline_get_color(void *l, jrgba *c) {
    if (!l) return KIV_ERR_GENERIC;
    return object_attr_getcolor(l, cord_color(), c);
}
KIV_API kiv_err jpatchline_set_hidden(void *l, char v) { return set_flag(l, PS.hidden, v); }
KIV_API kiv_err jpatchline_set_straightstart(void *l, char v) { return set_flag(l, PS.straightstart, v); }
KIV_API kiv_err jpatchline_set_straightend(void *l, char v) { return set_flag(l, PS.straightend, v); }
KIV_API kiv_err jpatchline_set_straightthresh(void *l, double v) { return set_number(l, PS.straightthresh, v); }
// Needs no null test of its own, since object_attr_setcolor makes it; the reading side has to test
// before the call.
KIV_API kiv_err jpatchline_set_color(void *l, const jrgba *c) { return object_attr_setcolor(l, cord_color(), c); }

// ---- patcher view ------------------------------------------------------------------------------

KIV_API void *patcherview_get_patcher(void *v) { return get_object(v, PS.patcher); }
KIV_API void *patcherview_get_nextview(void *v) { return get_object(v, PS.nextview); }
KIV_API void *patcherview_get_topview(void *v) { return get_object(v, PS.topview); }
KIV_API char patcherview_get_locked(void *v) { return get_flag(v, PS.locked); }
KIV_API char patcherview_get_presentation(void *v) { return get_flag(v, PS.presentation); }
KIV_API void *patcherview_get_jgraphics(void *v) { return get_object(v, PS.jgraphics); }
// The drawing context is handed to the view around each paint of a box, a
// cord or a custom cell and taken back right after: it goes straight to the
// attribute's setter, without the change notice (and the changed mark) a
// user's edit of an attribute sends, which every client attached to the view
// would otherwise be told twice per painted cell.
KIV_API kiv_err patcherview_set_jgraphics(void *v, void *g) {
    if (!v) return KIV_ERR_GENERIC;
    atom a;
    atom_setobj(&a, g);
    void *attr = nullptr;
    long isget = 0;
    // Finds the setter itself so that it can be called directly. The isget result guards against
    // having been given a getter.
    method setter = object_attr_method(v, PS.jgraphics, &attr, &isget);
    // Without a usable setter the ordinary path is taken, which costs the notice but still stores
    // the context.
    if (!setter || !attr || isget) return object_attr_setvalueof(v, PS.jgraphics, 1, &a);
    // The setter is called on the object that object_attr_gettarget names for the attribute, which
    // need not be the view itself.
    return method_as<attr_setter>(setter)(object_attr_gettarget(v, PS.jgraphics), attr, 1, &a);
}
KIV_API char patcherview_get_visible(void *v) { return get_flag(v, PS.visible); }
// A failed read gives 0.0, so callers that divide by the zoom must test it first.
KIV_API double patcherview_get_zoomfactor(void *v) { return get_number(v, PS.zoomfactor); }
KIV_API kiv_err patcherview_get_rect(void *v, rect *r) { return object_attr_get_rect(v, PS.rect, r); }
KIV_API kiv_err patcherview_set_locked(void *v, char x) { return set_flag(v, PS.locked, x); }
KIV_API kiv_err patcherview_set_visible(void *v, char x) { return set_flag(v, PS.visible, x); }
KIV_API kiv_err patcherview_set_zoomfactor(void *v, double z) { return set_number(v, PS.zoomfactor, z); }
KIV_API kiv_err patcherview_set_rect(void *v, const rect *r) {
    if (!v) return KIV_ERR_GENERIC;
    return object_attr_set_rect(v, PS.rect, r);
}

KIV_API kiv_err patcherview_screen_to_canvas(void *v, int32_t x, int32_t y, jgraphics_point *pt) {
    if (!v || !object_is_valid(v)) return KIV_ERR_GENERIC;
    symbol *sel = gensym("screentocanvas");
    // The target and the function are looked up separately, since the method may belong to an
    // object other than the view.
    void *target = object_method_direct_getobject(v, sel);
    method fn = object_method_direct_getmethod(v, sel);
    // nullfn is an empty placeholder and counts as having no method; calling it would leave the
    // point unset while looking like a success.
    if (!fn || fn == as_method(&nullfn)) return KIV_ERR_GENERIC;
    using fn_t = long (*)(void *, int32_t, int32_t, jgraphics_point *);
    // The cast to the exact signature matters, because integers, doubles and pointers are passed
    // in different ways. The method's own result becomes the error code.
    return method_as<fn_t>(fn)(target, x, y, pt);
}

// The reverse direction: doubles go in and whole screen pixels come out. The output pointers go to
// the method as they are.
KIV_API kiv_err patcherview_canvas_to_screen(void *v, double x, double y, int32_t *sx, int32_t *sy) {
    static symbol *const sel = gensym("canvastoscreen");
    if (!v || !object_is_valid(v)) return KIV_ERR_GENERIC;
    void *target = object_method_direct_getobject(v, sel);
    method fn = object_method_direct_getmethod(v, sel);
    if (!fn || fn == as_method(&nullfn)) return KIV_ERR_GENERIC;
    using fn_t = long (*)(void *, double, double, int32_t *, int32_t *);
    return method_as<fn_t>(fn)(target, x, y, sx, sy);
}

KIV_API long object_understands(void *obj, symbol *selector) {
    if (!obj || !selector) return 0;
    // Sending a message to a freed object could crash, so this posts a warning and answers no.
    if (!object_is_valid(obj)) {
        post_warning("method %s called on invalid object", PS.understands ? PS.understands->name : "understands");
        return 0;
    }
    atom arg, rv;
    atom_setsym(&arg, selector);
    // A method that returns without filling in the result leaves this tag, which the switch turns
    // into 0.
    rv.tag = atomtype_nothing;
    rv.value.l = 0;
    if (object_method_typed(obj, PS.understands, 1, &arg, &rv) != KIV_ERR_NONE) return 0;
    switch (rv.tag) {
    case atomtype_long: return rv.value.l != 0;
    // Cut to a whole number before the test, so 0.5 counts as no and 1.5 as yes.
    case atomtype_float: return int64_t(rv.value.f) != 0;
    case atomtype_sym: {
        long long n = 0;
        // A symbol is read as decimal text: 12 means yes and 0 means no. Reading stops at the
        // first character that does not fit, so 3abc counts as 3. Text with no leading number
        // posts an error.
        if (!rv.value.s || std::sscanf(rv.value.s->name, "%lld", &n) != 1) {
            object_error(obj, "%s: bad number", rv.value.s ? rv.value.s->name : "");
            return 0;
        }
        return n != 0;
    }
    default: return 0;
    }
}

// Answers the object only when the atom holds a live one of exactly this class. The name must be
// the interned symbol, because pointers are compared.
KIV_API void *atom_getobj_ofclass(const atom *a, symbol *classname) {
    if (!a || a->tag != atomtype_obj || !a->value.o || !classname) return nullptr;
    void *o = a->value.o;
    // The live-object registry decides; nothing is read from a freed block.
    if (!object_is_valid(o)) return nullptr;
    return object_classname(o) == classname ? o : nullptr;
}

}  // extern "C"
