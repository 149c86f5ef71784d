// The parameter hub: one per hub-holder patcher. It hears its registry
// (longname -> record) announce records, keeps them in hub order in two
// tables (the current one and the one being built), and hands the
// automatable ones a dense index on swap.
//
// Records freed while listed leave both tables at once (on their "free"), so
// no walk ever meets a freed record.
#include "parameters/hub.h"
#include "kernel/class_internal.h"
#include "kiv/jpatcher.h"
#include "parameters/mapping.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv::params {

namespace {

// Null until param_hub_classinit has registered the class; hub_new makes nothing while it is null.
class_record *g_hub_class = nullptr;

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

symbol *S(const char *t) { return gensym(t); }

// The double quotes are part of the name, so registering and finding a registry must both go
// through this one symbol.
symbol *registry_namespace() { return gensym("\"parameter\""); }

// The patcher's address keeps the names of living patchers apart. The symbol does double duty: its
// thing field carries a second hashtab, made in param_hub_getforpatcher and freed in
// registry_take_apart.
symbol *registry_name(void *patcher) {
    if (!patcher) return gensym("");
    char buf[64];
    std::snprintf(buf, sizeof buf, "__parameter_%p", patcher);
    return gensym(buf);
}

void *obex_get(void *x, symbol *key) {
    void *v = nullptr;
    if (!x || object_obex_lookup(x, key, &v) != KIV_ERR_NONE) return nullptr;
    return v;
}

// Whether the object is still good is asked before its class, because a freed object has no class
// to compare.
bool is_record(void *x) { return x && !object_isnogood(x) && object_classname_compare(x, psym().param_object); }

void notify_clients(param_hub *h, const char *what, void *data) { object_notify(h, gensym(what), data); }

// Long names are unique within a registry, so hub order is total and a plain
// sort gives the one order.
void sort_hub_order(std::vector<param_object *> &v) { std::sort(v.begin(), v.end(), hub_order_less); }

// Drops a record from one table (it is being freed or purged).
void table_forget(HubTable &t, param_object *r) {
    t.params.erase(std::remove(t.params.begin(), t.params.end(), r), t.params.end());
    // Index slots are emptied, not removed, so that the other records keep their numbers.
    // Forgetting B in [A, B, C] leaves [A, null, C], and C still sits at its parameter_index of 2.
    // Whoever walks an index must therefore expect nulls.
    for (auto &e : t.index)
        if (e == r) e = nullptr;
}

// Detaches the hub from a table's records and remotes.
void detach_table(param_hub *h, HubTable &t) {
    // The attached flag makes a second call harmless: without it, records would be detached twice.
    if (!t.attached) return;
    for (param_object *r : t.params)
        if (is_record(r)) object_detach_byptr(h, r);
    for (void *remote : t.remotes)
        if (remote && !object_isnogood(remote)) object_detach_byptr(h, remote);
    t.attached = false;
}

// Attaches the hub to a table's records and remotes; every remote hears its
// position.
void attach_table(param_hub *h, HubTable &t) {
    if (t.attached) return;
    for (param_object *r : t.params)
        if (is_record(r)) object_attach_byptr_register(h, r, psym().nobox);
    for (size_t i = 0; i < t.remotes.size(); ++i) {
        void *remote = t.remotes[i];
        if (!remote || object_isnogood(remote)) continue;
        object_attach_byptr_register(h, remote, psym().nobox);
        // The position travels in the pointer-sized argument itself; it is not an address.
        object_method(remote, gensym("index"), reinterpret_cast<void *>(intptr_t(i)));
    }
    t.attached = true;
}

// Moves the hub's attachments from the old table o to the new table t: only
// what o alone holds is detached and only what t alone holds is attached
// (the records both hold, usually nearly all, stay attached throughout).
void move_attachments(param_hub *h, HubTable &o, HubTable &t) {
    // The marks replace a set lookup per record. With o = [A, B] and t = [B, C], the first loop
    // marks B and C with 1. In the second, A carries no mark and is detached, while B becomes 3.
    // In the third, B is skipped and C, still at 1, is attached. This relies on all marks being 0
    // on entry, or A would look like a record of the new table.
    constexpr unsigned char in_new = 1, in_both = 2;
    for (param_object *r : t.params) r->hub_mark = in_new;
    for (param_object *r : o.params) {
        if (r->hub_mark & in_new)
            r->hub_mark |= in_both;
        else if (is_record(r))
            object_detach_byptr(h, r);
    }
    for (param_object *r : t.params) {
        if (!(r->hub_mark & in_both) && is_record(r)) object_attach_byptr_register(h, r, psym().nobox);
        // Clears the mark for the next swap, also for records that needed no attaching.
        r->hub_mark = 0;
    }
    // Remotes are untyped objects without a mark field, so sets tell which ones both tables hold.
    std::unordered_set<void *> new_remotes(t.remotes.begin(), t.remotes.end()), old_remotes;
    for (void *remote : o.remotes) {
        if (!remote) continue;
        if (new_remotes.count(remote))
            old_remotes.insert(remote);
        else if (!object_isnogood(remote))
            object_detach_byptr(h, remote);
    }
    for (size_t i = 0; i < t.remotes.size(); ++i) {
        void *remote = t.remotes[i];
        if (!remote || object_isnogood(remote)) continue;
        if (!old_remotes.count(remote)) object_attach_byptr_register(h, remote, psym().nobox);
        // Remotes that stay attached are told as well, since their position may differ in the new
        // table.
        object_method(remote, gensym("index"), reinterpret_cast<void *>(intptr_t(i)));
    }
    // Neither attach_table nor detach_table ran here, so their flags are set by hand. They must
    // match the real attachments, because a later detach_table goes by them.
    o.attached = false;
    t.attached = true;
}

// Every entry of a registry, in one pass (a registry has the default slot
// count, so a lookup per key would walk long chains).
struct RegistryEntry {
    symbol *key;
    void *value;
};
void collect_entry(hashtab_entry *e, void *arg) {
    static_cast<std::vector<RegistryEntry> *>(arg)->push_back({reinterpret_cast<symbol *>(e->key), e->value});
}
// What one pass over a registry finds. Its entries are always live records
// (a record's free takes it out of the registry), so the class is checked
// without asking the kernel whether each is still alive.
struct Collected {
    std::vector<param_object *> *live;
    std::vector<RegistryEntry> bogus;
};
void collect_record(hashtab_entry *e, void *arg) {
    auto *got = static_cast<Collected *>(arg);
    if (!e->value || !object_classname_compare(e->value, psym().param_object)) return;
    auto *r = static_cast<param_object *>(e->value);
    // Placeholders are only noted during the pass. Deleting them here would change the registry
    // while it is being walked.
    if (r->parameter_bogus >= 2)
        got->bogus.push_back({reinterpret_cast<symbol *>(e->key), e->value});
    else
        got->live->push_back(r);
}
std::vector<RegistryEntry> registry_entries(hashtab *reg) {
    std::vector<RegistryEntry> out;
    if (!reg) return out;
    // The clamp keeps a negative size from turning into a huge unsigned reserve.
    out.reserve(size_t(std::max(0L, hashtab_getsize(reg))));
    hashtab_funall(reg, &collect_entry, &out);
    return out;
}

// Purge: bogus records (their objects are gone) leave the current table and
// the registry.
void purge(param_hub *h, hashtab *reg, const std::vector<RegistryEntry> &bogus) {
    // Before the first swap there may be no current table; then only the registry entries go.
    HubTable *cur = h->state->cur();
    for (const RegistryEntry &entry : bogus) {
        auto *r = static_cast<param_object *>(entry.value);
        if (cur) {
            cur->params.erase(std::remove(cur->params.begin(), cur->params.end(), r), cur->params.end());
            // The slot is emptied only if it really holds this record. An index of -1, one past
            // the end, or one now used by another record touches nothing.
            if (r->parameter_index >= 0 && size_t(r->parameter_index) < cur->index.size() &&
                cur->index[size_t(r->parameter_index)] == r)
                cur->index[size_t(r->parameter_index)] = nullptr;
        }
        // The registry owns its records: deleting the entry frees the record,
        // whose "free" then takes it out of every table.
        hashtab_delete(reg, entry.key);
    }
}

// Builds the next table and leaves the current one in use; nothing gets a new parameter_index
// until swap. When keep_new_out is set, automatable records that have no index yet and sit
// directly in the hub's patcher stay in the list but are left out of the count.
void gather(param_hub *h, bool keep_new_out) {
    HubState *st = h->state;
    // With no current table yet, table 0 is built, which is also the one swap then picks.
    HubTable &t = st->current < 0 ? st->tables[0] : st->other();
    t.clear();
    if (hashtab *reg = param_hub_registry(h->owner)) {
        // One pass: the live records straight into the list (which keeps its
        // room from gather to gather), the placeholders aside to be purged.
        Collected got{&t.params, {}};
        t.params.reserve(size_t(std::max(0L, hashtab_getsize(reg))));
        hashtab_funall(reg, &collect_record, &got);
        purge(h, reg, got.bogus);
    }
    sort_hub_order(t.params);
    long counted = 0;
    for (size_t p = 0; p < t.params.size(); ++p) {
        param_object *r = t.params[p];
        // The slot is the place in the whole sorted list, unlike parameter_index, which numbers
        // automatable records only. It has to be set after the sort.
        r->slot = int32_t(p);
        if (!r->owner || !automatable(r)) continue;
        // An index of -1 means the record was not part of the last swap's numbering. Records in
        // other patchers under this hub are counted even when they are new.
        if (keep_new_out && r->parameter_index == -1 && obex_get(r->owner, psym().hash_p) == h->owner) continue;
        ++counted;
    }
    t.count = counted;
    st->buffer_capacity = long(t.params.size());
    // Both calls come last because they work from the sorted list with its slots, and the second
    // also gets the table with its count filled in.
    hub_buffers_install(h, t.params);
    hub_side_build(h, t, keep_new_out);
}

// After a swap under a host: every indexed record reads its automation state
// from the host device again (on the main thread, soon).
void automation_state_refresh(param_hub *h, symbol *, short, atom *) {
    // The call was deferred, so the hub may have been freed in the meantime.
    if (object_isnogood(h) || !h->state) return;
    HubTable *c = h->state->cur();
    // The host device is found through the first indexed record's owner; without that record there
    // is nothing to ask.
    if (!c || c->index.empty() || !c->index[0] || object_isnogood(c->index[0])) return;
    param_object *first = c->index[0];
    void *device = first->owner ? plugdevice_of(first->owner) : nullptr;
    if (!device) return;
    // A copy: setting an attribute may let other code run.
    std::vector<param_object *> index = c->index;
    for (param_object *r : index) {
        // Checked again on each turn, because the attribute set in the turn before may have freed
        // the hub. A record freed since the copy was made ends the refresh altogether.
        if (object_isnogood(h) || !h->state) return;
        if (!r) continue;
        if (object_isnogood(r)) return;
        object_attr_setlong(r, S("parameter_automation_state"), hub_host_parameter_state(device, r->parameter_index));
    }
}

// Makes the table built by gather the current one. It must follow a gather, since it uses that
// table's list and count.
void swap(param_hub *h) {
    HubState *st = h->state;
    // The tables take turns: -1 gives 0, 0 gives 1, 1 gives 0.
    int ti = st->current < 0 ? 0 : (st->current == 0 ? 1 : 0);
    HubTable &t = st->tables[ti];
    HubTable *o = st->cur();
    t.index.clear();
    if (t.count > 0) t.index.assign(size_t(t.count), nullptr);
    long i = 0;
    // Numbers are dense and follow hub order. With the list [A, B, C], B not automatable and a
    // count of 2, A gets 0, B gets -1 and C gets 1. With a count of 1, C would get -1, because
    // numbering stops at the count the table was built with.
    for (param_object *r : t.params) {
        if (i < t.count && automatable(r)) {
            r->parameter_index = int32_t(i);
            t.index[size_t(i)] = r;
            ++i;
        } else {
            r->parameter_index = -1;
        }
    }
    // The cheap move applies when the old table is attached and the new one is not. Otherwise, as
    // on the first swap, the old table is fully detached, if there is one, and the new one fully
    // attached.
    if (o && o != &t && o->attached && !t.attached) {
        move_attachments(h, *o, t);
        st->current = ti;
    } else {
        if (o) detach_table(h, *o);
        st->current = ti;
        attach_table(h, t);
    }
    if (o && o != &t) {
        // The records themselves stay with the registry; only the lists go.
        o->clear();
    }
    // A plug device is known only when hub_new found the patcher in a plug context, so a plain
    // patcher skips the refresh.
    if (st->plug_device) defer_low(h, as_method(&automation_state_refresh), nullptr, 0, nullptr);
}

// ---- the registry and orphan cleanup ---------------------------------------------------------

void registry_take_apart(param_hub *h, void *patcher) {
    hashtab *reg = param_hub_registry(patcher);
    symbol *name = registry_name(patcher);
    if (reg) {
        // The registry leaves the obex first. From here on param_hub_registry finds nothing for
        // this patcher, so a record freed below does not lead back into the table being emptied.
        // The hub detaches next and so doesn't hear an entry-free notice per key.
        object_obex_chuck(patcher, gensym("_parameter_hash"));
        object_detach_byptr(h, reg);
        object_unregister(reg);
        // The registry owns its placeholders (their objects are gone): they
        // go with it. Live records stay with their objects.
        long n = 0;
        symbol **keys = nullptr;
        // The keys are copied out before the loop, since each turn removes one from the table.
        hashtab_getkeys(reg, &n, &keys);
        for (long i = 0; i < n; ++i) {
            void *v = nullptr;
            hashtab_lookup(reg, keys[i], &v);
            if (is_record(v) && static_cast<param_object *>(v)->parameter_bogus >= 2 &&
                !static_cast<param_object *>(v)->owner) {
                static_cast<param_object *>(v)->table_name = psym().empty;
                hashtab_delete(reg, keys[i]);
            } else {
                // Chucking drops the entry and leaves the record alive. It has to happen before
                // the registry is freed, which would take its remaining entries along.
                hashtab_chuckkey(reg, keys[i]);
            }
        }
        if (keys) sysmem_freeptr(keys);
        object_free(reg);
    }
    // The symbol outlives the patcher, so its thing must not keep pointing to the freed table.
    if (name->thing) {
        object_free(name->thing);
        name->thing = nullptr;
    }
}

// A patcher without a "gethubholder" method counts as its own holder.
bool is_own_holder(void *patcher) {
    if (!patcher) return false;
    void *holder = own_method(patcher, S("gethubholder")) ? object_method(patcher, S("gethubholder")) : patcher;
    return holder == patcher;
}

long cleanup_visit(void *patcher, void *arg) {
    auto *h = static_cast<param_hub *>(arg);
    // The hub's own patcher and nested patchers that hold their own hub are passed over. What
    // remains are patchers whose holder is some other patcher and which should not have a hub
    // themselves.
    if (!patcher || patcher == h->owner || is_own_holder(patcher)) return 0;
    auto *orphan = static_cast<param_hub *>(obex_get(patcher, psym()._parameter_hub));
    if (!orphan || orphan == h) return 0;
    // The order matters: the registry goes while its hub is still there to be detached from it,
    // and the obex entry goes before the hub, so that no lookup can return a freed hub. When
    // hub_free then runs, it finds no registry to detach from.
    registry_take_apart(orphan, patcher);
    object_obex_chuck(patcher, psym()._parameter_hub);
    object_free(orphan);
    return 0;
}

void orphan_cleanup(param_hub *h) {
    // A hub whose owner is not its own holder may be an orphan itself, so it leaves the others
    // alone.
    if (!h->owner || !is_own_holder(h->owner)) return;
    if (own_method(h->owner, S("traverse"))) object_method(h->owner, S("traverse"), as_method(&cleanup_visit), h, nullptr);
}

void object_method_vis(void *view, symbol *, short, atom *) {
    // This runs deferred, when the view may already be gone.
    if (!object_isnogood(view)) object_method(view, S("vis"));
}

void deferred_cleanup(param_hub *h, symbol *, short, atom *) {
    if (!object_isnogood(h)) orphan_cleanup(h);
}

// ---- messages --------------------------------------------------------------------------------

void hub_record_gone(param_hub *h, param_object *r) {
    HubState *st = h->state;
    // Everything the hub holds on the record goes in one step: buffers, both tables and the focus.
    // The table being built counts as much as the current one, since a swap may follow later.
    hub_buffers_forget(h, r);
    table_forget(st->tables[0], r);
    table_forget(st->tables[1], r);
    if (st->focused == r) st->focused = nullptr;
    // A registry entry must not outlive its record.
    if (hashtab *reg = param_hub_registry(h->owner)) {
        void *v = nullptr;
        // Another record may have taken over this long name by now; its entry must stay, hence the
        // comparison with r.
        if (r->parameter_longname && hashtab_lookup(reg, r->parameter_longname, &v) == KIV_ERR_NONE && v == r)
            hashtab_chuckkey(reg, r->parameter_longname);
    }
}

// Everything the hub is attached to reports here. The branches are told apart by message and
// sender: changed record attributes first, then registry entries, banks, the two windows, the
// owner patcher, and last remotes and records being freed. The owner branch returns for any
// message, so the owner never reaches the later ones.
void m_notify(param_hub *h, symbol *, symbol *msg, void *sender, void *data) {
    const ParamSyms &s = psym();
    HubState *st = h->state;
    hashtab *reg = param_hub_registry(h->owner);
    if (msg == s.attr_modified) {
        if (!is_record(sender) || !data) return;
        auto *r = static_cast<param_object *>(sender);
        auto *name = static_cast<symbol *>(object_method(data, S("getname")));
        if (name == S("parameter_order")) {
            // Only the current list is sorted again. The index and the records' numbers stay as
            // they are until the next gather and swap.
            if (HubTable *c = st->cur()) sort_hub_order(c->params);
        } else if (name == S("parameter_liveval")) {
            // The record tells the hub of its new value itself (the value
            // hook); only the blob notice is left to do here.
            param_hub_blob_check(h, r);
            return;
        } else if (name == S("parameter_maxval")) {
            return;
        } else if (name == psym().valueof) {
            param_hub_blob_check(h, r);
        } else if (name == S("parameter_bogus") && st->focused == r) {
            st->focused = nullptr;
        }
        // Clients get the record, the attribute's name and the attribute. The array lives on the
        // stack, so it is valid only during the notice and must not be kept.
        void *triple[3] = {sender, name, data};
        notify_clients(h, "param_modify", triple);
        return;
    }
    if (msg == S("hashtab_entry_new") && sender == reg && reg) {
        // The message carries only the key, so the record is looked up. It is added to the table
        // before clients are told, so they find it there.
        void *v = nullptr;
        if (hashtab_lookup(reg, static_cast<symbol *>(data), &v) != KIV_ERR_NONE || !is_record(v)) return;
        param_hub_add_parameter(h, static_cast<param_object *>(v));
        notify_clients(h, "param_add", v);
        return;
    }
    if (msg == S("hashtab_entry_free") && sender == reg && reg) {
        // This lookup works only if the entry is still in the registry when the message arrives.
        void *v = nullptr;
        if (hashtab_lookup(reg, static_cast<symbol *>(data), &v) != KIV_ERR_NONE || !is_record(v)) return;
        object_detach_byptr(h, v);
        notify_clients(h, "param_remove", v);
        return;
    }
    if (msg == S("bankschanged")) {
        if (data) param_hub_setbank(h, nullptr, static_cast<ParamBank *>(data), true);
        return;
    }
    // A window that closes by itself must be forgotten here. Otherwise m_show_window would bring a
    // dead window forward and hub_free would free it again.
    if (msg == s.free && sender && (sender == st->window || sender == st->banks_window)) {
        object_detach_byptr(h, sender);
        if (sender == st->window) st->window = nullptr;
        if (sender == st->banks_window) st->banks_window = nullptr;
        return;
    }
    if (sender == h->owner && h->owner) {
        if (msg == S("pupdate")) {
            // In a plug device the new table is built but stays in waiting; it comes into use with
            // a separate swap. Elsewhere it is swapped in at once.
            gather(h, true);
            if (!st->plug_device) swap(h);
        } else if (msg == S("loadbang_start")) {
            // When hub_new has already deferred a cleanup, that one does the work and this is
            // skipped.
            if (!st->cleanup_deferred) orphan_cleanup(h);
        } else if (msg == s.free) {
            // The owner is cleared last, because the holder test, the detach and the registry all
            // need it. Once it is null, hub_free skips its own detaching from the owner and the
            // registry.
            if (is_own_holder(h->owner)) st->owner_freed = true;
            object_detach_byptr(h, h->owner);
            registry_take_apart(h, h->owner);
            h->owner = nullptr;
        }
        return;
    }
    if (msg == s.free && object_classname_compare(sender, gensym("live.remote~"))) {
        object_detach_byptr(h, sender);
        // Slots are emptied and not removed, so the other remotes keep the position they were last
        // told.
        for (HubTable &t : st->tables)
            for (auto &e : t.remotes)
                if (e == sender) e = nullptr;
        return;
    }
    if (msg == s.free && is_record(sender)) {
        auto *r = static_cast<param_object *>(sender);
        object_detach_byptr(h, r);
        // The record leaves the tables before clients hear of it, so a client that lists
        // parameters in response no longer meets it.
        hub_record_gone(h, r);
        notify_clients(h, "param_remove", r);
    }
}

// Brings a window to the front: its view is made visible (deferred when it
// is visible already, so that it comes forward).
void window_front(void *window) {
    void *view = own_method(window, S("getpatcherview")) ? object_method(window, S("getpatcherview")) : nullptr;
    if (view && object_attr_getlong(view, S("visible")))
        defer_low(view, as_method(&object_method_vis), nullptr, 0, nullptr);
    else if (view)
        object_attr_setlong(view, S("visible"), 1);
    else
        object_attr_setlong(window, S("visible"), 1);
}

void *m_show_window(param_hub *h) {
    HubState *st = h->state;
    if (st->window) {
        window_front(st->window);
        return nullptr;
    }
    // The maker is a hook filled in from outside this file. While it is unset, the message does
    // nothing.
    auto make = hub_window_hooks().parameters_window_new;
    if (!make) return nullptr;
    st->window = make(h);
    // The attachment lets m_notify hear the window's "free" and drop the pointer.
    if (st->window) object_attach_byptr_register(h, st->window, psym().nobox);
    return nullptr;
}

void *m_gather(param_hub *h, long keep_new_out) {
    gather(h, keep_new_out != 0);
    return nullptr;
}

void *m_swap(param_hub *h) {
    swap(h);
    return nullptr;
}

// Puts one record in another's place without renumbering: the slot that held old_r now holds
// new_r. The list is read afresh from the registry, placeholders included. Without a current table
// or a registry nothing is touched.
void *m_substitute(param_hub *h, param_object *old_r, param_object *new_r) {
    HubTable *c = h->state->cur();
    hashtab *reg = param_hub_registry(h->owner);
    if (!c || !reg) return nullptr;
    c->params.clear();
    for (const RegistryEntry &entry : registry_entries(reg))
        if (is_record(entry.value)) c->params.push_back(static_cast<param_object *>(entry.value));
    for (auto &e : c->index)
        if (e == old_r) e = new_r;
    return nullptr;
}

// Searches the index and not the list, so a record that isn't automatable is not found even if its
// name matches. The result is null then, never left unset.
void *m_getnamedparameter(param_hub *h, symbol *name, param_object **out) {
    if (!out) return nullptr;
    *out = nullptr;
    HubTable *c = h->state->cur();
    if (!c) return nullptr;
    for (param_object *r : c->index)
        if (r && r->parameter_longname == name) {
            *out = r;
            break;
        }
    return nullptr;
}

// A count of 0 still answers 1: a gather that found nothing to automate has taken place. The count
// is negative before that.
void *m_has_gathered(param_hub *h) {
    HubTable *c = h->state->cur();
    return reinterpret_cast<void *>(intptr_t(c && c->count >= 0 ? 1 : 0));
}

void *m_getscheduler(param_hub *h) { return h->owner ? scheduler_fromobject(h->owner) : nullptr; }

void *m_getowner(param_hub *h) { return h->owner; }

void *m_hasparameters(param_hub *h) {
    HubTable *c = h->state->cur();
    if (!c) return nullptr;
    // Inactive records (1) and placeholders (2 and up) don't count, so a hub that lists only those
    // answers null.
    for (param_object *r : c->params)
        if (r->parameter_bogus == 0) return reinterpret_cast<void *>(intptr_t(1));
    return nullptr;
}

void *hub_new(void *patcher) {
    if (!g_hub_class) return nullptr;
    auto *h = static_cast<param_hub *>(object_alloc(g_hub_class));
    if (!h) return nullptr;
    h->owner = patcher;
    // The state has to exist before the calls that follow, and before the attachment, since
    // m_notify reads it unchecked.
    h->state = new HubState;
    hub_host_new(h);
    hub_restore_new(h);
    if (patcher) object_attach_byptr_register(h, patcher, psym().nobox);
    if (void *pi = obex_get(patcher, S("##pluginterface##"))) {
        // Both pointers stay unset in any other context. The pupdate branch and swap take
        // plug_device as the sign that a host is present.
        if (object_attr_getlong(pi, S("plugcontext")) == 1) {
            h->state->plug_interface = pi;
            h->state->plug_device = obex_get(patcher, S("##plugdevice##"));
        }
    }
    // The orphan cleanup: at "loadbang_start" while the patcher loads,
    // otherwise soon on the main thread.
    bool loading = patcher && own_method(patcher, S("isloading")) && object_method(patcher, S("isloading"));
    if (!loading && patcher) {
        h->state->cleanup_deferred = true;
        defer_low(h, as_method(&deferred_cleanup), nullptr, 0, nullptr);
    }
    return h;
}

void hub_free(param_hub *h) {
    if (!h->state) return;
    if (h->owner) {
        object_detach_byptr(h, h->owner);
        if (hashtab *reg = param_hub_registry(h->owner)) object_detach_byptr(h, reg);
    }
    HubState *st = h->state;
    // Each pointer is cleared and the hub detached before the window is freed, so its "free"
    // notice doesn't come back into m_notify.
    for (void **w : {&st->window, &st->banks_window})
        if (*w) {
            void *window = *w;
            *w = nullptr;
            object_detach_byptr(h, window);
            object_free(window);
        }
    hub_restore_free(h);
    for (HubTable &t : st->tables) {
        // Detaching needs the lists, so they are cleared only afterwards.
        detach_table(h, t);
        t.clear();
    }
    st->current = -1;
    hub_host_free(h);
    delete st;
    h->state = nullptr;
}

}  // namespace

// A lower parameter_order wins whatever the names are. For equal orders the bytes decide, so "B"
// (66) comes before "a" (97). A missing long name counts as the empty string and comes first.
bool hub_order_less(const param_object *a, const param_object *b) {
    if (a->parameter_order != b->parameter_order) return a->parameter_order < b->parameter_order;
    const char *x = a->parameter_longname ? a->parameter_longname->name : "";
    const char *y = b->parameter_longname ? b->parameter_longname->name : "";
    return std::strcmp(x, y) < 0;  // strcmp compares as unsigned bytes
}

void hub_gather(param_hub *h, bool keep_new_out) { gather(h, keep_new_out); }
void hub_swap(param_hub *h) { swap(h); }

bool indexed(const param_object *r) { return automatable(r) && r->parameter_index >= 0; }

// Of the types below 3, only those with an invisibility of 1 are stored. An invisibility of 2
// rules out everything else. Type 3 is then stored, and type 4 unless its owner is in Live;
// without an owner it is stored. No record is both stored here and automatable, because
// automatable asks for a type below 3 with an invisibility of 0.
bool hub_stored(const param_object *r) {
    if (!r) return false;
    if (r->parameter_type < 3 && r->parameter_invisible == 1) return true;
    if (r->parameter_invisible == 2) return false;
    return r->parameter_type == 3 || (r->parameter_type == 4 && !(r->owner && object_parameter_is_in_Live(r->owner)));
}

bool automatable(const param_object *r) {
    return r && r->parameter_type < 3 && r->parameter_bogus == 0 && r->parameter_invisible == 0;
}

void param_hub_classinit() {
    static std::once_flag once;
    std::call_once(once, [] {
        class_record *c = class_new("param_hub", as_method(&hub_new), as_method(&hub_free), long(sizeof(param_hub)),
                                    nullptr, atomtype_cant, 0);
        // If the class can't be made, g_hub_class stays null for good, since call_once does not
        // run this again.
        if (!c) return;
        class_addmethod(c, as_method(&m_notify), "notify", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_show_window), "show_window", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_gather), "gather", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_swap), "swap", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_substitute), "substitute_curdata", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_getnamedparameter), "getnamedparameter", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_has_gathered), "has_gathered", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_getscheduler), "getscheduler", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_getowner), "getowner", atomtype_cant, 0);
        class_addmethod(c, as_method(&m_hasparameters), "hasparameters", atomtype_cant, 0);
        hub_restore_addmethods(c);
        hub_host_addmethods(c);
        hub_side_addmethods(c);
        hub_banks_addmethods(c);
        hub_query_addmethods(c);
        class_register(psym().nobox, c);
        g_hub_class = c;
        gensym("fileref_indecode");
    });
}

hashtab *param_hub_registry(void *patcher) {
    return static_cast<hashtab *>(obex_get(patcher, gensym("_parameter_hash")));
}

// Without create this is a plain lookup that may return null. With it, the registry is made before
// the hub, so that the hub can be attached to it and hear of each new entry.
param_hub *param_hub_getforpatcher(void *patcher, bool create) {
    param_hub_classinit();
    auto *found = static_cast<param_hub *>(obex_get(patcher, psym()._parameter_hub));
    if (found || !create || !patcher) return found;
    symbol *name = registry_name(patcher);
    // hub_free leaves the registry standing, so one from an earlier hub may still be registered
    // under this name. It is then used again with its records.
    if (!object_findregistered(registry_namespace(), name)) {
        hashtab *reg = hashtab_new(0);
        object_register(registry_namespace(), name, reg);
        object_obex_store(patcher, gensym("_parameter_hash"), reg);
        name->thing = hashtab_new(0);
    }
    auto *h = static_cast<param_hub *>(object_new(psym().nobox, psym().param_hub, patcher));
    if (!h) return nullptr;
    // Stored before the mappings record is requested, so that a call for the same patcher from
    // there finds this hub and doesn't make a second one.
    object_obex_store(patcher, psym()._parameter_hub, h);
    if (hashtab *reg = param_hub_registry(patcher)) object_attach_byptr(h, reg);
    // The top-level patcher's mappings record comes with its hub.
    if (jpatcher_is_patcher(patcher)) pmap_getrecord(patcher, true);
    return h;
}

// Adds a record to the current table between gathers. A placeholder with the same long name is
// replaced where it stands, so a parameter that comes back keeps its place and its automation
// number.
void param_hub_add_parameter(param_hub *h, param_object *r) {
    if (!h || !h->state || !r) return;
    HubState *st = h->state;
    // Before the first gather, table 0 becomes current just to take the record. Its count is not
    // touched, and param_hub_ensure_tables goes by that count when it decides whether to gather.
    if (st->current < 0) st->current = 0;
    HubTable &c = *st->cur();
    auto it = std::find_if(c.params.begin(), c.params.end(),
                           [r](param_object *e) { return e->parameter_longname == r->parameter_longname; });
    param_object *e = it == c.params.end() ? nullptr : *it;
    if (e && e->parameter_bogus < 2) {
        // The same record announced again needs no second entry, only its attachment.
        if (e == r) {
            object_attach_byptr_register(h, r, psym().nobox);
            return;
        }
        object_error(nullptr, "attempting to replace a non-bogus object in param_hub_add_parameter!");
    }
    if (e) {
        *it = r;
    } else {
        // The record goes in front of the first one whose order is not lower. An order of 3 put
        // into [1, 3, 3, 5] lands at position 1; names decide among equals only at the next sort.
        auto pos = std::find_if(c.params.begin(), c.params.end(),
                                [r](param_object *x) { return x->parameter_order >= r->parameter_order; });
        c.params.insert(pos, r);
    }
    object_attach_byptr_register(h, r, psym().nobox);
    // The newcomer takes over the replaced record's index slot. A record that replaced nothing
    // gets no number here and waits for the next swap.
    if (e)
        for (size_t i = 0; i < c.index.size(); ++i)
            if (c.index[i] == e) {
                c.index[i] = r;
                r->parameter_index = int32_t(i);
            }
}

// Takes a patcher, an object that carries a hub itself, or an object that knows its patcher. If
// that patcher has no hub, its hub holder is tried.
param_object *param_hub_findparameter(void *x, symbol *longname) {
    void *patcher = x;
    if (!object_classname_compare(x, S("jpatcher")) && !obex_get(x, psym()._parameter_hub))
        patcher = obex_get(x, psym().hash_p);
    auto *h = static_cast<param_hub *>(obex_get(patcher, psym()._parameter_hub));
    if (!h && patcher && own_method(patcher, S("gethubholder")))
        h = static_cast<param_hub *>(obex_get(object_method(patcher, S("gethubholder")), psym()._parameter_hub));
    if (!h || !h->state) return nullptr;
    HubTable *c = h->state->cur();
    if (!c) return nullptr;
    // The whole list is searched, so records outside the automatable index are found too. Symbols
    // are unique per text, so comparing pointers is enough.
    for (param_object *r : c->params)
        if (r->parameter_longname == longname) return r;
    return nullptr;
}

// The caller gets a copy of the list and must free it; the records in it remain the registry's.
// One extra null entry ends the array, so an empty list still yields a valid block. Without a
// current table neither output is written.
void param_hub_getparameters(param_hub *h, long *count, param_object ***out) {
    if (!out || !h || !h->state || !h->state->cur()) return;
    HubTable *c = h->state->cur();
    *out = static_cast<param_object **>(sysmem_newptrclear(long((c->params.size() + 1) * sizeof(void *))));
    std::copy(c->params.begin(), c->params.end(), *out);
    if (count) *count = long(c->params.size());
}

void param_hub_ensure_tables(param_hub *h) {
    if (!h || !h->state) return;
    HubTable *c = h->state->cur();
    // A table can be current without ever having been gathered, when param_hub_add_parameter
    // opened it; the count of -1 catches that case.
    if (!c || c->count == -1) {
        gather(h, false);
        swap(h);
    }
}

// A copy, so the caller may go on walking it while the hub swaps. It can hold nulls where records
// were freed.
std::vector<param_object *> param_hub_index(param_hub *h) {
    HubTable *c = h && h->state ? h->state->cur() : nullptr;
    return c ? c->index : std::vector<param_object *>{};
}

std::vector<param_object *> param_hub_list(param_hub *h) {
    HubTable *c = h && h->state ? h->state->cur() : nullptr;
    return c ? c->params : std::vector<param_object *>{};
}

HubWindowHooks &hub_window_hooks() {
    // A function-local static, so the hooks exist whenever the first caller asks, whatever the
    // order of start-up.
    static HubWindowHooks hooks;
    return hooks;
}

namespace {
void dump_line(long i, param_object *r) {
    const char *state = r->parameter_bogus >= 2 ? "bogus" : r->parameter_bogus == 1 ? "inactive" : "";
    post("%ld: %s (%ld) %s", i, r->parameter_longname ? r->parameter_longname->name : "", long(r->parameter_order),
         state);
}
}  // namespace

void param_hub_dump(param_hub *h) {
    HubTable *c = h && h->state ? h->state->cur() : nullptr;
    if (!c) return;
    post("==================Kiv List");
    for (size_t i = 0; i < c->params.size(); ++i) dump_line(long(i), c->params[i]);
    // A negative count means no index was ever built, so only the list is printed.
    if (c->count < 0) return;
    post("==================KiL Table");
    for (size_t i = 0; i < c->index.size(); ++i) {
        param_object *r = c->index[i];
        if (!r || object_isnogood(r))
            post("%ld: MISSING or NOGOOD!", long(i));
        else
            dump_line(long(i), r);
    }
}

// Takes the hub itself, a patcher, or an object inside one. Patchers are first led to their hub
// holder, since that is where the hub is kept.
void param_hub_dump_for(void *x) {
    param_hub *h = nullptr;
    if (x && object_classname_compare(x, psym().param_hub)) {
        h = static_cast<param_hub *>(x);
    } else if (x) {
        void *patcher = object_classname_compare(x, S("jpatcher")) ? x : obex_get(x, psym().hash_p);
        if (patcher && own_method(patcher, S("gethubholder"))) patcher = object_method(patcher, S("gethubholder"));
        h = static_cast<param_hub *>(obex_get(patcher, psym()._parameter_hub));
    }
    if (!h) {
        object_error_obtrusive(nullptr, "parameter: missing parameter hub.");
        return;
    }
    param_hub_dump(h);
}

}  // namespace kiv::params
