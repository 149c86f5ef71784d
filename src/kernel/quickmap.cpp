// Two-way maps (a pair of hash tables mapping keys in both directions), and the
// start-up calls that define the container classes before the class registry
// exists and register them in "nobox" once it does.
#include <initializer_list>

#include "kernel/containers.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"

namespace kiv {

// Keeps pairs of pointers findable from either side by storing each pair twice, once in each
// direction, in two hash tables owned by the map object. The exported functions do the work, and
// the message wrappers only adapt their arguments and results for the class. The class must be
// defined before a map can be made, and its registration is a separate, later step because it
// needs the class registry.
class_record *g_quickmap_class = nullptr;

namespace {

quickmap *as_map(void *x) { return static_cast<quickmap *>(x); }
void *as_ptr(long v) { return reinterpret_cast<void *>(static_cast<intptr_t>(v)); }

// Also runs on a half-built map when quickmap_new could not make both tables, hence the separate
// null checks.
void quickmap_free(void *p) {
    quickmap *x = as_map(p);
    // Both tables hold their keys as data (flags 2), so freeing them releases no key.
    if (x->first) freeobject(x->first);
    if (x->second) freeobject(x->second);
    x->first = x->second = nullptr;
}

KIV_CONTAINER_MESSAGE(m_add) { return as_ptr(quickmap_add(as_map(x), a1, a2)); }
KIV_CONTAINER_MESSAGE(m_drop) { return as_ptr(quickmap_drop(as_map(x), a1, a2)); }
KIV_CONTAINER_MESSAGE(m_lookup_key1) {
    return as_ptr(quickmap_lookup_key1(as_map(x), a1, static_cast<void **>(a2)));
}
KIV_CONTAINER_MESSAGE(m_lookup_key2) {
    return as_ptr(quickmap_lookup_key2(as_map(x), a1, static_cast<void **>(a2)));
}
KIV_CONTAINER_CONSTRUCTOR(m_new) { return quickmap_new(); }

bool g_defined = false;

}  // namespace

void quickmap_defineclass() {
    // A failed class_new leaves the global null, so a direct later call tries again.
    if (g_quickmap_class) return;
    class_record *c = class_new("quickmap", container_method(&m_new), container_method(&quickmap_free),
                                static_cast<long>(sizeof(quickmap)), nullptr, atomtype_cant, 0);
    if (!c) return;
    c->flags |= CLASS_FLAG_NOZERO;
    g_quickmap_class = c;
    class_addmethod(c, container_method(&m_add), "add", atomtype_cant, 0);
    class_addmethod(c, container_method(&m_drop), "drop", atomtype_cant, 0);
    class_addmethod(c, container_method(&m_lookup_key1), "lookup_key1", atomtype_cant, 0);
    class_addmethod(c, container_method(&m_lookup_key2), "lookup_key2", atomtype_cant, 0);
}

void containers_defineclasses() {
    if (g_defined) return;
    // Set before the work, so a repeat call does nothing even if a definition failed.
    g_defined = true;
    linklist_defineclass();
    hashtab_defineclasses();
    quickmap_defineclass();
}

void containers_registerclasses() {
    symbol *nobox = gensym("nobox");
    for (class_record *c : {g_linklist_class, g_hashtab_class, g_hashtab_entry_class, g_quickmap_class})
        if (c) class_register(nobox, c);
}

}  // namespace kiv

using namespace kiv;

extern "C" KIV_API quickmap *quickmap_new(void) {
    if (!g_quickmap_class) return nullptr;
    auto *x = static_cast<quickmap *>(object_alloc(g_quickmap_class));
    if (!x) return nullptr;
    x->first = hashtab_new(0);
    x->second = hashtab_new(0);
    // Both fields have been assigned by now, so the free function sees either a table or null in
    // each.
    if (!x->first || !x->second) {
        freeobject(x);
        return nullptr;
    }
    hashtab_flags(x->first, ownflag_data);
    hashtab_flags(x->second, ownflag_data);
    return x;
}

// Adding A with B stores A to B in the first table and B to A in the second, so lookup_key1 of A
// gives B and lookup_key2 of B gives A.
extern "C" KIV_API kiv_err quickmap_add(quickmap *x, void *key1, void *key2) {
    if (!x) return KIV_ERR_GENERIC;
    hashtab_storeflags(x->first, static_cast<symbol *>(key1), key2, 0);
    return hashtab_storeflags(x->second, static_cast<symbol *>(key2), key1, 0);
}

// Pass the two keys that were added together: each is removed from its own table without checking
// that they belong to one pair.
extern "C" KIV_API kiv_err quickmap_drop(quickmap *x, void *key1, void *key2) {
    if (!x) return KIV_ERR_GENERIC;
    hashtab_chuckkey(x->first, static_cast<symbol *>(key1));
    return hashtab_chuckkey(x->second, static_cast<symbol *>(key2));
}

extern "C" KIV_API kiv_err quickmap_lookup_key1(quickmap *x, void *key1, void **key2) {
    if (!x) {
        // Clears the caller's result so that a null map does not leave an old pointer in it.
        if (key2) *key2 = nullptr;
        return KIV_ERR_GENERIC;
    }
    return hashtab_lookup(x->first, static_cast<symbol *>(key1), key2);
}

extern "C" KIV_API kiv_err quickmap_lookup_key2(quickmap *x, void *key2, void **key1) {
    if (!x) {
        if (key1) *key1 = nullptr;
        return KIV_ERR_GENERIC;
    }
    return hashtab_lookup(x->second, static_cast<symbol *>(key2), key1);
}

// Both tables get the same setting, so the two directions stay alike.
extern "C" KIV_API void quickmap_readonly(quickmap *x, long readonly) {
    if (!x) return;
    hashtab_readonly(x->first, readonly);
    hashtab_readonly(x->second, readonly);
}
