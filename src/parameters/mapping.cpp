// The mappings record of a top-level patcher ("_parameter_map"): the
// mappings by source and parameter, the index from each source's keys to the
// mappings they drive, the one-entry key cache, adding and removing with and
// without undo, saving and loading, and following parameters that are freed,
// renamed or given a new range.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "boxes/undo.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "parameters/mappingstate.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds
symbol *S(const char *t) { return gensym(t); }

// Null until record_classinit has registered the class. pmap_new allocates from it, so
// record_classinit has to run first.
class_record *g_record_class = nullptr;

// Every record, in the order made; events visit them in this order.
std::shared_mutex g_list_lock;
// Plain pointers that own nothing. record_free takes a record out under g_list_lock before its
// state is torn down.
std::vector<pmap_record *> g_records;

// The comparison is strict, so two values exactly kPmapEpsilon apart still count as equal. Saving,
// updating and range checks use this test instead of ==.
bool differs(double a, double b) { return std::fabs(a - b) > kPmapEpsilon; }

// ---- the record's store ----

SourceMaps *source_of(MapState *st, symbol *source) {
    // Symbols are compared by address, which works because gensym gives one symbol per text. Each
    // SourceMaps sits behind its own unique_ptr, so the result stays valid when the vector grows,
    // but not once remove_locked drops that source.
    for (auto &s : st->sources)
        if (s->source == source) return s.get();
    return nullptr;
}

void attach_parameter(pmap_record *x, symbol *parameter) {
    // A parameter the hub does not know is skipped without an error: the mapping stays stored,
    // just with no attachment to follow.
    if (param_object *r = param_hub_findparameter(x->owner, parameter)) object_attach_byptr_register(x, r, psym().nobox);
}

// Detaches from the parameter unless another source still maps it.
void detach_parameter(pmap_record *x, symbol *parameter) {
    // Callers must take the mapping out of byparam first. If it were still listed, this loop would
    // find it, return early and leave the attachment in place.
    for (auto &s : x->st->sources)
        if (s->byparam.count(parameter)) return;
    if (param_object *r = param_hub_findparameter(x->owner, parameter)) object_detach_byptr(x, r);
}

// Needs the write lock. Takes one mapping out of byparam, order and the key index, frees its
// block, then drops the source if nothing is left in it. Both the mapping and s may be gone on
// return, so callers must not use either again without a new lookup.
void remove_locked(pmap_record *x, SourceMaps *s, symbol *parameter) {
    auto it = s->byparam.find(parameter);
    if (it == s->byparam.end()) return;
    parameter_mapping *m = it->second;
    s->byparam.erase(it);
    // Relies on each mapping in byparam also being in order. If find returned end(), the erase
    // would be undefined.
    s->order.erase(std::find(s->order.begin(), s->order.end(), m));
    // The key is read from m, so the block can only be freed after the key index has been dealt
    // with.
    auto k = s->keys.find(m->key);
    if (k == s->keys.end()) {
        cpost("parameter_map: error deleting REF %s -> %s (%s)\n", m->key->name, parameter->name, s->source->name);
    } else {
        auto &v = k->second->maps;
        v.erase(std::remove(v.begin(), v.end(), m), v.end());
        // A KeyEntry goes away with its last mapping, so a key that drives nothing is absent from
        // the index and pmap_key_lookup returns null for it.
        if (v.empty()) s->keys.erase(k);
    }
    pmap_mapping_free(m);
    MapState *st = x->st;
    // Empty sources are not kept. pmap_save depends on this when it takes an empty sources vector
    // to mean that there are no mappings.
    if (s->byparam.empty()) {
        auto pos = std::find_if(st->sources.begin(), st->sources.end(), [s](auto &p) { return p.get() == s; });
        st->sources.erase(pos);
    }
    // The cached entry may be gone: the cache is forgotten (write lock held).
    st->cache_clear();
    detach_parameter(x, parameter);
}

// Needs the write lock. The parameter names are collected first because they live in the blocks
// about to be freed, and detaching comes last because detach_parameter skips a parameter that a
// source still maps.
void clear_locked(pmap_record *x) {
    MapState *st = x->st;
    std::vector<symbol *> names;
    for (auto &s : st->sources)
        for (parameter_mapping *m : s->order) names.push_back(m->parameter);
    for (auto &s : st->sources)
        for (parameter_mapping *m : s->order) pmap_mapping_free(m);
    st->sources.clear();
    st->cache_clear();
    for (symbol *n : names) detach_parameter(x, n);
}

// Needs the write lock. On 0 the record owns m; on -1 nothing was stored and m still belongs to
// the caller. A source holds at most one mapping per parameter, so an earlier one for the same
// pair is removed and freed. For that reason m must be a separate block, not the one already
// stored.
long add_locked(pmap_record *x, parameter_mapping *m) {
    MapState *st = x->st;
    if (!m->source || !m->key || !m->parameter || !pmap_source_find(m->source)) return -1;
    SourceMaps *s = source_of(st, m->source);
    if (s && s->byparam.count(m->parameter)) {
        remove_locked(x, s, m->parameter);
        // If the replaced mapping was the source's only one, remove_locked has destroyed s. It is
        // looked up again, and a null result leads to a new SourceMaps below.
        s = source_of(st, m->source);
    }
    if (!s) {
        st->sources.push_back(std::make_unique<SourceMaps>());
        s = st->sources.back().get();
        s->source = m->source;
    }
    m->patcher = x->owner;
    s->order.push_back(m);
    s->byparam[m->parameter] = m;
    // One key may drive several parameters. If a key is mapped to A and then to B, the second call
    // finds the existing entry and its maps grows from one to two. The entry is heap-allocated, so
    // the pointer given to the cache survives a rehash of keys.
    auto &entry = s->keys[m->key];
    if (!entry) entry = std::make_unique<KeyEntry>();
    entry->maps.push_back(m);
    st->cache_set(m->source, m->key, entry.get());
    attach_parameter(x, m->parameter);
    return 0;
}

// ---- the record object ----

void window_task(pmap_record *x) {
    // Runs from the record's qelem, which pmap_changed sets, and not inside the call that changed
    // the mappings.
    object_notify(x, S("updatewindow"), nullptr);
    pmap_views_send(x->owner, S("repaintlearningfocusbox"), 0, nullptr);
}

// An owner with no getfreed method, or no owner at all, counts as not freed. The method is looked
// up before it is called.
bool owner_freed(pmap_record *x) {
    return x->owner && zgetfn(x->owner, S("getfreed")) && object_method(x->owner, S("getfreed"));
}

// When this runs, r already carries the new long name and old comes from the notification.
// Mappings are indexed by name, so each source's mapping is copied, removed and added again under
// the new name, which also moves it to the end of that source's order.
void follow_rename(pmap_record *x, param_object *r, symbol *old) {
    symbol *now = r->parameter_longname;
    if (!old || old == psym().empty || !now || now == old) return;
    bool changed = false;
    for (long i = 0, n = pmap_source_count(); i < n; ++i) {
        symbol *src = pmap_source_name(i);
        // The lock is taken once per source and held across find, remove and add. The calls below
        // pass false because a shared_mutex cannot be locked twice by the same thread.
        std::unique_lock lk(x->st->lock);
        parameter_mapping *m = pmap_find(x, src, old);
        if (!m) continue;
        // The copy has to come before the removal, which frees m.
        parameter_mapping *copy = pmap_mapping_copy(m);
        copy->parameter = now;
        pmap_remove(x, m, false);
        if (pmap_add(x, copy, false) != 0) pmap_mapping_free(copy);
        changed = true;
    }
    if (changed) pmap_changed(x);
}

// Resets a mapping to the parameter's whole new range if it reaches outside that range, and
// otherwise leaves it alone. With a new range of 0 to 100, a mapping of 20 to 60 stays and one of
// 0 to 127 becomes 0 to 100.
void follow_range(pmap_record *x, param_object *r) {
    bool changed = false;
    const double lo_new = r->parameter_mmin, hi_new = r->parameter_mmax;
    for (long i = 0, n = pmap_source_count(); i < n; ++i) {
        std::unique_lock lk(x->st->lock);
        parameter_mapping *m = pmap_find(x, pmap_source_name(i), r->parameter_longname);
        if (!m) continue;
        // A mapping may run downwards, and its direction is kept. With min 100 and max 20, lo is
        // 20 and hi is 100; a new range of 0 to 50 then gives min 50 and max 0.
        const bool inverted = m->min > m->max;
        double lo = inverted ? m->max : m->min, hi = inverted ? m->min : m->max;
        if (lo_new > lo || hi_new < hi) {
            lo = lo_new;
            hi = hi_new;
            m->min = inverted ? hi : lo;
            m->max = inverted ? lo : hi;
            changed = true;
        }
    }
    if (changed) pmap_changed(x);
}

// Detaches from the sender even when there is no name to look up, then removes the parameter's
// mapping from each source. No undo step is recorded for these removals.
void forget_parameter(pmap_record *x, void *sender, symbol *name) {
    object_detach_byptr(x, sender);
    if (!name) return;
    for (long i = 0, n = pmap_source_count(); i < n; ++i) {
        std::unique_lock lk(x->st->lock);
        if (parameter_mapping *m = pmap_find(x, pmap_source_name(i), name)) pmap_remove(x, m, false);
    }
    pmap_changed(x);
}

void m_notify(pmap_record *x, symbol *, symbol *msg, void *sender, void *data) {
    // record_free sets st to null when it has finished with the state, so a notification arriving
    // after that is ignored.
    if (!x->st) return;
    if (sender == pmap_global()) {
        if (msg == S("event") && data) pmap_handle_event(x, static_cast<parameter_map_event *>(data));
        return;
    }
    // Apart from the global object, only parameters are followed. A sender of another class is
    // detached, so it does not notify again.
    if (!sender || !object_classname_compare(sender, psym().param_object)) {
        if (sender) object_detach_byptr(x, sender);
        return;
    }
    // While the owner is being freed, news from its parameters is ignored, so the mappings are not
    // stripped one by one as the parameters go.
    if (owner_freed(x)) return;
    auto *r = static_cast<param_object *>(sender);
    if (msg == psym().free) {
        // Here another parameter may already hold the same long name. If the hub finds one, the
        // attachment moves to it and the mappings, being stored by name, stay as they are. If not,
        // the parameter is forgotten like any other.
        if (r->parameter_bogus == 3) {
            param_object *other = param_hub_findparameter(x->owner, r->parameter_longname);
            if (other && other != r) {
                object_detach_byptr(x, sender);
                object_attach_byptr_register(x, other, psym().nobox);
                return;
            }
        }
        forget_parameter(x, sender, r->parameter_longname);
    } else if (msg == S("rename")) {
        follow_rename(x, r, static_cast<symbol *>(data));
    } else if (msg == psym().attr_modified && data) {
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == psym().parameter_range || name == S("parameter_mmin") || name == S("parameter_mmax")) {
            follow_range(x, r);
        } else if (name == S("parameter_bogus")) {
            // The values 0 and 3 keep the mappings; any other value drops them as if the parameter
            // had been freed.
            if (r->parameter_bogus != 0 && r->parameter_bogus != 3) forget_parameter(x, sender, r->parameter_longname);
        }
    }
}

void record_free(pmap_record *x) {
    {
        // Leaving the list comes first, so pmap_each_record cannot hand out a record that is half
        // torn down. Detaching from the global object next stops further events.
        std::unique_lock lk(g_list_lock);
        g_records.erase(std::remove(g_records.begin(), g_records.end(), x), g_records.end());
    }
    if (void *g = pmap_global()) object_detach_byptr(x, g);
    if (!x->st) return;
    if (x->st->qelem) qelem_free(x->st->qelem);
    pmap_feedback_free(x);
    {
        // The inner block matters: the lock must be released before the MapState that contains the
        // mutex is deleted.
        std::unique_lock lk(x->st->lock);
        for (auto &s : x->st->sources)
            for (parameter_mapping *m : s->order) {
                if (param_object *r = param_hub_findparameter(x->owner, m->parameter)) object_detach_byptr(x, r);
                pmap_mapping_free(m);
            }
        x->st->sources.clear();
        x->st->cache_clear();
    }
    delete x->st;
    x->st = nullptr;
}

// The rows are the record's own blocks and all is a local vector, so the window must take what it
// needs during addsomerows. The read lock is held across that call, which means the window must
// not add or remove mappings from inside it.
void *m_updatewindow(pmap_record *x, void *window) {
    if (!window) return nullptr;
    object_method(window, S("clear"));
    std::shared_lock lk(x->st->lock);
    std::vector<parameter_mapping *> all;
    for (auto &s : x->st->sources)
        for (parameter_mapping *m : s->order) all.push_back(m);
    object_method(window, S("addsomerows"), &all);
    return nullptr;
}

void record_classinit() {
    if (g_record_class) return;
    class_record *c = class_new("_parameter_map", nullptr, as_method(&record_free), long(sizeof(pmap_record)), nullptr, 0);
    class_addmethod(c, as_method(&m_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_updatewindow), "updatewindow", atomtype_cant, 0);
    class_register(S("nobox"), c);
    g_record_class = c;
}

// ---- undo ----

void *controller(pmap_record *x) {
    // Null when there is no owner, no controller or one that is no longer valid. Callers then
    // apply the change directly, without an undo step.
    void *c = x->owner ? jpatcher_get_controller(x->owner) : nullptr;
    return c && object_is_valid(c) ? c : nullptr;
}

// Callers read this before they open a transaction and use the saved answer to decide whether to
// finish it.
bool replaying(void *c) { return c && controller_replaying(static_cast<jpatchercontroller *>(c)); }

// Sends the dictionaries to the controller as object atoms and turns the returned pointer into a
// result code, 0 for success. The callers free the dictionaries afterwards.
long controller_typed(void *c, const char *selector, std::initializer_list<void *> dicts) {
    std::vector<atom> a;
    for (void *d : dicts) {
        atom v;
        atom_setobj(&v, d);
        a.push_back(v);
    }
    return long(intptr_t(typedmess(c, S(selector), short(a.size()), a.data())));
}

// Recording only, on the main thread, of a change an other thread made at once.
void deferred_record(pmap_record *x, symbol *, short, atom *argv) {
    // Built by pmap_add_undoable with a "create" entry and, if a mapping was replaced, a "delete"
    // entry. This function takes over the dictionary and frees it even when the controller has
    // gone in the meantime.
    auto *d = static_cast<dictionary *>(atom_getobj(argv));
    void *c = controller(x);
    void *create = nullptr, *del = nullptr;
    dictionary_getdictionary(d, S("create"), &create);
    dictionary_getdictionary(d, S("delete"), &del);
    if (c) {
        // A replacement is recorded as a delete and a create inside one transaction, so it undoes
        // in one step. A lone create needs no wrapper. The last argument is 0 here and 1 in
        // pmap_add_undoable, where the change has yet to be made.
        const bool wrap = del && create;
        if (wrap) jpatchercontroller_begintransaction_key_notundoing(c, S("mapping_create_wrapper"));
        if (del) jpatchercontroller_mapping_delete(c, static_cast<dictionary *>(del), 0);
        if (create) jpatchercontroller_mapping_create(c, static_cast<dictionary *>(create), 0);
        if (wrap) jpatchercontroller_finishtransaction(c, 0);
    }
    object_free(d);
}

}  // namespace

// ---- MapState ----

void MapState::cache_set(symbol *source, symbol *key, KeyEntry *entry) {
    // Another thread may still be reading the Cache that is swapped out, so it is put on the
    // retired list and not deleted. cache_clear frees it later.
    auto *fresh = new Cache{source, key, entry};
    Cache *old = cache.exchange(fresh, std::memory_order_acq_rel);
    if (old) {
        std::lock_guard g(retired_lock);
        retired.push_back(old);
    }
}

void MapState::cache_clear() {
    // Deletes cache blocks outright, so no reader may be using one: call it with the write lock
    // held or when the state is no longer shared.
    delete cache.exchange(nullptr, std::memory_order_acq_rel);
    std::lock_guard g(retired_lock);
    for (Cache *c : retired) delete c;
    retired.clear();
}

MapState::~MapState() { cache_clear(); }

// ---- blocks ----

parameter_mapping *pmap_mapping_new(void *patcher) {
    // The block starts cleared, so min is 0 and source, key and parameter are null; add_locked
    // refuses it until those three are set. The values set below are the defaults a loaded mapping
    // keeps for entries its dictionary lacks.
    auto *m = static_cast<parameter_mapping *>(sysmem_newptrclear(long(sizeof(parameter_mapping))));
    if (!m) {
        cpost("sysmem_newptr: unable to allocate block of size %d!\n", int(sizeof(parameter_mapping)));
        return nullptr;
    }
    m->patcher = patcher;
    m->max = 1.0;
    m->exponent = 1.0;
    m->active = 1;
    return m;
}

// Returns a separate block that the caller must free. Null gives null, so the result of pmap_find
// can be passed straight in.
parameter_mapping *pmap_mapping_copy(const parameter_mapping *m) {
    if (!m) return nullptr;
    parameter_mapping *c = pmap_mapping_new(m->patcher);
    if (c) *c = *m;
    return c;
}

void pmap_mapping_free(parameter_mapping *m) {
    if (m) sysmem_freeptr(m);
}

// ---- records ----

pmap_record *pmap_new(void *toppatcher) {
    // The class must exist before the allocation below, and the global object is set up before the
    // record attaches to it.
    record_classinit();
    pmap_global_init();
    auto *x = static_cast<pmap_record *>(object_alloc(g_record_class));
    if (!x) return nullptr;
    x->owner = toppatcher;
    x->st = new MapState;
    x->st->qelem = qelem_new(x, as_method(&window_task));
    {
        // The record is published only once its state and qelem exist, so a visitor in
        // pmap_each_record does not meet a half-built one.
        std::unique_lock lk(g_list_lock);
        g_records.push_back(x);
    }
    if (void *g = pmap_global()) object_attach_byptr_register(x, g, psym().nobox);
    return x;
}

pmap_record *pmap_getrecord(void *patcher, bool create) {
    if (!patcher) return nullptr;
    // Mappings belong to the top patcher: a patcher nested two levels down gets the same record as
    // the outermost one. Anything that is not a patcher gives null.
    void *top = jpatcher_is_patcher(patcher) ? jpatcher_get_toppatcher(patcher) : nullptr;
    if (!top) return nullptr;
    void *found = nullptr;
    if (object_obex_lookup(top, S("##parameter_maps##"), &found) == KIV_ERR_NONE && found)
        return static_cast<pmap_record *>(found);
    if (!create) return nullptr;
    pmap_record *x = pmap_new(top);
    if (x) object_obex_store(top, S("##parameter_maps##"), x);
    return x;
}

void *pmap_owner(pmap_record *x) { return x ? x->owner : nullptr; }

// fn runs with the list's read lock held, so it must not create or free a record; both take the
// same lock for writing.
void pmap_each_record(void (*fn)(pmap_record *, void *), void *arg) {
    std::shared_lock lk(g_list_lock);
    for (pmap_record *x : g_records) fn(x, arg);
}

// Takes no lock on the record, so it can be called with or without the mapping lock. It only
// schedules window_task.
void pmap_changed(pmap_record *x) {
    if (x && x->st && x->st->qelem) qelem_set(x->st->qelem);
}

// Takes no lock: the caller must hold the record's lock for as long as it uses the result, which
// is the stored block and not a copy.
parameter_mapping *pmap_find(pmap_record *x, symbol *source, symbol *parameter) {
    if (!x || !x->st) return nullptr;
    SourceMaps *s = source_of(x->st, source);
    if (!s) return nullptr;
    auto it = s->byparam.find(parameter);
    return it == s->byparam.end() ? nullptr : it->second;
}

// Tries the one-entry cache first, then the source's key index, and caches what it finds. A key
// with no mappings is not cached and is searched for again each time. The entry belongs to the
// index, so the caller needs the record's lock while using it.
KeyEntry *pmap_key_lookup(pmap_record *x, symbol *source, symbol *key) {
    MapState *st = x->st;
    if (Cache *c = st->cache.load(std::memory_order_acquire); c && c->source == source && c->key == key) return c->entry;
    SourceMaps *s = source_of(st, source);
    if (!s) return nullptr;
    auto it = s->keys.find(key);
    if (it == s->keys.end()) return nullptr;
    st->cache_set(source, key, it->second.get());
    return it->second.get();
}

// Pass lock as false only when the write lock is already held. Ownership of m moves to the record
// on 0 and stays with the caller otherwise.
long pmap_add(pmap_record *x, parameter_mapping *m, bool lock) {
    if (!x || !x->st || !m || !pmap_global()) return -1;
    std::unique_lock<std::shared_mutex> lk(x->st->lock, std::defer_lock);
    if (lock) lk.lock();
    long r = add_locked(x, m);
    if (r == 0) pmap_changed(x);
    return r;
}

// Only the source and parameter of m are used to find the mapping, so a copy works as well as the
// stored block; the key is not compared. If m is the stored block, it is freed here. Unlike
// pmap_add, this does not call pmap_changed, so callers do.
long pmap_remove(pmap_record *x, const parameter_mapping *m, bool lock) {
    if (!x || !x->st || !m) return -1;
    std::unique_lock<std::shared_mutex> lk(x->st->lock, std::defer_lock);
    if (lock) lk.lock();
    SourceMaps *s = source_of(x->st, m->source);
    if (!s || !s->byparam.count(m->parameter)) return -1;
    remove_locked(x, s, m->parameter);
    return 0;
}

long pmap_add_undoable(pmap_record *x, const parameter_mapping *m) {
    if (!x || !m) return -1;
    parameter_mapping *old = nullptr;
    {
        // Copied under the read lock, since the stored block may be freed by the removal below.
        // The lock is released before the undo path runs because the steps there take the write
        // lock themselves.
        std::shared_lock lk(x->st->lock);
        old = pmap_mapping_copy(pmap_find(x, m->source, m->parameter));
    }
    long r = -1;
    void *c = controller(x);
    if (!systhread_ismainthread()) {
        // Applied at once; the undo history is written later on the main thread.
        dictionary *steps = dictionary_new();
        dictionary_appenddictionary(steps, S("create"), pmap_to_dictionary(m, true));
        if (old) {
            dictionary_appenddictionary(steps, S("delete"), pmap_to_dictionary(old, true));
            pmap_remove(x, old, true);
        }
        // The record needs a block of its own, as m stays with the caller. The copy is freed if
        // the add is refused.
        parameter_mapping *copy = pmap_mapping_copy(m);
        r = pmap_add(x, copy, true);
        if (r != 0) pmap_mapping_free(copy);
        pmap_changed(x);
        if (c) {
            atom a;
            // From here deferred_record owns steps and frees it. Without a controller there is
            // nothing to record, so it is freed at once.
            atom_setobj(&a, steps);
            defer_low(x, as_method(&deferred_record), nullptr, 1, &a);
        } else {
            object_free(steps);
        }
        pmap_mapping_free(old);
        return r;
    }
    dictionary *full = pmap_to_dictionary(m, true);
    bool wrapped = false;
    // Replacing a mapping becomes a delete and a create in one transaction. Without a controller
    // no removal is needed, because add_locked replaces the old mapping itself.
    if (old && c) {
        jpatchercontroller_begintransaction_key_notundoing(c, S("mapping_create_wrapper"));
        wrapped = true;
        pmap_remove_undoable(x, old);
    }
    if (c)
        r = jpatchercontroller_mapping_create(c, full, 1);
    else
        r = pmap_create_from_dictionary(x->owner, full);
    if (wrapped) jpatchercontroller_finishtransaction(c, r != 0);
    object_free(full);
    pmap_mapping_free(old);
    pmap_changed(x);
    return r;
}

long pmap_remove_undoable(pmap_record *x, const parameter_mapping *m) {
    if (!x || !m) return -1;
    // The full form is needed because the delete step finds the mapping by the source and
    // parameter in the dictionary. m is not read after this line, so the stored block may be
    // passed in, but it is gone once the removal succeeds.
    dictionary *full = pmap_to_dictionary(m, true);
    void *c = controller(x);
    long r = c ? jpatchercontroller_mapping_delete(c, full, 1) : pmap_delete_from_dictionary(x->owner, full);
    object_free(full);
    return r;
}

long pmap_remove_checked(pmap_record *x, const parameter_mapping *m, bool update) {
    if (!x || !m || !pmap_source_find(m->source)) return -1;
    long r = pmap_remove_undoable(x, m);
    if (r == 0 && update) pmap_changed(x);
    return r;
}

long pmap_remove_by_name(pmap_record *x, symbol *source, symbol *parameter) {
    // 255 means there was nothing to remove, as distinct from the -1 of a removal that failed.
    if (!x || !x->st) return 255;
    parameter_mapping *copy = nullptr;
    {
        std::shared_lock lk(x->st->lock);
        copy = pmap_mapping_copy(pmap_find(x, source, parameter));
    }
    if (!copy) return 255;
    long r = pmap_remove_checked(x, copy, true);
    pmap_mapping_free(copy);
    return r;
}

// Removes the listed mappings, or all of them when list is null, as one transaction if there is a
// controller.
long pmap_remove_list(pmap_record *x, const std::vector<parameter_mapping *> *list) {
    if (!x || !x->st) return -1;
    void *c = controller(x);
    const bool replay = replaying(c);
    if (c) jpatchercontroller_begintransaction_key_notundoing(c, S("mapping_delete_wrapper"));
    long r = 0;
    if (list) {
        std::vector<parameter_mapping *> copies;
        // All copies are made before the first removal, since the list may hold the stored blocks,
        // as pmap_list returns them, and each removal frees one.
        for (parameter_mapping *m : *list) copies.push_back(pmap_mapping_copy(m));
        for (parameter_mapping *m : copies) {
            // One failure sets the result to -1, but the rest are still removed. Mappings whose
            // source is not registered are passed over without an error.
            if (m && pmap_source_find(m->source) && pmap_remove_undoable(x, m) != 0) r = -1;
            pmap_mapping_free(m);
        }
    } else {
        // Removing everything is expressed as loading an empty mapping state, so the controller
        // handles it as a single step and not one per mapping.
        dictionary *state = dictionary_new();
        dictionary_appenddictionary(state, S("parameter_map"), dictionary_new());
        if (c) {
            r = controller_typed(c, "mapping_state", {state});
        } else {
            std::unique_lock lk(x->st->lock);
            clear_locked(x);
        }
        object_free(state);
    }
    if (c && !replay) {
        jpatchercontroller_finishtransaction(c, r != 0);
        if (r == 0) pmap_changed(x);
    } else if (r == 0) {
        pmap_changed(x);
    }
    return r;
}

// Changes settings only: both blocks must name the same patcher, source, key and parameter. Moving
// a mapping to another key or parameter goes through replace_with.
long pmap_update_undoable(pmap_record *x, const parameter_mapping *o, const parameter_mapping *n) {
    if (!x || !o || !n || o->patcher != n->patcher || o->source != n->source || o->key != n->key ||
        o->parameter != n->parameter)
        return -1;
    {
        std::shared_lock lk(x->st->lock);
        // An update that changes nothing returns -1 and adds no undo step. flags and active are
        // not compared, so a difference in those alone does not count; pmap_set_active handles
        // active.
        const bool changed = differs(o->min, n->min) || differs(o->max, n->max) || differs(o->exponent, n->exponent) ||
                             o->steps != n->steps || o->relative != n->relative || o->trigger != n->trigger ||
                             o->pickup != n->pickup;
        if (!changed) return -1;
    }
    dictionary *a = pmap_to_dictionary(o, true), *b = pmap_to_dictionary(n, true);
    void *c = controller(x);
    long r = c ? controller_typed(c, "mapping_update", {a, b}) : pmap_update_from_dictionaries(x->owner, a, b);
    object_free(a);
    object_free(b);
    return r;
}

namespace {

// Moves a mapping by removing it and adding a changed copy, as one undo step.
long replace_with(pmap_record *x, const parameter_mapping *m, parameter_mapping *copy, parameter_mapping **out) {
    // Takes over copy and frees it at the end. The stored mapping is a new block made by the add,
    // which is why out is filled by a fresh lookup. m may be the old stored block, so it must not
    // be used after the removal.
    void *c = controller(x);
    const bool replay = replaying(c);
    if (c) jpatchercontroller_begintransaction_key_notundoing(c, S("mapping_update_wrapper"));
    long r = pmap_remove_undoable(x, m);
    if (r == 0) r = pmap_add_undoable(x, copy);
    if (out) {
        std::shared_lock lk(x->st->lock);
        *out = r == 0 ? pmap_find(x, copy->source, copy->parameter) : nullptr;
    }
    if (c && !replay) jpatchercontroller_finishtransaction(c, r != 0);
    pmap_mapping_free(copy);
    return r;
}

}  // namespace

long pmap_set_parameter(pmap_record *x, const parameter_mapping *m, symbol *parameter, parameter_mapping **out) {
    if (!x || !m || !parameter || !parameter_api_verifyparamname(x->owner, parameter)) return -1;
    parameter_mapping *copy = pmap_mapping_copy(m);
    if (!copy) return -1;
    copy->parameter = parameter;
    return replace_with(x, m, copy, out);
}

long pmap_set_key_text(pmap_record *x, const parameter_mapping *m, symbol *text, parameter_mapping **out) {
    if (!x || !m) return -1;
    // The source decides how the text is read; a null key means the text was not accepted and the
    // mapping is left as it was.
    symbol *key = pmap_key_from_text(m->source, text);
    if (!key) return -1;
    parameter_mapping *copy = pmap_mapping_copy(m);
    if (!copy) return -1;
    copy->key = key;
    return replace_with(x, m, copy, out);
}

long pmap_set_active(pmap_record *x, parameter_mapping *m, bool on) {
    if (!x || !m || !parameter_api_verifyparamname(x->owner, m->parameter)) return -1;
    {
        std::unique_lock lk(x->st->lock);
        // Writes straight into m and records no undo step, so m must be the stored block; setting
        // it on a copy would not affect the record.
        m->active = on ? 1 : 0;
    }
    pmap_changed(x);
    return 0;
}

long pmap_count(pmap_record *x, symbol *source) {
    if (!x || !x->st) return 0;
    std::shared_lock lk(x->st->lock);
    SourceMaps *s = source_of(x->st, source);
    return s ? long(s->order.size()) : 0;
}

bool pmap_has(pmap_record *x, symbol *source, symbol *parameter) {
    if (!x || !x->st) return false;
    std::shared_lock lk(x->st->lock);
    return pmap_find(x, source, parameter) != nullptr;
}

// Returns the stored blocks, grouped by source and in the order added. The lock is released on
// return, so the pointers hold only until a mapping is removed or replaced. The source "all"
// selects every source.
std::vector<parameter_mapping *> pmap_list(pmap_record *x, symbol *source) {
    std::vector<parameter_mapping *> out;
    if (!x || !x->st) return out;
    std::shared_lock lk(x->st->lock);
    for (auto &s : x->st->sources)
        if (source == S("all") || s->source == source) out.insert(out.end(), s->order.begin(), s->order.end());
    return out;
}

bool pmap_learning(pmap_record *x, symbol **source) {
    const bool on = x && x->st && x->st->learning.load();
    symbol *learned = on ? x->st->learn_source.load() : nullptr;
    // The caller gets the empty symbol, not null, when learning is off or no source has been set.
    if (source) *source = learned ? learned : psym().empty;
    return on;
}

// ---- saved forms ----

dictionary *pmap_to_dictionary(const parameter_mapping *m, bool full) {
    dictionary *d = dictionary_new();
    if (!d || !m) return d;
    // The short form leaves out source and parameter, because pmap_save uses them as the keys of
    // the enclosing dictionaries. The undo steps have no such nesting and need the full form.
    if (full) dictionary_appendsym(d, S("srctype"), m->source);
    dictionary_appendsym(d, S("srcname"), m->key);
    if (full) dictionary_appendsym(d, S("dstname"), m->parameter);
    dictionary_appendfloat(d, S("min"), m->min);
    dictionary_appendfloat(d, S("max"), m->max);
    // From here on a setting is written only if it differs from the default in pmap_mapping_new.
    // An active mapping with exponent 1 and the rest at 0 saves just its key, min and max in the
    // short form.
    if (differs(m->exponent, 1.0)) dictionary_appendfloat(d, S("scale"), m->exponent);
    if (m->steps != 0) dictionary_appendfloat(d, S("steps"), double(m->steps));
    if (m->flags != 0) dictionary_appendlong(d, S("flags"), m->flags);
    if (!m->active) dictionary_appendlong(d, S("active"), 0);
    if (m->relative != 0) dictionary_appendlong(d, S("relative"), m->relative);
    if (m->trigger != 0) dictionary_appendlong(d, S("trigger"), m->trigger);
    if (m->pickup != 0) dictionary_appendlong(d, S("pickup"), m->pickup);
    return d;
}

namespace {

// Leaves *out untouched when the entry is missing or not a number, so the caller's default stands.
bool read_number(dictionary *d, const char *key, double *out) {
    atom a;
    if (!dictionary_hasentry(d, S(key)) || dictionary_getatom(d, S(key), &a) != KIV_ERR_NONE) return false;
    if (a.tag != atomtype_long && a.tag != atomtype_float) return false;
    *out = atom_getfloat(&a);
    return true;
}

bool read_whole(dictionary *d, const char *key, int64_t *out) {
    double v = 0;
    if (!read_number(d, key, &v)) return false;
    *out = int64_t(v);  // floats are truncated
    return true;
}

}  // namespace

parameter_mapping *pmap_from_dictionary(void *patcher, dictionary *d, symbol *source, symbol *parameter) {
    if (!d) return nullptr;
    // A source or parameter passed in wins over the dictionary, which is how the short form is
    // read. When null is passed, the dictionary must supply it. The key always comes from
    // "srcname", and without it there is no mapping.
    symbol *key = nullptr, *src = source, *dst = parameter;
    if (dictionary_getsym(d, S("srcname"), &key) != KIV_ERR_NONE || !key) return nullptr;
    if (!src && (dictionary_getsym(d, S("srctype"), &src) != KIV_ERR_NONE || !src)) return nullptr;
    if (!dst && (dictionary_getsym(d, S("dstname"), &dst) != KIV_ERR_NONE || !dst)) return nullptr;
    parameter_mapping *m = pmap_mapping_new(patcher);
    if (!m) return nullptr;
    m->source = src;
    m->key = key;
    m->parameter = dst;
    int64_t v = 0;
    if (read_whole(d, "flags", &v)) m->flags = int32_t(v);
    read_number(d, "min", &m->min);
    read_number(d, "max", &m->max);
    read_number(d, "scale", &m->exponent);
    if (read_whole(d, "steps", &v)) m->steps = v;
    if (read_whole(d, "active", &v)) m->active = v ? 1 : 0;
    if (read_whole(d, "relative", &v)) m->relative = int32_t(v);
    // "toggle" is read only when "trigger" gives no number, so "trigger" wins if both are present.
    if (read_whole(d, "trigger", &v) || read_whole(d, "toggle", &v)) m->trigger = int32_t(v);
    if (read_whole(d, "pickup", &v)) m->pickup = int32_t(v);
    return m;
}

void pmap_save(pmap_record *x, dictionary *d, bool always) {
    if (!x || !x->st || !d) return;
    std::shared_lock lk(x->st->lock);
    // With no mappings nothing is written, unless always asks for an empty "parameter_map" entry.
    if (x->st->sources.empty() && !always) return;
    dictionary *top = dictionary_new();
    for (auto &s : x->st->sources) {
        dictionary *sd = dictionary_new();
        for (parameter_mapping *m : s->order) dictionary_appenddictionary(sd, m->parameter, pmap_to_dictionary(m, false));
        dictionary_appenddictionary(top, s->source, sd);
    }
    dictionary_appenddictionary(d, S("parameter_map"), top);
}

// Replaces all mappings with those in d. If d has no "parameter_map", it returns before clearing
// and the record keeps what it had. Entries that cannot be read or stored are skipped, and the
// result is still 0.
long pmap_load(pmap_record *x, dictionary *d, bool check) {
    void *top = nullptr;
    if (!x || !x->st || !d || dictionary_getdictionary(d, S("parameter_map"), &top) != KIV_ERR_NONE || !top) return -1;
    auto *pm = static_cast<dictionary *>(top);
    {
        // Clearing and refilling happen under one write lock, so a reader sees the old set or the
        // new one and not a partly filled record.
        std::unique_lock lk(x->st->lock);
        clear_locked(x);
        long ns = 0;
        symbol **sources = nullptr;
        dictionary_getkeys_ordered(pm, &ns, &sources);
        for (long i = 0; i < ns; ++i) {
            void *sd = nullptr;
            if (dictionary_getdictionary(pm, sources[i], &sd) != KIV_ERR_NONE || !sd) continue;
            long np = 0;
            symbol **params = nullptr;
            dictionary_getkeys_ordered(static_cast<dictionary *>(sd), &np, &params);
            for (long j = 0; j < np; ++j) {
                void *md = nullptr;
                if (dictionary_getdictionary(static_cast<dictionary *>(sd), params[j], &md) != KIV_ERR_NONE || !md) continue;
                // With check set, a mapping whose parameter has no box in this patcher is dropped.
                if (check && !parameter_api_boxfromparamname(x->owner, params[j])) continue;
                parameter_mapping *m = pmap_from_dictionary(x->owner, static_cast<dictionary *>(md), sources[i], params[j]);
                if (m && add_locked(x, m) != 0) pmap_mapping_free(m);
            }
            if (params) dictionary_freekeys(static_cast<dictionary *>(sd), np, params);
        }
        if (sources) dictionary_freekeys(pm, ns, sources);
    }
    pmap_changed(x);
    return 0;
}

long pmap_load_undoable(pmap_record *x, dictionary *d) {
    void *top = nullptr;
    if (!x || !d || dictionary_getdictionary(d, S("parameter_map"), &top) != KIV_ERR_NONE || !top) return -1;
    dictionary *state = dictionary_new();
    // state is built around a clone, so freeing it below leaves the caller's dictionary intact.
    dictionary_appenddictionary(state, S("parameter_map"), dictionary_clone(static_cast<dictionary *>(top)));
    void *c = controller(x);
    long r = c ? controller_typed(c, "mapping_state", {state}) : pmap_load(x, state, true);
    object_free(state);
    return r;
}

// ---- the steps performed by undo records ----

long pmap_create_from_dictionary(void *patcher, dictionary *d) {
    // Creates the record if the patcher has none yet. The delete and update steps pass false,
    // since without a record there is nothing for them to change.
    pmap_record *x = pmap_getrecord(patcher, true);
    if (!x) return -1;
    parameter_mapping *m = pmap_from_dictionary(x->owner, d, nullptr, nullptr);
    if (!m) return -1;
    long r = pmap_add(x, m, true);
    if (r != 0) pmap_mapping_free(m);
    pmap_changed(x);
    return r;
}

long pmap_delete_from_dictionary(void *patcher, dictionary *d) {
    pmap_record *x = pmap_getrecord(patcher, false);
    if (!x) return -1;
    // This block only identifies the mapping to remove; it never enters the record and is freed
    // here whatever the result.
    parameter_mapping *m = pmap_from_dictionary(x->owner, d, nullptr, nullptr);
    if (!m) return -1;
    long r = pmap_remove(x, m, true);
    pmap_mapping_free(m);
    pmap_changed(x);
    return r;
}

long pmap_update_from_dictionaries(void *patcher, dictionary *old_d, dictionary *new_d) {
    pmap_record *x = pmap_getrecord(patcher, false);
    symbol *src = nullptr, *dst = nullptr;
    if (!x || !old_d || dictionary_getsym(old_d, S("srctype"), &src) != KIV_ERR_NONE ||
        dictionary_getsym(old_d, S("dstname"), &dst) != KIV_ERR_NONE)
        return -1;
    // The parameter's range is fetched before the lock is taken, so the write lock is not held
    // during that call.
    ParamApiInfo info{};
    const bool have_info = parameter_api_getinfo(x->owner, dst, &info) == 0;
    {
        std::unique_lock lk(x->st->lock);
        parameter_mapping *m = pmap_find(x, src, dst);
        if (!m) return -1;
        // new_d must be a full form too, or nothing changes. Its source, key and parameter are
        // needed only to read it; the mapping updated is the one old_d names.
        parameter_mapping *n = pmap_from_dictionary(x->owner, new_d, nullptr, nullptr);
        if (!n) return -1;
        // Has to be worked out before the new values overwrite m.
        const bool range_changed = differs(n->min, m->min) || differs(n->max, m->max);
        // Only settings change; the mapping stays where the indexes hold it.
        m->min = n->min;
        m->max = n->max;
        m->exponent = n->exponent;
        m->steps = n->steps;
        m->flags = n->flags;
        m->active = n->active;
        m->relative = n->relative;
        m->trigger = n->trigger;
        m->pickup = n->pickup;
        pmap_mapping_free(n);
        if (range_changed && have_info) {
            // The bounds are sorted because std::clamp needs lo no greater than hi. Each end is
            // limited on its own, so an inverted mapping stays inverted: for a parameter of 0 to
            // 100, a min of 120 and max of -5 become 100 and 0. If the range did not change, it is
            // left unclamped.
            const double lo = std::min(info.min, info.max), hi = std::max(info.min, info.max);
            m->min = std::clamp(m->min, lo, hi);
            m->max = std::clamp(m->max, lo, hi);
        }
    }
    pmap_changed(x);
    return 0;
}

}  // namespace kiv::params
