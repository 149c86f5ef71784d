// Objects: allocation and freeing, creation by class name, identity and
// validity, cloning, and the hooks through which an object's life reaches
// per-object storage, registration, attributes, clocks, inlets and outlets.
#include <cstdarg>
#include <cstring>
#include <new>

#include "kernel/class_internal.h"
#include "kernel/eventcontext_internal.h"
#include "kernel/kernel.h"
#include "kernel/legacy.h"
#include "kernel/obex.h"
#include "kernel/outlet.h"
#include "kernel/registration.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kernel/sysmem_internal.h"

namespace kiv {

void *g_object_maker = nullptr;
void *g_newest_object = nullptr;
std::atomic<bool> g_objects_ready{false};
std::atomic<bool> g_box_creation_flag{false};
std::atomic<int32_t> g_freeobject_count{0};
std::atomic<int32_t> g_super_constructions{0};

messlist_entry entry_nonmethod{};
messlist_entry entry_free{};
messlist_entry entry_attr_getdump{};
messlist_entry entry_attr_setvalueof{};

namespace {

// ---- hook defaults: nothing done, failure answered ----------------------------------
kiv_err obex_store_none(void *, symbol *, void *) { return KIV_ERR_GENERIC; }
kiv_err obex_lookup_none(void *, symbol *, void **value) {
    if (value) *value = nullptr;
    return KIV_ERR_GENERIC;
}
kiv_err retain_none(void *) { return KIV_ERR_GENERIC; }
bool refcount_drop_none(void *) { return false; }
void obex_free_none(void *) {}
messlist_entry *instance_entry_none(void *, symbol *) { return nullptr; }
messlist_entry *instance_typedwrapper_none(void *, symbol *) { return nullptr; }
kiv_err unregister_none(void *) { return KIV_ERR_NONE; }
void *registered_by_fullname_none(symbol *, symbol **name) {
    if (name) *name = nullptr;
    return nullptr;
}
void *attr_for_message_none(void *, symbol *, bool *) { return nullptr; }
long attr_usercan_none(void *, void *, bool) { return 0; }
method attr_method_none(void *, symbol *, void **attr, bool *isget) {
    if (attr) *attr = nullptr;
    if (isget) *isget = false;
    return nullptr;
}
void class_attributes_register_none(class_record *, bool) {}
void method_sticky_apply_none(void *, hashtab *) {}
void method_overridden_none(void *, void *) {}
kiv_err class_dumpout_wrap_none(class_record *) { return KIV_ERR_GENERIC; }
kiv_err class_buildprototype_none(class_record *) { return KIV_ERR_GENERIC; }
struct dictionary *class_cloneprototype_none(class_record *) { return nullptr; }
void clone_instance_attributes_none(void *, void *) {}
class_record *construction_subclass_none(class_record *) { return nullptr; }
void *free_lock_none(void *) { return nullptr; }
void free_unlock_none(void *) {}
void object_step_none(void *) {}
bool classdef_current_none(symbol **filename, short *path) {
    if (filename) *filename = nullptr;
    if (path) *path = 0;
    return false;
}
struct dictionary *dictionary_fromnewargs_none(void *, class_record *, long, atom *, long, char *owned) {
    if (owned) *owned = 0;
    return nullptr;
}

ObjectHooks default_hooks() {
    ObjectHooks h{};
    h.obex_store = obex_store_none;
    h.obex_lookup = obex_lookup_none;
    h.retain = retain_none;
    h.refcount_drop = refcount_drop_none;
    h.obex_free = obex_free_none;
    h.instance_entry = instance_entry_none;
    h.instance_typedwrapper = instance_typedwrapper_none;
    h.unregister = unregister_none;
    h.registered_by_fullname = registered_by_fullname_none;
    h.attr_for_message = attr_for_message_none;
    h.attr_usercan = attr_usercan_none;
    h.attr_method = attr_method_none;
    h.class_attributes_register = class_attributes_register_none;
    h.method_sticky_apply = method_sticky_apply_none;
    h.method_overridden = method_overridden_none;
    h.class_dumpout_wrap = class_dumpout_wrap_none;
    h.class_buildprototype = class_buildprototype_none;
    h.class_cloneprototype = class_cloneprototype_none;
    h.clone_instance_attributes = clone_instance_attributes_none;
    h.construction_subclass = construction_subclass_none;
    h.free_lock = free_lock_none;
    h.free_unlock = free_unlock_none;
    h.purge_clocks = object_step_none;
    h.purge_deferred = object_step_none;
    h.free_owned_scheduler = object_step_none;
    h.free_outlets = object_step_none;
    h.free_inlets = object_step_none;
    h.eventcontext_forget = object_step_none;
    h.classdef_current = classdef_current_none;
    h.dictionary_fromnewargs = dictionary_fromnewargs_none;
    return h;
}

ObjectHooks g_hooks = default_hooks();

// Whether the hooks of the free steps are all the kernel's own, as the last
// free found them; object_hooks_edit sets it back to unknown.
enum : uint8_t { free_steps_unknown, free_steps_kernel, free_steps_other };
std::atomic<uint8_t> g_free_steps_state{free_steps_unknown};

size_t header_size(const class_record *c) {
    return c->headeronly ? KIV_HEADER_SHORT_SIZE : KIV_HEADER_FULL_SIZE;
}

// The class a valid object's free functions and steps come from: its registry
// class, or null for objects made elsewhere.
class_record *class_of_valid(void *x) { return registry_class_of(x); }

}  // namespace

const ObjectHooks &object_hooks() { return g_hooks; }
ObjectHooks &object_hooks_edit() {
    g_free_steps_state.store(free_steps_unknown, std::memory_order_relaxed);
    return g_hooks;
}
void object_hooks_reset() { object_hooks_edit() = default_hooks(); }

void fixed_entries_init() {
    class_symbols_init();
    entry_nonmethod.selector = csym.nonmethod;
    entry_nonmethod.fn = method_false_fn();
    entry_free.selector = csym.free;
    entry_free.fn = as_method(&object_free);
    entry_attr_getdump.selector = csym.attr_getdump;
    entry_attr_getdump.types[0] = atomtype_gimme;
    entry_attr_setvalueof.selector = csym.attr_setvalueof;
    entry_attr_setvalueof.types[0] = atomtype_gimme;
    // The attribute layer installs object_attr_getdump and object_attr_setvalueof
    // as their functions; until then they have none and dispatch calls nothing.
}

void *object_sendbox(void *x, symbol *, long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym || !argv[0].value.s || argv[0].value.s == sym_empty)
        return reinterpret_cast<void *>(intptr_t(-1));
    void *box = nullptr;
    if (object_hooks().obex_lookup(x, csym.hash_b, &box) != KIV_ERR_NONE || !box)
        return reinterpret_cast<void *>(intptr_t(-1));
    return reinterpret_cast<void *>(intptr_t(object_method_typed(box, argv[0].value.s, argc - 1, argv + 1, nullptr)));
}

}  // namespace kiv

using namespace kiv;

// ---- allocation -----------------------------------------------------------------------

namespace {

// object_alloc with room for extra bytes after the class's own size when
// extra is not 0: *trailing then points at that room (not zeroed). Null, with
// nothing made, when the class would be replaced by a subclass under
// construction.
// Inline in both callers, so that object_alloc carries no test of the room.
[[gnu::always_inline]] inline void *object_alloc_imp(class_record *c, size_t extra, void **trailing) {
    if (trailing) *trailing = nullptr;
    if (!c || !c->messlist) return nullptr;
    class_symbols_init();
    bool superconstruct = false;
    // The kernel's own hook can answer only while a super-construction is under way.
    const ObjectHooks &hooks = object_hooks();
    if (hooks.construction_subclass != construction_subclass ||
        g_super_constructions.load(std::memory_order_relaxed) != 0) {
        if (class_record *sub = hooks.construction_subclass(c)) {
            c = sub;
            superconstruct = true;
        }
    }
    // Room after a subclass's fields is not asked for: the caller makes the
    // object the ordinary way.
    if (extra && superconstruct) return nullptr;
    size_t head = header_size(c);
    size_t size = c->size > int64_t(head) ? size_t(c->size) : head;
    bool zero = superconstruct || !(c->flags & CLASS_FLAG_NOZERO);
    // The object's own bytes are cleared unless the class says not to; the
    // room after them is the caller's to fill.
    if (!trailing) extra = 0;
    void *x = block_alloc_front_cleared_inline(size + extra, zero ? size : 0);
    if (!x) return nullptr;
    if (extra) *trailing = static_cast<char *>(x) + size;
    auto *h = static_cast<object_header *>(x);
    h->messlist = c->messlist + 1;
    h->magic = KIV_OBJECT_MAGIC;
    if (!c->headeronly) {
        h->inlets = nullptr;
        h->outlets = nullptr;
    }

    if (!g_objects_started.load(std::memory_order_acquire)) {
        cpost("trying to do this too early");
        return x;
    }
    if (!c->headeronly || c->obexoffset > 0) {
        // A store kept in a field is made when first asked for (most objects
        // never store anything): until then the field is empty.
        if (!zero && c->obexoffset > 0 && obex_field_usable(c))
            std::atomic_ref<hashtab *>(*reinterpret_cast<hashtab **>(static_cast<char *>(x) + c->obexoffset))
                .store(nullptr, std::memory_order_relaxed);
        if (c->flags & CLASS_FLAG_BOX) {
            // An interface object is a box: it sets its patcher itself and
            // implies its "#P" from then on (obex_implied_slots_hook), so it
            // needs no store for it.
            if (!(c->flags & CLASS_FLAG_UI)) object_hooks().obex_store(x, csym.hash_p, csym.hash_p->thing);
            if (g_box_creation_flag.load(std::memory_order_relaxed) && !(c->flags & CLASS_FLAG_UI))
                object_hooks().obex_store(x, csym.hash_b, csym.hash_b->thing);
            g_box_creation_flag.store(false, std::memory_order_relaxed);
        }
        if (c->flags & CLASS_FLAG_PARAMETER) services().parameters.object_parameter_init_flags(x, -1, 0);
    }
    return x;
}

}  // namespace

KIV_HOT_PATH void *object_alloc(class_record *c) { return object_alloc_imp(c, 0, nullptr); }

namespace kiv {
void *object_alloc_trailing(class_record *c, size_t extra, void **trailing) {
    return object_alloc_imp(c, extra, trailing);
}
}  // namespace kiv

void object_clearfields(void *x) {
    if (!object_is_valid(x)) return;
    class_record *c = class_of_valid(x);
    if (!c) return;
    size_t head = header_size(c);
    if (c->size > int64_t(head)) std::memset(static_cast<char *>(x) + head, 0, size_t(c->size) - head);
}

void *object_zero(void *) { return nullptr; }

// ---- creation by class name -----------------------------------------------------------------

void *object_new_imp(symbol *name_space, symbol *classname, void *p1, void *p2, void *p3, void *p4, void *p5,
                     void *p6, void *p7, void *p8) {
    class_record *c = class_findbyname(name_space, classname);
    if (!c || !c->constructor || !c->constructor->fn) return nullptr;
    using ctor8 = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *);
    return method_as<ctor8>(c->constructor->fn)(p1, p2, p3, p4, p5, p6, p7, p8);
}

void *(object_new)(symbol *name_space, symbol *classname, ...) {
    va_list ap;
    va_start(ap, classname);
    void *p[8];
    for (auto &v : p) v = va_arg(ap, void *);
    va_end(ap);
    return object_new_imp(name_space, classname, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]);
}

void *object_new_typed(symbol *name_space, symbol *classname, long argc, atom *argv) {
    return object_new_typed_ex(name_space, classname, argc, argv, 0);
}

void *object_new_typed_ex(symbol *name_space, symbol *classname, long argc, atom *argv, long flags) {
    class_record *c = class_findbyname(name_space, classname);
    if (!c || !c->constructor) return nullptr;
    messlist_entry *e = c->constructor;
    if (e->types[0] == atomtype_cant)
        if (messlist_entry *w = class_typedwrapper_get(c, csym.newsel)) e = w;
    if (!e->fn) return nullptr;
    if (argc < 0 || !argv) argc = 0;

    if (!(c->flags & CLASS_FLAG_NEWDICTIONARY)) return typedmess_call_maker(e, c->name, argc, argv);

    char owned = 0;
    struct dictionary *d =
        object_hooks().dictionary_fromnewargs(csym.hash_p->thing, c, argc, argv, flags, &owned);
    if (!d) return nullptr;
    bool ui = (c->flags & CLASS_FLAG_UI) != 0;
    void *previous = csym.hash_d->thing;
    if (ui) csym.hash_d->thing = d;
    atom a{};
    atom_setobj(&a, d);
    void *x = typedmess_call_maker(e, c->name, 1, &a);
    if (ui) csym.hash_d->thing = previous;
    if (owned) object_free(d);
    return x;
}

struct dictionary *object_dictionaryarg(long argc, atom *argv) {
    if (argc <= 0 || !argv || argv[0].tag != atomtype_obj || !atomisdictionary(argv)) return nullptr;
    // atomisdictionary has found a live object of the dictionary class.
    return static_cast<struct dictionary *>(argv[0].value.o);
}

struct dictionary *object_dictionary_fromnewargs(void *patcher, class_record *c, long argc, atom *argv, long flags,
                                                 char *owned) {
    if (owned) *owned = 0;
    if (!c) return nullptr;
    return object_hooks().dictionary_fromnewargs(patcher, c, argc, argv, flags, owned);
}

// ---- freeing ------------------------------------------------------------------------------

namespace {

// The free function of the object's class, then each superclass's. A subclass
// without a free function of its own took over its superclass's: that one runs once.
void run_free_functions(void *x, class_record *c) {
    method ran = nullptr;
    for (class_record *k = c; k; k = k->superclass) {
        if (k->freefun && k->freefun != ran) method_as<void (*)(void *)>(k->freefun)(x);
        ran = k->freefun;
    }
}

// ---- the count of objects being freed ------------------------------------------------
// Each thread counts its own frees in a counter of its own, so that a free
// costs no locked instruction; a read adds up every thread's counter and the
// shared one. Counters are never freed: a thread that ends gives its counter
// back for the next new thread (its count is 0 then, as a thread ends outside
// any free). A thread without a counter (none could be made, or its counter
// was already given back while it ends) counts in the shared atomic.
struct FreeingCounter {
    std::atomic<int32_t> count{0};
    std::atomic<bool> taken{true};
    FreeingCounter *next = nullptr;
};
std::atomic<FreeingCounter *> g_freeing_counters{nullptr};
thread_local FreeingCounter *t_freeing = nullptr;
thread_local bool t_freeing_ended = false;

FreeingCounter *freeing_counter_claim() {
    for (FreeingCounter *c = g_freeing_counters.load(std::memory_order_acquire); c; c = c->next) {
        bool expected = false;
        if (c->taken.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) return c;
    }
    auto *c = new (std::nothrow) FreeingCounter;
    if (!c) return nullptr;
    FreeingCounter *head = g_freeing_counters.load(std::memory_order_relaxed);
    do {
        c->next = head;
    } while (!g_freeing_counters.compare_exchange_weak(head, c, std::memory_order_release, std::memory_order_relaxed));
    return c;
}

struct FreeingCounterRelease {
    FreeingCounter *counter = nullptr;
    ~FreeingCounterRelease() {
        t_freeing = nullptr;
        t_freeing_ended = true;
        if (counter) counter->taken.store(false, std::memory_order_release);
    }
};

[[gnu::noinline]] FreeingCounter *freeing_counter_register() {
    if (t_freeing_ended) return nullptr;
    static thread_local FreeingCounterRelease release;
    FreeingCounter *c = freeing_counter_claim();
    release.counter = c;
    t_freeing = c;
    return c;
}

// The calling thread's counter, or null to count in the shared atomic.
inline FreeingCounter *freeing_counter() {
    FreeingCounter *c = t_freeing;
    return c ? c : freeing_counter_register();
}

// Only the owning thread writes its counter: a plain load and store suffice.
inline void freeing_add(FreeingCounter *c, int32_t d) {
    if (c)
        c->count.store(c->count.load(std::memory_order_relaxed) + d, std::memory_order_relaxed);
    else
        g_freeobject_count.fetch_add(d, std::memory_order_relaxed);
}

// Whether every hook of the free steps is the kernel's own, so that a free
// skips each step's own comparison. Found once after each change of the hooks.
[[gnu::noinline]] bool free_steps_own_find() {
    const ObjectHooks &h = g_hooks;
    const bool own = h.refcount_drop == obex_refcount_drop && h.unregister == free_step_unregister &&
                     h.purge_clocks == free_step_purge_clocks && h.purge_deferred == free_step_purge_deferred &&
                     h.obex_free == obex_free_store && h.free_owned_scheduler == free_step_owned_scheduler &&
                     h.free_outlets == outlets_free_all && h.free_inlets == inlets_free_all &&
                     h.eventcontext_forget == eventcontext_forgetobject;
    g_free_steps_state.store(own ? free_steps_kernel : free_steps_other, std::memory_order_relaxed);
    return own;
}
inline bool free_steps_own() {
    const uint8_t state = g_free_steps_state.load(std::memory_order_relaxed);
    return state == free_steps_unknown ? free_steps_own_find() : state == free_steps_kernel;
}

inline bool has_free_function(const class_record *c) {
    for (; c; c = c->superclass)
        if (c->freefun) return true;
    return false;
}

// freeobject for an object known to be valid. Where a step's hook is the
// kernel's own, its form for a known-valid object is called, and the step is
// skipped outright when the object provably has nothing for it: with no store
// there is no reference count, no registration, no attached client, no
// has-clocks or has-deferred mark (and a notification would reach no one);
// with an empty list there are no outlets or inlets to free. Anything else (a
// class that cannot keep a store, a hook installed by someone else) takes the
// step in full. The steps that run and the free functions may make a store,
// so the test is made again after each of them.
// Most objects have no store, are not of a box class and meet only the
// kernel's own hooks: for them the steps before the free functions are
// skipped together, and the count of objects being freed is kept only while
// a free function runs (nothing else could read it meanwhile).
// With word (as object_valid_word answered it for x), the live-block registry
// is not searched again when the block goes back.
KIV_HOT_PATH void free_valid(void *x, std::atomic<uint64_t> *word) {
    class_symbols_init();
    class_record *c = class_of_valid(x);
    // Objects of other origins have no class here: nothing but their block to release.
    if (!c || c->headeronly) {
        run_free_functions(x, c);
        object_block_release(x, c, word);
        return;
    }
    const ObjectHooks &hooks = object_hooks();
    auto *header = static_cast<object_header *>(x);
    const bool own = free_steps_own();
    // False only while the object's class can keep a store and the object has
    // none. Skipped steps change nothing; after each step that ran (and after
    // the free functions) it is read again unless already true.
    const bool storable = obex_possible_class(c);
    bool stored = !storable || obex_get_valid(x, c) != nullptr;
    auto reread = [&] {
        if (!stored) stored = obex_get_valid(x, c) != nullptr;
    };
    void *lock = nullptr;
    FreeingCounter *counter = nullptr;
    bool counted = false;

    if (own && !stored && !(c->flags & CLASS_FLAG_BOX)) [[likely]] {
        if (has_free_function(c)) {
            counter = freeing_counter();
            counted = true;
            freeing_add(counter, 1);
            run_free_functions(x, c);
            reread();
        }
    } else {
        if (!own && hooks.refcount_drop != obex_refcount_drop) {
            if (hooks.refcount_drop(x)) return;
            reread();
        } else if (stored && obex_refcount_drop_valid(x, c)) {
            return;
        }
        // An object that keeps its box aside tells its box too.
        if (stored || ((c->flags & CLASS_FLAG_BOX) && obex_aside_box(x, c)))
            object_notify_valid(x, c, csym.willfree, nullptr);
        if (c->flags & CLASS_FLAG_BOX) {
            lock = hooks.free_lock(x);
            reread();
        }
        counter = freeing_counter();
        counted = true;
        freeing_add(counter, 1);
        kiv_err kept = KIV_ERR_NONE;
        if (!own && hooks.unregister != free_step_unregister) {
            kept = hooks.unregister(x);
            reread();
        } else if (stored) {
            kept = free_step_unregister_valid(x, c);
        }
        if (kept != KIV_ERR_NONE) {
            freeing_add(counter, -1);
            if (lock) hooks.free_unlock(lock);
            return;
        }
        // The free is decided: the parts watching the object forget it now.
        if (stored) obex_free_watches_run(x, c);

        run_free_functions(x, c);
        reread();
    }

    if (!own && hooks.purge_clocks != free_step_purge_clocks) {
        hooks.purge_clocks(x);
        reread();
    } else if (stored) {
        free_step_purge_clocks_valid(x, c);
    }
    if (!own && hooks.purge_deferred != free_step_purge_deferred) {
        hooks.purge_deferred(x);
        reread();
    } else if (stored) {
        free_step_purge_deferred_valid(x, c);
    }
    // Only objects an event context has named are looked for in the open
    // contexts; the mark lives in the store, so it is read before the store goes.
    const bool forget_contexts =
        (!own && hooks.eventcontext_forget != eventcontext_forgetobject) ||
        (stored ? eventcontext_may_name(x, c) : g_eventcontext_unmarked_named.load(std::memory_order_acquire));
    // Without a store the store step has at most an empty placeholder at the
    // head of the inlet list to take away: it is freed with the inlets, as
    // any element of the list is (its free function unlinks it).
    if (!own && hooks.obex_free != obex_free_store)
        hooks.obex_free(x);
    else if (stored)
        obex_free_store_valid(x, c);
    if (c->flags & CLASS_FLAG_BOX) obex_aside_forget(x, c);
    if (counted) freeing_add(counter, -1);
    if (lock) hooks.free_unlock(lock);
    if ((!own && hooks.free_owned_scheduler != free_step_owned_scheduler) ||
        g_owned_schedulers.load(std::memory_order_acquire) != 0)
        hooks.free_owned_scheduler(x);
    const bool own_lists = own || (hooks.free_outlets == outlets_free_all && hooks.free_inlets == inlets_free_all);
    if (header->outlets || header->inlets || !own_lists) {
        // x is valid and has the lists (its class is not header-only).
        void *outer = t_io_owner_being_freed;
        t_io_owner_being_freed = x;
        if (own_lists) {
            if (header->outlets) outlets_free_all(x);
            if (header->inlets) inlets_free_all(x);
        } else {
            hooks.free_outlets(x);
            hooks.free_inlets(x);
        }
        t_io_owner_being_freed = outer;
    }
    if (forget_contexts) hooks.eventcontext_forget(x);

    object_block_release(x, c, word);
}

}  // namespace

void kiv::freeobject_valid(void *x) { free_valid(x, nullptr); }

int32_t kiv::freeobject_count() {
    int32_t n = g_freeobject_count.load(std::memory_order_relaxed);
    for (FreeingCounter *c = g_freeing_counters.load(std::memory_order_acquire); c; c = c->next)
        n += c->count.load(std::memory_order_relaxed);
    return n;
}

void freeobject(void *x) {
    std::atomic<uint64_t> *word = object_valid_word(x);
    if (!word) {
        post("freeobject: %lx: bad object", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(x)));
        return;
    }
    free_valid(x, word);
}

KIV_HOT_PATH kiv_err object_free(void *x) {
    if (!x) return KIV_ERR_INVALID_PTR;
    if (std::atomic<uint64_t> *word = object_valid_word(x)) {
        free_valid(x, word);
        return KIV_ERR_NONE;
    }
    if (block_is_live(x) && sysmem_ptrsize(x) >= sizeof(void *) && !*static_cast<void **>(x))
        return KIV_ERR_INVALID_PTR;  // a live block whose message-list word is empty
    // Not a live object (freed already, or never one): report it and change nothing.
    freeobject(x);
    return KIV_ERR_INVALID_PTR;
}

kiv_err object_release(void *x) {
    freeobject(x);
    return KIV_ERR_NONE;
}

kiv_err object_retain(void *x) {
    if (!object_is_valid(x)) return KIV_ERR_GENERIC;
    return object_hooks().retain(x);
}

// ---- identity and validity --------------------------------------------------------------------

long object_isnogood(void *x) { return object_is_valid(x) ? 0 : 1; }

class_record *object_class(void *x) {
    if (!object_is_valid(x)) return nullptr;
    return class_of_valid(x);
}

symbol *object_classname(void *x) {
    class_record *c = object_class(x);
    return c && c->name ? c->name : sym_empty;
}

long object_classname_compare(void *x, symbol *name) {
    if (!name) return 0;
    class_record *c = object_class(x);
    return c && c->name == name ? 1 : 0;
}

long method_true(void *) { return 1; }
long method_false(void *) { return 0; }
void *nullfn(void) { return nullptr; }

// ---- cloning ------------------------------------------------------------------------------------

void *object_clone(void *x) {
    if (!object_is_valid(x)) return nullptr;
    class_symbols_init();
    return object_method_imp(x, csym.object_clone, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr);
}

void *object_clone_generic(void *x) {
    if (!object_is_valid(x)) return nullptr;
    class_record *c = class_of_valid(x);
    if (!c) return nullptr;
    void *y = object_alloc(c);
    if (!y) return nullptr;
    size_t head = header_size(c);
    // The clone keeps its own store: a positive obex position holds a pointer
    // that must not be copied from the source.
    bool ownfield = c->obexoffset > 0 && size_t(c->obexoffset) >= head &&
                    size_t(c->obexoffset) + sizeof(void *) <= size_t(c->size);
    void *own = nullptr;
    if (ownfield) std::memcpy(&own, static_cast<char *>(y) + c->obexoffset, sizeof own);
    if (c->size > int64_t(head))
        std::memcpy(static_cast<char *>(y) + head, static_cast<char *>(x) + head, size_t(c->size) - head);
    if (ownfield) std::memcpy(static_cast<char *>(y) + c->obexoffset, &own, sizeof own);
    object_hooks().clone_instance_attributes(x, y);
    return y;
}
