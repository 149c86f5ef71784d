// The controller's messages that add boxes and cords and take them away, the
// finishing step every box-creating edit ends with, and the recording of a
// box set's re-creation (boxes in their stacking order, then their cords).
#include <algorithm>
#include <unordered_set>

#include "boxes/controlleredits.h"
#include "browser/objectcollections.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/linklist.h"
#include "kiv/sysmem.h"
#include "kiv/patcherview.h"
#include "kiv/trace.h"
#include "patcher/boxqueries.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Handlers here take edit messages as atoms, make the change through the patcher and, unless a
// transaction is being replayed, record it in an open transaction as do steps and matching undo
// steps. New boxes pass from controller_newobjects to jpatchercontroller_finishnewboxes, which
// collects them, selects, stacks, moves and connects them as the flag bits ask, and records them
// last. Removal works the other way round: boxes and cords are written to dictionaries while they
// still exist, and only then deleted. The table in controller_edit_messages ties message names to
// handlers and also decides which selectors controller_recordable accepts.
symbol *S(const char *t) { return gensym(t); }

// Whether an object (or its box's object) is on the running message chain.
bool in_use_by_debugger(jbox *b) {
    if (!msg_stack_active()) return false;
    return msg_stack_contains(b) || (b->object && msg_stack_contains(b->object));
}


std::vector<atom> box_atoms(const std::vector<jbox *> &boxes) {
    std::vector<atom> out(boxes.size());
    for (size_t i = 0; i < boxes.size(); i++) atom_setobj(&out[i], boxes[i]);
    return out;
}

// Two "newobjects" steps re-create the same boxes when their box dictionaries carry the same ids.
symbol *box_id_of_item(const atom &a) {
    // The first argument of a "newobjects" step is the flags number, so it ends here with a null
    // id, as does anything else that is not a dictionary.
    if (a.tag != atomtype_obj || !a.value.o || object_classname(a.value.o) != gensym("dictionary")) return nullptr;
    void *bd = nullptr;
    if (dictionary_getdictionary(kiv::atom_dictionary(&a), S("box"), &bd) != KIV_ERR_NONE || !bd)
        return nullptr;
    symbol *id = nullptr;
    dictionary_getsym(static_cast<dictionary *>(bd), S("id"), &id);
    return id;
}
long newobjects_equal(invocation *stored, invocation *added) {
    // Boxes are compared by position, so the same ids in another order count as different: (16, a,
    // b) does not equal (16, b, a).
    if (stored->selector != S("newobjects") || stored->argc != added->argc) return 0;
    for (long i = 0; i < stored->argc; i++) {
        symbol *a = box_id_of_item(stored->argv[i]), *b = box_id_of_item(added->argv[i]);
        // An argument without an id on either side cannot make the steps differ. The leading flags
        // are therefore ignored, and two steps with equal counts but no ids at all compare as
        // equal.
        if (a && b && a != b) return 0;
    }
    return 1;
}

// While a transaction is replayed, boxes being removed refresh the box
// dictionaries of the transaction's other list, so that replaying it back
// re-creates them as they are now.
void patch_replayed(jpatchercontroller *c, const std::vector<jbox *> &boxes) {
    undomanager *m = c->undo;
    // The replayed transaction is null when nothing is being replayed, and then there is nothing
    // to refresh.
    undoable_command *t = m ? m->replayed : nullptr;
    if (!t) return;
    undoable_command *fresh = undoable_command_new("");
    if (!fresh) return;
    // The scratch command borrows the normal recording code to describe the boxes. This has to
    // happen while they are still in the patcher, because their stacking neighbours and attributes
    // are read from the live boxes.
    controller_recordrecreate(c, fresh, true, 16, boxes);
    // Only the "newobjects" step: the cords are left as recorded.
    invocation *step = nullptr;
    for (long i = 0, n = linklist_getsize(fresh->dolist); i < n; i++) {
        auto *inv = static_cast<invocation *>(linklist_getindex(fresh->dolist, i));
        if (inv && inv->selector == S("newobjects")) {
            step = inv;
            // The step is taken out of the list before the scratch command is freed, because it
            // goes on to live in the replayed transaction.
            linklist_chuckindex(fresh->dolist, i);
            break;
        }
    }
    object_free(fresh);
    if (!step) return;
    // An undo runs the undo list, so the fresh description belongs in the do list, which a later
    // redo will run. During a redo it is the other way round.
    const bool undoing = m->undoing > 0;
    linklist *list = undoing ? t->dolist : t->undolist;
    undoable_command_addinvocation(t, list, MERGE_REPLACE_IN_DO, step, &newobjects_equal, nullptr);
}

void *m_newobjects(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    return edit_result(controller_newobjects(c, argc, argv));
}
void *m_removeobjects(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    return edit_result(controller_removeobjects(c, argc, argv));
}

// Accepts either a live cord or a dictionary that refers to one, since recorded steps hold
// references. Invalid objects and cords of other patchers are dropped silently; a cord named twice
// stays in the result twice.
std::vector<jpatchline *> cords_of(jpatchercontroller *c, long argc, atom *argv) {
    std::vector<jpatchline *> out;
    for (long i = 0; i < argc; i++) {
        if (argv[i].tag != atomtype_obj || !argv[i].value.o || !object_is_valid(argv[i].value.o)) continue;
        jpatchline *l = cord_of(argv[i].value.o);
        if (!l && object_classname(argv[i].value.o) == S("dictionary"))
            l = cord_of(jpatcher_resolveobjectref(c->patcher, argv[i].value.o));
        if (l && l->patcher == c->patcher) out.push_back(l);
    }
    return out;
}

void *m_newlines(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || !c->patcher || !object_is_valid(c->patcher)) {
        object_warn(nullptr, "method %s called on invalid object", "newpatchline");
        return edit_result(-1);
    }
    const bool replaying = controller_replaying(c);
    // The label follows the number of cords asked for, not the number made: three arguments give
    // "insertlines" even if only one cord results.
    if (!replaying) jpatchercontroller_begintransaction_key(c, S(argc > 1 ? "insertlines" : "insertline"));
    std::vector<jpatchline *> made;
    for (long i = 0; i < argc; i++) {
        atom rv;
        atom_setobj(&rv, nullptr);
        object_method_typed(c->patcher, S("newpatchline"), 1, &argv[i], &rv);
        // A cord that could not be made is left out, so it is neither selected nor recorded.
        if (jpatchline *l = cord_of(atom_getobj(&rv))) made.push_back(l);
    }
    if (c->view && object_is_valid(c->view) && !controller_restoring(c))
        for (jpatchline *l : made) patcherview_selectline(c->view, l);
    if (!replaying) {
        // Each cord gets its own pair of steps: undo removes it by reference, redo makes it again
        // from its dictionary. Both are taken from the finished cord, so this loop has to follow
        // the creation.
        for (jpatchline *l : made) {
            atom r = controller_ref(c, l);
            controller_record(c, false, S("removelines"), 1, &r);
            atom d = cord_dictionary_atom(c, l);
            controller_record(c, true, S("newlines"), 1, &d);
        }
        jpatchercontroller_endtransaction(c);
    }
    return edit_result(0);
}

void *m_removelines(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c) return edit_result(-1);
    std::vector<jpatchline *> cords = cords_of(c, argc, argv);
    const bool replaying = controller_replaying(c);
    if (!replaying) {
        // The cords are resolved before the label is chosen, so it reflects those actually found;
        // none or one gives "removeline".
        jpatchercontroller_begintransaction_key(c, S(cords.size() < 2 ? "removeline" : "removelines"));
        for (jpatchline *l : cords) {
            atom r = controller_ref(c, l);
            controller_record(c, true, S("removelines"), 1, &r);
        }
        // The dictionaries must be written before the cords are freed below, because undo has
        // nothing else to rebuild them from.
        for (jpatchline *l : cords) {
            atom d = cord_dictionary_atom(c, l);
            controller_record(c, false, S("newlines"), 1, &d);
        }
    }
    // The validity test is made again for each entry because a cord listed twice is already gone
    // when its second entry comes up.
    for (jpatchline *l : cords)
        if (object_is_valid(l)) object_free(l);
    if (!replaying) jpatchercontroller_endtransaction(c);
    return edit_result(0);
}

void *m_completeconnection(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    // Expects a cord, a box and a number, in that order; a message of another shape is refused
    // before a transaction is opened.
    if (!c || argc < 3 || argv[0].tag != atomtype_obj || argv[1].tag != atomtype_obj || argv[2].tag != atomtype_long)
        return edit_result(-1);
    jpatchline *l = cord_of(argv[0].value.o);
    jbox *b = as_box(argv[1].value.o);
    if (!l || !b) return edit_result(-1);
    const bool replaying = controller_replaying(c);
    if (!replaying) jpatchercontroller_begintransaction_key(c, S("connect"));
    long r = jpatchline_completeconnection(l, b, long(atom_getlong(&argv[2])), 0);
    // Only a connection that succeeded is recorded. Redo makes the whole cord from its dictionary
    // instead of completing a half-drawn one, and undo removes it entirely. On failure the
    // transaction is still closed, with no step added here.
    if (r == 0 && !replaying) {
        atom d = cord_dictionary_atom(c, l);
        controller_record(c, true, S("newlines"), 1, &d);
        atom ref = controller_ref(c, l);
        controller_record(c, false, S("removelines"), 1, &ref);
    }
    if (!replaying) jpatchercontroller_endtransaction(c);
    return edit_result(r);
}

}  // namespace

// Lists the boxes collected since jpatcher_newboxes_begin, skipping entries that are not boxes.
// The array handed out by the patcher is freed here, so callers own only the returned vector.
std::vector<jbox *> new_boxes(jpatcher *p) {
    std::vector<jbox *> out;
    long n = 0;
    atom *av = nullptr;
    if (jpatcher_newboxes_get(p, &n, &av) == KIV_ERR_NONE && av)
        for (long i = 0; i < n; i++)
            if (jbox *b = as_box(atom_getobj(&av[i]))) out.push_back(b);
    if (av) sysmem_freeptr(av);
    return out;
}

// Resolves arguments to boxes of this controller's patcher. Order of first mention is kept and
// repeats are dropped, so A, B, A gives A, B; callers can then count, record and delete without
// handling a box twice.
std::vector<jbox *> controller_boxes(jpatchercontroller *c, long argc, atom *argv) {
    std::vector<jbox *> out;
    std::unordered_set<jbox *> seen;
    for (long i = 0; i < argc; i++)
        if (jbox *b = controller_box(c, argv[i]); b && b->patcher == c->patcher && seen.insert(b).second)
            out.push_back(b);
    return out;
}

// Steps keep references instead of box pointers because a box is deleted and made anew as its
// transaction is undone and redone.
std::vector<atom> box_refs(jpatchercontroller *c, const std::vector<jbox *> &boxes) {
    std::vector<atom> out;
    for (jbox *b : boxes) out.push_back(controller_ref(c, b));
    return out;
}

// All four parts must match, so two cords between the same boxes but on different outlets or
// inlets are told apart. Returns null when there is no such cord.
jpatchline *find_cord(jpatcher *p, jbox *src, long outlet, jbox *dst, long inlet) {
    if (!p) return nullptr;
    for (void *x : list_items(p->lines))
        if (jpatchline *l = cord_of(x);
            l && l->box1 == src && l->box2 == dst && l->outletnum == outlet && l->inletnum == inlet)
            return l;
    return nullptr;
}

void *connect_boxes(jpatcher *p, jbox *src, long outlet, jbox *dst, long inlet) {
    return jpatcher_connectboxes(p, src, outlet, dst, inlet);
}

// The result starts out as a null object, so a cord for which no dictionary is written yields a
// null atom.
atom cord_dictionary_atom(jpatchercontroller *c, jpatchline *l) {
    atom in, out;
    atom_setobj(&in, l);
    atom_setobj(&out, nullptr);
    jpatcher_linestodictionaries(c->patcher, 1, &in, &out);
    return out;
}

// Adds the steps that rebuild the boxes and their cords to one list of the given command. Boxes
// and cords must still be in the patcher when this is called. Returns 0 once the steps are added
// and -1 when there was no box to describe, in which case the command is unchanged.
long controller_recordrecreate(jpatchercontroller *c, undoable_command *t, bool dolist, long flags,
                               const std::vector<jbox *> &boxes, std::unordered_map<jbox *, dictionary *> *written) {
    if (!c || !t || boxes.empty()) return -1;
    jpatcher *p = c->patcher;
    // The cords with an end among the boxes.
    std::vector<atom> atoms = box_atoms(boxes);
    long nl = 0;
    atom *lines = nullptr;
    jpatcher_linestouching(p, long(atoms.size()), atoms.data(), &nl, &lines);
    std::vector<atom> cords(size_t(nl > 0 ? nl : 0));
    if (nl > 0) jpatcher_linestodictionaries(p, nl, lines, cords.data());
    if (lines) sysmem_freeptr(lines);
    // The boxes, front-most first, each with the box in front of it.
    std::unordered_set<jbox *> marked(boxes.begin(), boxes.end());
    std::vector<void *> order = list_items(p->boxes);
    std::vector<atom> items;
    atom fl;
    atom_setlong(&fl, flags);
    // The flags go first because controller_newobjects reads its first argument as flags and the
    // rest as boxes.
    items.push_back(fl);
    // With A, B, C from back to front and A and B to be re-created, B is written first as standing
    // before C, then A as standing before B. A box named as a neighbour is thus either outside the
    // set or earlier in the step.
    for (size_t k = order.size(); k-- > 0;) {
        jbox *b = as_box(order[k]);
        if (!b || !marked.count(b)) continue;
        dictionary *bd = nullptr;
        if (written)
            if (auto it = written->find(b); it != written->end()) {
                bd = it->second;
                // The entry is erased because the dictionary now passes into the step, or is freed
                // below if its wrapper cannot be made; the caller must not free it again.
                written->erase(it);
            }
        if (!bd) {
            bd = dictionary_new();
            if (!bd) continue;
            object_method(b, S("appendtodictionary"), bd);
        }
        jbox *front = k + 1 < order.size() ? as_box(order[k + 1]) : nullptr;
        // Either key may be left in the dictionary from an earlier writing. Both are cleared so
        // that exactly one of them describes the present position.
        dictionary_deleteentry(bd, S("orderbefore"));
        dictionary_deleteentry(bd, S("orderfront"));
        if (front && front->id)
            dictionary_appendsym(bd, S("orderbefore"), front->id);
        else
            dictionary_appendlong(bd, S("orderfront"), 1);
        dictionary *wrap = dictionary_new();
        if (!wrap) {
            object_free(bd);
            continue;
        }
        dictionary_appenddictionary(wrap, S("box"), bd);
        atom a;
        atom_setobj(&a, wrap);
        items.push_back(a);
    }
    // Only the flags are in the list, so no box was described. No step will take over the cord
    // dictionaries, and they are freed here.
    if (items.size() < 2) {
        free_atom_objects(long(cords.size()), cords.data());
        return -1;
    }
    invocation *make = invocation_new(c, S("newobjects"), long(items.size()), items.data());
    std::vector<atom> kept;
    for (const atom &a : cords)
        if (a.value.o) kept.push_back(a);
    invocation *connect = kept.empty() ? nullptr : invocation_new(c, S("newlines"), long(kept.size()), kept.data());
    // Cords can only be made once their boxes exist. The do list gets the boxes first; the undo
    // list gets them last, which relies on undo steps being run from the last added to the first.
    if (dolist) {
        undoable_command_add(t, true, make);
        if (connect) undoable_command_add(t, true, connect);
    } else {
        if (connect) undoable_command_add(t, false, connect);
        undoable_command_add(t, false, make);
    }
    return 0;
}

void controller_recordnewboxes(jpatchercontroller *c, long flags, const std::vector<jbox *> &boxes,
                               std::unordered_map<jbox *, dictionary *> *written) {
    std::vector<atom> refs = box_refs(c, boxes);
    undoable_command_add(c->open, false, invocation_new(c, S("removeobjects"), long(refs.size()), refs.data()));
    // Bit 0x4 moves boxes to the paste point, and the finishing step obeys it during replay too.
    // It is stripped because the dictionaries already hold the final positions: flags 0x16 are
    // recorded as 0x12. The command in c->open must exist when this is called.
    controller_recordrecreate(c, c->open, true, flags & ~0x4L, boxes, written);
}

long controller_newobjects(jpatchercontroller *c, long argc, atom *argv) {
    if (!c || argc < 1 || !argv) return -1;
    if (!c->patcher || !object_is_valid(c->patcher)) {
        object_warn(nullptr, "method %s called on invalid object", "newobject");
        return -1;
    }
    long flags = long(atom_getlong(&argv[0]));
    // Bit 0x400 later makes the finishing step connect the new boxes automatically. The selection
    // is refreshed now, before any new box exists.
    if (flags & 0x400) jpatchercontroller_refreshselection(c);
    const bool replaying = controller_replaying(c);
    if (!replaying) jpatchercontroller_begintransaction_key(c, S(argc - 1 > 1 ? "insertobjects" : "insertobject"));
    // Opens the collection that new_boxes reads. It must come before the first "newobject" call,
    // or the finishing step would not find the boxes made here.
    jpatcher_newboxes_begin(c->patcher);
    for (long i = 1; i < argc; i++) {
        atom rv;
        atom_setobj(&rv, nullptr);
        object_method_typed(c->patcher, S("newobject"), 1, &argv[i], &rv);
    }
    // Runs before the transaction is closed because it records the new boxes in c->open.
    jpatchercontroller_finishnewboxes(c, c->view, flags);
    jpatchercontroller_clearselection(c);
    if (!c->keepnewboxes) jpatcher_newboxes_end(c->patcher);
    if (!replaying) jpatchercontroller_endtransaction(c);
    return 0;
}

long controller_removeobjects(jpatchercontroller *c, long argc, atom *argv) {
    if (!c || argc < 1 || !argv) return -1;
    long recordflag = 1;
    // A leading number is optional and defaults to 1. It matters only during replay, where 0 keeps
    // the replayed transaction's dictionaries from being refreshed.
    if (argv[0].tag == atomtype_long) {
        recordflag = long(argv[0].value.l);
        argc--;
        argv++;
    }
    if (argc < 1) return -1;
    std::vector<jbox *> boxes = controller_boxes(c, argc, argv);
    if (boxes.empty()) return -1;
    const char *name = nullptr;
    kivelements_getlabel(S("transactions"), S(boxes.size() > 1 ? "removeobjects" : "removeobject"), &name);
    // Every box is checked before the transaction opens, so one busy box refuses the whole request
    // and leaves nothing half done.
    for (jbox *b : boxes)
        if (in_use_by_debugger(b)) {
            object_error(b->object ? b->object : b, "%s: object in use by debugger", name ? name : "");
            // Refused: nothing was deleted, and the caller learns it.
            return -1;
        }
    const bool replaying = controller_replaying(c);
    if (!replaying) jpatchercontroller_begintransaction(c, name);
    std::vector<atom> atoms = box_atoms(boxes);
    // Comes before the recording, so the dictionaries written below describe the boxes as they are
    // after unlinking.
    jboxgroup_unlinkboxes(c->view, long(atoms.size()), atoms.data());
    if (!replaying) {
        std::vector<atom> refs = box_refs(c, boxes);
        controller_record(c, true, S("removeobjects"), long(refs.size()), refs.data());
        // If the re-creation cannot be recorded, the transaction is closed and the boxes stay in
        // the patcher, since undo could not bring them back.
        if (controller_recordrecreate(c, c->open, false, 16, boxes) != 0) return jpatchercontroller_endtransaction(c);
    } else if (recordflag) {
        patch_replayed(c, boxes);
    }
    object_method_typed(c->patcher, S("remove"), long(atoms.size()), atoms.data(), nullptr);
    if (!replaying) jpatchercontroller_endtransaction(c);
    return 0;
}

bool controller_recordable(symbol *selector) {
    if (!selector) return false;
    // Symbols are unique per name, so comparing pointers is enough.
    for (const EditMessage &m : controller_edit_messages())
        if (selector == gensym(m.name)) return true;
    return false;
}

const std::vector<EditMessage> &controller_edit_messages() {
    // Built once, on the first call, and kept for the life of the program, so callers may hold on
    // to the reference. Adding a message here also makes its selector recordable.
    static const std::vector<EditMessage> table = [] {
        std::vector<EditMessage> t{
        {"newobjects", &m_newobjects},
        {"removeobjects", &m_removeobjects},
        {"replace", &m_replace},
        {"entertext", &m_entertext},
        {"newlines", &m_newlines},
        {"removelines", &m_removelines},
        {"completeconnection", &m_completeconnection},
        {"setboxrect", &m_setboxrect},
        {"moveboxes", &m_moveboxes},
        {"sizeboxes", &m_sizeboxes},
        {"alignboxes", &m_alignboxes},
        {"alignboxes_specific", &m_alignboxes_specific},
        {"distribute", &m_distribute},
        {"setzorder", &m_setzorder},
        {"bringtofront", &m_stacking},
        {"sendtoback", &m_stacking},
        {"bringforward", &m_stacking},
        {"sendbackward", &m_stacking},
        {"includebg", &m_stacking},
        {"excludebg", &m_stacking},
        {"setattr", &m_setattr},
        {"setpatcherattr", &m_setpatcherattr},
        {"setglobalattr", &m_setglobalattr},
        {"adddependency", &m_dependency},
        {"setdependency", &m_dependency},
        {"removedependency", &m_dependency},
        {"restoredependencies", &m_dependency},
        {"hide", &m_boxflag},
        {"show", &m_boxflag},
        {"ignoreclick", &m_boxflag},
        {"respondtoclick", &m_boxflag},
        {"addtopresentation", &m_boxflag},
        {"removefrompresentation", &m_boxflag},
        {"boxgroup_create", &m_boxgroup_create},
        {"boxgroup_delete", &m_boxgroup_delete},
        {"boxgroup_append", &m_boxgroup_append},
        {"boxgroup_remove", &m_boxgroup_remove},
        };
        // The parameter and cord messages live in tables of their own and are appended after
        // these.
        for (const std::vector<EditMessage> *more : {&controller_parameter_messages(), &controller_cord_messages()})
            t.insert(t.end(), more->begin(), more->end());
        return t;
    }();
    return table;
}

}  // namespace kiv

using namespace kiv;

KIV_API long jpatchercontroller_finishnewboxes(void *x, void *view, long flags) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !object_is_valid(c)) return -1;
    const bool replaying = controller_replaying(c), restoring = controller_restoring(c);
    // Bit 0x200 turns recording off for this call. Replay never records here, as its steps are
    // already in the transaction being replayed.
    const bool recording = !(flags & 0x200) && c->open && !replaying;
    std::vector<jbox *> boxes = new_boxes(c->patcher);
    if (boxes.empty()) {
        // The request to start editing is cleared on this path as well as at the end, so that it
        // cannot carry over to a later creation.
        c->begineditrequest = 0;
        return -1;
    }
    std::vector<atom> atoms = box_atoms(boxes);
    jbox *editcandidate = nullptr;
    // Editing starts only for a single new box of one of three text classes. Several boxes, or
    // another class, are left unedited even if editing was requested.
    if (c->begineditrequest && boxes.size() == 1) {
        symbol *cls = object_classname(boxes[0]);
        if (cls == S("newobj") || cls == S("message") || cls == S("comment")) editcandidate = boxes[0];
    }
    view = view && object_is_valid(view) ? view : nullptr;
    if (view) {
        if (!replaying && object_attr_getlong(view, S("presentation"))) {
            atom v;
            atom_setlong(&v, -1);
            jpatchercontroller_do_setattr(c, long(atoms.size()), atoms.data(), S("presentation"), -1, 1, &v);
        }
        // A box about to be edited is not selected, nor is anything in a locked view or during a
        // restore.
        if ((flags & 0x10) && !restoring && !object_attr_getlong(view, S("locked")) && !editcandidate) {
            object_attr_setvalueof(view, S("selectedboxes"), long(atoms.size()), atoms.data());
        }
    }
    // Skipped during replay, because the recorded dictionaries already give each box its place in
    // the stacking order.
    if ((flags & 0x1) && !replaying)
        object_method_typed(c->patcher, S("bringtofront"), long(atoms.size()), atoms.data(), nullptr);
    if (flags & 0x8)
        for (jbox *b : boxes)
            if (zgetfn(b, S("bfixwidth"))) object_method(b, S("bfixwidth"), S("patching_rect"));
    if ((flags & 0x80) && c->prototypename) {
        for (jbox *b : boxes) object_attr_setsym(b, S("prototypename"), c->prototypename);
        // The name serves one creation only and is cleared after use.
        c->prototypename = nullptr;
    }
    if (flags & 0x800) {
        // The classes made join the patcher's namespace's recently used objects.
        symbol *ns = c->patcher->classnamespace ? c->patcher->classnamespace : S("box");
        for (jbox *b : boxes) {
            void *o = jbox_get_object(b);
            objectcollection_addobject(ns, S("recent"), o && object_is_valid(o) ? o : b);
        }
    }
    // A replay that is not a restore scrolls to the boxes even without bit 0x2, so that the user
    // sees what undo or redo brought back.
    const bool scroll = !restoring && ((flags & 0x2) || replaying);
    if (view && ((flags & 0x4) || scroll || ((flags & 0x40) && !restoring) || (flags & 0x100))) {
        symbol *attr = object_attr_getlong(view, S("presentation")) ? S("presentation_rect") : S("patching_rect");
        rect r{};
        jpatcher_getboundingrect(c->patcher, view, long(atoms.size()), atoms.data(), &r);
        if ((flags & 0x40) && !restoring) {
            rect vis{};
            object_method(view, S("getvisiblecanvasrect"), &vis);
            // The offset starts over at 15 in both directions once either part comes within 50 of
            // the visible right or bottom edge, or passes it.
            if (c->pasteoffset[0] > vis.x + vis.width - 50 || c->pasteoffset[1] > vis.y + vis.height - 50)
                c->pasteoffset[0] = c->pasteoffset[1] = 15;
            const bool overlap = vis.width > 0 && vis.height > 0 && r.x < vis.x + vis.width && r.x + r.width > vis.x &&
                                 r.y < vis.y + vis.height && r.y + r.height > vis.y;
            // Boxes already partly in sight stay where they are. Otherwise the group moves to the
            // visible corner plus the offset: with the view at x 100, boxes at 900 and an offset
            // of 15, dx is -785 and the boxes land at 115.
            if (!overlap) {
                double dx = vis.x - r.x + c->pasteoffset[0], dy = vis.y - r.y + c->pasteoffset[1];
                jpatchercontroller_do_moveboxes(c, long(atoms.size()), atoms.data(), attr, dx, dy);
                r.x += dx;
                r.y += dy;
            }
        }
        // Puts the group's top left corner on the paste point, overriding the move above. The
        // rectangle is shifted along with the boxes so that the scroll below aims at their new
        // place.
        if (flags & 0x4) {
            double dx = c->patcher->pastepoint.x - r.x, dy = c->patcher->pastepoint.y - r.y;
            jpatchercontroller_do_moveboxes(c, long(atoms.size()), atoms.data(), attr, dx, dy);
            r.x += dx;
            r.y += dy;
        }
        if (scroll && zgetfn(view, S("scrollviewtoshow"))) object_method(view, S("scrollviewtoshow"), &r, 1L);
        // Every box is put at the same point and keeps its own size, unlike the moves above, which
        // shift the group as a whole.
        if (flags & 0x100)
            for (jbox *b : boxes) {
                const rect now = box_rect(b, attr);
                atom v[4];
                atom_setfloat(&v[0], c->extrapoint[0]);
                atom_setfloat(&v[1], c->extrapoint[1]);
                atom_setfloat(&v[2], now.width);
                atom_setfloat(&v[3], now.height);
                object_attr_setvalueof(b, attr, 4, v);
            }
    }
    // Done before connecting and recording, so that the recorded dictionaries hold the cleared
    // positions.
    if (flags & 0x20) jpatchercontroller_placeclear(c, long(atoms.size()), atoms.data(), view);
    // Connected before the new boxes are recorded, so that their re-creation
    // brings the new cords back too.
    if ((flags & 0x400) && !replaying && !restoring) jpatchercontroller_autoconnect(c);
    if (recording) controller_recordnewboxes(c, flags, boxes);
    // Remembered only when recording, since the step kept with the box is the transaction still
    // open.
    if (recording && editcandidate) {
        c->freshbox = editcandidate;
        c->freshstep = c->open;
    }
    if (editcandidate && view) object_method(view, S("begineditbox"), editcandidate);
    c->begineditrequest = 0;
    return -1;
}

// Makes one box by packing the flags and the box description the way controller_newobjects expects
// them.
KIV_API long jpatchercontroller_do_newobjects(void *x, long flags, atom *box) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !box) return -1;
    atom av[2];
    atom_setlong(&av[0], flags);
    av[1] = *box;
    return controller_newobjects(c, 2, av);
}

// Moves pasted boxes right until they are clear of the other boxes (a margin
// of 3 round them); a paste that would have to move more than 500 stays.
KIV_API long jpatchercontroller_placeclear(void *x, long count, atom *boxes, void *view) {
    auto *c = static_cast<jpatchercontroller *>(x);
    if (!c || !c->patcher || !object_is_valid(c->patcher)) return -1;
    if (count < 1 || !boxes) return 0;
    view = view && object_is_valid(view) ? view : nullptr;
    symbol *attr = view && object_attr_getlong(view, S("presentation")) ? S("presentation_rect") : S("patching_rect");
    rect r{};
    jpatcher_getboundingrect(c->patcher, view, count, boxes, &r);
    // The margin is added on all sides: a group at x 100 and 50 wide is tested as 97 to 153.
    r.x -= 3, r.y -= 3, r.width += 6, r.height += 6;
    std::unordered_set<void *> pasted;
    for (long i = 0; i < count; i++) pasted.insert(atom_getobj(&boxes[i]));
    std::vector<jbox *> others;
    for (void *o = jpatcher_get_firstobject(c->patcher); o; o = jbox_get_nextobject(o))
        if (!pasted.count(o)) others.push_back(static_cast<jbox *>(o));
    if (others.empty()) return 0;
    const double start = r.x;
    // Each pass jumps to the right edge of the right-most box that was hit, then tests again
    // because the new place may hit others. With the tested rectangle at 97 and a box ending at
    // 200, it moves to 200, so the group shifts by 103 and starts at 203, 3 clear of that box.
    for (;;) {
        double right = -1e300;
        bool hit = false;
        for (jbox *b : others)
            if (jbox_rectintersects(b, attr, &r)) {
                const rect br = box_rect(b, attr);
                right = std::max(right, br.x + br.width);
                hit = true;
            }
        if (!hit) break;
        r.x = right;
        // Only the test rectangle has moved so far, so giving up here leaves the pasted boxes
        // untouched. A shift of exactly 500 is still allowed.
        if (r.x - start > 500) return 0;
    }
    if (r.x != start) jpatchercontroller_do_moveboxes(c, count, boxes, attr, r.x - start, 0);
    return 0;
}
