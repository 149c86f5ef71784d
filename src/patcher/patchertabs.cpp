// Tab records and the tab owner's ordered list. See patchertabs.h.
#include "patcher/patchertabs.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "patcher/patcher.h"

namespace kiv {

namespace {

// Decides which patchers stand on which patcher's tabs and keeps each list sorted. Two patcher
// fields carry the state: tab holds the patcher's own record, tabs the list of records it shows.
// Setting showontab makes or changes the record and hands it to attach, which takes it out of its
// old list, finds its box and calls insert to place it. The attachment to the box brings later
// moves to tab_notify, which has the list sorted again. remove_from_owner undoes an insert.
jpatcher *parent_of(jpatcher *p) { return as_patcher(jpatcher_get_parentpatcher(p)); }
jpatcher *top_of(jpatcher *p) { return as_patcher(jpatcher_get_toppatcher(p)); }

struct PatcherTab {
    object_header header;
    int32_t show;          // 0 not shown; 1 on the parent's tabs; 2 on the top-level patcher's tabs
    jpatcher *owner;       // the patcher in whose list the record sits, or null
    jpatcher *tabpatcher;  // the patcher this tab shows
    void *parentbox;       // the box holding the tab patcher (we listen to it), or null
};

class_record *g_tab_class = nullptr;

symbol *S(const char *s) { return gensym(s); }

PatcherTab *as_tab(void *x) { return static_cast<PatcherTab *>(x); }

std::vector<PatcherTab *> tabs_of(jpatcher *owner) {
    std::vector<PatcherTab *> out;
    if (!owner || !owner->tabs) return out;
    for (void *item : list_items(owner->tabs)) out.push_back(as_tab(item));
    return out;
}

void tabs_changed(jpatcher *owner) { patcher_views_notify(owner, S("tabschanged")); }

// Whether a goes before b: a record without a parent box first (the root tab
// of a top-level patcher), then by the boxes' left edges, then their top edges.
bool before(const PatcherTab *a, const PatcherTab *b) {
    jbox *ba = a->parentbox ? as_box(a->parentbox) : nullptr;
    jbox *bb = b->parentbox ? as_box(b->parentbox) : nullptr;
    // Two records without a box compare false both ways and so count as equal, which
    // std::stable_sort needs: it has no defined result when each of two items goes before the
    // other.
    if (!ba) return bb != nullptr;
    if (!bb) return false;
    const rect &ra = ba->patching_rect, &rb = bb->patching_rect;
    return rb.x > ra.x || (rb.x == ra.x && rb.y > ra.y);
}

void set_showontab_disabled(jpatcher *owner, long disabled) {
    object_attr_setdisabled(owner, S("showontab"), disabled);
}

void tab_detach_box(PatcherTab *t) {
    if (t->parentbox && object_is_valid(t->parentbox)) object_detach_byptr(t, t->parentbox);
    t->parentbox = nullptr;
}

void *tab_new(jpatcher *tabpatcher, long show);

// Takes t out of its owner's list. When the list then holds nothing but the
// owner's own root tab, the root tab is freed and the list dropped.
void remove_from_owner(PatcherTab *t) {
    jpatcher *owner = t->owner;
    t->owner = nullptr;
    if (!owner || !owner->tabs) return;
    if (linklist_objptr2index(owner->tabs, t) < 0) return;
    linklist_chuckobject(owner->tabs, t);
    PatcherTab *root = as_tab(owner->tab);
    // When t is the root itself, its owner was cleared above and this test fails, so taking the
    // root out does not drop the list under the other tabs.
    if (root && root->owner == owner && linklist_getsize(owner->tabs) == 1 &&
        linklist_getindex(owner->tabs, 0) == root) {
        linklist *l = owner->tabs;
        owner->tabs = nullptr;
        linklist_chuck(l);
        // object_free runs tab_free, which calls this function again for the root. With its owner
        // already null, that call returns at once.
        root->owner = nullptr;
        owner->tab = nullptr;
        object_free(root);
        set_showontab_disabled(owner, 0);
    }
    tabs_changed(owner);
}

void attach(PatcherTab *t, jpatcher *owner);

// Puts t at its sorted place in the owner's list, making the list (and the
// owner's root tab, when it shows one) on the first tab.
void insert(jpatcher *owner, PatcherTab *t) {
    if (!owner->tabs) {
        // Set before the root tab is attached, because attach comes back into insert for the same
        // owner. The inner call must find this list, or it would make a second one.
        owner->tabs = linklist_new();
        if (owner->showrootpatcherontab) {
            if (!owner->tab) owner->tab = tab_new(owner, owner->showrootpatcherontab);
            // If the owner's record stood on another patcher's tabs, attach takes it out of there
            // first, so it ends on one list. The test against t keeps a root tab from being
            // inserted twice.
            if (owner->tab && owner->tab != t) attach(as_tab(owner->tab), owner);
        }
        // A patcher that shows tabs is not shown on another's.
        set_showontab_disabled(owner, 1);
    }
    // The end is the place unless some record must follow t. With left edges 10, 40 and 90, a box
    // at 50 gets index 2; a box with the same left and top edges as a listed one goes after it.
    long n = linklist_getsize(owner->tabs), at = n;
    for (long i = 0; i < n; i++) {
        if (before(t, as_tab(linklist_getindex(owner->tabs, i)))) {
            at = i;
            break;
        }
    }
    linklist_insertindex(owner->tabs, t, at);
    t->owner = owner;
    tabs_changed(owner);
}

void *find_parent_box(jpatcher *p) {
    if (p->box && object_is_valid(p->box)) return p->box;
    if (p->assoc && object_is_valid(p->assoc) && zgetfn(p->assoc, S("parentbox")))
        return object_method(p->assoc, S("parentbox"));
    return nullptr;
}

void attach(PatcherTab *t, jpatcher *owner) {
    remove_from_owner(t);
    // The removal has already happened, so a show value of 0 or a null owner leaves the record
    // unlisted but alive.
    if (t->show == 0 || !owner) return;
    // A box found on an earlier attach is kept, so the record does not attach to it twice. This
    // comes before insert because the sort compares the boxes.
    if (!t->parentbox && t->tabpatcher) {
        void *box = find_parent_box(t->tabpatcher);
        if (box && object_is_valid(box)) {
            t->parentbox = box;
            object_attach_byptr_register(t, box, S("box"));
        }
    }
    insert(owner, t);
}

void set_show(PatcherTab *t, long v) {
    if (t->show == int32_t(v)) return;
    // Read before the removal, which clears it.
    jpatcher *owner = t->owner;
    remove_from_owner(t);
    t->show = int32_t(v);
    if (owner) attach(t, owner);
}

// Sorts the owner's list when a box move put it out of order.
void resort(jpatcher *owner) {
    std::vector<PatcherTab *> items = tabs_of(owner);
    // A move that leaves the order as it was ends here, without a notice to the views. A missing
    // list gives no items and ends here too.
    if (std::is_sorted(items.begin(), items.end(), before)) return;
    std::stable_sort(items.begin(), items.end(), before);
    // Taken out without being freed, then put back in order.
    while (linklist_getsize(owner->tabs) > 0) linklist_chuckindex(owner->tabs, 0);
    for (PatcherTab *t : items) linklist_append(owner->tabs, t);
    tabs_changed(owner);
}

void *tab_new(jpatcher *tabpatcher, long show) {
    auto *t = static_cast<PatcherTab *>(object_alloc(g_tab_class));
    if (!t) return nullptr;
    t->show = int32_t(show);
    t->owner = nullptr;
    t->tabpatcher = tabpatcher;
    t->parentbox = nullptr;
    return t;
}

// Leaves the tab field of the shown patcher alone: remove_from_owner and patchertabs_free clear
// that field before they free a record.
void tab_free(PatcherTab *t) {
    remove_from_owner(t);
    tab_detach_box(t);
}

void tab_notify(PatcherTab *t, symbol *, symbol *msg, void *sender, void *data) {
    if (sender && sender == t->parentbox && msg == S("free")) {
        t->parentbox = nullptr;  // the box is going; nothing to detach from
        return;
    }
    if (!sender || sender != t->parentbox || msg != S("attr_modified") || !data) return;
    auto *name = static_cast<symbol *>(object_method(data, S("getname")));
    if (name == S("patching_rect") && t->owner && t->owner->tabs) resort(t->owner);
}

symbol *tab_name(PatcherTab *t) {
    jpatcher *p = t->tabpatcher;
    const char *text = "unnamed";
    if (p && p->title && p->title->name[0])
        text = p->title->name;
    else if (p && p->name && p->name->name[0])
        text = p->name->name;
    // A record listed by the very patcher it shows is the root tab: the title Mixer reads "Mixer
    // (root)" there and plain "Mixer" on another patcher's tabs.
    if (t->owner && t->owner == p) {
        char buf[2048];
        std::snprintf(buf, sizeof buf, "%s (root)", text);
        return gensym(buf);
    }
    return gensym(text);
}

kiv_err want_one(long *ac, atom **av) {
    if (!ac || !av) return KIV_ERR_GENERIC;
    char alloc = 0;
    return atom_alloc(ac, av, &alloc);
}

kiv_err get_tabname(PatcherTab *t, void *, long *ac, atom **av) {
    if (want_one(ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setsym(&(*av)[0], tab_name(t));
    return KIV_ERR_NONE;
}

kiv_err get_showontab(jpatcher *p, void *, long *ac, atom **av) {
    if (want_one(ac, av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    atom_setlong(&(*av)[0], p->tab ? as_tab(p->tab)->show : 0);
    return KIV_ERR_NONE;
}

kiv_err set_showontab(jpatcher *p, void *, long ac, atom *av) {
    long v = ac > 0 && av ? atom_getlong(&av[0]) : 0;
    // Brings the value into range: -3 becomes 0 and 5 becomes 2. A call without arguments counts
    // as 0.
    if (v < 0 || v > 2) v = v < 0 ? 0 : 2;
    bool held = (p->box && object_is_valid(p->box)) || (p->assoc && object_is_valid(p->assoc));
    if (!held) return KIV_ERR_NONE;
    jpatcher *owner = v == 2 ? top_of(p) : parent_of(p);
    if (owner == p) owner = nullptr;
    if (!p->tab)
        p->tab = tab_new(p, v);
    else
        set_show(as_tab(p->tab), v);
    // set_show may have put the record back on its old owner's list. For a change from 1 to 2,
    // this call then moves it from the parent to the top-level patcher.
    if (p->tab) attach(as_tab(p->tab), owner);
    return KIV_ERR_NONE;
}

kiv_err set_showroot(jpatcher *p, void *, long ac, atom *av) {
    if (ac < 1 || !av) return KIV_ERR_GENERIC;
    char f = atom_getlong(&av[0]) != 0 ? 1 : 0;
    p->showrootpatcherontab = f;
    if (!p->tabs) return KIV_ERR_NONE;
    if (!p->tab) {
        if (!f) return KIV_ERR_NONE;
        p->tab = tab_new(p, f);
    } else {
        // A patcher showing tabs is on no other tab list: its record is the root
        // tab, and it goes when the flag is cleared (its show value follows the flag).
        as_tab(p->tab)->show = f;
    }
    // With the flag cleared, show is 0, so attach takes the root tab out and returns before
    // insert; the record itself stays in p->tab. With the flag set, it is sorted in again.
    if (p->tab) attach(as_tab(p->tab), p);
    return KIV_ERR_NONE;
}

void *byname_method(jpatcher *p, symbol *name) { return patchertabs_byname(p, name); }
void *byindex_method(jpatcher *p, long index) { return patchertabs_byindex(p, index); }

}  // namespace

jpatcher *patchertabs_host(jpatcher *p) {
    if (!p || !p->tab || !object_is_valid(p->tab)) return nullptr;
    jpatcher *owner = as_tab(p->tab)->owner;
    return owner && owner != p && object_is_valid(owner) ? owner : nullptr;
}

void patchertabs_install(class_record *patcher) {
    if (!g_tab_class) {
        class_record *c = class_new("patchertabimpl", as_method(&tab_new), as_method(&tab_free),
                                    long(sizeof(PatcherTab)), nullptr, atomtype_cant, 0);
        class_addmethod(c, as_method(&tab_notify), "notify", atomtype_cant, 0);
        class_addattr(c, attribute_new("tabname", S("symbol"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
                                       as_method(&get_tabname), nullptr));
        class_addattr(c, attr_offset_new("tabpatcher", S("object"), ATTR_FLAG_SET_OPAQUE_USER, nullptr, nullptr,
                                         long(offsetof(PatcherTab, tabpatcher))));
        class_register(S("nobox"), c);
        g_tab_class = c;
    }
    if (patcher) {
        class_addattr(patcher, attribute_new("showontab", S("long"), 0, as_method(&get_showontab),
                                             as_method(&set_showontab)));
        // Replaces the setter of an attribute the patcher class must already have. If it is not
        // there yet, this step is skipped without an error.
        if (void *a = class_attr_get(patcher, S("showrootpatcherontab")))
            object_method(a, S("setmethod"), S("set"), as_method(&set_showroot));
        class_addmethod(patcher, as_method(&byname_method), "gettabpatcherbyname", atomtype_cant, 0);
        class_addmethod(patcher, as_method(&byindex_method), "gettabpatcherbyindex", atomtype_cant, 0);
    }
}

void patchertabs_imbed(jpatcher *p) {
    if (!p || !p->tab || !p->box) return;
    jbox *b = as_box(p->box);
    if (jpatcher *owner = b ? as_patcher(b->patcher) : nullptr) attach(as_tab(p->tab), owner);
}

void patchertabs_free(jpatcher *p) {
    if (!p) return;
    if (p->tab) {
        void *t = p->tab;
        p->tab = nullptr;
        object_free(t);
    }
    if (p->tabs) {
        linklist *l = p->tabs;
        p->tabs = nullptr;
        // The records still listed belong to other patchers and outlive this list. Clearing their
        // owner keeps a later attach or free from reaching back into p.
        for (void *item : list_items(l)) as_tab(item)->owner = nullptr;
        linklist_chuck(l);
    }
}

long patchertabs_count(jpatcher *owner) { return owner && owner->tabs ? linklist_getsize(owner->tabs) : 0; }

void *patchertabs_record(jpatcher *owner, long i) {
    if (i < 0 || i >= patchertabs_count(owner)) return nullptr;
    return linklist_getindex(owner->tabs, i);
}

jpatcher *patchertabs_patcher(jpatcher *owner, long i) {
    void *t = patchertabs_record(owner, i);
    return t ? as_tab(t)->tabpatcher : nullptr;
}

symbol *patchertabs_name(jpatcher *owner, long i) {
    void *t = patchertabs_record(owner, i);
    return t ? tab_name(as_tab(t)) : gensym("");
}

// Goes by the title when there is one and by the name otherwise, comparing symbols by pointer. A
// patcher titled Mixer and named mix1 is found as Mixer, not as mix1, and the root tab is found
// without its " (root)" ending.
void *patchertabs_byname(jpatcher *owner, symbol *name) {
    for (PatcherTab *t : tabs_of(owner)) {
        jpatcher *p = t->tabpatcher;
        if (!p) continue;
        bool untitled = !p->title || !p->title->name[0];
        if ((!untitled && p->title == name) || (untitled && p->name == name)) return p;
    }
    return nullptr;
}

void *patchertabs_byindex(jpatcher *owner, long index) { return patchertabs_patcher(owner, index); }

}  // namespace kiv
