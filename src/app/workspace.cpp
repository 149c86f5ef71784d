// The workspace store ("kivworkspace"): patchers' dictionaries kept by name
// for the rest of the run, and the quit request's snapshot of them.
#include "app/workspace.h"

#include <cstdio>
#include <mutex>

#include "app/preferences.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/legacy.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

// Keeps one object whose data field maps prefixed names to dictionaries. The entry calls go
// through store(), which registers the class and builds the object on first use, then turn the
// name into a key and work on data; storing or deleting also sets the change element. A snapshot
// is a clone of data, later handed to the save hook or just freed. Membership tests and the calls
// that finish a snapshot only peek, so they do not create a store. The lock covers the class and
// object pointers, not the entries.
symbol *S(const char *s) { return gensym(s); }

// Not held while the object is built or freed: kivworkspace_new and kivworkspace_free take it
// themselves, and a std::mutex cannot be locked twice by one thread.
std::mutex g_lock;  // guards the class and the single object's making
class_record *g_class = nullptr;
t_kivworkspace *g_single = nullptr;

// The default save hook. It must not free the dictionary, because kivworkspace_endsnapshot does
// that after the hook returns.
long no_saver(dictionary *) { return -1; }

WorkspaceHooks g_hooks{&no_saver};

// The change element's task: the element only marks that the entries changed.
void changed_task(void *) {}

// Also reached from kivworkspace_new for a half-built object, so each part is tested before it is
// freed.
void kivworkspace_free(t_kivworkspace *x) {
    // The global object lets go of its reference first.
    if (void *k = kivobject_get()) {
        void *stored = nullptr;
        // An object that lost the race in kivworkspace_new is freed too, and it must not remove
        // the winner's entry.
        if (object_obex_lookup(k, S("workspace"), &stored) == KIV_ERR_NONE && stored == x)
            object_obex_chuck(k, S("workspace"));
    }
    if (x->snapshot) dictionary_free(x->snapshot);
    x->snapshot = nullptr;
    if (x->data) dictionary_free(x->data);
    x->data = nullptr;
    if (x->changed) qelem_free(x->changed);
    x->changed = nullptr;
    if (x->members) object_free(x->members);
    if (x->second) object_free(x->second);
    x->members = x->second = nullptr;
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_single == x) g_single = nullptr;
}

// Freeing such a list leaves the objects in it alive. Null is passed on for the constructor to
// test.
linklist *unowned_list() {
    linklist *l = linklist_new();
    if (l) linklist_flags(l, ownflag_notowned);
    return l;
}

// The class's constructor. There is one store: a second one is refused.
void *kivworkspace_new() {
    class_record *c;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_single) return nullptr;
        c = g_class;
    }
    if (!c) return nullptr;
    auto *x = static_cast<t_kivworkspace *>(object_alloc(c));
    if (!x) return nullptr;
    x->data = dictionary_new();
    x->members = unowned_list();
    x->second = unowned_list();
    x->changed = qelem_new(x, as_method(&changed_task));
    x->restoring = 0;
    x->restore = 0;
    x->snapshotactive = 0;
    // Has to be set before the test below, since object_free leads to kivworkspace_free, which
    // frees a snapshot that is not null.
    x->snapshot = nullptr;
    if (!x->data || !x->members || !x->second || !x->changed) {
        object_free(x);
        return nullptr;
    }
    bool first;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        first = !g_single;  // another caller may have made one meanwhile
        // The pointer is published only once all parts exist, so workspace_peek cannot hand out a
        // half-built store.
        if (first) g_single = x;
    }
    if (!first) {
        object_free(x);
        return nullptr;
    }
    if (void *k = kivobject_get()) object_obex_storeflags(k, S("workspace"), x, ownflag_notowned);
    return x;
}

// The quit task: the store goes with the run.
void free_at_quit(void *) {
    // Peeking avoids making a store at quit merely to free it.
    if (t_kivworkspace *x = workspace_peek()) object_free(x);
}

// The lock is held throughout, so two callers cannot both register the class or install the quit
// task twice. If class_new fails, g_class stays null and the next call tries again.
void register_class() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_class) return;
    class_record *c = class_new("kivworkspace", as_method(&kivworkspace_new), as_method(&kivworkspace_free),
                                long(sizeof(t_kivworkspace)), nullptr, 0);
    if (!c) return;
    class_register(S("nobox"), c);
    g_class = c;
    quittask_install(as_method(&free_at_quit), nullptr);
}

t_kivworkspace *store() { return static_cast<t_kivworkspace *>(kivworkspace_get()); }

void touch(t_kivworkspace *x) { qelem_set(x->changed); }

}  // namespace

t_kivworkspace *workspace_peek() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_single;
}

// Returns the live record, so assigning through it changes what kivworkspace_endsnapshot calls; a
// null hook is allowed there.
WorkspaceHooks &workspace_hooks() { return g_hooks; }

}  // namespace kiv

using kiv::t_kivworkspace;

void *kivworkspace_get(void) {
    if (t_kivworkspace *x = kiv::workspace_peek()) return x;
    kiv::register_class();
    if (void *made = object_new(gensym("nobox"), gensym("kivworkspace"))) return made;
    // Another caller may have made it at the same moment.
    return kiv::workspace_peek();
}

symbol *kivworkspace_key(symbol *name) {
    if (!name) return nullptr;
    // The prefix and dash take 17 of the 127 usable characters, leaving 110 for the name; names
    // that share their first 110 characters share one entry.
    char key[128];
    std::snprintf(key, sizeof key, "%s-%s", "kivworkspacedata", name->name);
    return gensym(key);
}

kiv_err kivworkspace_getdata(symbol *name, dictionary **d) {
    // Cleared first, so each failing return leaves the caller with null.
    if (d) *d = nullptr;
    t_kivworkspace *x = kiv::store();
    symbol *key = kivworkspace_key(name);
    if (!x || !key || !d) return KIV_ERR_GENERIC;
    void *found = nullptr;
    if (dictionary_getdictionary(x->data, key, &found) != KIV_ERR_NONE || !found) return KIV_ERR_GENERIC;
    *d = static_cast<dictionary *>(found);
    return KIV_ERR_NONE;
}

kiv_err kivworkspace_setdata(symbol *name, dictionary *d) {
    t_kivworkspace *x = kiv::store();
    symbol *key = kivworkspace_key(name);
    if (!x || !key || !d) return KIV_ERR_GENERIC;
    // Storing the very dictionary already there must not free it by replacing it.
    void *current = nullptr;
    if (dictionary_getdictionary(x->data, key, &current) == KIV_ERR_NONE && current == d) {
        kiv::touch(x);
        return KIV_ERR_NONE;
    }
    kiv_err r = dictionary_appenddictionary(x->data, key, d);
    if (r == KIV_ERR_NONE) kiv::touch(x);
    return r;
}

kiv_err kivworkspace_deletedata(symbol *name) {
    t_kivworkspace *x = kiv::store();
    symbol *key = kivworkspace_key(name);
    if (!x || !key) return KIV_ERR_GENERIC;
    kiv_err r = dictionary_deleteentry(x->data, key);
    kiv::touch(x);
    return r;
}

long kivworkspace_ismember(void *obj) {
    t_kivworkspace *x = kiv::workspace_peek();
    if (!x || !obj) return 0;
    // The first member has index 0, so the index is turned into 1 or 0 instead of being returned.
    return linklist_objptr2index(x->members, obj) >= 0 ? 1 : 0;
}

void kivworkspace_snapshot(void) {
    t_kivworkspace *x = kiv::store();
    if (!x) return;
    x->snapshotactive = 1;
    // A repeated call replaces the earlier copy, so at most one is held.
    if (x->snapshot) dictionary_free(x->snapshot);
    x->snapshot = dictionary_clone(x->data);
}

void kivworkspace_endsnapshot(void) {
    t_kivworkspace *x = kiv::workspace_peek();
    if (!x) return;
    x->snapshotactive = 0;
    if (dictionary *snap = x->snapshot) {
        // Detached before the hook runs, so a hook that starts or drops a snapshot cannot free the
        // one it is reading.
        x->snapshot = nullptr;
        // The result is ignored and the copy is freed either way; a hook that wants to keep the
        // entries must copy them.
        if (kiv::g_hooks.save_snapshot) kiv::g_hooks.save_snapshot(snap);
        dictionary_free(snap);
    }
}

void kivworkspace_dropsnapshot(void) {
    t_kivworkspace *x = kiv::workspace_peek();
    if (!x) return;
    x->snapshotactive = 0;
    if (x->snapshot) dictionary_free(x->snapshot);
    x->snapshot = nullptr;
}
