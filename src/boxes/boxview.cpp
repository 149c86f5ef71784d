// The box-view record of a box that shows a patcher view inside itself (see
// boxview.h): its eight attributes, the contained views it makes for outer
// views, moving the contents with the mouse, the size swap, and the cache
// that lets a box dictionary's view attributes wait until the record exists.
#include "boxes/boxview.h"

#include <cmath>
#include <cstdio>
#include <string_view>

#include "boxes/box.h"
#include "boxes/boxseams.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jdesktop.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/model.h"
#include "patcher/patcherqueries.h"
#include "shell/cluewindow.h"

// A box that can display a patcher gets one record, which jbox_attachboxview makes on first need
// and stores on the box, where record_of finds it again. The record maps outer views to contained
// views: an entry appears when an outer view asks for its inner view and goes when that outer view
// is freed or gives the inner view up, or when the record itself is freed. Attribute values live
// in the record; the offset is pushed to contained views by its setter, scrollbar and background
// changes by seam_update. Sizes are swapped separately, by jboxview_applysize. boxview_install has
// to run first, because no record can be made without the class it registers.
extern "C" KIV_API symbol *symbol_tr(symbol *s);

namespace kiv {

namespace {

// Holds the current values for the whole box, so a contained view made later starts with the same
// offset, scrollbars and background mode as those already shown.
struct jboxview {
    object_header header;
    jbox *box;
    // This flag and the next are copied from the box when the record is made; jboxview_applysize
    // puts them back when the view is hidden.
    char saved_growboth;
    char saved_drawinlast;
    char viewvisibility;
    hashtab *views;  // outer view -> contained view (owned)
    // Position of the contents inside the box, x then y. Hit testing subtracts it to get from box
    // coordinates to patcher coordinates.
    double offset[2];
    // Set by m_mousedown and cleared by m_mouseup; m_mousedrag does nothing while it is 0.
    char dragging;
    // Pointer position at the last mouse event of a move, not at its start, because m_mousedrag
    // advances it.
    double anchor[2];
    // All but bgmode are held as 0 or 1. In bgmode, 1 keeps the patcher's own colour, 2 takes the
    // box's `bgcolor`, and other values make the background transparent.
    char lockeddragscroll, clickthrough, enablehscroll, enablevscroll, bgmode, border;
    // Size the box has while its view is shown. A pair counts as known only when both of its
    // numbers are 0 or more.
    double viewsize[4];   // patching width, height; presentation width, height; -1 unset
    double plainsize[4];  // the same while the view is hidden
};

// Null until boxview_install has succeeded; until then jbox_attachboxview answers 0 for every box.
class_record *g_class = nullptr;

struct Syms {
    symbol *jboxview, *cached, *candisplayview, *defaultvisibility, *isakvdtilde, *getboxview, *notify_presentation,
        *boxview_getdefaultsize, *locked, *enablehscroll, *enablevscroll, *zoomfactor, *updateoffset,
        *patchercomponent, *setcontainedcomponent, *getholder, *release, *vis, *presentation, *bfixwidth,
        *attr_modified, *viewvisibility, *offset, *lockeddragscroll, *clickthrough, *bgmode, *border,
        *patching_rect, *presentation_rect, *prototype, *redraw, *subpatcher, *bgcolor, *vst, *kivtilde, *akvd;
};

const Syms &syms() {
    // Built once, on the first call. Symbols are unique per name, so the rest of the code compares
    // names by pointer.
    static const Syms s = [] {
        Syms k{};
        k.jboxview = gensym("jboxview");
        k.cached = gensym("cached_jboxview_attributes");
        k.candisplayview = gensym("candisplayview");
        k.defaultvisibility = gensym("defaultvisibility");
        k.isakvdtilde = gensym("isakvdtilde");
        k.getboxview = gensym("getboxview");
        k.notify_presentation = gensym("notify_presentation");
        k.boxview_getdefaultsize = gensym("boxview_getdefaultsize");
        k.locked = gensym("locked");
        k.enablehscroll = gensym("enablehscroll");
        k.enablevscroll = gensym("enablevscroll");
        k.zoomfactor = gensym("zoomfactor");
        k.updateoffset = gensym("updateoffset");
        k.patchercomponent = gensym("patchercomponent");
        k.setcontainedcomponent = gensym("setcontainedcomponent");
        k.getholder = gensym("getholder");
        k.release = gensym("release");
        k.vis = gensym("vis");
        k.presentation = gensym("presentation");
        k.bfixwidth = gensym("bfixwidth");
        k.attr_modified = gensym("attr_modified");
        k.viewvisibility = gensym("viewvisibility");
        k.offset = gensym("offset");
        k.lockeddragscroll = gensym("lockeddragscroll");
        k.clickthrough = gensym("clickthrough");
        k.bgmode = gensym("bgmode");
        k.border = gensym("border");
        k.patching_rect = gensym("patching_rect");
        k.presentation_rect = gensym("presentation_rect");
        k.prototype = gensym("prototype");
        k.redraw = gensym("redraw");
        k.subpatcher = gensym("subpatcher");
        k.bgcolor = gensym("bgcolor");
        k.vst = gensym("vst~");
        k.kivtilde = gensym("kiv~");
        k.akvd = gensym("akvd~");
        return k;
    }();
    return s;
}

// The eight attributes, in the one order used everywhere.
symbol *const *view_attribute_names() {
    static symbol *const names[8] = {gensym("viewvisibility"), gensym("offset"),        gensym("lockeddragscroll"),
                                     gensym("clickthrough"),   gensym("enablehscroll"), gensym("enablevscroll"),
                                     gensym("bgmode"),         gensym("border")};
    return names;
}

bool valid(void *x) { return x && object_is_valid(x); }

// The object asked about the view: the one inside an object box, else the box.
void *box_target(jbox *b) {
    // A result equal to the box itself means there is no separate object to ask; jboxview_new and
    // m_clearsizecache test for exactly that.
    return object_classname(b) == bsym().newobj && b->object && valid(b->object) ? b->object : b;
}

jboxview *record_of(jbox *b) {
    void *r = nullptr;
    // Only looks and never creates: null means no record has been attached yet. Code that needs
    // one calls jbox_attachboxview first.
    if (!b || object_obex_lookup(b, syms().jboxview, &r) != KIV_ERR_NONE) return nullptr;
    return static_cast<jboxview *>(r);
}

// The table is keyed by symbol pointers, so the address of an outer view is passed as one. It
// serves as an identity only and is never read as a symbol here.
symbol *key_of(void *p) { return static_cast<symbol *>(p); }

void *contained_view(jboxview *r, void *outer) {
    void *v = nullptr;
    // A missing record, table or outer view gives null. A stored pointer is returned as it is,
    // without a validity test.
    if (r && r->views && outer) hashtab_lookup(r->views, key_of(outer), &v);
    return v;
}

void each_view(jboxview *r, void (*fn)(void *view, jboxview *r)) {
    if (!r || !r->views) return;
    long n = 0;
    symbol **keys = nullptr;
    // The keys arrive in an array of their own, freed below. Each key is looked up again before
    // its turn, so an entry that an earlier callback removed is skipped.
    hashtab_getkeys(r->views, &n, &keys);
    for (long i = 0; i < n; i++) {
        void *v = nullptr;
        if (hashtab_lookup(r->views, keys[i], &v) == KIV_ERR_NONE && valid(v)) fn(v, r);
    }
    if (keys) sysmem_freeptr(keys);
}

void send_offset(void *view, jboxview *r) {
    // The record's full offset is sent, not the change since last time, so sending it repeatedly
    // does no harm.
    if (zgetfn(view, syms().updateoffset)) object_method(view, syms().updateoffset, r->offset[0], r->offset[1]);
}

void send_scroll(void *view, jboxview *r) {
    object_attr_setlong(view, syms().enablehscroll, r->enablehscroll);
    object_attr_setlong(view, syms().enablevscroll, r->enablevscroll);
}

// An answer of the receiver to a query without arguments, when it has the method.
long ask(void *x, symbol *msg) {
    // A receiver without the method counts as answering 0, so a missing method and a plain no look
    // the same to callers.
    if (!valid(x) || !zgetfn(x, msg)) return 0;
    return long(reinterpret_cast<intptr_t>(object_method(x, msg)));
}

// ---- the attributes --------------------------------------------------------------------------------

char *byte_field(jboxview *r, symbol *name) {
    // Maps an attribute's name to its storage. `offset` is not a byte and gives null, which is why
    // the getter and setter deal with it separately.
    const Syms &s = syms();
    if (name == s.viewvisibility) return &r->viewvisibility;
    if (name == s.lockeddragscroll) return &r->lockeddragscroll;
    if (name == s.clickthrough) return &r->clickthrough;
    if (name == s.enablehscroll) return &r->enablehscroll;
    if (name == s.enablevscroll) return &r->enablevscroll;
    if (name == s.bgmode) return &r->bgmode;
    if (name == s.border) return &r->border;
    return nullptr;
}

symbol *attr_name(void *attr) { return attr ? static_cast<attribute_common *>(attr)->name : nullptr; }

void update_disabled(jbox *b, long visible) {
    // Works on whatever subset of the eight the box has; a `vst~` box lacks three of them, and
    // those are passed over.
    for (int i = 0; i < 8; i++) {
        symbol *name = view_attribute_names()[i];
        if (object_attr_get(b, name)) object_attr_setdisabled(b, name, visible ? 0 : 1);
    }
    // The loop has just disabled this one too when the view is hidden. It must stay enabled, or
    // nobody could switch the view on again from the interface.
    if (object_attr_get(b, syms().viewvisibility)) object_attr_setdisabled(b, syms().viewvisibility, 0);
}

kiv_err view_attr_get(jbox *b, void *attr, long *ac, atom **av) {
    // One getter serves all eight attributes and tells them apart by the name in the attribute
    // object. Without a record there is no value to report, so it fails.
    jboxview *r = record_of(b);
    symbol *name = attr_name(attr);
    if (!r || !name || !ac || !av) return KIV_ERR_GENERIC;
    const bool pair = name == syms().offset;
    char alloc = 0;
    // Uses the caller's atoms if they were supplied and allocates them otherwise; allocated atoms
    // are the caller's to free, as jboxview_writeattributes does.
    if (atom_alloc_array(pair ? 2 : 1, ac, av, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    if (pair) {
        *ac = 2;
        atom_setfloat(&(*av)[0], r->offset[0]);
        atom_setfloat(&(*av)[1], r->offset[1]);
    } else if (char *f = byte_field(r, name)) {
        *ac = 1;
        atom_setlong(&(*av)[0], *f);
    }
    return KIV_ERR_NONE;
}

kiv_err view_attr_set(jbox *b, void *attr, long ac, atom *av) {
    jboxview *r = record_of(b);
    symbol *name = attr_name(attr);
    // A missing record is an error, but unusable arguments further down are ignored and still
    // reported as success.
    if (!r || !name) return KIV_ERR_GENERIC;
    const Syms &s = syms();
    if (name == s.offset) {
        // Exactly two numbers, else nothing.
        if (ac != 2 || !av || !(av[0].tag == atomtype_long || av[0].tag == atomtype_float) ||
            !(av[1].tag == atomtype_long || av[1].tag == atomtype_float))
            return KIV_ERR_NONE;
        r->offset[0] = atom_getfloat(&av[0]);
        r->offset[1] = atom_getfloat(&av[1]);
        // The contained views hold their own copy of the position, so they are told at once. The
        // scrollbar attributes are only stored here and travel through seam_update.
        each_view(r, send_offset);
        return KIV_ERR_NONE;
    }
    if (ac < 1 || !av) return KIV_ERR_NONE;
    char *f = byte_field(r, name);
    if (!f) return KIV_ERR_NONE;
    const long v = long(atom_getlong(&av[0]));
    // Kept as a number rather than reduced to 0 or 1, since mode 2 has a meaning of its own.
    if (name == s.bgmode) {
        *f = char(v);
    } else if (name == s.viewvisibility) {
        // Reduced to 0 or 1 before comparing, so setting 5 on a view that is already visible
        // counts as no change.
        const char nv = v ? 1 : 0;
        if (nv == *f) return KIV_ERR_NONE;
        *f = nv;
        // Only the enabled state of the other attributes follows here; the box's rectangles are
        // left to jboxview_applysize.
        update_disabled(b, nv);
    } else {
        *f = v ? 1 : 0;
    }
    return KIV_ERR_NONE;
}

void add_view_attribute(jbox *b, symbol *name, const char *type, const char *label, const char *category,
                        const char *style, const char *dflt, bool invisible) {
    void *attr = attribute_new(name->name, gensym(type), 0, as_method(&view_attr_get), as_method(&view_attr_set));
    if (!attr) return;
    // The attribute is added to this one box, not to its class. If the box refuses it, nobody else
    // holds it and it is freed here.
    if (object_addattr(b, attr) != KIV_ERR_NONE) {
        object_free(attr);
        return;
    }
    auto parse = [&](const char *what, const char *value) {
        // Label, category and style are parsed as symbols, the rest as atoms. The string_view
        // matters: comparing two plain char pointers would compare addresses, not text.
        object_attr_addattr_parse(b, name, what, gensym(what == std::string_view("label") ||
                                                                what == std::string_view("category") ||
                                                                what == std::string_view("style")
                                                            ? "symbol"
                                                            : "atom"),
                                  0, value);
    };
    char quoted[256];
    // The quotes keep a label with spaces together, so that Show View in Patcher is parsed as one
    // symbol and not as four.
    std::snprintf(quoted, sizeof quoted, "\"%s\"", label);
    parse("label", quoted);
    parse("category", category);
    if (style && *style) parse("style", style);
    parse("default", dflt);
    parse("save", "1");
    if (invisible) object_attr_setinvisible(b, name, 1);
}

void add_view_attributes(jbox *b, jboxview *r) {
    const Syms &s = syms();
    void *target = box_target(b);
    symbol *cls = object_classname(target);
    const bool vst = cls == s.vst;
    const bool bpatcher = object_classname(b) == bsym().bpatcher;
    // Taken from the record, so jboxview_new must settle the visibility before it calls this.
    const char *visdefault = r->viewvisibility ? "1" : "0";
    add_view_attribute(b, s.viewvisibility, "char", vst ? "Show Controls in Patcher" : "Show View in Patcher",
                       "Appearance", "onoff", visdefault, bpatcher);
    add_view_attribute(b, s.offset, "float64", "Offset", "Appearance", "", "0. 0.", false);
    add_view_attribute(b, s.clickthrough, "char", "Click-through", "Behavior", "onoff", "0", vst);
    // A `vst~` box gets no scrolling attributes at all, while its click-through and background
    // mode exist but are invisible.
    if (!vst) {
        add_view_attribute(b, s.lockeddragscroll, "char", "Enable Drag-Scrolling when Locked", "Behavior", "onoff",
                           "0", false);
        add_view_attribute(b, s.enablehscroll, "char", "Enable Horizontal Scrollbar", "Behavior", "onoff", "0", false);
        add_view_attribute(b, s.enablevscroll, "char", "Enable Vertical Scrollbar", "Behavior", "onoff", "0", false);
    }
    const bool kivish = cls == s.kivtilde || cls == s.akvd;
    add_view_attribute(b, s.bgmode, "char", "Background Mode", "Appearance", "enumindex", kivish ? "1" : "0", vst);
    // The position of a name is the value stored in bgmode, so this order has to agree with the
    // tests in boxview_background. Inner quotes hold the names with spaces together.
    object_attr_addattr_parse(b, s.bgmode, "enumvals", gensym("atom"), 0,
                              "Transparent \"Patcher Background Color\" \"Override Background Color\"");
    add_view_attribute(b, s.border, "char", "Border", "Appearance", "onoff", "0", false);
}

// ---- the record --------------------------------------------------------------------------------------

void *jboxview_new(jbox *b) {
    // The record is not yet stored on the box while this runs, so record_of still finds nothing
    // and the attribute getter and setter would fail until jbox_attachboxview has stored it.
    if (!g_class || !b) return nullptr;
    auto *r = static_cast<jboxview *>(object_alloc(g_class));
    if (!r) return nullptr;
    const Syms &s = syms();
    r->box = b;
    r->saved_growboth = b->growboth;
    r->saved_drawinlast = b->drawinlast;
    // The box is asked first, then its object.
    long vis = ask(b, s.defaultvisibility);
    // The object is asked only when the box said no and there is an object distinct from the box,
    // so the same receiver is not asked twice.
    if (!vis && box_target(b) != b) vis = ask(box_target(b), s.defaultvisibility);
    r->viewvisibility = vis ? 1 : 0;
    if (ask(box_target(b), s.isakvdtilde)) r->bgmode = 1;
    r->views = hashtab_new(0);
    // Minus one marks a size as not yet known; 0 could not, because it is accepted as a real size.
    for (double &d : r->viewsize) d = -1;
    for (double &d : r->plainsize) d = -1;
    add_view_attributes(b, r);
    return r;
}

void release_view(void *outer, void *view, jboxview *r) {
    void *holder = nullptr;
    // The holder is fetched through an out pointer and released before the view is freed, since
    // the view is the only way to reach it.
    if (zgetfn(view, syms().getholder)) object_method(view, syms().getholder, &holder);
    if (valid(holder) && zgetfn(holder, syms().release)) object_method(holder, syms().release);
    // Ends the notifications begun in m_internalnewpatcherview. The outer view may be null, which
    // jboxview_notify uses when that view is itself being freed.
    if (valid(outer)) object_detach_byptr(r, outer);
    object_free(view);
}

void jboxview_free(jboxview *r) {
    // A record whose table was never made has no views to release.
    if (!r->views) return;
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(r->views, &n, &keys);
    for (long i = 0; i < n; i++) {
        void *v = nullptr;
        hashtab_lookup(r->views, keys[i], &v);
        // Views are released while the table still exists, because its keys are the outer views to
        // detach from.
        if (valid(v)) release_view(keys[i], v, r);
    }
    if (keys) sysmem_freeptr(keys);
    // The entries were stored as not owned, so this drops the table without freeing the views a
    // second time.
    hashtab_chuck(r->views);
    r->views = nullptr;
}

// An outer view going away takes its contained view with it; a change of its
// zoom reaches the contained view.
void *jboxview_notify(jboxview *r, symbol *, symbol *msg, void *sender, void *data) {
    static symbol *const free_msg = gensym("free");
    if (msg == free_msg) {
        if (void *v = contained_view(r, sender)) {
            // The entry goes before the view is released, so nothing called during the release can
            // find a view that is half gone.
            hashtab_chuckkey(r->views, key_of(sender));
            if (valid(v)) release_view(nullptr, v, r);
        }
        return nullptr;
    }
    // For `attr_modified` the data is the changed attribute object; changes other than the zoom
    // factor are of no interest.
    if (msg != syms().attr_modified || attr_name(data) != syms().zoomfactor) return nullptr;
    if (void *v = contained_view(r, sender))
        object_attr_setfloat(v, syms().zoomfactor, object_attr_getfloat(sender, syms().zoomfactor));
    // The offset is sent again after the zoom has been passed on, and to all contained views
    // rather than only the sender's.
    each_view(r, send_offset);
    return nullptr;
}

// ---- the box methods ------------------------------------------------------------------------------

void *m_internalnewpatcherview(jbox *b, void *outer) {
    // Finds or makes the view for `outer`, brings it in line with the record and the outer view,
    // and hands its canvas over. The return value is null on every path; callers find the view
    // with jboxview_getview. A second call for the same outer view reuses the stored one and
    // repeats the setup.
    if (!jbox_attachboxview(b) || !valid(outer)) return nullptr;
    jboxview *r = record_of(b);
    const Syms &s = syms();
    if (!r->viewvisibility) return nullptr;
    void *view = contained_view(r, outer);
    if (!view) {
        void *obj = box_target(b);
        if (zgetfn(obj, s.getboxview)) view = object_method(obj, s.getboxview);
        if (!valid(view)) {
            // With nothing to show, the box is asked to fit its width as an ordinary box would.
            if (zgetfn(b, s.bfixwidth)) object_method_typed(b, s.bfixwidth, 0, nullptr, nullptr);
            return nullptr;
        }
        // Needed to hear of the outer view's zoom changes and of its end. Done only for a new
        // view, to match the single detach in release_view.
        object_attach_byptr(r, outer);
    }
    // The contained view is locked whatever the state of the outer one.
    object_attr_setlong(view, s.locked, 1);
    object_attr_setlong(view, s.enablehscroll, r->enablehscroll);
    object_attr_setlong(view, s.enablevscroll, r->enablevscroll);
    object_attr_setfloat(view, s.zoomfactor, object_attr_getfloat(outer, s.zoomfactor));
    // Not owned, because freeing goes through release_view, which must release the holder first.
    // It has to be stored before each_view below can reach it.
    hashtab_storeflags(r->views, key_of(outer), view, ownflag_notowned);
    void *canvas = nullptr;
    // The canvas is written through the pointer and stays null when the view lacks the method; the
    // outer view is then told nothing.
    if (zgetfn(view, s.patchercomponent)) object_method(view, s.patchercomponent, &canvas);
    if (canvas && zgetfn(outer, s.setcontainedcomponent)) object_method(outer, s.setcontainedcomponent, b, canvas);
    send_offset(view, r);
    void *obj = box_target(b);
    if (zgetfn(obj, s.notify_presentation))
        object_method(obj, s.notify_presentation, reinterpret_cast<void *>(intptr_t(
                                                       char(object_attr_getlong(outer, s.presentation)))), view);
    // Shown only after lock, zoom, canvas, offset and presentation state are in place.
    if (zgetfn(view, s.vis)) object_method(view, s.vis);
    // Scrollbar settings are repeated once the view is visible, for every contained view of the
    // box, provided the new one really holds a patcher.
    if (patcherview_get_patcher(view)) each_view(r, send_scroll);
    return nullptr;
}

void *m_freepatcherview(jbox *b, void *outer) {
    // Does not attach a record: a box without one has no view to free.
    jboxview *r = record_of(b);
    void *view = contained_view(r, outer);
    if (!view) return nullptr;
    // Removed first, so the table never points to a view that is being released.
    hashtab_chuckkey(r->views, key_of(outer));
    if (valid(view)) release_view(outer, view, r);
    return nullptr;
}

// The mere presence of this method marks a class as able to hold a view: attaching and caching
// both test for it. Calling it may also create the record.
void *m_displaycontainingview(jbox *b) { return reinterpret_cast<void *>(intptr_t(jbox_get_viewvisibility(b))); }

// A press with Ctrl (the command bit) and Shift starts moving the contents
// when the outer view is unlocked or drag-scrolling is on while locked.
// Answers 1 when the move began.
void *m_mousedown(jbox *b, void *outer, double *pt, long modifiers) {
    if (!jbox_attachboxview(b) || !pt) return nullptr;
    jboxview *r = record_of(b);
    if (!contained_view(r, outer)) return nullptr;
    // Both low bits are required: 3 or 7 passes, 1 or 2 alone does not.
    if ((modifiers & 3) != 3) return nullptr;
    if (object_attr_getlong(outer, syms().locked) && !r->lockeddragscroll) return nullptr;
    r->anchor[0] = pt[0];
    r->anchor[1] = pt[1];
    r->dragging = 1;
    jmouse_setcursor(outer, b, 7);
    return reinterpret_cast<void *>(intptr_t(1));
}

void *m_mousedrag(jbox *b, void *outer, double *pt) {
    jboxview *r = record_of(b);
    // A move goes on only while the view it started over still has its contained view.
    if (!r || !r->dragging || !pt || !contained_view(r, outer)) return nullptr;
    atom av[2];
    // Adds the distance since the last event. With offset 5, anchor 10 and pointer 14 the offset
    // becomes 9 and the anchor 14, so another event at 14 changes nothing.
    atom_setfloat(&av[0], pt[0] - r->anchor[0] + r->offset[0]);
    atom_setfloat(&av[1], pt[1] - r->anchor[1] + r->offset[1]);
    // Set through the attribute instead of writing the field, so that the setter moves the
    // contents in all contained views.
    object_attr_setvalueof(b, syms().offset, 2, av);
    char text[128];
    // Read back after the setter ran, so the text shows the stored offset; the fraction is cut off
    // for display only.
    std::snprintf(text, sizeof text, "X Offset %ld, Y Offset %ld", long(r->offset[0]), long(r->offset[1]));
    symbol *head = symbol_tr(gensym("Move bpatcher Contents"));
    jclue_settext(0, head ? head->name : "Move bpatcher Contents", text);
    r->anchor[0] = pt[0];
    r->anchor[1] = pt[1];
    return nullptr;
}

void *m_mouseup(jbox *b, void *outer) {
    jboxview *r = record_of(b);
    // Does not ask for a contained view, so a move also ends when that view has vanished in the
    // meantime.
    if (!r || !r->dragging) return nullptr;
    jmouse_setcursor(outer, b, 1);
    r->dragging = 0;
    return nullptr;
}

void *m_clearsizecache(jbox *b) {
    // Boxes that are their own target keep their remembered sizes.
    if (!jbox_attachboxview(b) || box_target(b) == b) return nullptr;
    jboxview *r = record_of(b);
    // With everything unknown again, the next showing in jboxview_applysize asks the object for
    // its default size.
    for (int i = 0; i < 4; i++) r->viewsize[i] = r->plainsize[i] = -1;
    return nullptr;
}

// ---- the box layer's calls -------------------------------------------------------------------------

void redraw_contents(jbox *b) {
    // The target may be the patcher itself or an object that answers `subpatcher` with one;
    // anything else is left alone.
    void *obj = box_target(b);
    void *patcher = jpatcher_is_patcher(obj) ? obj : nullptr;
    if (!patcher && zgetfn(obj, syms().subpatcher)) patcher = object_method(obj, syms().subpatcher, nullptr, nullptr);
    if (valid(patcher) && jpatcher_is_patcher(patcher)) jpatcher_patchernotify(patcher, syms().redraw);
}

void seam_update(jbox *b, symbol *name) {
    if (!jbox_attachboxview(b)) return;
    jboxview *r = record_of(b);
    const Syms &s = syms();
    if (name == s.bgmode || name == gensym("locked_bgcolor")) {
        redraw_contents(b);
        // The colour attribute is enabled only in mode 2, the one mode in which boxview_background
        // reads it.
        if (object_attr_get(b, s.bgcolor)) object_attr_setdisabled(b, s.bgcolor, r->bgmode == 2 ? 0 : 1);
    } else if (name == s.enablehscroll || name == s.enablevscroll) {
        // The setter merely stored the new values; this is where they reach the views.
        each_view(r, send_scroll);
    }
}

long seam_hittest(jbox *b, void *view, double x, double y, long *index) {
    long code = 0;
    void *hit = nullptr;
    long c = jboxview_hittest(b, view, x, y, &code, &hit, index);
    // Folds two results into one: -1 when the box shows no patcher there, otherwise the hit code.
    // The object that was hit is not passed on.
    return c < 0 ? -1 : code;
}

}  // namespace

void boxview_install() {
    // A repeated call changes nothing.
    if (g_class) return;
    box_symbols_init();
    class_record *c = class_new("jboxview", as_method(&jboxview_new), as_method(&jboxview_free),
                                long(sizeof(jboxview)), nullptr, atomtype_cant, 0);
    if (!c) return;
    class_addmethod(c, as_method(&jboxview_notify), "notify", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    g_class = c;
    // Hooked up last, so the box layer cannot call in here when the class could not be made.
    box_seams().boxview_update = seam_update;
    box_seams().boxview_hittest = seam_hittest;
}

void boxview_addmethods(class_record *c) {
    // These methods take plain C arguments, which is what `cant` declares; they cannot be called
    // with a list of atoms.
    auto direct = [c](method fn, const char *name) { class_addmethod(c, fn, name, atomtype_cant, 0); };
    direct(as_method(&m_internalnewpatcherview), "internalnewpatcherview");
    direct(as_method(&m_freepatcherview), "freepatcherview");
    direct(as_method(&m_displaycontainingview), "displaycontainingview");
    direct(as_method(&m_mousedown), "mousedown");
    direct(as_method(&m_mousedrag), "mousedrag");
    direct(as_method(&m_mouseup), "mouseup");
    direct(as_method(&m_clearsizecache), "clearsizecache");
}

long jbox_attachboxview(jbox *b) {
    if (!b || !g_class) return 0;
    // The usual case, and the reason callers may attach freely. A record once made is kept without
    // asking `candisplayview` again.
    if (record_of(b)) return 1;
    // Only classes set up with the box-view methods can be view boxes.
    if (!zgetfn(b, gensym("displaycontainingview"))) return 0;
    if (!ask(box_target(b), syms().candisplayview)) return 0;
    void *r = jboxview_new(b);
    if (!r) return 0;
    // From here on record_of finds the record and its attributes can be read and set.
    object_obex_store(b, syms().jboxview, r);
    return 1;
}

long jbox_get_viewvisibility(jbox *b) {
    // Asking may create the record, whose visibility then comes from `defaultvisibility`. A box
    // that cannot show a view answers 0.
    jboxview *r = jbox_attachboxview(b) ? record_of(b) : nullptr;
    return r ? r->viewvisibility : 0;
}

void *jboxview_getview(jbox *b, void *outer) { return contained_view(record_of(b), outer); }

void jboxview_writeattributes(jbox *b, dictionary *d) {
    if (!d || !jbox_attachboxview(b)) return;
    for (int i = 0; i < 8; i++) {
        symbol *name = view_attribute_names()[i];
        if (!object_attr_get(b, name)) continue;
        long n = 0;
        atom *av = nullptr;
        if (object_attr_getvalueof(b, name, &n, &av) == KIV_ERR_NONE && n > 0) {
            // An older entry is removed first so that the value is replaced. Attributes this box
            // lacks were skipped above, which leaves their entries untouched.
            dictionary_deleteentry(d, name);
            dictionary_appendatoms(d, name, n, av);
        }
        // Freed even after a failed read, because the getter may already have allocated the atoms.
        if (av) sysmem_freeptr(av);
    }
}

void jboxview_cacheattributes(jbox *b, dictionary *d) {
    // Tests the class only and does not attach, since the values are being kept for a record that
    // may not be possible yet.
    if (!b || !d || !zgetfn(b, gensym("displaycontainingview"))) return;
    dictionary *cache = nullptr;
    for (int i = 0; i < 8; i++) {
        symbol *name = view_attribute_names()[i];
        long n = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, name, &n, &av) != KIV_ERR_NONE || n <= 0 || !av) continue;
        // Made at the first attribute found, so a dictionary without view attributes leaves
        // nothing on the box.
        if (!cache && !(cache = dictionary_new())) return;
        dictionary_appendatoms(cache, name, n, av);
    }
    if (cache) object_obex_store(b, syms().cached, cache);
}

void jboxview_applycached(jbox *b) {
    if (!b || !zgetfn(b, gensym("displaycontainingview"))) return;
    void *found = nullptr;
    object_obex_lookup(b, syms().cached, &found);
    auto *cache = static_cast<dictionary *>(found);
    if (jbox_attachboxview(b)) {
        dictionary *proto = nullptr;
        if (class_record *c = registry_class_of(b)) {
            // The prototype is a fallback per attribute: a cached `offset` wins, while a `border`
            // missing from the cache can still come from here.
            proto = static_cast<dictionary *>(class_extra_lookup(c, syms().prototype));
        }
        for (int i = 0; i < 8; i++) {
            symbol *name = view_attribute_names()[i];
            long n = 0;
            // These atoms belong to the dictionary they are read from and are not freed here,
            // unlike those in jboxview_writeattributes.
            atom *av = nullptr;
            if (cache && dictionary_getatoms(cache, name, &n, &av) == KIV_ERR_NONE && n > 0)
                object_attr_setvalueof(b, name, n, av);
            else if (valid(proto) && dictionary_getatoms(proto, name, &n, &av) == KIV_ERR_NONE && n > 0)
                object_attr_setvalueof(b, name, n, av);
        }
        // Needed even after the values were set: the setter returns early when visibility stays
        // the same, so a view that remains hidden would leave its attributes enabled.
        update_disabled(b, record_of(b)->viewvisibility);
    }
    // Taken off the box before it is freed, and done even when no record could be attached, so the
    // cache is used at most once.
    if (cache) object_obex_chuck(b, syms().cached), object_free(cache);
}

void jboxview_applysize(jbox *b) {
    // Swaps the box between two remembered sizes. With 100 by 22 plain and 300 by 200 shown,
    // showing saves 100 by 22 and applies 300 by 200; hiding does the reverse. Run it once per
    // change of visibility: a second run while shown would save 300 by 200 as the plain size.
    if (!b) return;
    jboxview *r = jbox_attachboxview(b) ? record_of(b) : nullptr;
    const Syms &s = syms();
    auto set_rect = [b](symbol *kind, double x, double y, double w, double h) {
        atom av[4];
        atom_setfloat(&av[0], x);
        atom_setfloat(&av[1], y);
        atom_setfloat(&av[2], w);
        atom_setfloat(&av[3], h);
        object_attr_setvalueof(b, kind, 4, av);
    };
    if (r && r->viewvisibility) {
        // The object is asked only when nothing at all is known. It gets one pointer for the
        // patching pair and one for the presentation pair.
        if (r->viewsize[0] < 0 && r->viewsize[1] < 0 && r->viewsize[2] < 0 && r->viewsize[3] < 0) {
            void *obj = box_target(b);
            if (zgetfn(obj, s.boxview_getdefaultsize))
                object_method(obj, s.boxview_getdefaultsize, &r->viewsize[0], &r->viewsize[2]);
        }
        // A copy, because setting the rectangle changes the box's own while position and old size
        // are still needed.
        const rect pr = b->patching_rect;
        r->plainsize[0] = pr.width, r->plainsize[1] = pr.height;
        // While the pair is unknown, the box keeps its present size.
        if (r->viewsize[0] >= 0 && r->viewsize[1] >= 0) set_rect(s.patching_rect, pr.x, pr.y, r->viewsize[0], r->viewsize[1]);
        const rect qr = b->presentation_rect;
        r->plainsize[2] = qr.width, r->plainsize[3] = qr.height;
        if (r->viewsize[2] >= 0 && r->viewsize[3] >= 0)
            set_rect(s.presentation_rect, qr.x, qr.y, r->viewsize[2], r->viewsize[3]);
    } else if (r) {
        // Undoes changes made to these two flags since the record was created.
        b->growboth = r->saved_growboth;
        b->drawinlast = r->saved_drawinlast;
        const rect pr = b->patching_rect;
        r->viewsize[0] = pr.width, r->viewsize[1] = pr.height;
        // The position stays and only the size returns. If no plain size was ever saved, the width
        // is kept and the height set to 0.
        if (r->plainsize[0] >= 0 && r->plainsize[1] >= 0)
            set_rect(s.patching_rect, pr.x, pr.y, r->plainsize[0], r->plainsize[1]);
        else
            set_rect(s.patching_rect, pr.x, pr.y, pr.width, 0);
        const rect qr = b->presentation_rect;
        r->viewsize[2] = qr.width, r->viewsize[3] = qr.height;
        if (r->plainsize[2] >= 0 && r->plainsize[3] >= 0)
            set_rect(s.presentation_rect, qr.x, qr.y, r->plainsize[2], r->plainsize[3]);
        else
            set_rect(s.presentation_rect, qr.x, qr.y, qr.width, 0);
    }
    if (r) update_disabled(b, r->viewvisibility);
}

bool boxview_background(void *patcher, jrgba *colour) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !colour) return false;
    jbox *b = p->box;
    // A patcher not linked directly to a box may have it stored under this symbol instead.
    if (!b) {
        void *held = nullptr;
        object_obex_lookup(p, bsym().hash_b, &held);
        b = as_box(held);
    }
    // False leaves the colour untouched and tells the caller that no visible box decides this
    // background. Past this test the record is known to exist.
    if (!b || !valid(b) || !jbox_get_viewvisibility(b)) return false;
    const char mode = record_of(b)->bgmode;
    // Mode 2 replaces the colour only if the box supplies all four components. Mode 1 returns true
    // with the colour unchanged, and other modes clear just the alpha.
    if (mode == 2) {
        double c[4];
        if (object_attr_getdouble_array(b, syms().bgcolor, 4, c) == 4) *colour = jrgba{c[0], c[1], c[2], c[3]};
    } else if (mode != 1) {
        colour->alpha = 0;
    }
    return true;
}

long jboxview_hittest(jbox *b, void *outer, double x, double y, long *code, void **hit, long *index) {
    // The outputs are optional and are reset before any early return; the index is written only
    // when a result is found.
    if (code) *code = 0;
    if (hit) *hit = nullptr;
    jboxview *r = record_of(b);
    void *view = contained_view(r, outer);
    void *patcher = valid(view) ? patcherview_get_patcher(view) : nullptr;
    // Negative means that no patcher is shown for this outer view, which callers must tell apart
    // from a hit code of 0.
    if (!patcher) return -1;
    // From box to patcher coordinates: x 50 with an offset of 20 is 30 in the patcher.
    jgraphics_point pt{x - r->offset[0], y - r->offset[1]};
    long c = 0, i = 0;
    void *found = nullptr;
    jpatcher_hittest(patcher, view, &pt, &c, &found, &i);
    jbox *inner = as_box(found);
    // Goes deeper only when the box that was hit shows a patcher of its own within this very view.
    if (inner && record_of(inner) && jboxview_getview(inner, view)) {
        const bool pres = object_attr_getlong(view, syms().presentation) != 0;
        const rect &ir = pres ? inner->presentation_rect : inner->patching_rect;
        // The point is made relative to the inner box: 30 with the box at 10 becomes 20. Which
        // rectangle counts depends on whether the view is in presentation.
        long deeper = jboxview_hittest(inner, view, pt.x - ir.x, pt.y - ir.y, code, hit, index);
        if (deeper >= 0) return deeper;
    }
    // Reached also after a deeper search that found no patcher. That search reset code and hit, so
    // they are written again for this level.
    if (code) *code = c;
    if (hit) *hit = found;
    if (index) *index = i;
    return c;
}

}  // namespace kiv
