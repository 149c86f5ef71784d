// The view's side of its window's toolbars: which toolbar commands a patcher
// shows, the refresh of toolbar states, and the pin state kept with the patcher.
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jmenu.h"
#include "kiv/linklist.h"
#include "views/frame.h"
#include "views/toolbar.h"
#include "views/viewinternal.h"

namespace kiv::views {

namespace {

// Decides whether a toolbar command is shown for a view's patcher and keeps the window's toolbars
// in step with the view. The view's owner may answer the visibility question itself; otherwise
// command groups first hide a command, further groups may bring it back, and for a nonzero mode
// the patcher's own include and exclude lists have the last word. The remaining functions store
// the pin state, rebuild the toolbars or lay them out again, and do nothing without a frame.
symbol *S(const char *s) { return gensym(s); }

bool in_group(const char *group, symbol *c) { return toolbar_command_in_group(group, c); }

bool in_list(linklist *l, symbol *c) { return l && c && linklist_objptr2index(l, c) >= 0; }

bool owner_is(jpatcher *p, const char *cls) {
    void *o = p ? p->assoc : nullptr;  // the object holding the patcher without a box
    return o && object_is_valid(o) && object_classname(o) == S(cls);
}

}  // namespace

long view_toolbarcommandvisible(t_patcherview *x, symbol *c, long mode) {
    if (x->owner && object_is_valid(x->owner) && zgetfn(x->owner, S("toolbarcommandvisible")))
        return long(reinterpret_cast<intptr_t>(
            object_method(x->owner, S("toolbarcommandvisible"), c, reinterpret_cast<void *>(mode))));
    jpatcher *p = view_patcher(x);
    const bool zom = owner_is(p, "zom.patcher"), kolt = owner_is(p, "koltpatcher");
    const bool project = p && p->project && object_is_valid(p->project);
    // Read-only: a patcher that may not be edited, unless opened for editing as an abstraction.
    const bool readonly = p && p->noedit && !p->editedabstraction;
    bool hidden = in_group("patchereditor_hidden", c);
    // Only the first matching kind counts: a read-only zom patcher is tested against the read-only
    // group and not against "zomeditor_hidden".
    if (!hidden && readonly) hidden = in_group("readonlypatcher_hidden", c);
    else if (!hidden && zom) hidden = in_group("zomeditor_hidden", c);
    else if (!hidden && kolt) hidden = in_group("koltpatcher_hidden", c);
    // From here on a step can only bring a hidden command back. It stays hidden if no applicable
    // group lists it.
    if (hidden && readonly) hidden = !in_group("readonlypatcher", c);
    if (hidden && project) hidden = !in_group("projecteditor", c);
    if (hidden && zom && p) {
        char name[512];
        std::snprintf(name, sizeof name, "zomeditor_%s", p->classnamespace ? p->classnamespace->name : "");
        hidden = !in_group(name, c);
    }
    // If the "koltpatcher" group has no commands at all, the command is shown.
    if (hidden && kolt) hidden = jcommandgroup_getcommands(S("koltpatcher")) && !in_group("koltpatcher", c);
    if (mode == 0) return hidden ? 0 : 1;
    // For zom and kolt patchers the group result stands as it is; "default_excluded" matters only
    // for other patchers whose command is not hidden.
    const bool excluded = (zom || kolt || hidden) ? hidden : in_group("default_excluded", c);
    if (excluded) return p && in_list(p->includetoolbaritems, c) ? 1 : 0;
    return p && in_list(p->excludetoolbaritems, c) ? 0 : 1;
}

void view_store_toolbar_pins(t_patcherview *x) {
    jpatcher *p = view_patcher(x);
    if (!p || !x->frame) return;
    // Bit for each toolbar by index. Unpinned toolbars 0 and 3 give 8 + 4 = 12; a missing or empty
    // toolbar leaves its bit clear.
    const long bits[4] = {8, 2, 1, 4};
    long mask = 0;
    for (int i = 0; i < 4; ++i) {
        PatcherToolbarComponent *t = x->frame->toolbars[i].get();
        if (t && t->hasItems() && !t->pinned) mask |= bits[i];
    }
    object_attr_setlong(p, S("toolbars_unpinned_last_save"), mask);
}

void view_refresh_toolbars(t_patcherview *x) {
    if (x->toolbarvisible && x->frame) x->frame->rebuildToolbars();
}

void view_relayout_toolbar_items(t_patcherview *x) {
    if (!x->frame) return;
    for (auto &t : x->frame->toolbars)
        if (t) t->resized();
}

}  // namespace kiv::views
