// The controller's edits of what lives beside the boxes: attributes of
// parameters, the parameter mappings of the top-level patcher, the banks of
// the patcher's parameter hub, and the snapshots kept in an object's snapshot
// list. Each edit is one named undo entry; the parameter hub and the mapping
// record are reached through the service registry, the snapshot list through
// the messages it answers.
#include <string>
#include <vector>

#include "boxes/controlleredits.h"
#include "kernel/services.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/sysmem.h"
#include "patcher/patcher.h"
#include "patcher/patcherqueries.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Turns edit messages into undoable changes of parameters, mappings, banks and snapshots. A
// handler checks its atoms, reads the state it is about to change and, unless controller_replaying
// says that steps are being replayed, opens a transaction and records two steps: one with dolist
// false that reverts the change and one with dolist true that repeats it. Both steps are written
// as messages from the table at the end, so their arguments must follow the layout the handlers
// parse. Mapping and bank edits close through finish, which drops the transaction on a nonzero
// result, while the snapshot edits close theirs before the list is touched.
symbol *S(const char *t) { return gensym(t); }

// Sizes the names array in bank_contents and is also the count handed to param_hub_getbankparams,
// so the hub is not asked for more names than the array holds.
constexpr long kBankSlots = 8;

// A name may come as a symbol or as a string object, whose characters are interned. Any other
// atom, a number for instance, gives the empty symbol rather than null.
symbol *name_of(const atom &a) {
    if (a.tag == atomtype_sym) return a.value.s;
    if (a.tag == atomtype_obj && a.value.o && object_classname(a.value.o) == S("string"))
        return gensym(static_cast<const char *>(object_method(a.value.o, S("getptr"))));
    return S("");
}

// Null for whatever is not a live dictionary; validity is tested before the class name is read.
// The handlers do not free the result, and they clone it before putting it into a step, because a
// step takes over the objects it holds.
dictionary *dict_of(const atom &a) {
    if (a.tag != atomtype_obj || !a.value.o || !object_is_valid(a.value.o)) return nullptr;
    return object_classname(a.value.o) == S("dictionary") ? kiv::atom_dictionary(&a) : nullptr;
}

// Makes no copy: the object goes into the atom as it is. A dictionary meant for a step must
// therefore be a clone or a newly made one that nobody else will free.
atom obj_atom(void *o) {
    atom a;
    atom_setobj(&a, o);
    return a;
}
// A null symbol becomes the empty one, so a bank name or container id that comes back null still
// yields a valid symbol atom.
atom sym_atom(symbol *s) {
    atom a;
    atom_setsym(&a, s ? s : S(""));
    return a;
}
atom long_atom(long v) {
    atom a;
    atom_setlong(&a, v);
    return a;
}

// A step argument holding a copy of a dictionary.
atom clone_atom(dictionary *d) { return obj_atom(d ? dictionary_clone(d) : dictionary_new()); }

// Copies of the arguments for a step: dictionaries cloned, boxes as references,
// other atoms as they are (steps take over the objects they hold).
std::vector<atom> step_args(jpatchercontroller *c, long argc, const atom *argv) {
    std::vector<atom> out;
    for (long i = 0; i < argc; i++) {
        if (argv[i].tag == atomtype_obj) {
            // The dictionary test comes first, so a box reference that arrives as a dictionary is
            // cloned as it stands, and controller_ref serves the objects that are not
            // dictionaries. An object that is neither becomes the empty symbol, which keeps the
            // later arguments at their positions.
            if (dictionary *d = dict_of(argv[i]))
                out.push_back(clone_atom(d));
            else if (jbox *b = controller_box(c, argv[i]))
                out.push_back(controller_ref(c, b));
            else
                out.push_back(sym_atom(S("")));
        } else {
            out.push_back(argv[i]);
        }
    }
    return out;
}

// The atom array lives only until this returns, but the objects inside the atoms belong to the
// step from then on, so callers pass clones or fresh references.
void record(jpatchercontroller *c, bool dolist, const char *selector, std::vector<atom> args) {
    controller_record(c, dolist, S(selector), long(args.size()), args.data());
}

// Acts on the open transaction and does nothing without one, so it has to follow the call that
// begins it.
void set_category(jpatchercontroller *c, const char *category) {
    if (c->open) c->open->category = S(category);
}

// Ends the open transaction, or drops it when the change failed.
long finish(jpatchercontroller *c, long result) {
    // Zero means success. The result is passed through unchanged so that the caller can still
    // report it.
    if (result == 0)
        jpatchercontroller_endtransaction(c);
    else
        jpatchercontroller_finishtransaction(c, 1);
    return result;
}

// ---- parameters ----

void *m_setparameterattr(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || !c->patcher || argc < 3) return edit_result(-1);
    symbol *name = name_of(argv[0]), *attr = name_of(argv[1]);
    long n = long(atom_getlong(&argv[2]));
    // The atoms are name, attribute, count, then that many values. With five atoms a count of 2
    // fits (3 + 2 = 5) and a count of 3 is refused; atoms beyond the count are ignored.
    if (n < 0 || 3 + n > argc) return edit_result(-1);
    void *param = services().parameters.parameter_list_find(c->patcher, name);
    if (!param || !object_is_valid(param)) return edit_result(-1);
    const bool replaying = controller_replaying(c);
    long pn = 0;
    atom *pv = nullptr;
    object_attr_getvalueof(param, attr, &pn, &pv);
    // The old value is copied before the change, since it is what the undo step restores; the
    // array from the getter is then freed. An attribute that returns no atoms leaves an empty
    // vector and an undo step with count 0.
    std::vector<atom> before(pv, pv + pn);
    if (pv) sysmem_freeptr(pv);
    if (!replaying) jpatchercontroller_begintransaction_key(c, S("parameterattrchange"));
    object_attr_setvalueof(param, attr, n, argv + 3);
    if (!replaying) {
        // The long name is read after the change, so that undoing a change of
        // the long name itself finds the parameter under its new name.
        symbol *longname = object_attr_getsym(param, S("parameter_longname"));
        std::vector<atom> undo{sym_atom(longname && longname->name[0] ? longname : name), sym_atom(attr),
                               long_atom(long(before.size()))};
        undo.insert(undo.end(), before.begin(), before.end());
        record(c, false, "setparameterattr", undo);
        // The redo step keeps the name as it was given. If the long name changes from A to B, undo
        // addresses B and sets A, after which redo finds the parameter under A again.
        record(c, true, "setparameterattr", step_args(c, 3 + n, argv));
        jpatchercontroller_endtransaction(c);
    }
    return edit_result(0);
}

// ---- mappings ----

long mapping_add_or_remove(jpatchercontroller *c, dictionary *mapping, bool add, bool perform) {
    // With perform false the patcher's mappings are left alone: the result stays 0 and both steps
    // are still recorded. Null arguments return -1 before a transaction is opened.
    if (!c || !c->patcher || !mapping) return -1;
    const bool replaying = controller_replaying(c);
    const char *self = add ? "mapping_create" : "mapping_delete", *inverse = add ? "mapping_delete" : "mapping_create";
    if (!replaying) {
        jpatchercontroller_begintransaction_key(c, S(self));
        set_category(c, "parameter_map");
        // Adding and removing are each other's inverse, so one clone of the mapping is enough to
        // revert either. The step is recorded before the outcome is known; if the change fails,
        // finish drops it with the transaction.
        record(c, false, inverse, {clone_atom(mapping)});
    }
    long r = 0;
    if (perform) {
        auto &p = services().parameters;
        r = add ? p.parameter_map_add(c->patcher, mapping) : p.parameter_map_remove(c->patcher, mapping);
    }
    // No transaction was opened here during a replay, so finish must not be reached.
    if (replaying) return r;
    if (r == 0) record(c, true, self, {clone_atom(mapping)});
    return finish(c, r);
}

// Serves both mapping messages: a selector other than mapping_create is taken as a deletion.
void *m_mapping(jpatchercontroller *c, symbol *s, long argc, atom *argv) {
    if (!c || argc < 1 || !dict_of(argv[0])) return edit_result(-1);
    return edit_result(mapping_add_or_remove(c, dict_of(argv[0]), s == S("mapping_create"), true));
}

void *m_mapping_update(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || !c->patcher || argc < 2) return edit_result(-1);
    // The first dictionary says which mapping to look for, the second what it is to become.
    dictionary *find = dict_of(argv[0]), *contents = dict_of(argv[1]);
    if (!find || !contents) return edit_result(-1);
    const bool replaying = controller_replaying(c);
    if (!replaying) {
        jpatchercontroller_begintransaction_key(c, S("mapping_update"));
        set_category(c, "parameter_map");
        // Undone, the new contents are found and given the old ones back.
        record(c, false, "mapping_update", {clone_atom(contents), clone_atom(find)});
    }
    long r = services().parameters.parameter_map_update(c->patcher, find, contents);
    if (replaying) return edit_result(r);
    if (r == 0) record(c, true, "mapping_update", {clone_atom(find), clone_atom(contents)});
    return edit_result(finish(c, r));
}

void *m_mapping_state(jpatchercontroller *c, symbol *, long argc, atom *argv) {
    if (!c || !c->patcher || argc < 1 || !dict_of(argv[0])) return edit_result(-1);
    dictionary *state = dict_of(argv[0]);
    auto &p = services().parameters;
    const bool replaying = controller_replaying(c);
    if (!replaying) {
        jpatchercontroller_begintransaction_key(c, S("mapping_state"));
        set_category(c, "parameter_map");
        // The whole mapping state is saved before it is replaced, as the undo step needs all of
        // it. The dictionary is new and held by nobody else, so it goes into the step without a
        // clone.
        dictionary *present = dictionary_new();
        p.parameter_map_savetodictionary(c->patcher, present);
        record(c, false, "mapping_state", {obj_atom(present)});
    }
    long r = 0;
    // Only a top-level patcher holds the mapping state; in a subpatcher the
    // entry is recorded and nothing changes.
    if (jpatcher_get_toppatcher(c->patcher) == c->patcher) {
        // Without a mapping record the result is -1, and finish then drops the transaction
        // together with the undo step already in it.
        void *maps = p.parameter_maps_get(c->patcher, 1);
        r = maps ? p.parameter_map_restorefromdictionary(maps, state, 0) : -1;
    }
    if (replaying) return edit_result(r);
    if (r == 0) record(c, true, "mapping_state", {clone_atom(state)});
    return edit_result(finish(c, r));
}

// ---- parameter banks ----

// A bank's present name and its eight parameter names, after the box and index.
std::vector<atom> bank_contents(jpatchercontroller *c, void *hub, jbox *box, long index) {
    auto &p = services().parameters;
    std::vector<atom> out{controller_ref(c, box), long_atom(index)};
    symbol *name = p.param_hub_getbankname(hub, index);
    out.push_back(sym_atom(name));
    atom names[kBankSlots];
    // The slots are filled with "-" beforehand, so one the hub does not write still holds a proper
    // symbol atom.
    for (atom &a : names) a = sym_atom(S("-"));
    p.param_hub_getbankparams(hub, index, kBankSlots, names);
    // The result has 2 + 1 + 8 = 11 atoms: box, index, bank name and parameter names. That is the
    // layout m_parameterbanks reads, so it can be replayed as a new bank or as an edit.
    out.insert(out.end(), names, names + kBankSlots);
    return out;
}

// Handles the three bank messages; a selector that neither creates nor deletes is treated as an
// edit. The selector also serves as the transaction key and as the name of the redo step.
void *m_parameterbanks(jpatchercontroller *c, symbol *s, long argc, atom *argv) {
    if (!c || !c->patcher || argc < 2) return edit_result(-1);
    auto &p = services().parameters;
    void *hub = p.param_hub(c->patcher);
    jbox *box = controller_box(c, argv[0]);
    if (!hub || !box) return edit_result(-1);
    long index = long(atom_getlong(&argv[1]));
    const bool create = s == S("parameterbanks_newbank"), remove = s == S("parameterbanks_deletebank");
    // Deleting needs just the box and the index; the other two messages also need the bank name in
    // the third atom.
    if (!remove && argc < 3) return edit_result(-1);
    // An index of -1 asks the hub for the next one. It is resolved before the undo step is
    // recorded, so that undo deletes the bank that was really made.
    if (create && index == -1) index = p.param_hub_nextbankindex(hub);
    const bool replaying = controller_replaying(c);
    if (!replaying) {
        jpatchercontroller_begintransaction_key(c, s);
        // A new bank is undone by deleting it, a deleted one by making it again and an edited one
        // by another edit. The last two need the bank's present contents, so they are read here,
        // before the hub changes.
        if (create)
            record(c, false, "parameterbanks_deletebank", {controller_ref(c, box), long_atom(index)});
        else
            record(c, false, remove ? "parameterbanks_newbank" : "parameterbanks_editbank",
                   bank_contents(c, hub, box, index));
    }
    long r;
    if (remove) {
        r = p.param_hub_deletebank(hub, box, index);
    } else {
        symbol *name = name_of(argv[2]);
        // With exactly three atoms this is empty, and the hub is called with a count of 0.
        std::vector<atom> names(argv + 3, argv + argc);
        r = create ? p.param_hub_newbank(hub, box, index, name, long(names.size()), names.data())
                   : p.param_hub_editbank(hub, box, index, name, long(names.size()), names.data());
    }
    if (replaying) return edit_result(r);
    // The step is made through step_args because the first atom may hold the box itself, which has
    // to be stored as a reference.
    if (r == 0) record(c, true, s->name, step_args(c, argc, argv));
    return edit_result(finish(c, r));
}

// ---- snapshots ----

// The object that owns the snapshot list named by the first argument (a box,
// a reference to it or its id, or the patcher itself), with the element the
// steps refer to it by (its box, or the patcher).
void *snapshot_owner(jpatchercontroller *c, const atom &a, void **element) {
    *element = nullptr;
    if (jbox *b = controller_box(c, a)) {
        *element = b;
        // The box's object is preferred as owner; a box without a live object stands for itself.
        // The element is the box in both cases, since steps refer to boxes.
        return b->object && object_is_valid(b->object) ? b->object : b;
    }
    void *o = a.tag == atomtype_obj ? a.value.o : nullptr;
    if (o && object_is_valid(o) && object_classname(o) == S("dictionary"))
        o = jpatcher_resolveobjectref(c->patcher, o);
    // What is not a box is accepted only if it is, or resolves to, a patcher. Otherwise both the
    // result and the element are null.
    if (o && object_is_valid(o) && object_classname(o) == S("jpatcher")) {
        *element = o;
        return o;
    }
    return nullptr;
}

void *snapshot_list(void *owner) {
    // The method is looked up before it is called, so an owner that does not answer snapshotlist
    // gives null.
    if (!owner || !zgetfn(owner, S("snapshotlist"))) return nullptr;
    void *list = object_method(owner, S("snapshotlist"));
    return list && object_is_valid(list) ? list : nullptr;
}

// Messages return and take pointer-sized values, so whole numbers travel as pointers. The signed
// intptr_t keeps a position of -1 intact in both directions.
long as_long(void *r) { return long(reinterpret_cast<intptr_t>(r)); }
void *as_ptr(long v) { return reinterpret_cast<void *>(intptr_t(v)); }

// Takes the six snapshot messages and branches on the selector. An owner or list that is not found
// gives result 0 and no undo entry, while missing arguments after the first give -1.
void *m_snapshot(jpatchercontroller *c, symbol *s, long argc, atom *argv) {
    if (!c || !c->patcher || argc < 1) return edit_result(0);
    void *box = nullptr;
    void *owner = snapshot_owner(c, argv[0], &box);
    if (!owner) return edit_result(0);
    const bool replaying = controller_replaying(c);
    const std::string m = s->name;
    // Handled before the list is looked up, because this is an attribute of the owner and needs no
    // list.
    if (m == "autosavesnapshot") {
        if (argc < 2) return edit_result(-1);
        long before = long(object_attr_getlong(owner, S("autosavesnapshot")));
        object_attr_setlong(owner, S("autosavesnapshot"), atom_getlong(&argv[1]));
        if (!replaying) {
            jpatchercontroller_begintransaction_key(c, S("autosavesnapshot"));
            set_category(c, "snapshotlist");
            record(c, false, "autosavesnapshot", {controller_ref(c, box), long_atom(before)});
            // Read back from the owner instead of taken from the argument, so the redo step holds
            // the value the attribute really reports after being set.
            long after = long(object_attr_getlong(owner, S("autosavesnapshot")));
            record(c, true, "autosavesnapshot", {controller_ref(c, box), long_atom(after)});
            jpatchercontroller_endtransaction(c);
        }
        return edit_result(0);
    }
    void *list = snapshot_list(owner);
    if (!list) return edit_result(0);
    auto begin = [&](const char *key) {
        jpatchercontroller_begintransaction_key(c, S(key));
        set_category(c, "snapshotlist");
    };
    // Both steps are recorded and the entry ended before the list changes.
    if (m == "addsnapshot") {
        dictionary *container = argc >= 2 ? dict_of(argv[1]) : nullptr;
        if (!container) return edit_result(-1);
        long position = argc >= 3 ? long(atom_getlong(&argv[2])) : -1;
        if (!replaying) {
            begin("snapshot");
            record(c, true, "addsnapshot", {controller_ref(c, box), clone_atom(container), long_atom(position)});
            // The undo step names the snapshot by its id, which is taken from the container
            // because the list does not hold it yet.
            symbol *id = static_cast<symbol *>(object_method(list, S("getcontainerid"), container));
            record(c, false, "deletesnapshot", {controller_ref(c, box), sym_atom(id), long_atom(position)});
            jpatchercontroller_endtransaction(c);
        }
        // The list's own answer is returned directly, here and in the other edits that go through
        // the list.
        return object_method(list, S("insertcontainer"), container, as_ptr(position), as_ptr(replaying ? 1 : 0));
    }
    if (argc < 2) return edit_result(-1);
    symbol *id = name_of(argv[1]);
    if (m == "deletesnapshot") {
        long position = argc >= 3 ? long(atom_getlong(&argv[2])) : -1;
        if (!replaying) {
            // The container is fetched while the list still has it, since undo must put a clone of
            // it back. An unknown id returns before the transaction begins, so none is left open.
            // A replay skips the lookup and goes straight to the deletion.
            auto *old = static_cast<dictionary *>(object_method(list, S("getcontainerbyid"), id));
            if (!old) return edit_result(-1);
            begin("deletesnapshot");
            record(c, true, "deletesnapshot", {controller_ref(c, box), sym_atom(id), long_atom(position)});
            record(c, false, "addsnapshot", {controller_ref(c, box), clone_atom(old), long_atom(position)});
            jpatchercontroller_endtransaction(c);
        }
        return object_method(list, S("deletecontainerandfile"), id);
    }
    if (m == "replacesnapshot") {
        dictionary *container = argc >= 3 ? dict_of(argv[2]) : nullptr;
        if (!container) return edit_result(-1);
        if (!replaying) {
            auto *old = static_cast<dictionary *>(object_method(list, S("getcontainerbyid"), id));
            if (!old) return edit_result(-1);
            // After the replacement the list knows the snapshot by the new container's id. If id a
            // is replaced by a container with id b, redo replaces a with that container, and undo
            // replaces b with the clone of the old one.
            symbol *newid = static_cast<symbol *>(object_method(list, S("getcontainerid"), container));
            begin("snapshot");
            record(c, true, "replacesnapshot", {controller_ref(c, box), sym_atom(id), clone_atom(container)});
            record(c, false, "replacesnapshot", {controller_ref(c, box), sym_atom(newid), clone_atom(old)});
            jpatchercontroller_endtransaction(c);
        }
        return object_method(list, S("replacecontainer"), id, container);
    }
    if (m == "movesnapshot") {
        if (argc < 3) return edit_result(-1);
        long position = long(atom_getlong(&argv[2]));
        if (!replaying) {
            // Must be read before the move. For a snapshot going from position 4 to 1, the redo
            // step carries 1 and the undo step 4.
            long old = as_long(object_method(list, S("getcontainerposition"), id));
            begin("deletesnapshot");
            record(c, true, "movesnapshot", {controller_ref(c, box), sym_atom(id), long_atom(position)});
            record(c, false, "movesnapshot", {controller_ref(c, box), sym_atom(id), long_atom(old)});
            jpatchercontroller_endtransaction(c);
        }
        return object_method(list, S("movecontainer"), id, as_ptr(position));
    }
    if (m == "namesnapshot") {
        if (argc < 4) return edit_result(-1);
        // Only the new name reaches the list; the old one comes from the caller and is there for
        // the undo step. That step swaps the two, so on replay the fourth atom is the name to
        // restore.
        symbol *oldname = name_of(argv[2]), *newname = name_of(argv[3]);
        if (!replaying) {
            begin("deletesnapshot");
            record(c, true, "namesnapshot", {controller_ref(c, box), sym_atom(id), sym_atom(oldname), sym_atom(newname)});
            record(c, false, "namesnapshot", {controller_ref(c, box), sym_atom(id), sym_atom(newname), sym_atom(oldname)});
            jpatchercontroller_endtransaction(c);
        }
        return object_method(list, S("namecontainer"), id, newname);
    }
    return edit_result(0);
}

}  // namespace

// Built on the first call and kept, so the returned reference stays valid. Selectors here must
// match those given to record. Another selector for a shared handler needs its own branch there:
// m_mapping would otherwise delete, m_parameterbanks would edit and m_snapshot would do nothing.
const std::vector<EditMessage> &controller_parameter_messages() {
    static const std::vector<EditMessage> table{
        {"setparameterattr", &m_setparameterattr},
        {"mapping_create", &m_mapping},
        {"mapping_delete", &m_mapping},
        {"mapping_update", &m_mapping_update},
        {"mapping_state", &m_mapping_state},
        {"parameterbanks_newbank", &m_parameterbanks},
        {"parameterbanks_deletebank", &m_parameterbanks},
        {"parameterbanks_editbank", &m_parameterbanks},
        {"addsnapshot", &m_snapshot},
        {"deletesnapshot", &m_snapshot},
        {"replacesnapshot", &m_snapshot},
        {"movesnapshot", &m_snapshot},
        {"namesnapshot", &m_snapshot},
        {"autosavesnapshot", &m_snapshot},
    };
    return table;
}

}  // namespace kiv

using namespace kiv;

// Direct entry for callers that hold a mapping dictionary instead of message atoms. It returns the
// plain result code, and a null controller or mapping gives -1. The mapping is cloned for the
// steps, so the caller's dictionary is not handed over to them.
KIV_API long jpatchercontroller_mapping_create(void *c, struct dictionary *mapping, long perform) {
    return mapping_add_or_remove(static_cast<jpatchercontroller *>(c), mapping, true, perform != 0);
}

KIV_API long jpatchercontroller_mapping_delete(void *c, struct dictionary *mapping, long perform) {
    return mapping_add_or_remove(static_cast<jpatchercontroller *>(c), mapping, false, perform != 0);
}
