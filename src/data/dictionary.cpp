// Dictionaries: the classes "dictionary" and "dictionary_entry", creation and
// freeing with the live count, every store, the class messages and the
// dictionary start-up that installs the hooks the kernel calls for dictionaries.
#include "data/dictionary.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/post.h"
#include "kernel/string.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {

namespace {

// Written once by the class start-up, read from any thread afterwards.
std::atomic<class_record *> g_dictionary_class{nullptr};
std::atomic<class_record *> g_entry_class{nullptr};
DictionarySymbols g_syms{};
std::atomic<int64_t> g_live{0};

kiv_err message_hook_get_ex(dictionary *, symbol *, long *argc, atom **argv, char *errstr) {
    if (argc) *argc = 0;
    if (argv) *argv = nullptr;
    if (errstr) errstr[0] = 0;
    return KIV_ERR_GENERIC;
}
kiv_err message_hook_attribute(dictionary *, symbol *, symbol *, void *) { return KIV_ERR_GENERIC; }
kiv_err message_hook_writejson(dictionary *, sysmem_handle **out) {
    if (out) *out = nullptr;
    return KIV_ERR_GENERIC;
}
kiv_err message_hook_readjson(dictionary *, long, const char *) { return KIV_ERR_GENERIC; }

DictionaryMessageHooks g_message_hooks{message_hook_get_ex, message_hook_attribute, message_hook_attribute,
                                       message_hook_writejson, message_hook_readjson};

void report_live_count(int64_t count) {
    kivdebug_setvalue_long_hook(g_syms.dictionary_instances, "l", count);
}

// ---- values ---------------------------------------------------------------------------------

// Frees the value an entry owns: an object with object_free, a memory block with
// sysmem_freeptr; references and non-object values are left alone.
void value_release(const atom &a, uint32_t flags) {
    if (a.tag != atomtype_obj || !a.value.o || !dictionary_flags_owned(flags)) return;
    if (flags & ownflag_memory)
        sysmem_freeptr(a.value.o);
    else
        object_free(a.value.o);
}

void atom_clear(atom &a) {
    a.tag = atomtype_nothing;
    a.value.l = 0;
}

// ---- text values (see slot_tag_text) ----------------------------------------------------------

// Text values become objects, and slots get entry objects, under one lock: a
// document's dictionaries are read without locking, and two readers must not
// both make one.
std::mutex g_text_lock;

// The string object of a text (what the document read used to make), or null.
string *text_string(const char *text, size_t length) {
    class_record *c = string_class();
    string *str = c ? string_new_inline(c, text, length) : nullptr;
    if (!str) {
        str = string_new(nullptr);
        if (!str) return nullptr;
        auto *block = static_cast<char *>(sysmem_newptr(uint64_t(length) + 1));
        if (!block) {
            object_free(str);
            return nullptr;
        }
        std::memcpy(block, text, length);
        block[length] = '\0';
        str->text = block;
        str->size = uint32_t(length + 1);
    }
    return str;
}

// The value stored for a text of pairs: a text value whose copy is made at
// *texts (which moves past it); with no room for texts, the string object
// of the text, or its symbol when no object can be had.
atom text_value(const atom &pending, char *&texts) {
    const char *source = slot_text(pending);
    size_t length = pair_text_length(pending);
    atom v{};
    if (texts) {
        std::memcpy(texts, source, length);
        texts[length] = '\0';
        v.tag = slot_tag_text;
        v.value.o = texts;
        texts += length + 1;
    } else if (string *str = text_string(source, length)) {
        v.tag = atomtype_obj;
        v.value.o = str;
    } else {
        std::string copy(source, length);
        v.tag = atomtype_sym;
        v.value.s = gensym(copy.c_str());
    }
    return v;
}

// True when o is a live object whose class is named name (object_classname
// without a second validity check).
bool valid_class_named(void *o, symbol *name) {
    if (!object_is_valid(o)) return false;
    class_record *c = registry_class_of(o);
    return (c && c->name ? c->name : sym_empty) == name;
}

const char *class_name_text(void *o) {
    if (!o || !object_is_valid(o)) return "";
    class_record *c = registry_class_of(o);
    symbol *s = c && c->name ? c->name : sym_empty;
    return s && s->name ? s->name : "";
}

// ---- the entry class ----------------------------------------------------------------------

void entry_free(void *x) { dictionary_entry_free(static_cast<dictionary_entry *>(x)); }

dictionary_entry *entry_make(symbol *key, const atom *value, uint32_t flags) {
    dictionary_ensure_classes();
    class_record *c = g_entry_class.load(std::memory_order_acquire);
    if (!c) return nullptr;
    auto *e = static_cast<dictionary_entry *>(object_alloc(c));
    if (!e) return nullptr;
    e->key = key;
    if (value)
        e->value = *value;
    else
        atom_clear(e->value);
    e->flags = flags;
    return e;
}

// ---- the slots ----------------------------------------------------------------------------

constexpr int32_t kScanMax = 16;       // up to this many slots a look-up scans them

inline uint32_t hash_key(const symbol *key, int32_t bits) {
    uint64_t h = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(key)) >> 3) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> (64 - bits));
}

// Index cells for a capacity: none up to kScanMax slots, else a power of two
// of at least twice the capacity, so that the index is never more than half full.
int32_t index_bits_for(int32_t capacity) {
    if (capacity <= kScanMax) return 0;
    int32_t bits = 5;
    while ((int64_t{1} << bits) < int64_t{2} * capacity) bits++;
    return bits;
}

uint64_t block_bytes(int32_t capacity, int32_t bits) {
    return uint64_t(capacity) * sizeof(dictionary_slot) + (bits ? (uint64_t{1} << bits) * sizeof(int32_t) : 0);
}

inline int32_t *index_of(dictionary_imp *d) { return reinterpret_cast<int32_t *>(d->slots + d->capacity); }

void index_put(dictionary_imp *d, symbol *key, int32_t position) {
    int32_t *cells = index_of(d);
    uint32_t mask = (uint32_t{1} << d->indexbits) - 1;
    for (uint32_t h = hash_key(key, d->indexbits);; h = (h + 1) & mask) {
        if (cells[h] < 0) {
            cells[h] = position;
            return;
        }
    }
}

void index_rebuild(dictionary_imp *d) {
    if (!d->indexbits) return;
    std::memset(index_of(d), 0xFF, (size_t{1} << d->indexbits) * sizeof(int32_t));
    for (int32_t i = 0; i < d->used; i++)
        if (!(d->slots[i].state & slot_dead)) index_put(d, d->slots[i].key, i);
}

dictionary_slot *slot_find(dictionary_imp *d, symbol *key) {
    dictionary_slot *s = d->slots;
    if (!d->indexbits) {
        for (int32_t i = 0, n = d->used; i < n; i++)
            if (s[i].key == key && !(s[i].state & slot_dead)) return &s[i];
        return nullptr;
    }
    const int32_t *cells = index_of(d);
    uint32_t mask = (uint32_t{1} << d->indexbits) - 1;
    for (uint32_t h = hash_key(key, d->indexbits);; h = (h + 1) & mask) {
        int32_t c = cells[h];
        if (c < 0) return nullptr;
        if (s[c].key == key && !(s[c].state & slot_dead)) return &s[c];
    }
}

// A new block of the capacity holding the slots at their positions (dead ones
// included, so that a walk in progress finds its place). False when it cannot be had.
bool slots_grow(dictionary_imp *d, int32_t capacity) {
    int32_t bits = index_bits_for(capacity);
    auto *block = static_cast<dictionary_slot *>(sysmem_newptr(block_bytes(capacity, bits)));
    if (!block) return false;
    if (d->used) std::memcpy(block, d->slots, size_t(d->used) * sizeof(dictionary_slot));
    if (d->slots && !slots_inline(d)) sysmem_freeptr(d->slots);
    d->slots = block;
    d->capacity = capacity;
    d->indexbits = bits;
    index_rebuild(d);
    return true;
}

// Drops the dead slots, keeping the order (entry objects stay where they are).
void slots_compact(dictionary_imp *d) {
    int32_t n = 0;
    for (int32_t i = 0; i < d->used; i++)
        if (!(d->slots[i].state & slot_dead)) d->slots[n++] = d->slots[i];
    d->used = n;
    index_rebuild(d);
}

void maybe_compact(dictionary_imp *d) {
    int32_t dead = d->used - d->live;
    if (d->walking == 0 && dead > 8 && dead > d->live) slots_compact(d);
}

// Appends a slot for a key known to be absent. False when no room can be had.
bool slot_append(dictionary_imp *d, symbol *key, const atom &value, uint32_t flags) {
    if (d->used == d->capacity) {
        if (d->walking == 0 && d->used - d->live > d->used / 2) {
            slots_compact(d);
        } else {
            if (d->capacity > (INT32_MAX / 4)) return false;
            if (!slots_grow(d, d->capacity * 2)) return false;
        }
    }
    int32_t i = d->used++;
    dictionary_slot &s = d->slots[i];
    s.key = key;
    slot_store(s.value, value);
    s.flags = flags;
    s.state = 0;
    d->live++;
    if (d->indexbits) index_put(d, key, i);
    return true;
}

// Frees every value (and entry object) of the used slots of a block, and the
// block when it is one of its own (not a dictionary's inline slots).
void slots_release(dictionary_slot *block, int32_t used, bool own_block) {
    for (int32_t i = 0; i < used; i++) {
        dictionary_slot &s = block[i];
        if (s.state & slot_dead) continue;
        if (s.state & slot_boxed)
            object_free(s.value.value.o);
        else
            value_release(s.value, s.flags);
    }
    if (block && own_block) sysmem_freeptr(block);
}

// Makes every text value of a dictionary its string object (before its
// slots leave for another dictionary).
void slots_texts_to_strings(dictionary_imp *d) {
    for (int32_t i = 0; i < d->used; i++)
        if (!(d->slots[i].state & (slot_dead | slot_boxed))) slot_text_to_string(d->slots[i].value);
}

// Empties a dictionary's slots (the values are the caller's to release).
void slots_reset(dictionary_imp *d) {
    d->slots = d->inline_slots;
    d->capacity = d->room;
    d->used = d->live = d->indexbits = 0;
}

long normal_slotcount(long slotcount) {
    if (slotcount <= 0) slotcount = HASHTAB_DEFAULT_SLOTS;
    if (!(slotcount & 1)) slotcount++;
    return slotcount > INT32_MAX ? INT32_MAX : slotcount;
}

// Tells the dependents of the dictionary's table, if it has any.
void tell(dictionary_imp *d, symbol *what, symbol *key) {
    if (hashtab *t = d->entries) object_notify(t, what, key);
}

// ---- the dictionary class -------------------------------------------------------------------

void dictionary_free_imp(void *x) {
    auto *d = static_cast<dictionary_imp *>(x);
    slots_release(d->slots, d->used, !slots_inline(d));
    slots_reset(d);
    if (d->entries) hashtab_chuck(d->entries);  // its dependents hear "hashtab_free"
    d->entries = nullptr;
    if (d->translock) critical_free(static_cast<critical_region>(d->translock));
    d->translock = nullptr;
    report_live_count(g_live.fetch_sub(1, std::memory_order_relaxed) - 1);
}

// ---- class messages: each with the eight pointer-sized arguments of direct dispatch ------------

using P = void *;
P as_result(intptr_t v) { return reinterpret_cast<P>(v); }
dictionary *self(P x) { return static_cast<dictionary *>(x); }
symbol *sym(P p) { return static_cast<symbol *>(p); }
long as_long(P p) { return static_cast<long>(reinterpret_cast<intptr_t>(p)); }

#define KIV_DICT_MESSAGE(name) P name(P x, [[maybe_unused]] P a1, [[maybe_unused]] P a2, [[maybe_unused]] P a3, \
                                     [[maybe_unused]] P a4, P, P, P, P)

KIV_DICT_MESSAGE(m_appendlong) {
    return as_result(dictionary_appendlong(self(x), sym(a1), static_cast<int64_t>(reinterpret_cast<intptr_t>(a2))));
}
// A double cannot travel in a pointer-sized argument by value: the message takes its bit pattern.
KIV_DICT_MESSAGE(m_appendfloat) {
    uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(a2));
    double f;
    std::memcpy(&f, &bits, sizeof f);
    return as_result(dictionary_appendfloat(self(x), sym(a1), f));
}
KIV_DICT_MESSAGE(m_appendsym) { return as_result(dictionary_appendsym(self(x), sym(a1), sym(a2))); }
KIV_DICT_MESSAGE(m_appendatom) {
    return as_result(dictionary_appendatom(self(x), sym(a1), static_cast<const atom *>(a2)));
}
KIV_DICT_MESSAGE(m_appendattribute) {
    return as_result(g_message_hooks.appendattribute(self(x), sym(a1), sym(a2), a3));
}
KIV_DICT_MESSAGE(m_appendatoms) {
    return as_result(dictionary_appendatoms(self(x), sym(a1), as_long(a2), static_cast<const atom *>(a3)));
}
KIV_DICT_MESSAGE(m_appendatomarray) { return as_result(dictionary_appendatomarray(self(x), sym(a1), a2)); }
KIV_DICT_MESSAGE(m_appenddictionary) { return as_result(dictionary_appenddictionary(self(x), sym(a1), a2)); }
KIV_DICT_MESSAGE(m_getlong) { return as_result(dictionary_getlong(self(x), sym(a1), static_cast<int64_t *>(a2))); }
KIV_DICT_MESSAGE(m_getfloat) { return as_result(dictionary_getfloat(self(x), sym(a1), static_cast<double *>(a2))); }
KIV_DICT_MESSAGE(m_getsym) { return as_result(dictionary_getsym(self(x), sym(a1), static_cast<symbol **>(a2))); }
KIV_DICT_MESSAGE(m_getatom) { return as_result(dictionary_getatom(self(x), sym(a1), static_cast<atom *>(a2))); }
KIV_DICT_MESSAGE(m_getattribute) {
    return as_result(g_message_hooks.getattribute(self(x), sym(a1), sym(a2), a3));
}
KIV_DICT_MESSAGE(m_getatoms) {
    return as_result(dictionary_getatoms(self(x), sym(a1), static_cast<long *>(a2), static_cast<atom **>(a3)));
}
KIV_DICT_MESSAGE(m_copyatoms) {
    return as_result(dictionary_copyatoms(self(x), sym(a1), static_cast<long *>(a2), static_cast<atom **>(a3)));
}
KIV_DICT_MESSAGE(m_getatomarray) {
    return as_result(dictionary_getatomarray(self(x), sym(a1), static_cast<void **>(a2)));
}
KIV_DICT_MESSAGE(m_getdictionary) {
    return as_result(dictionary_getdictionary(self(x), sym(a1), static_cast<void **>(a2)));
}
KIV_DICT_MESSAGE(m_get_ex) {
    return as_result(g_message_hooks.get_ex(self(x), sym(a1), static_cast<long *>(a2), static_cast<atom **>(a3),
                                            static_cast<char *>(a4)));
}
KIV_DICT_MESSAGE(m_getentrycount) { return as_result(dictionary_getentrycount(self(x))); }
KIV_DICT_MESSAGE(m_getkeys) {
    return as_result(dictionary_getkeys(self(x), static_cast<long *>(a1), static_cast<symbol ***>(a2)));
}
KIV_DICT_MESSAGE(m_getorderedkeys) {
    return as_result(dictionary_getkeys_ordered(self(x), static_cast<long *>(a1), static_cast<symbol ***>(a2)));
}
KIV_DICT_MESSAGE(m_freekeys) {
    dictionary_freekeys(self(x), as_long(a1), static_cast<symbol **>(a2));
    return nullptr;
}
KIV_DICT_MESSAGE(m_deleteentry) { return as_result(dictionary_deleteentry(self(x), sym(a1))); }
KIV_DICT_MESSAGE(m_clear) { return as_result(dictionary_clear(self(x))); }
KIV_DICT_MESSAGE(m_funall) {
    dictionary_funall(self(x), reinterpret_cast<dictionary_fun>(reinterpret_cast<uintptr_t>(a1)), a2);
    return nullptr;
}
KIV_DICT_MESSAGE(m_clone) { return dictionary_clone(self(x)); }
KIV_DICT_MESSAGE(m_copyunique) { return as_result(dictionary_copyunique(self(x), static_cast<dictionary *>(a1))); }
KIV_DICT_MESSAGE(m_readonly) { return as_result(dictionary_readonly(self(x), as_long(a1))); }
KIV_DICT_MESSAGE(m_serializeblob) {
    return as_result(g_message_hooks.writejsonstring(self(x), static_cast<sysmem_handle **>(a1)));
}
KIV_DICT_MESSAGE(m_deserializeblob) {
    return as_result(g_message_hooks.readjsonstring(self(x), as_long(a1), static_cast<const char *>(a2)));
}

P m_entry_getkey(P x, P, P, P, P, P, P, P, P) {
    return dictionary_entry_getkey(static_cast<dictionary_entry *>(x));
}
P m_entry_getvalue(P x, P a1, P, P, P, P, P, P, P) {
    dictionary_entry_getvalue(static_cast<dictionary_entry *>(x), static_cast<atom *>(a1));
    return nullptr;
}
P m_entry_getvalues(P x, P a1, P a2, P, P, P, P, P, P) {
    return as_result(dictionary_entry_getvalues(static_cast<dictionary_entry *>(x), static_cast<long *>(a1),
                                                static_cast<atom **>(a2)));
}

// Constructors are called by object_new with eight pointer-sized arguments.
P ctor_dictionary(P, P, P, P, P, P, P, P) { return dictionary_new(); }
P ctor_entry(P key, P value, P, P, P, P, P, P) {
    return dictionary_entry_new(static_cast<symbol *>(key), static_cast<const atom *>(value));
}

void intern_symbols() {
    DictionarySymbols &s = g_syms;
    s.atomarray = gensym("atomarray");
    s.dictionary = gensym("dictionary");
    s.dictionary_instances = gensym("dictionary_instances");
    s.prototype = gensym("prototype");
    s.getatoms = gensym("getatoms");
    s.copyatoms = gensym("copyatoms");
    s.getptr = gensym("getptr");
    s.string = gensym("string");
    s.attr_offset_array = gensym("attr_offset_array");
    s.nobox = gensym("nobox");
    s.object_clone = gensym("object_clone");
    s.hashtab_entry_new = gensym("hashtab_entry_new");
    s.hashtab_entry_free = gensym("hashtab_entry_free");
    s.getoverriddenprototype = gensym("getoverriddenprototype");
    s.stdargs = gensym("stdargs");
    s.hash_p = gensym("#P");
    s.empty = gensym("");
}

void define_classes() {
    intern_symbols();
    class_record *c = class_new("dictionary", as_method(&ctor_dictionary), as_method(&dictionary_free_imp),
                                long(sizeof(dictionary_imp)), nullptr, atomtype_cant, 0);
    class_record *e = class_new("dictionary_entry", as_method(&ctor_entry), as_method(&entry_free),
                                long(sizeof(dictionary_entry)), nullptr, atomtype_cant, 0);
    if (!c || !e) return;
    const struct {
        const char *name;
        method fn;
    } messages[] = {
        {"appendlong", as_method(&m_appendlong)},
        {"appendfloat", as_method(&m_appendfloat)},
        {"appendsym", as_method(&m_appendsym)},
        {"appendatom", as_method(&m_appendatom)},
        {"appendattribute", as_method(&m_appendattribute)},
        {"appendatoms", as_method(&m_appendatoms)},
        {"appendatomarray", as_method(&m_appendatomarray)},
        {"appenddictionary", as_method(&m_appenddictionary)},
        {"getlong", as_method(&m_getlong)},
        {"getfloat", as_method(&m_getfloat)},
        {"getsym", as_method(&m_getsym)},
        {"getatom", as_method(&m_getatom)},
        {"getattribute", as_method(&m_getattribute)},
        {"getatoms", as_method(&m_getatoms)},
        {"copyatoms", as_method(&m_copyatoms)},
        {"getatomarray", as_method(&m_getatomarray)},
        {"getdictionary", as_method(&m_getdictionary)},
        {"get_ex", as_method(&m_get_ex)},
        {"getentrycount", as_method(&m_getentrycount)},
        {"getkeys", as_method(&m_getkeys)},
        {"getorderedkeys", as_method(&m_getorderedkeys)},
        {"freekeys", as_method(&m_freekeys)},
        {"deleteentry", as_method(&m_deleteentry)},
        {"clear", as_method(&m_clear)},
        {"funall", as_method(&m_funall)},
        {"object_clone", as_method(&m_clone)},
        {"newcopy", as_method(&m_clone)},
        {"copyunique", as_method(&m_copyunique)},
        {"readonly", as_method(&m_readonly)},
        {"serializeblob", as_method(&m_serializeblob)},
        {"deserializeblob", as_method(&m_deserializeblob)},
    };
    for (const auto &m : messages) class_addmethod(c, m.fn, m.name, atomtype_cant, 0);
    class_addmethod(e, as_method(&m_entry_getkey), "getkey", atomtype_cant, 0);
    class_addmethod(e, as_method(&m_entry_getvalue), "getvalue", atomtype_cant, 0);
    class_addmethod(e, as_method(&m_entry_getvalues), "getvalues", atomtype_cant, 0);
    class_register(g_syms.nobox, c);
    class_register(g_syms.nobox, e);
    g_entry_class.store(e, std::memory_order_release);
    g_dictionary_class.store(c, std::memory_order_release);
}



char *post_dictionarytext(void *d) {
    if (!is_dictionary(d)) return nullptr;
    char *text = nullptr;
    if (kivwindow_dictionarytext(static_cast<dictionary *>(d), &text) != KIV_ERR_NONE) return nullptr;
    return text;
}

void install_hooks() {
    post_dictionarytext_hook = post_dictionarytext;
    dictionary_install_object_hooks();
}

}  // namespace

kiv_err kivdebug_setvalue_long_none(symbol *, const char *, int64_t) { return KIV_ERR_NONE; }
kiv_err (*kivdebug_setvalue_long_hook)(symbol *name, const char *format, int64_t value) = kivdebug_setvalue_long_none;

DictionaryMessageHooks &dictionary_message_hooks() { return g_message_hooks; }
void dictionary_message_hooks_reset() {
    g_message_hooks = DictionaryMessageHooks{message_hook_get_ex, message_hook_attribute, message_hook_attribute,
                                             message_hook_writejson, message_hook_readjson};
}

const DictionarySymbols &dictionary_symbols() { return g_syms; }

void dictionary_ensure_classes() {
    // Every typed read asks: once the classes exist the answer is one load.
    static std::atomic<bool> ready{false};
    if (ready.load(std::memory_order_acquire)) return;
    static std::once_flag once;
    std::call_once(once, [] {
        define_classes();
        install_hooks();
    });
    ready.store(true, std::memory_order_release);
}

void dictionary_initclass() {
    dictionary_ensure_classes();
    install_hooks();  // again on every call, so that a start-up after a reset gets them back
}

class_record *dictionary_class() { return g_dictionary_class.load(std::memory_order_acquire); }
class_record *dictionary_entry_class() { return g_entry_class.load(std::memory_order_acquire); }

bool is_dictionary(const void *x) {
    class_record *c = g_dictionary_class.load(std::memory_order_acquire);
    return x && c && object_is_valid(x) && registry_class_of(x) == c;
}

dictionary *as_dictionary(void *o) {
    // The class as the object itself names it (the check every reader made
    // before this one), or a live object of the dictionary class.
    static symbol *const name = gensym("dictionary");
    if (!o) return nullptr;
    return is_dictionary(o) || object_classname(o) == name ? static_cast<dictionary *>(o) : nullptr;
}

dictionary *atom_dictionary(const atom *a) {
    return a && a->tag == atomtype_obj ? as_dictionary(a->value.o) : nullptr;
}

int64_t dictionary_live_count() { return g_live.load(std::memory_order_relaxed); }

class_record *atom_live_class(const atom &a) {
    if (a.tag != atomtype_obj || !a.value.o || !object_is_valid(a.value.o)) return nullptr;
    return registry_class_of(a.value.o);
}

namespace {

// atom_stringtosym for an atom whose live class is known.
bool stringtosym_of_class(atom *a, class_record *c, bool free_string) {
    if (!class_named(c, g_syms.string)) return false;
    void *o = a->value.o;
    // The text as string_getptr gives it: only the kernel's own string class has one.
    const char *text = c == string_class() ? static_cast<string *>(o)->text : nullptr;
    atom_setsym(a, gensym(text ? text : ""));
    if (free_string) object_free(o);
    return true;
}

}  // namespace

bool atom_stringtosym(atom *a, bool free_string) {
    if (!a) return false;
    class_record *c = atom_live_class(*a);
    return c && stringtosym_of_class(a, c, free_string);
}

void slot_text_to_string(atom &v) {
    std::atomic_ref<int16_t> tag(v.tag);
    if (tag.load(std::memory_order_acquire) != slot_tag_text) return;
    std::lock_guard<std::mutex> guard(g_text_lock);
    if (tag.load(std::memory_order_relaxed) != slot_tag_text) return;
    const char *text = slot_text(v);
    if (string *str = text_string(text, std::strlen(text))) {
        v.value.o = str;
        tag.store(atomtype_obj, std::memory_order_release);
    } else {
        v.value.s = gensym(text);
        tag.store(atomtype_sym, std::memory_order_release);
    }
}

void slot_text_to_symbol(atom &v) {
    std::atomic_ref<int16_t> tag(v.tag);
    if (tag.load(std::memory_order_acquire) != slot_tag_text) return;
    std::lock_guard<std::mutex> guard(g_text_lock);
    if (tag.load(std::memory_order_relaxed) != slot_tag_text) return;
    v.value.s = gensym(slot_text(v));
    tag.store(atomtype_sym, std::memory_order_release);
}

dictionary_slot *dictionary_slot_find(dictionary *d, symbol *key) { return slot_find(imp(d), key); }

void dictionary_compact_if_sparse(dictionary *d) { maybe_compact(imp(d)); }

dictionary_entry *dictionary_slot_box(dictionary_slot &s) {
    std::atomic_ref<uint16_t> state(s.state);
    if (state.load(std::memory_order_acquire) & slot_boxed) return static_cast<dictionary_entry *>(s.value.value.o);
    slot_text_to_string(s.value);  // an entry object holds what callers may see
    // A read-only dictionary is read by several threads without its lock, and
    // reads that hand out a pointer to a value box its slot: under the text
    // lock, so that two such reads make one entry and neither copies the
    // other's entry in as a value.
    std::lock_guard<std::mutex> guard(g_text_lock);
    if (state.load(std::memory_order_relaxed) & slot_boxed) return static_cast<dictionary_entry *>(s.value.value.o);
    dictionary_entry *e = entry_make(s.key, &s.value, s.flags);
    if (!e) return nullptr;
    s.value.tag = atomtype_obj;
    s.value.value.o = e;
    s.flags = 0;
    // Released last: whoever sees the slot boxed sees its entry.
    state.store(uint16_t(s.state | slot_boxed), std::memory_order_release);
    return e;
}

void dictionary_peekvalues(dictionary *d, symbol *const *keys, long count, atom *values, bool *found) {
    if (!keys || !values || !found || count <= 0) return;
    for (long k = 0; k < count; ++k) found[k] = false;
    if (!d) return;
    dictionary_imp *x = imp(d);
    dict_lock lock(d);
    for (int32_t i = 0; i < x->used; ++i) {
        dictionary_slot &s = x->slots[i];
        if (s.state & slot_dead) continue;
        for (long k = 0; k < count; ++k)
            if (s.key == keys[k]) {
                values[k] = slot_value(s);
                found[k] = true;
                break;
            }
    }
}

dictionary_entry *dictionary_entry_find(dictionary *d, symbol *key) {
    if (!d) return nullptr;
    dict_lock lock(d);
    dictionary_slot *s = slot_find(imp(d), key);
    return s ? dictionary_slot_box(*s) : nullptr;
}

class_record *dictionary_value_convert(atom &v, uint32_t flags) {
    if (slot_is_text(v)) {
        slot_text_to_symbol(v);
        return nullptr;
    }
    class_record *c = atom_live_class(v);
    if (!c) return nullptr;
    if (stringtosym_of_class(&v, c, dictionary_flags_owned(flags))) return nullptr;
    if (!class_named(c, g_syms.atomarray)) return c;
    auto *arr = static_cast<atomarray *>(v.value.o);
    // The array frees the strings only when it owns the objects it holds.
    bool owns = (arr->flags & ATOMARRAY_FLAG_FREECHILDREN) != 0;
    for (long i = 0; i < arr->count; i++)
        if (arr->atoms[i].tag == atomtype_obj) atom_stringtosym(&arr->atoms[i], owns);
    return c;
}

hashtab *dictionary_entries_table(dictionary *d) {
    if (!d) return nullptr;
    dict_lock lock(d);
    if (!d->entries) {
        d->entries = hashtab_new(1);
        if (d->entries) hashtab_readonly(d->entries, 1);  // it never holds an entry: nothing to lock
    }
    return d->entries;
}

kiv_err dictionary_clear_sized(dictionary *d, long slotcount) {
    if (!d) return KIV_ERR_GENERIC;
    dictionary_imp *x = imp(d);
    dictionary_slot *block;
    dictionary_slot kept[dictionary_imp::room_max];
    bool own_block;
    int32_t used;
    hashtab *table;
    {
        dict_lock lock(d);
        used = x->used;
        own_block = !slots_inline(x);
        if (own_block) {
            block = x->slots;
        } else {  // inline slots are taken out: the dictionary may be filled again at once
            block = kept;
            if (used) std::memcpy(kept, x->slots, size_t(used) * sizeof(dictionary_slot));
        }
        table = x->entries;
        slots_reset(x);
        x->entries = nullptr;
        x->slotcount = int32_t(normal_slotcount(slotcount));
    }
    // The values go outside the lock: freeing one may reach other objects.
    slots_release(block, used, own_block);
    if (table) hashtab_chuck(table);  // its dependents hear "hashtab_free"
    return KIV_ERR_NONE;
}

kiv_err dictionary_swap_entries(dictionary *a, dictionary *b) {
    if (!a || !b || a == b) return KIV_ERR_NONE;
    dictionary_imp *x = imp(a), *y = imp(b);
    // A text value lives in its dictionary's own block: it cannot change dictionaries.
    slots_texts_to_strings(x);
    slots_texts_to_strings(y);
    // Slots inside a dictionary stay in its block: their contents change
    // places, into the other's own room when they fit there, else into a new
    // block (made first, so that a failure changes nothing).
    bool x_inline = slots_inline(x), y_inline = slots_inline(y);
    dictionary_slot *to_y = nullptr, *to_x = nullptr;  // blocks for inline contents that do not fit
    if (x_inline && x->used > y->room) {
        if (!(to_y = static_cast<dictionary_slot *>(sysmem_newptr(block_bytes(x->used, 0))))) return KIV_ERR_GENERIC;
    }
    if (y_inline && y->used > x->room) {
        if (!(to_x = static_cast<dictionary_slot *>(sysmem_newptr(block_bytes(y->used, 0))))) {
            if (to_y) sysmem_freeptr(to_y);
            return KIV_ERR_GENERIC;
        }
    }
    dictionary_slot from_x[dictionary_imp::room_max], from_y[dictionary_imp::room_max];
    if (x_inline && x->used) std::memcpy(from_x, x->inline_slots, size_t(x->used) * sizeof(dictionary_slot));
    if (y_inline && y->used) std::memcpy(from_y, y->inline_slots, size_t(y->used) * sizeof(dictionary_slot));
    std::swap(x->slots, y->slots);
    std::swap(x->used, y->used);
    std::swap(x->live, y->live);
    std::swap(x->capacity, y->capacity);
    std::swap(x->indexbits, y->indexbits);
    std::swap(x->slotcount, y->slotcount);
    // x now holds y's entries, y x's.
    if (y_inline) {
        x->slots = to_x ? to_x : x->inline_slots;
        x->capacity = to_x ? x->used : x->room;
        x->indexbits = 0;
        if (x->used) std::memcpy(x->slots, from_y, size_t(x->used) * sizeof(dictionary_slot));
    }
    if (x_inline) {
        y->slots = to_y ? to_y : y->inline_slots;
        y->capacity = to_y ? y->used : y->room;
        y->indexbits = 0;
        if (y->used) std::memcpy(y->slots, from_x, size_t(y->used) * sizeof(dictionary_slot));
    }
    return KIV_ERR_NONE;
}

long dictionary_slotcount(dictionary *d) { return d ? imp(d)->slotcount : 0; }

void dict_lock_wait(std::atomic<uint32_t> &word, uint32_t self) {
    for (int i = 0; i < 100; ++i) {
        uint32_t w = word.load(std::memory_order_relaxed);
        if (w == 0 && word.compare_exchange_weak(w, self | 1, std::memory_order_acquire, std::memory_order_relaxed))
            return;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }
    for (;;) {
        uint32_t w = word.load(std::memory_order_relaxed);
        if (w == 0) {
            // Others may still sleep on the word: taken as 2, so that giving it
            // back wakes the next one.
            if (word.compare_exchange_weak(w, self | 2, std::memory_order_acquire, std::memory_order_relaxed)) return;
            continue;
        }
        uint32_t marked = (w & ~3u) | 2;
        if (w != marked && !word.compare_exchange_weak(w, marked, std::memory_order_relaxed, std::memory_order_relaxed))
            continue;
        syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAIT_PRIVATE, marked, nullptr, nullptr, 0);
    }
}

void dict_lock_wake(std::atomic<uint32_t> &word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t *>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace kiv

using namespace kiv;

namespace {

// A new empty dictionary; with room above inline_capacity (at most
// room_max), its own block holds that many slots. Room below 1 gives the
// default room.
// With extra_bytes, *extra receives that many bytes of the dictionary's own
// block after its slots (null when the block could not be made with them).
dictionary_imp *dictionary_make(long slotcount, int32_t room = dictionary_imp::default_room, bool counted = true,
                                size_t extra_bytes = 0, char **extra = nullptr) {
    dictionary_ensure_classes();
    if (extra) *extra = nullptr;
    class_record *c = g_dictionary_class.load(std::memory_order_acquire);
    if (!c) return nullptr;
    dictionary_imp *d = nullptr;
    if (room < 1) room = dictionary_imp::default_room;
    if (room > dictionary_imp::inline_capacity || extra_bytes) {
        void *more = nullptr;
        d = static_cast<dictionary_imp *>(object_alloc_trailing(
            c, size_t(room - dictionary_imp::inline_capacity) * sizeof(dictionary_slot) + extra_bytes, &more));
        // The inline slots end the record, so the room extends them (were it
        // elsewhere, the dictionary would simply not use it).
        if (!d || more != d->inline_slots + dictionary_imp::inline_capacity) {
            room = dictionary_imp::inline_capacity;
        } else if (extra && extra_bytes) {
            *extra = reinterpret_cast<char *>(d->inline_slots + room);
        }
    }
    if (!d) d = static_cast<dictionary_imp *>(object_alloc(c));
    if (!d) return nullptr;
    d->room = room;
    d->entries = nullptr;
    d->translock = nullptr;
    slots_reset(d);
    d->slotcount = int32_t(normal_slotcount(slotcount));
    d->mode = 0;
    d->lockword.store(0, std::memory_order_relaxed);
    d->walking = 0;
    if (counted) report_live_count(g_live.fetch_add(1, std::memory_order_relaxed) + 1);
    return d;
}

// Writes a new value into an existing slot (the caller holds the lock); answers
// the old value to release once the lock is given back (an empty atom when
// nothing is to be released: it was no owned object, or the very object now stored).
atom slot_replace(dictionary_slot &s, const atom &value, uint32_t flags, uint32_t *oldflags) {
    atom &v = slot_value_stored(s);  // an old text is dropped with the slot's value (nothing to free)
    uint32_t &f = slot_flags(s);
    atom old = v;
    *oldflags = f;
    slot_store(v, value);
    f = flags;
    bool same = old.tag == atomtype_obj && value.tag == atomtype_obj && old.value.o == value.value.o;
    if (same || old.tag != atomtype_obj || !dictionary_flags_owned(*oldflags)) atom_clear(old);
    return old;
}

}  // namespace

namespace kiv {

kiv_err dictionary_move_entries(dictionary *from, dictionary *to) {
    if (!from || !to || from == to) return KIV_ERR_GENERIC;
    dictionary_imp *x = imp(from), *y = imp(to);
    int32_t n = x->live;
    if (n == 0) return KIV_ERR_NONE;
    for (int32_t i = 0; i < x->used; i++)
        if (x->slots[i].state & slot_boxed) return KIV_ERR_GENERIC;  // entry objects stay with their dictionary
    slots_texts_to_strings(x);  // texts stay with their dictionary's block
    // Everything that can fail comes first: the room for the replaced values
    // and for the new slots. After that nothing is allocated.
    struct Replaced {
        symbol *key;
        atom value;
        uint32_t flags;
    };
    auto *replaced = static_cast<Replaced *>(sysmem_newptr(uint64_t(n) * sizeof(Replaced)));
    if (!replaced) return KIV_ERR_GENERIC;
    {
        dict_lock lock(to);
        int64_t need = int64_t(y->used) + n;
        if (need > y->capacity) {
            int64_t capacity = y->capacity;
            while (capacity < need) capacity *= 2;
            if (capacity > INT32_MAX / 4 || !slots_grow(y, int32_t(capacity))) {
                lock.release();
                sysmem_freeptr(replaced);
                return KIV_ERR_GENERIC;
            }
        }
        int32_t k = 0;
        for (int32_t i = 0; i < x->used; i++) {
            dictionary_slot &s = x->slots[i];
            if (s.state & slot_dead) continue;
            Replaced &r = replaced[k++];
            r.key = s.key;
            r.flags = 0;
            atom_clear(r.value);
            if (dictionary_slot *t = slot_find(y, s.key))
                r.value = slot_replace(*t, s.value, s.flags, &r.flags);
            else
                slot_append(y, s.key, s.value, s.flags);  // room was made above
        }
        // The values belong to the destination now.
        if (!slots_inline(x)) sysmem_freeptr(x->slots);
        slots_reset(x);
    }
    for (int32_t k = 0; k < n; k++) {
        value_release(replaced[k].value, replaced[k].flags);
        tell(y, g_syms.hashtab_entry_new, replaced[k].key);
    }
    sysmem_freeptr(replaced);
    return KIV_ERR_NONE;
}

void dictionary_count_made(int64_t n) {
    if (n != 0) report_live_count(g_live.fetch_add(n, std::memory_order_relaxed) + n);
}

dictionary *dictionary_from_pairs(const atom *pairs, long count, long slotcount, bool readonly, bool counted) {
    // The texts of text values are copied into the dictionary's own block,
    // after its slots.
    size_t text_bytes = 0;
    for (long i = 0; i < count; i++)
        if (pair_is_text(pairs[2 * i + 1])) text_bytes += pair_text_length(pairs[2 * i + 1]) + 1;
    char *texts = nullptr;
    // Up to room_max entries live inside the dictionary's own block.
    dictionary_imp *d = dictionary_make(slotcount, count <= dictionary_imp::room_max ? int32_t(count) : 0, counted,
                                        text_bytes, &texts);
    if (!d) return nullptr;
    if (readonly) d->mode = dict_readonly;
    if (count > d->capacity) {
        if (count > INT32_MAX / 4 || !slots_grow(d, int32_t(count))) {
            if (!counted) dictionary_count_made(1);  // freeing counts it out
            object_free(d);
            return nullptr;
        }
    }
    dictionary_slot *s = d->slots;
    // One bit per key seen (by its address): a key whose bit is clear cannot
    // be a repeat, so most keys are stored without looking for an earlier one.
    // The slots in use are counted here and told to the dictionary when a
    // look-up needs them, and at the end (no slot is dead yet: used and live agree).
    uint64_t seen = 0;
    int32_t used = 0;
    const bool indexed = d->indexbits != 0;
    for (long i = 0; i < count; i++) {
        symbol *key = pairs[2 * i].value.s;
        atom value = pairs[2 * i + 1];
        if (pair_is_text(value)) value = text_value(value, texts);
        uint64_t bit = uint64_t{1} << ((reinterpret_cast<uintptr_t>(key) >> 4) & 63);
        bool maybe_seen = (seen & bit) != 0;
        seen |= bit;
        // A repeated key keeps its place and takes the later value.
        if (maybe_seen) {
            d->used = d->live = used;
            if (dictionary_slot *found = slot_find(d, key)) {
                uint32_t oldflags = 0;
                atom old = slot_replace(*found, value, 0, &oldflags);
                value_release(old, oldflags);
                continue;
            }
        }
        dictionary_slot &slot = s[used];
        slot.key = key;
        slot.value_tag_ = value.tag;
        slot.state = 0;
        slot.flags = 0;
        slot.value_word_ = value.value;
        if (indexed) index_put(d, key, used);
        used++;
    }
    d->used = d->live = used;
    return d;
}

}  // namespace kiv

extern "C" {

// ---- creation and destruction -----------------------------------------------------------------

KIV_API dictionary *dictionary_new(void) { return dictionary_new_sized(0); }

KIV_API dictionary *dictionary_new_sized(long slotcount) { return dictionary_make(slotcount); }

KIV_API void dictionary_free(dictionary *d) {
    if (!d) return;
    // Live objects of other classes are left alone; what is not a live object
    // at all is reported by object_free.
    if (is_dictionary(d) || !object_is_valid(d)) object_free(d);
}

KIV_API dictionary_entry *dictionary_entry_new(symbol *key, const atom *value) { return entry_make(key, value, 0); }

KIV_API void dictionary_entry_free(dictionary_entry *entry) {
    if (!entry) return;
    atom value = entry->value;
    uint32_t flags = entry->flags;
    atom_clear(entry->value);
    value_release(value, flags);
}

// ---- storing ------------------------------------------------------------------------------------------

KIV_API kiv_err dictionary_appendatom_flags(dictionary *d, symbol *key, const atom *value, long flags) {
    if (!value || !d) return KIV_ERR_GENERIC;
    atom v = *value;
    uint32_t f = static_cast<uint32_t>(flags);
    void *clone = nullptr;
    if (f == DICTIONARY_OWNFLAG_CLONE && v.tag == atomtype_obj) {
        clone = v.value.o ? object_clone(v.value.o) : nullptr;
        if (clone) {
            v.value.o = clone;
        } else {
            cpost("dictionary_appendatom_flags: non-clonable object; class is %s", class_name_text(v.value.o));
            f = ownflag_notowned;
        }
    }
    dictionary_imp *x = imp(d);
    atom old;
    uint32_t oldflags = 0;
    {
        dict_lock lock(d);
        if (dictionary_slot *s = slot_find(x, key)) {
            old = slot_replace(*s, v, f, &oldflags);
        } else if (slot_append(x, key, v, f)) {
            atom_clear(old);
        } else {
            // A failed store hands nothing over: the caller keeps its value, a clone made here goes.
            lock.release();
            if (clone) object_free(clone);
            return KIV_ERR_GENERIC;
        }
    }
    value_release(old, oldflags);
    tell(x, g_syms.hashtab_entry_new, key);
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_appendatom(dictionary *d, symbol *key, const atom *value) {
    return dictionary_appendatom_flags(d, key, value, 0);
}

KIV_API kiv_err dictionary_appendlong(dictionary *d, symbol *key, int64_t value) {
    atom a;
    atom_setlong(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

KIV_API kiv_err dictionary_appendfloat(dictionary *d, symbol *key, double value) {
    atom a;
    atom_setfloat(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

KIV_API kiv_err dictionary_appendsym(dictionary *d, symbol *key, symbol *value) {
    atom a;
    atom_setsym(&a, value);
    return dictionary_appendatom_flags(d, key, &a, 0);
}

KIV_API kiv_err dictionary_appendobject(dictionary *d, symbol *key, void *value) {
    return dictionary_appendobject_flags(d, key, value, 0);
}

KIV_API kiv_err dictionary_appendobject_flags(dictionary *d, symbol *key, void *value, long flags) {
    atom a;
    atom_setobj(&a, value);
    return dictionary_appendatom_flags(d, key, &a, flags);
}

KIV_API kiv_err dictionary_appenddictionary(dictionary *d, symbol *key, void *value) {
    dictionary_ensure_classes();
    if (!value || !valid_class_named(value, g_syms.dictionary)) return KIV_ERR_GENERIC;
    return dictionary_appendobject_flags(d, key, value, 0);
}

KIV_API kiv_err dictionary_appendatomarray(dictionary *d, symbol *key, void *value) {
    dictionary_ensure_classes();
    if (!value || !valid_class_named(value, g_syms.atomarray)) return KIV_ERR_GENERIC;
    return dictionary_appendobject_flags(d, key, value, 0);
}

KIV_API kiv_err dictionary_appendstring(dictionary *d, symbol *key, const char *value) {
    if (!d || !value) return KIV_ERR_GENERIC;
    string *s = string_new(value);
    if (!s) return KIV_ERR_GENERIC;
    if (!s->text) {  // the text could not be copied: storing "" would lose it
        object_free(s);
        return KIV_ERR_GENERIC;
    }
    kiv_err r = dictionary_appendobject_flags(d, key, s, 0);
    if (r != KIV_ERR_NONE) object_free(s);
    return r;
}

KIV_API kiv_err dictionary_appendatoms_flags(dictionary *d, symbol *key, long argc, const atom *argv, long flags) {
    if (!d || argc < 0 || (argc > 0 && !argv)) return KIV_ERR_GENERIC;
    atomarray *arr = nullptr;
    if (flags == DICTIONARY_OWNFLAG_CLONE) {
        long n = 0;
        atom *copy = nullptr;
        if (argc > 0 && cloneatoms(argc, argv, &n, &copy) != KIV_ERR_NONE) n = 0;
        // An object that could not be cloned is not taken over: the array, which
        // frees what it holds, keeps a null object in its place.
        for (long i = 0; i < n; i++)
            if (copy[i].tag == atomtype_obj && copy[i].value.o && copy[i].value.o == argv[i].value.o)
                copy[i].value.o = nullptr;
        arr = atomarray_new(n, copy);
        if (!arr || arr->count != n)
            for (long i = 0; i < n; i++)
                if (copy[i].tag == atomtype_obj && copy[i].value.o) object_free(copy[i].value.o);
        if (copy) sysmem_freeptr(copy);
    } else {
        arr = atomarray_new(argc, argv);
        if (arr && arr->count != argc) {  // the atoms could not be copied
            object_free(arr);
            return KIV_ERR_GENERIC;
        }
    }
    if (!arr) return KIV_ERR_GENERIC;
    bool takes_over = dictionary_flags_owned(static_cast<uint32_t>(flags));
    if (takes_over) atomarray_flags(arr, ATOMARRAY_FLAG_FREECHILDREN);
    kiv_err r = dictionary_appendatomarray(d, key, arr);
    if (r != KIV_ERR_NONE) {
        // The caller keeps its objects; clones made here go with the array.
        if (flags != DICTIONARY_OWNFLAG_CLONE) atomarray_flags(arr, 0);
        object_free(arr);
    }
    return r;
}

KIV_API kiv_err dictionary_appendatoms(dictionary *d, symbol *key, long argc, const atom *argv) {
    return dictionary_appendatoms_flags(d, key, argc, argv, 0);
}

KIV_API kiv_err dictionary_appendbinbuf(dictionary *d, symbol *key, binbuf *b) {
    if (!d || !b || !object_is_valid(b) || b->count <= 0) return KIV_ERR_GENERIC;
    long count = b->count;
    auto *atoms = static_cast<atom *>(sysmem_newptr(static_cast<uint64_t>(count) * sizeof(atom)));
    if (!atoms) return KIV_ERR_GENERIC;
    long typeoffset = 0, stuffoffset = 0, n = 0;
    while (n < count && binbuf_getatom(b, &typeoffset, &stuffoffset, &atoms[n]) == 0) n++;
    kiv_err r = dictionary_appendatoms(d, key, n, atoms);
    sysmem_freeptr(atoms);
    return r;
}

}  // extern "C"
