// Recorded messages, transactions and the undo manager's two stacks: pushing,
// undoing and redoing, merging steps inside one transaction, and the
// dictionary form the crash-recovery log and patcher files use.
#include <cstring>
#include <vector>

#include "boxes/undo.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "patcher/patcher.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// The three class records stay null until undo_classes_init runs. The constructors below call it
// themselves, so no caller has to register the classes first.
class_record *g_invocation = nullptr;
class_record *g_command = nullptr;
class_record *g_manager = nullptr;

struct UndoSymbols {
    symbol *empty, *invoke, *undo, *savedserialnumber, *undostack, *redostack, *name, *serialnumber,
        *do_invocations, *undo_invocations, *message, *arguments;
};
// The symbols are interned on the first call and kept in a function-local static, so none is made
// during static initialization.
const UndoSymbols &us() {
    static const UndoSymbols s{gensym(""),           gensym("invoke"),          gensym("undo"),
                               gensym("savedserialnumber"), gensym("undostack"), gensym("redostack"),
                               gensym("name"),       gensym("serialnumber"),    gensym("do_invocations"),
                               gensym("undo_invocations"),  gensym("message"),  gensym("arguments")};
    return s;
}

// Null text gives an allocated empty string. A null result therefore means that memory ran out,
// and undoable_command_new relies on this to keep a transaction's name non-null.
char *copy_text(const char *text) {
    size_t n = text ? std::strlen(text) : 0;
    auto *p = static_cast<char *>(sysmem_newptr(long(n + 1)));
    if (!p) return nullptr;
    if (n) std::memcpy(p, text, n);
    p[n] = 0;
    return p;
}

// ---- invocation ----

void invocation_free(invocation *x) {
    free_atom_objects(x->argc, x->argv);
    if (x->argv) sysmem_freeptr(x->argv);
    x->argv = nullptr;
    x->argc = 0;
}

// Registered as "object_clone" in undo_classes_init, so a generic clone request for a step takes
// the same path as a direct call, including the null answer when an argument cannot be copied.
void *invocation_clone_method(invocation *x) { return invocation_clone(x); }

// ---- transaction ----

// The lists own their steps and transactions: freeing or clearing one frees them.
void free_steps(linklist *l) {
    if (l) object_free(l);
}

// The merge tables hold borrowed pointers to steps of the do and undo lists, so they go first,
// while those steps still exist. The null checks matter because undoable_command_new frees a
// partly built transaction through here.
void command_free(undoable_command *t) {
    undoable_command_freetables(t);
    free_steps(t->dolist);
    free_steps(t->undolist);
    t->dolist = t->undolist = nullptr;
    if (t->name) sysmem_freeptr(t->name);
    t->name = nullptr;
}

// ---- manager ----

void free_stack(linklist *l) {
    if (l) linklist_clear(l);
}

void manager_free(undomanager *m) {
    // The pending log request goes before the stacks, so the writer cannot be run on a manager
    // that has lost its lists.
    if (m->logrequest) qelem_free(m->logrequest);
    m->logrequest = nullptr;
    free_stack(m->undostack);
    free_stack(m->redostack);
    if (m->undostack) object_free(m->undostack);
    if (m->redostack) object_free(m->redostack);
    m->undostack = m->redostack = nullptr;
}

void run_steps(linklist *l) {
    if (!l) return;
    // A step may not change the list it is in, but take the steps first anyway.
    std::vector<void *> steps = list_items(l);
    // The validity test skips a step that was freed while an earlier one ran, since the copied
    // pointers would not show that.
    for (void *inv : steps)
        if (inv && object_is_valid(inv)) invocation_invoke(static_cast<invocation *>(inv));
}

// ---- dictionary form ----

dictionary *invocation_todictionary(invocation *x) {
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendsym(d, us().message, x->selector ? x->selector : us().empty);
    long n = 0;
    atom *copy = nullptr;
    // The arguments are cloned because the step goes on owning its objects. Once the array is made
    // it takes charge of the cloned objects, so only the atom storage is freed below; if it cannot
    // be made, the clones are freed here.
    if (x->argc > 0 && cloneatoms(x->argc, x->argv, &n, &copy) == KIV_ERR_NONE && copy) {
        if (atomarray *arr = atomarray_new(n, copy))
            dictionary_appendatomarray(d, us().arguments, arr);
        else
            free_atom_objects(n, copy);
        sysmem_freeptr(copy);
    } else {
        // A step without arguments, or one whose arguments could not be cloned, is still given an
        // empty array under the key.
        if (atomarray *arr = atomarray_new(0, nullptr)) dictionary_appendatomarray(d, us().arguments, arr);
    }
    return d;
}

// Keeps the list order, front to back, which is also the order in which the steps run. A null list
// gives an empty array, and a step that cannot be turned into a dictionary is left out.
atomarray *steps_toarray(linklist *l) {
    atomarray *arr = atomarray_new(0, nullptr);
    if (!arr) return nullptr;
    for (void *item : l ? list_items(l) : std::vector<void *>{}) {
        auto *inv = static_cast<invocation *>(item);
        if (!inv) continue;
        if (dictionary *d = invocation_todictionary(inv)) {
            atom a;
            atom_setobj(&a, d);
            atomarray_appendatom(arr, &a);
        }
    }
    return arr;
}

// Stores the name, serial and both step lists. The category and the merge tables are not written,
// so a transaction read back has the empty category and no tables.
dictionary *command_todictionary(undoable_command *t) {
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendstring(d, us().name, t->name ? t->name : "");
    dictionary_appendlong(d, us().serialnumber, t->serial);
    if (atomarray *a = steps_toarray(t->dolist)) dictionary_appendatomarray(d, us().do_invocations, a);
    if (atomarray *a = steps_toarray(t->undolist)) dictionary_appendatomarray(d, us().undo_invocations, a);
    return d;
}

atomarray *stack_toarray(const std::vector<undoable_command *> &stack) {
    atomarray *arr = atomarray_new(0, nullptr);
    if (!arr) return nullptr;
    for (undoable_command *t : stack)
        if (dictionary *d = command_todictionary(t)) {
            atom a;
            atom_setobj(&a, d);
            atomarray_appendatom(arr, &a);
        }
    return arr;
}

// The live dictionaries among the elements of an array entry.
std::vector<dictionary *> dictionaries_of(dictionary *d, symbol *key) {
    std::vector<dictionary *> out;
    long n = 0;
    atom *av = nullptr;
    if (!dictionary_hasentry(d, key) || dictionary_getatoms(d, key, &n, &av) != KIV_ERR_NONE || !av) return out;
    for (long i = 0; i < n; i++)
        if (av[i].tag == atomtype_obj && av[i].value.o && object_is_valid(av[i].value.o) &&
            object_classname(av[i].value.o) == gensym("dictionary"))
            out.push_back(kiv::atom_dictionary(&av[i]));
    return out;
}

void read_steps(undomanager *m, undoable_command *t, dictionary *d, symbol *key, bool dolist) {
    for (dictionary *id : dictionaries_of(d, key)) {
        symbol *msg = nullptr;
        if (!dictionary_hasentry(id, us().message) || dictionary_getsym(id, us().message, &msg) != KIV_ERR_NONE ||
            !msg)
            continue;
        // Only the controller's own recordable edits are replayed from a stored history.
        if (!controller_recordable(msg)) continue;
        long n = 0;
        atom *av = nullptr;
        atom *copy = nullptr;
        long cn = 0;
        // The step must own its objects while the stored dictionary keeps its own, hence the
        // clone. If cloning fails the step is dropped rather than restored with arguments missing.
        if (dictionary_hasentry(id, us().arguments) && dictionary_getatoms(id, us().arguments, &n, &av) == KIV_ERR_NONE &&
            n > 0 && av && cloneatoms(n, av, &cn, &copy) != KIV_ERR_NONE)
            continue;
        invocation *inv = invocation_new(m->owner, msg, cn, copy);
        // Only the atom storage is freed. The objects now belong to the step, or were already
        // freed by invocation_new if it failed.
        if (copy) sysmem_freeptr(copy);
        if (!inv) continue;
        // Both lists are appended to, because the stored arrays are already in running order.
        // Going through undoable_command_add would put each undo step at the front and reverse
        // them.
        linklist_append(dolist ? t->dolist : t->undolist, inv);
    }
}

// The stored array starts with the top of the stack, so appending keeps index 0 as the top. A
// transaction without a readable name gets an empty one, and one without a serial gets 0.
void read_stack(undomanager *m, dictionary *d, symbol *key, linklist *stack) {
    for (dictionary *td : dictionaries_of(d, key)) {
        const char *name = nullptr;
        if (dictionary_getstring(td, us().name, &name) != KIV_ERR_NONE) name = "";
        undoable_command *t = undoable_command_new(name);
        if (!t) continue;
        int64_t serial = 0;
        dictionary_getlong(td, us().serialnumber, &serial);
        t->serial = serial;
        read_steps(m, t, td, us().do_invocations, true);
        read_steps(m, t, td, us().undo_invocations, false);
        linklist_append(stack, t);
    }
}

void logrequest_task(undomanager *m) { undomanager_writelog(m); }

}  // namespace

// Clears each object atom after freeing, so a second call on the same atoms does nothing. The
// validity test covers an object named by two atoms: the first frees it and the second is only
// cleared.
void free_atom_objects(long argc, atom *argv) {
    for (long i = 0; argv && i < argc; i++)
        if (argv[i].tag == atomtype_obj && argv[i].value.o) {
            if (object_is_valid(argv[i].value.o)) object_free(argv[i].value.o);
            argv[i].value.o = nullptr;
        }
}

void undo_classes_init() {
    // The manager class is made last, so a non-null record means that all three classes have been
    // through registration.
    if (g_manager) return;
    g_invocation = class_new("invocation", nullptr, as_method(&invocation_free), long(sizeof(invocation)), nullptr, 0);
    class_addmethod(g_invocation, as_method(&invocation_invoke), "invoke", atomtype_cant, 0);
    class_addmethod(g_invocation, as_method(&invocation_clone_method), "object_clone", atomtype_cant, 0);
    class_register(gensym("nobox"), g_invocation);
    g_command = class_new("undoable_command", nullptr, as_method(&command_free), long(sizeof(undoable_command)),
                          nullptr, 0);
    class_register(gensym("nobox"), g_command);
    g_manager = class_new("undomanager", nullptr, as_method(&manager_free), long(sizeof(undomanager)), nullptr, 0);
    class_register(gensym("nobox"), g_manager);
}

// Ownership of the object atoms passes here whether or not the call succeeds: on failure they are
// freed before null is returned. The caller keeps only its atom array and must not free the
// objects afterwards.
invocation *invocation_new(void *receiver, symbol *selector, long argc, const atom *argv) {
    undo_classes_init();
    auto *x = static_cast<invocation *>(object_alloc(g_invocation));
    if (!x) {
        free_atom_objects(argc, const_cast<atom *>(argv));
        return nullptr;
    }
    x->receiver = receiver;
    x->selector = selector;
    x->argc = 0;
    x->argv = nullptr;
    if (argc > 0 && argv) {
        x->argv = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * argc));
        if (!x->argv) {
            free_atom_objects(argc, const_cast<atom *>(argv));
            object_free(x);
            return nullptr;
        }
        std::memcpy(x->argv, argv, sizeof(atom) * size_t(argc));
        x->argc = int32_t(argc);
    }
    return x;
}

// A step outlives edits, so its receiver may be gone by the time it runs; it then posts a warning
// and does nothing. The method's result is discarded, so a failing step does not stop the ones
// after it.
void invocation_invoke(invocation *x) {
    if (!x || !x->receiver || !object_is_valid(x->receiver)) {
        if (x) object_warn(nullptr, "method %s called on invalid object", x->selector ? x->selector->name : "");
        return;
    }
    atom rv;
    atom_setlong(&rv, 0);
    object_method_typed(x->receiver, x->selector, x->argc, x->argv, &rv);
}

invocation *invocation_clone(invocation *x) {
    if (!x) return nullptr;
    long n = 0;
    atom *copy = nullptr;
    if (x->argc > 0) {
        // The receiver is shared by pointer, but the arguments must be the copy's own, because
        // each step frees its object atoms when it is freed.
        if (cloneatoms(x->argc, x->argv, &n, &copy) != KIV_ERR_NONE) return nullptr;
        // An object that cannot be copied stays shared in the copy; the two
        // steps would both free it, so the clone fails instead.
        for (long i = 0; i < n; i++)
            if (copy[i].tag == atomtype_obj && copy[i].value.o && copy[i].value.o == x->argv[i].value.o) {
                // Frees just the objects that really were copied. With arguments A, B where A was
                // copied to A2 and B came back as B itself, A2 is freed and B stays with the
                // original step.
                for (long k = 0; k < n; k++)
                    if (copy[k].tag == atomtype_obj && copy[k].value.o != x->argv[k].value.o && copy[k].value.o)
                        object_free(copy[k].value.o);
                sysmem_freeptr(copy);
                return nullptr;
            }
    }
    invocation *c = invocation_new(x->receiver, x->selector, n, copy);
    if (copy) sysmem_freeptr(copy);
    return c;
}

undoable_command *undoable_command_new(const char *name) {
    undo_classes_init();
    auto *t = static_cast<undoable_command *>(object_alloc(g_command));
    if (!t) return nullptr;
    t->name = copy_text(name ? name : "");
    // Serial 0 marks a transaction not yet pushed. undomanager_push numbers from 1 upwards in a
    // new manager.
    t->serial = 0;
    t->dolist = linklist_new();
    t->undolist = linklist_new();
    t->domerge = t->undomerge = nullptr;
    t->category = us().empty;
    if (!t->name || !t->dolist || !t->undolist) {
        object_free(t);
        return nullptr;
    }
    return t;
}

void undoable_command_freetables(undoable_command *t) {
    if (t->domerge) object_free(t->domerge);
    if (t->undomerge) object_free(t->undomerge);
    t->domerge = t->undomerge = nullptr;
}

// Undo steps go in at the front so that the last change is reversed first. Recording edit A and
// then B, with reversals a and b, gives the do list A, B and the undo list b, a.
void undoable_command_add(undoable_command *t, bool dolist, invocation *inv) {
    if (!t || !inv) return;
    if (dolist)
        linklist_append(t->dolist, inv);
    else
        linklist_insertindex(t->undolist, inv, 0);
}

// Takes over inv in every case where t is given: it is either added to the list or freed after a
// match. The caller must not use it afterwards. A match comes from the key table when there is a
// key, otherwise from a scan with equal.
void undoable_command_addinvocation(undoable_command *t, linklist *list, long mode, invocation *inv,
                                    invocation_equal_fn equal, invocation_key_fn key) {
    if (!t || !inv) return;
    const bool dolist = list == t->dolist;
    // With MERGE_REPLACE_IN_DO the do list keeps the newest value and the undo list the oldest. If
    // a value goes from 10 to 20 to 30 and the steps match, redo sets 30 and undo restores 10,
    // which spans the whole change.
    const bool replace = (mode & MERGE_REPLACE) || ((mode & MERGE_REPLACE_IN_DO) && dolist);
    invocation *match = nullptr;
    symbol *k = nullptr;
    hashtab *table = nullptr;
    bool searched = false;
    if (key) {
        // A reference, so that a table made here is kept in the transaction. Each list has its own
        // table because the same key can stand for a do step and for its reversal.
        hashtab *&slot = dolist ? t->domerge : t->undomerge;
        if (!slot) {
            slot = hashtab_new(0);
            // The lists own the steps, so the table must not free them when it is itself freed.
            if (slot) hashtab_flags(slot, ownflag_notowned | ownflag_silent);
        }
        table = slot;
        k = key(inv);
        if (k && table) {
            void *found = nullptr;
            if (hashtab_lookup(table, k, &found) == KIV_ERR_NONE && found) {
                if (!equal || equal(static_cast<invocation *>(found), inv))
                    match = static_cast<invocation *>(found);
                else
                    searched = true;
            }
        }
    }
    // A usable key that is not in the table counts as no match without scanning, which keeps
    // recording many distinct steps cheap. The scan serves calls without a key, keys that come out
    // null, and the case where equal rejected the keyed step.
    if (!match && equal && (searched || !key || !k)) {
        for (void *item : list_items(list)) {
            auto *s = static_cast<invocation *>(item);
            if (s && equal(s, inv)) {
                match = s;
                break;
            }
        }
    }
    if (match) {
        if (replace) {
            // Swapping the contents keeps the stored step at its place in the list and keeps the
            // table's pointer to it good. The old arguments end up in inv and are freed with it.
            std::swap(match->receiver, inv->receiver);
            std::swap(match->selector, inv->selector);
            std::swap(match->argc, inv->argc);
            std::swap(match->argv, inv->argv);
        }
        object_free(inv);
        return;
    }
    undoable_command_add(t, dolist, inv);
    if (k && table) hashtab_store(table, k, inv);
}

void undoable_command_copyundo(undoable_command *target, undoable_command *source) {
    if (!target || !source) return;
    std::vector<void *> steps = list_items(source->undolist);
    // Walking backwards while inserting at the front keeps the source order and puts it ahead of
    // what the target has. Source s0, s1 and target t0 give s0, s1, t0. The source keeps its
    // steps, and one that cannot be cloned is skipped.
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (invocation *c = invocation_clone(static_cast<invocation *>(*it))) linklist_insertindex(target->undolist, c, 0);
}

undomanager *undomanager_new(jpatchercontroller *owner) {
    undo_classes_init();
    auto *m = static_cast<undomanager *>(object_alloc(g_manager));
    if (!m) return nullptr;
    m->owner = owner;
    m->undostack = linklist_new();
    m->redostack = linklist_new();
    m->serialcounter = 0;
    m->savedserial = 0;
    m->replayed = nullptr;
    m->logrequest = qelem_new(m, as_method(&logrequest_task));
    m->undoing = m->redoing = 0;
    m->restoring = 0;
    if (!m->undostack || !m->redostack) {
        object_free(m);
        return nullptr;
    }
    return m;
}

// Defers the writing to the queue element, so the log is not written in the middle of an edit or a
// replay.
void undomanager_requestlog(undomanager *m) {
    if (m && m->logrequest) qelem_set(m->logrequest);
}

void undomanager_push(undomanager *m, undoable_command *t) {
    if (!m || !t) return;
    // Serials are not reused after an undo. With the counter at 3, undoing step 3 leaves 2 on top,
    // and a new edit gets 4, so it cannot be taken for the state numbered 3.
    t->serial = ++m->serialcounter;
    linklist_insertindex(m->undostack, t, 0);
    // The redo steps were recorded against the contents as they stood before this edit, so they no
    // longer apply.
    free_stack(m->redostack);
    undomanager_requestlog(m);
}

namespace {
long replay(undomanager *m, bool redo) {
    linklist *from = redo ? m->redostack : m->undostack;
    linklist *to = redo ? m->undostack : m->redostack;
    if (!m || linklist_getsize(from) < 1) return -1;
    auto *t = static_cast<undoable_command *>(linklist_getindex(from, 0));
    // Takes the transaction off its stack without freeing it; it goes onto the other stack below
    // with its serial unchanged. While its steps run it is on neither stack.
    linklist_chuckindex(from, 0);
    uint8_t &counter = redo ? m->redoing : m->undoing;
    // A nonzero counter makes undomanager_isreplaying answer true while the steps run. Counting,
    // and saving the previous replayed transaction, lets a nested replay end without clearing the
    // outer one's state.
    counter++;
    undoable_command *saved = m->replayed;
    m->replayed = t;
    run_steps(redo ? t->dolist : t->undolist);
    m->replayed = saved;
    counter--;
    linklist_insertindex(to, t, 0);
    undomanager_requestlog(m);
    return 0;
}
}  // namespace

long undomanager_undo(undomanager *m) { return m ? replay(m, false) : -1; }
long undomanager_redo(undomanager *m) { return m ? replay(m, true) : -1; }

// Moves the top transaction's steps into the one below, which keeps its own name. Steps are taken
// out of one list before entering the other, so each has a single owner throughout.
bool undomanager_mergetop(undomanager *m) {
    if (!m || linklist_getsize(m->undostack) < 2) return false;
    auto *later = static_cast<undoable_command *>(linklist_getindex(m->undostack, 0));
    auto *earlier = static_cast<undoable_command *>(linklist_getindex(m->undostack, 1));
    if (!later || !earlier) return false;
    // Redo runs the earlier steps, then the later; undo the later's reversal first.
    while (linklist_getsize(later->dolist) > 0) {
        void *step = linklist_getindex(later->dolist, 0);
        linklist_chuckindex(later->dolist, 0);
        linklist_append(earlier->dolist, step);
    }
    // The growing index keeps the later reversals in order ahead of the earlier ones. Earlier undo
    // list a and later undo list b, c become b, a and then b, c, a.
    for (long i = 0; linklist_getsize(later->undolist) > 0; ++i) {
        void *step = linklist_getindex(later->undolist, 0);
        linklist_chuckindex(later->undolist, 0);
        linklist_insertindex(earlier->undolist, step, i);
    }
    // The joined step takes the later serial, so the top serial number is the same before and
    // after the merge.
    earlier->serial = later->serial;
    linklist_chuckindex(m->undostack, 0);
    // Both lists of the later transaction are empty by now, so freeing it leaves the moved steps
    // alone.
    object_free(later);
    undomanager_requestlog(m);
    return true;
}

undoable_command *undomanager_top(undomanager *m, bool redo) {
    if (!m) return nullptr;
    linklist *l = redo ? m->redostack : m->undostack;
    return linklist_getsize(l) > 0 ? static_cast<undoable_command *>(linklist_getindex(l, 0)) : nullptr;
}

int64_t undomanager_topserialnumber(undomanager *m) {
    if (!m) return 0;
    undoable_command *t = undomanager_top(m, false);
    // With nothing left to undo the contents are at the state the history began from, which is
    // numbered by the saved serial: 0 in a new manager, or the number read by
    // undomanager_fromdictionary.
    return t ? t->serial : m->savedserial;
}

long undomanager_todictionary(undomanager *m, dictionary *d) {
    if (!m || !d) return -1;
    int64_t a = controller_patcher_savedserial(m->owner), b = undomanager_topserialnumber(m);
    // Only steps between the saved state and the present one are kept, lower bound excluded. Saved
    // at 5 with the top at 8 takes steps 6, 7 and 8; saved at 5 and undone to 3 takes 4 and 5 from
    // the redo stack.
    int64_t lo = a < b ? a : b, hi = a < b ? b : a;
    auto collect = [&](linklist *l) {
        std::vector<undoable_command *> out;
        for (void *item : list_items(l)) {
            auto *t = static_cast<undoable_command *>(item);
            if (t && t->serial > lo && t->serial <= hi) out.push_back(t);
        }
        return out;
    };
    std::vector<undoable_command *> u = collect(m->undostack), r = collect(m->redostack);
    // When no step lies in the range the answer is -1 and d is left as it was, including any undo
    // entry already in it.
    if (u.empty() && r.empty()) return -1;
    dictionary *ud = dictionary_new();
    if (!ud) return -1;
    dictionary_appendlong(ud, us().savedserialnumber, m->savedserial);
    if (!u.empty())
        if (atomarray *a = stack_toarray(u)) dictionary_appendatomarray(ud, us().undostack, a);
    if (!r.empty())
        if (atomarray *a = stack_toarray(r)) dictionary_appendatomarray(ud, us().redostack, a);
    // An earlier history under this key is removed first, so the new one takes its place.
    dictionary_deleteentry(d, us().undo);
    dictionary_appenddictionary(d, us().undo, ud);
    return 0;
}

// Replaces both stacks with the stored ones. Without a usable undo entry it answers -1 before
// touching anything, so the present history stays.
long undomanager_fromdictionary(undomanager *m, dictionary *d) {
    if (!m || !d) return -1;
    void *ud = nullptr;
    if (!dictionary_hasentry(d, us().undo) || dictionary_getdictionary(d, us().undo, &ud) != KIV_ERR_NONE || !ud)
        return -1;
    auto *u = static_cast<dictionary *>(ud);
    int64_t saved = 0;
    dictionary_getlong(u, us().savedserialnumber, &saved);
    m->serialcounter = saved;
    m->savedserial = saved;
    free_stack(m->undostack);
    free_stack(m->redostack);
    read_stack(m, u, us().undostack, m->undostack);
    read_stack(m, u, us().redostack, m->redostack);
    // New edits number on from the largest serial read: restarting at the
    // saved serial would give the next edit the number the file was saved at,
    // so the patcher would read as clean and its log would be deleted.
    for (linklist *l : {m->undostack, m->redostack})
        for (void *item : list_items(l))
            if (auto *t = static_cast<undoable_command *>(item); t && t->serial > m->serialcounter)
                m->serialcounter = t->serial;
    return 0;
}

}  // namespace kiv
