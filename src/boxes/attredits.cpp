// The controller's attribute edits: "setattr" on boxes and cords (one merged
// step per target and attribute inside a transaction), the patcher's own
// attributes, and the box flag commands built on "setattr" (hide, show,
// ignore clicks, presentation membership).
#include <initializer_list>
#include <string>

#include "boxes/controlleredits.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/patcherview.h"
#include "kiv/styles.h"
#include "kiv/sysmem.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Turns attribute changes into controller messages that can be undone and replayed. The do_
// functions pack a name, counts, values and any targets into one atom list, and the handlers
// unpack it and set the attribute. For boxes, cords and the patcher, a fresh edit records the old
// value, sets the new one and records the result, all inside a transaction. A replayed edit runs
// the same handler but skips the recording, so undo does not add to the history. Steps for the
// same target and attribute merge within a transaction.
symbol *S(const char *t) { return gensym(t); }

// Accepts a symbol or a "string" object, whose text is interned so that names can be compared by
// pointer. Other atoms give the empty symbol.
symbol *name_of(const atom &a) {
    if (a.tag == atomtype_sym) return a.value.s;
    if (a.tag == atomtype_obj && a.value.o && object_classname(a.value.o) == S("string"))
        return gensym(static_cast<const char *>(object_method(a.value.o, S("getptr"))));
    return S("");
}

// A target of "setattr": a box, a cord, or what a reference names.
void *resolve_target(jpatchercontroller *c, const atom &a) {
    if (jbox *b = controller_box(c, a)) return b;
    // The validity test comes before the object is asked for its class or tested as a cord, since
    // the pointer may be stale.
    if (a.tag != atomtype_obj || !a.value.o || !object_is_valid(a.value.o)) return nullptr;
    if (cord_of(a.value.o)) return a.value.o;
    // Recorded steps hold their targets as reference dictionaries, which the patcher resolves to
    // the present object at replay.
    if (object_classname(a.value.o) == S("dictionary")) return jpatcher_resolveobjectref(c->patcher, a.value.o);
    return nullptr;
}

// The object that holds the attribute: the target, or the object inside a box that lacks it.
void *attr_holder(void *target, symbol *attr) {
    // The target's own attribute wins over one of the same name on the object inside the box.
    if (object_attr_get(target, attr)) return target;
    // A box can be its own object, in which case there is nothing further to ask.
    if (jbox *b = as_box(target); b && b->object && b->object != b && object_attr_get(b->object, attr))
        return b->object;
    // Neither has the attribute; the target is still returned, so callers have an object to pass
    // on.
    return target;
}

// Gives a reference a text name for the merge key: a box's id, or a name made from a cord's ends.
// Atoms that are not dictionaries give null.
symbol *target_id(invocation *x, long i) {
    const atom &a = x->argv[i];
    if (a.tag != atomtype_obj || !a.value.o || object_classname(a.value.o) != S("dictionary")) return nullptr;
    auto *d = kiv::atom_dictionary(&a);
    symbol *id = nullptr;
    if (dictionary_getsym(d, S("id"), &id) == KIV_ERR_NONE && id) return id;
    // A cord: its two ends make its name.
    symbol *b1 = nullptr, *b2 = nullptr;
    int64_t o = 0, in = 0;
    dictionary_getsym(d, S("box1"), &b1);
    dictionary_getsym(d, S("box2"), &b2);
    dictionary_getlong(d, S("outletnum"), &o);
    dictionary_getlong(d, S("inletnum"), &in);
    if (!b1 || !b2) return nullptr;
    // Outlet 0 of "obj-1" joined to inlet 1 of "obj-2" gives "obj-1:0>obj-2:1". The numbers matter
    // because two boxes can be joined by several cords.
    return gensym((std::string(b1->name) + ":" + std::to_string(o) + ">" + b2->name + ":" + std::to_string(in)).c_str());
}

// Index of the first target in a "setattr" list, which is name, inherited, count, values, targets.
// With 4 values the targets start at 3 + 4 = 7. A result equal to argc means that no target
// follows; -1 means the list is too short for its count.
long setattr_targets_at(invocation *x) {
    if (x->argc < 3) return -1;
    long n = long(atom_getlong(&x->argv[2]));
    return 3 + n <= x->argc ? 3 + n : -1;
}

symbol *setattr_mergekey(invocation *x) {
    long t = setattr_targets_at(x);
    // Only a step with exactly one target has a key, which is the form
    // jpatchercontroller_recordattr writes.
    if (t < 0 || x->argc - t != 1) return nullptr;
    symbol *id = target_id(x, t);
    if (!id) return nullptr;
    // The separator keeps the two parts apart: without it "ab" with "c" and "a" with "bc" would
    // give the same key.
    return gensym((std::string(name_of(x->argv[0])->name) + '\x1f' + id->name).c_str());
}

// Two steps are equal when they name the same attribute and the same targets in the same order.
// Values and the inherited number are left out of the comparison, because a merge is meant to join
// steps that differ in them.
long setattr_mergeequal(invocation *stored, invocation *added) {
    if (stored->selector != S("setattr") || added->selector != S("setattr")) return 0;
    long ts = setattr_targets_at(stored), ta = setattr_targets_at(added);
    if (ts < 0 || ta < 0 || name_of(stored->argv[0]) != name_of(added->argv[0])) return 0;
    // Compares target counts, not list lengths: 5 atoms with 1 value and 8 atoms with 4 values
    // both leave one target.
    if (stored->argc - ts != added->argc - ta) return 0;
    for (long i = 0; i < stored->argc - ts; i++) {
        const atom &a = stored->argv[ts + i], &b = added->argv[ta + i];
        if (a.tag != atomtype_obj || b.tag != atomtype_obj) return 0;
        if (!jpatcher_objectrefs_equal(nullptr, kiv::atom_dictionary(&a),
                                       kiv::atom_dictionary(&b)))
            return 0;
    }
    return 1;
}

// An argument list: the name, then the numbers, then the values.
std::vector<atom> name_numbers_values(symbol *name, std::initializer_list<long> numbers, long n, const atom *values) {
    std::vector<atom> av(1 + numbers.size());
    atom_setsym(&av[0], name);
    size_t i = 1;
    for (long v : numbers) atom_setlong(&av[i++], v);
    // With n at 0 the pointer is not read, so values may then be null.
    for (long k = 0; k < n; k++) av.push_back(values[k]);
    return av;
}

long set_on(void *target, symbol *attr, long inherited, long n, atom *values) {
    void *holder = attr_holder(target, attr);
    kiv_err e = object_attr_setvalueof(holder, attr, n, values);
    // An inherited number of -1 leaves the holder's mark as it is; other numbers are written to
    // it.
    if (inherited != -1) object_attr_setinherited(holder, attr, inherited, 1);
    return e == KIV_ERR_NONE ? 0 : -1;
}

long setattr(jpatchercontroller *c, long argc, atom *argv) {
    // Four atoms are the least: name, inherited, a count of 0 and one target.
    if (!c || argc < 4 || !argv) return -1;
    symbol *attr = name_of(argv[0]);
    long inherited = long(atom_getlong(&argv[1]));
    long n = long(atom_getlong(&argv[2]));
    // At least one target must follow the values. With 5 atoms, 1 value leaves the target at index
    // 4, while 2 values leave none and are refused.
    if (n < 0 || 3 + n >= argc) return -1;
    atom *values = argv + 3;
    std::vector<void *> targets;
    // All targets are resolved before anything is changed. Those that cannot be found are skipped,
    // and the edit fails only when none is left.
    for (long i = 3 + n; i < argc; i++)
        if (void *t = resolve_target(c, argv[i])) targets.push_back(t);
    if (targets.empty()) return -1;
    const bool replaying = controller_replaying(c);
    std::vector<atom> ta(targets.size());
    for (size_t i = 0; i < targets.size(); i++) atom_setobj(&ta[i], targets[i]);
    // On replay the targets are selected in the view, which shows the user what undo or redo
    // touched. This is left out while the controller is restoring or has no valid view.
    if (replaying) {
        if (c->view && object_is_valid(c->view) && !controller_restoring(c))
            for (void *t : targets) {
                if (cord_of(t))
                    patcherview_selectline(c->view, t);
                else if (as_box(t))
                    patcherview_selectbox(c->view, t);
            }
    } else {
        jpatchercontroller_begintransaction(c, "setattr");
        // Must come before the values are set, since it reads the present values into the undo
        // list.
        jpatchercontroller_recordattr(c, 0, long(ta.size()), ta.data(), attr);
    }
    for (void *t : targets) set_on(t, attr, inherited, n, values);
    if (!replaying) {
        // Reads the values back from the objects, so redo repeats what they hold after the edit,
        // even if an object adjusted what it was given.
        jpatchercontroller_recordattr(c, 1, long(ta.size()), ta.data(), attr);
        jpatchercontroller_endtransaction(c);
    }
    return 0;
}

}  // namespace

void *m_setattr(jpatchercontroller *c, symbol *, long argc, atom *argv) { return edit_result(setattr(c, argc, argv)); }

void *m_setpatcherattr(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || argc < 2) return edit_result(-1);
    symbol *attr = name_of(argv[0]);
    long n = long(atom_getlong(&argv[1]));
    // Nothing follows the values here, so 2 + n may equal argc, unlike in setattr, where a target
    // must follow.
    if (n < 0 || 2 + n > argc) return edit_result(-1);
    const bool replaying = controller_replaying(c);
    // Records the value the patcher holds at the moment of the call: false before the change for
    // undo, true after it for redo.
    auto record = [&](bool dolist) { jpatchercontroller_recordpatcherattr(c, dolist ? 1 : 0, attr); };
    if (!replaying) {
        jpatchercontroller_begintransaction_key(c, S("patcherattrchange"));
        record(false);
    }
    object_attr_setvalueof(c->patcher, attr, n, argv + 2);
    // Sent on replay as well, so that listeners also learn of changes made by undo and redo.
    object_notify(c->patcher, S("patcherattrchange"), attr);
    if (!replaying) {
        record(true);
        jpatchercontroller_endtransaction(c);
    }
    return edit_result(0);
}

// "setglobalattr" (target, attribute, count, values): sets an attribute of the
// object bound to the target name; global objects are not part of a patcher's
// history, so nothing is recorded.
void *m_setglobalattr(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || argc < 3) return edit_result(-1);
    symbol *target = name_of(argv[0]), *attr = name_of(argv[1]);
    long n = long(atom_getlong(&argv[2]));
    // The empty symbol that name_of gives for an unusable atom is refused here, as is a name bound
    // to no valid object.
    if (n < 0 || 3 + n > argc || !target->name[0] || !target->thing || !object_is_valid(target->thing))
        return edit_result(-1);
    jpatchercontroller_begintransaction(c, "setglobalattr");
    object_attr_setvalueof(target->thing, attr, n, argv + 3);
    jpatchercontroller_endtransaction(c);
    return edit_result(0);
}

// The dependency messages are accepted and change nothing.
void *m_dependency(jpatchercontroller *, symbol *, long, atom *) { return edit_result(-1); }

// The selector picks the attribute and value from the table, and the arguments are the targets.
// The change itself goes through jpatchercontroller_do_setattr, so "hide" on two boxes becomes one
// "setattr" of hidden to 1 with two targets.
void *m_boxflag(jpatchercontroller *c, symbol *s, long argc, atom *argv) {
    if (!c || !s || argc < 1) return edit_result(-1);
    struct Flag {
        const char *message, *attr;
        long value;
    };
    static const Flag flags[] = {{"hide", "hidden", 1},
                                 {"show", "hidden", 0},
                                 {"ignoreclick", "ignoreclick", 1},
                                 {"respondtoclick", "ignoreclick", 0},
                                 {"addtopresentation", "presentation", 1},
                                 {"removefrompresentation", "presentation", 0}};
    const Flag *f = nullptr;
    for (const Flag &x : flags)
        if (s == S(x.message)) f = &x;
    if (!f) return edit_result(-1);
    const bool replaying = controller_replaying(c);
    // setattr opens its own transaction inside this one. There is no return between here and the
    // matching end, which keeps the pair balanced.
    if (!replaying) jpatchercontroller_begintransaction_command(c, s);
    // Done before the flag is cleared, while the boxes still belong to the presentation.
    if (s == S("removefrompresentation")) jpatchercontroller_saveboxrects(c, S("presentation_rect"), argc, argv);
    atom v;
    atom_setlong(&v, f->value);
    long r = jpatchercontroller_do_setattr(c, argc, argv, S(f->attr), -1, 1, &v);
    if (!replaying) jpatchercontroller_endtransaction(c);
    return edit_result(r);
}

}  // namespace kiv

using namespace kiv;

// Writes one step per target with the value it has now. It needs an open transaction, so it has to
// be called between begin and end; targets that do not resolve are passed over.
KIV_API long jpatchercontroller_recordattr(void *x, long dolist, long count, atom *boxes, symbol *attr) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !c->open || !attr || count <= 0 || !boxes) return -1;
    for (long i = 0; i < count; i++) {
        void *t = resolve_target(c, boxes[i]);
        if (!t) continue;
        long n = 0;
        atom *vv = nullptr;
        // Reads through attr_holder, as set_on does when writing, so the recorded value comes from
        // the object that gets changed.
        object_attr_getvalueof(attr_holder(t, attr), attr, &n, &vv);
        // The -1 makes a replay leave the inherited mark alone. A colour of four numbers becomes
        // name, -1, 4, four values and then the reference: 8 atoms with the target at index 7.
        std::vector<atom> av = name_numbers_values(attr, {-1, n}, n, vv);
        // The values were copied into the list above, so the array can go now.
        if (vv) sysmem_freeptr(vv);
        av.push_back(controller_ref(c, t));
        // If a value goes from 1 to 2 to 3 in one transaction, undo keeps the first old value, 1,
        // and redo ends with the last new one, 3.
        controller_record_merge(c, dolist != 0, MERGE_REPLACE_IN_DO, gensym("setattr"), long(av.size()), av.data(),
                                &setattr_mergeequal, &setattr_mergekey);
    }
    return 0;
}

KIV_API long jpatchercontroller_do_setattr(void *x, long count, atom *boxes, symbol *attr, long inherited, long argc,
                                           atom *argv) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !attr) return -1;
    std::vector<atom> av = name_numbers_values(attr, {inherited, argc}, argc, argv);
    // The targets go last, where setattr looks for them. With a count of 0 none follow and setattr
    // refuses the list.
    for (long i = 0; i < count; i++) av.push_back(boxes[i]);
    return setattr(c, long(av.size()), av.data());
}

// Records the patcher's present value of an attribute as a "setpatcherattr"
// step; a second step for the same attribute takes the first one's place in
// the do list and is dropped in the undo list.
KIV_API long jpatchercontroller_recordpatcherattr(void *x, long dolist, symbol *attr) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !c->open || !attr) return -1;
    long vn = 0;
    atom *vv = nullptr;
    object_attr_getvalueof(c->patcher, attr, &vn, &vv);
    // No inherited number and no target here: m_setpatcherattr expects only name, count and
    // values.
    std::vector<atom> av = name_numbers_values(attr, {vn}, vn, vv);
    if (vv) sysmem_freeptr(vv);
    // Steps match on selector and attribute name, as there is one patcher and so no target to
    // compare. No key function is given.
    controller_record_merge(
        c, dolist != 0, MERGE_REPLACE_IN_DO, gensym("setpatcherattr"), long(av.size()), av.data(),
        [](invocation *s, invocation *a) -> long {
            return s->selector == a->selector && s->argc > 0 && a->argc > 0 &&
                   atom_getsym(&s->argv[0]) == atom_getsym(&a->argv[0]);
        },
        nullptr);
    return 0;
}

KIV_API long jpatchercontroller_do_setpatcherattr(void *x, symbol *attr, long argc, atom *argv) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !attr || argc < 0) return -1;
    std::vector<atom> av = name_numbers_values(attr, {argc}, argc, argv);
    // The handler returns its result in a pointer, which is turned back into a number here.
    return long(reinterpret_cast<intptr_t>(m_setpatcherattr(c, gensym("setpatcherattr"), long(av.size()), av.data())));
}

// Records the present value of an attribute of the object bound to a name
// as a "setglobalattr" step.
KIV_API long jpatchercontroller_recordglobalattr(void *x, long dolist, symbol *target, symbol *attr) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !c->open || !target || !target->name[0] || !attr) return -1;
    void *o = target->thing;
    if (!o || !object_is_valid(o)) return -1;
    long vn = 0;
    atom *vv = nullptr;
    object_attr_getvalueof(o, attr, &vn, &vv);
    std::vector<atom> av;
    atom a;
    atom_setsym(&a, target);
    // The target name goes before the attribute, in the order m_setglobalattr reads them: target,
    // attribute, count, values.
    av.push_back(a);
    std::vector<atom> rest = name_numbers_values(attr, {vn}, vn, vv);
    av.insert(av.end(), rest.begin(), rest.end());
    if (vv) sysmem_freeptr(vv);
    // Added directly without merging, so recording the same attribute twice keeps two steps.
    undoable_command_add(c->open, dolist != 0, invocation_new(c, gensym("setglobalattr"), long(av.size()), av.data()));
    return 0;
}

KIV_API long jpatchercontroller_do_setparameterattr(void *x, symbol *target, symbol *attr, long argc, atom *argv) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !target || !attr || argc < 0) return -1;
    std::vector<atom> av;
    atom a;
    atom_setsym(&a, target);
    av.push_back(a);
    std::vector<atom> rest = name_numbers_values(attr, {argc}, argc, argv);
    av.insert(av.end(), rest.begin(), rest.end());
    // Sent as a message to the controller, with the list laid out as target, attribute, count,
    // values.
    return long(reinterpret_cast<intptr_t>(
        typedmess(c, gensym("setparameterattr"), short(av.size()), av.data())));
}

// "setattr" once per entry of a dictionary: the attribute named by the
// prefix and the entry's key joined with "_", set to the entry's value.
KIV_API long jpatchercontroller_setattr_entry(void *x, symbol *prefix, dictionary *values, long count, atom *boxes) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !prefix || !values || count < 1 || !boxes) return -1;
    long nkeys = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(values, &nkeys, &keys) != KIV_ERR_NONE) return -1;
    long result = 0;
    for (long k = 0; k < nkeys; k++) {
        long n = 0;
        atom *v = nullptr;
        // An entry that cannot be read as atoms is skipped and does not make the result -1.
        if (dictionary_getatoms(values, keys[k], &n, &v) != KIV_ERR_NONE) continue;
        const std::string name = std::string(prefix->name) + "_" + keys[k]->name;
        // A prefix "border" and a key "color" set "border_color". The 0 clears the inherited mark,
        // as the value is now the target's own. A failure is remembered in the result, but the
        // remaining entries are still set.
        if (jpatchercontroller_do_setattr(c, count, boxes, gensym(name.c_str()), 0, n, v) != 0) result = -1;
    }
    if (keys) dictionary_freekeys(values, nkeys, keys);
    return result;
}

// The parts of a compound attribute (each stored in the dictionary under
// its part name) set on the boxes, one "setattr" each.
KIV_API long jpatchercontroller_do_setattr_parts(void *x, dictionary *values, symbol *attr, long count, atom *boxes) {
    return jpatchercontroller_setattr_entry(x, attr, values, count, boxes);
}

// A cord's colour as one recorded "setattr" of `patchlinecolor`.
KIV_API long jpatchercontroller_setlinecolor(void *x, void *cord, long inherited, const jrgba *colour) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !cord || !colour) return -1;
    atom v[4];
    atom_setfloat(&v[0], colour->red);
    atom_setfloat(&v[1], colour->green);
    atom_setfloat(&v[2], colour->blue);
    atom_setfloat(&v[3], colour->alpha);
    atom target;
    atom_setobj(&target, cord);
    // The cord is passed as a plain object, which resolve_target accepts directly, and the
    // caller's inherited number goes through unchanged.
    return jpatchercontroller_do_setattr(c, 1, &target, gensym("patchlinecolor"), inherited, 4, v);
}
