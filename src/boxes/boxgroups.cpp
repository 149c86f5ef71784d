// Box groups: boxes of one patcher bound so that they are handled as one.
// The patcher keeps its groups in a list in its extension (which owns them),
// writes them under "boxgroups" as arrays of box ids, and every change a user
// makes to groups runs as a controller transaction of its own.
#include <algorithm>
#include <set>
#include <unordered_set>

#include "boxes/controlleredits.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Interned symbols are unique, so names and messages here are compared by pointer.
symbol *S(const char *t) { return gensym(t); }

// One group. Its header has to stay the first member, since the object system and G() treat a
// pointer to the group as a pointer to an object.
struct jboxgroup {
    object_header header;
    // Position in the patcher's list counted from 1; 0 until the group has been added to a
    // patcher.
    int64_t index;
    linklist *boxes;   // not owned
    linklist *frames;  // unused: each view's canvas keeps the frames of the groups it shows
};

// Null until boxgroup_classinit has run; group_new allocates from it and G() compares against it.
class_record *g_class = nullptr;

// Turns an untyped pointer into a group, or null if it is null, no longer live or of another
// class.
jboxgroup *G(void *x) {
    return x && object_is_valid(x) && object_class(x) == g_class ? static_cast<jboxgroup *>(x) : nullptr;
}

// Answers a copy, so a caller may change the group, or cause it to be freed, while walking the
// result.
std::vector<jbox *> members(jboxgroup *g) {
    std::vector<jbox *> out;
    for (void *x : list_items(g->boxes))
        if (jbox *b = as_box(x)) out.push_back(b);
    return out;
}

void *group_new(symbol *, long argc, atom *argv) {
    auto *g = static_cast<jboxgroup *>(object_alloc(g_class));
    if (!g) return nullptr;
    g->index = 0;
    g->boxes = linklist_new();
    g->frames = linklist_new();
    // Freeing the list must leave the boxes alone, as they belong to the patcher.
    if (g->boxes) linklist_flags(g->boxes, ownflag_notowned);
    // Atoms that hold no box are skipped and a repeated box is taken once: A, B, A gives the group
    // A, B.
    for (long i = 0; i < argc; i++)
        if (jbox *b = as_box(atom_getobj(&argv[i])); b && linklist_objptr2index(g->boxes, b) < 0) {
            linklist_append(g->boxes, b);
            // Attaching makes the group hear from the box, which is how group_notify learns that a
            // member is being freed.
            object_attach_byptr_register(g, b, S("box"));
        }
    return g;
}

void group_free(jboxgroup *g) {
    // Detaches from the members while the list can still be read; afterwards no box notifies a
    // group that is gone.
    for (jbox *b : members(g))
        if (object_is_valid(b)) object_detach_byptr(g, b);
    if (g->boxes) object_free(g->boxes);
    if (g->frames) object_free(g->frames);
    g->boxes = g->frames = nullptr;
}

void group_notify(jboxgroup *g, symbol *, symbol *msg, void *sender, void *) {
    // Reacts only to the freeing of a member. The box is taken out of the list without being freed
    // again. The group itself stays in the patcher's list however few boxes are left, and
    // jboxgroup_writegroups passes over an empty one.
    if (msg == S("free") && g->boxes && linklist_objptr2index(g->boxes, sender) >= 0) {
        object_detach_byptr(g, sender);
        linklist_chuckobject(g->boxes, sender);
    }
}

void *group_getindex(jboxgroup *g) { return reinterpret_cast<void *>(intptr_t(g->index)); }

// Answers -1 for a group without boxes and 0 otherwise. If either output pointer is null it only
// tests whether there are boxes. The array is allocated here and is the caller's to free with
// sysmem_freeptr.
long group_getboxes(jboxgroup *g, long *count, atom **out) {
    std::vector<jbox *> b = members(g);
    // Cleared first, so a failing call leaves a count of zero and a null array.
    if (count) *count = 0;
    if (out) *out = nullptr;
    if (b.empty()) return -1;
    if (count && out) {
        *out = static_cast<atom *>(sysmem_newptr(long(sizeof(atom) * b.size())));
        if (!*out) return -1;
        for (size_t i = 0; i < b.size(); i++) atom_setobj(&(*out)[i], b[i]);
        *count = long(b.size());
    }
    return 0;
}

// Finds the patcher's group list in its extension. With make false a patcher that has none stays
// without one, so merely asking for groups adds nothing to it.
linklist *group_list(jpatcher *p, bool make) {
    void *l = nullptr;
    if (object_obex_lookup(p, S("##jboxgrouplist##"), &l) == KIV_ERR_NONE && l) return static_cast<linklist *>(l);
    if (!make) return nullptr;
    linklist *list = linklist_new();
    // From here on the patcher's extension owns the list.
    if (list) object_obex_store(p, S("##jboxgrouplist##"), list);
    return list;
}

// Answers a copy of the list's live groups, which lets remove_boxes delete groups from the list
// while it loops.
std::vector<jboxgroup *> groups_of(jpatcher *p) {
    std::vector<jboxgroup *> out;
    if (linklist *l = p ? group_list(p, false) : nullptr)
        for (void *x : list_items(l))
            if (jboxgroup *g = G(x)) out.push_back(g);
    return out;
}

// Every view of the patcher remakes its group frames.
void tell_views(jpatcher *p) {
    if (!p || !p->views) return;
    // Views that have no boxgroupschanged method are passed over.
    for (void *v : list_items(p->views))
        if (v && object_is_valid(v) && zgetfn(v, S("boxgroupschanged"))) object_method(v, S("boxgroupschanged"));
}

bool holds(jboxgroup *g, jbox *b) { return g->boxes && linklist_objptr2index(g->boxes, b) >= 0; }

void renumber(jpatcher *p) {
    // Numbers the groups from 1 in list order, closing gaps left by deleted ones: when the second
    // of 1, 2, 3 goes, the remaining 1, 3 become 1, 2.
    int64_t i = 1;
    for (jboxgroup *g : groups_of(p)) g->index = i++;
}

// The groups holding at least one of the boxes, last first.
std::vector<jboxgroup *> touching(jpatcher *p, const std::vector<jbox *> &boxes) {
    std::vector<jboxgroup *> all = groups_of(p), out;
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        for (jbox *b : boxes)
            if (holds(*it, b)) {
                out.push_back(*it);
                // One matching box is enough; going on would list the same group once for each box
                // it shares.
                break;
            }
    return out;
}

std::vector<atom> atoms_of(const std::vector<jbox *> &boxes) {
    std::vector<atom> out(boxes.size());
    for (size_t i = 0; i < boxes.size(); i++) atom_setobj(&out[i], boxes[i]);
    return out;
}

// Removes the boxes from every group holding them; a group left with fewer
// than two boxes leaves the patcher's list. Answers the boxes the only group
// touched had before (when exactly one was touched).
std::vector<jbox *> remove_boxes(jpatcher *p, const std::vector<jbox *> &boxes, bool *single) {
    // The touched groups and the old members are gathered before anything is removed, since
    // afterwards the boxes can no longer be traced to their group.
    std::vector<jboxgroup *> t = touching(p, boxes);
    std::vector<jbox *> before;
    if (single) *single = t.size() == 1;
    if (t.size() == 1) before = members(t[0]);
    linklist *list = group_list(p, false);
    std::vector<jboxgroup *> all = groups_of(p);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        jboxgroup *g = *it;
        for (jbox *b : boxes) {
            if (!holds(g, b)) continue;
            object_detach_byptr(g, b);
            linklist_chuckobject(g->boxes, b);
            // Removing B from A, B, C leaves two boxes and the group stays. Removing A as well
            // leaves only C, so the group is deleted, which also detaches it from C. The loop must
            // stop there, because g has been freed.
            if (linklist_getsize(g->boxes) < 2) {
                linklist_deleteobject(list, g);
                break;
            }
        }
    }
    // The views are told once, after all the removals, and even if no group held any of the boxes.
    tell_views(p);
    return before;
}

// Records a redo step and its matching undo step in the open transaction. The boxes are stored as
// the references box_refs makes, not as the pointers passed in.
void record_pair(jpatchercontroller *c, symbol *dosel, const std::vector<jbox *> &doboxes, symbol *undosel,
                 const std::vector<jbox *> &undoboxes) {
    std::vector<atom> d = box_refs(c, doboxes), u = box_refs(c, undoboxes);
    controller_record(c, true, dosel, long(d.size()), d.data());
    controller_record(c, false, undosel, long(u.size()), u.data());
}

}  // namespace

void boxgroup_classinit() {
    // May be called repeatedly; only the first call registers the class. The functions that may be
    // the first to need groups call it themselves.
    if (g_class) return;
    class_record *c = class_new("jboxgroup", as_method(&group_new), as_method(&group_free), long(sizeof(jboxgroup)),
                                nullptr, atomtype_gimme, 0);
    class_addmethod(c, as_method(&group_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&group_getindex), "getindex", atomtype_cant, 0);
    class_addmethod(c, as_method(&group_getboxes), "getboxes", atomtype_cant, 0);
    class_register(S("nobox"), c);
    g_class = c;
    S("##jboxgrouplist##");
    S("boxgroups");
}

void *m_boxgroup_create(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    std::vector<jbox *> boxes = c ? controller_boxes(c, argc, argv) : std::vector<jbox *>{};
    // Refused before any transaction is opened, so a failing request leaves no undo step behind.
    if (boxes.size() < 2) return edit_result(-1);
    // While undo or redo replays this step, no transaction is opened and nothing is recorded;
    // otherwise replaying would add new steps of its own.
    const bool replaying = controller_replaying(c);
    void *view = jpatcher_get_firstview(c->patcher);
    if (!replaying) {
        jpatchercontroller_begintransaction_key(c, S("boxgroup_create"));
        record_pair(c, S("boxgroup_create"), boxes, S("boxgroup_delete"), boxes);
    }
    // A group is made only where a view shows it.
    std::vector<atom> a = atoms_of(boxes);
    long r = view ? jpatcher_addboxgroup(view, c->patcher, long(a.size()), a.data()) : -1;
    // A failure is passed on, so that the transaction is closed as a failed one and not as a
    // completed edit.
    if (!replaying) jpatchercontroller_finishtransaction(c, r != 0);
    return edit_result(r);
}

// Takes the listed boxes out of every group holding them, and a group disappears once fewer than
// two boxes are left. To delete a group, list its members: for A, B, C the group goes when B
// follows A out. Other members may keep a large enough group alive.
void *m_boxgroup_delete(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    std::vector<jbox *> boxes = c ? controller_boxes(c, argc, argv) : std::vector<jbox *>{};
    // A single box is enough here, unlike when creating or appending.
    if (boxes.empty()) return edit_result(-1);
    const bool replaying = controller_replaying(c);
    if (!replaying) {
        jpatchercontroller_begintransaction_key(c, S("boxgroup_delete"));
        record_pair(c, S("boxgroup_delete"), boxes, S("boxgroup_create"), boxes);
    }
    remove_boxes(c->patcher, boxes, nullptr);
    if (!replaying) jpatchercontroller_endtransaction(c);
    return edit_result(0);
}

// Adds boxes to an existing group. The list must touch exactly one group; the boxes of the list
// not yet in it join. It answers -1 if no group or several are touched, or if every box is already
// a member.
void *m_boxgroup_append(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    std::vector<jbox *> boxes = c ? controller_boxes(c, argc, argv) : std::vector<jbox *>{};
    if (boxes.size() < 2) return edit_result(-1);
    const bool replaying = controller_replaying(c);
    if (!replaying) jpatchercontroller_begintransaction_key(c, S("boxgroup_append"));
    std::vector<jboxgroup *> t = touching(c->patcher, boxes);
    std::vector<jbox *> added;
    if (t.size() == 1)
        for (jbox *b : boxes)
            if (!holds(t[0], b)) {
                linklist_append(t[0]->boxes, b);
                object_attach_byptr_register(t[0], b, S("box"));
                // Remembers only real newcomers. With the group A, B and the list A, C, only C is
                // added, and undo then removes C and leaves A and B grouped.
                added.push_back(b);
            }
    const long r = added.empty() ? -1 : 0;
    if (!added.empty()) tell_views(c->patcher);
    // Recorded after the change, unlike in m_boxgroup_create, because the undo step needs the list
    // of boxes actually added.
    if (!replaying && r == 0) record_pair(c, S("boxgroup_append"), boxes, S("boxgroup_remove"), added);
    if (!replaying) jpatchercontroller_finishtransaction(c, r != 0);
    return edit_result(r);
}

void *m_boxgroup_remove(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    std::vector<jbox *> boxes = c ? controller_boxes(c, argc, argv) : std::vector<jbox *>{};
    if (boxes.empty()) return edit_result(-1);
    const bool replaying = controller_replaying(c);
    if (!replaying) jpatchercontroller_begintransaction_key(c, S("boxgroup_remove"));
    bool single = false;
    // Recording has to wait for this call, which tells whether one group was touched and what it
    // held.
    std::vector<jbox *> before = remove_boxes(c->patcher, boxes, &single);
    // The undo step appends the whole former membership. After C leaves A, B, C, appending A, B, C
    // finds the group through A and B, and only C has to rejoin.
    if (!replaying && single) record_pair(c, S("boxgroup_remove"), boxes, S("boxgroup_append"), before);
    if (!replaying) jpatchercontroller_endtransaction(c);
    return edit_result(0);
}

}  // namespace kiv

using namespace kiv;

// Makes the group directly, without a transaction or undo step; m_boxgroup_create adds those
// around it. The view argument is not used, and one box is enough here. Answers 0, or -1 on
// failure.
KIV_API long jpatcher_addboxgroup(void *, void *patcher, long count, atom *boxes) {
    jpatcher *p = as_patcher(patcher);
    if (!p || count < 1 || !boxes) return -1;
    // Must come first, since group_new allocates from the class this registers.
    boxgroup_classinit();
    jboxgroup *g = static_cast<jboxgroup *>(group_new(nullptr, count, boxes));
    if (!g) return -1;
    linklist *l = group_list(p, true);
    if (!l) {
        // The group is not in any list yet, so nothing else would free it.
        object_free(g);
        return -1;
    }
    linklist_append(l, g);
    // The size after appending is the new group's position from 1, so a third group gets 3, in
    // agreement with renumber().
    g->index = linklist_getsize(l);
    tell_views(p);
    return 0;
}

// Finds the group of a box: 0 if there is one, -1 if not. The search runs from the end of the
// list, so a box in several groups gives the last. The array of members is optional and is the
// caller's to free; when no group is found, count and out are left untouched.
KIV_API long jboxgroup_findforbox(void *box, long *count, atom **out) {
    jbox *b = as_box(box);
    if (!b || !b->patcher) return -1;
    std::vector<jboxgroup *> all = groups_of(b->patcher);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (holds(*it, b)) {
            if (count && out) group_getboxes(*it, count, out);
            return 0;
        }
    return -1;
}

KIV_API long jboxgroup_unlinkboxes(void *, long count, atom *argv) {
    std::vector<jbox *> boxes;
    for (long i = 0; i < count; i++)
        if (jbox *b = as_box(atom_getobj(&argv[i]))) boxes.push_back(b);
    if (boxes.empty()) return 0;
    // The first box decides the patcher and controller, so all the boxes should belong to the same
    // patcher.
    jpatcher *p = as_patcher(boxes[0]->patcher);
    jpatchercontroller *c = controller_of(p);
    if (!p || !c) return -1;
    std::unordered_set<jbox *> gone(boxes.begin(), boxes.end());
    std::vector<jboxgroup *> t = touching(p, boxes), collapsing;
    for (jboxgroup *g : t) {
        long outside = 0;
        for (jbox *b : members(g))
            if (!gone.count(b)) outside++;
        // A group that would keep at most one box collapses. Unlinking A and B leaves one box of
        // A, B, C, which collapses, but two of A, B, C, D, which survives.
        if (outside <= 1) collapsing.push_back(g);
    }
    if (t.empty()) return 0;
    std::vector<atom> a = atoms_of(boxes);
    long r = 0;
    // The number of collapsing groups picks the edit: none means a plain removal, one a deletion,
    // several a deletion for each.
    if (collapsing.empty()) {
        r = long(reinterpret_cast<intptr_t>(m_boxgroup_remove(c, nullptr, long(a.size()), a.data())));
    } else if (collapsing.size() == 1) {
        r = long(reinterpret_cast<intptr_t>(m_boxgroup_delete(c, nullptr, long(a.size()), a.data())));
    } else {
        const bool replaying = controller_replaying(c);
        // The outer transaction gathers the deletions, each of which opens its own, into one edit.
        if (!replaying) jpatchercontroller_begintransaction_key(c, S("boxgroup_delete_wrapper"));
        // Each collapsing group is deleted with its own boxes, gathered before any goes.
        std::vector<std::vector<jbox *>> lists;
        for (jboxgroup *g : collapsing) lists.push_back(members(g));
        // Works from the gathered lists alone, since each deletion may free the group its list
        // came from.
        for (auto &m : lists) {
            std::vector<atom> ma = atoms_of(m);
            r = long(reinterpret_cast<intptr_t>(m_boxgroup_delete(c, nullptr, long(ma.size()), ma.data())));
            // Stops at the first failure, and the outer transaction is then closed as failed.
            if (r != 0) break;
        }
        if (!replaying) jpatchercontroller_finishtransaction(c, r != 0);
    }
    // Deleted groups leave gaps in the numbering, so the remaining ones are counted again.
    renumber(p);
    return r;
}

// Writes each group as a dictionary whose "boxes" entry lists the ids of its members, in list
// order. It changes no group, so it also serves a temporary list such as the one
// jboxgroup_writecontained builds.
KIV_API void jboxgroup_writegroups(dictionary *d, void *list) {
    if (!d || !list) return;
    atomarray *arr = atomarray_new(0, nullptr);
    if (!arr) return;
    for (void *x : list_items(static_cast<linklist *>(list))) {
        jboxgroup *g = G(x);
        if (!g) continue;
        std::vector<atom> ids;
        for (jbox *b : members(g)) {
            symbol *id = b->id;
            // A box without an id of its own is asked for its id attribute, through its object if
            // it has one.
            if (!id) id = object_attr_getsym(b->object ? b->object : b, S("id"));
            atom a;
            // An empty id keeps the place of a box that has none; jboxgroup_readgroups skips it.
            atom_setsym(&a, id ? id : S(""));
            ids.push_back(a);
        }
        if (ids.empty()) continue;
        dictionary *gd = dictionary_new();
        if (!gd) continue;
        dictionary_appendatoms(gd, S("boxes"), long(ids.size()), ids.data());
        atom a;
        atom_setobj(&a, gd);
        atomarray_appendatom(arr, &a);
    }
    if (atomarray_getsize(arr) == 0) {
        // With no groups to write, the array is still ours to free, and an entry already in the
        // dictionary stays as it is.
        object_free(arr);
        return;
    }
    // Removes the old entry so that the new one replaces it. The array then passes to the
    // dictionary and is not freed here.
    dictionary_deleteentry(d, S("boxgroups"));
    dictionary_appendatomarray(d, S("boxgroups"), arr);
}

// Makes the groups a dictionary describes, directly and without undo steps. The patcher's boxes
// must exist already, because they are looked up by id.
KIV_API void jboxgroup_readgroups(void *patcher, dictionary *d) {
    jpatcher *p = as_patcher(patcher);
    if (!p || !d || !dictionary_hasentry(d, S("boxgroups"))) return;
    void *arrv = nullptr;
    if (dictionary_getatomarray(d, S("boxgroups"), &arrv) != KIV_ERR_NONE || !arrv) return;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(arrv), &n, &av);
    for (long i = 0; i < n; i++) {
        void *o = atom_getobj(&av[i]);
        if (!o || !object_is_valid(o)) continue;
        long in = 0;
        atom *ids = nullptr;
        // An element may be a dictionary with a "boxes" entry, as jboxgroup_writegroups makes it,
        // or a bare array of ids. Anything else is skipped.
        if (object_classname(o) == S("dictionary")) {
            if (dictionary_getatoms(kiv::as_dictionary(o), S("boxes"), &in, &ids) != KIV_ERR_NONE) continue;
        } else if (object_classname(o) == S("atomarray")) {
            atomarray_getatoms(static_cast<atomarray *>(o), &in, &ids);
        } else {
            continue;
        }
        std::vector<atom> found;
        for (long k = 0; k < in; k++) {
            symbol *id = atom_getsym(&ids[k]);
            if (!id || !id->name[0]) continue;
            // The written id is mapped first, as the box may go by another id in this patcher. Ids
            // that lead to no box are dropped and the group is made from the rest.
            if (jbox *b = jpatcher_getboxbyid(p, jpatcher_remapid(p, id))) {
                atom a;
                atom_setobj(&a, b);
                found.push_back(a);
            }
        }
        if (!found.empty()) jpatcher_addboxgroup(jpatcher_get_firstview(p), p, long(found.size()), found.data());
    }
}

// The patcher message "newboxgroup" (boxes): a group made in the patcher's first view.
KIV_API long jpatcher_newboxgroup(void *patcher, long count, atom *boxes) {
    return jpatcher_addboxgroup(jpatcher_get_firstview(patcher), patcher, count, boxes);
}

// Writes into a copy the groups whose boxes were all copied; a group that
// reaches outside the copy is left out.
KIV_API void jboxgroup_writecontained(void *, dictionary *d, long count, atom *boxes) {
    // Leaves the dictionary untouched if there is nothing to write.
    if (!d || count < 1 || !boxes) return;
    std::vector<jbox *> copied;
    for (long i = 0; i < count; i++)
        if (jbox *b = as_box(atom_getobj(&boxes[i]))) copied.push_back(b);
    if (copied.empty()) return;
    jpatcher *p = as_patcher(jbox_get_patcher(copied.front()));
    if (!p) return;
    const std::set<jbox *> among(copied.begin(), copied.end());
    linklist *keep = linklist_new();
    if (!keep) return;
    std::vector<jboxgroup *> t = touching(p, copied);
    // touching() lists the last group first; the copy keeps the patcher's order.
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
        bool inside = true;
        // Every member must be among the copied boxes. With A and B copied, the group A, B is
        // written, but a group B, C is not.
        for (jbox *m : members(*it)) inside = inside && among.count(m);
        if (inside) linklist_append(keep, *it);
    }
    if (linklist_getsize(keep) > 0) jboxgroup_writegroups(d, keep);
    // Frees the temporary list but not the groups in it, which still belong to the patcher.
    linklist_chuck(keep);
}

// After a paste whose content asked to be one group: the selected boxes join
// the group they touch, else the boxes the paste made become a new group.
KIV_API long jboxgroup_groupselection(void *view) {
    // Answers 0 once a group was extended or made, -1 if neither was possible.
    if (!view || !object_is_valid(view)) return -1;
    boxgroup_classinit();
    void *patcher = patcherview_get_patcher(view);
    void *c = patcher ? jpatcher_get_controller(patcher) : nullptr;
    if (!c) return -1;
    long n = 0;
    atom *av = nullptr;
    long r = -1;
    // The append is tried first. It succeeds only if the selection touches exactly one group and
    // brings it at least one new box; otherwise r stays nonzero and the second attempt follows.
    if (object_attr_getvalueof(view, S("selectedboxes"), &n, &av) == KIV_ERR_NONE && n > 0)
        r = long(intptr_t(object_method_typed(c, S("boxgroup_append"), n, av, nullptr)));
    if (av) sysmem_freeptr(av);
    if (r == 0) return 0;
    // Both are reset because the first array has just been freed; if the next call set nothing, a
    // stale pointer would be freed twice.
    n = 0;
    av = nullptr;
    // Asks for more than one box, as m_boxgroup_create refuses fewer than two.
    if (jpatcher_newboxes_get(patcher, &n, &av) == KIV_ERR_NONE && n > 1)
        r = long(intptr_t(object_method_typed(c, S("boxgroup_create"), n, av, nullptr)));
    if (av) sysmem_freeptr(av);
    return r;
}

namespace kiv {

// Records the groups a paste made among its new boxes (groups that hold
// nothing else), so that undo takes them away with the boxes and redo makes
// them again.
void controller_recordpastedgroups(jpatchercontroller *c, const std::vector<jbox *> &boxes) {
    // Needs a transaction already open, the paste's own, and does nothing during replay, when
    // steps must not be recorded again.
    if (!c || !c->open || controller_replaying(c) || boxes.empty()) return;
    const std::set<jbox *> made(boxes.begin(), boxes.end());
    std::vector<jboxgroup *> t = touching(c->patcher, boxes);
    std::vector<std::vector<jbox *>> groups;
    // touching() answers the last group first, so walking it backwards records the groups in the
    // patcher's order and redo makes them in that order.
    for (auto it = t.rbegin(); it != t.rend(); ++it) {
        std::vector<jbox *> m = members(*it);
        // An empty group would pass the test below without holding a single pasted box, so it is
        // ruled out at the start.
        bool inside = !m.empty();
        for (jbox *b : m) inside = inside && made.count(b);
        if (inside) groups.push_back(std::move(m));
    }
    if (groups.empty()) return;
    jpatchercontroller_begintransaction_key(c, S("boxgroup_create_wrapper"));
    // The groups exist already; this only records how to remake them and take them apart, and
    // changes none of them.
    for (const auto &g : groups) {
        std::vector<atom> av = atoms_of(g);
        jpatchercontroller_recordgroupsteps(c, long(av.size()), av.data());
    }
    jpatchercontroller_endtransaction(c);
}

}  // namespace kiv

// Records one group's steps in the open transaction: made again by redo,
// taken apart by undo.
KIV_API long jpatchercontroller_recordgroupsteps(void *x, long count, atom *boxes) {
    // The pointer is cast without a check of its class, so the caller must pass a patcher
    // controller. Without an open transaction the call answers -1 and records nothing.
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !c->open || count < 1 || !boxes) return -1;
    std::vector<jbox *> g;
    for (long i = 0; i < count; i++)
        if (jbox *b = as_box(atom_getobj(&boxes[i]))) g.push_back(b);
    if (g.empty()) return -1;
    record_pair(c, S("boxgroup_create"), g, S("boxgroup_delete"), g);
    return 0;
}
