// How a class is prepared for parameters: the class attributes
// "parameter_enable" and "parameter_mappable" in the "Parameter" category,
// and the installation of the subsystem's entries in the service registry.
#include <cstring>

#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/hub.h"
#include "parameters/mapping.h"
#include "parameters/paramobject.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

// Hands out one long through the caller's pointers. An object without a record reads as 0 rather
// than failing, so the attribute can be queried before parameter mode was ever switched on.
kiv_err get_enable(void *x, void *, long *count, atom **atoms) {
    param_object *r = record_of(x);
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    // A caller that brings no array (a count of 0 or a null pointer) gets one atom allocated here.
    // An array it does bring is reused, and only its first atom is written.
    if (!*count || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    *count = 1;
    atom_setlong(*atoms, r ? r->enabled : 0);
    return KIV_ERR_NONE;
}

// An empty argument list leaves the mode as it is and reports no error, unlike set_mappable, where
// it means 1.
kiv_err set_enable(void *x, void *, long count, atom *atoms) {
    if (count < 1 || !atoms) return KIV_ERR_NONE;
    return object_parameter_enable_set(x, atom_getlong(atoms));
}

// The value lives in the object's obex and not in its record, so it can be read for an object that
// has no record. The allocation rule is the one in get_enable.
kiv_err get_mappable(void *x, void *, long *count, atom **atoms) {
    int64_t v = 0;
    object_obex_lookuplong(x, psym().parameter_mappable, &v);
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    if (!*count || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    *count = 1;
    atom_setlong(*atoms, v);
    return KIV_ERR_NONE;
}

// With no arguments the object becomes mappable: the stored value is then 1.
kiv_err set_mappable(void *x, void *, long count, atom *atoms) {
    int64_t v = (count > 0 && atoms) ? atom_getlong(atoms) : 1;
    return object_obex_storelong(x, psym().parameter_mappable, v);
}

// The style, label, order and save entries are addressed by class and attribute name, so the
// attribute must be in the class before they are added. If it can't be made or added, nothing more
// is done.
void add_onoff(class_record *c, const char *name, method getter, method setter, const char *label, long order) {
    void *attr = attr_offset_new(name, psym().sym_char, 0, getter, setter, 0);
    if (!attr || class_addattr(c, attr) != KIV_ERR_NONE) return;
    symbol *s = gensym(name);
    class_attr_addattr_parse(c, s, "style", psym().sym_symbol, 0, "onoff");
    // The label goes in as one symbol atom, so that "Visible to Mapping" stays a single value
    // instead of being parsed into three words.
    atom a;
    atom_setsym(&a, gensym(label));
    class_attr_addattr_atoms(c, s, "label", psym().sym_symbol, 0, 1, &a);
    atom_setlong(&a, order);
    class_attr_addattr_atoms(c, s, "order", psym().sym_long, 0, 1, &a);
    class_attr_addattr_parse(c, s, "save", psym().sym_long, 0, "1");
}

// These adapters give the registry plain functions of the signatures it stores.
void init_class(class_record *c) { class_parameter_init(c); }
void init_flags(void *x, long type, long flags) { object_parameter_init_flags(x, type, flags); }
long colour(symbol *name, double *rgba) { return color_get(name, rgba); }
long menu_items(void *x, long *count, symbol **names, symbol **shortcuts, char *checks) {
    return object_parameter_getcontextmenu(x, count, names, shortcuts, checks);
}
long menu_action(void *x, long item) { return object_parameter_contextmenuaction(x, item); }
// The hub of a patcher: its hub holder's, never made here.
void *patcher_hub(void *patcher) {
    // The holder is asked of the patcher when it has such a method, otherwise its top patcher is
    // taken, and failing both the patcher itself. The lookup passes false for creation, so the
    // result is null when that patcher has no hub yet.
    if (!patcher) return nullptr;
    void *holder = own_method(patcher, gensym("gethubholder")) ? object_method(patcher, gensym("gethubholder")) : services().patcher.jpatcher_get_toppatcher(patcher);
    return param_hub_getforpatcher(holder ? holder : patcher, false);
}

// The bank entries below take an untyped hub. Null or an object of another class becomes null
// here, which they answer with null, 0, "-" or -1.
param_hub *as_hub(void *hub) {
    return hub && object_classname_compare(hub, psym().param_hub) ? static_cast<param_hub *>(hub) : nullptr;
}
// With three banks, indices 0 to 2 give a name; -1 and 3 give null.
symbol *bank_name(void *hub, long index) {
    std::vector<ParamBank> *list = param_hub_getbanks(as_hub(hub));
    if (!list || index < 0 || size_t(index) >= list->size()) return nullptr;
    return (*list)[size_t(index)].name;
}
// Fills all of the caller's count places, whether or not the bank exists. A bank has 8 places:
// with a count of 10, places 0 to 7 come from the bank and 8 and 9 become "-".
void bank_params(void *hub, long index, long count, atom *names) {
    std::vector<ParamBank> *list = param_hub_getbanks(as_hub(hub));
    bool have = list && index >= 0 && size_t(index) < list->size();
    for (long k = 0; names && k < count; ++k)
        atom_setsym(&names[k], have && k < 8 ? (*list)[size_t(index)].params[k] : gensym("-"));
}
// Banks are numbered by their place in the list, so the next index is the list's size: 2 when
// banks 0 and 1 exist.
long next_bank(void *hub) {
    std::vector<ParamBank> *list = param_hub_getbanks(as_hub(hub));
    return list ? long(list->size()) : 0;
}
long new_bank(void *hub, void *box, long index, symbol *name, long count, atom *names) {
    return as_hub(hub) ? hub_undoable_newbank(as_hub(hub), box, index, name, count, names) : -1;
}
long edit_bank(void *hub, void *box, long index, symbol *name, long count, atom *names) {
    return as_hub(hub) ? hub_undoable_editbank(as_hub(hub), box, index, name, count, names) : -1;
}
long delete_bank(void *hub, void *box, long index) { return as_hub(hub) ? hub_undoable_deletebank(as_hub(hub), box, index) : -1; }

}  // namespace

void parameters_install() {
    Services &s = services();
    s.parameters.class_parameter_init = &init_class;
    s.parameters.object_parameter_init_flags = &init_flags;
    s.parameters.object_parameter_color_get = &colour;
    s.parameters.object_parameter_getcontextmenu = &menu_items;
    s.parameters.object_parameter_contextmenuaction = &menu_action;
    s.parameters.param_hub = &patcher_hub;
    // The patcher controller finds a parameter by long name for its undoable edits.
    s.parameters.parameter_list_find = [](void *patcher, symbol *name) -> void * {
        // The lambda captures nothing, so it converts to the plain function pointer the registry
        // holds.
        return patcher && name ? param_hub_findparameter(patcher, name) : nullptr;
    };
    s.parameters.param_hub_getbankname = &bank_name;
    s.parameters.param_hub_getbankparams = &bank_params;
    s.parameters.param_hub_nextbankindex = &next_bank;
    s.parameters.param_hub_newbank = &new_bank;
    s.parameters.param_hub_editbank = &edit_bank;
    s.parameters.param_hub_deletebank = &delete_bank;
    pmap_services_install();
}

}  // namespace kiv::params

using namespace kiv::params;

kiv_err class_parameter_init(class_record *c) {
    if (!c) return KIV_ERR_NONE;
    const ParamSyms &s = psym();
    c->flags |= CLASS_FLAG_PARAMETER;
    // Every attribute added until the category is ended lands in "Parameter".
    atom a;
    atom_setsym(&a, gensym("Parameter"));
    // The class takes over the category object only when class_sticky succeeds; after a failure it
    // is still ours to free.
    if (void *category = attribute_new_atoms("category", s.sym_symbol, 0, 1, &a))
        if (class_sticky(c, s.sticky_attr, s.category, category) != KIV_ERR_NONE) object_free(category);
    add_onoff(c, "parameter_enable", as_method(&get_enable), as_method(&set_enable), "Parameter Mode Enable", 5);
    add_onoff(c, "parameter_mappable", as_method(&get_mappable), as_method(&set_mappable), "Visible to Mapping", 10);
    // This must follow add_onoff, because it adds to an attribute the class already has. Only the
    // mappable attribute gets a default here.
    class_attr_addattr_parse(c, s.parameter_mappable, "default", s.sym_long, 0, "1");
    class_parameter_copyattrs(c);
    // Without this, attributes the class adds later would land in the "Parameter" category too.
    class_sticky_clear(c, s.sticky_attr, s.category);
    return KIV_ERR_NONE;
}
