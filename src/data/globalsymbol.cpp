// Global symbols (objects of one class sharing an object by name, with
// reference counts and notifications) and the finder categories that file
// class names under category names.
#include "kiv/globalsymbol.h"

#include <strings.h>

#include <mutex>
#include <string>
#include <vector>

#include "data/data_internal.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/systhread.h"

namespace kiv {
namespace {

// One shared name within a class. object is the bound object or null, and refcount the references
// not yet given back. A reference may come before the bind, so a record can exist with no object.
struct globalsymbol {
    object_header header;
    symbol *name;
    symbol *classname;
    int32_t refcount;
    void *object;
};

class_record *g_class = nullptr;
hashtab *g_registry = nullptr;
critical_region g_lock = nullptr;
symbol *g_sym_binding = nullptr, *g_sym_unbinding = nullptr;

symbol *getname(globalsymbol *x) { return x->name; }

// Joins both parts so that a name can exist once per class. The join is not unique: "a_b" with "c"
// and "a" with "b_c" both give "a_b_c", which is why bind, unbind and dereference compare the
// classname as well.
symbol *registry_key(const char *name, const char *classname) {
    std::string key = std::string(name) + "_" + classname;
    return gensym(key.c_str());
}

globalsymbol *find(symbol *key) {
    void *v = nullptr;
    if (!g_registry || hashtab_lookup(g_registry, key, &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<globalsymbol *>(v);
}

// The count starts at 0 even when a reference asks for the record; globalsymbol_reference adds its
// own afterwards. object is null for a name referenced before it is bound.
globalsymbol *make(symbol *key, const char *name, const char *classname, void *object) {
    globalsymbol *x = static_cast<globalsymbol *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->name = gensym(name);
    x->classname = gensym(classname);
    x->refcount = 0;
    x->object = object;
    // A unique symbol keeps records from clashing in "nobox"; the functions here look them up
    // through g_registry instead.
    object_register(gensym("nobox"), symbol_unique(), x);
    hashtab_storeflags(g_registry, key, x, 1);  // the registry never frees a record
    return x;
}

// The key goes first, so that the registry is not left pointing to a freed record.
void release(symbol *key, globalsymbol *x) {
    hashtab_chuckkey(g_registry, key);
    object_free(x);
}

const char *classname_of(void *x) {
    symbol *s = object_is_valid(x) ? object_classname(x) : nullptr;
    return s ? s->name : nullptr;
}

bool usable(const char *name) { return name && name[0]; }

// Holds g_lock until the scope ends, so early returns release it too. Create it only after
// globalsymbol_initclass, which makes the lock.
struct lock_hold {
    lock_hold() { critical_enter(g_lock); }
    ~lock_hold() { critical_exit(g_lock); }
};

// ---- finder categories ---------------------------------------------------------------------

struct finder_category {
    symbol *name;
    std::vector<symbol *> classes;
};
std::vector<finder_category> *g_categories = nullptr;

// Inserts after the entries that compare equal without regard to case.
template <typename T, typename Name>
typename std::vector<T>::iterator insert_sorted(std::vector<T> &v, T item, Name name_of) {
    auto it = v.begin();
    while (it != v.end() && strcasecmp(name_of(*it)->name, name_of(item)->name) <= 0) ++it;
    return v.insert(it, std::move(item));
}

}  // namespace

class_record *globalsymbol_initclass() {
    static std::once_flag once;
    // Runs once for all threads. If class_new fails, g_class stays null and is not tried again, so
    // calls that need it give up from then on.
    std::call_once(once, [] {
        g_sym_binding = gensym("globalsymbol_binding");
        g_sym_unbinding = gensym("globalsymbol_unbinding");
        critical_new(&g_lock);
        g_registry = hashtab_new(0);
        class_record *c = class_new("globalsymbol", nullptr, nullptr, long(sizeof(globalsymbol)), nullptr,
                                    atomtype_cant, 0);
        if (c) class_addmethod(c, as_method(&getname), "getname", atomtype_cant, 0);
        g_class = c;
    });
    return g_class;
}

void finder_addtocategory(symbol *category, symbol *classname) {
    if (!category || !classname) return;
    if (!g_categories) g_categories = new std::vector<finder_category>;
    finder_category *cat = nullptr;
    for (finder_category &c : *g_categories)
        if (c.name == category) cat = &c;
    // cat points into the vector and is good only until the next insertion into g_categories;
    // adding to its own class list does not move it.
    if (!cat)
        cat = &*insert_sorted(*g_categories, finder_category{category, {}},
                              [](const finder_category &c) { return c.name; });
    // Duplicates are kept: adding a class twice lists it twice.
    insert_sorted(cat->classes, classname, [](symbol *s) { return s; });
}

void finder_post() {
    if (!g_categories) return;
    for (const finder_category &c : *g_categories) {
        post("cat: %s", c.name->name);
        for (symbol *s : c.classes) post(" %s", s->name);
    }
}

void finder_reset() {
    delete g_categories;
    g_categories = nullptr;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// A null answer can mean failure, or just that nothing is bound yet; in the second case the
// reference is counted all the same.
KIV_API void *globalsymbol_reference(void *x, const char *name, const char *classname) {
    if (!usable(name) || !classname || !globalsymbol_initclass()) return nullptr;
    lock_hold hold;
    symbol *key = registry_key(name, classname);
    globalsymbol *g = find(key);
    if (!g) g = make(key, name, classname, nullptr);
    if (!g) return nullptr;
    g->refcount++;
    if (x) object_attach_byptr(x, g);
    return g->object;
}

KIV_API void globalsymbol_dereference(void *x, const char *name, const char *classname) {
    if (!usable(name) || !classname || !globalsymbol_initclass()) return;
    lock_hold hold;
    symbol *key = registry_key(name, classname);
    globalsymbol *g = find(key);
    if (!g || g->classname != gensym(classname)) return;
    if (x) object_detach_byptr(x, g);
    // Stops at 0, so a surplus call cannot make the count negative.
    if (g->refcount > 0) g->refcount--;
    // A bound object keeps its record at count 0; globalsymbol_unbind releases it then.
    if (g->refcount == 0 && !g->object) release(key, g);
}

KIV_API kiv_err globalsymbol_bind(void *x, const char *name) {
    const char *cls = classname_of(x);
    if (!usable(name) || !cls || !globalsymbol_initclass()) return KIV_ERR_GENERIC;
    lock_hold hold;
    symbol *key = registry_key(name, cls);
    globalsymbol *g = find(key);
    // A record made here has no references yet, so no binding message is sent.
    if (!g) return make(key, name, cls, x) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    if (g->classname != gensym(cls)) {
        object_error(x, "%s: already bound to a %s", name, g->classname->name);
        return KIV_ERR_GENERIC;
    }
    // A later object of the class takes over the name. It is stored before the message goes out,
    // so the record already shows the new object.
    g->object = x;
    object_notify(g, g_sym_binding, x);
    return KIV_ERR_NONE;
}

KIV_API void globalsymbol_unbind(void *x, const char *name) {
    const char *cls = classname_of(x);
    if (!usable(name) || !cls || !globalsymbol_initclass()) return;
    lock_hold hold;
    symbol *key = registry_key(name, cls);
    globalsymbol *g = find(key);
    if (!g || g->classname != gensym(cls)) return;
    // Sent while the record still holds its object, so clearing must come after.
    object_notify(g, g_sym_unbinding, x);
    g->object = nullptr;
    // With references left the record stays, empty, for a later bind to fill.
    if (g->refcount <= 0) release(key, g);
}

// Does not set up the class: without a registry nothing can have been bound.
KIV_API void globalsymbol_notify(void *x, const char *name, symbol *msg, void *data) {
    const char *cls = classname_of(x);
    if (!usable(name) || !cls || !msg || !g_registry) return;
    if (globalsymbol *g = find(registry_key(name, cls))) object_notify(g, msg, data);
}

}  // extern "C"
