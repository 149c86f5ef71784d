// Showing a patcher: `vis` (and its synonyms `dblclick` and `mousedoubleclick`)
// shows it now, `front` and `frontnocheck` show it once the main thread is
// idle, `makeview` makes a view of it. A patcher has no window of its own: a
// "patcherview" (namespace "nobox") made with the patcher as its argument
// opens one.
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/attribute.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/qelem.h"
#include "kiv/subclass.h"
#include "patcher/model.h"
#include "patcher/patcher.h"

namespace kiv {
namespace {

symbol *S(const char *s) { return gensym(s); }

void *new_view(jpatcher *p, void *owner) {
    atom a[2];
    atom_setobj(&a[0], p);
    if (owner) atom_setobj(&a[1], owner);
    return object_new_typed(S("nobox"), S("patcherview"), owner ? 2 : 1, a);
}

long window_views(jpatcher *p) {
    long n = 0;
    for (void *v : list_items(p->views))
        if (v && object_is_valid(v) && object_attr_getlong(v, S("viewownswindow"))) n++;
    return n;
}

}  // namespace

// Shows the patcher: makes a view with a window when none owns one, replays
// the window requests that waited for it, asks every
// view (the first, then along `nextview`) to come back onto the displays when
// check is set, brings the views' windows up and answers the first view.
void *jpatcher_show(jpatcher *p, bool check) {
    if (!p) return nullptr;
    if (window_views(p) == 0) new_view(p, nullptr);
    patcher_replay_window_requests(p);
    void *first = jpatcher_get_firstview(p);
    if (check) {
        // `nextview` walks the views of the patcher; a view met twice ends the walk.
        long guard = p->views ? linklist_getsize(p->views) : 0;
        for (void *v = first; v && guard-- >= 0; v = patcherview_get_nextview(v))
            if (object_is_valid(v)) object_method(v, S("moveifoffdisplay"));
    }
    jpatcher_patchernotify(p, S("vis"));
    return jpatcher_get_firstview(p);
}

namespace {

void *vis_method(jpatcher *p) { return jpatcher_show(p, true); }

// The deferred halves of `front` and `frontnocheck`; the call is tied to the
// patcher, so a patcher freed before it runs drops it.
void front_task(jpatcher *p, symbol *, long, atom *) { jpatcher_show(p, true); }
void frontnocheck_task(jpatcher *p, symbol *, long, atom *) { jpatcher_show(p, false); }

void front_method(jpatcher *p) { defer_low(p, as_method(&front_task), S("front"), 0, nullptr); }
void frontnocheck_method(jpatcher *p) { defer_low(p, as_method(&frontnocheck_task), S("frontnocheck"), 0, nullptr); }

void *makeview_method(jpatcher *p, void *owner) {
    if (owner && !object_is_valid(owner)) owner = nullptr;
    return new_view(p, owner);
}

// `select`, once the main thread is idle: the active window's view selects
// when it shows this patcher.
void select_task(jpatcher *p, symbol *, long, atom *) {
    void *kiv = S("kiv")->thing;
    void *w = kiv && object_is_valid(kiv) ? object_attr_getobj(kiv, S("activewindow")) : nullptr;
    if (!w || !object_is_valid(w) || !object_attr_getlong(w, S("active"))) return;
    void *view = object_attr_getobj(w, S("assoc"));
    if (!view || !object_is_valid(view)) return;
    for (void *v : list_items(p->views))
        if (v == view) {
            object_method(view, S("select"));
            return;
        }
}
void select_method(jpatcher *p) { defer_low(p, as_method(&select_task), S("select"), 0, nullptr); }

// `editobject`: the editor of the object that holds the patcher when it has
// one of its own, else the patcher's window.
void *editobject_method(jpatcher *p) {
    void *box = jpatcher_get_box(p);
    void *owner = box && object_is_valid(box) ? jbox_get_object(box) : nullptr;
    if (owner && owner != p && object_is_valid(owner) && object_getrealmethod(owner, S("editobject"))) {
        object_method(owner, S("editobject"));
        return nullptr;
    }
    return jpatcher_show(p, true);
}

// `ownervis` (object): shows the patcher with the object as its first view's owner.
void *ownervis_method(jpatcher *p, void *owner) {
    if (owner && !object_is_valid(owner)) owner = nullptr;
    void *first = jpatcher_get_firstview(p);
    if (first)
        object_attr_setobj(first, S("owner"), owner);
    else
        new_view(p, owner);
    return jpatcher_show(p, true);
}

}  // namespace

void patcher_show_install(class_record *c) {
    for (const char *s : {"vis", "dblclick", "mousedoubleclick"})
        class_addmethod(c, as_method(&vis_method), s, atomtype_cant, 0);
    class_addmethod(c, as_method(&front_method), "front", 0);
    class_addmethod(c, as_method(&frontnocheck_method), "frontnocheck", 0);
    class_addmethod(c, as_method(&makeview_method), "makeview", atomtype_cant, 0);
}

// The patcher's `select`, `editobject` and `ownervis`, installed with the
// patcher's message table (messages.cpp) where their method attributes are set.
method patcher_select_handler() { return as_method(&select_method); }
method patcher_editobject_handler() { return as_method(&editobject_method); }
method patcher_ownervis_handler() { return as_method(&ownervis_method); }

}  // namespace kiv
