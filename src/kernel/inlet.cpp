// Inlets: the inlet class, making inlets on an object and keeping its inlet
// list together with the store that the list's first element carries, the
// inlet's messages with their integer and float conversions, the check of
// which outlets an inlet accepts, and the back-links to connected outlets.
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/outlet.h"
#include "kernel/systhread_internal.h"
#include "kiv/class.h"
#include "kiv/inlet.h"
#include "kiv/legacy.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

namespace kiv {

namespace {

// Interned once, so the code compares message names by pointer instead of by string.
struct InletSymbols {
    symbol *inlet, *fixfix, *checkin, *freelinesconnectedto, *hash_p, *hash_b, *nobox, *obex_container;
};
// The static is filled on the first call, which C++ makes safe between threads; later calls just
// return the same table.
const InletSymbols &isyms() {
    static const InletSymbols s = [] {
        InletSymbols k{};
        k.inlet = gensym("inlet");
        k.fixfix = gensym("fixfix");
        k.checkin = gensym("checkin");
        k.freelinesconnectedto = gensym("freelinesconnectedto");
        k.hash_p = gensym("#P");
        k.hash_b = gensym("#B");
        k.nobox = gensym("nobox");
        k.obex_container = gensym("obex_container");
        return k;
    }();
    return s;
}

using bang_fn = void *(*)(void *);
using int_fn = void *(*)(void *, int64_t);
using float_fn = void *(*)(void *, double);
using fixfix_fn = void *(*)(void *, int64_t, int64_t);
using checkin_fn = void *(*)(void *, symbol *);

// Gives an empty string for a null symbol or a symbol without a name, so the result can go
// straight to a %s.
const char *name_of(const symbol *s) { return s && s->name ? s->name : ""; }

// Float to integer, toward zero; NaN gives 0 and the ends saturate.
int64_t truncate_toward_zero(double f) {
    // Tested first because each comparison with NaN is false: it would fall through to the cast,
    // which is undefined for NaN.
    if (std::isnan(f)) return 0;
    // As a double this literal rounds up to 2^63, the first value that no longer fits. The next
    // double below it, 2^63 - 1024, still goes through the cast.
    if (f >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    // -2^63 is exact as a double and fits in the integer, so the equal case gives the same result
    // as the cast would.
    if (f <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    // By now the value is in range: 2.9 gives 2 and -2.9 gives -2.
    return int64_t(f);
}

atom long_atom(int64_t v) {
    atom a;
    a.tag = atomtype_long;
    a.value.l = v;
    return a;
}

// Holds the kernel's global critical section, under which the store's place
// in the inlet list is read and changed (taken inline: every inlet made takes it).
struct global_lock {
    // The section is kept in the member, so the destructor leaves the very one entered here.
    global_lock() : section(global_critical()) { os::critsec_enter(section); }
    ~global_lock() { os::critsec_exit(section); }
    os::critsec *const section;
    // A copy would leave the section a second time, so copying is ruled out.
    global_lock(const global_lock &) = delete;
    global_lock &operator=(const global_lock &) = delete;
};

// The cast checks nothing: owner must really have an inlet list in its header, which has_io_lists
// tells.
std::atomic_ref<void *> head_of(void *owner) {
    return std::atomic_ref<void *>(static_cast<object_header *>(owner)->inlets);
}

// Inlets are passed here cast to inlet_list_record, as placeholders are, so next and store must
// lie at the same offsets in both records.
std::atomic_ref<hashtab *> store_of(inlet_list_record *r) { return std::atomic_ref<hashtab *>(r->store); }

// ---- the class ----------------------------------------------------------------------------------

std::atomic<class_record *> g_inlet_class{nullptr};

// Inline where the list of an object being freed is walked (its address
// is the class's free function too).
[[gnu::always_inline]] inline void inlet_free_fn(void *x);
void *inlet_bang(void *x);
void *inlet_fixfix(void *x, int64_t a, int64_t b);
void *inlet_list(void *x, symbol *s, long argc, atom *argv);
void *inlet_anything(void *x, symbol *s, long argc, atom *argv);
void *inlet_checkin(void *x, symbol *type);

// The addmess calls name no class, so they depend on the begin and setup calls before them and on
// no other definition running in between. inlet_class holds the class definition lock around this
// for that reason.
class_record *define_inlet_class() {
    messlist_entry *list = nullptr;
    classdef_begin(nullptr, nullptr, 0, nullptr);
    classdef_setup(isyms().inlet, as_method(&inlet_free_fn), long(sizeof(inlet_record)), 1);
    addmess(as_method(&inlet_bang), "bang", 0);
    addmess(as_method(&inlet_int), "int", atomtype_long, 0);
    addmess(as_method(&inlet_float), "float", atomtype_float, 0);
    addmess(as_method(&inlet_fixfix), "fixfix", atomtype_long, atomtype_long, 0);
    addmess(as_method(&inlet_list), "list", atomtype_gimme, 0);
    addmess(as_method(&inlet_anything), "anything", atomtype_gimme, 0);
    addmess(as_method(&inlet_checkin), "checkin", atomtype_cant, 0);
    classdef_finish(&list);
    // A null result is not final: inlet_class finds no class on its next call and tries the
    // definition again.
    return list ? classdef_messlist_class(list) : nullptr;
}

// ---- calling the inlet's function ---------------------------------------------------------------

void call_bang(inlet_record *in) {
    // The call field says what to use: call_direct the function in fn, call_entry the copied
    // entry. With call_none neither branch runs and the message is dropped, here and in the other
    // call functions.
    if (in->call == call_direct)
        method_as<bang_fn>(in->fn)(in->target);
    else if (in->call == call_entry)
        typedmess_call(in->target, in->entry, in->entry->selector, 0, nullptr);
}

// v is already an integer here: inlet_float truncates before it calls this. The entry path wraps
// it in one atom because typedmess_call takes atoms.
void call_int(inlet_record *in, int64_t v) {
    if (in->call == call_direct) {
        method_as<int_fn>(in->fn)(in->target, v);
    } else if (in->call == call_entry) {
        atom a = long_atom(v);
        typedmess_call(in->target, in->entry, in->entry->selector, 1, &a);
    }
}

void call_float(inlet_record *in, double f) {
    if (in->call == call_direct) {
        method_as<float_fn>(in->fn)(in->target, f);
    } else if (in->call == call_entry) {
        atom a;
        a.tag = atomtype_float;
        a.value.f = f;
        typedmess_call(in->target, in->entry, in->entry->selector, 1, &a);
    }
}

// Both paths keep the order of the pair: a is the first argument or atom, b the second.
void call_fixfix(inlet_record *in, int64_t a, int64_t b) {
    if (in->call == call_direct) {
        method_as<fixfix_fn>(in->fn)(in->target, a, b);
    } else if (in->call == call_entry) {
        atom av[2] = {long_atom(a), long_atom(b)};
        typedmess_call(in->target, in->entry, in->entry->selector, 2, av);
    }
}

// Passes on the arriving selector s, where the other call functions send the selector of the
// entry. A method that takes any message can thus tell which one came.
void call_gimme(inlet_record *in, symbol *s, long argc, atom *argv) {
    if (in->call == call_direct)
        method_as<gimme_method>(in->fn)(in->target, s, argc, argv);
    else if (in->call == call_entry)
        typedmess_call(in->target, in->entry, s, argc, argv);
}

// The untyped inlet's forwarding of a list or any message: typedmess. An
// inlet pointed at nothing (a closed gate's) drops the message, as it does
// bang, int and float.
void forward_typed(void *target, symbol *s, long argc, atom *argv) {
    if (!target) return;
    if (messlist_entry *e = typedmess_lookup(target, s, false)) typedmess_call(target, e, s, argc, argv);
}

// ---- the inlet's messages -----------------------------------------------------------------------

void *inlet_bang(void *x) {
    auto *in = static_cast<inlet_record *>(x);
    symbol *t = in->type;
    // A bang has no conversion: an inlet typed int or float reports it as wrong, though these two
    // types accept each other's numbers.
    if (t == sym_bang)
        call_bang(in);
    else if (!t) {
        // A null type marks the untyped inlet, which leaves the choice of method to the target's
        // own messages.
        if (in->target) send_bang_to(in->target, sym_bang);
    } else
        object_error(in->owner, "inlet: bang: wrong message %s", name_of(t));
    return nullptr;
}

void *inlet_fixfix(void *x, int64_t a, int64_t b) {
    auto *in = static_cast<inlet_record *>(x);
    symbol *t = in->type;
    symbol *fixfix = isyms().fixfix;
    if (t == fixfix) {
        call_fixfix(in, a, b);
    } else if (!t) {
        if (!in->target) return nullptr;
        if (messlist_entry *e = getfn_entry(in->target, fixfix)) {
            // A method that takes exactly two integers is called with them directly; with another
            // shape the pair goes through atoms and the typed call.
            if (shape_of(e) == entry_shape::fixfix) {
                method_as<fixfix_fn>(e->fn)(in->target, a, b);
            } else {
                atom av[2] = {long_atom(a), long_atom(b)};
                typedmess_call(in->target, e, fixfix, 2, av);
            }
        }
    } else {
        // Errors are reported against the owner, the object the inlet belongs to, which need not
        // be the target.
        object_error(in->owner, "inlet: fixfix: wrong message or type %s", name_of(t));
    }
    return nullptr;
}

void *inlet_list(void *x, symbol *, long argc, atom *argv) {
    auto *in = static_cast<inlet_record *>(x);
    symbol *t = in->type;
    if (t == sym_list)
        call_gimme(in, sym_list, argc, argv);
    else if (!t)
        forward_typed(in->target, sym_list, argc, argv);
    else
        object_error(in->owner, "inlet: list: wrong message or type");
    return nullptr;
}

void *inlet_anything(void *x, symbol *s, long argc, atom *argv) {
    auto *in = static_cast<inlet_record *>(x);
    symbol *t = in->type;
    // The test for a type comes first so that a null selector cannot match the null type of an
    // untyped inlet.
    if (t && t == s)
        call_gimme(in, s, argc, argv);
    else if (!t)
        forward_typed(in->target, s, argc, argv);
    else
        object_error(in->owner, "inlet: wrong message or type");
    return nullptr;
}

// Null accepts a connection from an outlet of the type, non-null refuses it.
void *inlet_checkin(void *x, symbol *type) {
    auto *in = static_cast<inlet_record *>(x);
    // Just a non-null marker for the caller to test; it points at nothing and must not be read
    // through.
    void *const refuse = reinterpret_cast<void *>(intptr_t(1));
    symbol *t = in->type;
    if (t) {
        // Numbers convert both ways, so an int outlet may join a float inlet, and a list outlet
        // may join either. A bang outlet on an int inlet is refused.
        bool ok = type == t || (type == sym_int && t == sym_float) || (type == sym_float && t == sym_int) ||
                  (type == sym_list && (t == sym_int || t == sym_float));
        return ok ? nullptr : refuse;
    }
    void *target = in->target;
    // An untyped inlet leaves the decision to its target; with no live target to ask, the
    // connection is accepted.
    if (!target || !object_is_valid(target)) return nullptr;
    method checkin = egetfn(target, isyms().checkin);
    // A target without a checkin method, or with the do-nothing function in its place, accepts any
    // type.
    if (!checkin || checkin == as_method(&nullfn)) return nullptr;
    // The target's answer is returned unchanged, so its method must follow the same rule: null
    // accepts.
    return method_as<checkin_fn>(checkin)(target, type);
}

// ---- making inlets and keeping the list ---------------------------------------------------------

// With target_valid the caller has found target a valid object (it is the
// owner it checked): its method is looked up without checking it again.
KIV_HOT_PATH inlet_record *inlet_make(void *owner, void *target, symbol *type, symbol *sel, bool target_valid = false) {
    // Builds the record but links it nowhere: inlet_alloc, inlet_append and inlet_insert_after
    // each put it in the list at their own place.
    class_record *c = inlet_class();
    if (!c) return nullptr;
    auto *in = static_cast<inlet_record *>(object_alloc(c));
    if (!in) return nullptr;
    // These fields are filled before the method look-up, because a failure there frees the record
    // and the free function reads owner, connections, store and call.
    in->target = target;
    in->owner = owner;
    in->type = type;
    in->fn = as_method(&nullfn);
    in->next = nullptr;
    in->connections = nullptr;
    in->store = nullptr;
    in->call = call_none;
    // Without a selector, or when the target has no such method, call stays call_none. A typed
    // inlet then drops its messages, while an untyped one works through its target and needs no
    // function.
    if (sel) {
        if (messlist_entry *e = target_valid ? getfn_entry_valid(target, sel) : getfn_entry(target, sel)) {
            // Compares the method with the argument shape that the inlet's type implies, to choose
            // between a plain function call and the slower typed call.
            uint8_t call = call_kind_for(e, e->fn, shape_for_kind(type));
            if (call == call_entry) {
                // The entry is copied: the class's list may move when methods are added.
                auto *copy = static_cast<messlist_entry *>(sysmem_newptr(sizeof(messlist_entry)));
                // call is still call_none here, so the free function does not take entry for
                // memory to release.
                if (!copy) {
                    freeobject(in);
                    return nullptr;
                }
                *copy = *e;
                // The inlet owns the copy; inlet_free_fn releases it when call is call_entry.
                in->entry = copy;
            } else {
                in->fn = e->fn;
            }
            // Set last, once the function or entry it selects is in place.
            in->call = call;
        }
    }
    return in;
}

// The caller's name goes into the message, so the log shows which function was given the wrong
// owner.
bool owner_ok(void *owner, const char *caller) {
    if (has_io_lists(owner)) return true;
    post_bug("%s: %p: the owner has no inlet list", caller, owner);
    return false;
}

// True when r is an element of owner's inlet list.
bool in_list(void *owner, const void *r) {
    // Only addresses are compared; r itself is not read.
    for (auto *e = static_cast<inlet_list_record *>(head_of(owner).load(std::memory_order_acquire)); e; e = e->next)
        if (e == r) return true;
    return false;
}

// Moves the store an inlet carries to the element behind it, making a
// placeholder there when the inlet is the last one; the caller holds the
// global critical section.
void hand_on_store(inlet_record *in) {
    hashtab *store = store_of(reinterpret_cast<inlet_list_record *>(in)).load(std::memory_order_acquire);
    // The usual case for an inlet further down the list, since the store sits on the first
    // element.
    if (!store) return;
    if (!in->next) {
        // The placeholder is a list element whose purpose is to carry the store, so the owner
        // keeps its store after losing its last inlet.
        void *placeholder = object_new(isyms().nobox, isyms().obex_container, in->owner);
        if (!placeholder) return;  // the store goes with the inlet
        in->next = static_cast<inlet_record *>(placeholder);
    }
    auto *next = reinterpret_cast<inlet_list_record *>(in->next);
    // The store is set on the next element before it is cleared here, so at no moment is it in
    // neither record. Clearing it keeps the free of this inlet from finding a store to hand on
    // again.
    store_of(next).store(store, std::memory_order_release);
    store_of(reinterpret_cast<inlet_list_record *>(in)).store(nullptr, std::memory_order_release);
}

void delete_patchcords(void *owner, void *in) {
    if (!owner || !object_is_valid(owner)) return;
    void *patcher = nullptr;
    void *box = nullptr;
    object_obex_lookup(owner, isyms().hash_p, &patcher);
    object_obex_lookup(owner, isyms().hash_b, &box);
    // The patcher and the box both come from the owner's store; an owner that lacks either gets no
    // message.
    if (patcher && box) object_method(patcher, isyms().freelinesconnectedto, box, 0, in);
}

// The inlet class's free function. Outlets still connected are disconnected
// first, so that none goes on sending into a freed inlet.
[[gnu::always_inline]] inline void inlet_free_fn(void *x) {
    auto *in = static_cast<inlet_record *>(x);
    // Once the copy is released, call becomes call_none, so a message that arrives during the
    // disconnecting below is dropped instead of reaching freed memory.
    if (in->call == call_entry) {
        sysmem_freeptr(in->entry);
        in->fn = as_method(&nullfn);
        in->call = call_none;
    }
    while (connection_record *b = in->connections) {
        void *outlet = b->function;
        // The recorded object is asked to disconnect only while it is still an outlet; otherwise
        // just the back-link below is dropped.
        if (is_outlet(outlet)) outlet_rm(outlet, in);
        // outlet_rm may already have removed the link, for instance through
        // inlet_notify_disconnect. If it is still first, it is dropped here, so the loop moves on
        // in either case.
        if (in->connections == b) {
            in->connections = b->next;
            freeobject(b);
        }
    }
    void *owner = in->owner;
    // An inlet made without an owner is in no list, so nothing is left to unlink.
    if (!owner || !has_io_lists(owner)) return;
    auto unlink = [owner, in] {
        // Walks the pointers that lead to elements, so the first needs no special case. With A
        // then B in the list, removing A writes B into the owner's header, and removing B writes
        // B's next into A.
        auto **at = reinterpret_cast<inlet_list_record **>(&static_cast<object_header *>(owner)->inlets);
        for (; *at; at = &(*at)->next) {
            if (*at == reinterpret_cast<inlet_list_record *>(in)) {
                std::atomic_ref<inlet_list_record *>(*at).store(reinterpret_cast<inlet_list_record *>(in->next),
                                                                std::memory_order_release);
                // Cleared only after the element before it points past this one, which keeps the
                // rest of the list reachable.
                in->next = nullptr;
                return true;
            }
        }
        return false;
    };
    if (owner == t_io_owner_being_freed &&
        !store_of(reinterpret_cast<inlet_list_record *>(in)).load(std::memory_order_acquire)) {
        // The owner is being freed by this thread, which alone changes its
        // lists from now on, and the inlet carries no store to hand on: the
        // unlink is one release store that lock-free readers see whole.
        if (unlink()) return;
    } else {
        global_lock lock;
        // A store still carried moves on: the owner keeps it.
        hand_on_store(in);
        if (unlink()) return;
    }
    // Reached when the owner's list does not contain the inlet; the list is left as it was.
    post_bug("inlet: %s: didn't find it", name_of(object_classname(owner)));
}

}  // namespace

// ---- kinds of record ----------------------------------------------------------------------------

class_record *inlet_class() {
    if (class_record *c = g_inlet_class.load(std::memory_order_acquire)) return c;
    // The lock is shared with the outlet class, so the two definitions cannot mix their classdef
    // calls.
    std::lock_guard<std::mutex> guard(outlet_classdef_lock());
    // Checked again because another thread may have defined the class while this one waited for
    // the lock.
    if (class_record *c = g_inlet_class.load(std::memory_order_acquire)) return c;
    class_record *c = define_inlet_class();
    // The release store pairs with the acquire loads, so a thread that sees the pointer also sees
    // the finished class.
    g_inlet_class.store(c, std::memory_order_release);
    return c;
}

// Does not define the class: until a first inlet has been asked for, the class is null and the
// answer is false.
bool is_inlet(const void *x) {
    class_record *c = g_inlet_class.load(std::memory_order_acquire);
    return x && c && object_is_valid(x) && registry_class_of(x) == c;
}

inlet_record *inlet_list_first(void *x) {
    void *head = head_of(x).load(std::memory_order_acquire);
    // A placeholder is no inlet, so a list that starts with one counts as empty here.
    if (!head || is_obex_container(head)) return nullptr;
    return static_cast<inlet_record *>(head);
}

// ---- the inlet's int and float handling ---------------------------------------------------------

void *inlet_int(void *x, int64_t v) {
    auto *in = static_cast<inlet_record *>(x);
    symbol *t = in->type;
    // The type decides the conversion: 3 at a float inlet arrives as 3.0. Beyond 2^53 the double
    // may round, so 9007199254740993 arrives as 9007199254740992.
    if (t == sym_int)
        call_int(in, v);
    else if (t == sym_float)
        call_float(in, double(v));
    else if (!t) {
        if (in->target) send_int_to(in->target, sym_int, v);
    } else
        object_error(in->owner, "inlet: int: wrong message or type %s", name_of(t));
    return nullptr;
}

// The mirror of inlet_int: at an int inlet 2.7 arrives as 2 and NaN as 0, while an untyped inlet
// passes the float on unconverted.
void *inlet_float(void *x, double f) {
    auto *in = static_cast<inlet_record *>(x);
    symbol *t = in->type;
    if (t == sym_float)
        call_float(in, f);
    else if (t == sym_int)
        call_int(in, truncate_toward_zero(f));
    else if (!t) {
        if (in->target) send_float_to(in->target, sym_float, f);
    } else
        object_error(in->owner, "inlet: float: wrong message or type %s", name_of(t));
    return nullptr;
}

// ---- back-links ---------------------------------------------------------------------------------

void inlet_notify_connect(inlet_record *in, void *outlet, connection_record *c) {
    if (!is_outlet(outlet)) {
        error("inlet: can only be connected to outlets");
        return;
    }
    // An outlet has one back-link per inlet at most; a second one for the same outlet is reported
    // and not added.
    for (connection_record *b = in->connections; b; b = b->next) {
        if (b->function == outlet) {
            post_bug("inlet_notify: already in table");
            return;
        }
    }
    // Receives the present first link as the one to follow, and the new record then becomes the
    // head.
    connection_record *b = connection_record_new(in->connections);
    if (!b) return;
    // In a back-link, destination holds the connection record passed in and function holds the
    // outlet. The searches here and the free function go by function.
    b->destination = c;
    b->function = outlet;
    in->connections = b;
}

void inlet_notify_disconnect(inlet_record *in, void *outlet) {
    for (connection_record *b = in->connections; b; b = b->next) {
        if (b->function == outlet) {
            if (in->connections == b) in->connections = b->next;
            freeobject(b);
            return;
        }
    }
    // The remaining links are printed as well, to show what the inlet was connected to.
    post_bug("disconnect: not in inlet");
    inlet_dump(in);
}

void inlet_dump(inlet_record *in) {
    post("inlet:");
    for (connection_record *b = in->connections; b; b = b->next) {
        post("%s", " ");
        post("%s", name_of(object_classname(b->function)));
    }
}

KIV_HOT_PATH void inlets_free_all(void *x) {
    if (!has_io_lists(x)) return;
    std::atomic_ref<void *> head = head_of(x);
    // The head is read anew on each pass because an element takes itself out of the list when
    // freed: with A then B, freeing A leaves B as the head.
    while (void *r = head.load(std::memory_order_acquire)) {
        std::atomic<uint64_t> *word = object_valid_word(r);
        if (!word) {  // not an element any more: nothing to walk
            head.store(nullptr, std::memory_order_release);
            break;
        }
        // An inlet (most elements) is freed by its own free function directly.
        class_record *c = registry_class_of(r);
        if (c && c == g_inlet_class.load(std::memory_order_relaxed))
            free_kernel_record_valid(r, c, inlet_free_fn, word);
        else
            freeobject_valid(r);
        // Without this test an element that stayed in the list would be freed again on the next
        // pass. Only the address is compared, since r may already be freed.
        if (head.load(std::memory_order_acquire) == r) {  // it did not leave the list: give up the rest
            head.store(nullptr, std::memory_order_release);
            break;
        }
    }
}

}  // namespace kiv

using namespace kiv;

namespace {
// An unchecked cast, for pointers that is_inlet has already accepted.
inlet_record *as_inlet(void *x) { return static_cast<inlet_record *>(x); }
}  // namespace

// ---- making inlets ------------------------------------------------------------------------------

KIV_HOT_PATH void *inlet_alloc(void *owner, void *target, symbol *type, symbol *sel) {
    // An owner is optional here, unlike in inlet_append; one that is given must have an inlet
    // list.
    if (owner && !owner_ok(owner, "inlet_alloc")) return nullptr;
    // The target counts as already checked only when it is the owner itself, which has just passed
    // owner_ok.
    inlet_record *in = inlet_make(owner, target, type, sel, owner && target == owner);
    // Without an owner the inlet is returned unlinked and belongs to the caller.
    if (!in || !owner) return in;
    void *placeholder = nullptr;
    {
        global_lock lock;
        auto *head = static_cast<inlet_list_record *>(head_of(owner).load(std::memory_order_acquire));
        if (head) {
            // The store must stay on the first element, so it moves from the old head to the inlet
            // about to take its place.
            if (hashtab *store = store_of(head).load(std::memory_order_acquire)) {
                store_of(reinterpret_cast<inlet_list_record *>(in)).store(store, std::memory_order_release);
                store_of(head).store(nullptr, std::memory_order_release);
            }
            // A placeholder is no longer needed once a real inlet carries the store, so the new
            // inlet is linked to what follows it.
            if (is_obex_container(head)) {
                placeholder = head;
                head = head->next;
            }
        }
        // next is set before the inlet becomes the head, so a lock-free reader finds a complete
        // list. Each new inlet goes in front: making a and then b gives b, a.
        in->next = reinterpret_cast<inlet_record *>(head);
        head_of(owner).store(in, std::memory_order_release);
    }
    // Freed after the lock is released, when it is out of the list and its store pointer is null,
    // so the store is not lost with it.
    if (placeholder) freeobject(placeholder);
    return in;
}

void *inlet_append(void *owner, void *target, symbol *type, symbol *sel) {
    if (!owner_ok(owner, "inlet_append")) return nullptr;
    inlet_record *in = inlet_make(owner, target, type, sel, target == owner);
    if (!in) return nullptr;
    void *placeholder = nullptr;
    {
        global_lock lock;
        auto *head = static_cast<inlet_list_record *>(head_of(owner).load(std::memory_order_acquire));
        if (head && is_obex_container(head)) {
            // With only a placeholder in the list the new inlet becomes the first element, so it
            // takes over the store.
            store_of(reinterpret_cast<inlet_list_record *>(in))
                .store(store_of(head).exchange(nullptr, std::memory_order_acq_rel), std::memory_order_release);
            // The placeholder stands alone; should elements follow it, they
            // are kept rather than lost.
            if (head->next)
                error("%s: inlet obex_container should be only inlet, but is not", name_of(object_classname(owner)));
            placeholder = head;
            head_of(owner).store(head->next, std::memory_order_release);
        }
        // Ends at the empty pointer after the last element, or at the owner's own head pointer
        // when the list is empty.
        auto **at = reinterpret_cast<inlet_list_record **>(&static_cast<object_header *>(owner)->inlets);
        while (*at) at = &(*at)->next;
        // Inlets appended this way keep the order in which they are made: a and then b gives a, b.
        std::atomic_ref<inlet_list_record *>(*at).store(reinterpret_cast<inlet_list_record *>(in),
                                                        std::memory_order_release);
    }
    if (placeholder) freeobject(placeholder);
    return in;
}

void *inlet_insert_after(void *owner, void *target, symbol *type, symbol *sel, void *previous) {
    // No previous inlet means the front of the list, where inlet_alloc also takes care of the
    // store.
    if (!previous) return inlet_alloc(owner, target, type, sel);
    if (!owner_ok(owner, "inlet_insert_after")) return nullptr;
    // Being an inlet is not enough: one from another object would put the new inlet into that
    // object's list.
    if (!is_inlet(previous) || !in_list(owner, previous)) {
        post_bug("inlet_insert_after: the previous inlet is not one of the owner's");
        return nullptr;
    }
    inlet_record *in = inlet_make(owner, target, type, sel, target == owner);
    if (!in) return nullptr;
    // The store needs no move here: the new inlet goes behind an existing one, so the first
    // element stays the same.
    global_lock lock;
    in->next = as_inlet(previous)->next;
    std::atomic_ref<inlet_record *>(as_inlet(previous)->next).store(in, std::memory_order_release);
    return in;
}

// One symbol serves as both type and selector, so "bang" makes a bang inlet that calls the owner's
// bang method. A null msg makes an untyped inlet that forwards to the owner.
void *inlet_new(void *owner, const char *msg) {
    symbol *s = msg ? gensym(msg) : nullptr;
    return inlet_alloc(owner, owner, s, s);
}

namespace {

// The selectors of numbered inlets, "in1" to "in9" and "ft1" to "ft9",
// interned once: an object with such an inlet is made without a name look-up.
struct NumberedSelectors {
    // Indexed by inlet number, 1 to 9; element 0 stays null and is not used.
    symbol *in[10];
    symbol *ft[10];
};
const NumberedSelectors &numbered_selectors() {
    static const NumberedSelectors s = [] {
        NumberedSelectors k{};
        for (int n = 1; n <= 9; n++) {
            // Room for two letters, one digit and the end mark: n = 3 gives "in3". A two-digit
            // number would not fit this scheme.
            char in[4] = {'i', 'n', char('0' + n), 0};
            char ft[4] = {'f', 't', char('0' + n), 0};
            k.in[n] = gensym(in);
            k.ft[n] = gensym(ft);
        }
        return k;
    }();
    return s;
}

void *numbered_inlet(void *owner, short n, bool is_float) {
    // The range check also guards the selector arrays, which have ten elements.
    if (n < 1 || n > 9) {
        post("- external object error:");
        post("inlet %ld out of range", long(n));
        return nullptr;
    }
    const NumberedSelectors &sel = numbered_selectors();
    // Number 2 gives type int with method "in2", or type float with method "ft2"; in both cases
    // the owner is the target.
    return is_float ? inlet_alloc(owner, owner, sym_float, sel.ft[n]) : inlet_alloc(owner, owner, sym_int, sel.in[n]);
}

}  // namespace

void *intin(void *owner, short n) { return numbered_inlet(owner, n, false); }
void *floatin(void *owner, short n) { return numbered_inlet(owner, n, true); }

// Here msg is the type the inlet accepts and sel the target's method to call, so "int" with "in1"
// sends integers to in1. Without sel, a typed inlet calls nothing.
void *inlet4(void *owner, void *target, const char *msg, const char *sel) {
    return inlet_alloc(owner, target, msg ? gensym(msg) : nullptr, sel ? gensym(sel) : nullptr);
}

void inlet_delete(void *x) {
    if (!is_inlet(x)) return;
    inlet_record *in = as_inlet(x);
    // Done while the inlet is still whole and in the list, since the patcher is handed the inlet
    // itself.
    delete_patchcords(in->owner, in);
    if (in->owner && has_io_lists(in->owner)) {
        global_lock lock;
        hand_on_store(in);
    }
    // Called after the lock's scope has ended; the free function enters the section itself when it
    // needs it.
    freeobject(in);
}

// ---- queries ------------------------------------------------------------------------------------

void *inlet_nth(void *x, long n) {
    if (n < 0 || !x || !object_is_valid(x)) return nullptr;
    // An object without an inlet list has just its own inlet, number 0.
    if (!has_io_lists(x)) return n == 0 ? x : nullptr;
    void *head = head_of(x).load(std::memory_order_acquire);
    // A placeholder at the head gives null even for n = 0, in line with inlet_count, which then
    // returns 0.
    if (head && is_obex_container(head)) return nullptr;
    if (n == 0) return x;
    auto *in = static_cast<inlet_list_record *>(head);
    // Number 1 is the first list element, so n = 2 takes one step. A number past the end runs into
    // null and returns it.
    for (; in && n > 1; n--) in = in->next;
    return in;
}

long inlet_count(void *x) {
    if (!x || !object_is_valid(x)) return 0;
    class_record *c = registry_class_of(x);
    // The object itself counts as its leftmost inlet unless its class says otherwise: two listed
    // inlets give 3, or 2 with noinlet set.
    long n = c && c->noinlet ? 0 : 1;
    if (!has_io_lists(x)) return n;
    void *head = head_of(x).load(std::memory_order_acquire);
    if (head && is_obex_container(head)) return 0;
    for (auto *in = static_cast<inlet_list_record *>(head); in; in = in->next) n++;
    return n;
}

// Changes only the target. The function or entry chosen when the inlet was made stays, so for a
// typed inlet the new target must suit that same method.
void inlet_to(void *x, void *target) {
    if (!is_inlet(x)) return;
    as_inlet(x)->target = target;
}

void object_float_to_int(void *x, double f) {
    if (!x || !object_is_valid(x)) return;
    messlist_entry *e = object_mess_valid(x, sym_int);
    // The selector is compared because the entry found might answer for another message; only a
    // real int method is given the converted number.
    if (!e || !e->fn || e->selector != sym_int) return;
    entry_call_int(x, e, sym_int, truncate_toward_zero(f));
}
