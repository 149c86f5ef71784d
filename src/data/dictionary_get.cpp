// Dictionary reads: typed reads (which turn stored texts into symbols), reads
// with a default, and the calls on entries and keys: counts, key lists,
// deleting, clearing, read-only mode, walks and the transaction lock.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "data/dictionary.h"
#include "kernel/atom_internal.h"
#include "kernel/kernel.h"
#include "kernel/string.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

using namespace kiv;

namespace {

symbol *empty_symbol() { return sym_empty ? sym_empty : gensym(""); }

// The slot under a key with its value converted for a typed read (the caller
// holds the lock); *c (when given) receives the class of the object the value
// then holds, or null.
dictionary_slot *typed_slot(dictionary *d, symbol *key, class_record **c = nullptr) {
    dictionary_slot *s = dictionary_slot_find(d, key);
    class_record *k = s ? dictionary_value_convert(slot_value_stored(*s), slot_flags(*s)) : nullptr;
    if (c) *c = k;
    return s;
}

// The atoms of a value without copying: an atomarray's own atoms, else the one
// atom, in the slot's entry object (made now if need be) so that the pointer
// stays valid while the dictionary changes. c is the class of the value's
// object (null for none). False when the entry object cannot be made.
bool value_atoms(dictionary_slot &s, class_record *c, long *argc, atom **argv) {
    atom &v = slot_value(s);
    if (class_named(c, dictionary_symbols().atomarray)) {
        auto *arr = static_cast<atomarray *>(v.value.o);
        *argc = arr->count;
        *argv = arr->atoms;
        return true;
    }
    dictionary_entry *e = dictionary_slot_box(s);
    if (!e) return false;
    *argc = 1;
    *argv = &e->value;
    return true;
}

// dictionary_getobject, then -1 unless the object's class is named name (the
// out value is set to the object either way).
kiv_err getobject_of_class(dictionary *d, symbol *key, void **value, symbol *name) {
    if (!value) return KIV_ERR_GENERIC;
    *value = nullptr;
    if (!d) return KIV_ERR_GENERIC;
    dict_lock lock(d);
    class_record *c = nullptr;
    dictionary_slot *s = typed_slot(d, key, &c);
    if (!s || slot_value(*s).tag != atomtype_obj) return KIV_ERR_GENERIC;
    *value = slot_value(*s).value.o;
    return class_named(c, name) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// Removes a key: the dependents hear of it, then the value it owns goes (unless
// keep_value) with the entry object, if it has one.
kiv_err remove_entry(dictionary *d, symbol *key, bool keep_value) {
    if (!d) return KIV_ERR_GENERIC;
    dictionary_imp *x = imp(d);
    atom value;
    uint32_t flags;
    void *entry = nullptr;
    {
        dict_lock lock(d);
        dictionary_slot *s = dictionary_slot_find(d, key);
        if (!s) return KIV_ERR_GENERIC;
        if (s->state & slot_boxed) {
            entry = s->value.value.o;
            if (keep_value) atom_setlong(&static_cast<dictionary_entry *>(entry)->value, 0);
        }
        value = s->value;
        flags = s->flags;
        s->state = slot_dead;
        s->value.tag = atomtype_nothing;
        x->live--;
        dictionary_compact_if_sparse(d);
    }
    if (hashtab *t = x->entries) object_notify(t, dictionary_symbols().hashtab_entry_free, key);
    if (entry) {
        object_free(entry);
    } else if (!keep_value && value.tag == atomtype_obj && value.value.o && dictionary_flags_owned(flags)) {
        if (flags & ownflag_memory)
            sysmem_freeptr(value.value.o);
        else
            object_free(value.value.o);
    }
    return KIV_ERR_NONE;
}

// The value stored under key, read under the dictionary's lock for a typed
// read: false when there is none.
bool typed_value(dictionary *d, symbol *key, atom *v) {
    dict_lock lock(d);
    dictionary_slot *s = typed_slot(d, key);
    if (!s) return false;
    *v = slot_value(*s);
    return true;
}

}  // namespace

namespace kiv {

bool dictionary_peekatoms(dictionary *d, symbol *key, long *argc, atom **argv, atom *one) {
    if (!d || !argc || !argv || !one) return false;
    dict_lock lock(d);
    class_record *c = nullptr;
    dictionary_slot *s = typed_slot(d, key, &c);
    if (!s) return false;
    atom &v = slot_value(*s);
    if (class_named(c, dictionary_symbols().atomarray)) {
        auto *arr = static_cast<atomarray *>(v.value.o);
        *argc = arr->count;
        *argv = arr->atoms;
        return true;
    }
    *one = v;
    *argc = 1;
    *argv = one;
    return true;
}

}  // namespace kiv

extern "C" {

// ---- typed reads ------------------------------------------------------------------------------------

KIV_API kiv_err dictionary_getlong(dictionary *d, symbol *key, int64_t *value) {
    if (!value || !d) return KIV_ERR_GENERIC;
    atom v;
    if (!typed_value(d, key, &v)) return KIV_ERR_GENERIC;
    switch (v.tag) {
        case atomtype_long:
            *value = v.value.l;
            break;
        case atomtype_float:
            *value = atom_float_to_int32(v.value.f);
            break;
        case atomtype_sym: {
            const char *text = v.value.s && v.value.s->name ? v.value.s->name : "";
            char *end = nullptr;
            long long n = std::strtoll(text, &end, 10);  // as "%lld" reads it
            if (end == text) {
                post_warning("%s: bad number", text);
                n = 0;
            }
            *value = n;
            break;
        }
        default:
            *value = 0;
    }
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_getfloat(dictionary *d, symbol *key, double *value) {
    if (!value || !d) return KIV_ERR_GENERIC;
    atom v;
    if (!typed_value(d, key, &v)) return KIV_ERR_GENERIC;
    switch (v.tag) {
        case atomtype_float:
            *value = v.value.f;
            break;
        case atomtype_long:
            *value = static_cast<double>(v.value.l);
            break;
        case atomtype_sym: {
            const char *text = v.value.s && v.value.s->name ? v.value.s->name : "";
            char *end = nullptr;
            float f = std::strtof(text, &end);  // as "%f" reads it: single precision
            if (end == text) {
                post_warning("%s: bad number", text);
                f = 0.0f;
            }
            *value = f;
            break;
        }
        default:
            *value = 0.0;
    }
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_getsym(dictionary *d, symbol *key, symbol **value) {
    if (!value || !d) return KIV_ERR_GENERIC;
    dict_lock lock(d);
    dictionary_slot *s = typed_slot(d, key);
    if (!s) return KIV_ERR_GENERIC;
    const atom &v = slot_value(*s);
    if (v.tag != atomtype_sym) {
        *value = empty_symbol();
        return KIV_ERR_GENERIC;
    }
    *value = v.value.s;
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_getstring(dictionary *d, symbol *key, const char **value) {
    if (!value || !d) return KIV_ERR_GENERIC;
    atom v;
    {
        dict_lock lock(d);
        dictionary_slot *s = dictionary_slot_find(d, key);
        if (!s) return KIV_ERR_GENERIC;
        v = slot_value_stored(*s);  // a text is read where it is kept, as long as the dictionary lives
    }
    const char *text = "";
    switch (v.tag) {
        case slot_tag_text:
            text = slot_text(v);
            break;
        case atomtype_sym:
            if (v.value.s && v.value.s->name) text = v.value.s->name;
            break;
        case atomtype_obj: {
            // The text as string_getptr gives it: only the kernel's own string class has one.
            class_record *c = atom_live_class(v);
            if (c && c == string_class() && c->name == dictionary_symbols().string) {
                const char *t = static_cast<string *>(v.value.o)->text;
                if (t) text = t;
            }
            break;
        }
        case atomtype_semi:
            text = ";";
            break;
        case atomtype_comma:
            text = ",";
            break;
        case atomtype_dollar: {
            static const char *const dollars[10] = {"$0", "$1", "$2", "$3", "$4", "$5", "$6", "$7", "$8", "$9"};
            text = v.value.l >= 0 && v.value.l <= 9 ? dollars[v.value.l] : dollars[0];
            break;
        }
        case atomtype_dollsym: {
            // Interned, so that the text lives for the run.
            std::string joined = "$";
            if (v.value.s && v.value.s->name) joined += v.value.s->name;
            text = gensym(joined.c_str())->name;
            break;
        }
        default:
            break;
    }
    *value = text;
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_getatom(dictionary *d, symbol *key, atom *value) {
    if (!value || !d) return KIV_ERR_GENERIC;
    dict_lock lock(d);
    dictionary_slot *s = typed_slot(d, key);
    if (!s) return KIV_ERR_GENERIC;
    *value = slot_value(*s);
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_getatoms_ext(dictionary *d, symbol *key, long convert, long *argc, atom **argv) {
    if (!argc || !argv || !d) return KIV_ERR_GENERIC;
    dict_lock lock(d);
    dictionary_slot *s = dictionary_slot_find(d, key);
    if (!s) return KIV_ERR_GENERIC;
    class_record *c =
        convert ? dictionary_value_convert(slot_value_stored(*s), slot_flags(*s)) : atom_live_class(slot_value(*s));
    return value_atoms(*s, c, argc, argv) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

KIV_API kiv_err dictionary_getatoms(dictionary *d, symbol *key, long *argc, atom **argv) {
    return dictionary_getatoms_ext(d, key, 1, argc, argv);
}

KIV_API kiv_err dictionary_copyatoms(dictionary *d, symbol *key, long *argc, atom **argv) {
    if (!argc || !argv) return KIV_ERR_GENERIC;
    long n = 0;
    atom *atoms = nullptr;
    kiv_err r = dictionary_getatoms(d, key, &n, &atoms);
    if (r != KIV_ERR_NONE) return r;
    return atoms_copyout(n, atoms, argc, argv);
}

KIV_API kiv_err dictionary_getobject(dictionary *d, symbol *key, void **value) {
    if (value) *value = nullptr;
    if (!d) return KIV_ERR_GENERIC;
    dict_lock lock(d);
    dictionary_slot *s = typed_slot(d, key);
    if (!s || slot_value(*s).tag != atomtype_obj) return KIV_ERR_GENERIC;
    if (value) *value = slot_value(*s).value.o;
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_getdictionary(dictionary *d, symbol *key, void **value) {
    dictionary_ensure_classes();
    return getobject_of_class(d, key, value, dictionary_symbols().dictionary);
}

KIV_API kiv_err dictionary_getatomarray(dictionary *d, symbol *key, void **value) {
    dictionary_ensure_classes();
    return getobject_of_class(d, key, value, dictionary_symbols().atomarray);
}

// ---- reads with a default --------------------------------------------------------------------------------

KIV_API kiv_err dictionary_getdeflong(dictionary *d, symbol *key, int64_t *value, int64_t def) {
    kiv_err r = dictionary_getlong(d, key, value);
    if (r != KIV_ERR_NONE && value) *value = def;
    return r;
}

KIV_API kiv_err dictionary_getdeffloat(dictionary *d, symbol *key, double *value, double def) {
    kiv_err r = dictionary_getfloat(d, key, value);
    if (r != KIV_ERR_NONE && value) *value = def;
    return r;
}

KIV_API kiv_err dictionary_getdefsym(dictionary *d, symbol *key, symbol **value, symbol *def) {
    kiv_err r = dictionary_getsym(d, key, value);
    if (r != KIV_ERR_NONE && value) *value = def;
    return r;
}

KIV_API kiv_err dictionary_getdefstring(dictionary *d, symbol *key, const char **value, const char *def) {
    kiv_err r = dictionary_getstring(d, key, value);
    if (r != KIV_ERR_NONE && value) *value = def;
    return r;
}

KIV_API kiv_err dictionary_getdefatom(dictionary *d, symbol *key, atom *value, const atom *def) {
    kiv_err r = dictionary_getatom(d, key, value);
    if (r != KIV_ERR_NONE && value) {
        if (def)
            *value = *def;
        else
            atom_setlong(value, 0);
    }
    return r;
}

KIV_API kiv_err dictionary_getdefatoms(dictionary *d, symbol *key, long *argc, atom **argv, atom *def) {
    if (!argc || !argv) return KIV_ERR_GENERIC;
    long n = 0;
    atom *atoms = nullptr;
    kiv_err r = dictionary_getatoms(d, key, &n, &atoms);
    if (r != KIV_ERR_NONE) {
        *argv = def;  // the count stays as the caller set it
        return r;
    }
    *argc = n;
    *argv = atoms;
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_copydefatoms(dictionary *d, symbol *key, long *argc, atom **argv, atom *def) {
    return dictionary_getdefatoms(d, key, argc, argv, def);
}

// ---- entries and keys ---------------------------------------------------------------------------------------

KIV_API long dictionary_hasentry(dictionary *d, symbol *key) {
    if (!d) return 0;
    dict_lock lock(d);
    return dictionary_slot_find(d, key) ? 1 : 0;
}

KIV_API long dictionary_getentrycount(dictionary *d) {
    if (!d) return 0;
    dict_lock lock(d);
    return imp(d)->live;
}

KIV_API kiv_err dictionary_getkeys(dictionary *d, long *count, symbol ***keys) {
    if (!count || !keys) return KIV_ERR_GENERIC;
    *count = 0;
    *keys = nullptr;
    if (!d) return KIV_ERR_GENERIC;
    dict_lock lock(d);
    dictionary_imp *x = imp(d);
    if (x->live == 0) return KIV_ERR_NONE;
    // The order of a hash table of the dictionary's slot count: by slot (the
    // key's address modulo the count), each slot in insertion order.
    struct Placed {
        uint32_t slot;
        int32_t position;
    };
    auto *placed = static_cast<Placed *>(sysmem_newptr(uint64_t(x->live) * sizeof(Placed)));
    auto *array = static_cast<symbol **>(sysmem_newptr(uint64_t(x->live) * sizeof(symbol *)));
    if (!placed || !array) {
        if (placed) sysmem_freeptr(placed);
        if (array) sysmem_freeptr(array);
        return KIV_ERR_GENERIC;
    }
    uint32_t slots = uint32_t(x->slotcount);
    int32_t n = 0;
    for (int32_t i = 0; i < x->used; i++) {
        if (x->slots[i].state & slot_dead) continue;
        auto k = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(x->slots[i].key));
        placed[n++] = {k ? k % slots : 0u, i};
    }
    std::sort(placed, placed + n, [](const Placed &a, const Placed &b) {
        return a.slot != b.slot ? a.slot < b.slot : a.position < b.position;
    });
    for (int32_t i = 0; i < n; i++) array[i] = x->slots[placed[i].position].key;
    sysmem_freeptr(placed);
    *count = n;
    *keys = array;
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_getkeys_ordered(dictionary *d, long *count, symbol ***keys) {
    if (!count || !keys) return KIV_ERR_GENERIC;
    *count = 0;
    *keys = nullptr;
    if (!d) return KIV_ERR_GENERIC;
    dict_lock lock(d);
    dictionary_imp *x = imp(d);
    if (x->live == 0) return KIV_ERR_NONE;
    auto *array = static_cast<symbol **>(sysmem_newptr(uint64_t(x->live) * sizeof(symbol *)));
    if (!array) return KIV_ERR_GENERIC;
    int32_t n = 0;
    for (int32_t i = 0; i < x->used; i++)
        if (!(x->slots[i].state & slot_dead)) array[n++] = x->slots[i].key;
    *count = n;
    *keys = array;
    return KIV_ERR_NONE;
}

KIV_API void dictionary_freekeys(dictionary *, long, symbol **keys) {
    if (keys) sysmem_freeptr(keys);
}

KIV_API kiv_err dictionary_deleteentry(dictionary *d, symbol *key) { return remove_entry(d, key, false); }

KIV_API kiv_err dictionary_chuckentry(dictionary *d, symbol *key) { return remove_entry(d, key, true); }

KIV_API kiv_err dictionary_clear(dictionary *d) { return dictionary_clear_sized(d, 0); }

KIV_API kiv_err dictionary_readonly(dictionary *d, long readonly) {
    if (!d) return KIV_ERR_GENERIC;
    dictionary_imp *x = imp(d);
    if (readonly) {
        dict_lock lock(d);  // a call in progress on another thread ends first
        x->mode |= dict_readonly;
    } else {
        x->mode &= uint16_t(~dict_readonly);
    }
    return KIV_ERR_NONE;
}

KIV_API void dictionary_funall(dictionary *d, dictionary_fun fun, void *arg) {
    if (!d || !fun) return;
    dictionary_imp *x = imp(d);
    dict_lock lock(d);
    x->walking++;
    // Entries stored during the walk are visited too; deleted ones are skipped.
    // The lock is given back around each call, so the function may change the dictionary.
    for (int32_t i = 0; i < x->used; i++) {
        dictionary_slot &s = x->slots[i];
        if (s.state & slot_dead) continue;
        dictionary_entry *e = dictionary_slot_box(s);
        if (!e) continue;
        lock.release();
        fun(e, arg);
        lock.retake();
    }
    x->walking--;
    dictionary_compact_if_sparse(d);
}

KIV_API symbol *dictionary_entry_getkey(dictionary_entry *entry) { return entry ? entry->key : nullptr; }

KIV_API void dictionary_entry_getvalue(dictionary_entry *entry, atom *value) {
    if (entry && value) *value = entry->value;
}

KIV_API kiv_err dictionary_entry_getvalues(dictionary_entry *entry, long *argc, atom **argv) {
    if (!entry || !argc || !argv) return KIV_ERR_GENERIC;
    class_record *c = dictionary_entry_convert(entry);
    if (class_named(c, dictionary_symbols().atomarray)) {
        auto *arr = static_cast<atomarray *>(entry->value.value.o);
        *argc = arr->count;
        *argv = arr->atoms;
    } else {
        *argc = 1;
        *argv = &entry->value;
    }
    return KIV_ERR_NONE;
}

KIV_API long dictionary_entryisdictionary(dictionary *d, symbol *key) {
    if (!d) return 0;
    dict_lock lock(d);
    class_record *c = nullptr;
    dictionary_slot *s = typed_slot(d, key, &c);
    return s && class_named(c, dictionary_symbols().dictionary) ? 1 : 0;
}

KIV_API long dictionary_entryisatomarray(dictionary *d, symbol *key) {
    if (!d) return 0;
    dict_lock lock(d);
    class_record *c = nullptr;
    dictionary_slot *s = typed_slot(d, key, &c);
    return s && class_named(c, dictionary_symbols().atomarray) ? 1 : 0;
}

KIV_API long dictionary_entryisstring(dictionary *d, symbol *key) {
    if (!d) return 0;
    dict_lock lock(d);
    dictionary_slot *s = dictionary_slot_find(d, key);
    if (!s) return 0;
    const atom &v = slot_value_stored(*s);
    return slot_is_text(v) || atomisstring(&v) ? 1 : 0;
}

// ---- the transaction lock -----------------------------------------------------------------------------------

// The dictionary's own transaction lock, made on the first use (two threads
// making it at once agree on one); null when it cannot be made.
static critical_region transaction_lock_of(dictionary *d) {
    std::atomic_ref<void *> field(d->translock);
    void *lock = field.load(std::memory_order_acquire);
    if (lock) return static_cast<critical_region>(lock);
    critical_region made = nullptr;
    critical_new(&made);
    if (!made) return nullptr;
    void *expected = nullptr;
    if (field.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
    critical_free(made);
    return static_cast<critical_region>(expected);
}

KIV_API kiv_err dictionary_transaction_lock(dictionary *d) {
    if (!d) return KIV_ERR_GENERIC;
    critical_enter(transaction_lock_of(d));  // null: the global critical section
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_transaction_unlock(dictionary *d) {
    if (!d) return KIV_ERR_GENERIC;
    // The lock the matching lock call entered (it made the lock when there was none).
    critical_exit(static_cast<critical_region>(std::atomic_ref<void *>(d->translock).load(std::memory_order_acquire)));
    return KIV_ERR_NONE;
}

}  // extern "C"
