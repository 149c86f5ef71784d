// Dictionary reads: typed reads (which turn stored texts into symbols), reads
// with a default, and the calls on entries and keys: counts, key lists,
// deleting, clearing, read-only mode, walks and the transaction lock.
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

// The entry under a key with its value converted for a typed read; *c (when
// given) receives the class of the object the value then holds, or null.
dictionary_entry *typed_entry(dictionary *d, symbol *key, class_record **c = nullptr) {
    dictionary_entry *e = dictionary_entry_find(d, key);
    class_record *k = e ? dictionary_entry_convert(e) : nullptr;
    if (c) *c = k;
    return e;
}

symbol *empty_symbol() { return sym_empty ? sym_empty : gensym(""); }

// The atoms of a value without copying: an atomarray's own atoms, else the one
// atom. c is the class of the value's object (null for none).
void value_atoms(atom &v, class_record *c, long *argc, atom **argv) {
    if (class_named(c, dictionary_symbols().atomarray)) {
        auto *arr = static_cast<atomarray *>(v.value.o);
        *argc = arr->count;
        *argv = arr->atoms;
    } else {
        *argc = 1;
        *argv = &v;
    }
}

// dictionary_getobject, then -1 unless the object's class is named name (the
// out value is set to the object either way).
kiv_err getobject_of_class(dictionary *d, symbol *key, void **value, symbol *name) {
    if (!value) return KIV_ERR_GENERIC;
    *value = nullptr;
    class_record *c = nullptr;
    dictionary_entry *e = typed_entry(d, key, &c);
    if (!e || e->value.tag != atomtype_obj) return KIV_ERR_GENERIC;
    *value = e->value.value.o;
    return class_named(c, name) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

struct KeyCollector {
    symbol **keys;
    long capacity;
    long count;
};

void *collect_key(void *item, void *arg) {
    auto *c = static_cast<KeyCollector *>(arg);
    if (item && c->count < c->capacity) c->keys[c->count++] = static_cast<dictionary_entry *>(item)->key;
    return nullptr;
}

struct FunallContext {
    dictionary_fun fun;
    void *arg;
};

void *call_fun(void *item, void *arg) {
    auto *c = static_cast<FunallContext *>(arg);
    if (item) c->fun(static_cast<dictionary_entry *>(item), c->arg);
    return nullptr;
}

// Removes a key from the table without freeing its entry, then the entry from
// the order list, which frees it.
kiv_err remove_entry(dictionary *d, symbol *key, bool keep_value) {
    dictionary_entry *e = dictionary_entry_find(d, key);
    if (!e) return KIV_ERR_GENERIC;
    hashtab_chuckkey(d->entries, key);
    if (keep_value) atom_setlong(&e->value, 0);
    if (!d->order || linklist_deleteobject(d->order, e) < 0) {
        // Not in the order list: free the entry directly.
        object_free(e);
    }
    return KIV_ERR_NONE;
}

}  // namespace

kiv_err kiv::dictionary_clear_sized(dictionary *d, long slotcount) {
    if (!d) return KIV_ERR_GENERIC;
    // The table goes without its values (the order list owns the entries),
    // then the list with every entry and so every owned value.
    if (d->entries) hashtab_chuck(d->entries);
    d->entries = nullptr;
    if (d->order) object_free(d->order);
    d->order = nullptr;
    d->entries = hashtab_new(slotcount);
    d->order = linklist_new();
    return d->entries && d->order ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

extern "C" {

// ---- typed reads ------------------------------------------------------------------------------------

KIV_API kiv_err dictionary_getlong(dictionary *d, symbol *key, int64_t *value) {
    if (!value) return KIV_ERR_GENERIC;
    dictionary_entry *e = typed_entry(d, key);
    if (!e) return KIV_ERR_GENERIC;
    const atom &v = e->value;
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
    if (!value) return KIV_ERR_GENERIC;
    dictionary_entry *e = typed_entry(d, key);
    if (!e) return KIV_ERR_GENERIC;
    const atom &v = e->value;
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
    if (!value) return KIV_ERR_GENERIC;
    dictionary_entry *e = typed_entry(d, key);
    if (!e) return KIV_ERR_GENERIC;
    if (e->value.tag != atomtype_sym) {
        *value = empty_symbol();
        return KIV_ERR_GENERIC;
    }
    *value = e->value.value.s;
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_getstring(dictionary *d, symbol *key, const char **value) {
    if (!value) return KIV_ERR_GENERIC;
    dictionary_entry *e = dictionary_entry_find(d, key);
    if (!e) return KIV_ERR_GENERIC;
    const atom &v = e->value;
    const char *text = "";
    switch (v.tag) {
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
    if (!value) return KIV_ERR_GENERIC;
    dictionary_entry *e = typed_entry(d, key);
    if (!e) return KIV_ERR_GENERIC;
    *value = e->value;
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_getatoms_ext(dictionary *d, symbol *key, long convert, long *argc, atom **argv) {
    if (!argc || !argv) return KIV_ERR_GENERIC;
    dictionary_entry *e = dictionary_entry_find(d, key);
    if (!e) return KIV_ERR_GENERIC;
    class_record *c = convert ? dictionary_entry_convert(e) : atom_live_class(e->value);
    value_atoms(e->value, c, argc, argv);
    return KIV_ERR_NONE;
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
    dictionary_entry *e = typed_entry(d, key);
    if (!e || e->value.tag != atomtype_obj) return KIV_ERR_GENERIC;
    if (value) *value = e->value.value.o;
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

KIV_API long dictionary_hasentry(dictionary *d, symbol *key) { return dictionary_entry_find(d, key) ? 1 : 0; }

KIV_API long dictionary_getentrycount(dictionary *d) {
    if (!d || !d->entries) return 0;
    return hashtab_getsize(d->entries);
}

KIV_API kiv_err dictionary_getkeys(dictionary *d, long *count, symbol ***keys) {
    if (!count || !keys) return KIV_ERR_GENERIC;
    *count = 0;
    *keys = nullptr;
    if (!d) return KIV_ERR_GENERIC;
    if (!d->entries || hashtab_getsize(d->entries) == 0) return KIV_ERR_NONE;
    hashtab_getkeys(d->entries, count, keys);
    if (!*keys && hashtab_getsize(d->entries) > 0) return KIV_ERR_GENERIC;  // the array could not be had
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_getkeys_ordered(dictionary *d, long *count, symbol ***keys) {
    if (!count || !keys) return KIV_ERR_GENERIC;
    *count = 0;
    *keys = nullptr;
    if (!d) return KIV_ERR_GENERIC;
    long size = d->order ? linklist_getsize(d->order) : 0;
    if (size <= 0) return KIV_ERR_NONE;
    auto *array = static_cast<symbol **>(sysmem_newptr(static_cast<uint64_t>(size) * sizeof(symbol *)));
    if (!array) return KIV_ERR_GENERIC;
    KeyCollector c{array, size, 0};
    linklist_funall(d->order, collect_key, &c);
    if (c.count == 0) {
        sysmem_freeptr(array);
        return KIV_ERR_NONE;
    }
    *count = c.count;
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
    if (d->entries) hashtab_readonly(d->entries, readonly);
    if (d->order) linklist_readonly(d->order, readonly);
    return KIV_ERR_NONE;
}

KIV_API void dictionary_funall(dictionary *d, dictionary_fun fun, void *arg) {
    if (!d || !d->order || !fun) return;
    FunallContext c{fun, arg};
    linklist_funall(d->order, call_fun, &c);
}

KIV_API symbol *dictionary_entry_getkey(dictionary_entry *entry) { return entry ? entry->key : nullptr; }

KIV_API void dictionary_entry_getvalue(dictionary_entry *entry, atom *value) {
    if (entry && value) *value = entry->value;
}

KIV_API kiv_err dictionary_entry_getvalues(dictionary_entry *entry, long *argc, atom **argv) {
    if (!entry || !argc || !argv) return KIV_ERR_GENERIC;
    class_record *c = dictionary_entry_convert(entry);
    value_atoms(entry->value, c, argc, argv);
    return KIV_ERR_NONE;
}

KIV_API long dictionary_entryisdictionary(dictionary *d, symbol *key) {
    class_record *c = nullptr;
    dictionary_entry *e = typed_entry(d, key, &c);
    return e && class_named(c, dictionary_symbols().dictionary) ? 1 : 0;
}

KIV_API long dictionary_entryisatomarray(dictionary *d, symbol *key) {
    class_record *c = nullptr;
    dictionary_entry *e = typed_entry(d, key, &c);
    return e && class_named(c, dictionary_symbols().atomarray) ? 1 : 0;
}

KIV_API long dictionary_entryisstring(dictionary *d, symbol *key) {
    dictionary_entry *e = dictionary_entry_find(d, key);
    return e && atomisstring(&e->value) ? 1 : 0;
}

// ---- the transaction lock -----------------------------------------------------------------------------------

KIV_API kiv_err dictionary_transaction_lock(dictionary *d) {
    if (!d) return KIV_ERR_GENERIC;
    critical_enter(static_cast<critical_region>(d->translock));  // null: the global critical section
    return KIV_ERR_NONE;
}

KIV_API kiv_err dictionary_transaction_unlock(dictionary *d) {
    if (!d) return KIV_ERR_GENERIC;
    critical_exit(static_cast<critical_region>(d->translock));
    return KIV_ERR_NONE;
}

}  // extern "C"
