// Loading a parameter record into its hub holder's registry: a unique long
// name ("gain", "gain[1]", ...), what the hub kept for the record's box, the
// take-over of a placeholder left by a deleted object of the same name, and
// the first value. Also the placeholder a record becomes when its owner goes.
#include "kiv/scheduler.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "boxes/undo.h"
#include "kernel/services.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/scheduler.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"
#include "parameters/loader.h"
#include "patcher/model.h"

namespace kiv::params {
namespace {

symbol *S(const char *t) { return gensym(t); }

// Nested contexts count: a load that encloses the current event is found by walking outwards, so
// an object made by a script during a load still reads as loading.
bool loading_now() {
    for (eventcontext *e = eventcontext_get(); e; e = e->enclosing)
        if (e->kind == eventkind_loading) return true;
    return false;
}

// Gives null both for a null object and for a key that isn't there, so callers can test the result
// alone.
void *obex_get(void *x, symbol *key) {
    void *v = nullptr;
    if (!x || object_obex_lookup(x, key, &v) != KIV_ERR_NONE) return nullptr;
    return v;
}

// The holder's address makes the name, so each call for the same holder yields the same symbol.
// That symbol does double duty in param_loader: the registry is registered under it, and its thing
// field carries the reverse table.
symbol *registry_name(void *patcher) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "__parameter_%p", patcher);
    return gensym(buf);
}

// A patcher that answers gethubholder itself decides first. Otherwise the top patcher holds the
// hub, and a patcher without one holds its own.
void *hub_holder(void *patcher) {
    if (!patcher) return nullptr;
    if (own_method(patcher, S("gethubholder"))) return object_method(patcher, S("gethubholder"));
    void *top = services().patcher.jpatcher_get_toppatcher(patcher);
    return top ? top : patcher;
}

// The box path of the owner's box (its "#B": the object box that made it, or
// the owner itself when it is a box of its own), the key under which the hub
// keeps what the patcher file saved for it; empty without a box.
symbol *box_path(param_object *r) {
    void *box = r->owner ? obex_get(r->owner, psym().hash_b) : nullptr;
    if (!as_box(box)) return psym().empty;
    symbol *p = jbox_get_boxpath(static_cast<jbox *>(box));
    return p ? p : psym().empty;
}

// Reads a name out of a saved atom, whether it was kept as a symbol or as a string object. Numbers
// and other objects give the empty symbol, which callers treat as no name.
symbol *atom_name(const atom *a) {
    if (a->tag == atomtype_sym) return atom_getsym(a);
    if (a->tag == atomtype_obj && atom_getobj(a) && object_classname_compare(atom_getobj(a), S("string"))) {
        auto *t = static_cast<const char *>(object_method(atom_getobj(a), S("getptr")));
        return gensym(t ? t : "");
    }
    return psym().empty;
}

// Drops the record's old name from the registry (without freeing it).
void forget_old_name(hashtab *reg, hashtab *rev, param_object *r) {
    if (!rev) return;
    symbol *old = nullptr;
    // The reverse table is keyed by the record's own address, cast to a symbol pointer because the
    // table compares keys as pointers; the value is the name the record was last stored under. A
    // record that was never stored ends here.
    if (hashtab_lookupsym(rev, reinterpret_cast<symbol *>(r), &old) != KIV_ERR_NONE || !old) return;
    void *held = nullptr;
    // The name may have passed to another record since, so the registry entry goes only while it
    // still points at r. The reverse entry goes either way.
    if (reg && hashtab_lookup(reg, old, &held) == KIV_ERR_NONE && held == r) hashtab_chuckkey(reg, old);
    hashtab_chuckkey(rev, reinterpret_cast<symbol *>(r));
}

// Copies the atoms bit by bit, so an object inside an atom is shared and not cloned. An empty or
// null list gives null, and copy_settings then sets the count to 0 to match.
atom *copy_atoms(const atom *a, long n) {
    if (!a || n <= 0) return nullptr;
    auto *out = static_cast<atom *>(sysmem_newptr(long(sizeof(atom)) * n));
    std::memcpy(out, a, sizeof(atom) * size_t(n));
    return out;
}

// A placeholder's settings move to the record that takes its name.
void copy_settings(param_object *p, param_object *r) {
    r->parameter_order = p->parameter_order;
    r->parameter_longname = p->parameter_longname;
    r->parameter_shortname = p->parameter_shortname;
    r->parameter_index = p->parameter_index;
    r->parameter_automation_state = p->parameter_automation_state;
    r->parameter_dirty = p->parameter_dirty;
    r->parameter_assignment_text_midi = p->parameter_assignment_text_midi;
    r->parameter_assignment_text_key = p->parameter_assignment_text_key;
    r->parameter_assignment_text_macro = p->parameter_assignment_text_macro;
    r->parameter_learning_mode = p->parameter_learning_mode;
    r->parameter_mapping_index = p->parameter_mapping_index;
    r->parameter_fileref_path = p->parameter_fileref_path;
    r->parameter_fileref_displaypath = p->parameter_fileref_displaypath;
    r->parameter_fileref_displayname = p->parameter_fileref_displayname;
    r->in_abstraction = p->in_abstraction;
    r->parameter_type = p->parameter_type;
    r->parameter_type_enable = p->parameter_type_enable;
    r->parameter_mmin = p->parameter_mmin;
    r->parameter_mmax = p->parameter_mmax;
    // The arrays and objects from here on belong to the record. The old ones are freed before they
    // are replaced, and the new ones are copies or clones because param_loader frees the
    // placeholder at the end of the take-over.
    if (r->enum_values) sysmem_freeptr(r->enum_values);
    r->enum_values = copy_atoms(p->enum_values, p->enum_count);
    r->enum_count = r->enum_values ? p->enum_count : 0;
    if (r->enum_icons) sysmem_freeptr(r->enum_icons);
    r->enum_icons = copy_atoms(p->enum_icons, p->enum_icon_count);
    r->enum_icon_count = r->enum_icons ? p->enum_icon_count : 0;
    r->parameter_lmin = p->parameter_lmin;
    r->parameter_lmax = p->parameter_lmax;
    r->parameter_modmode = p->parameter_modmode;
    r->parameter_modmin = p->parameter_modmin;
    r->parameter_modmax = p->parameter_modmax;
    r->parameter_initial_enable = p->parameter_initial_enable;
    if (r->parameter_initial) object_free(r->parameter_initial);
    r->parameter_initial = p->parameter_initial ? object_clone(p->parameter_initial) : nullptr;
    r->parameter_unitstyle = p->parameter_unitstyle;
    r->parameter_exponent = p->parameter_exponent;
    r->parameter_steps = p->parameter_steps;
    r->parameter_speedlim = p->parameter_speedlim;
    r->parameter_defer = p->parameter_defer;
    r->parameter_units = p->parameter_units;
    r->parameter_info = p->parameter_info;
    r->parameter_annotation_name = p->parameter_annotation_name;
    r->parameter_invisible = p->parameter_invisible;
    if (r->stored_value) object_free(r->stored_value);
    r->stored_value = p->stored_value ? object_clone(p->stored_value) : nullptr;
    if (r->overrides) object_free(r->overrides);
    r->overrides = p->overrides ? dictionary_clone(p->overrides) : nullptr;
    r->loaded = 1;
    r->user_change = 1;
}

// Takes over placeholder p registered under name: it leaves both tables.
param_object *take_placeholder(hashtab *reg, hashtab *rev, param_object *r, param_object *p, symbol *name,
                               bool copy) {
    // The old name has to go first: afterwards r is stored under the placeholder's name, and an
    // entry left under the old one would still lead to r.
    forget_old_name(reg, rev, r);
    // Settings move only from a placeholder of kind 2, and not during a load. One of kind 3, left
    // by an editing step that makes the object again, hands over its name but not its settings.
    if (copy && p->parameter_bogus == 2 && !loading_now()) copy_settings(p, r);
    r->parameter_bogus = 0;
    if (reg) hashtab_chuckkey(reg, name);
    if (rev) hashtab_chuckkey(rev, reinterpret_cast<symbol *>(p));
    // With an empty table name, param_record_unregister does nothing for p, so freeing p later
    // can't disturb the tables. The caller still holds p and has to free it once the hub has moved
    // its data.
    p->table_name = psym().empty;
    if (r->owner) object_obex_storeflags(r->owner, psym()._parameter, r, 1);
    return p;
}

// Sends the attribute object along as the data of the message. A name without an attribute sends
// nothing.
void notify_attr(param_object *r, symbol *name) {
    if (void *attr = object_attr_get(r, name)) object_notify(r, psym().attr_modified, attr);
}

// Whether a transaction name holds the (translated) label of an editing
// step; compared without case, as labels are capitalised by position
// ("Paste Replace" holds "replace").
bool names_step(const char *name, const char *key) {
    // Without an open transaction there is no name, and that matches no step.
    if (!name || !*name) return false;
    const char *label = nullptr;
    kivelements_getlabel(S("transactions"), S(key), &label);
    // The key itself stands in when no translated label exists, so the comparison still works
    // without a translation table.
    std::string want = label && *label ? label : key, have = name;
    // The cast to unsigned char matters for translated labels: tolower is undefined for negative
    // values, which a plain char can hold for bytes above 127.
    for (char &ch : want) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    for (char &ch : have) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return have.find(want) != std::string::npos;
}

// The kind of placeholder an owner leaves: 3 when an editing step deletes it
// to make it again (replace, prototype, encapsulation), else 2.
int placeholder_kind(void *owner) {
    // The owner is still needed here to find its patcher, so param_owner_gone asks for the kind
    // before it clears the owner. Without a patcher the answer is the plain kind, 2.
    void *patcher = owner ? obex_get(owner, psym().hash_p) : nullptr;
    if (!patcher) return 2;
    const char *open = jpatchercontroller_opentransactionname(jpatcher_get_controller(patcher));
    if (names_step(open, "replace") || names_step(open, "Prototype") || names_step(open, "Encapsulate")) return 3;
    // De-encapsulating is looked for one level up, in the transaction of the parent patcher, not
    // in that of the owner's own patcher.
    void *parent = jpatcher_get_parentpatcher(patcher);
    if (parent && names_step(jpatchercontroller_opentransactionname(jpatcher_get_controller(parent)), "De-encapsulate"))
        return 3;
    return 2;
}

// Whether a patcher from the owner's own up to (not including) the hub
// holder was read from a file of its own.
bool inside_abstraction(void *owner, void *holder) {
    void *p = owner ? obex_get(owner, psym().hash_p) : nullptr;
    // The count stops the walk after 256 levels, so a chain of parents that never meets the holder
    // or ends can't loop for ever.
    for (int depth = 0; p && p != holder && depth < 256; ++depth) {
        symbol *path = jpatcher_get_filepath(p);
        if (path && path != psym().empty) return true;
        p = jpatcher_get_parentpatcher(p);
    }
    return false;
}

// The class is checked before the cast because a registry entry is an untyped pointer. Both kinds,
// 2 and 3, count as placeholders.
bool is_placeholder(void *v) {
    return v && object_classname_compare(v, psym().param_object) &&
           static_cast<param_object *>(v)->parameter_bogus >= 2;
}

}  // namespace

// Runs in a fixed order: find the holder, settle the names, enter both tables, let the hub move
// its data from a placeholder to r, apply overrides, set the first value, then notify. Listeners
// are told of a new name last, when the tables and the value already agree with it.
void param_loader(param_object *r) {
    const ParamSyms &s = psym();
    void *patcher = r->owner ? obex_get(r->owner, s.hash_p) : nullptr;
    void *holder = hub_holder(patcher);
    // A record without an owner in a patcher has no holder and stays unregistered.
    if (!holder) return;
    if (r->table_name == s.empty || !r->table_name) r->table_name = registry_name(holder);
    // A placeholder that was never loaded gets a table name above but goes no further.
    if (r->parameter_bogus != 0 && !r->loaded) return;
    // The attachment follows the holder: a first load or a move to another holder swaps it, then
    // goes through the whole registration again. A loaded record whose holder is unchanged leaves
    // below, so repeated calls cost little.
    if (holder != r->patcher) {
        if (r->patcher) object_detach_byptr(r, r->patcher);
        object_attach_byptr_register(r, holder, s.nobox);
        r->patcher = holder;
    } else if (r->loaded) {
        return;
    }
    param_hub *hub = param_hub_getforpatcher(holder, true);
    if (!hub) cpost("missing phub in loadfn\n");
    if (hub) {
        void *sched = object_method(hub, S("getscheduler"));
        // The speed limiter is tied to the hub's scheduler, so the old one is freed and a new one
        // is made for this hub.
        record_speedlim_free(r);
        record_speedlim_init(r, static_cast<::scheduler *>(sched));
    }
    // Named again because the table name set earlier may still be that of a former holder.
    r->table_name = registry_name(holder);
    auto *reg = static_cast<hashtab *>(object_findregistered(S("\"parameter\""), r->table_name));
    auto *rev = static_cast<hashtab *>(r->table_name->thing);
    // A missing table is reported but doesn't stop the load. The uses below test each table, so
    // the record still gets its names and its value.
    if (!reg) cpost("missing htab in loadfn\n");
    if (!rev) cpost("missing rtab in loadfn\n");

    symbol *L = r->parameter_longname ? r->parameter_longname : s.empty;
    symbol *Sn = r->parameter_shortname ? r->parameter_shortname : s.empty;
    // Stays -1 unless the hub kept an order, and a negative order leaves the record's own in place
    // further down.
    long O = -1;
    void *value = nullptr;
    dictionary *overrides = nullptr;
    if (hub) {
        // The hub's array holds the long name, the short name, the order and the value object, in
        // that order, with a dictionary of overrides as a possible extra last atom. A shorter
        // array fills as many of these as it has.
        auto *cached = static_cast<atomarray *>(object_method(hub, S("getcachedvalsforboxpath"), box_path(r), &overrides));
        if (cached) {
            long n = 0;
            atom *a = nullptr;
            atomarray_getatoms(cached, &n, &a);
            // The dictionary is cut off before the others are read by position. Five atoms ending
            // in a dictionary become 4, so the fourth is the value; four ending in one become 3,
            // and there is no value.
            if (!overrides && n > 0 && a[n - 1].tag == atomtype_obj && atom_getobj(&a[n - 1]) &&
                object_classname_compare(atom_getobj(&a[n - 1]), S("dictionary"))) {
                overrides = dictionary_clone(static_cast<dictionary *>(atom_getobj(&a[n - 1])));
                --n;
            }
            // The value is cloned because the array that holds it is freed a few lines below. From
            // here on it belongs to this function.
            if (n == 4 && a[3].tag == atomtype_obj && atom_getobj(&a[3])) value = object_clone(atom_getobj(&a[3]));
            if (n >= 3 && n <= 4) O = long(atom_getlong(&a[2]));
            if (n >= 2 && n <= 4) Sn = atom_name(&a[1]);
            if (n >= 1) L = atom_name(&a[0]);
            object_free(cached);
        }
    }
    bool long_changed = false, short_changed = false;
    // Registered before under another name: a rename.
    symbol *was = nullptr;
    // The reverse table tells what the record was registered as, even when its attribute has
    // already been given the new name.
    if (rev && hashtab_lookupsym(rev, reinterpret_cast<symbol *>(r), &was) == KIV_ERR_NONE && was && was != L)
        long_changed = true;
    // A record without a long name takes the box's scripting name, or failing that the owner's
    // class name. A name kept by the hub still goes before both, since L is replaced only when
    // empty.
    if (r->parameter_longname == s.empty || !r->parameter_longname) {
        void *box = r->owner ? obex_get(r->owner, s.hash_b) : nullptr;
        symbol *name = box ? jbox_get_varname(box) : nullptr;
        if (!name || name == s.empty) {
            char buf[300];
            std::snprintf(buf, sizeof buf, "%s", r->owner ? object_classname(r->owner)->name : "parameter");
            name = gensym(buf);
        }
        if (L == s.empty) L = name;
        r->parameter_longname = L;
        long_changed = true;
    }

    param_object *substitute = nullptr;
    void *held = nullptr;
    bool done = false;
    if (reg && hashtab_lookup(reg, L, &held) == KIV_ERR_NONE && held) {
        // The record is already registered under this name. What the hub handed over is released
        // below and nothing else changes.
        if (held == r) {
            r->loaded = 1;
            done = true;
        } else if (is_placeholder(held)) {
            substitute = take_placeholder(reg, rev, r, static_cast<param_object *>(held), L, true);
        } else {
            // L is taken: the first free number from the base name.
            std::string base(L->name, std::min<size_t>(std::strlen(L->name), 255));
            // Cutting at the bracket keeps numbers from piling up: a second "gain[1]" is tried as
            // "gain[2]", not as "gain[1][1]".
            base = base.substr(0, base.find('['));
            // Halves the interval between numbers known to be taken and numbers known to be free.
            // With 3 entries the range is 1 to 4 and the first try is 3. If 3 and 2 are free and 1
            // is taken, the tries are 3, 2, 1 and 2 again, and the name ends in [2].
            long low = 1, high = std::max(2L, hashtab_getsize(reg) + 1);
            long k = long((low + high) * 0.5 + 0.5);
            for (;;) {
                char buf[300];
                std::snprintf(buf, sizeof buf, "%s[%ld]", base.c_str(), k);
                symbol *cand = gensym(buf);
                void *h = nullptr;
                // A free number is kept as the best so far, and the search goes on below it. It is
                // over once nothing lower is left to try.
                if (hashtab_lookup(reg, cand, &h) != KIV_ERR_NONE || !h) {
                    L = cand;
                    high = k - 1;
                    if (low > high) break;
                    k = long((low + high) * 0.5 + 0.5);
                    continue;
                }
                // The record already owns a numbered form of the name and keeps that number
                // instead of taking another.
                if (h == r) {
                    if (cand != r->parameter_longname) {
                        r->parameter_longname = cand;
                        notify_attr(r, s.parameter_longname);
                    }
                    r->loaded = 1;
                    return;
                }
                // A placeholder met under a numbered name gives up the name alone. Its settings
                // stay behind, as it was reached by counting and not by the name asked for.
                if (is_placeholder(h)) {
                    L = cand;
                    substitute = take_placeholder(reg, rev, r, static_cast<param_object *>(h), cand, false);
                    break;
                }
                // The upper bound was only a guess from the size of the table, so it moves up when
                // the taken numbers reach it.
                if (low >= high) high = low + 1;
                low = k + 1;
                k = long((low + high) * 0.5 + 0.5);
            }
        }
    }
    if (done) {
        if (value) object_free(value);
        if (overrides) object_free(overrides);
        return;
    }
    // take_placeholder has already dropped the old name when there is a substitute.
    if (!substitute) forget_old_name(reg, rev, r);
    if (L != r->parameter_longname) {
        void *old = nullptr;
        // Keeps the name from before the change until the end, where the rename message needs it.
        // If one is already waiting, it stays as it is, and its registry entry is dropped if it
        // still leads to this record.
        if (object_obex_lookup(r, S("old_longname"), &old) != KIV_ERR_NONE) {
            object_obex_storeflags(r, S("old_longname"), r->parameter_longname, 1);
        } else if (old && old != s.empty) {
            void *h = nullptr;
            if (reg && hashtab_lookup(reg, static_cast<symbol *>(old), &h) == KIV_ERR_NONE && h == r) {
                hashtab_chuckkey(reg, static_cast<symbol *>(old));
                if (rev) hashtab_chuckkey(rev, reinterpret_cast<symbol *>(r));
            }
        }
        r->parameter_longname = L;
        long_changed = true;
    }
    if (Sn != r->parameter_shortname) {
        r->parameter_shortname = Sn;
        short_changed = true;
    }
    // The short name is never left empty: it falls back to the long name, which is final by now.
    if (r->parameter_shortname == s.empty || !r->parameter_shortname) {
        r->parameter_shortname = r->parameter_longname;
        short_changed = true;
    }
    if (O >= 0 && O != r->parameter_order) r->parameter_order = int32_t(O);
    r->in_abstraction = inside_abstraction(r->owner, holder) ? 1 : 0;

    // Both tables are written together, name to record and record to name. forget_old_name and
    // param_record_unregister rely on the pair to find what to remove.
    if (reg) hashtab_store(reg, r->parameter_longname, r);
    if (rev) hashtab_storesym(rev, reinterpret_cast<symbol *>(r), r->parameter_longname);
    // Has to come while the placeholder is still alive, since the hub is given both records.
    if (substitute && hub) object_method(hub, S("substitute_curdata"), substitute, r);

    if (overrides) {
        long n = 0;
        symbol **keys = nullptr;
        dictionary_getkeys_ordered(overrides, &n, &keys);
        for (long i = 0; i < n; ++i) {
            // The names and the order were settled above. Setting them again from the dictionary
            // could replace the unique name that was just registered.
            if (keys[i] == s.parameter_longname || keys[i] == S("parameter_shortname") ||
                keys[i] == S("parameter_order"))
                continue;
            long m = 0;
            atom *a = nullptr;
            if (dictionary_getatoms(overrides, keys[i], &m, &a) == KIV_ERR_NONE && r->owner)
                object_attr_setvalueof(r->owner, keys[i], m, a);
        }
        if (keys) sysmem_freeptr(keys);
        if (r->overrides) object_free(r->overrides);
        // The record takes ownership of the dictionary, so it isn't freed here.
        r->overrides = overrides;
    }
    r->loaded = 1;
    // Types below 3 bring the current value onto their steps. Type 0 keeps what quantise returns,
    // while 1 and 2 are rounded to a whole number as well.
    if (r->parameter_type < 3) {
        double q = quantise(r, r->parameter_liveval);
        r->parameter_liveval = r->parameter_type == 0 ? q : round_half_away(q);
    }
    // Pairs with phase_leave below. The value has to be set between the two, so a return added in
    // between would leave the phase open.
    phase_enter(r, 0, true);
    // A value kept by the hub goes before the initial value. Either one is set through the owner's
    // value attribute, so that the owner itself takes it on and not just the record.
    if (value) {
        long n = 0;
        atom *a = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(value), &n, &a);
        if (n > 0 && r->owner) object_attr_setvalueof(r->owner, s.valueof, n, a);
        // The initial value is left out where object_parameter_is_in_kivtilde holds. Where
        // object_parameter_is_in_Live holds, it is used only for a parameter that isn't automated,
        // and then only once the hub has gathered or when the parameter's invisible setting is 2.
        object_free(value);
    } else if (r->parameter_initial && r->parameter_initial_enable && r->owner &&
               !object_parameter_is_in_kivtilde(r->owner) &&
               (!object_parameter_is_in_Live(r->owner) ||
                (!object_parameter_is_automated(r->owner) &&
                 ((hub && object_method(hub, S("has_gathered"))) || r->parameter_invisible == 2)))) {
        long n = 0;
        atom *a = nullptr;
        atomarray_getatoms(static_cast<atomarray *>(r->parameter_initial), &n, &a);
        if (n > 0) object_attr_setvalueof(r->owner, s.valueof, n, a);
    }
    phase_leave();
    // Copied after the first value is set, so that the automation value starts out equal to it.
    r->parameter_automation_value = r->parameter_liveval;
    // The placeholder has left both tables and the hub has seen it, so nothing here needs it any
    // more.
    if (substitute) object_free(substitute);
    // The host keeps the automation state of an indexed parameter.
    if (r->owner && r->parameter_index >= 0)
        if (void *host = plugdevice_of(r->owner))
            r->parameter_automation_state = int32_t(hub_host_parameter_state(host, r->parameter_index));
    if (long_changed) {
        notify_attr(r, s.parameter_longname);
        void *old = nullptr;
        // The stored name is removed before the message goes out, so a listener that causes
        // another load finds no stale old name. An empty old name means there was none before, and
        // no rename is sent.
        if (object_obex_lookup(r, S("old_longname"), &old) == KIV_ERR_NONE) {
            object_obex_chuck(r, S("old_longname"));
            if (old && old != s.empty) object_notify(r, S("rename"), old);
        }
    }
    if (short_changed) notify_attr(r, S("parameter_shortname"));
}

// Leaves the registry alone on purpose: the record stays under its long name, and that is how
// param_loader finds it when an object with the same name is made.
void param_owner_gone(param_object *r) {
    void *owner = r->owner;
    if (owner) object_detach_byptr(r, owner);
    // Without a holder the record was never entered in a registry, so there is no name to keep and
    // no placeholder to make.
    if (!r->patcher) {
        r->owner = nullptr;
        return;
    }
    object_detach_byptr(r, r->patcher);
    r->patcher = nullptr;
    int kind = 2;
    if (owner) {
        // The path is read through the owner, so it has to be fetched before the owner is cleared.
        symbol *path = box_path(r);
        kind = placeholder_kind(owner);
        long n = 0;
        atom *a = nullptr;
        if (r->deleted_value) sysmem_freeptr(r->deleted_value);
        r->deleted_value = nullptr;
        r->deleted_count = 0;
        // The last chance to read the value, as the owner is let go right after.
        if (object_attr_getvalueof(owner, psym().valueof, &n, &a) == KIV_ERR_NONE && n > 0) {
            for (long i = 0; i < n; ++i)
                if (a[i].tag == atomtype_obj) {
                    // The kept atoms must not point at objects that may go with the owner. A
                    // dictionary is cloned, a string object becomes a symbol with its text, and
                    // another kind of object becomes the empty symbol.
                    void *o = atom_getobj(&a[i]);
                    if (o && object_classname_compare(o, S("dictionary")))
                        atom_setobj(&a[i], dictionary_clone(static_cast<dictionary *>(o)));
                    else
                        atom_setsym(&a[i], atom_name(&a[i]));
                }
            // The array passes to the record, which frees it when it stores the next one. If the
            // value couldn't be read or was empty, the array is freed here.
            r->deleted_value = a;
            r->deleted_count = int32_t(n);
        } else if (a) {
            sysmem_freeptr(a);
        }
        r->deleted_boxpath = path;
        r->owner = nullptr;
    }
    // These were looked up through the old owner. Clearing the known flags along with the pointers
    // makes the next use look them up afresh.
    r->hub = r->host = r->valueof_attr = nullptr;
    r->hub_known = r->host_known = r->valueof_known = 0;
    r->parameter_bogus = kind;
    // Its clients (the mappings among them) learn that it stands in for a gone owner.
    notify_attr(r, S("parameter_bogus"));
}

// The table name is emptied at the end, which makes a second call harmless.
void param_record_unregister(param_object *r) {
    if (!r->table_name || r->table_name == psym().empty) return;
    auto *reg = static_cast<hashtab *>(object_findregistered(S("\"parameter\""), r->table_name));
    auto *rev = static_cast<hashtab *>(r->table_name->thing);
    void *held = nullptr;
    // Another record may hold the name by now, and its entry has to stay. The reverse entry is
    // keyed by this record and can go without a check.
    if (reg && r->parameter_longname && hashtab_lookup(reg, r->parameter_longname, &held) == KIV_ERR_NONE &&
        held == r)
        hashtab_chuckkey(reg, r->parameter_longname);
    if (rev) hashtab_chuckkey(rev, reinterpret_cast<symbol *>(r));
    r->table_name = psym().empty;
}

}  // namespace kiv::params
