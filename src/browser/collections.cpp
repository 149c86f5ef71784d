// Collection objects ("collection"), their lists ("collectionlist"), the one
// "collectionmanager" that announces changes, and the conversions between
// collections and their dictionary form.
#include "browser/collections.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "files/filetypes_internal.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

// Builds collections from atoms or dictionaries, groups them in lists and turns both back into
// dictionaries that can be written. Data moves by copy: collection_new clones the strings it is
// given and rebuilds nested dictionaries as collections, and collection_getcontents clones or
// converts them on the way out, so source and result can be freed separately. A collection owns
// its object atoms and a list owns its collections, with the list's mutex held around each access
// to its vector by the list calls. The class globals must be filled by collection_initclasses
// before an object is allocated.
struct t_collection {
    object_header header;
    symbol *name;
    std::vector<atom> *contents;  // null when made without atoms; object atoms are owned
    // Stored as passed to collection_new. Values outside container, filelist and query are
    // reported as "unknown".
    long type;
};

struct t_collectionlist {
    object_header header;
    std::vector<t_collection *> *items;  // owned
    // Guards items. A std::mutex cannot be locked twice by one thread, so code that holds it must
    // not call another list method that takes it.
    std::mutex *lock;
};

namespace {

class_record *g_collection_class = nullptr;
class_record *g_list_class = nullptr;
void *g_manager = nullptr;

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

symbol *S(const char *s) { return gensym(s); }

// Null and bad objects are ruled out before the class name is read; the name must match exactly.
bool is_class(void *o, const char *name) {
    return o && !object_isnogood(o) && std::strcmp(object_classname(o)->name, name) == 0;
}

symbol *type_symbol(long type) {
    switch (type) {
        case COLLECTION_CONTAINER: return S("container");
        case COLLECTION_FILELIST: return S("filelist");
        case COLLECTION_QUERY: return S("query");
        default: return S("unknown");
    }
}

// The text of a symbol atom or of a string object's atom; null otherwise.
const char *atom_text(const atom *a) {
    if (a->tag == atomtype_sym && a->value.s) return a->value.s->name;
    if (a->tag == atomtype_obj && is_class(a->value.o, "string")) return string_getptr(static_cast<string *>(a->value.o));
    return nullptr;
}

// The reverse of type_symbol, matched with case: "query" gives 4, while "Query" or null text gives
// COLLECTION_UNKNOWN, 0.
long type_code(const char *text) {
    if (!text) return COLLECTION_UNKNOWN;
    if (std::strcmp(text, "container") == 0) return COLLECTION_CONTAINER;
    if (std::strcmp(text, "filelist") == 0) return COLLECTION_FILELIST;
    if (std::strcmp(text, "query") == 0) return COLLECTION_QUERY;
    return COLLECTION_UNKNOWN;
}

void *collection_ctor() { return nullptr; }  // made only from code (collection_new)

// Frees the object atoms as well as the vector. In a container these include nested collections,
// so freeing the outermost one releases the whole tree.
void collection_free(t_collection *c) {
    if (!c->contents) return;
    for (atom &a : *c->contents)
        if (a.tag == atomtype_obj && a.value.o) object_free(a.value.o);
    delete c->contents;
    c->contents = nullptr;
}

void *list_ctor() { return collectionlist_new(); }

// Copes with a half-built list, because collectionlist_new frees the list when only one of its two
// allocations succeeded. The lock is not taken, so no other thread may still be using the list.
void list_free(t_collectionlist *l) {
    if (l->items) {
        for (t_collection *c : *l->items) object_free(c);
        delete l->items;
    }
    delete l->lock;
    l->items = nullptr;
    l->lock = nullptr;
}

// Extends a container path by one level: "A" and "B" give "A/B", and an empty prefix gives the
// name alone. The buffer keeps at most 2047 characters of a joined path.
std::string joined(const std::string &prefix, const char *name) {
    if (prefix.empty()) return name;
    char buf[2048];
    std::snprintf(buf, sizeof buf, "%s%s%s", prefix.c_str(), "/", name);
    return buf;
}

// Walks depth first and collects the path of each collection that is not a container. A container
// "A" holding a file list "B" calls itself with prefix "A" and adds "A/B"; "A" itself is never
// added, and an empty container adds nothing.
void leaf_names(t_collection *c, const std::string &prefix, std::vector<symbol *> &out) {
    if (c->type != COLLECTION_CONTAINER) {
        out.push_back(prefix.empty() ? c->name : S(joined(prefix, c->name->name).c_str()));
        return;
    }
    std::string here = joined(prefix, c->name->name);
    if (!c->contents) return;
    for (atom &a : *c->contents)
        if (a.tag == atomtype_obj && is_class(a.value.o, "collection"))
            leaf_names(static_cast<t_collection *>(a.value.o), here, out);
}

// Follows the same paths as leaf_names, so a name listed there can be looked up here. The first
// match in depth-first order wins, and a container is never the result.
t_collection *find_named(t_collection *c, const std::string &prefix, symbol *name) {
    if (c->type != COLLECTION_CONTAINER) {
        // Without a prefix the symbols can be compared by pointer, since gensym gives one symbol
        // per text. A joined path is a fresh string and has to be compared by its characters.
        if (prefix.empty()) return c->name == name ? c : nullptr;
        return joined(prefix, c->name->name) == name->name ? c : nullptr;
    }
    if (!c->contents) return nullptr;
    std::string here = joined(prefix, c->name->name);
    for (atom &a : *c->contents)
        if (a.tag == atomtype_obj && is_class(a.value.o, "collection"))
            if (t_collection *found = find_named(static_cast<t_collection *>(a.value.o), here, name)) return found;
    return nullptr;
}

}  // namespace

void collection_initclasses() {
    // The class pointer doubles as the sign that setup is done, so later calls return here.
    if (g_collection_class) return;
    class_record *c = class_new("collection", as_method(&collection_ctor), as_method(&collection_free),
                                long(sizeof(t_collection)), nullptr, 0);
    class_addmethod(c, as_method(&collection_getname), "getname", atomtype_cant, 0);
    class_addmethod(c, as_method(&collection_getcontents), "getcontents", atomtype_cant, 0);
    class_addmethod(c, as_method(&collection_gettype), "gettype", atomtype_cant, 0);
    class_addmethod(c, as_method(&collection_clone), "object_clone", atomtype_cant, 0);
    class_register(S("nobox"), c);

    class_record *l = class_new("collectionlist", as_method(&list_ctor), as_method(&list_free),
                                long(sizeof(t_collectionlist)), nullptr, 0);
    class_addmethod(l, as_method(&collectionlist_getsize), "getsize", atomtype_cant, 0);
    class_addmethod(l, as_method(&collectionlist_getindex), "getindex", atomtype_cant, 0);
    class_addmethod(l, as_method(&collectionlist_getnamed), "getnamed", atomtype_cant, 0);
    class_addmethod(l, as_method(&collectionlist_write), "write", atomtype_cant, 0);
    class_addmethod(l, as_method(&collectionlist_todictionary), "todictionary", atomtype_cant, 0);
    class_addmethod(l, as_method(&collectionlist_getnames), "getnames", atomtype_cant, 0);
    class_register(S("nobox"), l);

    class_record *m = class_new("collectionmanager", nullptr, nullptr, long(sizeof(object_header)), nullptr, 0);
    class_register(S("nobox"), m);
    // Set only after the classes have been made and registered, and before the manager is
    // allocated.
    g_collection_class = c;
    g_list_class = l;
    g_manager = object_alloc(m);
    if (g_manager) {
        object_register(S("nobox"), symbol_unique(), g_manager);
        S("##collectionmanager##")->thing = g_manager;
    }
    for (const char *s : {"contents", "collection", "collections", "collectionlist", "container", "filelist", "query",
                          "unknown"})
        S(s);
    fileformat_registersuffix(S(".kivcoll"), S("kQur"), 0, S("Kiv collection"), S("collection"));
}

void *collection_manager() {
    collection_initclasses();
    return g_manager;
}

// ---- collections -------------------------------------------------------------------------

t_collection *collection_new(symbol *name, long type, long argc, atom *argv) {
    // Makes sure g_collection_class is filled before object_alloc uses it.
    collection_initclasses();
    if (!name || !name->name[0]) return nullptr;
    auto *c = static_cast<t_collection *>(object_alloc(g_collection_class));
    if (!c) return nullptr;
    c->name = name;
    c->type = type;
    c->contents = nullptr;
    // Without atoms the contents stay null, which the readers treat like an empty vector.
    if (argc <= 0 || !argv) return c;
    c->contents = new (std::nothrow) std::vector<atom>;
    if (!c->contents) return c;
    // Copies the atoms in order. Strings are cloned, and dictionaries are converted when this is a
    // container, which recurses through collection_fromdictionary. Other objects are left out, so
    // a file list given a symbol, a string and a dictionary ends up with two atoms.
    for (long i = 0; i < argc; i++) {
        const atom &a = argv[i];
        if (a.tag != atomtype_obj) {
            c->contents->push_back(a);
            continue;
        }
        atom o{};
        o.tag = atomtype_obj;
        if (is_class(a.value.o, "string")) {
            o.value.o = object_clone(a.value.o);
        } else if (type == COLLECTION_CONTAINER && is_class(a.value.o, "dictionary")) {
            o.value.o = collection_fromdictionary(static_cast<dictionary *>(a.value.o));
        } else {
            continue;
        }
        // A clone or conversion that gave null is dropped, so the contents hold no null objects.
        if (o.value.o) c->contents->push_back(o);
    }
    return c;
}

symbol *collection_getname(t_collection *c) { return c ? c->name : nullptr; }

// A null or empty name is ignored and the old one stays, which keeps the rule of collection_new
// that a collection has a name with text.
void collection_setname(t_collection *c, symbol *name) {
    if (c && name && name->name[0]) c->name = name;
}

long collection_typecode(t_collection *c) { return c ? c->type : COLLECTION_UNKNOWN; }

symbol *collection_gettype(t_collection *c) { return type_symbol(c ? c->type : COLLECTION_UNKNOWN); }

atomarray *collection_getcontents(t_collection *c) {
    atomarray *out = atomarray_new(0, nullptr);
    if (!out) return nullptr;
    // Makes the array the owner of the objects put in it below, so freeing the array frees the
    // clones too.
    atomarray_flags(out, 1);
    if (!c || !c->contents) return out;
    for (const atom &a : *c->contents) {
        if (a.tag != atomtype_obj) {
            atomarray_appendatom(out, &a);
            continue;
        }
        atom o{};
        o.tag = atomtype_obj;
        // Nested collections leave as dictionaries, the form collection_new accepts for a
        // container, so the contents can be converted there and back.
        o.value.o = is_class(a.value.o, "collection") ? collection_todictionary(static_cast<t_collection *>(a.value.o))
                                                      : object_clone(a.value.o);
        if (o.value.o) atomarray_appendatom(out, &o);
    }
    return out;
}

// Copies by way of collection_getcontents and collection_new. Strings are cloned once in each, so
// the temporary array can be freed with its objects while the copy keeps its own. Containers,
// unknown types and null give null.
t_collection *collection_clone(t_collection *c) {
    if (!c || (c->type != COLLECTION_FILELIST && c->type != COLLECTION_QUERY)) return nullptr;
    atomarray *contents = collection_getcontents(c);
    long n = 0;
    atom *av = nullptr;
    if (contents) atomarray_getatoms(contents, &n, &av);
    t_collection *copy = collection_new(c->name, c->type, n, av);
    if (contents) object_free(contents);
    return copy;
}

// Requires "name" and "contents"; a missing or unrecognized "type" only makes the collection
// COLLECTION_UNKNOWN. The result does not depend on d, because collection_new clones what it
// keeps, so callers may free d right away.
t_collection *collection_fromdictionary(dictionary *d) {
    if (!d || !dictionary_hasentry(d, S("name")) || !dictionary_hasentry(d, S("contents"))) return nullptr;
    atom name{}, type{};
    dictionary_getatom(d, S("name"), &name);
    const char *text = atom_text(&name);
    long code = COLLECTION_UNKNOWN;
    if (dictionary_getatom(d, S("type"), &type) == KIV_ERR_NONE) code = type_code(atom_text(&type));
    void *array = nullptr;
    if (!text || dictionary_getatomarray(d, S("contents"), &array) != KIV_ERR_NONE || !array) return nullptr;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(array), &n, &av);
    return collection_new(S(text), code, n, av);
}

dictionary *collection_todictionary(t_collection *c) {
    if (!c) return nullptr;
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_appendsym(d, S("name"), c->name);
    dictionary_appendsym(d, S("type"), type_symbol(c->type));
    // The new array is handed over to the dictionary and is therefore not freed here.
    dictionary_appendatomarray(d, S("contents"), collection_getcontents(c));
    return d;
}

// ---- lists -------------------------------------------------------------------------------

t_collectionlist *collectionlist_new() {
    collection_initclasses();
    auto *l = static_cast<t_collectionlist *>(object_alloc(g_list_class));
    if (!l) return nullptr;
    l->items = new (std::nothrow) std::vector<t_collection *>;
    l->lock = new (std::nothrow) std::mutex;
    if (!l->items || !l->lock) {
        // list_free checks for null items and deletes whichever part was made.
        object_free(l);
        return nullptr;
    }
    return l;
}

// Takes over c: the list frees it later, so the caller must not free it or append it a second
// time. With a null list nothing is taken over.
void collectionlist_append(t_collectionlist *l, t_collection *c) {
    if (!l || !c || !l->items) return;
    std::lock_guard<std::mutex> guard(*l->lock);
    l->items->push_back(c);
}

long collectionlist_getsize(t_collectionlist *l) {
    if (!l || !l->items) return 0;
    std::lock_guard<std::mutex> guard(*l->lock);
    return long(l->items->size());
}

// The result still belongs to the list and is valid only while the list lives; the lock is
// released on return. An index below 0 or past the end gives null.
t_collection *collectionlist_getindex(t_collectionlist *l, long index) {
    if (!l || !l->items) return nullptr;
    std::lock_guard<std::mutex> guard(*l->lock);
    if (index < 0 || size_t(index) >= l->items->size()) return nullptr;
    return (*l->items)[size_t(index)];
}

// Accepts a plain name or a path such as "A/B" for a leaf inside a container. The result, nested
// or not, stays owned by the list.
t_collection *collectionlist_getnamed(t_collectionlist *l, symbol *name) {
    if (!l || !l->items || !name) return nullptr;
    std::lock_guard<std::mutex> guard(*l->lock);
    for (t_collection *c : *l->items)
        if (t_collection *found = find_named(c, "", name)) return found;
    return nullptr;
}

dictionary *collectionlist_todictionary(t_collectionlist *l) {
    // Also covers a null list, for which the size is 0, so l can be used below. The size call has
    // released the lock by the time it is taken again.
    if (collectionlist_getsize(l) == 0) return nullptr;
    atomarray *all = atomarray_new(0, nullptr);
    if (!all) return nullptr;
    atomarray_flags(all, 1);
    {
        std::lock_guard<std::mutex> guard(*l->lock);
        for (t_collection *c : *l->items) {
            atom a{};
            a.tag = atomtype_obj;
            a.value.o = collection_todictionary(c);
            if (a.value.o) atomarray_appendatom(all, &a);
        }
    }
    dictionary *d = dictionary_new();
    // Until it is appended to a dictionary the array has no other owner, so it must be freed here.
    if (!d) {
        object_free(all);
        return nullptr;
    }
    dictionary_appendatomarray(d, S("collections"), all);
    return d;
}

// A null or empty list gives -1 and no file is written.
kiv_err collectionlist_write(t_collectionlist *l, const char *filename, short path) {
    dictionary *d = collectionlist_todictionary(l);
    if (!d) return -1;
    kiv_err e = dictionary_write(d, filename, path);
    object_free(d);
    return e;
}

// Both results are cleared first, so they hold 0 and null on each failure. A list without leaves,
// such as one with only empty containers, succeeds with count 0 and null names, and there is then
// no block to free.
kiv_err collectionlist_getnames(t_collectionlist *l, long *count, symbol ***names) {
    if (count) *count = 0;
    if (names) *names = nullptr;
    if (!l || !l->items || !count || !names) return -1;
    std::vector<symbol *> all;
    {
        std::lock_guard<std::mutex> guard(*l->lock);
        for (t_collection *c : *l->items) leaf_names(c, "", all);
    }
    if (all.empty()) return 0;
    auto **block = static_cast<symbol **>(sysmem_newptr(uint64_t(all.size() * sizeof(symbol *))));
    if (!block) return -1;
    std::memcpy(block, all.data(), all.size() * sizeof(symbol *));
    *count = long(all.size());
    *names = block;
    return 0;
}

// Entries that are not dictionaries or do not convert are skipped, so list positions can differ
// from array positions: three entries, the second without a "name", give a list of two. An empty
// array gives null, but an array whose entries all fail gives an empty list.
t_collectionlist *collectionlist_fromdictionary(dictionary *d) {
    void *array = nullptr;
    if (!d || dictionary_getatomarray(d, S("collections"), &array) != KIV_ERR_NONE || !array) return nullptr;
    long n = 0;
    atom *av = nullptr;
    atomarray_getatoms(static_cast<atomarray *>(array), &n, &av);
    if (n < 1) return nullptr;
    t_collectionlist *l = collectionlist_new();
    if (!l) return nullptr;
    for (long i = 0; i < n; i++)
        if (av[i].tag == atomtype_obj && is_class(av[i].value.o, "dictionary"))
            if (t_collection *c = collection_fromdictionary(static_cast<dictionary *>(av[i].value.o)))
                collectionlist_append(l, c);
    return l;
}

}  // namespace kiv
