// Bringing an object on screen from the console and other windows: the view
// of the object's patcher is found (and shown, made when needed), then the
// object's box is highlighted, selected or inspected.
#include <cstdint>
#include <vector>

#include "console/content.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/patcherview.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "shell/consolewindow.h"

namespace kiv {

namespace {

// Takes a console post or object pointer to the view of its patcher, then acts on the object's box
// there. object_reveal picks or makes the view, and kivwindow_showobject, kivwindow_selectobject,
// object_show and object_inspect go through it before they send their own message. Optional
// messages are looked up with zgetfn first, so a patcher or view that does not answer one falls
// back to another path.
symbol *S(const char *s) { return gensym(s); }

void *nth_view(void *patcher, long i) {
    return zgetfn(patcher, S("getnthview"))
               ? object_method(patcher, S("getnthview"), reinterpret_cast<void *>(intptr_t(i)))
               : nullptr;
}

// The holder may come back through the out argument or as the return value; the out argument wins
// when both are set.
bool held_by_bpatcher(void *view) {
    void *holder = nullptr;
    if (zgetfn(view, S("getholder"))) {
        void *r = object_method(view, S("getholder"), &holder);
        if (!holder) holder = r;
    }
    return holder && object_classname(holder) == S("bpatcher_holder");
}

bool in_bpatcher_box(void *patcher) {
    void *box = jpatcher_get_box(patcher);
    return box && object_classname(box) == S("bpatcher");
}

void *assoc_of(void *patcher) { return zgetfn(patcher, S("getassoc")) ? object_method(patcher, S("getassoc")) : nullptr; }

bool has_openassoc(void *assoc) { return assoc && object_is_valid(assoc) && zgetfn(assoc, S("openassoc")); }

void *new_view(void *patcher) {
    atom a;
    atom_setobj(&a, patcher);
    return object_new_typed(S("nobox"), S("patcherview"), 1, &a);
}

void *box_of(void *object) {
    void *box = nullptr;
    if (object && object_is_valid(object)) object_obex_lookup(object, S("#B"), &box);
    return box;
}

}  // namespace

void kivwindow_showobject(kivwindow_post *post) {
    void *object = post ? kivwindow_registerobject(post->object, false) : nullptr;
    if (!object) return;
    void *text = string_new(post->text ? post->text : "");
    void *view = object_reveal(object, 1);
    if (view) {
        atom data;
        atom_setobj(&data, text);
        // The atom is passed by address so that the view can change it. If it still holds this
        // string afterwards, the string is freed here; otherwise it is left alone.
        object_tinge_objects(view, 1, &object, &data);
        // The view may have taken the string over by replacing the atom.
        if (atom_getobj(&data) != text) text = nullptr;
    }
    if (text) object_free(text);
}

void kivwindow_selectobject(kivwindow_post *post) {
    void *object = post ? kivwindow_registerobject(post->object, false) : nullptr;
    if (!object) return;
    void *view = object_reveal(object, 1);
    void *box = box_of(object);
    if (!view || !box) return;
    // The view is unlocked before the selection is set, and a missing view or box has already
    // ended the call, so nothing is unlocked for nothing.
    object_attr_setlong(view, S("locked"), 0);
    atom a;
    atom_setobj(&a, box);
    object_attr_setvalueof(view, S("selectedboxes"), 1, &a);
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// With open 0 this only looks up the first view, possibly null, and shows nothing. Otherwise it
// returns the view it brought up, or null when none could be had.
KIV_API void *object_reveal(void *object, long open) {
    if (!object) return nullptr;
    void *patcher = kivwindow_patcherof(object);
    if (!patcher) return nullptr;
    void *candidate = nullptr;
    if (open && in_bpatcher_box(patcher)) {
        void *held = nullptr;
        // Stops at the first view outside a bpatcher or at the end of the list. With views held,
        // held, free, the first is remembered in held and the third becomes the candidate.
        for (long i = 0; !candidate; i++) {
            void *v = nth_view(patcher, i);
            if (!v) break;
            if (!held_by_bpatcher(v))
                candidate = v;
            else if (!held)
                held = v;
        }
        if (!candidate) {
            void *assoc = assoc_of(patcher);
            if (has_openassoc(assoc)) candidate = object_method(assoc, S("openassoc"), patcher);
            if (!candidate) candidate = new_view(patcher);
            // The embedded view is the last resort, used only when neither the association nor a
            // new view gave one.
            if (!candidate) candidate = held;
        }
    } else {
        candidate = jpatcher_get_firstview(patcher);
    }
    if (!open) return candidate;
    void *assoc = assoc_of(patcher);
    if (has_openassoc(assoc)) {
        // A null answer here skips the candidate and falls through to showing the patcher itself.
        if (void *v = object_method(assoc, S("openassoc"), patcher)) return v;
    } else if (candidate) {
        if (patcherview_selecttab(candidate) != 0) object_method(candidate, S("vis"));
        return candidate;
    }
    object_method(patcher, S("vis"));
    // Showing a patcher that has no view yet makes one.
    void *first = jpatcher_get_firstview(patcher);
    if (!first && (first = new_view(patcher))) object_method(first, S("vis"));
    return first;
}

KIV_API void object_tinge_objects(void *view, long count, void **objects, atom *data) {
    if (!view || !objects || count <= 0) return;
    // Objects past the 256th are dropped: a count of 300 tinges the first 256.
    if (count > 256) count = 256;
    std::vector<atom> atoms(static_cast<size_t>(count));
    for (long i = 0; i < count; i++) atom_setobj(&atoms[size_t(i)], objects[i]);
    object_method(view, S("tinge"), reinterpret_cast<void *>(intptr_t(count)), atoms.data(), data,
                  reinterpret_cast<void *>(intptr_t(1)), reinterpret_cast<void *>(intptr_t(1)),
                  reinterpret_cast<void *>(intptr_t(0)));
}

KIV_API void object_show(long count, void **objects, atom *data) {
    if (count <= 0 || !objects) return;
    // The first object alone decides which view is used, and all the objects are sent to it.
    if (void *view = object_reveal(objects[0], 1)) object_tinge_objects(view, count, objects, data);
}

KIV_API void object_inspect(long count, void **objects) {
    if (count <= 0 || !objects) return;
    void *view = object_reveal(objects[0], 1);
    if (!view) return;
    // Objects without a box are left out, so the count sent can be smaller than the count given,
    // even 0.
    std::vector<atom> boxes;
    for (long i = 0; i < count; i++)
        if (void *box = box_of(objects[i])) {
            atom a;
            atom_setobj(&a, box);
            boxes.push_back(a);
        }
    if (!object_is_valid(view)) {
        object_warn(nullptr, "method %s called on invalid object", "inspector");
        return;
    }
    if (zgetfn(view, S("inspector"))) object_method_typed(view, S("inspector"), long(boxes.size()), boxes.data(), nullptr);
}

}  // extern "C"
