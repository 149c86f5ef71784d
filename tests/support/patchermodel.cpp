// Patcher and box records made from the model header, for tests.
#include "patchermodel.h"

#include <cstddef>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kernel/ptrmap.h"

namespace kiv::test {

namespace {

using kiv::patcher_boxtable_slots;

// Makes the table that maps scripting names to boxes. The table does not own its entries, so
// dropping it leaves the boxes alone; patcher_free frees them itself. Null when the table cannot
// be made, which the users of p->varnames test for.
hashtab *box_table() {
    hashtab *t = hashtab_new(patcher_boxtable_slots);
    if (t) hashtab_flags(t, ownflag_notowned | ownflag_silent);  // nothing listens to these tables
    return t;
}

// The box's patcher while it is a live patcher record of the model (a test
// may have pointed the box elsewhere, or freed its patcher first).
jpatcher *patcher_of(jbox *b) {
    // The validity test comes before the class lookup because the field can still hold the address
    // of a freed patcher. The class test then makes the cast below sound, since a live object of
    // another class may have been put there.
    void *p = b->patcher;
    if (!p || !object_is_valid(p) || registry_class_of(p) != PatcherModel::patcher_class()) return nullptr;
    return static_cast<jpatcher *>(p);
}

// Takes b's entry out of its patcher's name table but leaves b->varname as it is. Callers run this
// while b still has the name it was entered under.
void unname(jbox *b) {
    jpatcher *p = patcher_of(b);
    if (!p || !p->varnames || !b->varname || !b->varname->name[0]) return;
    void *holder = nullptr;
    // The entry goes only if it maps to b. When another box has taken the same name since, the
    // entry belongs to that box and stays.
    if (hashtab_lookup(p->varnames, b->varname, &holder) == KIV_ERR_NONE && holder == b)
        hashtab_chuckkey(p->varnames, b->varname);
}

// The id table is kept complete, as boxes keep it: a box leaves it when freed.
void unid(jbox *b) {
    jpatcher *p = patcher_of(b);
    if (!p || !p->ids || !b->id) return;
    kiv::ptrmap_remove(p->ids, b->id, b);
}

// Runs for every way a model box is freed: remove(), the model's destructor and patcher_free. Each
// step looks up the patcher afresh and does nothing when there is no live one.
void box_free(jbox *b) {
    unname(b);
    unid(b);
    jpatcher *p = patcher_of(b);
    // While the patcher frees its contents it has already taken this box off the list and is
    // looping over that list, so the box must not touch it then.
    if (p && p->boxes && !p->freeingcontents) linklist_chuckobject(p->boxes, b);
}

// Teardown in the patcher's order: contents first (boxes one at a time from
// the back, each still finding the others), then the tables and lists.
void patcher_free(jpatcher *p) {
    // Both flags are set before the first box is freed, because box_free reads freeingcontents to
    // decide whether to leave the list alone.
    p->beingfreed = 1;
    p->freeingcontents = 1;
    if (p->lines) linklist_chuck(p->lines);
    if (p->boxes) {
        // box() inserts at index 0, so this frees the newest box first: boxes made as a, b, c
        // stand as c, b, a and go in that order. Each entry leaves the list before it is freed, so
        // the loop ends even when an entry is no longer a valid object and is skipped.
        while (linklist_getsize(p->boxes) > 0) {
            void *b = linklist_getindex(p->boxes, 0);
            linklist_chuckindex(p->boxes, 0);
            if (object_is_valid(b)) freeobject(b);
        }
        linklist_chuck(p->boxes);
    }
    // The name and id tables must outlast the loop above, since each box takes its own name and id
    // out of them as it is freed.
    if (p->varnames) hashtab_chuck(p->varnames);
    kiv::ptrmap_free(p->ids);
    if (p->views) linklist_chuck(p->views);
    if (p->pvars) linklist_chuck(p->pvars);
    p->lines = p->boxes = p->views = p->pvars = nullptr;
    p->varnames = nullptr;
    p->ids = nullptr;
    p->freeingcontents = 0;
}

}  // namespace

// Built on the first call and kept for the whole run. Since the model recognises its patchers by
// comparing class pointers, there must be just one such record; the static local sees to that.
class_record *PatcherModel::patcher_class() {
    static class_record *const c = [] {
        class_record *k = class_new("jpatcher", nullptr, as_method(&patcher_free), long(sizeof(jpatcher)), nullptr, 0);
        class_obexoffset_set(k, long(offsetof(jpatcher, obex)));
        // These attributes are plain offsets into the record, so a test that writes p->locked and
        // code that asks for the attribute "locked" see the same byte. The type named here has to
        // match the field's type.
        class_addattr(k, attr_offset_new("locked", gensym("char"), 0, nullptr, nullptr, long(offsetof(jpatcher, locked))));
        class_addattr(k, attr_offset_new("fileversion", gensym("long"), 0, nullptr, nullptr,
                                         long(offsetof(jpatcher, fileversion))));
        class_addattr(k, attr_offset_new("fontname", gensym("symbol"), 0, nullptr, nullptr,
                                         long(offsetof(jpatcher, fontname))));
        class_addattr(k, attr_offset_new("fontsize", gensym("float64"), 0, nullptr, nullptr,
                                         long(offsetof(jpatcher, fontsize))));
        class_addattr(k, attr_offset_array_new("locked_bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(jpatcher, locked_bgcolor))));
        class_addattr(k, attr_offset_array_new("editing_bgcolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(jpatcher, editing_bgcolor))));
        return k;
    }();
    return c;
}

namespace {

// The fake view's record.
struct model_view {
    object_header header;
    hashtab *obex;
    jpatcher *patcher;
    char locked, presentation, visible, unlockedinteraction, autolockunselected;
    double zoomfactor;
    // Published as the attribute "rect", an array of four float64 values starting at this field's
    // offset.
    rect bounds;
    void *jgraphics;
};

// Undoes what view() did to the patcher's list and count. A view may outlive its patcher, so the
// patcher is tested for life and class before its fields are touched.
void view_free(model_view *v) {
    jpatcher *p = v->patcher;
    if (!p || !object_is_valid(p) || registry_class_of(p) != PatcherModel::patcher_class()) return;
    if (p->views) linklist_chuckobject(p->views, v);
    if (v->visible) p->visibleviews--;
}

// The visible canvas: the view's rectangle.
void view_getvisiblecanvasrect(model_view *v, rect *r) {
    if (r) *r = v->bounds;
}

// Keeps the message (first atom) and the box (second atom) with the view that received them. A
// call with fewer than two atoms is not recorded.
void *view_boxnotify(model_view *v, symbol *, long argc, atom *argv) {
    if (argc >= 2) PatcherModel::view_notes().push_back({v, atom_getsym(&argv[0]), atom_getobj(&argv[1])});
    return nullptr;
}

}  // namespace

class_record *PatcherModel::view_class() {
    static class_record *const c = [] {
        class_record *k =
            class_new("patchermodelview", nullptr, as_method(&view_free), long(sizeof(model_view)), nullptr, 0);
        class_obexoffset_set(k, long(offsetof(model_view, obex)));
        class_addmethod(k, as_method(&view_boxnotify), "boxnotify", atomtype_gimme, 0);
        // Declared "cant" because it takes a C pointer to a rect, which atoms in a message cannot
        // supply; callers reach it as a typed method.
        class_addmethod(k, as_method(&view_getvisiblecanvasrect), "getvisiblecanvasrect", atomtype_cant, 0);
        auto add = [k](const char *name, const char *type, long off) {
            class_addattr(k, attr_offset_new(name, gensym(type), 0, nullptr, nullptr, off));
        };
        add("patcher", "object", long(offsetof(model_view, patcher)));
        add("locked", "char", long(offsetof(model_view, locked)));
        add("presentation", "char", long(offsetof(model_view, presentation)));
        add("visible", "char", long(offsetof(model_view, visible)));
        add("unlockedinteraction", "char", long(offsetof(model_view, unlockedinteraction)));
        add("autolockunselected", "char", long(offsetof(model_view, autolockunselected)));
        add("zoomfactor", "float64", long(offsetof(model_view, zoomfactor)));
        add("jgraphics", "object", long(offsetof(model_view, jgraphics)));
        class_addattr(k, attr_offset_array_new("rect", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                               long(offsetof(model_view, bounds))));
        // Runs once, inside the static initialiser, so the class is not registered again by later
        // calls.
        class_register(gensym("nobox"), k);
        return k;
    }();
    return c;
}

// One list for the whole process, shared by all models. Notes from an earlier test stay in it
// until a caller clears it, and the view and box addresses they hold may by then be those of freed
// objects.
std::vector<PatcherModel::ViewNote> &PatcherModel::view_notes() {
    static std::vector<ViewNote> notes;
    return notes;
}

// Boxes are matched by address alone and never dereferenced, so a test can ask about a box that
// has already been freed.
std::vector<std::string> PatcherModel::notes_for(void *box) {
    std::vector<std::string> out;
    for (const ViewNote &n : view_notes())
        if (n.box == box && n.msg) out.push_back(n.msg->name);
    return out;
}

// With a null p the view belongs to no patcher: nothing is listed or counted, but the model still
// frees it. The count raised here for a visible view is lowered again in view_free.
void *PatcherModel::view(jpatcher *p, bool visible) {
    auto *v = static_cast<model_view *>(object_alloc(view_class()));
    if (!v) return nullptr;
    made_.push_back(v);
    v->patcher = p;
    v->visible = visible ? 1 : 0;
    v->zoomfactor = 1;
    if (p && p->views) linklist_append(p->views, v);
    if (p && visible) p->visibleviews++;
    return v;
}

// The attribute is added to this one object, not to the class, so other patchers of the model do
// not gain it.
void PatcherModel::set_arguments(jpatcher *p, long argc, atom *argv) {
    void *attr = attribute_new_atoms("arguments", gensym("atom"), 0, argc, argv);
    if (attr) object_addattr(p, attr);
}

void PatcherModel::set_imprint(jpatcher *p, long on) {
    atom a;
    atom_setlong(&a, on);
    // The first call adds the attribute and later calls only change its value, so the patcher
    // never gets two of the same name. For example, set_imprint(p, 1) adds it as 1, and
    // set_imprint(p, 0) after that sets it to 0.
    if (!object_attr_get(p, gensym("imprint"))) {
        void *attr = attribute_new_atoms("imprint", gensym("long"), 0, 1, &a);
        if (attr) object_addattr(p, attr);
    } else {
        object_attr_setvalueof(p, gensym("imprint"), 1, &a);
    }
}

class_record *PatcherModel::box_class() {
    static class_record *const c = [] {
        class_record *k = class_new("patchermodelbox", nullptr, as_method(&box_free), long(sizeof(jbox)), nullptr, 0);
        k->flags |= CLASS_FLAG_UI;  // what the box class set-up marks every box class with
        class_obexoffset_set(k, long(offsetof(jbox, obex)));
        return k;
    }();
    return c;
}

namespace {

// True when x is still a live object of one of the model's classes.
bool is_model_object(void *x) {
    // The validity test must come first: made_ keeps the addresses of objects freed earlier, and
    // only a live object may be asked for its class.
    if (!object_is_valid(x)) return false;
    class_record *c = registry_class_of(x);
    return c == PatcherModel::patcher_class() || c == PatcherModel::box_class() || c == PatcherModel::view_class();
}

}  // namespace

// Entries are not taken out of made_ when an object is freed elsewhere, so each is tested first.
// With made_ holding p, a, b the order is b, a, p; if the test had already freed p, its boxes went
// with it and all three are skipped.
PatcherModel::~PatcherModel() {
    // Newest first, so boxes made after their patcher leave it before it goes.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
        if (is_model_object(*it)) freeobject(*it);
}

// The lists and tables are made here because box(), view() and the free methods work through them.
// A failed allocation gives null before anything is recorded in made_.
jpatcher *PatcherModel::patcher() {
    auto *p = static_cast<jpatcher *>(object_alloc(patcher_class()));
    if (!p) return nullptr;
    made_.push_back(p);
    p->boxes = linklist_new();
    p->lines = linklist_new();
    p->views = linklist_new();
    p->pvars = linklist_new();
    p->varnames = box_table();
    p->ids = kiv::ptrmap_new();
    p->nextboxnumber = 1;
    p->locked = 1;
    p->classnamespace = gensym("box");
    // What the patcher's constructor gives every patcher for its boxes.
    p->fileversion = 1;
    p->fontname = gensym("Arial");
    p->fontsize = 12;
    p->save_frozen_text = 1;
    p->inlettargetwidth = 7;
    p->inletscaleratio = 0.85;
    p->inletinset = 6;
    p->boxdraw = jpatcher_boxdrawparams{8, 0, 8, 0, 0, 1};
    return p;
}

jbox *PatcherModel::box(jpatcher *p, const char *id, const char *varname) {
    auto *b = static_cast<jbox *>(object_alloc(box_class()));
    if (!b) return nullptr;
    made_.push_back(b);
    b->patcher = p;
    b->varname = gensym("");
    b->id = id ? gensym(id) : nullptr;
    // The record acts as its own object; there is no second object behind the box.
    b->object = b;
    if (p && p->boxes) linklist_insertindex(p->boxes, b, 0);
    jpatcher *owner = patcher_of(b);
    // The key is the symbol's pointer, not its text. gensym gives the same pointer for the same
    // text, so a later lookup with gensym of the id finds the box.
    if (owner && owner->ids && b->id) kiv::ptrmap_put(owner->ids, b->id, b);
    // Comes last because rename needs both the patcher and a non-null old name to be set.
    if (varname) rename(b, varname);
    return b;
}

void PatcherModel::rename(jbox *b, const char *varname) {
    // Must run before the name changes, as it finds the old entry through b->varname. Going from
    // "gain" to "level" drops the "gain" entry and then stores "level"; an empty new name stores
    // nothing.
    unname(b);
    b->varname = gensym(varname ? varname : "");
    jpatcher *p = patcher_of(b);
    if (p && p->varnames && b->varname->name[0]) hashtab_storeflags(p->varnames, b->varname, b, ownflag_notowned);
}

// Calling this again for a box that is already freed does nothing, as long as its address has not
// been reused.
void PatcherModel::remove(jbox *b) {
    if (is_model_object(b)) freeobject(b);
}

}  // namespace kiv::test
