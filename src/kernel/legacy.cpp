// The old plug-in interface kept alive for old libraries and used by the
// kernel's own small classes: classes defined by a sequence of calls on an
// open class definition, the object maker that makes their instances by name,
// old memory calls, quit tasks, symbol objects, string helpers with their
// exact cutting and quoting rules, version comparison and old time exports.
#include "kiv/legacy.h"

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/blockpool.h"
#include "kernel/legacy.h"
#include "kernel/sysmem_internal.h"
#include "kernel/services.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

// ---- seam defaults --------------------------------------------------------------------------
kiv_err attr_setlong_none(void *, symbol *, int64_t, long) { return KIV_ERR_GENERIC; }
kiv_err attr_setsym_none(void *, symbol *, symbol *, long) { return KIV_ERR_GENERIC; }
kiv_err class_addattr_none(class_record *, void *) { return KIV_ERR_GENERIC; }
void *attr_attr_getobj_none(void *, symbol *) { return nullptr; }
short path_getdefault_none() { return 0; }
void nametab_findentry_none(symbol *) {}
double time_none() { return 0.0; }
double time_forobject_none(void *) { return 0.0; }
void clock_fset_none(void *, double) {}
void clock_fdelay2_none(void *, double, double) {}
void clock_unset_none(void *) {}

// Fills the slots assigned here with stand-alone functions, so the calls made through them need no
// null test before anything real is installed. Error-returning slots answer KIV_ERR_GENERIC, times
// answer 0 and the clock calls do nothing.
LegacySeams default_seams() {
    LegacySeams s{};
    s.object_attr_setlong_add = attr_setlong_none;
    s.object_attr_setsym_add = attr_setsym_none;
    s.class_addattr = class_addattr_none;
    s.attr_attr_getobj = attr_attr_getobj_none;
    s.path_getdefault = path_getdefault_none;
    s.nametab_findentry = nametab_findentry_none;
    s.scheduler_gettime_current = time_none;
    s.scheduler_gettime_forobject = time_forobject_none;
    s.clock_fset = clock_fset_none;
    s.clock_fdelay2 = clock_fdelay2_none;
    s.clock_unset = clock_unset_none;
    return s;
}

LegacySeams g_seams = default_seams();
std::atomic<bool> g_standalone{false};

// Four characters packed with the first in the highest byte, giving 0x6B763634.
constexpr uint32_t type_kv64 = (uint32_t('k') << 24) | (uint32_t('v') << 16) | (uint32_t('6') << 8) | uint32_t('4');
constexpr long name_buffer_size = 2048;

// The name less a plug-in file suffix (the name itself when it has none).
symbol *without_suffix(symbol *name) {
    if (!name) return nullptr;
    char buf[name_buffer_size];
    size_t len = std::strlen(name->name);
    // A name must fit with its terminator, so 2047 characters is the longest one worked on. Longer
    // names come back unchanged.
    if (len >= sizeof buf) return name;
    std::memcpy(buf, name->name, len + 1);
    // The suffix is cut from the local copy, because the text of a symbol is shared by everyone
    // who holds that symbol.
    if (!services().files.fileformat_removesuffix(buf, type_kv64)) return name;
    return gensym(buf);
}

// ---- the object maker ----------------------------------------------------------------------
// An object of no class whose message list maps class names to constructors.
// The list starts with a zeroed guard entry (so the word before the first
// entry holds no class magic) and ends with a null selector. It grows into a
// new block; readers scan without a lock, so replaced blocks are kept.
struct ObjectMaker {
    // Serialises start-up and added entries. Readers do not take it, so writers must keep the list
    // readable at every step.
    std::mutex lock;
    object_header *object = nullptr;
    messlist_entry *list = nullptr;  // guard, entries, end marker
    // Counts neither the guard nor the end marker: the entries in use are list[1] to list[count].
    long count = 0;
    long capacity = 0;  // entries that fit between guard and end marker
    std::vector<messlist_entry *> retired;
};
ObjectMaker g_maker;

void maker_publish(messlist_entry *list) {
    // Readers are given the address after the guard. The release store makes the copied entries
    // visible before the new pointer is. Callers hold the maker lock and have checked that the
    // object exists.
    std::atomic_ref<messlist_entry *>(g_maker.object->messlist).store(list + 1, std::memory_order_release);
    untyped_epoch_advance();
}

// ---- class definitions -----------------------------------------------------------------------
constexpr int32_t entry_table_step = 10;

// One class being defined. Open definitions form a stack through next, and the definition calls
// act on the top one. A definition owns its entry table, while the finished class gets its own
// copies.
struct ClassDefinition {
    messlist_entry *entries = nullptr;  // grows by ten entries
    class_record record{};
    int32_t capacity = 0;
    int32_t count = 0;
    std::vector<symbol *> extra_aliases;  // added for the library's file name
    // Where setup writes the constructor: an entry supplied by the caller of classdef_begin, or
    // own_ctor below. While it is null, setup refuses to go on.
    messlist_entry *ctor_entry = nullptr;
    void *result = nullptr;
    short path = 0;
    // Where classdef_finish stores the finished list when its caller names no place. If both are
    // null, the library is taken to have registered its classes itself.
    messlist_entry **destination = nullptr;
    ClassDefinition *next = nullptr;
    bool refused = false;
    std::vector<symbol *> aliases;  // added by alias
    messlist_entry own_ctor{};      // the fresh constructor entry of classdef_begin_library
};

// Definitions are opened and finished on the thread that loads libraries; the
// top is read by class registration from any thread.
std::atomic<ClassDefinition *> g_top{nullptr};

ClassDefinition *top() { return g_top.load(std::memory_order_acquire); }

void definition_free(ClassDefinition *d) {
    if (d->entries) sysmem_freeptr(d->entries);
    delete d;
}

void definition_pop(ClassDefinition *d) {
    // Expects d to be the top, since its successor becomes the new top. It is unlinked before it
    // is freed.
    g_top.store(d->next, std::memory_order_release);
    definition_free(d);
}

// The next free entry of the top definition, or null (reported) when there
// is none or the table cannot grow.
messlist_entry *classdef_newentry(const char *caller) {
    ClassDefinition *d = top();
    if (!d) {
        post_bug("%s: no class definition is open", caller);
        return nullptr;
    }
    // Count and capacity both start at 0, so the first entry makes a table of 10 and the eleventh
    // makes it 20. Growth can move the table, so don't hold an entry pointer across another add.
    if (d->count == d->capacity) {
        int32_t capacity = d->capacity + entry_table_step;
        auto *grown = static_cast<messlist_entry *>(
            sysmem_resizeptrclear(d->entries, uint64_t(capacity) * sizeof(messlist_entry)));
        // Count, capacity and the table pointer are left as they were, so the definition goes on
        // without this one method.
        if (!grown) {
            error("%s: out of memory adding a method to %s", caller,
                  d->record.name ? d->record.name->name : "(null)");
            return nullptr;
        }
        d->entries = grown;
        d->capacity = capacity;
    }
    messlist_entry *e = &d->entries[d->count++];
    *e = messlist_entry{};
    return e;
}

// An entry's types: the first from the call, then (when it is not 0) the
// following ones up to and including the first 0; at most seven codes.
void read_entry_types(char types[KIV_MAX_ARGTYPES], int first, va_list ap) {
    std::memset(types, 0, KIV_MAX_ARGTYPES);
    int t = first;
    for (int i = 0; i < KIV_MAX_ARGTYPES - 1 && t != 0; i++) {
        types[i] = char(t);
        // The next argument is fetched only while there is still room for it, so a caller that
        // passes seven codes without a closing 0 has nothing read past them. Codes arrive as int
        // because of argument promotion.
        if (i + 1 < KIV_MAX_ARGTYPES - 1) t = va_arg(ap, int);
    }
}

void add_entry(const char *caller, symbol *selector, method fn, const char *types) {
    // A null selector marks the end of a message list, so storing one would hide every entry added
    // after it.
    if (!selector) return;
    messlist_entry *e = classdef_newentry(caller);
    if (!e) return;
    e->fn = fn;
    // Without types the entry keeps the zeros it was given by classdef_newentry.
    if (types) std::memcpy(e->types, types, KIV_MAX_ARGTYPES);
    e->selector = selector;
}

void add_entry_typed(const char *caller, symbol *selector, method fn, int first, va_list ap) {
    char types[KIV_MAX_ARGTYPES];
    read_entry_types(types, first, ap);
    add_entry(caller, selector, fn, types);
}

// Gives the class a block of its own, because the source may be own_ctor, which goes away with its
// definition. Returns null when memory runs out.
messlist_entry *copy_entry(const messlist_entry &e) {
    auto *copy = static_cast<messlist_entry *>(sysmem_newptrclear(sizeof(messlist_entry)));
    if (copy) *copy = e;
    return copy;
}

// Puts the class magic over the type codes of a list's first entry. It is copied as bytes, so the
// alignment of types doesn't matter; classdef_messlist_class reads it back the same way.
void set_entry_magic(messlist_entry *e) {
    uint64_t magic = KIV_CLASS_MAGIC;
    std::memcpy(e->types, &magic, sizeof magic);
}

// Mirrors every entry of a finished list with a method object, so that super
// calls and objects with methods of their own find the class's methods.
void make_method_objects(class_record *c) {
    hashtab *methods = hashtab_new(101);
    if (!methods) return;
    // Entry 0 holds the class pointer rather than a method, so the walk starts at 1 and stops at
    // the zeroed end marker.
    for (messlist_entry *e = c->messlist + 1; e->selector; ++e) {
        method_object *mo = method_object_make(e);
        // A method object the table doesn't accept has no other holder, so it is released here.
        if (mo && hashtab_store(methods, e->selector, mo) != KIV_ERR_NONE) object_free(mo);
    }
    if (class_extra_store(c, csym.methods, methods) != KIV_ERR_NONE) object_free(methods);
}

void add_alias_unique(std::vector<symbol *> &list, symbol *name) {
    // Comparing pointers is enough, since gensym gives one symbol for each text.
    for (symbol *s : list)
        if (s == name) return;
    list.push_back(name);
}

// Registers a copy of the class under every alias name, in the class's namespace.
void register_aliases(ClassDefinition *d, class_record *c) {
    symbol *ns = class_namespace(c);
    // A class that has no namespace yet is placed by its box flag, so the flags must be settled
    // before aliases are registered.
    if (ns == sym_empty) ns = (c->flags & CLASS_FLAG_BOX) ? csym.box : csym.nobox;
    // Works on a merged copy: names given through alias come first, then the file name alias
    // unless it is already among them.
    std::vector<symbol *> names = d->aliases;
    for (symbol *s : d->extra_aliases) add_alias_unique(names, s);
    for (symbol *name : names) {
        if (!name || name == c->name) continue;
        // The copy is shallow, so every alias shares the message list and constructor entry of the
        // original. Later changes to plain fields such as flags or noinlet do not reach the other
        // records.
        auto *copy = static_cast<class_record *>(sysmem_newptr(sizeof(class_record)));
        if (!copy) continue;
        *copy = *c;
        copy->name = name;
        copy->flags |= CLASS_FLAG_ALIAS;
        // A copy the namespace refuses is freed, and the object maker gets no entry for that name
        // either.
        if (class_namespace_add(ns, copy) != KIV_ERR_NONE) {
            sysmem_freeptr(copy);
            continue;
        }
        // The namespace entry makes the class findable, and this one lets the object maker create
        // instances under the alias.
        if (c->constructor && c->constructor->fn) object_maker_addentry(name, c->constructor->fn, c->constructor->types);
    }
}

// ---- quit tasks -----------------------------------------------------------------------------------
struct QuitTask {
    QuitTask *next;
    method fn;
    void *obj;
};
std::mutex g_quit_lock;
QuitTask *g_quit_tasks = nullptr;

// Removes at most one task: the first match from the head of the list, which is the one installed
// last. With any_object set, only the function has to match.
void quittask_remove_where(method fn, bool any_object, void *obj) {
    QuitTask *found = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_quit_lock);
        // Walking the links rather than the nodes lets the head be removed in the same way as any
        // later task.
        for (QuitTask **link = &g_quit_tasks; *link; link = &(*link)->next) {
            if ((*link)->fn == fn && (any_object || (*link)->obj == obj)) {
                found = *link;
                *link = found->next;
                break;
            }
        }
    }
    if (found) sysmem_freeptr(found);
}

// ---- symbol objects ------------------------------------------------------------------------------
std::atomic<class_record *> g_symobject_class{nullptr};

// ---- strings -----------------------------------------------------------------------------------------
constexpr size_t quote_buffer_size = 2048;
// Leaves room for two quotes and the terminator: 2045 + 2 + 1 = 2048.
constexpr size_t quote_search_limit = 2045;
// One buffer per thread, so a result lasts until the next call on the same thread that has to add
// quotes.
thread_local char t_quote[quote_buffer_size];
thread_local char t_quote_tobuffer[quote_buffer_size];

// White space as the C library knows it; bytes of 0x80 and above never are.
inline bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool has_white(const char *s, size_t n) {
    for (size_t i = 0; i < n; i++)
        if (is_white(static_cast<unsigned char>(s[i]))) return true;
    return false;
}

// A time in ms as the old exports answer it: truncated toward zero to a
// 32-bit integer (wrapping like a tick counter).
long time_as_int32(double ms) {
    if (!std::isfinite(ms)) return 0;
    // The remainder brings any finite time below 2^32 in size, so the integer conversion that
    // follows can't overflow.
    double t = std::trunc(std::fmod(ms, 4294967296.0));
    // For 3000000000.7 the truncated 3000000000 wraps to -1294967296; -5.9 gives -5.
    return long(int32_t(uint32_t(int64_t(t))));
}

}  // namespace

// Hands out the table itself, so a function assigned through the reference is used from the next
// call on.
LegacySeams &legacy_seams() { return g_seams; }
void legacy_seams_reset() { g_seams = default_seams(); }

void legacy_set_standalone(bool standalone) { g_standalone.store(standalone, std::memory_order_relaxed); }

// ---- the object maker ----------------------------------------------------------------------------

void object_maker_init() {
    class_symbols_init();
    std::lock_guard<std::mutex> guard(g_maker.lock);
    // Makes repeated calls harmless; object_maker_addentry relies on this and calls here every
    // time.
    if (g_maker.object) return;
    constexpr long initial = 32;
    // Two slots more than the capacity: the guard in front and the end marker behind. Cleared
    // memory already serves as both, so the empty list is valid at once.
    auto *list = static_cast<messlist_entry *>(sysmem_newptrclear((initial + 2) * sizeof(messlist_entry)));
    auto *maker = static_cast<object_header *>(sysmem_newptrclear(sizeof(object_header)));
    // Keeps both blocks or neither. Nothing has been published at this point, so a later call can
    // try again.
    if (!list || !maker) {
        if (list) sysmem_freeptr(list);
        if (maker) sysmem_freeptr(maker);
        error("object maker: out of memory");
        return;
    }
    maker->messlist = list + 1;
    maker->magic = KIV_OBJECT_MAGIC;
    g_maker.object = maker;
    g_maker.list = list;
    g_maker.capacity = initial;
    // The maker becomes reachable only now, with its list and magic in place.
    csym.hash_n->thing = maker;
    g_object_maker = maker;
}

messlist_entry *object_maker_addentry(symbol *name, method fn, const char types[KIV_MAX_ARGTYPES]) {
    if (!name) return nullptr;
    // Must come before the lock is taken, because object_maker_init locks the same non-recursive
    // mutex.
    object_maker_init();
    std::lock_guard<std::mutex> guard(g_maker.lock);
    if (!g_maker.object) return nullptr;
    for (long i = 1; i <= g_maker.count; i++) {
        messlist_entry *e = &g_maker.list[i];
        // There is one entry per name and the latest constructor wins. Passing null types here
        // keeps the old codes, whereas a new entry gets zeros.
        if (e->selector == name) {
            e->fn = fn;
            if (types) std::memcpy(e->types, types, KIV_MAX_ARGTYPES);
            return e;
        }
    }
    if (g_maker.count == g_maker.capacity) {
        // Doubles the room, 32 to 64 the first time. The cleared block needs only the guard and
        // the used entries copied, as the rest already reads as end markers.
        long capacity = g_maker.capacity * 2;
        auto *grown = static_cast<messlist_entry *>(sysmem_newptrclear(uint64_t(capacity + 2) * sizeof(messlist_entry)));
        if (!grown) return nullptr;
        std::memcpy(grown, g_maker.list, uint64_t(g_maker.count + 1) * sizeof(messlist_entry));
        // A reader may still be scanning the old block, so it is kept rather than freed.
        g_maker.retired.push_back(g_maker.list);
        g_maker.list = grown;
        g_maker.capacity = capacity;
        maker_publish(grown);
    }
    // The new end marker first, the selector last: a reader scanning meanwhile
    // stops before the entry or sees it complete.
    messlist_entry *e = &g_maker.list[g_maker.count + 1];
    // Always within the block: with capacity 32 and 31 entries in use, this is index 33 of 34
    // slots.
    g_maker.list[g_maker.count + 2] = messlist_entry{};
    e->fn = fn;
    if (types)
        std::memcpy(e->types, types, KIV_MAX_ARGTYPES);
    else
        std::memset(e->types, 0, KIV_MAX_ARGTYPES);
    std::atomic_ref<symbol *>(e->selector).store(name, std::memory_order_release);
    g_maker.count++;
    // The pointer stays readable, but once the list has grown it refers to a retired block, and
    // changes made through it no longer reach new readers.
    return e;
}

// ---- class definitions ------------------------------------------------------------------------------

void classdef_begin_library(symbol *classname, short path, symbol *filename) {
    classdef_begin(nullptr, classname, path, filename);
    // The constructor entry lives inside the definition, so its address is known only after
    // classdef_begin has made one.
    if (ClassDefinition *d = top()) d->ctor_entry = &d->own_ctor;
}

long classdef_depth() {
    long n = 0;
    for (ClassDefinition *d = top(); d; d = d->next) n++;
    return n;
}

// Either output may be null. With no open definition they receive null and 0.
bool classdef_current(symbol **filename, short *path) {
    ClassDefinition *d = top();
    if (filename) *filename = d ? d->record.filename : nullptr;
    if (path) *path = d ? d->path : 0;
    return d != nullptr;
}

class_record *classdef_messlist_class(messlist_entry *list) {
    // The order matters: the pointer must be known to start a live block before its size is asked
    // for, and the block must hold a whole entry before one is read.
    if (!list || !block_is_live(list) || sysmem_ptrsize(list) < sizeof(messlist_entry)) return nullptr;
    uint64_t magic = 0;
    std::memcpy(&magic, list[0].types, sizeof magic);
    if (magic != KIV_CLASS_MAGIC) return nullptr;
    // classdef_finish stored the class pointer in the selector field of this entry.
    return reinterpret_cast<class_record *>(list[0].selector);
}

// ---- symbol objects ----------------------------------------------------------------------------------

void symobject_classinit() {
    class_symbols_init();
    if (g_symobject_class.load(std::memory_order_acquire)) return;
    class_record *c = class_new("symobject", as_method(&symobject_new), nullptr, long(sizeof(symobject)), nullptr,
                                atomtype_defsym, 0);
    if (!c) return;
    class_register(csym.nobox, c);
    // Stored after registration, so a thread that sees the pointer gets a class that is already
    // registered.
    g_symobject_class.store(c, std::memory_order_release);
}

}  // namespace kiv

using namespace kiv;

// ---- class definitions ----------------------------------------------------------------------------------

void classdef_begin(messlist_entry *ctor, symbol *classname, short path, symbol *filename) {
    class_symbols_init();
    auto *d = new (std::nothrow) ClassDefinition;
    if (!d) {
        error("classdef_begin: out of memory");
        return;
    }
    d->record.name = classname;
    d->record.filename = filename;
    d->ctor_entry = ctor;
    d->path = path;
    // Pushes onto the stack, so a definition that was already open becomes current again when this
    // one is closed.
    d->next = top();
    g_top.store(d, std::memory_order_release);
}

void classdef_setup(symbol *classname, method freefun, long size, long headeronly) {
    ClassDefinition *d = top();
    if (!d) return;
    // Clears the whole record, including flags, constructor and file name. This is why setup fills
    // in its flags and constructor after calling here. Methods already added survive, since they
    // are kept outside the record.
    d->record = class_record{};
    d->record.name = classname;
    d->record.filename = classname;
    d->record.freefun = freefun;
    d->record.size = size;
    d->record.headeronly = headeronly ? 1 : 0;
}

// These three take a `short` before their variable arguments, as the API
// declares them. Reading arguments after a promoted parameter is formally
// undefined in C++; the compilers this builds with (clang, g++) implement
// va_start without regard to that parameter's type, so the API keeps its
// declared form.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
void setup(messlist_entry **ident, method ctor, method freefun, long size, method uifun, short type, ...) {
    ClassDefinition *d = top();
    if (uifun) {
        error("%s: old user interface objects not supported",
              d && d->record.name ? d->record.name->name : "(null)");
        // Remembered so that classdef_finish closes this definition without making a class.
        if (d) d->refused = true;
        return;
    }
    if (!d || !d->ctor_entry) {
        post_bug("extern class install: no newmess defined");
        return;
    }
    // At most six constructor types, stopping after a 0; a 0 always ends the list.
    char types[KIV_MAX_ARGTYPES] = {0};
    va_list ap;
    va_start(ap, type);
    // With types 1, 2, 0 the list becomes 1, 2 and zeros. Reading stops at the 0, or after the
    // sixth code when there is none.
    int t = type;
    for (int i = 0; i < 6 && t != 0; i++) {
        types[i] = char(t);
        if (i + 1 < 6) t = va_arg(ap, int);
    }
    va_end(ap);
    messlist_entry *ce = d->ctor_entry;
    // A selector the caller already put in the entry is respected; otherwise the class name is
    // used.
    if (!ce->selector) ce->selector = d->record.name;
    ce->fn = ctor;
    std::memcpy(ce->types, types, sizeof types);

    classdef_setup(d->record.name, freefun, size, 0);
    d->destination = ident;
    d->result = nullptr;
    d->record.flags = CLASS_FLAG_BOX | CLASS_FLAG_NOATTRIBUTES;
    // Must follow classdef_setup, which would have cleared it.
    d->record.constructor = copy_entry(*ce);
}

void addmess(method fn, const char *selector, short type, ...) {
    // Checked here because the text goes to gensym before add_entry gets to look at the selector.
    if (!selector) return;
    va_list ap;
    va_start(ap, type);
    add_entry_typed("addmess", gensym(selector), fn, type, ap);
    va_end(ap);
}

void addmess_sym(method fn, symbol *selector, short type, ...) {
    va_list ap;
    va_start(ap, type);
    add_entry_typed("addmess_sym", selector, fn, type, ap);
    va_end(ap);
}
#pragma GCC diagnostic pop

void addbang(method fn) { add_entry("addbang", sym_bang, fn, nullptr); }

void addint(method fn) {
    const char types[KIV_MAX_ARGTYPES] = {atomtype_long};
    add_entry("addint", sym_int, fn, types);
}

void addfloat(method fn) {
    const char types[KIV_MAX_ARGTYPES] = {atomtype_float};
    add_entry("addfloat", sym_float, fn, types);
}

namespace {

void add_inlet_method(const char *caller, const char *prefix, method fn, short n, char type) {
    // A bad number is reported but the method is still added, for inlet 1: addinx with 12 binds
    // "in1".
    if (n < 1 || n > 9) {
        error("inlet method out of range");
        n = 1;
    }
    char name[8];
    std::snprintf(name, sizeof name, "%s%d", prefix, int(n));
    const char types[KIV_MAX_ARGTYPES] = {type};
    add_entry(caller, gensym(name), fn, types);
}

}  // namespace

void addinx(method fn, short n) { add_inlet_method("addinx", "in", fn, n, atomtype_long); }
void addftx(method fn, short n) { add_inlet_method("addftx", "ft", fn, n, atomtype_float); }

void class_noinlet(messlist_entry *list) {
    // Takes the list that classdef_finish wrote to its destination. Any pointer that is not such a
    // list is ignored.
    if (class_record *c = classdef_messlist_class(list)) c->noinlet = 1;
}

void class_setname(const char *classname, const char *filename) {
    ClassDefinition *d = top();
    if (!d) return;
    // Either name may be null to leave it alone. Call this after setup, which resets both.
    if (classname) d->record.name = gensym(classname);
    if (filename) d->record.filename = gensym(filename);
}

symbol *alias(const char *name) {
    if (!name) return nullptr;
    symbol *s = gensym(name);
    // The symbol is returned even when no definition is open, but then no alias is recorded.
    if (ClassDefinition *d = top()) add_alias_unique(d->aliases, s);
    return s;
}

void classdef_filealias(symbol *filename) {
    ClassDefinition *d = top();
    if (!d) return;
    symbol *bare = without_suffix(filename ? filename : d->record.filename);
    // The class's own name needs no alias, and an empty name can't serve as one.
    if (bare && bare != sym_empty && bare != d->record.name) add_alias_unique(d->extra_aliases, bare);
}

// Turns the top definition into a registered class and closes it. Every path that finds an open
// definition pops it, the failing ones included, so the stack stays balanced.
void *classdef_finish(messlist_entry **dest) {
    ClassDefinition *d = top();
    if (!d) return nullptr;
    if (d->refused) {
        // No class is made. The definition is closed all the same: left open,
        // it would lend its file name and folder to every class registered
        // in "box" afterwards.
        definition_pop(d);
        return nullptr;
    }
    class_symbols_init();
    messlist_entry **where = dest ? dest : d->destination;

    if (!where) {
        // A library that registered its classes itself: alias the class named after its file.
        symbol *bare = without_suffix(d->record.filename);
        if (class_record *c = bare ? class_getifloaded(csym.box, bare) : nullptr) {
            g_seams.nametab_findentry(d->record.filename);
            register_aliases(d, c);
        }
        // Read before the pop, which frees the definition.
        void *result = d->result;
        definition_pop(d);
        return result;
    }

    if (!d->record.name) {
        post_bug("classdef_finish: the class has no name");
        void *result = d->result;
        definition_pop(d);
        return result;
    }

    if ((d->record.flags & CLASS_FLAG_BOX) || d->path != 0) {
        const char gimme[KIV_MAX_ARGTYPES] = {atomtype_gimme};
        // add_entry works on the top definition, which is still d. This has to happen before the
        // list is sized below, so that the entry is counted.
        add_entry("classdef_finish", csym.sendbox, as_method(&object_sendbox), gimme);
    }

    auto *c = static_cast<class_record *>(sysmem_newptr(sizeof(class_record)));
    // Room for the guard and the end marker as well: 5 methods make a list of 7 entries, and
    // entrycount is then 7.
    auto *list = static_cast<messlist_entry *>(sysmem_newptrclear(uint64_t(d->count + 2) * sizeof(messlist_entry)));
    if (!c || !list) {
        if (c) sysmem_freeptr(c);
        if (list) sysmem_freeptr(list);
        error("%s: out of memory making the class", d->record.name->name);
        void *result = d->result;
        definition_pop(d);
        return result;
    }
    *c = d->record;
    // Links the list back to its class. classdef_messlist_class depends on this pointer and the
    // magic next to it.
    list[0].selector = reinterpret_cast<symbol *>(c);
    set_entry_magic(&list[0]);
    if (d->count) std::memcpy(list + 1, d->entries, uint64_t(d->count) * sizeof(messlist_entry));
    c->messlist = list;
    c->entrycount = uint32_t(d->count + 2);
    *where = list;
    if (!c->constructor) {
        // Holds the name but no function. Unless the path 0 case below copies a function in, the
        // class is then not entered in the object maker.
        messlist_entry none{};
        none.selector = c->name;
        c->constructor = copy_entry(none);
    }
    // Reads the entries through c->messlist, so the list has to be attached first.
    make_method_objects(c);

    class_setpath(c, d->path);
    if (d->path != 0) {
        // A class loaded from a folder is a box class and also answers to the bare name of its
        // file.
        c->flags |= CLASS_FLAG_BOX;
        classdef_filealias(nullptr);
    } else if (messlist_entry *maker = object_maker_entry(c->name)) {
        // The object maker already knows this name, so the class becomes a box class and takes
        // over the function and types registered there.
        c->flags |= CLASS_FLAG_BOX;
        *c->constructor = *maker;
    }
    // The flag may have been set just above, so the namespace can't be chosen any earlier.
    class_namespace_add((c->flags & CLASS_FLAG_BOX) ? csym.box : csym.nobox, c);
    if (c->constructor->fn) object_maker_addentry(c->name, c->constructor->fn, c->constructor->types);

    g_seams.nametab_findentry(d->record.filename);
    // Comes after flags, path and constructor are final, because aliases copy the record as it
    // stands, and before the pop, because the alias names belong to the definition.
    register_aliases(d, c);
    void *result = d->result;
    definition_pop(d);
    return result;
}

kiv_err class_register_box(class_record *c) {
    if (!c) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    // While a library's definition is open, classes registered here take on its file name, less
    // the suffix, and its folder.
    if (ClassDefinition *d = top()) {
        if (d->record.filename) c->filename = without_suffix(d->record.filename);
        class_setpath(c, d->path);
    }
    return class_namespace_add(csym.box, c);
}

// ---- memory and quit tasks ----------------------------------------------------------------------------------

namespace {
// Blocks taken with getbytes and given back with freebytes, for each of the
// two pools a block comes from: 0 the small-block pool, 1 the system's heap.
std::atomic<long> g_getbytes[2], g_freebytes[2];

// The limit itself still belongs to the small-block pool.
int pool_of(uint64_t size) { return size <= kiv::blockpool_max_bytes ? 0 : 1; }
}  // namespace

char *getbytes(long size) {
    if (size <= 0) return nullptr;
    char *block = static_cast<char *>(sysmem_newptr(uint64_t(size)));
    // Only successful requests are counted, by the size asked for.
    if (block) g_getbytes[pool_of(uint64_t(size))].fetch_add(1, std::memory_order_relaxed);
    return block;
}

// The size argument is ignored; the block itself is asked for its size.
void freebytes(void *block, long) {
    if (!block) return;
    if (!block_is_live(block)) {
        cpost("sysmem_freeptr: trying to free bad ptr %p\n", block);
        return;
    }
    // The size has to be read while the block is still live, so counting comes before freeing.
    g_freebytes[pool_of(sysmem_ptrsize(block))].fetch_add(1, std::memory_order_relaxed);
    sysmem_freeptr(block);
}

namespace kiv {
void legacy_memcounters(long getbytes_count[2], long freebytes_count[2]) {
    // Each counter is read on its own, so the figures are not one snapshot if other threads are
    // allocating.
    for (int i = 0; i < 2; i++) {
        getbytes_count[i] = g_getbytes[i].load(std::memory_order_relaxed);
        freebytes_count[i] = g_freebytes[i].load(std::memory_order_relaxed);
    }
}
void legacy_memcounters_reset() {
    for (int i = 0; i < 2; i++) {
        g_getbytes[i].store(0, std::memory_order_relaxed);
        g_freebytes[i].store(0, std::memory_order_relaxed);
    }
}
}  // namespace kiv

void *quittask_install(method fn, void *obj) {
    auto *t = static_cast<QuitTask *>(sysmem_newptr(sizeof(QuitTask)));
    if (!t) return nullptr;
    t->fn = fn;
    t->obj = obj;
    std::lock_guard<std::mutex> guard(g_quit_lock);
    // New tasks go to the front, so at quit the last one installed runs first.
    t->next = g_quit_tasks;
    g_quit_tasks = t;
    return t;
}

void quittask_remove(method fn) { quittask_remove_where(fn, true, nullptr); }

void quittask_remove2(method fn, void *obj) { quittask_remove_where(fn, false, obj); }

void quittask_runall(void) {
    for (;;) {
        QuitTask *t;
        {
            std::lock_guard<std::mutex> guard(g_quit_lock);
            t = g_quit_tasks;
            if (!t) return;
            // Each task is unlinked under the lock but run outside it, so a task may itself
            // install or remove tasks without deadlock. The loop goes on until the list is empty,
            // which includes tasks added meanwhile.
            g_quit_tasks = t->next;
        }
        if (t->fn) method_as<void (*)(void *)>(t->fn)(t->obj);
        sysmem_freeptr(t);
    }
}

// ---- symbol objects ------------------------------------------------------------------------------------

symobject *symobject_new(symbol *sym) {
    symobject_classinit();
    class_record *c = g_symobject_class.load(std::memory_order_acquire);
    if (!c) return nullptr;
    auto *x = static_cast<symobject *>(object_alloc(c));
    if (!x) return nullptr;
    // A null symbol is stored as the empty one, so sym needs no null test later.
    x->sym = sym ? sym : sym_empty;
    x->flags = 0;
    x->thing = nullptr;
    return x;
}

long symobject_linklist_match(void *so, void *sym) {
    // Compares symbol pointers, not text, and answers 0 for a null object.
    return so && static_cast<symobject *>(so)->sym == static_cast<symbol *>(sym) ? 1 : 0;
}

// ---- strings --------------------------------------------------------------------------------------------

const char *quotestring(const char *text) {
    // The buffer's own start is returned as it is, so passing a result back in doesn't quote it
    // twice.
    if (!text || text == t_quote) return text;
    size_t len = std::strlen(text);
    if (len == 0) return text;
    // The length test keeps a lone quote character from counting as both the opening and the
    // closing quote.
    if (len >= 2 && text[0] == '"' && text[len - 1] == '"') return text;
    size_t n = len < quote_search_limit ? len : quote_search_limit;
    // Only the part that would be copied is searched, so a long text whose first white space lies
    // beyond 2045 bytes is returned whole and unquoted.
    if (!has_white(text, n)) return text;
    // The text may lie inside the buffer, hence memmove, and hence the opening quote is written
    // only afterwards. For a b, n is 3 and the closing quote goes to index 4.
    std::memmove(t_quote + 1, text, n);
    t_quote[0] = '"';
    t_quote[n + 1] = '"';
    t_quote[n + 2] = 0;
    return t_quote;
}

const char *quotestring_tobuffer(const char *text, void *, long flag) {
    if (!text) text = "";
    size_t len = std::strlen(text);
    bool white = has_white(text, len);
    const char *before = "";
    const char *after = "";
    // White space together with the flag gets an outer quote plus an escaped inner one on each
    // side, three characters apiece. Either condition alone gets plain quotes, and neither gives a
    // bare copy.
    if (white && flag) {
        before = "\"\\\"";
        after = "\\\"\"";
    } else if (white || flag) {
        before = "\"";
        after = "\"";
    }
    size_t pre = std::strlen(before);
    size_t post_len = std::strlen(after);
    // Text is cut to make room for the closing marks: 2041 bytes with escaped quotes, 2045 with
    // plain ones and 2047 with none.
    size_t room = quote_buffer_size - 1 - pre - post_len;
    size_t n = len < room ? len : room;
    // Moved before the opening marks are written, because text may be an earlier result in this
    // same buffer.
    std::memmove(t_quote_tobuffer + pre, text, n);
    std::memcpy(t_quote_tobuffer, before, pre);
    std::memcpy(t_quote_tobuffer + pre + n, after, post_len);
    t_quote_tobuffer[pre + n + post_len] = 0;
    return t_quote_tobuffer;
}

char *strncpy_zero(char *dst, const char *src, long size) {
    if (!dst || !src || size < 1) return nullptr;
    // One byte is kept for the terminator: size 4 turns hello into hel. A size of 1 gives an empty
    // string.
    size_t n = strnlen(src, size_t(size - 1));
    std::memmove(dst, src, n);
    dst[n] = 0;
    return dst;
}

char *strncat_zero(char *dst, const char *src, long size) {
    if (!dst || !src || size < 1) return nullptr;
    size_t len = strnlen(dst, size_t(size));
    // Null means nothing was added, either because dst is already full or because it has no
    // terminator within size.
    if (len >= size_t(size - 1)) return nullptr;
    // With size 6 and abc in dst, 2 bytes are free, so appending xyz gives abcxy.
    size_t n = strnlen(src, size_t(size) - len - 1);
    std::memmove(dst + len, src, n);
    dst[len + n] = 0;
    return dst;
}

int snprintf_zero(char *dst, size_t size, const char *fmt, ...) {
    // A size of 0 is tested first, so it answers 0 even when dst is null.
    if (size == 0) return 0;
    if (!dst) return -1;
    if (!fmt) {
        dst[0] = 0;
        return -1;
    }
    va_list ap;
    va_start(ap, fmt);
    int r = std::vsnprintf(dst, size, fmt, ap);
    va_end(ap);
    if (r < 0) dst[size - 1] = 0;
    // On success this is the length of the full text, so a value of size or more means the output
    // was cut.
    return r;
}

char *string_dup(const char *text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text) + 1;
    // The copy is a sysmem block that the caller must give back with sysmem_freeptr.
    auto *copy = static_cast<char *>(sysmem_newptr(n));
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

// Answers 1 when a is older than b, -1 when it is newer, and 0 when they rank equal or either
// can't be read.
long version_isolder(const char *a, const char *b) {
    if (!a || !b) return 0;
    semver va{}, vb{};
    if (semver_parse(a, &va) != KIV_ERR_NONE) return 0;
    long result = 0;
    if (semver_parse(b, &vb) == KIV_ERR_NONE) {
        // Called only for unequal numbers. For 1.9.0 and 1.10.0 the majors match and 9 is less
        // than 10, so the answer is 1.
        auto order = [](int32_t x, int32_t y) { return x < y ? 1L : -1L; };
        if (va.major != vb.major) {
            result = order(va.major, vb.major);
        } else if (va.minor != vb.minor) {
            result = order(va.minor, vb.minor);
        } else if (va.patch != vb.patch) {
            result = order(va.patch, vb.patch);
        } else {
            long c = semver_compareidentifiers(va.prerelease, vb.prerelease);
            // The build parts decide when the prerelease parts are equal, and also whenever both
            // versions have one.
            if (c == 0 || (va.build && vb.build)) c = semver_compareidentifiers(va.build, vb.build);
            // The identifier comparison has the opposite sign from this function, so it is turned
            // round.
            result = c == -1 ? 1 : c == 1 ? -1 : 0;
        }
        // The parsed strings belong to this function and are released on the way out.
        if (vb.prerelease) sysmem_freeptr(vb.prerelease);
        if (vb.build) sysmem_freeptr(vb.build);
    }
    if (va.prerelease) sysmem_freeptr(va.prerelease);
    if (va.build) sysmem_freeptr(va.build);
    return result;
}

long prefeditors_namefilter(uint32_t, const char *name, short) {
    // Matches the text anywhere in the name, with exact case; a null name answers 0.
    return name && std::strstr(name, "Audio Status") ? -1 : 0;
}

// ---- old time and I/O exports ----------------------------------------------------------------------------

long gettime(void) { return time_as_int32(g_seams.scheduler_gettime_current()); }

long getschedtime(void) { return gettime(); }

double gettime_forobject(void *x) { return g_seams.scheduler_gettime_forobject(x); }

long getexttime(void) { return 0; }

void clock_xset(void *clock, long time) {
    if (clock) g_seams.clock_fset(clock, double(time));
}

void clock_xdelay(void *clock, long delay) {
    // A negative delay is raised to 0 before it is passed on.
    if (clock) g_seams.clock_fdelay2(clock, delay < 0 ? 0.0 : double(delay), 0.0);
}

void clock_xunset(void *clock) {
    if (clock) g_seams.clock_unset(clock);
}

long evnum_get(void) {
    eventcontext *c = eventcontext_get();
    // The number is the serial of the current event context, or 0 outside one. Nothing is counted
    // here, which is why evnum_incr can be empty.
    return c ? long(c->serial) : 0;
}

void evnum_incr(void) {}

short defvolume(void) { return g_seams.path_getdefault(); }

// The standalone answer is the same number with bit 0x4000 added.
short kivversion(void) { return g_standalone.load(std::memory_order_relaxed) ? short(0x4813) : short(0x813); }

long lockout_set(long) { return 0; }

long clock_getextfmt(void) { return 0; }

void debug_printf(const char *, ...) {}
