// The parameter record class "param_object": its fields and defaults, its
// attribute table and messages, the table of parameter info codes and the
// start-up registration of the parameter classes.
#include "parameters/paramobject.h"
#include "kernel/class_internal.h"
#include "parameters/paramwindow.h"
#include "parameters/mappingswindow.h"
#include "parameters/bankswindow.h"
#include "parameters/hub.h"
#include "parameters/loader.h"
#include "kiv/eventcontext.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>
#include <cstring>
#include <mutex>

#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/post.h"
#include "kiv/obex.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/registration.h"
#include "kiv/sysmem.h"
#include "kiv/typedvalue.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

// Defines the record that holds a parameter's settings and value for an owner object. Attribute
// setters clamp what they receive, store it in the record, and where the value or its limits are
// affected write the value to the owner again through rewrite(). set_type is the centre of this:
// it recomputes limits, disables settings that don't suit the type and refits the range. m_notify
// carries changes the other way, from owner, patcher and hub into the record.
// param_object_initclass has to run first, since record_new returns null until g_class is set.
class_record *g_class = nullptr;

// ---- info codes ---------------------------------------------------------------------------

// Code -> attribute name; code 19 is unassigned, codes 40..42 are computed
// by object_parameter_getinfo only.
const char *const info_names[] = {
    "parameter_maxval", "parameter_type", "parameter_type_enable", "parameter_order",
    "parameter_longname", "parameter_shortname", "parameter_mmin", "parameter_mmax",
    "parameter_enum", "parameter_modmode", "parameter_modmin", "parameter_modmax",
    "parameter_initial_enable", "parameter_initial", "parameter_initial_editable", "parameter_unitstyle",
    "parameter_exponent", "parameter_steps", "parameter_speedlim", "",
    "parameter_units", "parameter_info", "parameter_focus", "parameter_invisible",
    "parameter_automation_value", "parameter_automation_state", "parameter_modulation_value", "parameter_dirty",
    "parameter_assignment_text_midi", "parameter_assignment_text_key", "parameter_assignment_text_macro",
    "parameter_learning_mode", "parameter_fileref_path", "parameter_fileref_displaypath",
    "parameter_fileref_displayname", "devicestatechanged", "parameter_defer", "parameter_mapping_index",
    "parameter_noblobcache", "parameter_range",
};
constexpr long info_count = long(sizeof info_names / sizeof info_names[0]);
// Filled by info_table_build. The lookups further down take a null first entry as the sign that
// the table isn't built yet.
symbol *g_info_syms[info_count];

// Interning the names once lets parameter_info_namecode compare pointers instead of text.
void info_table_build() {
    for (long i = 0; i < info_count; ++i) g_info_syms[i] = gensym(info_names[i]);
}

// ---- construction -----------------------------------------------------------------------------

param_object *record_new(void *owner) {
    // No class yet means no record, so callers have to expect null.
    if (!g_class) return nullptr;
    auto *x = static_cast<param_object *>(object_alloc(g_class));
    if (!x) return nullptr;
    const ParamSyms &s = psym();
    x->owner = owner;
    x->parameter_type_enable = 1;
    // -1 marks a record that has no index yet, as 0 would be a usable one.
    x->parameter_index = -1;
    x->parameter_longname = x->parameter_shortname = s.empty;
    // The default upper bound is 127, set alike for the plain maximum, the limit and the
    // modulation maximum.
    x->parameter_mmax = 127;
    atom_setlong(&x->maxval_atom, 0);
    x->parameter_lmax = 127;
    x->parameter_modmax = 127;
    x->parameter_unitstyle = PARAM_UNIT_NATIVE;
    x->parameter_exponent = 1;
    x->parameter_speedlim = 1;
    x->parameter_units = x->parameter_info = s.empty;
    x->table_name = s.empty;
    x->parameter_annotation_name = s.empty;
    x->parameter_assignment_text_midi = x->parameter_assignment_text_key = s.empty;
    x->parameter_assignment_text_macro = s.empty;
    x->parameter_fileref_path = x->parameter_fileref_displaypath = s.empty;
    x->parameter_fileref_displayname = s.empty;
    x->user_change = 1;
    // Starts as restored, so hub_restoring answers false and changes from the owner are taken in.
    x->restored = 1;
    critical_new(&x->lock);
    if (owner) {
        void *patcher = nullptr;
        // The patcher is looked up under "#P" in the owner. Without an owner or a patcher the
        // record stays unattached and no loadbang_parameter message reaches it from there.
        if (object_obex_lookup(owner, s.hash_p, &patcher) == KIV_ERR_NONE && patcher) {
            x->patcher = patcher;
            // The patcher's loadbang sequence loads the record.
            object_attach_byptr_register(x, patcher, s.nobox);
        }
    }
    return x;
}

// Unregisters while the record's fields are still intact, then releases what it owns. The pointers
// are cleared afterwards.
void record_free(param_object *x) {
    param_record_unregister(x);
    // The patcher field is null when the patcher went first, because m_notify clears it; so a
    // patcher that is gone isn't detached from.
    if (x->patcher) object_detach_byptr(x, x->patcher);
    x->patcher = nullptr;
    if (x->enum_values) sysmem_freeptr(x->enum_values);
    if (x->enum_icons) sysmem_freeptr(x->enum_icons);
    if (x->deleted_value) sysmem_freeptr(x->deleted_value);
    if (x->stored_value) object_free(x->stored_value);
    if (x->parameter_initial) object_free(x->parameter_initial);
    if (x->overrides) object_free(x->overrides);
    record_speedlim_free(x);
    if (x->gesture_qelem) qelem_free(x->gesture_qelem);
    x->gesture_qelem = nullptr;
    if (x->lock) critical_free(x->lock);
    x->enum_values = x->enum_icons = x->deleted_value = nullptr;
    x->stored_value = x->parameter_initial = nullptr;
    x->overrides = nullptr;
}

// ---- messages ---------------------------------------------------------------------------------

bool loading_now() {
    // Walks outward through the enclosing contexts, so an action nested inside a load counts as
    // loading too.
    for (eventcontext *e = eventcontext_get(); e; e = e->enclosing)
        if (e->kind == eventkind_loading) return true;
    return false;
}

// The hub is applying a restored table (its "restoring" state).
bool hub_restoring(param_object *x) { return x->hub && !x->restored; }

// Sorts notifications by message and sender. The "free" message is handled first, for whichever
// object sends it; after that come the patcher's load message and finally the messages of the
// owner.
void m_notify(param_object *x, symbol *, symbol *msg, void *sender, void *data) {
    const ParamSyms &s = psym();
    if (msg == s.free) {
        if (sender == x->owner) {
            // The owner goes: a loaded record stays in the registry as the
            // placeholder of its name until a new record takes it over.
            if (x->loaded && x->table_name && x->table_name != s.empty) {
                param_owner_gone(x);
                return;
            }
            // A record that isn't loaded or has no name needs no placeholder. It drops the owner
            // and the cached "valueof" attribute, which belonged to that owner.
            x->owner = nullptr;
            x->valueof_attr = nullptr;
            x->valueof_known = 0;
            return;
        }
        if (sender == x->patcher) x->patcher = nullptr;
        if (sender == x->hub) {
            x->hub = nullptr;
            x->hub_known = 0;
        }
        object_detach_byptr(x, sender);
        return;
    }
    if (msg == gensym("loadbang_parameter") && sender == x->patcher) {
        param_loader(x);
        return;
    }
    // From here on x->owner is known to be non-null and to be the sender.
    if (sender != x->owner || !x->owner) return;
    if (msg == s.attr_modified && data) {
        auto *name = static_cast<symbol *>(object_method(data, gensym("getname")));
        if (!name) return;
        // With linked names a new varname on the owner becomes the long name too. The copy is left
        // out while setting_varname is set.
        if (name == gensym("varname") && x->parameter_linknames && !x->setting_varname) {
            if (void *valueof = object_attr_get(x->owner, s.valueof))
                object_attr_setsym(valueof, s.parameter_longname, object_attr_getsym(x->owner, gensym("varname")));
        }
        // In an abstraction, a changed proxy setting of a loaded record is noted as an override.
        // The 11 characters compared are the whole of "_parameter_".
        if (x->loaded && x->in_abstraction && std::strncmp(name->name, "_parameter_", 11) == 0) {
            if (!x->overrides) x->overrides = dictionary_new();
            long n = 0;
            atom *a = nullptr;
            if (x->overrides && object_attr_getvalueof(x->owner, name, &n, &a) == KIV_ERR_NONE) {
                // Skipping the first character turns "_parameter_range" into "parameter_range".
                symbol *key = gensym(name->name + 1);
                // The old entry is removed first so that the key holds just the latest value.
                dictionary_deleteentry(x->overrides, key);
                dictionary_appendatoms_flags(x->overrides, key, n, a, 0x2000);
            }
            if (a) sysmem_freeptr(a);
        }
        if (void *mm = object_attr_get(x->owner, gensym("##parameter_minmax##"))) {
            // The minmax attribute can name another attribute of the owner in override_watch. When
            // that one changes, the limits are read again and sent on as info code 39, which is
            // "parameter_range" in the table above.
            symbol *watch = object_attr_get(mm, gensym("override_watch")) ? object_attr_getsym(mm, gensym("override_watch"))
                                                                          : nullptr;
            long n = 0;
            atom *a = nullptr;
            if (watch && watch == name &&
                object_attr_getvalueof(x->owner, gensym("##parameter_minmax##"), &n, &a) == KIV_ERR_NONE)
                object_parameter_setinfo(x->owner, 39, n, a);
            // The pointer went in as null, so any atoms it holds now were allocated for this call
            // and are released here.
            if (a) sysmem_freeptr(a);
        }
        return;
    }
    // While the hub restores a table the owner's changes come from that restore, so they aren't
    // reported as changes of the owner.
    if ((msg == gensym("modified") || msg == gensym("setvalueof")) && !hub_restoring(x)) record_owner_changed(x);
}

// Passed on to the record's observers, but just when at least one automation client has registered
// through parameter_autoclient_add.
void m_param_automate(param_object *x, void *data) {
    if (x->autoclient_count) object_notify(x, psym().param_automate, data);
}

void m_param_modulate(param_object *x, void *data) {
    if (x->autoclient_count) object_notify(x, psym().param_modulate, data);
}

void m_autoclient_add(param_object *x) { ++x->autoclient_count; }
void m_autoclient_remove(param_object *x) {
    // A surplus remove leaves the count at 0; a negative count would pass the non-zero tests
    // above.
    if (x->autoclient_count > 0) --x->autoclient_count;
}

// ---- attribute accessors ------------------------------------------------------------------------

symbol *attr_name(void *attr) { return static_cast<symbol *>(object_method(attr, gensym("getname"))); }

// Hands out count atoms in the attribute getter convention.
kiv_err give(long *count, atom **atoms, long n) {
    // The caller either brings a buffer, with its size in count, or leaves the pointer null and
    // gets a new one that it must free. A buffer that is too small is left alone and replaced by a
    // new one in the pointer.
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    if (*count >= n && *atoms) {
        *count = n;
        return KIV_ERR_NONE;
    }
    *atoms = static_cast<atom *>(sysmem_newptrclear(std::max(1L, n) * long(sizeof(atom))));
    if (!*atoms) {
        *count = 0;
        // At least one atom is allocated even for an empty list, so a null pointer here means lack
        // of memory and not "no items".
        return KIV_ERR_OUT_OF_MEMORY;
    }
    *count = n;
    return KIV_ERR_NONE;
}

// Writes the value only after give() has succeeded, since the pointer isn't usable otherwise.
// give_long and give_list follow the same order.
kiv_err give_float(long *count, atom **atoms, double v) {
    kiv_err r = give(count, atoms, 1);
    if (r == KIV_ERR_NONE) atom_setfloat(*atoms, v);
    return r;
}

kiv_err give_long(long *count, atom **atoms, int64_t v) {
    kiv_err r = give(count, atoms, 1);
    if (r == KIV_ERR_NONE) atom_setlong(*atoms, v);
    return r;
}

kiv_err give_list(long *count, atom **atoms, const atom *src, long n) {
    kiv_err r = give(count, atoms, n);
    if (r == KIV_ERR_NONE && n > 0) std::memcpy(*atoms, src, size_t(n) * sizeof(atom));
    return r;
}

// An enumeration runs over its item positions, not over the stored bounds: with three items the
// minimum reads 0 and get_mmax reads 2.
kiv_err get_mmin(param_object *x, void *, long *count, atom **atoms) {
    if (x->parameter_type == PARAM_TYPE_ENUM) return give_long(count, atoms, 0);
    return give_float(count, atoms, x->parameter_mmin);
}

kiv_err get_mmax(param_object *x, void *, long *count, atom **atoms) {
    if (x->parameter_type == PARAM_TYPE_ENUM) return give_long(count, atoms, x->enum_count - 1);
    return give_float(count, atoms, x->parameter_mmax);
}

kiv_err get_enum(param_object *x, void *, long *count, atom **atoms) {
    return give_list(count, atoms, x->enum_values, x->enum_count);
}

kiv_err get_enum_icons(param_object *x, void *, long *count, atom **atoms) {
    return give_list(count, atoms, x->enum_icons, x->enum_icon_count);
}

kiv_err get_liveval(param_object *x, void *, long *count, atom **atoms) {
    return give_float(count, atoms, x->parameter_liveval);
}

// Filters on reading as set_modmode does on writing, because the type may have changed since the
// mode was stored: mode 2 set on a float parameter reads as 0 once the type is integer.
kiv_err get_modmode(param_object *x, void *, long *count, atom **atoms) {
    int32_t m = x->parameter_modmode;
    if (x->parameter_type == PARAM_TYPE_INT && m != 0 && m != 4) m = 0;
    if (x->parameter_type > PARAM_TYPE_INT) m = 0;
    return give_long(count, atoms, m);
}

kiv_err get_modrange(param_object *x, void *, long *count, atom **atoms) {
    kiv_err r = give(count, atoms, 2);
    if (r != KIV_ERR_NONE) return r;
    atom_setfloat(*atoms, x->parameter_modmin);
    atom_setfloat(*atoms + 1, x->parameter_modmax);
    return r;
}

kiv_err get_initial(param_object *x, void *, long *count, atom **atoms) {
    long n = 0;
    atom *src = nullptr;
    // Without an initial value n stays 0 and the result is an empty list, not an error.
    if (x->parameter_initial) atomarray_getatoms(static_cast<atomarray *>(x->parameter_initial), &n, &src);
    return give_list(count, atoms, src, n);
}

// Types beyond the enumeration can't be fully visible: a stored 0 or 1 reads as 1, and 2 stays 2.
kiv_err get_invisible(param_object *x, void *, long *count, atom **atoms) {
    int v = x->parameter_invisible;
    if (x->parameter_type > PARAM_TYPE_ENUM) v = v < 2 ? 1 : 2;
    return give_long(count, atoms, v);
}

// The answer depends on the type: the item names for an enumeration, two numbers for float and
// integer, and an error with a count of 0 for the rest.
kiv_err get_range(param_object *x, void *, long *count, atom **atoms) {
    switch (x->parameter_type) {
    case PARAM_TYPE_ENUM: return give_list(count, atoms, x->enum_values, x->enum_count);
    case PARAM_TYPE_FLOAT:
    case PARAM_TYPE_INT: {
        double lo = x->parameter_mmin, hi = x->parameter_mmax;
        double mm[2];
        // Limits supplied by the owner win over the stored bounds, provided exactly two values
        // come back.
        if (x->owner && object_attr_get(x->owner, gensym("##parameter_minmax##")) &&
            object_attr_getdouble_array(x->owner, gensym("##parameter_minmax##"), 2, mm) == 2) {
            lo = mm[0];
            hi = mm[1];
        }
        kiv_err r = give(count, atoms, 2);
        if (r != KIV_ERR_NONE) return r;
        if (x->parameter_type == PARAM_TYPE_FLOAT) {
            atom_setfloat(*atoms, lo);
            atom_setfloat(*atoms + 1, hi);
        } else {
            // The conversion cuts toward zero, so a bound of 10.7 is reported as 10 and -0.5 as 0.
            atom_setlong(*atoms, int64_t(lo));
            atom_setlong(*atoms + 1, int64_t(hi));
        }
        return r;
    }
    default:
        if (count) *count = 0;
        return KIV_ERR_GENERIC;
    }
}

// The value through the owner's "valueof"; nothing without an owner.
kiv_err get_maxval(param_object *x, void *, long *count, atom **atoms) {
    // The record doesn't answer from its own maxval_atom; the owner's "valueof" is the source for
    // reading and the target for writing.
    if (!x->owner) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(x->owner, psym().valueof, count, atoms);
}

kiv_err set_maxval(param_object *x, void *, long count, atom *atoms) {
    if (!x->owner) return KIV_ERR_GENERIC;
    return object_attr_setvalueof(x->owner, psym().valueof, count, atoms);
}

// The scripting name and the editable flag live on the owner's "valueof".
kiv_err get_forward(param_object *x, void *attr, long *count, atom **atoms) {
    if (!x->owner) return KIV_ERR_GENERIC;
    void *valueof = object_attr_get(x->owner, psym().valueof);
    if (!valueof) return KIV_ERR_GENERIC;
    // The attribute passes on its own name, so this one getter serves both parameter_scriptname
    // and parameter_initial_editable.
    return object_attr_getvalueof(valueof, attr_name(attr), count, atoms);
}

kiv_err set_forward(param_object *x, void *attr, long count, atom *atoms) {
    if (!x->owner) return KIV_ERR_GENERIC;
    void *valueof = object_attr_get(x->owner, psym().valueof);
    if (!valueof) return KIV_ERR_GENERIC;
    return object_attr_setvalueof(valueof, attr_name(attr), count, atoms);
}

// Asks the device that hosts the owner. Without an owner, a device or a method of that name the
// mode is 0. The call also fills in a colour, which isn't used here.
kiv_err get_learning_mode(param_object *x, void *, long *count, atom **atoms) {
    long mode = 0;
    void *host = x->owner ? plugdevice_of(x->owner) : nullptr;
    if (host) {
        if (method fn = own_method(host, gensym("getlearningcolor"))) {
            double colour[4] = {0, 0, 0, 0};
            reinterpret_cast<void (*)(void *, double *, long *)>(fn)(host, colour, &mode);
        }
    }
    return give_long(count, atoms, mode);
}

kiv_err get_mapping_index(param_object *x, void *, long *count, atom **atoms) {
    return give_long(count, atoms, x->parameter_mapping_index);
}


// ---- keeping the owner in step ------------------------------------------------------------------

// Writes the held value into the owner again and tells the hub.
void rewrite(param_object *x) {
    // Before loading there is no registered value to push, so the setters can call this at any
    // time.
    if (!x->owner || !x->loaded) return;
    record_write(x, x->parameter_liveval);
    // While the record is in the middle of a write of its own, the hub isn't told from here.
    if (!x->writing)
        if (auto fn = hub_hooks().value_modified) fn(x->hub, x);
}

// Disables (or enables) a setting on the owner's "valueof" and its proxy;
// only when the proxy's state differs from the wanted one.
void disable_pair(param_object *x, const char *name, bool disabled) {
    if (!x->owner) return;
    char proxy[256];
    // The proxy is the setting's name with an underscore in front: "parameter_units" has the proxy
    // "_parameter_units".
    std::snprintf(proxy, sizeof proxy, "_%s", name);
    symbol *p = gensym(proxy);
    if (!object_attr_get(x->owner, p)) return;
    // Stopping when nothing changes spares the owner needless attribute updates, as set_type calls
    // this for eleven settings in a row.
    if ((object_attr_getdisabled(x->owner, p) != 0) == disabled) return;
    object_attr_setdisabled(x->owner, p, disabled ? 1 : 0);
    if (void *valueof = object_attr_get(x->owner, psym().valueof))
        object_attr_addattr_parse(valueof, gensym(name), "disabled", psym().sym_long, 0, disabled ? "1" : "0");
}

// Stores which items of an enumeration are enabled, on "valueof" and the proxy.
void enable_items(param_object *x, const char *name, const char *mask) {
    if (!x->owner) return;
    // Room for eight flags; the longest mask passed in has five.
    auto v = std::vector<atom>(8);
    short n = 8;
    atoms_fromtext(mask, &n, v.data());
    if (void *valueof = object_attr_get(x->owner, psym().valueof)) object_enumenabled_store(valueof, gensym(name), n, v.data());
    char proxy[256];
    std::snprintf(proxy, sizeof proxy, "_%s", name);
    if (void *attr = object_attr_get(x->owner, gensym(proxy))) {
        object_enumenabled_store(x->owner, gensym(proxy), n, v.data());
        // Announces the proxy as modified, so that objects watching the owner learn that its
        // choice of items has changed.
        object_notify(x->owner, psym().attr_modified, attr);
    }
}

void set_units_pair(param_object *x) {
    // The unit text can be edited just when the style is custom and the type code is below 2.
    // set_type repeats this condition in its own table, so the two have to be changed together.
    disable_pair(x, "parameter_units", !(x->parameter_unitstyle == PARAM_UNIT_CUSTOM && x->parameter_type < 2));
}

// ---- own setters (the record's side of the settings) ---------------------------------------------

kiv_err symbols_of(long count, const atom *atoms, atom **out, int32_t *outcount);

// Tells real numbers from symbols and objects, so that the range setters can refuse a list such as
// "low high" instead of converting it.
bool number(const atom *a) { return a && (a->tag == atomtype_long || a->tag == atomtype_float); }

// Clamps in 64 bits before narrowing: with an upper limit of INT32_MAX, 5000000000 is stored as
// 2147483647 and doesn't wrap. An empty message leaves the field unchanged and counts as success.
kiv_err set_long_field(int32_t &field, long count, atom *atoms, long lo, long hi) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    int64_t v = atom_getlong(atoms);
    field = int32_t(std::min<int64_t>(hi, std::max<int64_t>(lo, v)));
    return KIV_ERR_NONE;
}

kiv_err set_order(param_object *x, void *, long count, atom *atoms) {
    return set_long_field(x->parameter_order, count, atoms, INT32_MIN, INT32_MAX);
}

kiv_err set_longname(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    char *text = nullptr;
    long size = 0;
    symbol *name = atom_getsym(atoms);
    // A single atom is taken as a symbol directly; several atoms are joined into one text, so that
    // a name with blanks survives being sent as a list.
    if (count > 1 && atom_gettext(count, atoms, &size, &text, 0) == KIV_ERR_NONE && text) name = gensym(text);
    if (text) sysmem_freeptr(text);
    if (name && name != psym().empty) {
        // The previous name is kept under "old_longname" and must be stored before the field is
        // overwritten.
        object_obex_storeflags(x, gensym("old_longname"), x->parameter_longname, 1);
        x->parameter_longname = name;
    }
    // Outside patcher loading the record registers its name now (numbered
    // when taken); while a patcher loads, its loadbang sequence does it.
    if (x->owner && !loading_now()) {
        // Clearing loaded makes the record count as not yet loaded when param_loader runs for the
        // new name.
        x->loaded = 0;
        param_loader(x);
    }
    return KIV_ERR_NONE;
}

// The atoms joined by single blanks into one symbol; an empty text changes nothing.
kiv_err set_shortname(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(count, atoms, &size, &text, 0) != KIV_ERR_NONE || !text) return KIV_ERR_GENERIC;
    if (text[0]) x->parameter_shortname = gensym(text);
    sysmem_freeptr(text);
    return KIV_ERR_NONE;
}

// Stores the type, then brings the limits, the value, the visibility, the enabled settings and the
// range in line with it, in that order. The later steps call setters that read parameter_type, so
// it is stored first.
kiv_err set_type(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    int32_t v = int32_t(std::clamp<int64_t>(atom_getlong(atoms), 0, 4));
    int32_t old = x->parameter_type;
    x->parameter_type = v;
    if (v == PARAM_TYPE_ENUM) {
        // An enumeration with fewer than two items gets the items "0" and "1". set_enum stores
        // them and sets the type once more; that inner call finds two items and does the remaining
        // steps, so this one can return.
        if (x->enum_count < 2) {
            atom items[2];
            atom_setlong(&items[0], 0);
            atom_setlong(&items[1], 1);
            return object_attr_setvalueof(x, gensym("parameter_enum"), 2, items);
        }
        x->parameter_lmin = 0;
        // Item positions are the limits: four items give 0 to 3.
        x->parameter_lmax = x->enum_count - 1;
        rewrite(x);
    } else if (v < PARAM_TYPE_ENUM) {
        x->parameter_lmin = x->parameter_mmin;
        x->parameter_lmax = x->parameter_mmax;
        // Comes after the new limits are in place, because the value has to be written against
        // them.
        rewrite(x);
    }
    atom inv;
    // Setting the flag to its own value runs set_invisible under the new type, which raises 0 to 1
    // for types beyond the enumeration.
    atom_setlong(&inv, x->parameter_invisible);
    object_attr_setvalueof(x, gensym("parameter_invisible"), 1, &inv);
    // What follows concerns the owner's attributes, except for the range at the end, and a record
    // without an owner stops here.
    if (!x->owner) return KIV_ERR_NONE;
    if (object_attr_get(x->owner, psym().parameter_mappable))
        object_attr_setdisabled(x->owner, psym().parameter_mappable, v > 2 ? 1 : 0);
    int mode = x->parameter_modmode;
    // Lists for each setting whether it is disabled under the new type. parameter_modrange also
    // depends on the mode, as it matters in mode 4 alone.
    const struct {
        const char *name;
        bool disabled;
    } pairs[] = {
        {"parameter_range", v > 2},      {"parameter_exponent", v > 2},  {"parameter_steps", v > 2},
        {"parameter_speedlim", v > 2},   {"parameter_defer", v > 2},     {"parameter_unitstyle", v > 1},
        {"parameter_units", !(x->parameter_unitstyle == PARAM_UNIT_CUSTOM && v < 2)},
        {"parameter_info", v > 2},       {"parameter_modmode", v > 1},   {"parameter_modrange", v > 1 || mode != 4},
        {"parameter_enum_icons", v != 2},
    };
    for (const auto &pair : pairs) disable_pair(x, pair.name, pair.disabled);
    // The position in the mask is the mode number. For integers "1 0 0 0 1" leaves modes 0 and 4,
    // the same two that set_modmode accepts.
    const char *modmask = v == 0 ? "1 1 1 1 1" : v == 1 ? "1 0 0 0 1" : v == 2 ? "1 0 0 0 0" : "0 0 0 0 0";
    enable_items(x, "parameter_modmode", modmask);
    enable_items(x, "parameter_invisible", v > 2 ? "0 1 1" : "1 1 1");
    // The range is read and written back so that set_range can fit it to the new type: a float
    // range of 0 to 1000 turned integer becomes 0 to 255, unless the owner supplies other limits.
    // Types without a range fail in the getter and skip this.
    if (v != old) {
        long n = 0;
        atom *a = nullptr;
        if (object_attr_getvalueof(x, psym().parameter_range, &n, &a) == KIV_ERR_NONE && n > 0)
            object_attr_setvalueof(x, psym().parameter_range, n, a);
        if (a) sysmem_freeptr(a);
    }
    return KIV_ERR_NONE;
}

kiv_err set_type_enable(param_object *x, void *, long count, atom *atoms) {
    // An empty message switches the flag off here, where most setters would leave the field alone.
    x->parameter_type_enable = (count > 0 && atoms) ? (unsigned char)atom_getlong(atoms) : 0;
    if (x->owner && count > 0 && atoms)
        if (void *valueof = object_attr_get(x->owner, psym().valueof))
            object_attr_setvalueof(valueof, psym().parameter_type_enable, count, atoms);
    return KIV_ERR_NONE;
}

// Serves both bounds. After storing one it pulls the automation value inside it, updates the
// matching limit and rewrites the held value if that no longer fits.
kiv_err set_bound(param_object *x, long count, atom *atoms, bool maximum) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    // An atom that isn't a number stands for the present bound, so the steps below run again with
    // the old value.
    double v = number(atoms) ? atom_getfloat(atoms) : (maximum ? x->parameter_mmax : x->parameter_mmin);
    if (maximum) {
        // An integer parameter spans at most 255: with a minimum of 10, a maximum of 500 is stored
        // as 265.
        if (x->parameter_type == PARAM_TYPE_INT && v > x->parameter_mmin + 255) v = x->parameter_mmin + 255;
        x->parameter_mmax = v;
        x->parameter_automation_value = std::min(x->parameter_automation_value, v);
        x->parameter_lmax = v;
    } else {
        // The same rule from below: with a maximum of 1000, a minimum of 0 is stored as 745.
        // set_range has to work around this dependence on the other bound.
        if (x->parameter_type == PARAM_TYPE_INT && v < x->parameter_mmax - 255) v = x->parameter_mmax - 255;
        if (x->parameter_type == PARAM_TYPE_ENUM) v = 0;
        x->parameter_mmin = v;
        x->parameter_automation_value = std::max(x->parameter_automation_value, v);
        x->parameter_lmin = v;
    }
    // Rewrites only if fitting the held value to the new bound changes it, so the owner isn't
    // touched without need.
    if (quantise(x, x->parameter_liveval) != x->parameter_liveval) rewrite(x);
    if (maximum && x->parameter_type == PARAM_TYPE_ENUM && x->enum_count == 0) {
        // An enumeration without items gets numbered ones from its maximum: 4 makes the five items
        // "0" to "4". A negative maximum makes one item, and no more than 256 are made.
        long n = v < 0 ? 1 : long(v) + 1;
        std::vector<atom> items(size_t(std::min(n, 256L)));
        for (size_t i = 0; i < items.size(); ++i) atom_setlong(&items[i], long(i));
        symbols_of(long(items.size()), items.data(), &x->enum_values, &x->enum_count);
    }
    return KIV_ERR_NONE;
}

kiv_err set_mmin(param_object *x, void *, long count, atom *atoms) { return set_bound(x, count, atoms, false); }
kiv_err set_mmax(param_object *x, void *, long count, atom *atoms) { return set_bound(x, count, atoms, true); }

// Items become one symbol each, from the atom's text (at most 1024 bytes).
kiv_err symbols_of(long count, const atom *atoms, atom **out, int32_t *outcount) {
    // The new list is complete before the old one is freed further down, so lack of memory leaves
    // the existing items in place.
    auto *items = static_cast<atom *>(sysmem_newptrclear(std::max(1L, count) * long(sizeof(atom))));
    if (!items) return KIV_ERR_OUT_OF_MEMORY;
    for (long i = 0; i < count; ++i) {
        char buf[1024];
        if (atoms[i].tag == atomtype_sym) {
            atom_setsym(&items[i], atom_getsym(&atoms[i]));
            continue;
        }
        char *text = buf;
        long size = sizeof buf;
        // Works on a copy because atom_gettext takes the atom through a pointer that isn't const,
        // and the source is const.
        atom one = atoms[i];
        // An item whose text can't be made becomes an empty symbol, so the positions of the later
        // items don't shift.
        if (atom_gettext(1, &one, &size, &text, 0) != KIV_ERR_NONE) buf[0] = 0;
        atom_setsym(&items[i], gensym(buf));
    }
    if (*out) sysmem_freeptr(*out);
    *out = items;
    *outcount = int32_t(count);
    return KIV_ERR_NONE;
}

kiv_err set_enum(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    kiv_err r = symbols_of(std::min(count, 256L), atoms, &x->enum_values, &x->enum_count);
    if (r != KIV_ERR_NONE) return r;
    // Setting the type again, to what it is, makes set_type recompute the limits from the new
    // number of items. If the type isn't an enumeration the items are just kept for later.
    atom t;
    atom_setlong(&t, x->parameter_type);
    return object_attr_setvalueof(x, psym().parameter_type, 1, &t);
}

kiv_err set_enum_icons(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    return symbols_of(std::min(count, 256L), atoms, &x->enum_icons, &x->enum_icon_count);
}

// For an enumeration the atoms are the item names; for numbers they are two bounds in either
// order. Input that doesn't suit the type is ignored and still reported as success.
kiv_err set_range(param_object *x, void *, long count, atom *atoms) {
    if (!atoms) return KIV_ERR_NONE;
    const ParamSyms &s = psym();
    if (x->parameter_type == PARAM_TYPE_ENUM) {
        if (count < 2) return KIV_ERR_NONE;
        std::vector<atom> items(atoms, atoms + std::min(count, 256L));
        // The owner's side gets the list by pointer before it is stored and may turn it down,
        // which ends the call without a change.
        if (!minmax_offer(x->owner, PARAM_TYPE_ENUM, nullptr, nullptr, &items)) return KIV_ERR_NONE;
        if (items.empty()) return KIV_ERR_NONE;
        return object_attr_setvalueof(x, gensym("parameter_enum"), long(items.size()), items.data());
    }
    if (x->parameter_type > PARAM_TYPE_ENUM || count < 2 || !number(atoms) || !number(atoms + 1))
        return KIV_ERR_NONE;
    double a = atom_getfloat(atoms), b = atom_getfloat(atoms + 1);
    atom lo, hi;
    if (x->parameter_type == PARAM_TYPE_INT) {
        // Bounds are cut to whole numbers and sorted, then the upper one is capped: 300 and 0
        // become 0 to 255.
        int64_t l = int64_t(std::min(a, b)), h = int64_t(std::max(a, b));
        atom_setlong(&lo, l);
        atom_setlong(&hi, std::min(h, l + 255));
    } else {
        atom_setfloat(&lo, std::min(a, b));
        atom_setfloat(&hi, std::max(a, b));
    }
    if (!minmax_offer(x->owner, x->parameter_type, &lo, &hi, nullptr)) return KIV_ERR_NONE;
    if (x->parameter_type == PARAM_TYPE_INT) {
        // Both fields are set before the setters run, because set_bound measures each bound
        // against the other. Going from 1000..1200 to 0..100 without this, the minimum 0 would be
        // raised to 945, which is 1200 - 255.
        x->parameter_mmin = double(atom_getlong(&lo));
        x->parameter_mmax = double(atom_getlong(&hi));
    }
    object_attr_setvalueof(x, gensym("parameter_mmin"), 1, &lo);
    object_attr_setvalueof(x, gensym("parameter_mmax"), 1, &hi);
    (void)s;
    return KIV_ERR_NONE;
}

kiv_err set_liveval(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    // A record that isn't loaded or has no owner ignores the value without an error.
    if (x->owner && x->loaded) record_write(x, atom_getfloat(atoms));
    return KIV_ERR_NONE;
}

// Clamps to 0..4 and then applies the limits of the type: integers keep modes 0 and 4, and types
// above integer keep 0. Thus 3 on an integer parameter is stored as 0.
kiv_err set_modmode(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    int64_t v = std::min<int64_t>(4, std::max<int64_t>(0, atom_getlong(atoms)));
    if (x->parameter_type == PARAM_TYPE_INT && v != 0 && v != 4) v = 0;
    if (x->parameter_type > PARAM_TYPE_INT) v = 0;
    x->parameter_modmode = int32_t(v);
    disable_pair(x, "parameter_modrange", v != 4);
    // A change of mode discards the running modulation: the value restarts at 1 in mode 1 and at 0
    // in the others.
    x->parameter_modulation_value = v == 1 ? 1.0 : 0.0;
    x->modulation_step = 0;
    return KIV_ERR_NONE;
}

// Stored as given. Unlike set_modrange, this setter and set_modmax don't check that the minimum
// stays below the maximum.
kiv_err set_modmin(param_object *x, void *, long count, atom *atoms) {
    if (count > 0 && atoms) x->parameter_modmin = atom_getfloat(atoms);
    return KIV_ERR_NONE;
}

kiv_err set_modmax(param_object *x, void *, long count, atom *atoms) {
    if (count > 0 && atoms) x->parameter_modmax = atom_getfloat(atoms);
    return KIV_ERR_NONE;
}

kiv_err set_modrange(param_object *x, void *, long count, atom *atoms) {
    if (count < 2 || !atoms || !number(atoms) || !number(atoms + 1)) return KIV_ERR_NONE;
    double a = atom_getfloat(atoms), b = atom_getfloat(atoms + 1);
    // The two bounds may arrive in either order; 90 and 10 are stored as 10 to 90.
    x->parameter_modmin = std::min(a, b);
    x->parameter_modmax = std::max(a, b);
    return KIV_ERR_NONE;
}

kiv_err set_initial_enable(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    x->parameter_initial_enable = atom_getlong(atoms) != 0;
    // Switching this on for a loaded record takes the current value as the initial one. Before
    // loading there is no current value worth capturing, so just the flag is set.
    if (x->loaded && x->parameter_initial_enable && x->owner) object_parameter_current_to_initial(x->owner);
    return KIV_ERR_NONE;
}

kiv_err set_initial(param_object *x, void *, long count, atom *atoms) {
    // The old value goes first, so an empty message clears the initial value.
    if (x->parameter_initial) object_free(x->parameter_initial);
    x->parameter_initial = nullptr;
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    // A private copy, at most 256 atoms long, because the first atom may be replaced below and the
    // caller's list must stay as it is.
    std::vector<atom> copy(atoms, atoms + std::min(count, 256L));
    void *first = copy[0].tag == atomtype_obj ? atom_getobj(&copy[0]) : nullptr;
    if (first && object_classname_compare(first, gensym("atomarray"))) {
        // Objects are cloned, so the record owns its initial value and can free it without
        // touching the caller's object. The same holds for a dictionary in the branch below.
        x->parameter_initial = object_clone(first);
    } else {
        if (first && object_classname_compare(first, gensym("dictionary")))
            atom_setobj(&copy[0], dictionary_clone(static_cast<dictionary *>(first)));
        // Float, integer and enumeration parameters have a single value, so further atoms are
        // dropped; the other types keep the list.
        long n = x->parameter_type <= PARAM_TYPE_ENUM ? 1 : long(copy.size());
        x->parameter_initial = atomarray_new(n, copy.data());
    }
    // Until the record is loaded, the initial value also serves as the stored value. It gets an
    // atomarray of its own, since record_free releases both.
    if (!x->loaded) {
        long n = 0;
        atom *a = nullptr;
        if (x->parameter_initial) atomarray_getatoms(static_cast<atomarray *>(x->parameter_initial), &n, &a);
        if (x->stored_value) object_free(x->stored_value);
        x->stored_value = n > 0 ? atomarray_new(n, a) : nullptr;
    }
    return x->parameter_initial ? KIV_ERR_NONE : KIV_ERR_OUT_OF_MEMORY;
}

kiv_err set_unitstyle(param_object *x, void *, long count, atom *atoms) {
    if (!x->owner) return KIV_ERR_NONE;
    kiv_err r = set_long_field(x->parameter_unitstyle, count, atoms, 0, 10);
    // The custom style decides whether the unit text can be edited, so the units setting follows
    // each change of style.
    set_units_pair(x);
    return r;
}

kiv_err set_steps(param_object *x, void *, long count, atom *atoms) {
    kiv_err r = set_long_field(x->parameter_steps, count, atoms, 0, INT32_MAX);
    // The held value is written again after a change of the step count, so that the owner is in
    // step with the new setting.
    if (x->owner && object_attr_get(x->owner, psym().valueof)) rewrite(x);
    return r;
}

kiv_err set_units(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) {
        x->parameter_units = psym().empty;
        return KIV_ERR_NONE;
    }
    char *text = nullptr;
    long size = 0;
    if (atom_gettext(count, atoms, &size, &text, 0) != KIV_ERR_NONE || !text) return KIV_ERR_GENERIC;
    // The text is cut to 4095 bytes before it becomes a symbol.
    if (std::strlen(text) > 4095) text[4095] = 0;
    x->parameter_units = gensym(text);
    sysmem_freeptr(text);
    return KIV_ERR_NONE;
}

kiv_err set_invisible(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    int64_t v = std::min<int64_t>(2, std::max<int64_t>(0, atom_getlong(atoms)));
    // The same rule as in get_invisible, applied on writing. set_type relies on it when it sends
    // the flag back to this setter.
    if (x->parameter_type > PARAM_TYPE_ENUM) v = v < 2 ? 1 : 2;
    x->parameter_invisible = (unsigned char)v;
    return KIV_ERR_NONE;
}

// Takes a whole number only and reports an error for anything else. An index that the hub already
// knows brings a warning on a loaded record, but it is stored all the same; index 0 isn't checked.
kiv_err set_mapping_index(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms || atoms->tag != atomtype_long) return KIV_ERR_GENERIC;
    int64_t index = atom_getlong(atoms);
    long exists = 0;
    if (index != 0)
        if (auto fn = hub_hooks().automappingindexexists; fn && fn(x->hub, long(index), &exists) == 0 && exists &&
                                                         x->owner && x->loaded)
            object_warn(x->owner, "Automapping index exists.");
    x->parameter_mapping_index = int32_t(index);
    return KIV_ERR_NONE;
}

kiv_err set_fileref_path(param_object *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms || atoms->tag != atomtype_sym) return KIV_ERR_NONE;
    x->parameter_fileref_path = atom_getsym(atoms);
    return KIV_ERR_NONE;
}

kiv_err refuse_set(param_object *, void *, long, atom *) { return KIV_ERR_GENERIC; }

// ---- the class -------------------------------------------------------------------------------------

enum : long { USER_NO_GET = 0x100, USER_NO_SET = 0x200, NO_SET = 0x2 };

// One row of the attribute table below. The offset is a byte position within param_object, so the
// fields may be moved without touching the table.
struct AttrRow {
    const char *name;
    const char *type;
    long flags;
    size_t offset;
    method getter;  // null: the field's default accessor
    method setter;
};

#define FIELD(f) offsetof(param_object, f)
#define OWN(fn) as_method(&fn)

// Rows with a getter and setter of their own still name a field, but the accessors decide what is
// read and written: parameter_range names enum_values yet also reports numeric bounds. Names used
// in object_attr_setvalueof calls on the record, such as "parameter_mmin", have to match the rows
// here.
const AttrRow attr_rows[] = {
    {"parameter_order", "long", 0, FIELD(parameter_order), nullptr, OWN(set_order)},
    {"parameter_index", "long", USER_NO_GET | USER_NO_SET, FIELD(parameter_index), nullptr, nullptr},
    {"parameter_linknames", "char", 0, FIELD(parameter_linknames), nullptr, nullptr},
    {"parameter_longname", "symbol", 0, FIELD(parameter_longname), nullptr, OWN(set_longname)},
    {"parameter_scriptname", "symbol", 0, FIELD(parameter_longname), OWN(get_forward), OWN(set_forward)},
    {"parameter_shortname", "symbol", 0, FIELD(parameter_shortname), nullptr, OWN(set_shortname)},
    {"parameter_type", "int32", 0, FIELD(parameter_type), nullptr, OWN(set_type)},
    {"parameter_mmin", "float64", 0, FIELD(parameter_mmin), OWN(get_mmin), OWN(set_mmin)},
    {"parameter_mmax", "float64", 0, FIELD(parameter_mmax), OWN(get_mmax), OWN(set_mmax)},
    {"parameter_maxval", "atom", 0, FIELD(maxval_atom), OWN(get_maxval), OWN(set_maxval)},
    {"parameter_enum", "atom", 0, FIELD(enum_values), OWN(get_enum), OWN(set_enum)},
    {"parameter_enum_icons", "atom", 0, FIELD(enum_icons), OWN(get_enum_icons), OWN(set_enum_icons)},
    {"parameter_range", "atom", 0, FIELD(enum_values), OWN(get_range), OWN(set_range)},
    {"parameter_lmin", "float64", 0, FIELD(parameter_lmin), nullptr, nullptr},
    {"parameter_lmax", "float64", 0, FIELD(parameter_lmax), nullptr, nullptr},
    {"parameter_liveval", "float64", 0, FIELD(parameter_liveval), OWN(get_liveval), OWN(set_liveval)},
    {"parameter_modmode", "int32", 0, FIELD(parameter_modmode), OWN(get_modmode), OWN(set_modmode)},
    {"parameter_modmin", "float64", 0, FIELD(parameter_modmin), nullptr, OWN(set_modmin)},
    {"parameter_modmax", "float64", 0, FIELD(parameter_modmax), nullptr, OWN(set_modmax)},
    {"parameter_modrange", "atom", 0, FIELD(parameter_modmin), OWN(get_modrange), OWN(set_modrange)},
    {"parameter_initial_enable", "char", 0, FIELD(parameter_initial_enable), nullptr, OWN(set_initial_enable)},
    {"parameter_initial", "atom", 0, FIELD(parameter_initial), OWN(get_initial), OWN(set_initial)},
    {"parameter_initial_editable", "char", 0, FIELD(parameter_invisible), OWN(get_forward), OWN(set_forward)},
    {"parameter_unitstyle", "int32", 0, FIELD(parameter_unitstyle), nullptr, OWN(set_unitstyle)},
    {"parameter_exponent", "float64", 0, FIELD(parameter_exponent), nullptr, nullptr},
    {"parameter_steps", "long", 0, FIELD(parameter_steps), nullptr, OWN(set_steps)},
    {"parameter_speedlim", "float64", 0, FIELD(parameter_speedlim), nullptr, nullptr},
    {"parameter_defer", "char", 0, FIELD(parameter_defer), nullptr, nullptr},
    {"parameter_units", "symbol", 0, FIELD(parameter_units), nullptr, OWN(set_units)},
    {"parameter_info", "symbol", 0, FIELD(parameter_info), nullptr, nullptr},
    {"parameter_bogus", "int32", 0, FIELD(parameter_bogus), nullptr, nullptr},
    {"parameter_focus", "char", 0, FIELD(parameter_focus), nullptr, nullptr},
    {"parameter_annotation_name", "symbol", 0, FIELD(parameter_annotation_name), nullptr, nullptr},
    {"parameter_invisible", "char", 0, FIELD(parameter_invisible), OWN(get_invisible), OWN(set_invisible)},
    {"parameter_type_enable", "char", 0, FIELD(parameter_type_enable), nullptr, OWN(set_type_enable)},
    {"parameter_automation_value", "float64", 0, FIELD(parameter_automation_value), nullptr, nullptr},
    {"parameter_modulation_value", "float64", 0, FIELD(parameter_modulation_value), nullptr, nullptr},
    {"parameter_automation_state", "int32", 0, FIELD(parameter_automation_state), nullptr, nullptr},
    {"parameter_dirty", "char", 0, FIELD(parameter_dirty), nullptr, nullptr},
    {"parameter_assignment_text_midi", "symbol", 0, FIELD(parameter_assignment_text_midi), nullptr, nullptr},
    {"parameter_assignment_text_key", "symbol", 0, FIELD(parameter_assignment_text_key), nullptr, nullptr},
    {"parameter_assignment_text_macro", "symbol", 0, FIELD(parameter_assignment_text_macro), nullptr, nullptr},
    {"parameter_learning_mode", "int32", NO_SET | USER_NO_SET, FIELD(parameter_learning_mode), OWN(get_learning_mode),
     nullptr},
    {"parameter_mapping_index", "long", 0, FIELD(parameter_mapping_index), OWN(get_mapping_index),
     OWN(set_mapping_index)},
    {"parameter_fileref_path", "symbol", USER_NO_SET, FIELD(parameter_fileref_path), nullptr, OWN(set_fileref_path)},
    {"parameter_fileref_displaypath", "symbol", NO_SET | USER_NO_SET, FIELD(parameter_fileref_displaypath), nullptr,
     nullptr},
    {"parameter_fileref_displayname", "symbol", NO_SET | USER_NO_SET, FIELD(parameter_fileref_displayname), nullptr,
     nullptr},
    {"parameter_noblobcache", "char", 0, FIELD(parameter_noblobcache), nullptr, nullptr},
};

void *m_new(void *owner) { return record_new(owner); }

void register_param_object() {
    class_record *c = class_new("param_object", as_method(&m_new), as_method(&record_free),
                                long(sizeof(param_object)), nullptr, atomtype_obj, 0);
    // On failure g_class stays null, and record_new then returns null.
    if (!c) return;
    class_addmethod(c, as_method(&m_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_param_automate), "param_automate", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_param_modulate), "param_modulate", atomtype_cant, 0);
    class_addmethod(c, as_method(&m_autoclient_add), "parameter_autoclient_add", 0);
    class_addmethod(c, as_method(&m_autoclient_remove), "parameter_autoclient_remove", 0);
    for (const AttrRow &row : attr_rows) {
        // Nobody sets a "no set" attribute through the attribute interface.
        method setter = (row.flags & NO_SET) && !row.setter ? as_method(&refuse_set) : row.setter;
        void *attr = attr_offset_new(row.name, gensym(row.type), row.flags, row.getter, setter, long(row.offset));
        // An attribute that can't be made is passed over, and the others are still added.
        if (!attr) continue;
        class_addattr(c, attr);
    }
    class_attr_addattr_parse(c, gensym("parameter_focus"), "readonly", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, gensym("parameter_mapping_index"), "invisible", gensym("long"), 0, "1");
    class_register(gensym("nobox"), c);
    // Published last, so that record_new can't make a record from a class whose attributes aren't
    // complete.
    g_class = c;
}

}  // namespace

// The static is filled on the first call, and the language makes that step safe between threads,
// so no separate start-up is needed. Interned symbols are the same pointer for the same text,
// which is why the code compares them with ==.
const ParamSyms &psym() {
    static const ParamSyms s = [] {
        ParamSyms t{};
        t.empty = gensym("");
        t.valueof = gensym("valueof");
        t._parameter = gensym("_parameter");
        t._parameter_initinfo = gensym("_parameter_initinfo");
        t._parameter_hub = gensym("_parameter_hub");
        t.param_object = gensym("param_object");
        t.attr_param = gensym("attr_param");
        t.param_hub = gensym("param_hub");
        t.nobox = gensym("nobox");
        t.box = gensym("box");
        t.parameter_enable = gensym("parameter_enable");
        t.parameter_mappable = gensym("parameter_mappable");
        t.parameter_type = gensym("parameter_type");
        t.parameter_type_enable = gensym("parameter_type_enable");
        t.parameter_longname = gensym("parameter_longname");
        t.parameter_scriptname = gensym("parameter_scriptname");
        t.parameter_maxval = gensym("parameter_maxval");
        t.parameter_range = gensym("parameter_range");
        t.parameter_dirty = gensym("parameter_dirty");
        t.parameter_index = gensym("parameter_index");
        t.parameter_initial = gensym("parameter_initial");
        t.parameter_mapping_index = gensym("parameter_mapping_index");
        t.param_automate = gensym("param_automate");
        t.param_modulate = gensym("param_modulate");
        t.free = gensym("free");
        t.attr_modified = gensym("attr_modified");
        t.notify = gensym("notify");
        t.category = gensym("category");
        t.sticky_attr = gensym("sticky_attr");
        t.label = gensym("label");
        t.style = gensym("style");
        t.order = gensym("order");
        t.save = gensym("save");
        t.default_ = gensym("default");
        t.invisible = gensym("invisible");
        t.basic = gensym("basic");
        t.inspector = gensym("inspector");
        t.readonly = gensym("readonly");
        t.hidefromquickref = gensym("hidefromquickref");
        t.nofreeze = gensym("nofreeze");
        t.dragdisabled = gensym("dragdisabled");
        t.enumvals = gensym("enumvals");
        t.showforblob = gensym("showforblob");
        t.showforfile = gensym("showforfile");
        t.showonlyinLive9 = gensym("showonlyinLive9");
        t.annotation_name = gensym("annotation_name");
        t.annotation = gensym("annotation");
        t.disabled = gensym("disabled");
        t.get = gensym("get");
        t.set = gensym("set");
        t.hash_p = gensym("#P");
        t.hash_b = gensym("#B");
        t.sym_symbol = gensym("symbol");
        t.sym_long = gensym("long");
        t.sym_char = gensym("char");
        t.sym_float64 = gensym("float64");
        t.sym_atom = gensym("atom");
        t.sym_int32 = gensym("int32");
        return t;
    }();
    return s;
}

method own_method(void *x, symbol *selector) {
    if (!x || !selector) return nullptr;
    method m = zgetfn(x, selector);
    // An unknown message yields the method_false function instead of null. Turning that into null
    // lets callers use a plain test before calling.
    return m == reinterpret_cast<method>(&method_false) ? nullptr : m;
}

// Finds the record that an object carries under "_parameter". The class name is checked before the
// cast, so another kind of object stored there gives null instead of a wrong pointer.
param_object *record_of(void *x) {
    if (!x) return nullptr;
    void *r = nullptr;
    if (object_obex_lookup(x, psym()._parameter, &r) != KIV_ERR_NONE || !r) return nullptr;
    return object_classname_compare(r, psym().param_object) ? static_cast<param_object *>(r) : nullptr;
}

class_record *param_object_class() { return g_class; }

}  // namespace kiv::params

using namespace kiv::params;

symbol *parameter_info_codename(long code) {
    // Codes outside the table, such as the computed ones from 40 to 42, give the empty symbol, and
    // so does a call before start-up has built the table.
    if (code < 0 || code >= info_count || !g_info_syms[0]) return psym().empty;
    return g_info_syms[code];
}

long parameter_info_namecode(symbol *name) {
    // -1 stands for a null, empty or unknown name and for a table that isn't built yet, as 0 is a
    // valid code.
    if (!name || name == psym().empty || !g_info_syms[0]) return -1;
    for (long i = 0; i < info_count; ++i)
        if (g_info_syms[i] == name) return i;
    return -1;
}

// Runs the registrations once, however often it is called. Nothing called from inside may call
// this function again, since a nested call_once on the same flag can't finish.
void param_object_initclass(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        // The record class comes first, before the classes that are registered after it.
        register_param_object();
        for (const char *name : {"param_global_instance", "live_current_colors", "liveowner", "kfl_device", "kivpcre",
                                 "execute"})
            gensym(name);
        (void)psym();
        info_table_build();
        // The parameter attribute class and the later parameter classes
        // (colours, hub, banks windows, data clocks, the API object) register
        // here as they are built.
        kiv::params::attr_param_classinit();
        kiv::params::param_hub_classinit();
        kiv::params::param_hub_windata_classinit();
        kiv::params::param_hub_window_classinit();
        kiv::params::mappingswindow_classinit();
        kiv::params::bankswindow_classinit();
        kiv::params::param_api_classinit();
        // Builds the palette object at the end, which binds "live_current_colors" and
        // "param_global_instance" for later users.
        param_global_getinstance();
    });
}
