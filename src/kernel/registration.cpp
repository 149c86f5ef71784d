// Registration of objects under names in namespaces, attachment of clients to
// registered objects, subscriptions to names, the single-symbol names
// "obj:namespace:name", and the pool from which unique names are recycled.
#include "kernel/registration.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kernel/symbol_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {

namespace {

// ---- symbols and locks ----------------------------------------------------------------------

struct RegSymbols {
    symbol *nobox, *box, *nimbal, *dictionary, *free, *willfree, *subscribe_attach, *subscribe_detach, *newcopy,
        *notify;
};
const RegSymbols &rsym() {
    static const RegSymbols s = [] {
        RegSymbols k{};
        k.nobox = gensym("nobox");
        k.box = gensym("box");
        k.nimbal = gensym("nimbal");
        k.dictionary = gensym("dictionary");
        k.free = gensym("free");
        k.willfree = gensym("willfree");
        k.subscribe_attach = gensym("subscribe_attach");
        k.subscribe_detach = gensym("subscribe_detach");
        k.newcopy = gensym("newcopy");
        k.notify = gensym("notify");
        return k;
    }();
    return s;
}

symbol *empty_sym() { return sym_empty ? sym_empty : gensym(""); }

bool debugging() { return g_kernel_debug.load(std::memory_order_relaxed); }

// Registration, attachment and their reference-count decisions run under the
// kernel's global critical section (recursive on one thread).
struct global_lock {
    global_lock() { critical_enter(nullptr); }
    ~global_lock() { critical_exit(nullptr); }
    global_lock(const global_lock &) = delete;
    global_lock &operator=(const global_lock &) = delete;
};

symbol *as_key(const void *p) { return reinterpret_cast<symbol *>(const_cast<void *>(p)); }

// ---- classes ------------------------------------------------------------------------------------

struct subscription_entry {
    object_header header;
    symbol *name_space;
    symbol *name;
    hashtab *subscribers;  // client -> subscriber record (owned)
};

struct subscriber {
    object_header header;
    symbol *name_space;
    symbol *name;
    symbol *classname;  // filter, or null
    void *client;
};

// A table whose values are never freed by it and that tells nobody about its changes.
hashtab *plain_table(long slots) {
    hashtab *t = hashtab_new(slots);
    if (t) hashtab_flags(t, ownflag_notowned | ownflag_silent);
    return t;
}

void reg_object_free(void *p) {
    auto *r = static_cast<reg_object *>(p);
    if (r->clients) freeobject(r->clients);  // the clients themselves are not freed
    r->clients = nullptr;
}

void subscription_entry_free(void *p) {
    auto *e = static_cast<subscription_entry *>(p);
    if (e->subscribers) freeobject(e->subscribers);  // frees the subscriber records
    e->subscribers = nullptr;
}

void subscriber_free(void *) {}

class_record *make_class(const char *name, void (*freefun)(void *), long size) {
    class_record *c = class_new(name, nullptr, as_method(freefun), size, nullptr, 0);
    return c;
}

class_record *reg_class() {
    static class_record *const c = make_class("reg_object", reg_object_free, long(sizeof(reg_object)));
    return c;
}
class_record *subscription_entry_class() {
    static class_record *const c =
        make_class("reg_object_subscription_entry", subscription_entry_free, long(sizeof(subscription_entry)));
    return c;
}
class_record *subscriber_class() {
    static class_record *const c = make_class("reg_object_subscriber", subscriber_free, long(sizeof(subscriber)));
    return c;
}

std::atomic<uint64_t> g_record_serial{0};

// The getter of the record's attribute "refcount": the count is changed under
// the global critical section, so it is read there too.
kiv_err reg_refcount_get(void *owner, void *, long *count, atom **atoms) {
    if (!owner || !count || !atoms) return KIV_ERR_INVALID_PTR;
    if (*count <= 0 || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
        if (!*atoms) {
            *count = 0;
            return KIV_ERR_OUT_OF_MEMORY;
        }
    }
    int32_t n;
    {
        global_lock lock;
        n = static_cast<reg_object *>(owner)->refcount;
    }
    atom_setlong(*atoms, n);
    *count = 1;
    return KIV_ERR_NONE;
}

// The count belongs to the registration: writing it is refused.
kiv_err reg_refcount_set(void *, void *, long, atom *) { return KIV_ERR_GENERIC; }

// Gives the record class its read-only long attribute "refcount" (once).
void reg_class_add_refcount(class_record *c) {
    static symbol *const refcount = gensym("refcount");
    if (!c || class_attr_get(c, refcount)) return;
    void *a = attr_offset_new("refcount", gensym("long"), ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER,
                              as_method(&reg_refcount_get), as_method(&reg_refcount_set),
                              long(offsetof(reg_object, refcount)));
    if (a && class_addattr(c, a) != KIV_ERR_NONE) freeobject(a);
}

// ---- namespaces ---------------------------------------------------------------------------------

hashtab *g_namespaces = nullptr;     // namespace symbol -> namespace table (owned)
hashtab *g_subscriptions = nullptr;  // namespace symbol -> table of name -> subscription_entry (owned)

hashtab *namespaces() {
    hashtab *t = std::atomic_ref<hashtab *>(g_namespaces).load(std::memory_order_acquire);
    if (t) return t;
    global_lock lock;
    if (!g_namespaces) std::atomic_ref<hashtab *>(g_namespaces).store(hashtab_new(0), std::memory_order_release);
    return g_namespaces;
}

long namespace_slots(symbol *ns) {
    const RegSymbols &s = rsym();
    if (ns == s.box || ns == s.nobox) return 10007;
    if (ns == s.nimbal || ns == s.dictionary) return 1999;
    return 257;
}

// The record registered under a name (a plain name, not the single-symbol form).
reg_object *record_at(symbol *ns, symbol *name, bool create) {
    if (!name) return nullptr;
    hashtab *t = registration_namespace(ns, create);
    if (!t) return nullptr;
    void *v = nullptr;
    if (hashtab_lookup(t, name, &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<reg_object *>(v);
}

// Splits "obj:<namespace>:<name>" into its parts; true when both are present
// and something is registered under them.
bool parse_fullname(symbol *s, symbol **ns, symbol **name) {
    if (!s || std::strncmp(s->name, "obj:", 4) != 0) return false;
    const char *rest = s->name + 4;
    const char *colon = std::strchr(rest, ':');
    if (!colon || colon == rest || colon[1] == '\0') return false;
    symbol *n = gensym(std::string(rest, size_t(colon - rest)).c_str());
    symbol *m = gensym(colon + 1);
    if (!record_at(n, m, false)) return false;
    *ns = n;
    *name = m;
    return true;
}

// The record a name finds in a namespace, by the lookup rules of every
// operation that takes a namespace and a name. The caller holds the global lock.
reg_object *record_find(symbol *ns, symbol *name) {
    if (!name || name == empty_sym()) return nullptr;
    if (!ns) ns = rsym().nobox;
    symbol *pns = nullptr, *pname = nullptr;
    if (parse_fullname(name, &pns, &pname)) {
        if (pns != ns) {
            error("object_findregistered: looking for single sym registered object %s in namespace:%s, but found in %s",
                  name->name, ns->name, pns->name);
            return nullptr;
        }
        name = pname;
    }
    return record_at(ns, name, true);
}

// ---- the client side of attachments (the client's header) ---------------------------------------

bool attachedto_add(obex_header *ch, void *r) {
    if (ch->attachedto_count == 0) {
        ch->attachedto = r;
    } else if (ch->attachedto_count == 1) {
        linklist *l = linklist_new();
        if (!l) return false;
        linklist_flags(l, ownflag_notowned);
        linklist_append(l, ch->attachedto);
        linklist_append(l, r);
        ch->attachedto = l;
    } else if (linklist_append(static_cast<linklist *>(ch->attachedto), r) < 0) {
        return false;
    }
    ch->attachedto_count++;
    return true;
}

void attachedto_remove(void *client, void *r) {
    if (!object_is_valid(client)) return;
    obex_header *ch = obex_header_get(client);
    if (!ch || ch->attachedto_count == 0) return;
    if (ch->attachedto_count == 1) {
        if (ch->attachedto == r) {
            ch->attachedto = nullptr;
            ch->attachedto_count = 0;
        }
        return;
    }
    auto *l = static_cast<linklist *>(ch->attachedto);
    if (linklist_chuckobject(l, r) != 0) return;
    ch->attachedto_count--;
    if (ch->attachedto_count == 1) {
        void *last = linklist_getindex(l, 0);
        linklist_chuck(l);
        ch->attachedto = last;
    }
}

// The first registered object a client is attached to, or null.
void *attachedto_first(obex_header *ch) {
    if (ch->attachedto_count == 0) return nullptr;
    if (ch->attachedto_count == 1) return ch->attachedto;
    return linklist_getindex(static_cast<linklist *>(ch->attachedto), 0);
}

// Removes a client from a registered object's clients (both sides). The
// caller holds the global lock.
void detach_pair(void *r, void *client) {
    if (object_is_valid(r)) {
        obex_header *h = obex_header_get(r);
        if (h && h->registration && h->registration->clients) {
            hashtab *clients = h->registration->clients;
            hashtab_chuckkey(clients, as_key(client));
            h->registration->client_changes++;
            if (hashtab_getsize(clients) == 0) h->flags.fetch_and(~uint32_t(obex_flag_attached));
        }
    }
    attachedto_remove(client, r);
}

// ---- the unique-name pool -------------------------------------------------------------------------

struct pool_lock {
    systhread_mutex &m;
    explicit pool_lock(systhread_mutex &lock) : m(lock) {
        systhread_mutex_newlock(&m, 0);
        systhread_mutex_lock(m);
    }
    ~pool_lock() { systhread_mutex_unlock(m); }
    pool_lock(const pool_lock &) = delete;
    pool_lock &operator=(const pool_lock &) = delete;
};

symbol *unique_pool_take() { return unique_pool().take(); }

void unique_pool_slate(symbol *s) {
    if (!unique_pool().slate(s)) {
        if (debugging()) post("object_unregister: unique sym %s is already in the unique pool", s->name);
        return;
    }
    if (debugging()) post("object_unregister: slating unique sym %s for reuse", s->name);
}

// ---- registering and unregistering ------------------------------------------------------------------

reg_object *reg_object_new(symbol *name, void *x) {
    class_record *c = reg_class();
    if (!c) return nullptr;
    auto *r = static_cast<reg_object *>(object_alloc(c));
    if (!r) return nullptr;
    r->name = name;
    r->object = x;
    r->refcount = 1;
    r->clients = nullptr;
    r->serial = g_record_serial.fetch_add(1, std::memory_order_relaxed) + 1;
    r->client_changes = 0;
    if (obex_header *h = obex_header_get(x))
        h->registration = r;
    else
        error("reg_object_new: no mobex for %s", name->name);
    return r;
}

// Records being taken down at this moment: a nested unregistration of the same
// object (from a client's "free" handler) leaves them to the outer one.
std::unordered_set<reg_object *> &ending_records() {
    static std::unordered_set<reg_object *> *s = new std::unordered_set<reg_object *>;
    return *s;
}

// A registration whose count has reached 0 ends in three steps, so that the
// "free" notification runs outside the global critical section (a client's
// handler may take its time, or wait for another thread that needs the lock):
// 1. under the lock: the record is marked as ending and its name is taken out
//    of the namespace, so that nothing can be registered to it or attach to it
//    any more, while the object still names the record for the notification;
// 2. without the lock: "free" to the clients still attached;
// 3. under the lock: the clients detached, the header cleared (unless the
//    object was registered anew meanwhile), the record freed, a unique name
//    slated for reuse.
// An object whose free is not under way is kept alive across step 2 by one
// reference of its own, dropped at the end (which frees the object when
// every other reference went meanwhile).
struct ending_registration {
    void *object = nullptr;
    reg_object *record = nullptr;
    bool retained = false;
};

// Step 1; the caller holds the global lock. False when the record is ending already.
bool end_registration_begin(void *x, obex_header *h, reg_object *rec, bool retain, ending_registration &out) {
    if (!ending_records().insert(rec).second) return false;
    if (hashtab *t = registration_namespace(h->name_space, false)) {
        void *held = nullptr;
        if (hashtab_lookup(t, rec->name, &held) == KIV_ERR_NONE && held == rec) hashtab_chuckkey(t, rec->name);
    }
    if (retain) h->refcount.fetch_add(1, std::memory_order_acq_rel);
    out.object = x;
    out.record = rec;
    out.retained = retain;
    return true;
}

// Steps 2 and 3; the caller does not hold the global lock.
void end_registration_finish(const ending_registration &e) {
    void *x = e.object;
    reg_object *rec = e.record;
    object_notify(x, rsym().free, nullptr);
    symbol *name = rec->name;
    {
        global_lock lock;
        if (rec->clients) {
            long n = 0;
            symbol **keys = nullptr;
            hashtab_getkeys(rec->clients, &n, &keys);
            for (long i = 0; i < n; i++) attachedto_remove(keys[i], x);
            if (keys) sysmem_freeptr(keys);
        }
        if (obex_header *h = obex_header_get(x); h && h->registration == rec) {
            h->flags.fetch_and(~uint32_t(obex_flag_registered | obex_flag_attached));
            h->name_space = nullptr;
            h->name = nullptr;
            h->registration = nullptr;
        }
        ending_records().erase(rec);
        freeobject(rec);
    }
    if (is_unique_name(name)) unique_pool_slate(name);
    if (e.retained) freeobject(x);  // the reference taken in step 1
}

kiv_err unregister_valid(void *x, const class_record *c) {
    obex_header *h = obex_header_of(obex_get_valid(x, c));
    if (!h) return KIV_ERR_NONE;
    bool dead = h->refcount.load(std::memory_order_acquire) <= 0;
    ending_registration ending;
    {
        global_lock lock;
        if (h->flags.load(std::memory_order_acquire) & obex_flag_registered) {
            reg_object *rec = h->registration;
            if (!rec) {
                h->flags.fetch_and(~uint32_t(obex_flag_registered));
                return KIV_ERR_NONE;
            }
            if (ending_records().count(rec)) return KIV_ERR_NONE;
            if (rec->refcount < 2)
                rec->refcount--;
            else
                obex_refcount_drop(x);  // lowers the record's count while the object stays referenced
            if (debugging())
                post("unregistering: %s in %p. ref count now %d", rec->name->name, static_cast<void *>(h->name_space),
                     int(rec->refcount));
            if (rec->refcount > 0) return KIV_ERR_GENERIC;
            // An object whose free is under way (its count is at 0; drops are
            // decided under this lock) is kept alive by that free.
            bool retain = h->refcount.load(std::memory_order_acquire) > 0;
            if (!end_registration_begin(x, h, rec, retain, ending)) return KIV_ERR_NONE;
        }
    }
    if (ending.record) {
        end_registration_finish(ending);
        return KIV_ERR_NONE;
    }
    if (dead && (h->flags.load(std::memory_order_acquire) & obex_flag_selfnotify))
        object_notify(x, rsym().free, nullptr);
    return KIV_ERR_NONE;
}

kiv_err unregister_impl(void *x) {
    if (!object_is_valid(x)) return KIV_ERR_NONE;
    return unregister_valid(x, registry_class_of(x));
}

bool name_taken(symbol *ns, symbol *name) { return record_at(ns, name, true) != nullptr; }

// Attaches every subscriber of the name whose filter the registered object
// passes, then notifies "subscribe_attach".
void attach_subscribers(symbol *ns, symbol *name, void *r) {
    std::vector<void *> clients;
    bool entry_found = false;
    {
        global_lock lock;
        if (!g_subscriptions) return;
        void *v = nullptr;
        if (hashtab_lookup(g_subscriptions, ns, &v) != KIV_ERR_NONE) return;
        if (hashtab_lookup(static_cast<hashtab *>(v), name, &v) != KIV_ERR_NONE) return;
        auto *entry = static_cast<subscription_entry *>(v);
        entry_found = true;
        symbol *cls = object_classname(r);
        long n = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(entry->subscribers, &n, &keys);
        for (long i = 0; i < n; i++) {
            void *rec = nullptr;
            if (hashtab_lookup(entry->subscribers, keys[i], &rec) != KIV_ERR_NONE) continue;
            auto *s = static_cast<subscriber *>(rec);
            if (!object_is_valid(s->client)) continue;
            if (!s->classname || s->classname == empty_sym() || s->classname == cls) clients.push_back(s->client);
        }
        if (keys) sysmem_freeptr(keys);
    }
    if (!entry_found) return;
    for (void *c : clients) object_attach(ns, name, c);
    object_notify(r, rsym().subscribe_attach, r);
}

void *register_impl(symbol *ns, symbol *name, void *x) {
    if (!x || !object_is_valid(x)) return nullptr;
    if (!obex_enforce(x)) {
        // An object that cannot carry the registration state would stay in the
        // namespace after it is freed: it is not registered.
        cpost("trying to register object, but no obex pointer\n");
        return nullptr;
    }
    if (name == empty_sym()) {
        unregister_impl(x);
        return x;
    }
    if (!ns) ns = rsym().nobox;
    if (!name) {
        // A recycled unique name may have been taken by hand meanwhile; it must
        // not make this registration return (and free) another object.
        do name = symbol_unique();
        while (name_taken(ns, name));
    }
    if (debugging()) post("registering: %s in %p", name->name, static_cast<void *>(ns));
    if (std::strncmp(name->name, "obj:", 4) == 0) {
        error("object_register: trying to register object using single symbol registered object syntax %s", name->name);
        return x;
    }

    void *result = nullptr;
    void *to_free = nullptr;
    bool subscribe = false;
    {
        global_lock lock;
        hashtab *t = registration_namespace(ns, true);
        if (!t) return nullptr;
        obex_header *h = obex_header_get(x);
        if (!h) return nullptr;
        bool left_registered = false;
        // A registration that is ending (its "free" is being told) is over.
        bool registered = (h->flags.load(std::memory_order_acquire) & obex_flag_registered) &&
                          !(h->registration && ending_records().count(h->registration));
        if (registered) {
            if (h->name_space != ns) {
                error("object_register: object already registered in %s, cannot reregister in %s",
                      h->name_space ? h->name_space->name : "", ns->name);
                return nullptr;
            }
            if (h->name == name && h->registration) {
                h->refcount.fetch_add(1, std::memory_order_acq_rel);
                h->registration->refcount++;
                return x;
            }
            left_registered = unregister_impl(x) != KIV_ERR_NONE;
        }
        if (reg_object *rec = record_at(ns, name, true)) {
            void *r = rec->object;
            if (ending_records().count(rec) || !object_is_valid(r)) return nullptr;
            if (object_classname(r) != object_classname(x)) {
                to_free = x;
            } else {
                if (r != x && !left_registered) to_free = x;
                if (obex_header *rh = obex_header_get(r)) rh->refcount.fetch_add(1, std::memory_order_acq_rel);
                rec->refcount++;
                result = r;
            }
        } else {
            void *target = x;
            if (left_registered) {
                // Still registered under its old name: a copy takes the new one.
                target = object_method(x, rsym().newcopy);
                if (!target || !object_is_valid(target) || !obex_enforce(target)) return nullptr;
            }
            obex_header *th = obex_header_get(target);
            reg_object *made = reg_object_new(name, target);
            if (!made) return nullptr;
            if (hashtab_store(t, name, made) != KIV_ERR_NONE) {
                th->registration = nullptr;
                freeobject(made);
                return nullptr;
            }
            th->name_space = ns;
            th->name = name;
            th->flags.fetch_or(obex_flag_registered, std::memory_order_acq_rel);
            result = target;
            subscribe = true;
        }
    }
    if (to_free) freeobject(to_free);
    if (subscribe) attach_subscribers(ns, name, result);
    return result;
}

void *attach_impl(symbol *ns, symbol *name, void *client) {
    if (!client) return nullptr;
    global_lock lock;
    reg_object *rec = record_find(ns, name);
    if (!rec || ending_records().count(rec)) return nullptr;
    void *r = rec->object;
    if (client == r) {
        if (obex_header *h = obex_header_get(r)) h->flags.fetch_or(obex_flag_selfnotify, std::memory_order_acq_rel);
        return r;
    }
    // A client is told of its registered objects' end through its own header,
    // and forgotten by them when it is freed: without a store it cannot attach.
    if (!object_is_valid(client) || !obex_enforce(client)) return nullptr;
    obex_header *h = obex_header_get(r);
    obex_header *ch = obex_header_get(client);
    if (!h || !ch) return nullptr;
    h->flags.fetch_or(obex_flag_attached, std::memory_order_acq_rel);
    void *held = nullptr;
    if (rec->clients && hashtab_lookup(rec->clients, as_key(client), &held) == KIV_ERR_NONE) {
        if (debugging()) post("object_attach: object %p is already attached to object %p", client, r);
        return r;
    }
    if (!rec->clients) rec->clients = plain_table(13);
    if (!rec->clients) return nullptr;
    if (hashtab_storeflags(rec->clients, as_key(client), client, ownflag_notowned) != KIV_ERR_NONE) return nullptr;
    rec->client_changes++;
    if (!attachedto_add(ch, r)) {
        hashtab_chuckkey(rec->clients, as_key(client));
        return nullptr;
    }
    return r;
}

kiv_err detach_impl(symbol *ns, symbol *name, void *client) {
    if (!client) return KIV_ERR_GENERIC;
    global_lock lock;
    reg_object *rec = record_find(ns, name);
    if (!rec) return KIV_ERR_GENERIC;
    void *r = rec->object;
    obex_header *h = obex_header_get(r);
    if (client == r) {
        if (h) h->flags.fetch_and(~uint32_t(obex_flag_selfnotify), std::memory_order_acq_rel);
        return KIV_ERR_NONE;
    }
    if (!rec->clients) {
        if (h) h->flags.fetch_and(~uint32_t(obex_flag_attached), std::memory_order_acq_rel);
        return KIV_ERR_GENERIC;
    }
    bool was = hashtab_chuckkey(rec->clients, as_key(client)) == KIV_ERR_NONE;
    if (was) rec->client_changes++;
    if (h && hashtab_getsize(rec->clients) == 0)
        h->flags.fetch_and(~uint32_t(obex_flag_attached), std::memory_order_acq_rel);
    if (was)
        attachedto_remove(client, r);
    else if (debugging())
        post("object_detach: object %p wasn't attached to object %p", client, r);
    return KIV_ERR_NONE;
}

// The namespace and name a valid object is registered under; false when it is not.
bool registered_as(void *x, symbol **ns, symbol **name) {
    obex_header *h = obex_header_get(x);
    if (!h || !(h->flags.load(std::memory_order_acquire) & obex_flag_registered) || !h->name) return false;
    *ns = h->name_space;
    *name = h->name;
    return true;
}

// ---- subscriptions ------------------------------------------------------------------------------------

// The subscription entry of a name, made when absent and create is set. The
// caller holds the global lock.
subscription_entry *subscription_at(symbol *ns, symbol *name, bool create) {
    if (!g_subscriptions) {
        if (!create) return nullptr;
        g_subscriptions = hashtab_new(0);
        if (!g_subscriptions) return nullptr;
    }
    void *v = nullptr;
    hashtab *names = nullptr;
    if (hashtab_lookup(g_subscriptions, ns, &v) == KIV_ERR_NONE) {
        names = static_cast<hashtab *>(v);
    } else {
        if (!create) return nullptr;
        names = hashtab_new(0);
        if (!names) return nullptr;
        if (hashtab_store(g_subscriptions, ns, names) != KIV_ERR_NONE) {
            freeobject(names);
            return nullptr;
        }
    }
    if (hashtab_lookup(names, name, &v) == KIV_ERR_NONE) return static_cast<subscription_entry *>(v);
    if (!create) return nullptr;
    class_record *c = subscription_entry_class();
    auto *e = c ? static_cast<subscription_entry *>(object_alloc(c)) : nullptr;
    if (!e) return nullptr;
    e->name_space = ns;
    e->name = name;
    e->subscribers = hashtab_new(13);
    if (!e->subscribers || hashtab_store(names, name, e) != KIV_ERR_NONE) {
        freeobject(e);
        return nullptr;
    }
    return e;
}

// Removes the entry of a name once nobody subscribes to it any more.
void subscription_drop_if_empty(subscription_entry *e) {
    if (hashtab_getsize(e->subscribers) > 0 || !g_subscriptions) return;
    void *v = nullptr;
    if (hashtab_lookup(g_subscriptions, e->name_space, &v) == KIV_ERR_NONE)
        hashtab_delete(static_cast<hashtab *>(v), e->name);  // frees the entry
}

// ---- hooks --------------------------------------------------------------------------------------------------

void *hook_registered_by_fullname(symbol *s, symbol **name) {
    if (name) *name = nullptr;
    global_lock lock;
    symbol *ns = nullptr, *n = nullptr;
    if (!parse_fullname(s, &ns, &n)) return nullptr;
    reg_object *rec = record_at(ns, n, false);
    if (!rec) return nullptr;
    if (name) *name = n;
    return rec->object;
}

void install() {
    obex_install();
    ObjectHooks &h = object_hooks_edit();
    h.unregister = free_step_unregister;
    h.registered_by_fullname = hook_registered_by_fullname;
    unique_pool_take_hook = unique_pool_take;
}

}  // namespace

// ---- internal interface -------------------------------------------------------------------------------------

kiv_err free_step_unregister(void *x) { return unregister_impl(x); }

kiv_err free_step_unregister_valid(void *x, const class_record *c) { return unregister_valid(x, c); }

hashtab *registration_namespace(symbol *ns, bool create) {
    if (!ns || ns == empty_sym()) return nullptr;
    hashtab *all = namespaces();
    if (!all) return nullptr;
    void *v = nullptr;
    if (hashtab_lookup(all, ns, &v) == KIV_ERR_NONE) return static_cast<hashtab *>(v);
    if (!create) return nullptr;
    global_lock lock;
    if (hashtab_lookup(all, ns, &v) == KIV_ERR_NONE) return static_cast<hashtab *>(v);
    hashtab *t = hashtab_new(namespace_slots(ns));
    if (!t) return nullptr;
    if (hashtab_store(all, ns, t) != KIV_ERR_NONE) {
        freeobject(t);
        return nullptr;
    }
    return t;
}

void registration_detach_from_all(void *client) {
    global_lock lock;
    obex_header *ch = obex_header_get(client);
    if (!ch) return;
    while (ch->attachedto_count > 0) {
        uint32_t before = ch->attachedto_count;
        void *r = attachedto_first(ch);
        detach_pair(r, client);
        if (ch->attachedto_count == before) {
            // Nothing else took it away: forget it here so the loop always ends.
            if (before == 1) {
                ch->attachedto = nullptr;
                ch->attachedto_count = 0;
            } else {
                attachedto_remove(client, r);
                if (ch->attachedto_count == before) break;
            }
        }
    }
}

void registration_end(void *x) {
    ending_registration ending;
    {
        global_lock lock;
        obex_header *h = obex_header_get(x);
        if (!h || !(h->flags.load(std::memory_order_acquire) & obex_flag_registered)) return;
        if (!h->registration) {
            h->flags.fetch_and(~uint32_t(obex_flag_registered));
            return;
        }
        // Called while the object's store is freed: its free keeps it alive.
        if (!end_registration_begin(x, h, h->registration, false, ending)) return;
    }
    end_registration_finish(ending);
}

void registration_drop_subscriptions(void *client) {
    global_lock lock;
    if (!g_subscriptions) return;
    long nns = 0;
    symbol **spaces = nullptr;
    hashtab_getkeys(g_subscriptions, &nns, &spaces);
    for (long i = 0; i < nns; i++) {
        void *v = nullptr;
        if (hashtab_lookup(g_subscriptions, spaces[i], &v) != KIV_ERR_NONE) continue;
        auto *names = static_cast<hashtab *>(v);
        long nnames = 0;
        symbol **keys = nullptr;
        hashtab_getkeys(names, &nnames, &keys);
        for (long j = 0; j < nnames; j++) {
            void *e = nullptr;
            if (hashtab_lookup(names, keys[j], &e) != KIV_ERR_NONE) continue;
            auto *entry = static_cast<subscription_entry *>(e);
            if (hashtab_delete(entry->subscribers, as_key(client)) == KIV_ERR_NONE) subscription_drop_if_empty(entry);
        }
        if (keys) sysmem_freeptr(keys);
    }
    if (spaces) sysmem_freeptr(spaces);
    obex_flags_clear(client, obex_flag_subscribed);
}

notify_snapshot::~notify_snapshot() {
    if (clients && clients != local) sysmem_freeptr(clients);
}

bool notify_snapshot_take(void *sender, notify_snapshot &snap) {
    global_lock lock;
    obex_header *h = obex_header_get(sender);
    if (!h) return false;
    uint32_t f = h->flags.load(std::memory_order_acquire);
    snap.self = (f & obex_flag_selfnotify) != 0;
    snap.name = h->name;
    reg_object *rec = h->registration;
    if ((f & obex_flag_attached) && rec && rec->clients) {
        snap.record = rec;
        snap.serial = rec->serial;
        snap.client_changes = rec->client_changes;
        long n = hashtab_getsize(rec->clients);
        if (n > 0) {
            void **buffer = n <= long(std::size(snap.local))
                                ? snap.local
                                : static_cast<void **>(sysmem_newptr(uint64_t(n) * sizeof(void *)));
            if (buffer) {
                long count = n;
                auto **keys = reinterpret_cast<symbol **>(buffer);
                hashtab_getkeys(rec->clients, &count, &keys);
                snap.clients = buffer;
                snap.count = count;
            }
        }
    }
    return snap.self || snap.count > 0;
}

method notify_client_function(void *sender, const notify_snapshot &snap, void *client) {
    global_lock lock;
    if (!snap.record || !object_is_valid(sender)) return nullptr;
    obex_header *h = obex_header_get(sender);
    if (!h || h->registration != snap.record || snap.record->serial != snap.serial || !snap.record->clients)
        return nullptr;
    // While no client attached or detached since the snapshot, every client
    // it took is still attached; otherwise the clients table says.
    void *held = nullptr;
    if (snap.record->client_changes != snap.client_changes &&
        hashtab_lookup(snap.record->clients, as_key(client), &held) != KIV_ERR_NONE)
        return nullptr;
    if (!object_is_valid(client)) return nullptr;
    return obex_notify_function(client);
}

bool is_unique_name(const symbol *s) {
    if (!s || s->name[0] != 'u') return false;
    for (int i = 1; i <= 9; i++)
        if (s->name[i] < '0' || s->name[i] > '9') return false;
    return s->name[10] == '\0';
}

unique_name_pool::~unique_name_pool() {
    if (lock_) systhread_mutex_free(lock_);
}

bool unique_name_pool::slate(symbol *s) {
    pool_lock guard(lock_);
    if (!members_.insert(s).second) return false;
    order_.push_back(s);
    return true;
}

symbol *unique_name_pool::take() {
    pool_lock guard(lock_);
    if (order_.size() <= reuse_threshold) return nullptr;
    symbol *s = order_.front();
    order_.pop_front();
    members_.erase(s);
    return s;
}

long unique_name_pool::count() {
    pool_lock guard(lock_);
    return long(order_.size());
}

symbol *unique_name_pool::oldest() {
    pool_lock guard(lock_);
    return order_.empty() ? nullptr : order_.front();
}

unique_name_pool &unique_pool() {
    static unique_name_pool *pool = new unique_name_pool;  // lives for the whole process
    return *pool;
}

bool registration_namespaces_create() {
    install();
    return namespaces() != nullptr;
}

void registration_init() {
    install();
    namespaces();
    rsym();
    class_symbols_init();
    symbol *nobox = rsym().nobox;
    reg_class_add_refcount(reg_class());
    for (class_record *c : {reg_class(), subscription_entry_class(), subscriber_class()}) {
        if (c && class_registry() && !class_findbyname(nobox, c->name)) class_register(nobox, c);
    }
}

}  // namespace kiv

using namespace kiv;

// ---- the exported functions ----------------------------------------------------------------------------------

void *object_register(symbol *name_space, symbol *name, void *x) { return register_impl(name_space, name, x); }

symbol *object_register_unique(symbol *name_space, symbol *name, void *x) {
    if (!name_space || !name || !x) return nullptr;
    global_lock lock;  // the free name found stays free until it is taken
    symbol *candidate = name;
    if (name_taken(name_space, candidate)) {
        const char *bracket = std::strchr(name->name, '[');
        std::string base(name->name, bracket ? size_t(bracket - name->name) : std::strlen(name->name));
        for (long n = 1;; n++) {
            char suffix[32];
            std::snprintf(suffix, sizeof suffix, "[%ld]", n);
            candidate = gensym((base + suffix).c_str());
            if (!name_taken(name_space, candidate)) break;
        }
    }
    return register_impl(name_space, candidate, x) ? candidate : nullptr;
}

kiv_err object_unregister(void *x) { return unregister_impl(x); }

void *object_findregistered(symbol *name_space, symbol *name) {
    global_lock lock;
    reg_object *rec = record_find(name_space, name);
    return rec ? rec->object : nullptr;
}

kiv_err object_findregisteredbyptr(symbol **name_space, symbol **name, void *x) {
    if (!name) return KIV_ERR_GENERIC;
    *name = nullptr;
    if (name_space) *name_space = nullptr;
    if (!object_is_valid(x)) return KIV_ERR_GENERIC;
    global_lock lock;
    symbol *ns = nullptr, *n = nullptr;
    if (!registered_as(x, &ns, &n)) return KIV_ERR_GENERIC;
    if (name_space) *name_space = ns;
    *name = n;
    return KIV_ERR_NONE;
}

kiv_err object_register_getnames(symbol *name_space, long *count, symbol ***names) {
    if (!count || !names) return KIV_ERR_INVALID_PTR;
    *count = 0;
    *names = nullptr;
    hashtab *t = registration_namespace(name_space ? name_space : rsym().nobox, true);
    if (!t) return KIV_ERR_GENERIC;
    hashtab_getkeys(t, count, names);
    return KIV_ERR_NONE;
}

hashtab *reg_object_namespace_lookup(symbol *name_space) { return registration_namespace(name_space, false); }

symbol *object_registered_fullname(symbol *name_space, symbol *name) {
    if (!name_space || !name) return nullptr;
    global_lock lock;
    if (!record_at(name_space, name, false)) return nullptr;
    std::string full = std::string("obj:") + name_space->name + ":" + name->name;
    return gensym(full.c_str());
}

void *object_attach(symbol *name_space, symbol *name, void *client) { return attach_impl(name_space, name, client); }

kiv_err object_detach(symbol *name_space, symbol *name, void *client) { return detach_impl(name_space, name, client); }

kiv_err object_attach_byptr(void *client, void *registered) {
    symbol *ns = nullptr, *name = nullptr;
    {
        global_lock lock;
        if (!object_is_valid(registered) || !registered_as(registered, &ns, &name)) {
            error("object_attach_byptr: %s is not registered. trying to attach %s", object_classname(registered)->name,
                  object_classname(client)->name);
            return KIV_ERR_GENERIC;
        }
    }
    return attach_impl(ns, name, client) ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

kiv_err object_attach_byptr_register(void *client, void *x, symbol *name_space) {
    if (!client || !x || !object_is_valid(x)) return KIV_ERR_GENERIC;
    {
        global_lock lock;
        symbol *ns = nullptr, *name = nullptr;
        if (!registered_as(x, &ns, &name) && register_impl(name_space, nullptr, x) != x) return KIV_ERR_GENERIC;
    }
    return object_attach_byptr(client, x);
}

kiv_err object_detach_byptr(void *client, void *registered) {
    symbol *ns = nullptr, *name = nullptr;
    {
        global_lock lock;
        if (!object_is_valid(registered) || !registered_as(registered, &ns, &name)) return KIV_ERR_GENERIC;
    }
    return detach_impl(ns, name, client);
}

void *object_subscribe(symbol *name_space, symbol *name, symbol *classname, void *client) {
    if (!client || !name || name == empty_sym()) return nullptr;
    if (!name_space) name_space = rsym().nobox;
    // The subscription is dropped when the client is freed, which its store records.
    if (!obex_enforce(client)) return nullptr;
    void *r = nullptr;
    {
        global_lock lock;
        subscription_entry *e = subscription_at(name_space, name, true);
        if (!e) return nullptr;
        void *held = nullptr;
        if (hashtab_lookup(e->subscribers, as_key(client), &held) == KIV_ERR_NONE) return nullptr;
        class_record *c = subscriber_class();
        auto *s = c ? static_cast<subscriber *>(object_alloc(c)) : nullptr;
        if (!s) return nullptr;
        s->name_space = name_space;
        s->name = name;
        s->classname = classname;
        s->client = client;
        if (hashtab_store(e->subscribers, as_key(client), s) != KIV_ERR_NONE) {
            freeobject(s);
            return nullptr;
        }
        obex_flags_set(client, obex_flag_subscribed);
        // An object registered under the name already is attached to whatever
        // its class: the class filter chooses among objects registered later.
        r = attach_impl(name_space, name, client);
    }
    if (r) {
        symbol *ns = nullptr, *regname = nullptr;
        object_findregisteredbyptr(&ns, &regname, r);
        if (method fn = obex_notify_function(client)) {
            using notify_method = void *(*)(void *, symbol *, symbol *, void *, void *);
            method_as<notify_method>(fn)(client, regname, rsym().subscribe_attach, r, r);
        }
    }
    return r;
}

kiv_err object_unsubscribe(symbol *name_space, symbol *name, symbol *, void *client) {
    if (!client || !name) return KIV_ERR_GENERIC;
    if (!name_space) name_space = rsym().nobox;
    global_lock lock;
    subscription_entry *e = subscription_at(name_space, name, false);
    if (!e) return KIV_ERR_GENERIC;
    if (hashtab_delete(e->subscribers, as_key(client)) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    detach_impl(name_space, name, client);
    subscription_drop_if_empty(e);
    return KIV_ERR_NONE;
}
