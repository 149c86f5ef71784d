// Classes: the class record and its message list, registration by name in
// namespaces, lookup by name with loading of plug-in libraries on demand,
// aliases and copies, and the per-class tables (extras, sticky settings,
// typed wrappers, adornments, method objects).
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <mutex>
#include <strings.h>
#include <utility>
#include <vector>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {

// Symbols are compared by address throughout this code, so csym must be filled before a selector
// or namespace is tested against it; the public entry points that use it call class_symbols_init
// first.
ClassSymbols csym;

std::atomic<bool> g_class_symbols_ready{false};

// Builds the whole set in a local, copies it to csym and raises the flag last. The release store
// pairs with the acquire load at the top, so a thread that reads true also sees the filled csym.
// gensym answers the same symbol for the same text, so running this again would give the same
// addresses.
void class_symbols_init_once() {
    std::atomic<bool> &done = g_class_symbols_ready;
    if (done.load(std::memory_order_acquire)) return;
    ClassSymbols s;
    s.nobox = gensym("nobox");
    s.box = gensym("box");
    s.free = gensym("free");
    s.classname = gensym("classname");
    s.nonmethod = gensym("nonmethod");
    s.getvalueof = gensym("getvalueof");
    s.setvalueof = gensym("setvalueof");
    s.getvalueof_ext = gensym("getvalueof_ext");
    s.setvalueof_ext = gensym("setvalueof_ext");
    s.decorator = gensym("decorator");
    s.object_clone = gensym("object_clone");
    s.sendbox = gensym("sendbox");
    s.methods = gensym("methods");
    s.typedwrapper = gensym("typedwrapper");
    s.adornments = gensym("adornments");
    s.name_space = gensym("namespace");
    s.filevolume = gensym("filevolume");
    s.patcher = gensym("patcher");
    s.p = gensym("p");
    s.hash_x = gensym("#X");
    s.hash_p = gensym("#P");
    s.hash_b = gensym("#B");
    s.hash_d = gensym("#D");
    s.hash_n = gensym("#N");
    s.nimbal = gensym("nimbal");
    s.willfree = gensym("willfree");
    s.attr_modified = gensym("attr_modified");
    s.parameter_enable = gensym("parameter_enable");
    s.sticky_method = gensym("sticky_method");
    s.method_object = gensym("method_object");
    s.newsel = gensym("new");
    s.all = gensym("all");
    s.stdargs = gensym("stdargs");
    s.deflt = gensym("default");
    s.time = gensym("time");
    s.hash_s = gensym("#S");
    s.stylenames = gensym("stylenames");
    s.parentstyle = gensym("parentstyle");
    s.attr_getdump = gensym("g_mess_attr_getdump");
    s.attr_setvalueof = gensym("g_mess_attr_setvalueof");
    s.getname = gensym("getname");
    s.setname = gensym("setname");
    s.getmesslist = gensym("getmesslist");
    s.setmesslist = gensym("setmesslist");
    csym = s;
    done.store(true, std::memory_order_release);
}

namespace {

// The lock that guards the registry's check-then-store, namespace creation and
// the list of retired message lists. Never taken by dispatch.
systhread_mutex g_class_lock = nullptr;

// Holds g_class_lock for the length of a scope. When the lock could not be taken, taken_ stays
// false and the destructor leaves the mutex alone, so an unlock is not issued for a lock that was
// not obtained.
struct ClassLock {
    // systhread_mutex_newlock makes the lock on first use and takes it.
    ClassLock() : taken_(systhread_mutex_newlock(&g_class_lock, 0) == 0) {}
    ~ClassLock() {
        if (taken_) systhread_mutex_unlock(g_class_lock);
    }
    bool taken_;
    ClassLock(const ClassLock &) = delete;
    ClassLock &operator=(const ClassLock &) = delete;
};

// Two-level map: a namespace symbol leads to a hashtab, in which a class name leads to its
// class_record. Null until class_registry_create has run.
std::atomic<hashtab *> g_registry{nullptr};

// Message lists replaced by a larger one while a class was being filled.
// Objects made earlier still point into them (their entry 0 names the class),
// and a reader may still be scanning one, so they stay until class_free.
std::vector<std::pair<class_record *, messlist_entry *>> g_retired_lists;

// Packs four characters with the first in the highest byte: "kv64" gives 0x6B763634. The reference
// to char[5] makes a literal of another length fail to compile, and the uint8_t casts keep a
// negative char from spreading its sign into the higher bytes.
constexpr uint32_t fourcc(const char (&t)[5]) {
    return (uint32_t(uint8_t(t[0])) << 24) | (uint32_t(uint8_t(t[1])) << 16) | (uint32_t(uint8_t(t[2])) << 8) |
           uint32_t(uint8_t(t[3]));
}
constexpr uint32_t type_kv64 = fourcc("kv64");
// The search covers more than loadable libraries: class_loadfromfile gives up when the file found
// has a type other than type_kv64, instead of looking further.
constexpr uint32_t library_search_types[] = {fourcc("kv64"), fourcc("JSON"), fourcc("kivb"),
                                             fourcc("TEXT"), fourcc("ZomX"), fourcc("kPrj"),
                                             fourcc("kZip"), fourcc("kLsn"), fourcc("kPak")};
constexpr long path_buffer_size = 4096;

// Entry 0 of a class's message list takes no arguments, so its types bytes carry the mark
// KIV_CLASS_MAGIC. memcpy writes the 64-bit value into the char array without alignment or
// aliasing trouble.
void set_entry_magic(messlist_entry *e) {
    uint64_t magic = KIV_CLASS_MAGIC;
    std::memcpy(e->types, &magic, sizeof magic);
}

// The acquire load pairs with the release store in messlist_append, so a reader that gets a grown
// list also sees the entries copied into it. The const_cast is there because atomic_ref needs a
// non-const object; nothing is written.
messlist_entry *load_messlist(const class_record *c) {
    return std::atomic_ref<messlist_entry *>(const_cast<class_record *>(c)->messlist).load(std::memory_order_acquire);
}

// The capacity is not kept in the class record; it is derived from the size of the allocated
// block, so a message list must start at the address sysmem returned.
long messlist_capacity(messlist_entry *list) {
    return long(sysmem_ptrsize(list) / sizeof(messlist_entry));
}

// Appends an entry in place of the end marker; the list grows (a new block,
// the old one retired) when it is full. False when memory is exhausted.
bool messlist_append(class_record *c, const messlist_entry &e) {
    // A new class has entrycount 3: entry 0, "classname" and the end marker. With room for 8, the
    // first append writes a new end marker at index 3 and the method at index 2. When the count
    // has reached 8, the next append allocates 16, copies indexes 0 to 6, and puts the method at 7
    // and the end marker at 8.
    messlist_entry *list = load_messlist(c);
    uint32_t n = c->entrycount;  // includes entry 0 and the end marker
    if (long(n) < messlist_capacity(list)) {
        // The order lets a reader scan the list meanwhile. The next end marker is written first,
        // then the entry with a null selector, which still ends the scan, and the selector last
        // with release order. A reader thus either stops before the new entry or sees it with its
        // function and types.
        list[n] = messlist_entry{};
        messlist_entry staged = e;
        symbol *sel = staged.selector;
        staged.selector = nullptr;
        list[n - 1] = staged;
        std::atomic_ref<symbol *>(list[n - 1].selector).store(sel, std::memory_order_release);
    } else {
        long capacity = messlist_capacity(list) * 2;
        if (capacity < 8) capacity = 8;
        auto *grown = static_cast<messlist_entry *>(sysmem_newptrclear(uint64_t(capacity) * sizeof(messlist_entry)));
        if (!grown) return false;
        std::memcpy(grown, list, (n - 1) * sizeof(messlist_entry));
        grown[n - 1] = e;
        grown[n] = messlist_entry{};
        // The new list is published once it is complete, and the old block is retired instead of
        // freed. The lock is needed just for g_retired_lists, which classes share.
        std::atomic_ref<messlist_entry *>(c->messlist).store(grown, std::memory_order_release);
        ClassLock lock;
        g_retired_lists.emplace_back(c, list);
    }
    c->entrycount = n + 1;
    return true;
}

// Reads method type codes (each passed as int) up to a 0, keeping at most
// seven. Answers true when a seventh code was stored (the rest is not read).
bool read_method_types(va_list ap, char types[KIV_MAX_ARGTYPES]) {
    // Clearing the array first leaves the last byte 0 whatever is read, so the codes always end in
    // a 0.
    std::memset(types, 0, KIV_MAX_ARGTYPES);
    for (int i = 0; i < KIV_MAX_ARGTYPES - 1; i++) {
        int t = va_arg(ap, int);
        if (t == 0) return false;
        types[i] = char(t);
    }
    return true;
}

// Reads constructor type codes: stop after a 0, after gimme/cant/gimmeback,
// or after the sixth code; a 0 always follows.
void read_constructor_types(va_list ap, char types[KIV_MAX_ARGTYPES]) {
    std::memset(types, 0, KIV_MAX_ARGTYPES);
    for (int i = 0; i < 6; i++) {
        int t = va_arg(ap, int);
        types[i] = char(t);
        // The terminating codes make a following 0 optional: for atomtype_cant, 0 the loop stores
        // the first code and returns without reading the 0. After six codes the last two bytes are
        // still 0 from the memset.
        if (t == 0 || t == atomtype_gimme || t == atomtype_cant || t == atomtype_gimmeback) return;
    }
}

// Stores into a class table. Registration makes these tables read-only so that
// readers take no lock; storing stays possible (classes are filled on the main
// thread, before or while they are registered).
kiv_err table_store(hashtab *t, symbol *key, void *value, long flags) {
    return hashtab_storeflags(t, key, value, flags);
}

kiv_err table_delete(hashtab *t, symbol *key) { return hashtab_delete(t, key); }

// Folds a null table, a failed lookup and a stored null into one null answer. Callers can
// therefore chain lookups without testing the table, but cannot tell a stored null from an absent
// key.
void *table_get(hashtab *t, symbol *key) {
    void *v = nullptr;
    if (!t || hashtab_lookup(t, key, &v) != KIV_ERR_NONE) return nullptr;
    return v;
}

hashtab *extras_enforce(class_record *c) {
    if (!c->extras) c->extras = hashtab_new(0);
    return c->extras;
}

// A table kept in the class's extras under key, made when absent.
hashtab *extras_table(class_record *c, symbol *key, long slots) {
    // Whatever sits under key is taken to be a hashtab, so key must not be one that the extras use
    // for another kind of value, such as csym.name_space (a symbol) or csym.filevolume (a number).
    auto *t = static_cast<hashtab *>(class_extra_lookup(c, key));
    if (t) return t;
    if (!extras_enforce(c)) return nullptr;
    t = hashtab_new(slots);
    if (!t) return nullptr;
    if (table_store(c->extras, key, t, 0) != KIV_ERR_NONE) {
        object_free(t);
        return nullptr;
    }
    return t;
}

// Expects a namespace already resolved by namespace_or_default, and answers null for an unknown
// one; class_namespace_fromsym is the variant that creates it.
hashtab *namespace_lookup(symbol *ns) {
    hashtab *reg = class_registry();
    if (!reg) return nullptr;
    return static_cast<hashtab *>(table_get(reg, ns));
}

symbol *namespace_or_default(symbol *ns) {
    return (!ns || ns == sym_empty) ? csym.nobox : ns;
}

// A class name never names a library when it holds a path separator or "..".
bool library_name_acceptable(const char *name) {
    if (!name || !*name) return false;
    if (std::strchr(name, '/') || std::strchr(name, '\\')) return false;
    if (std::strstr(name, "..")) return false;
    return true;
}

// Finds and loads the library that defines a class. True when a library was loaded.
bool class_loadfromfile(symbol *name) {
    if (!library_name_acceptable(name->name)) return false;
    Services &sv = services();
    // The name table may map a class name to a differently named file; without a mapping the class
    // name itself is the file name. A text of 4095 characters is the longest that fits the buffer
    // with its terminator.
    symbol *file = sv.console.nametab_filename(name);
    const char *text = file ? file->name : name->name;
    char filename[path_buffer_size];
    size_t len = std::strlen(text);
    if (len >= sizeof filename) return false;
    std::memcpy(filename, text, len + 1);
    sv.files.path_normalize_nfc(filename, sizeof filename);
    // Tested a second time because the text may now come from the name table instead of the class
    // name, and normalisation may have changed it.
    if (!library_name_acceptable(filename)) return false;

    char path[path_buffer_size] = {0};
    // Collectives are asked first; the general file search runs when they have no such library.
    // path is emptied in between so that nothing left by the first search is taken for a result of
    // the second.
    bool found = sv.collectives.locatelibrary(filename, path, sizeof path) == 0;
    if (!found) {
        uint32_t type = 0;
        path[0] = 0;
        if (sv.files.locatefile(filename, library_search_types, long(std::size(library_search_types)), path,
                                sizeof path, &type) != 0)
            return false;
        if (type != type_kv64) return false;
    }
    path[sizeof path - 1] = 0;
    if (path[0] != '/') return false;  // libraries load by absolute path only
    // Success means that a library was loaded, not that it registered the wanted class. Callers
    // have to look the name up again.
    return sv.app.loader_loadexternal(path) == 0;
}

// Compares against the keys one by one, so the cost grows with the size of the namespace. When two
// names differ in case alone, the one that comes first in the key order of the hashtab wins. The
// key array belongs to the caller of hashtab_getkeys and is freed here.
class_record *casefree_scan(hashtab *table, const char *name) {
    long count = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(table, &count, &keys);
    class_record *found = nullptr;
    for (long i = 0; i < count && !found; i++)
        if (keys[i] && strcasecmp(keys[i]->name, name) == 0)
            found = static_cast<class_record *>(table_get(table, keys[i]));
    if (keys) sysmem_freeptr(keys);
    return found;
}

// The name less a plug-in file suffix, or null when it has none.
symbol *name_without_suffix(symbol *name) {
    char buf[path_buffer_size];
    size_t len = std::strlen(name->name);
    if (len >= sizeof buf) return nullptr;
    std::memcpy(buf, name->name, len + 1);
    if (!services().files.fileformat_removesuffix(buf, type_kv64)) return nullptr;
    // An unchanged name counts as having no suffix, which spares callers a second lookup of the
    // name they have just tried.
    if (std::strcmp(buf, name->name) == 0) return nullptr;
    return gensym(buf);
}

// Gives every entry of the message list a method object in the "methods"
// table when it has none yet (entries added before tables could be made).
void complete_method_objects(class_record *c) {
    if (c->flags & CLASS_FLAG_ALIAS) return;  // the source class owns the list
    hashtab *methods = nullptr;
    // Starts at entry 2, since entry 0 stands for the class itself and entry 1 is "classname",
    // which has no method object. The table is made on the first real entry, so a class without
    // methods gets none here.
    for (messlist_entry *e = load_messlist(c) + 2; e->selector; ++e) {
        if (!methods) methods = extras_table(c, csym.methods, 101);
        if (!methods) return;
        if (table_get(methods, e->selector)) continue;
        method_object *mo = method_object_make(e);
        if (mo && table_store(methods, e->selector, mo, 0) != KIV_ERR_NONE) object_free(mo);
    }
}

// A shallow copy: message list, constructor, attributes and extras stay shared with the source,
// which is why callers mark the copy CLASS_FLAG_ALIAS before class_free could see it. The cache
// block that class_new places behind a record is not copied; entry 0 of the shared list keeps
// naming the source class.
class_record *copy_record(class_record *c) {
    auto *copy = static_cast<class_record *>(sysmem_newptr(sizeof(class_record)));
    if (copy) *copy = *c;
    return copy;
}

}  // namespace

hashtab *class_registry() { return g_registry.load(std::memory_order_acquire); }

bool class_registry_create() {
    class_symbols_init();
    if (class_registry()) return true;
    hashtab *reg = hashtab_new(0);
    if (!reg) return false;
    // The registry is published before the two standard namespaces are made, because
    // class_namespace_fromsym reaches it through class_registry().
    g_registry.store(reg, std::memory_order_release);
    return class_namespace_fromsym(csym.nobox) && class_namespace_fromsym(csym.box);
}

// Finds the entry for a selector without taking a lock: first the recent slot, then the method
// table for larger registered classes, otherwise a scan of the message list. The answer may thus
// point into a method object or into the list. Null means that the class has no such method.
KIV_HOT_PATH messlist_entry *class_entry_lookup(const class_record *c, const symbol *s) {
    // The entries found last, by selector address, answer before any search
    // (a hit counts only when the entry's selector is the one asked for).
    class_fastcache *f = class_fastcache_of(c);
    // The slot is derived from the selector's address, and different selectors can fall into the
    // same slot. The later one then overwrites the earlier, and the selector comparison turns a
    // wrong entry into a miss.
    const size_t slot = class_fastcache::recent_slot(s);
    if (f)
        if (messlist_entry *e = f->recent[slot].load(std::memory_order_acquire); e && e->selector == s) return e;
    hashtab *mt = c->methodtable;
    // entrycount also counts entry 0, "classname" and the end marker. A class with 17 added
    // methods has 20 and is scanned; with 18 it has 21 and goes through the table, provided
    // class_register has set methodtable.
    if (mt && c->entrycount > 20) {
        void *mo = nullptr;
        if (hashtab_lookup(mt, const_cast<symbol *>(s), &mo) == KIV_ERR_NONE && mo) {
            messlist_entry *e = &static_cast<method_object *>(mo)->entry;
            if (f) f->recent[slot].store(e, std::memory_order_release);
            return e;
        }
        // "classname" is made with the class and has no method object.
        if (s == csym.classname) return load_messlist(c) + 1;
        // A miss in the table is final and the list is not scanned. This depends on each method in
        // the list having a method object, which complete_method_objects sees to before
        // methodtable is set.
        return nullptr;
    }
    messlist_entry *list = load_messlist(c);
    if (!list) return nullptr;
    for (messlist_entry *e = list + 1; e->selector; ++e)
        if (e->selector == s) {
            if (f) f->recent[slot].store(e, std::memory_order_release);
            return e;
        }
    return nullptr;
}

// Must run after a change to the message list, the method objects or methodtable, since dispatch
// would otherwise keep answering from cached entries.
void class_fastcache_refresh(class_record *c) {
    untyped_epoch_advance();  // methods connections keep may have changed
    class_fastcache *f = c ? class_fastcache_of(c) : nullptr;
    // An alias shares its source's list, whose entry 0 names the source, so calling this on an
    // alias stops here. class_addmethod therefore refreshes the owner of the list separately.
    if (!f || reinterpret_cast<class_record *>(load_messlist(c)[0].selector) != c) return;
    symbol *const selectors[common_count] = {sym_bang, sym_int, sym_float, sym_list, sym_anything};
    // Each entry is released on its own: a reader finds the old entry (still
    // valid: replaced lists are kept until class_free) or the new one.
    for (auto &r : f->recent) r.store(nullptr, std::memory_order_release);
    // The recent slots had to be emptied before this loop: class_entry_lookup consults them first
    // and could hand back an entry that has just been replaced. The generation is advanced after
    // the common entries are in place.
    for (int k = 0; k < common_count; k++)
        f->entries[k].store(selectors[k] ? class_entry_lookup(c, selectors[k]) : nullptr, std::memory_order_release);
    f->generation.fetch_add(1, std::memory_order_acq_rel);
}

// Looks for a creation method of this name in the object maker. class_may_load uses a hit to avoid
// searching for a library, and class_register takes the constructor's argument types from it.
messlist_entry *object_maker_entry(symbol *name) {
    void *maker = g_object_maker;
    if (!maker || !name || !object_is_valid(maker)) return nullptr;
    if (class_record *c = registry_class_of(maker)) return class_entry_lookup(c, name);
    // A maker that belongs to no registered class has its list scanned from the very first entry,
    // whereas class_entry_lookup skips entry 0.
    for (messlist_entry *e = static_cast<object_header *>(maker)->messlist; e->selector; ++e)
        if (e->selector == name) return e;
    return nullptr;
}

namespace {
void *no_constructor(void *, void *, void *, void *, void *, void *, void *, void *) { return nullptr; }
}  // namespace

// Defines a class that cannot be instantiated by name: its constructor answers null and is typed
// atomtype_cant. The result is a class already registered in "nobox", or null, which also covers a
// name taken there; the unregistered record is then freed.
class_record *class_define_internal(const char *name, method freefun, long size) {
    class_record *c = class_new(name, as_method(&no_constructor), freefun, size, nullptr, atomtype_cant, 0);
    if (!c) return nullptr;
    if (class_register(gensym("nobox"), c) != KIV_ERR_NONE) {
        class_free(c);
        return nullptr;
    }
    return c;
}

}  // namespace kiv

using namespace kiv;

// ---- making classes -----------------------------------------------------------------

class_record *class_new(const char *name, method ctor, method freefun, long size, void *fifth, ...) {
    class_symbols_init();
    if (!name) return nullptr;
    // The record carries the cache of its common entries behind it.
    auto *c = static_cast<class_record *>(sysmem_newptrclear(sizeof(class_record) + sizeof(class_fastcache)));
    if (!c) return nullptr;
    c->name = gensym(name);
    c->filename = c->name;
    c->size = size;
    c->freefun = freefun;
    c->fifth = fifth;

    auto *ctorentry = static_cast<messlist_entry *>(sysmem_newptrclear(sizeof(messlist_entry)));
    auto *list = static_cast<messlist_entry *>(sysmem_newptrclear(8 * sizeof(messlist_entry)));
    if (!ctorentry || !list) {
        post("class_new: could not allocate messlist handle");
        if (ctorentry) sysmem_freeptr(ctorentry);
        if (list) sysmem_freeptr(list);
        sysmem_freeptr(c);
        return nullptr;
    }
    // The constructor is kept in a block of its own, outside the message list, so a selector
    // lookup does not find it.
    ctorentry->selector = c->name;
    ctorentry->fn = ctor;
    va_list ap;
    va_start(ap, fifth);
    read_constructor_types(ap, ctorentry->types);
    va_end(ap);
    c->constructor = ctorentry;

    // Entry 0 is not a method: its selector field holds the class pointer, and it also carries the
    // cache pointer and the magic. An object refers to the message list, and from there entry 0
    // leads back to the class.
    list[0].selector = reinterpret_cast<symbol *>(c);
    messlist_set_fastcache(&list[0], reinterpret_cast<class_fastcache *>(c + 1));
    set_entry_magic(&list[0]);
    list[1].selector = csym.classname;
    list[1].fn = as_method(&object_classname);
    list[1].types[0] = atomtype_cant;
    c->messlist = list;
    // Entry 0, "classname" and the end marker. The end marker is index 2, which is already null
    // because the block was allocated cleared.
    c->entrycount = 3;
    // Comes last because the refresh reads entry 0 of the list and searches the class.
    class_fastcache_refresh(c);
    return c;
}

// A method is recorded twice: as an entry in the message list and as a method object, with its own
// copy of the entry, in the "methods" table of the extras. Both must agree, because lookup uses
// one or the other depending on the size of the class. Adding an existing selector again replaces
// its function and types.
kiv_err class_addmethod(class_record *c, method fn, const char *name, ...) {
    if (!c) return KIV_ERR_INVALID_PTR;
    if (!name) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    // Whatever happens below, the entries dispatch caches follow the list: the
    // class's, and those of the class whose list an alias shares.
    struct refresh_on_return {
        class_record *c;
        ~refresh_on_return() {
            class_fastcache_refresh(c);
            messlist_entry *list = load_messlist(c);
            auto *owner = list ? reinterpret_cast<class_record *>(list[0].selector) : c;
            if (owner != c) class_fastcache_refresh(owner);
        }
    } refresh{c};
    messlist_entry e{};
    e.selector = gensym(name);
    e.fn = fn;
    va_list ap;
    va_start(ap, name);
    bool toomany = read_method_types(ap, e.types);
    va_end(ap);
    // The method is still added, with the first seven type codes.
    if (toomany) post_bug("class_addmethod: too many args!");
#ifdef KIV_CHECK_METHOD_TYPES
    methodtypes_register(c->name ? c->name->name : nullptr, e.selector, fn, e.types);
#endif

    hashtab *methods = static_cast<hashtab *>(class_extra_lookup(c, csym.methods));
    void *old = table_get(methods, e.selector);
    // With this flag the message list is left alone and just the method object records the method.
    // Otherwise an earlier method object is the sign that the selector may already be in the list;
    // without one, the entry is appended with no scan.
    if (!(c->flags & CLASS_FLAG_METHODOBJECTSONLY)) {
        messlist_entry *existing = nullptr;
        if (old)
            for (messlist_entry *it = load_messlist(c) + 1; it->selector; ++it)
                if (it->selector == e.selector) {
                    existing = it;
                    break;
                }
        if (existing) {
            // Overwriting in place keeps entrycount and the list address unchanged, so objects and
            // aliases that share the list get the new function without further work.
            existing->fn = e.fn;
            std::memcpy(existing->types, e.types, sizeof e.types);
        } else if (!messlist_append(c, e)) {
            return KIV_ERR_OUT_OF_MEMORY;
        }
    }

    method_object *mo = method_object_make(&e);
    if (!mo) return KIV_ERR_OUT_OF_MEMORY;
    // Sticky settings stored on the class are applied to the new method object before it enters
    // the table, so they affect methods added after class_sticky was called.
    if (auto *sticky = static_cast<hashtab *>(class_extra_lookup(c, csym.sticky_method)))
        object_hooks().method_sticky_apply(mo, sticky);
    // Has to come before the store below, which puts mo in the place of old under the same
    // selector.
    if (old && c->superclass) object_hooks().method_overridden(old, mo);
    if (!methods) methods = extras_table(c, csym.methods, 101);
    if (!methods || table_store(methods, e.selector, mo, 0) != KIV_ERR_NONE) {
        // The entry stands; registration makes the method objects still missing
        // (the container classes add methods before tables can be made).
        object_free(mo);
    }
    return KIV_ERR_NONE;
}

// Frees a class and what it owns; for an alias just the record goes, since the rest belongs to its
// source. Nothing here takes the name out of a namespace table, so the class must no longer be
// reachable through one. The source must also outlive its aliases.
kiv_err class_free(class_record *c) {
    if (!c) return KIV_ERR_INVALID_PTR;
    untyped_epoch_advance();
    if (!(c->flags & CLASS_FLAG_ALIAS)) {
        // Aliases and copies share these with the class they came from.
        std::vector<messlist_entry *> retired;
        {
            ClassLock lock;
            for (auto it = g_retired_lists.begin(); it != g_retired_lists.end();) {
                if (it->first == c) {
                    // The blocks are moved to a local list under the lock and freed after it is
                    // released, once the attributes and extras are gone.
                    retired.push_back(it->second);
                    it = g_retired_lists.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // The tables first: they may hold instances of this very class, whose
        // freeing still reads the message list.
        class_attrcache_drop(c);
        if (c->attributes) object_free(c->attributes);
        if (c->extras) object_free(c->extras);
        for (messlist_entry *l : retired) sysmem_freeptr(l);
        if (c->messlist) sysmem_freeptr(c->messlist);
        if (c->constructor) sysmem_freeptr(c->constructor);
    }
    sysmem_freeptr(c);
    return KIV_ERR_NONE;
}

// ---- registration -------------------------------------------------------------------

kiv_err class_register(symbol *name_space, class_record *c) {
    if (!c) return KIV_ERR_INVALID_PTR;
    if (!class_registry()) return KIV_ERR_GENERIC;
    name_space = namespace_or_default(name_space);
    bool box = name_space == csym.box;

    if (box) {
        // class_method answers method_false_fn() for a missing method, so this asks whether the
        // class has both getvalueof and setvalueof. Such a class becomes a parameter class unless
        // it already has a parameter_enable attribute.
        if (class_method(c, csym.getvalueof) != method_false_fn() &&
            class_method(c, csym.setvalueof) != method_false_fn() &&
            !table_get(c->attributes, csym.parameter_enable)) {
            c->flags |= CLASS_FLAG_PARAMETER;
            services().parameters.class_parameter_init(c);
        }
        // When the object maker already knows this name, its argument types replace those given to
        // class_new. At most six codes are copied, and the cleared array supplies the 0 after
        // them.
        if (messlist_entry *maker = object_maker_entry(c->name); maker && c->constructor) {
            char types[KIV_MAX_ARGTYPES] = {0};
            for (int i = 0; i < 6; i++) {
                types[i] = maker->types[i];
                if (!types[i]) break;
            }
            std::memcpy(c->constructor->types, types, sizeof types);
        }
    }

    if (c->attributes) object_hooks().class_attributes_register(c, box);

    // Must precede setting methodtable: from then on a class with more than 20 entries is searched
    // through the table alone, and an entry without a method object would not be found.
    complete_method_objects(c);
    if (c->extras) {
        hashtab_readonly(c->extras, 1);
        if (auto *methods = static_cast<hashtab *>(table_get(c->extras, csym.methods))) {
            hashtab_readonly(methods, 1);
            c->methodtable = methods;
        }
    }
    // Needed even though the list has not changed, because lookup may now answer from the method
    // objects instead of the list.
    class_fastcache_refresh(c);

    if (!box) return class_namespace_add(name_space, c);

    c->flags |= CLASS_FLAG_BOX;
    // Added for box classes after their tables were marked read-only. class_addmethod brings list,
    // table and caches up to date itself.
    class_addmethod(c, as_method(&object_sendbox), "sendbox", atomtype_gimme, 0);
    symbol *file = nullptr;
    short path = 0;
    if (object_hooks().classdef_current(&file, &path)) {
        if (file) {
            // class_new set filename to the class name. A class defined by a file gets the file's
            // name instead, less a plug-in suffix, and the path is kept in the extras.
            symbol *bare = name_without_suffix(file);
            c->filename = bare ? bare : file;
        }
        class_setpath(c, path);
    }
    class_namespace_add(name_space, c);
    return KIV_ERR_NONE;
}

kiv_err class_namespace_add(symbol *name_space, class_record *c) {
    if (!c || !c->name) return KIV_ERR_INVALID_PTR;
    name_space = namespace_or_default(name_space);
    if (g_kernel_debug.load(std::memory_order_relaxed)) {
        post("registering class %s in %s", c->name->name, name_space->name);
        if (c->attributes) hashtab_print(c->attributes);
    }
    {
        ClassLock lock;
        hashtab *table = class_namespace_fromsym(name_space);
        if (!table) return KIV_ERR_GENERIC;
        // The first class registered under a name keeps it, and a later one gets
        // KIV_ERR_DUPLICATE. The test and the store sit under one lock so that two threads cannot
        // both find the name free.
        if (table_get(table, c->name)) return KIV_ERR_DUPLICATE;
        kiv_err r = hashtab_storeflags(table, c->name, c, ownflag_data);
        if (r != KIV_ERR_NONE) return r;
    }
    // An alias shares the extras of its source, so writing its namespace or path there would
    // overwrite those of the source.
    if (!(c->flags & CLASS_FLAG_ALIAS)) {
        // A class entered in a second namespace stays in the first one too; the extras remember
        // just the latest, and class_namespace reports that.
        if (auto *old = static_cast<symbol *>(class_extra_lookup(c, csym.name_space))) {
            post_warning("warning duplicate class registration for %s (was %s, registering %s)", c->name->name,
                         old->name, name_space->name);
            table_delete(c->extras, csym.name_space);
        }
        class_extra_storeflags(c, csym.name_space, name_space, ownflag_data);
        symbol *file = nullptr;
        short path = 0;
        if (object_hooks().classdef_current(&file, &path) && path != 0) class_setpath(c, path);
    }
    return KIV_ERR_NONE;
}

hashtab *class_namespace_fromsym(symbol *name_space) {
    hashtab *reg = class_registry();
    if (!reg) return nullptr;
    name_space = namespace_or_default(name_space);
    if (auto *t = static_cast<hashtab *>(table_get(reg, name_space))) return t;
    ClassLock lock;
    // Looked up again under the lock, since another thread may have made the table after the first
    // lookup. Without this a second, empty table could take the place of one already holding
    // classes.
    if (auto *t = static_cast<hashtab *>(table_get(reg, name_space))) return t;
    // The two standard namespaces get 10007 slots, a prime; others pass 0 and leave the size to
    // hashtab_new.
    long slots = (name_space == csym.box || name_space == csym.nobox) ? 10007 : 0;
    hashtab *t = hashtab_new(slots);
    if (!t) return nullptr;
    if (hashtab_storeflags(reg, name_space, t, 0) != KIV_ERR_NONE) {
        object_free(t);
        return nullptr;
    }
    return t;
}

kiv_err class_namespace_getclassnames(symbol *name_space, long *count, symbol ***names) {
    if (!count || !names) return KIV_ERR_INVALID_PTR;
    *count = 0;
    *names = nullptr;
    // Asking for the names of an unknown namespace creates it, empty. The key array passes to the
    // caller, who frees it with sysmem_freeptr, as casefree_scan does with its own.
    hashtab *table = class_namespace_fromsym(name_space);
    if (!table) return KIV_ERR_GENERIC;
    hashtab_getkeys(table, count, names);
    return KIV_ERR_NONE;
}

// ---- lookup by name -------------------------------------------------------------------

class_record *class_getifloaded(symbol *name_space, symbol *name) {
    if (!name) return nullptr;
    class_symbols_init();
    // Looks without loading a library or creating a namespace. The name is tried as given first,
    // then without a plug-in suffix, so a class whose own name ends in such a suffix is still
    // found.
    hashtab *table = namespace_lookup(namespace_or_default(name_space));
    if (!table) return nullptr;
    if (auto *c = static_cast<class_record *>(table_get(table, name))) return c;
    if (symbol *bare = name_without_suffix(name)) return static_cast<class_record *>(table_get(table, bare));
    return nullptr;
}

class_record *class_getifloaded_casefree(symbol *name_space, symbol *name) {
    if (!name) return nullptr;
    // The exact lookup comes first, both because it is cheaper and so that a name in the right
    // case wins over one that differs in case.
    if (class_record *c = class_getifloaded(name_space, name)) return c;
    hashtab *table = namespace_lookup(namespace_or_default(name_space));
    if (!table) return nullptr;
    if (class_record *c = casefree_scan(table, name->name)) return c;
    if (symbol *bare = name_without_suffix(name)) return casefree_scan(table, bare->name);
    return nullptr;
}

namespace {

// Whether an absent class may be looked for in a library.
bool class_may_load(symbol *name_space, symbol *name) {
    // Sees the namespace as the caller passed it, so null is subject to the same exclusions as
    // "box". Names the object maker handles itself, and "patcher" and "p", are not searched for in
    // files.
    if (!name_space || name_space == csym.box) {
        if (name == csym.patcher || name == csym.p) return false;
        if (object_maker_entry(name)) return false;
    }
    return true;
}

// Classes the program's own subsystems register on their first use when that
// comes before the start-up stage that registers them: name -> initialiser.
struct FirstUse {
    symbol *name;
    void (*init)();
};
constexpr size_t kFirstUseMax = 32;
FirstUse g_firstuse[kFirstUseMax];
// Slots below the count are complete and do not change again, so class_firstuse_run reads them
// without the lock. A slot is filled before the release store that raises the count over it.
std::atomic<size_t> g_firstuse_count{0};
std::mutex g_firstuse_lock;

// Runs the initialiser registered for name, if any; true when one ran (the
// initialiser itself makes sure it registers its classes once).
bool class_firstuse_run(symbol *name) {
    size_t n = g_firstuse_count.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; i++) {
        if (g_firstuse[i].name == name) {
            g_firstuse[i].init();
            return true;
        }
    }
    return false;
}

}  // namespace

namespace kiv {
// Registering the same pair twice answers true and adds nothing. A second initialiser for a known
// name is refused, as are null arguments and a new name once 32 are held.
bool class_firstuse_add(symbol *name, void (*init)()) {
    if (!name || !init) return false;
    std::lock_guard<std::mutex> guard(g_firstuse_lock);
    size_t n = g_firstuse_count.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; i++)
        if (g_firstuse[i].name == name) return g_firstuse[i].init == init;
    if (n == kFirstUseMax) return false;
    g_firstuse[n] = FirstUse{name, init};
    g_firstuse_count.store(n + 1, std::memory_order_release);
    return true;
}
}  // namespace kiv

// Tries the registered classes, then a first-use initialiser, then a library, and looks the name
// up again after each step that may have registered it. If the library registers some other name,
// the answer is null.
class_record *class_findbyname(symbol *name_space, symbol *name) {
    if (!name) return nullptr;
    class_symbols_init();
    if (class_record *c = class_getifloaded(name_space, name)) return c;
    if (class_firstuse_run(name))
        if (class_record *c = class_getifloaded(name_space, name)) return c;
    if (!class_may_load(name_space, name) || !class_loadfromfile(name)) return nullptr;
    return class_getifloaded(name_space, name);
}

class_record *class_findbyname_casefree(symbol *name_space, symbol *name) {
    if (!name) return nullptr;
    class_symbols_init();
    if (class_record *c = class_getifloaded_casefree(name_space, name)) return c;
    if (class_firstuse_run(name))
        if (class_record *c = class_getifloaded_casefree(name_space, name)) return c;
    // Just the registry lookups ignore case; the library is searched for under the name as spelled
    // by the caller.
    if (!class_may_load(name_space, name) || !class_loadfromfile(name)) return nullptr;
    return class_getifloaded_casefree(name_space, name);
}

// ---- aliases and copies -----------------------------------------------------------------

kiv_err class_alias(class_record *c, symbol *newname) {
    if (!c || !newname) return KIV_ERR_INVALID_PTR;
    class_record *copy = copy_record(c);
    if (!copy) return KIV_ERR_GENERIC;
    copy->name = newname;
    // Set before registering, because class_namespace_add leaves the shared extras alone on
    // account of this flag, and class_free then spares the shared blocks.
    copy->flags |= CLASS_FLAG_ALIAS;
    kiv_err r = class_namespace_add((c->flags & CLASS_FLAG_BOX) ? csym.box : csym.nobox, copy);
    if (r != KIV_ERR_NONE) sysmem_freeptr(copy);  // never entered anywhere
    return r;
}

// The source is found with class_findbyname, so copying may load a library. A null dst_name keeps
// the source's name, and a null dst_ns keeps its namespace.
kiv_err class_copy(symbol *src_ns, symbol *src_name, symbol *dst_ns, symbol *dst_name) {
    class_record *src = class_findbyname(src_ns, src_name);
    if (!src) return KIV_ERR_GENERIC;
    class_record *copy = copy_record(src);
    if (!copy) return KIV_ERR_GENERIC;
    copy->name = dst_name ? dst_name : src_name;
    // Cleared so that class_register decides it from the destination. Afterwards a copy of a box
    // class gets the flag back even when it was registered outside "box".
    copy->flags &= ~uint32_t(CLASS_FLAG_BOX);
    copy->flags |= CLASS_FLAG_ALIAS;
    kiv_err r = class_register(dst_ns ? dst_ns : src_ns, copy);
    if (src->flags & CLASS_FLAG_BOX) copy->flags |= CLASS_FLAG_BOX;
    return r;
}

// ---- fields and extras ----------------------------------------------------------------------

symbol *class_nameget(class_record *c) { return c ? c->name : nullptr; }

symbol *class_namespace(class_record *c) {
    if (!c) return sym_empty;
    class_symbols_init();
    // Aliases and copies share the extras, so they report the namespace of the class they came
    // from. A class not yet registered gives the empty symbol, not null.
    auto *ns = static_cast<symbol *>(class_extra_lookup(c, csym.name_space));
    return ns ? ns : sym_empty;
}

symbol *object_namespace(void *x) {
    class_record *c = object_class(x);
    return c ? class_namespace(c) : sym_empty;
}

long class_is_box(class_record *c) { return c && (c->flags & CLASS_FLAG_BOX) ? 1 : 0; }
long class_is_ui(class_record *c) { return c && (c->flags & CLASS_FLAG_UI) ? 1 : 0; }

void class_obexoffset_set(class_record *c, long offset) {
    if (c) c->obexoffset = int32_t(offset);
}

long class_obexoffset_get(class_record *c) { return c ? c->obexoffset : 0; }

kiv_err class_setpath(class_record *c, short path) {
    if (!c) return KIV_ERR_GENERIC;
    class_symbols_init();
    // The number itself is stored as the pointer value. Path 0 would be a null pointer, which
    // class_extra_storeflags refuses, so 0 is not stored and an earlier path stays; class_getpath
    // answers 0 when no path is kept.
    return class_extra_storeflags(c, csym.filevolume, reinterpret_cast<void *>(intptr_t(path)), ownflag_data);
}

short class_getpath(class_record *c) {
    if (!c) return 0;
    class_symbols_init();
    return short(reinterpret_cast<intptr_t>(class_extra_lookup(c, csym.filevolume)));
}

kiv_err class_extra_store(class_record *c, symbol *key, void *value) {
    return class_extra_storeflags(c, key, value, 0);
}

kiv_err class_extra_storeflags(class_record *c, symbol *key, void *value, long flags) {
    // A null value is refused because class_extra_lookup answers null for an absent key.
    if (!c || !key || !value) return KIV_ERR_INVALID_PTR;
    if (!extras_enforce(c)) return KIV_ERR_GENERIC;
    return table_store(c->extras, key, value, flags);
}

void *class_extra_lookup(class_record *c, symbol *key) {
    if (!c || !key) return nullptr;
    return table_get(c->extras, key);
}

// Each category is a table of its own in the extras, with category as its key. Category
// "sticky_method" is the one class_addmethod applies to new method objects.
kiv_err class_sticky(class_record *c, symbol *category, symbol *name, void *value) {
    if (!c || !category || !name || !value) return KIV_ERR_INVALID_PTR;
    hashtab *t = extras_table(c, category, 0);
    if (!t) return KIV_ERR_GENERIC;
    kiv_err r = table_store(t, name, value, 0);
    hashtab_readonly(t, 1);
    return r;
}

kiv_err class_sticky_clear(class_record *c, symbol *category, symbol *name) {
    if (!c || !category) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    auto *t = static_cast<hashtab *>(class_extra_lookup(c, category));
    if (!t) return KIV_ERR_GENERIC;
    // A null name or "all" drops the whole category table; another name removes that one setting.
    // Clearing a category that was never set answers KIV_ERR_GENERIC.
    if (!name || name == csym.all) return table_delete(c->extras, category);
    return table_delete(t, name);
}

kiv_err class_addtypedwrapper(class_record *c, method fn, const char *name, ...) {
    if (!c) return KIV_ERR_INVALID_PTR;
    if (!name) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    auto *w = static_cast<messlist_entry *>(sysmem_newptrclear(sizeof(messlist_entry)));
    if (!w) return KIV_ERR_OUT_OF_MEMORY;
    w->selector = gensym(name);
    w->fn = fn;
    va_list ap;
    va_start(ap, name);
    read_method_types(ap, w->types);
    va_end(ap);
    hashtab *t = extras_table(c, csym.typedwrapper, 0);
    // ownflag_memory hands the block to the table on success, so it is freed here just when the
    // table is missing or the store fails.
    if (!t || table_store(t, w->selector, w, ownflag_memory) != KIV_ERR_NONE) {
        sysmem_freeptr(w);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

messlist_entry *class_typedwrapper_get(class_record *c, symbol *selector) {
    if (!c || !selector) return nullptr;
    class_symbols_init();
    return static_cast<messlist_entry *>(table_get(static_cast<hashtab *>(class_extra_lookup(c, csym.typedwrapper)),
                                                   selector));
}

kiv_err class_addadornment(class_record *c, void *adornment) {
    if (!c || !adornment) return KIV_ERR_INVALID_PTR;
    class_symbols_init();
    hashtab *t = extras_table(c, csym.adornments, 0);
    if (!t) return KIV_ERR_GENERIC;
    // Keyed by the adornment's class name, so a class has one place for each kind of adornment,
    // and class_adornment_get finds it by that name.
    return table_store(t, object_classname(adornment), adornment, 0);
}

void *class_adornment_get(class_record *c, symbol *classname) {
    if (!c || !classname) return nullptr;
    class_symbols_init();
    return table_get(static_cast<hashtab *>(class_extra_lookup(c, csym.adornments)), classname);
}

void *class_getmethod_object(class_record *c, symbol *selector) {
    if (!c || !selector) return nullptr;
    class_symbols_init();
    // methodtable is set by class_register. Before that, or when the class had no methods table at
    // that moment, the table is looked up in the extras.
    hashtab *t = c->methodtable ? c->methodtable : static_cast<hashtab *>(class_extra_lookup(c, csym.methods));
    return table_get(t, selector);
}

// ---- entries and functions by selector ---------------------------------------------------------

messlist_entry *class_mess(class_record *c, symbol *selector) {
    // The answers for failure differ: no class or no list gives the shared entry_nonmethod, while
    // a null or unknown selector gives null. "free" has one fixed entry for all classes and is
    // answered before the class is searched.
    if (!c || !c->messlist) return &entry_nonmethod;
    class_symbols_init();
    if (selector == csym.free) return &entry_free;
    if (!selector) return nullptr;
    return class_entry_lookup(c, selector);
}

// Answers method_false_fn() instead of null when there is no entry or no function. A test for a
// missing method must therefore compare with that function, as class_clonable does.
method class_method(class_record *c, symbol *selector) {
    messlist_entry *e = class_mess(c, selector);
    if (!e || !e->fn) return method_false_fn();
    return e->fn;
}

long class_clonable(class_record *c) {
    if (!c) return 0;
    class_symbols_init();
    return class_method(c, csym.object_clone) != method_false_fn() ? 1 : 0;
}

kiv_err class_dumpout_wrap(class_record *c) {
    if (!c) return KIV_ERR_INVALID_PTR;
    if (!c->attributes) return KIV_ERR_GENERIC;
    return object_hooks().class_dumpout_wrap(c);
}

kiv_err class_buildprototype(class_record *c) {
    if (!c) return KIV_ERR_INVALID_PTR;
    // A class without attributes has nothing to build and counts as success, whereas
    // class_dumpout_wrap reports KIV_ERR_GENERIC for it.
    if (!c->attributes) return KIV_ERR_NONE;
    return object_hooks().class_buildprototype(c);
}

struct dictionary *class_cloneprototype(class_record *c) {
    if (!c) return nullptr;
    return object_hooks().class_cloneprototype(c);
}
