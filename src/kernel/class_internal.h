// Kernel-internal side of classes, objects and dispatch: the class registry,
// the fixed message entries, the typed-call paths, the object maker and the
// hooks through which object life and dispatch reach parts built later.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

#include "kernel/kernel.h"
#include "kernel/liveset.h"
#include "kernel/methodtypes.h"
#include "kernel/sysmem_internal.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/methodcheck.h"
#include "kiv/object.h"

// The functions that make and free objects start on a cache line of their
// own: where their loops and branches fall against line boundaries otherwise
// moves with every change of the code before them, and the time of a make or
// a free with it, by a tenth either way.
#if defined(__GNUC__)
#define KIV_HOT_PATH __attribute__((aligned(64)))
#else
#define KIV_HOT_PATH
#endif

namespace kiv {

// ---- function casts ----------------------------------------------------------------
// Methods are stored as `method` and always called back through their exact
// type; these casts go through the generic function type so that the compiler
// sees a deliberate conversion. Checked builds note the kinds of the
// function's parameters, which class_addmethod keeps for the calls.
template <class F>
inline method as_method(F f) {
    method m = reinterpret_cast<method>(reinterpret_cast<void (*)()>(f));
#ifdef KIV_CHECK_METHOD_TYPES
    if constexpr (kiv_methodcheck::signature<F>::known) methodtypes_note(m, kiv_methodcheck::signature<F>::params);
#endif
    return m;
}
template <class F>
inline F method_as(method m) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(m));
}
inline method method_false_fn() { return as_method(&method_false); }

// ---- symbols used by classes and dispatch ------------------------------------
// Interned once by class_symbols_init (idempotent); read without lock afterwards.
struct ClassSymbols {
    symbol *nobox, *box, *free, *classname, *nonmethod, *getvalueof, *setvalueof, *getvalueof_ext,
        *setvalueof_ext, *decorator, *object_clone, *sendbox, *methods, *typedwrapper, *adornments, *name_space,
        *filevolume, *patcher, *p, *hash_x, *hash_p, *hash_b, *hash_d, *hash_n, *nimbal, *willfree,
        *attr_modified, *parameter_enable, *sticky_method, *method_object, *newsel, *all, *stdargs,
        *deflt, *time, *hash_s, *stylenames, *parentstyle, *attr_getdump, *attr_setvalueof, *getname, *setname,
        *getmesslist, *setmesslist;
};
extern ClassSymbols csym;
// Interns the symbols of csym once; every call after the first is one load.
extern std::atomic<bool> g_class_symbols_ready;
void class_symbols_init_once();
inline void class_symbols_init() {
    if (!g_class_symbols_ready.load(std::memory_order_acquire)) class_symbols_init_once();
}

// ---- the class registry --------------------------------------------------------
// Made by the object-system start-up; null before. Maps a namespace symbol to
// its namespace table (a hashtab from class name to class_record).
hashtab *class_registry();
// Makes the registry; false when the table cannot be made.
bool class_registry_create();

// The message entry of a class for a selector (null when none): the hashed
// method table for classes with more than 20 entries, else a scan of the list.
messlist_entry *class_entry_lookup(const class_record *c, const symbol *s);

// The class of a valid object when it belongs to this registry, else null.
// The caller has checked validity (object_is_valid).
inline class_record *registry_class_of(const void *x) {
    const messlist_entry *list = static_cast<const object_header *>(x)->messlist;
    const uint64_t *magic = reinterpret_cast<const uint64_t *>(list) - 1;
    if (*magic != KIV_CLASS_MAGIC) return nullptr;
    return reinterpret_cast<class_record *>(list[-1].selector);
}

// object_is_valid, inline, for the message paths that check every receiver:
// a live block (the registry is asked first, so a freed block is never read)
// whose first two words are a message list and the object magic.
// Whether a live block's first two words are a message list and the object
// magic (every live block has two readable words).
inline bool object_words(const void *p) {
    const uint64_t *words = static_cast<const uint64_t *>(p);
    return words[0] != 0 && words[1] == KIV_OBJECT_MAGIC;
}
inline bool object_is_valid_inline(const void *p) { return liveset_contains_inline(p) && object_words(p); }

// object_is_valid_inline answering, for a valid object, the live-block
// registry's word that holds its bit (null when p is not a valid object): its
// free then clears the bit there (block_free_entered) without a second search.
inline std::atomic<uint64_t> *object_valid_word(const void *p) {
    std::atomic<uint64_t> *w = liveset_entered_word(p);
    return w && object_words(p) ? w : nullptr;
}

// For the fast message paths: the registry class of x when x is a valid object
// of a class of this registry whose block the thread's remembered leaves of
// the live-block registry know; null when the caller must take its full path
// (for whatever reason: it checks again). Calls nothing.
inline class_record *known_object_class(const void *x) {
    if (!liveset_known_live(x) || !object_words(x)) return nullptr;
    return registry_class_of(x);
}

// ---- the entries dispatch asks for most ------------------------------------------
// Classes made by class_new keep the entries of the selectors that messages
// between objects use most in a cache that dispatch reaches from the message
// list an object points into, without a search: entry 0 of every list of such
// a class names the class in its selector and the cache in its function (a
// list grown from it copies both; lists made otherwise hold null there, and
// entry 0 is never called). class_fastcache_refresh fills the cache again
// whenever what class_entry_lookup answers may have changed (a method added,
// the class registered); meanwhile a reader finds the old entries, which stay
// valid, or none and searches.
enum class_common : uint8_t {
    common_bang,
    common_int,
    common_float,
    common_list,
    common_anything,
    common_count
};
struct class_fastcache {
    std::atomic<messlist_entry *> entries[common_count];  // class_entry_lookup's answers, or null
    // The entries class_entry_lookup found last (in the method table or the
    // list), one slot per selector address (an entry counts only when its
    // selector is the one asked for). Emptied whenever the class's methods change.
    static constexpr size_t recent_slots = 64;
    static size_t recent_slot(const symbol *s) { return (reinterpret_cast<uintptr_t>(s) >> 4) % recent_slots; }
    std::atomic<messlist_entry *> recent[recent_slots];
    // Counts the refreshes: what was found in the class before holds while
    // the count is the one read before finding it.
    std::atomic<uint32_t> generation;
};
// The cache named by entry 0 of a class's message list, or null.
inline class_fastcache *messlist_fastcache(const messlist_entry *entry0) {
    class_fastcache *f;
    static_assert(sizeof f == sizeof entry0->fn, "entry 0 holds the cache in its function field");
    std::memcpy(&f, &entry0->fn, sizeof f);
    return f;
}
inline void messlist_set_fastcache(messlist_entry *entry0, class_fastcache *f) {
    std::memcpy(&entry0->fn, &f, sizeof f);
}
// The cache of a class, or null when its list carries none (classes made by
// the legacy class API). Aliases and copies share the list of the class they
// came from, and with it its cache.
inline class_fastcache *class_fastcache_of(const class_record *c) {
    const messlist_entry *list =
        std::atomic_ref<messlist_entry *>(const_cast<class_record *>(c)->messlist).load(std::memory_order_acquire);
    if (!list) return nullptr;
    uint64_t magic;
    std::memcpy(&magic, list[0].types, sizeof magic);
    return magic == KIV_CLASS_MAGIC ? messlist_fastcache(list) : nullptr;
}
// Fills a class's cache from its current entries (nothing when it has none,
// or when c is an alias or copy: the class owning the list fills it).
void class_fastcache_refresh(class_record *c);
// The cached entry of a common selector (it may be null: the class has no
// such entry); false when the class has no cache and the caller must search.
inline bool class_fastcache_get(const class_record *c, class_common k, messlist_entry **entry) {
    const class_fastcache *f = class_fastcache_of(c);
    if (!f) return false;
    *entry = f->entries[k].load(std::memory_order_acquire);
    return true;
}
// The cache slot of a selector, or common_count for the others.
inline class_common class_common_of(const symbol *s) {
    return s == sym_float  ? common_float
           : s == sym_int  ? common_int
           : s == sym_bang ? common_bang
           : s == sym_list ? common_list
                           : common_count;
}
// What class_entry_lookup answers, from the cache for the common selectors.
inline messlist_entry *class_entry_find(const class_record *c, const symbol *s) {
    class_common k = class_common_of(s);
    messlist_entry *e;
    if (k != common_count && class_fastcache_get(c, k, &e)) return e;
    return class_entry_lookup(c, s);
}

// ---- fixed entries ----------------------------------------------------------------
extern messlist_entry entry_nonmethod;        // {"nonmethod", method_false}
extern messlist_entry entry_free;             // {"free", object_free}
extern messlist_entry entry_attr_getdump;     // gimme, answers "get<attr>"
extern messlist_entry entry_attr_setvalueof;  // gimme, answers "<attr>"
// Fills the fixed entries' selectors and functions (idempotent).
void fixed_entries_init();

// ---- the object maker and the newest object ------------------------------------------
// The global object bound to "#N" whose message list maps legacy class names to
// their constructors. Made by the application start-up; null until then.
extern void *g_object_maker;
// The object most recently made through the object maker.
extern void *g_newest_object;
// The object maker's entry for a class name, or null.
messlist_entry *object_maker_entry(symbol *name);

// ---- objects with room of their own ----------------------------------------------
// object_alloc with extra bytes in the same block, right after the class's
// size, for contents that would otherwise take a block of their own (a
// string's text, an array's atoms). *trailing points at that room (not
// zeroed). Null, with nothing made, when the class would be made as a
// subclass under construction: the caller makes it with object_alloc then.
void *object_alloc_trailing(class_record *c, size_t extra, void **trailing);

// ---- started and ready -----------------------------------------------------------
// Set at the end of the object-system start-up; registration consults it.
extern std::atomic<bool> g_objects_ready;
// The box-creation flag of the object box layer: set while a box makes its
// object, so that object_alloc stores the box under "#B".
extern std::atomic<bool> g_box_creation_flag;
// Objects being freed at this moment.
extern std::atomic<int32_t> g_freeobject_count;
// Objects being freed at this moment on every thread. Threads count in
// counters of their own; g_freeobject_count holds only the frees of threads
// that have none, so the process-wide number is read here.
int32_t freeobject_count();

// ---- typed dispatch ---------------------------------------------------------------------
// Finds the entry that answers a selector on an object (see typedmess).
// Strict: post "doesn't understand" instead of trying the fallbacks.
messlist_entry *typedmess_lookup(void *x, symbol *s, bool strict);
// Calls an entry with atoms converted against its argument types. When
// maker is true the function is a constructor called without receiver and
// its result is kept as the newest object.
void *typedmess_call(void *x, messlist_entry *e, symbol *s, long argc, atom *argv);
void *typedmess_call_maker(messlist_entry *e, symbol *s, long argc, atom *argv);

// One converted argument: integer-like values as 64-bit integers, floats as doubles.
union typed_arg {
    int64_t i;
    double f;
};
constexpr int typed_max_args = 8;
// Calls fn with the converted arguments through the call path of their exact
// signature: receiver (when with_receiver) then args[0..count), argument k a
// double when bit k of floatmask is set, else an int64_t. False when the
// combination has no call path (more than four arguments with a float, or
// more than eight); fn is then not called.
bool typed_call(method fn, void *receiver, bool with_receiver, int count, unsigned floatmask,
                const typed_arg *args, void **result);
// The signature code of a combination: each argument adds 1 (integer-like) or
// 2 (float) times 16 to the power of its position.
long typed_signature_code(int count, unsigned floatmask);

// ---- direct dispatch ---------------------------------------------------------------------
using direct_method = void *(*)(void *, void *, void *, void *, void *, void *, void *, void *, void *);
// object_mess for an object already known to be valid.
messlist_entry *object_mess_valid(void *x, symbol *s);

// The gimme method "sendbox" of box classes: sends the message named by the
// first atom to the object's box.
void *object_sendbox(void *x, symbol *s, long argc, atom *argv);

// Registers an initialiser that class_findbyname runs when it is asked for the
// name and no class of that name is registered yet (a class the program's own
// start-up registers, asked for earlier); the initialiser must register its
// classes once however often it runs. False when the table is full or the name
// has another initialiser.
bool class_firstuse_add(symbol *name, void (*init)());

// ---- method objects ---------------------------------------------------------------------
struct method_object {
    object_header header;
    messlist_entry entry;
};
// The class "method_object", defined on first use (so classes defined before
// the registry exists still get their method objects).
class_record *method_object_class();
// A new method object holding a copy of the entry, or null.
method_object *method_object_make(const messlist_entry *entry);
// Registers "method_object" in "nobox" (the start-up's first class initialiser).
void method_object_classinit();

// ---- start-up ----------------------------------------------------------------------------
// The object system's start-up: 0, or -1 when a table cannot be made; later calls answer 0.
long objects_start();
// Names of the object system's class initialiser slots in the order they were
// met, each followed by " (empty)" when the slot had no initialiser yet.
const char *const *objects_startup_trace(long *count);

// ---- hooks into parts built later --------------------------------------------------------
// Each starts at a default that does nothing or answers failure; the part that
// provides the real behaviour installs its own. Tests may install doubles and
// restore the defaults with object_hooks_reset.
struct ObjectHooks {
    // Per-object storage.
    kiv_err (*obex_store)(void *x, symbol *key, void *value);      // -1
    kiv_err (*obex_lookup)(void *x, symbol *key, void **value);    // -1, value null
    kiv_err (*retain)(void *x);                                    // -1 (no reference count yet)
    bool (*refcount_drop)(void *x);                                // true while references remain; false
    void (*obex_free)(void *x);                                    // no-op
    // Instance methods and instance typed wrappers of one object (class flag 0x100000).
    messlist_entry *(*instance_entry)(void *x, symbol *s);         // null
    messlist_entry *(*instance_typedwrapper)(void *x, symbol *s);  // null
    // Registration.
    kiv_err (*unregister)(void *x);                                // 0: not registered
    // The object registered under a single-symbol name "obj:ns:name" and its name part.
    void *(*registered_by_fullname)(symbol *s, symbol **name);     // null
    // Attributes: the attribute that answers a message on the object (its own
    // name sets, "get" + name reads) and the user checks "usercanget" /
    // "usercanset" on it; and, for direct dispatch, the attribute's getter or
    // setter, called as fn(object, attribute, eight arguments).
    void *(*attr_for_message)(void *x, symbol *s, bool *isget);    // null
    long (*attr_usercan)(void *attr, void *x, bool get);           // 0
    method (*attr_method)(void *x, symbol *s, void **attr, bool *isget);  // null
    // Class registration of attributes: read-only tables, prototype, styles.
    void (*class_attributes_register)(class_record *c, bool box);  // no-op
    // Method objects: apply a class's "sticky_method" settings; mark an override.
    void (*method_sticky_apply)(void *mo, hashtab *settings);      // no-op
    void (*method_overridden)(void *oldmo, void *newmo);           // no-op
    kiv_err (*class_dumpout_wrap)(class_record *c);                // -1
    kiv_err (*class_buildprototype)(class_record *c);              // -1
    struct dictionary *(*class_cloneprototype)(class_record *c);   // null
    void (*clone_instance_attributes)(void *src, void *dst);       // no-op
    // Subclass construction: the class to allocate instead of `requested`
    // (ending the thread's construction mark), or null.
    class_record *(*construction_subclass)(class_record *requested);  // null
    // Freeing: the box scheduler's run lock, pending clocks and deferred calls,
    // the object's own scheduler, outlets, inlets, event contexts.
    void *(*free_lock)(void *x);                                   // null
    void (*free_unlock)(void *token);                              // no-op
    void (*purge_clocks)(void *x);                                 // no-op
    void (*purge_deferred)(void *x);                               // no-op
    void (*free_owned_scheduler)(void *x);                         // no-op
    void (*free_outlets)(void *x);                                 // no-op
    void (*free_inlets)(void *x);                                  // no-op
    void (*eventcontext_forget)(void *x);                          // no-op
    // Legacy class definitions: the open definition's file name and path id.
    bool (*classdef_current)(symbol **filename, short *path);      // false
    // Dictionary constructors.
    struct dictionary *(*dictionary_fromnewargs)(void *patcher, class_record *c, long argc, atom *argv,
                                                 long flags, char *owned);  // null
};
// The hooks, to read and call.
const ObjectHooks &object_hooks();
// The hooks, to change: write through the reference at once (a free in
// between would go on by what it found before the change).
ObjectHooks &object_hooks_edit();
void object_hooks_reset();

// ---- the kernel's own freeing steps ------------------------------------------------------
// Installed as the hooks of the same names by their parts. freeobject compares
// the installed hooks with these: where a hook is the kernel's own it calls
// the _valid form instead, which skips the validity check freeobject has made
// (c is the object's registry class), and it skips a step outright when a
// cheap test shows the object has nothing for it (no store, no inlet or
// outlet list).
kiv_err free_step_unregister(void *x);    // registration: the unregister hook
void free_step_purge_clocks(void *x);     // scheduler: the purge_clocks hook
void free_step_purge_deferred(void *x);   // deferred calls: the purge_deferred hook
void free_step_owned_scheduler(void *x);  // scheduler: the free_owned_scheduler hook
// Live schedulers with an owner: while there are none, freeing an object skips
// the owned-scheduler step when the hook is the kernel's own.
extern std::atomic<long> g_owned_schedulers;
kiv_err free_step_unregister_valid(void *x, const class_record *c);
void free_step_purge_clocks_valid(void *x, const class_record *c);
void free_step_purge_deferred_valid(void *x, const class_record *c);

// Super-constructions under way on any thread. While there are none no thread
// carries a construction mark, so object_alloc need not ask for one.
extern std::atomic<int32_t> g_super_constructions;

// freeobject for an object the caller has just found valid (object_is_valid),
// without the second check: for kernel code that tests before it frees.
void freeobject_valid(void *x);
// The last step of every free of a valid object (c: its registry class, or
// null for objects made elsewhere): it stops being "#X", loses its magic and
// its block goes back. The caller has interned the class symbols (as every
// free does first, and as making any object of a class here did).
// With word (as object_valid_word answered it for x), the live-block
// registry is not searched again.
[[gnu::always_inline]] inline void object_block_release(void *x, const class_record *c, std::atomic<uint64_t> *word = nullptr) {
    // A connection that keeps a method for objects of this class (or for an
    // object without a class here) may keep one for this object.
    if (!c || untyped_class_marked(c)) untyped_epoch_advance();
    if (csym.hash_x->thing == x) csym.hash_x->thing = nullptr;
    static_cast<object_header *>(x)->magic = 0;
    if (word)
        block_free_entered(x, word);
    else
        block_free_inline<true>(x);
}

// freeobject_valid for a record the caller found valid and of class c, one of
// the kernel's header-only record classes whose free function is freefn: that
// function is called directly and the block released (the full free runs when
// c is not such a class, or its free function is another). A record of such a
// class has no store, so of the full free only its free function and the
// release of its block apply. Inline, so that the free function is called
// directly where freefn is known.
// With word, as object_block_release.
inline void free_kernel_record_valid(void *x, class_record *c, void (*freefn)(void *),
                                     std::atomic<uint64_t> *word = nullptr) {
    if (!c || !c->headeronly || c->superclass || c->freefun != as_method(freefn)) [[unlikely]] {
        freeobject_valid(x);
        return;
    }
    freefn(x);
    object_block_release(x, c, word);
}

// A class registered in "nobox" whose instances only the kernel's own
// constructors make (its class constructor answers null), with the free
// function and instance size given; null when it cannot be made or registered.
class_record *class_define_internal(const char *name, method freefun, long size);

}  // namespace kiv
