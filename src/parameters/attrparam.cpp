// The parameter attribute class "attr_param": the "valueof" attribute of a
// parameter object, whose own attributes are the parameter's settings (each
// reaching the record kept in the owner's "_parameter" extension entry), and
// the "_parameter_" proxies that a parameter-capable class carries.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/paramobject.h"
#include "patcher/patcherqueries.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

// Builds the class behind a parameter's "valueof" attribute and the mirror attributes that expose
// its settings on the owning object. A setting written on the owner as "_parameter_x" passes
// through proxy_set to "parameter_x" on the valueof object, and from there the setter named in the
// table usually forwards it to the record found through the owner; reads take the same path back.
// The table drives both halves: attr_param_classinit turns its rows into class attributes, and
// class_parameter_copyattrs later clones the eligible ones onto a parameter-capable class. So
// attr_param_classinit has to run first: until it sets this pointer, no valueof object can be
// made.
class_record *g_attr_param = nullptr;

// Symbols are interned, so the same text gives the same pointer; that is why names are compared
// with == throughout.
symbol *S(const char *text) { return gensym(text); }

// Asks by message instead of reading a field, because the attributes passed to the accessors below
// are often plain offset attributes and not attr_param objects.
symbol *name_of(void *attr) { return static_cast<symbol *>(object_method(attr, S("getname"))); }

// A null symbol or a symbol without text counts as not matching, so callers may pass a lookup
// result straight in. The prefix itself matches too: "parameter_" begins with "parameter_".
bool begins(symbol *s, const char *prefix) {
    return s && s->name && std::strncmp(s->name, prefix, std::strlen(prefix)) == 0;
}

// ---- the attribute object itself ------------------------------------------------------------

attr_param *param_of(void *x) { return static_cast<attr_param *>(x); }

uint32_t usable_flags(void *x) { return param_of(x)->common.flags; }

symbol *m_getname(void *x) { return param_of(x)->common.name; }
symbol *m_gettype(void *x) { return param_of(x)->common.type; }
long m_getflags(void *x) { return long(usable_flags(x)); }
void *m_setflags(void *x, long flags) {
    param_of(x)->common.flags = uint32_t(flags);
    return nullptr;
}
// A null name becomes the empty symbol, so the name set here is not null.
void *m_setname(void *x, symbol *s) {
    param_of(x)->common.name = s ? s : psym().empty;
    return nullptr;
}
// A null type falls back to float64.
void *m_settype(void *x, symbol *s) {
    param_of(x)->common.type = s ? s : psym().sym_float64;
    return nullptr;
}
// Any symbol other than "get" or "set" leaves both accessors as they were and is not reported.
void *m_setmethod(void *x, symbol *which, method fn) {
    if (which == psym().get) param_of(x)->common.getter = fn;
    if (which == psym().set) param_of(x)->common.setter = fn;
    return nullptr;
}
method m_getmethod(void *x, symbol *which) {
    if (which == psym().get) return param_of(x)->common.getter;
    if (which == psym().set) return param_of(x)->common.setter;
    return nullptr;
}
long m_getmethodtype(void *, symbol *) { return atomtype_cant; }
// The four permission queries turn an opaque bit into its opposite: bit set gives 0, bit clear
// gives 1. The two user variants test their own bits, so an attribute can be open to code and
// closed to the user.
long m_canget(void *x) { return (usable_flags(x) & ATTR_FLAG_GET_OPAQUE) ? 0 : 1; }
long m_canset(void *x) { return (usable_flags(x) & ATTR_FLAG_SET_OPAQUE) ? 0 : 1; }
long m_usercanget(void *x) { return (usable_flags(x) & ATTR_FLAG_GET_OPAQUE_USER) ? 0 : 1; }
long m_usercanset(void *x) { return (usable_flags(x) & ATTR_FLAG_SET_OPAQUE_USER) ? 0 : 1; }
// The message arrives as attribute then owner, but accessors take owner then attribute, so the two
// are swapped here. The accessor's own error is dropped: the answer is 0 in either case, and
// without a getter count and atoms stay untouched.
long m_get(void *x, void *owner, long *count, atom **atoms) {
    if (method fn = param_of(x)->common.getter)
        reinterpret_cast<attr_getter>(fn)(owner, x, count, atoms);
    return 0;
}
long m_set(void *x, void *owner, long count, atom *atoms) {
    if (method fn = param_of(x)->common.setter) reinterpret_cast<attr_setter>(fn)(owner, x, count, atoms);
    return 0;
}
// Stores the new filter without freeing an earlier one. What is stored here belongs to the
// attribute from then on, since attr_param_free releases it.
long m_filterget(void *x, void *filter) {
    param_of(x)->common.getfilter = filter;
    return 0;
}
long m_filterset(void *x, void *filter) {
    param_of(x)->common.setfilter = filter;
    return 0;
}
void *m_get_filterset(void *x) { return param_of(x)->common.setfilter; }
void *m_register(void *x, symbol *name_space, symbol *name) { return object_register(name_space, name, x); }
long m_class_attribute(void *) { return 0; }

// A generic copy whose filters are copies of the originals.
void *m_clone(void *x) {
    // The generic copy starts out with the same filter pointers as the original. Both objects free
    // their filters in attr_param_free, so sharing one would free it twice; each filter present is
    // therefore replaced by its own clone.
    auto *y = static_cast<attr_param *>(object_clone_generic(x));
    if (!y) return nullptr;
    if (y->common.getfilter) y->common.getfilter = object_method(y->common.getfilter, S("object_clone"));
    if (y->common.setfilter) y->common.setfilter = object_method(y->common.setfilter, S("object_clone"));
    return y;
}

// Releases the two filters and clears the pointers. The owner is left alone, because the attribute
// merely refers to it.
void attr_param_free(attr_param *x) {
    if (x->common.getfilter) object_free(x->common.getfilter);
    if (x->common.setfilter) object_free(x->common.setfilter);
    x->common.getfilter = x->common.setfilter = nullptr;
}

// ---- the parameter attributes: what reading and writing them does --------------------------------

// The record of the object that carries this "valueof".
param_object *record_for(void *valueof) {
    // Goes from the valueof object to its owner and asks for that owner's record. Callers have to
    // handle null, for instance when there is no valueof.
    if (!valueof) return nullptr;
    return record_of(param_of(valueof)->owner);
}

// Prepares room for a single result atom, following the getter convention: a caller's buffer is
// reused when both its count and pointer are non-zero, otherwise a cleared atom is allocated,
// which the caller must free. On success *count is 1 whatever it was before, so a caller's buffer
// of 4 atoms comes back with count 1.
kiv_err one(long *count, atom **atoms) {
    if (!count || !atoms) return KIV_ERR_INVALID_PTR;
    if (!*count || !*atoms) {
        *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    *count = 1;
    return KIV_ERR_NONE;
}

// Reads the record's attribute of the same name.
kiv_err fwd_get(void *valueof, void *attr, long *count, atom **atoms) {
    // Both forwarders depend on the setting having the same name on the record as on the valueof
    // object; renaming one side alone breaks the link.
    param_object *r = record_for(valueof);
    if (!r) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(r, name_of(attr), count, atoms);
}

// Writes the record's attribute of the same name; the first atom is first
// made a number or a symbol when the attribute is of such a type.
kiv_err fwd_set(void *valueof, void *attr, long count, atom *atoms) {
    param_object *r = record_for(valueof);
    if (!r || count < 1 || !atoms) return KIV_ERR_GENERIC;
    // The type is that of the valueof's own attribute, as given in the table row, not that of the
    // incoming atom.
    symbol *type = static_cast<symbol *>(object_method(attr, S("gettype")));
    const ParamSyms &s = psym();
    atom a;
    // For the scalar types one converted atom is written and further atoms are dropped: a long
    // setting given "3.7 5" is passed on as the single integer 3.
    if (type == s.sym_long || type == s.sym_char) {
        atom_setlong(&a, atom_getlong(atoms));
    } else if (type == s.sym_float64) {
        atom_setfloat(&a, atom_getfloat(atoms));
    } else if (type == s.sym_symbol) {
        // A non-symbol given to a symbol setting is passed on unconverted with its full count,
        // leaving the record's own attribute to deal with it.
        if (atoms->tag != atomtype_sym) return object_attr_setvalueof(r, name_of(attr), count, atoms);
        atom_setsym(&a, atom_getsym(atoms));
    } else {
        // Other types, such as "atom" for ranges and enumeration lists, need the whole list, so
        // nothing is cut or converted.
        return object_attr_setvalueof(r, name_of(attr), count, atoms);
    }
    return object_attr_setvalueof(r, name_of(attr), 1, &a);
}

// "parameter_path": box identifiers from the outermost patcher down to the object.
kiv_err path_get(void *valueof, void *, long *count, atom **atoms) {
    kiv_err e = one(count, atoms);
    if (e != KIV_ERR_NONE) return e;
    void *owner = param_of(valueof)->owner;
    std::string path;
    void *box = nullptr;
    if (owner && object_obex_lookup(owner, psym().hash_b, &box) == KIV_ERR_NONE && box) {
        symbol *id = object_attr_getsym(box, S("id"));
        if (id && id->name[0]) path = id->name;
    }
    void *patcher = nullptr;
    if (owner) object_obex_lookup(owner, psym().hash_p, &patcher);
    // The bound of 256 levels ends the climb even if the chain of parents were to loop.
    for (int depth = 0; patcher && depth < 256; ++depth) {
        bool through_assoc = false;
        void *holder = jpatcher_get_box(patcher);
        // A patcher without a box of its own may still be hosted by an associated object; that
        // object's box then stands in as the holder. The flag remembers this, since one host can
        // hold several patchers and the id alone would not tell them apart.
        if (!holder) {
            void *assoc = nullptr;
            object_method(patcher, S("getassoc"), &assoc);
            if (assoc) object_obex_lookup(assoc, psym().hash_b, &holder);
            through_assoc = holder != nullptr;
        }
        // No holder at all means the outermost patcher has been reached, which is the normal end
        // of the climb.
        if (!holder) break;
        symbol *id = object_attr_getsym(holder, S("id"));
        // A holder without an id leaves a gap in the path. The error is posted, and the part
        // gathered so far is still returned as the value.
        if (!id || !id->name[0]) {
            object_error(owner, "error constructing path for parameter object");
            break;
        }
        std::string prefix = id->name;
        if (through_assoc) {
            void *obj = jbox_get_object(holder);
            if (!obj) obj = holder;
            // Hosts that answer "getindex" say which of their patchers this is; an index of 1 or
            // more is appended to the id, so patcher 2 of "obj-7" gives "obj-7.2". Zero or a
            // negative answer adds nothing.
            if (own_method(obj, S("getindex"))) {
                long index = long(intptr_t(object_method(obj, S("getindex"), patcher)));
                if (index >= 1) prefix += "." + std::to_string(index);
            }
        }
        path = path.empty() ? prefix : prefix + "::" + path;
        // Caps the path at 2047 bytes after each level. The cut falls at the end, so in a very
        // long path the innermost parts are lost first and the outer ones stay.
        if (path.size() > 2047) path.resize(2047);
        patcher = jpatcher_get_parentpatcher(patcher);
    }
    atom_setsym(*atoms, gensym(path.c_str()));
    return KIV_ERR_NONE;
}

// Accepts and drops the value: the path is computed on each read, so there is nothing to store,
// and reporting success lets a generic restore of settings carry on.
kiv_err ignore_set(void *, void *, long, atom *) { return KIV_ERR_NONE; }

// "parameter_linknames": the long name follows the scripting name.
kiv_err linknames_set(void *valueof, void *, long count, atom *atoms) {
    param_object *r = record_for(valueof);
    if (!r || count < 1 || !atoms) return KIV_ERR_GENERIC;
    const ParamSyms &s = psym();
    object_attr_setchar(r, S("parameter_linknames"), atom_getlong(atoms) ? 1 : 0);
    // Reads the field back after writing it through the record's attribute, so what follows
    // depends on what the record really holds. With linking off, both names stay as they are.
    if (!r->parameter_linknames) return KIV_ERR_NONE;
    // The scripting name wins when there is one: the long name takes its text. Otherwise the long
    // name is given to the box as its scripting name; that write goes through scriptname_set,
    // which calls back here once the name is set, and the second pass then takes the first branch.
    symbol *script = object_attr_getsym(valueof, s.parameter_scriptname);
    if (script && script != s.empty)
        object_attr_setsym(valueof, s.parameter_longname, script);
    else
        object_attr_setsym(valueof, s.parameter_scriptname, r->parameter_longname);
    return KIV_ERR_NONE;
}

// Finds the box whose scripting name stands for the parameter. An object inside a box finds it
// through its "#B"-style extension entry; a user interface object without such an entry is itself
// the box. Null when there is no owner or neither case applies.
void *owner_box(void *valueof) {
    void *owner = param_of(valueof)->owner;
    if (!owner) return nullptr;
    void *box = nullptr;
    object_obex_lookup(owner, psym().hash_b, &box);
    if (!box && (object_class(owner)->flags & CLASS_FLAG_UI)) box = owner;
    return box;
}

// The name is kept by the box, not by the record, so it is read from there each time. No box, or a
// box without a name, gives the empty symbol.
kiv_err scriptname_get(void *valueof, void *, long *count, atom **atoms) {
    kiv_err e = one(count, atoms);
    if (e != KIV_ERR_NONE) return e;
    void *box = owner_box(valueof);
    symbol *name = box ? jbox_get_varname(box) : nullptr;
    atom_setsym(*atoms, name ? name : psym().empty);
    return KIV_ERR_NONE;
}

// A symbol renames the box. Anything else, including an empty list, asks for a name to be made up,
// which happens just when the box has none; an existing name is kept.
kiv_err scriptname_set(void *valueof, void *, long count, atom *atoms) {
    void *box = owner_box(valueof);
    param_object *r = record_for(valueof);
    if (!box) return KIV_ERR_GENERIC;
    symbol *current = jbox_get_varname(box);
    if (count > 0 && atoms && atoms->tag == atomtype_sym) {
        symbol *name = atom_getsym(atoms);
        // An unchanged name stops here, before the box is touched or the linked long name
        // refreshed.
        if (name == current) return KIV_ERR_NONE;
        // The mark is up while the box is being renamed and down again straight after, so code
        // that runs during the rename can tell that it started here. Keep the two lines tight
        // around the call.
        if (r) r->setting_varname = 1;
        jbox_set_varname(box, name);
        if (r) r->setting_varname = 0;
    } else if (!current || current == psym().empty) {
        symbol *base = jbox_get_kivclass(box);
        void *owner = param_of(valueof)->owner;
        // The generic "newobj" box class says nothing about its content, so the object's help name
        // is used instead, or its class name when it offers none.
        if (!base || base == S("newobj")) {
            char help[256] = "";
            if (method fn = own_method(owner, S("helpname")))
                reinterpret_cast<void (*)(void *, char *)>(fn)(owner, help);
            base = help[0] ? gensym(help) : object_classname(owner);
        }
        void *patcher = nullptr;
        object_obex_lookup(owner, psym().hash_p, &patcher);
        // The patcher makes the base name unique among its boxes. Without a patcher there is
        // nothing to compare with, and the base is used as it is.
        symbol *unique = patcher ? jpatcher_uniqueboxname(patcher, base) : base;
        if (r) r->setting_varname = 1;
        jbox_set_varname(box, unique);
        if (r) r->setting_varname = 0;
    }
    // A new scripting name has to reach the long name as well while the two are linked; sending 1
    // again to linknames_set performs the copy without changing the setting.
    if (r && r->parameter_linknames) {
        atom one_atom;
        atom_setlong(&one_atom, 1);
        linknames_set(valueof, nullptr, 1, &one_atom);
    }
    return KIV_ERR_NONE;
}

// "parameter_type": only the types the record's type-enable allows.
kiv_err type_set(void *valueof, void *, long count, atom *atoms) {
    param_object *r = record_for(valueof);
    if (!r || count < 1 || !atoms) return KIV_ERR_GENERIC;
    int64_t v = atom_getlong(atoms);
    int e = r->parameter_type_enable;
    // Type-enable 1 allows types below 3, and 2 allows the higher ones too; with 0 or 3 the type
    // is fixed. A type that is not allowed is dropped without an error: with enable 1, writing 2
    // changes the record and writing 3 does not.
    if (((e == 1 || e == 2) && v < 3) || (e == 2 && v >= 3)) object_attr_setlong(r, psym().parameter_type, v);
    return KIV_ERR_NONE;
}

kiv_err type_enable_get(void *valueof, void *, long *count, atom **atoms) {
    kiv_err e = one(count, atoms);
    if (e != KIV_ERR_NONE) return e;
    param_object *r = record_for(valueof);
    // Without a record the answer is 2, the least restrictive setting in type_set.
    atom_setlong(*atoms, r ? r->parameter_type_enable : 2);
    return KIV_ERR_NONE;
}

kiv_err type_enable_set(void *valueof, void *, long count, atom *atoms) {
    param_object *r = record_for(valueof);
    void *owner = param_of(valueof)->owner;
    if (count < 1 || !atoms) return KIV_ERR_GENERIC;
    // The value holds two choices at once. 1 and 2 let the user choose the type, 2 and 3 list the
    // fourth name "Blob". So 2 shows the proxy with four names, 1 shows it with three, 3 hides it
    // with four and 0 hides it with three. Values outside 0 to 3 are clamped, so 9 acts as 3.
    int64_t v = std::clamp<int64_t>(atom_getlong(atoms), 0, 3);
    bool choosable = v == 1 || v == 2, listing = v == 2 || v == 3;
    // The previous value is read before the record is changed below, because the disabled state is
    // rewritten just when one of the two choices differs. Without a record, 1 is assumed.
    int old = r ? r->parameter_type_enable : 1;
    bool was_choosable = old == 1 || old == 2, was_listing = old == 2 || old == 3;
    static symbol *names[4] = {S("Float"), S("Int"), S("Enum"), S("Blob")};
    if (owner) {
        symbol *proxy = S("_parameter_type");
        object_attr_setinvisible(owner, proxy, choosable ? 0 : 1);
        atom items[4];
        for (int i = 0; i < 4; ++i) atom_setsym(&items[i], names[i]);
        object_attr_addattr_atoms(owner, proxy, "enumvals", psym().sym_symbol, 0, listing ? 4 : 3, items);
        if (choosable != was_choosable || listing != was_listing)
            object_attr_setdisabled(owner, proxy, choosable ? 0 : 1);
    }
    // The record is written last and directly, so its attribute has to be touched for watchers to
    // learn of the change.
    if (r) {
        r->parameter_type_enable = (unsigned char)v;
        object_attr_touch(r, psym().parameter_type_enable);
    }
    return KIV_ERR_NONE;
}

// "parameter_maxval": the owner's current value.
kiv_err maxval_get(void *valueof, void *, long *count, atom **atoms) {
    void *owner = param_of(valueof)->owner;
    if (!owner) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(owner, psym().valueof, count, atoms);
}

kiv_err maxval_set(void *valueof, void *, long count, atom *atoms) {
    void *owner = param_of(valueof)->owner;
    if (!owner) return KIV_ERR_GENERIC;
    return object_attr_setvalueof(owner, psym().valueof, count, atoms);
}

kiv_err initial_set(void *valueof, void *, long count, atom *atoms) {
    param_object *r = record_for(valueof);
    if (!r) return KIV_ERR_GENERIC;
    // The value is stored first; if that fails, the enable flag is left as it was.
    if (object_attr_setvalueof(r, psym().parameter_initial, count, atoms) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    unsigned char before = r->parameter_initial_enable;
    // The flag follows the presence of a value: a first non-empty value switches it on, an empty
    // list switches it off. Watchers are told when the flag has really changed, so replacing one
    // value by another touches nothing here.
    if (count > 0 && !before) r->parameter_initial_enable = 1;
    if (count == 0 && before) r->parameter_initial_enable = 0;
    if (before != r->parameter_initial_enable) object_attr_touch(r, S("parameter_initial_enable"));
    return KIV_ERR_NONE;
}

kiv_err editable_get(void *valueof, void *, long *count, atom **atoms) {
    kiv_err e = one(count, atoms);
    if (e != KIV_ERR_NONE) return e;
    // There is no field for this setting. It is kept as the "inspector" attribute of the valueof's
    // own "parameter_initial" attribute, and counts as 1 when that attribute is missing.
    void *initial = object_attr_get(valueof, psym().parameter_initial);
    void *inspector = initial ? object_attr_get(initial, psym().inspector) : nullptr;
    atom_setlong(*atoms, inspector ? object_attr_getlong(initial, psym().inspector) : 1);
    return KIV_ERR_NONE;
}

kiv_err editable_set(void *valueof, void *, long count, atom *atoms) {
    void *owner = param_of(valueof)->owner;
    if (count < 1 || !atoms || !record_of(owner)) return KIV_ERR_GENERIC;
    int64_t v = atom_getlong(atoms);
    atom a;
    atom_setlong(&a, v);
    // Writes to the attribute of this one valueof object, so other parameters of the same class
    // keep their setting. The owner's proxy is then shown or hidden to match.
    object_attr_addattr_atoms(valueof, psym().parameter_initial, "inspector", psym().sym_long, 0, 1, &a);
    symbol *proxy = S("_parameter_initial");
    object_attr_setinvisible(owner, proxy, v ? 0 : 1);
    return KIV_ERR_NONE;
}

kiv_err liveval_set(void *valueof, void *attr, long count, atom *atoms) {
    param_object *r = record_for(valueof);
    if (!r || count < 1 || !atoms) return KIV_ERR_GENERIC;
    // After the write to the record, two changes are announced: the live value under the valueof's
    // attribute, and "parameter_maxval", which presents the same parameter's value in the owner's
    // terms.
    object_attr_setvalueof(r, S("parameter_liveval"), count, atoms);
    object_notify(r, psym().attr_modified, attr);
    object_notify(r, psym().attr_modified, object_attr_get(r, psym().parameter_maxval));
    return KIV_ERR_NONE;
}

// ---- the table of parameter attributes ------------------------------------------------------------

enum : unsigned {
    // Each constant is one bit, turned into an attribute of the setting by add_attr_attrs.
    // "disabled" and "inspector" have two bits each, one for 1 and one for 0, because a setting
    // with neither bit carries no such attribute at all, and that is a third state.
    F_S = 1, F_I = 2, F_D0 = 4, F_D1 = 8, F_B = 16, F_N1 = 32, F_N0 = 64,
    F_SB = 128, F_SF = 256, F_L9 = 512, F_ONOFF = 1024, F_ENUM = 2048
};

// One setting of a parameter: its name and type, what the inspector shows, and its accessors. The
// names must keep the "parameter_" prefix, since the proxies and the show and hide functions
// select by it.
struct Row {
    const char *name;
    const char *type;
    const char *label;  // null: none
    long order;         // -1: none
    const char *def;    // null: none
    unsigned flags;
    const char *enumvals;
    method getter;
    method setter;
};

// Shorthand for settings that are simply kept by the record under the same name.
#define FWD as_method(&fwd_get)
#define SETF as_method(&fwd_set)

// The position in this list is the stored value. Counting from 0, the table's default of 10 is the
// last name, "Native (Type)". The null ends the loop in unit_style_enumvals.
const char *const unit_style_names[] = {"Int", "Float", "Time (ms)", "Frequency (Hz)", "Loudness (dB)",
                                        "Percent (%)", "Pan", "Semitone", "Midi Note", "Custom",
                                        "Native (Type)", nullptr};

// Eleven names joined by blanks, a name with a blank in double quotes.
std::string unit_style_enumvals() {
    // Quotes keep a name with a blank together when the text is later parsed into atoms: the
    // result starts with Int Float "Time (ms)". Each append is limited to the room left, less one
    // byte for the terminator.
    char buf[1024] = "";
    for (int i = 0; unit_style_names[i]; ++i) {
        const char *n = unit_style_names[i];
        char one_name[64];
        std::snprintf(one_name, sizeof one_name, std::strchr(n, ' ') ? "\"%s\"" : "%s", n);
        if (i) std::strncat(buf, " ", sizeof buf - std::strlen(buf) - 1);
        std::strncat(buf, one_name, sizeof buf - std::strlen(buf) - 1);
    }
    return buf;
}

// The flags also decide which settings get a proxy on the owner. "parameter_type" is saved and
// visible, so it gets one; "parameter_mmin" is saved but invisible, so it does not;
// "parameter_range" is not saved but marked for the inspector, so it does. A new row needs both
// accessors, because no storage offset is given for it.
const Row rows[] = {
    {"parameter_order", "long", "Order", 15, "0", F_S | F_D0 | F_SB | F_SF, nullptr, FWD, SETF},
    {"parameter_linknames", "char", "Link to Scripting Name", 20, "0", F_S | F_D0 | F_ONOFF, nullptr, FWD,
     as_method(&linknames_set)},
    {"parameter_longname", "symbol", "Long Name", 25, nullptr, F_S | F_D0 | F_SB | F_SF | F_B, nullptr, FWD, SETF},
    {"parameter_shortname", "symbol", "Short Name", 30, nullptr, F_S | F_D0 | F_SB | F_B, nullptr, FWD, SETF},
    {"parameter_index", "long", nullptr, -1, nullptr, 0, nullptr, FWD, SETF},
    {"parameter_path", "symbol", nullptr, -1, nullptr, 0, nullptr, as_method(&path_get), as_method(&ignore_set)},
    {"parameter_type", "long", "Type", 35, nullptr, F_S | F_B | F_ENUM, "Float Int Enum", FWD,
     as_method(&type_set)},
    {"parameter_type_enable", "char", nullptr, -1, "1", F_I, nullptr, as_method(&type_enable_get),
     as_method(&type_enable_set)},
    {"parameter_mmin", "float64", "Min", 40, "0", F_S | F_D0 | F_I, nullptr, FWD, SETF},
    {"parameter_mmax", "float64", "Max", 45, "127", F_S | F_D0 | F_I, nullptr, FWD, SETF},
    {"parameter_maxval", "atom", nullptr, -1, nullptr, 0, nullptr, as_method(&maxval_get), as_method(&maxval_set)},
    {"parameter_enum", "atom", "Enumeration Values", -1, nullptr, F_S | F_I, nullptr, FWD, SETF},
    {"parameter_range", "atom", "Range/Enum", 50, nullptr, F_N1 | F_D0 | F_B, nullptr, FWD, SETF},
    {"parameter_enum_icons", "atom", "Enumeration Icons", 55, nullptr, F_S | F_D1, nullptr, FWD, SETF},
    {"parameter_lmin", "float64", nullptr, -1, nullptr, 0, nullptr, FWD, SETF},
    {"parameter_lmax", "float64", nullptr, -1, nullptr, 0, nullptr, FWD, SETF},
    {"parameter_liveval", "float64", nullptr, -1, nullptr, 0, nullptr, FWD, as_method(&liveval_set)},
    {"parameter_modmode", "long", "Modulation Mode", 60, "0", F_S | F_D0 | F_ENUM,
     "None Unipolar Bipolar Additive Absolute", FWD, SETF},
    {"parameter_modmin", "float64", "Modulation Min", 65, "0", F_S | F_D0 | F_I, nullptr, FWD, SETF},
    {"parameter_modmax", "float64", "Modulation Max", 70, "127", F_S | F_D0 | F_I, nullptr, FWD, SETF},
    {"parameter_modrange", "atom", "Modulation Range", 75, nullptr, F_N1 | F_D1, nullptr, FWD, SETF},
    {"parameter_initial_enable", "char", "Initial Enable", 80, "0", F_S | F_D0 | F_ONOFF | F_SB | F_SF | F_B, nullptr,
     FWD, SETF},
    {"parameter_initial", "atom", "Initial Value", 85, nullptr, F_S | F_SB | F_SF | F_N1 | F_B, nullptr, FWD,
     as_method(&initial_set)},
    {"parameter_initial_editable", "char", nullptr, -1, "1", F_N0, nullptr, as_method(&editable_get),
     as_method(&editable_set)},
    {"parameter_unitstyle", "long", "Unit Style", 90, "10", F_S | F_D0 | F_B | F_ENUM, "", FWD, SETF},
    {"parameter_units", "symbol", "Custom Units", 95, "", F_S | F_D0, nullptr, FWD, SETF},
    {"parameter_exponent", "float64", "Exponent", 100, "1", F_S | F_D0, nullptr, FWD, SETF},
    {"parameter_steps", "long", "Steps", 105, "0", F_S | F_D0, nullptr, FWD, SETF},
    {"parameter_speedlim", "float64", "Update Limit (ms)", 110, "1", F_S | F_D0, nullptr, FWD, SETF},
    {"parameter_defer", "char", "Defer Automation Output", 115, "0", F_S | F_D0 | F_ONOFF, nullptr, FWD, SETF},
    {"parameter_info", "symbol", "Info View Text", 120, "", F_S | F_D0 | F_I, nullptr, FWD, SETF},
    {"parameter_invisible", "char", "Parameter Visibility", 125, "0", F_S | F_D0 | F_SB | F_ENUM,
     "\"Automated and Stored\" \"Stored Only\" Hidden", FWD, SETF},
    {"parameter_annotation_name", "symbol", "Info View Title", 0, "", F_S | F_D0 | F_I, nullptr, FWD, SETF},
    {"parameter_scriptname", "symbol", nullptr, -1, nullptr, F_I, nullptr, as_method(&scriptname_get),
     as_method(&scriptname_set)},
    {"parameter_mapping_index", "long", "Automapping Index", 130, "0", F_S | F_D0 | F_L9, nullptr, FWD, SETF},
};

// Gives a freshly added class attribute the extras its row asks for. The attribute is looked up by
// name on the class, so class_addattr must have succeeded first.
void add_attr_attrs(class_record *c, const Row &row) {
    symbol *n = gensym(row.name);
    symbol *sym_long = psym().sym_long, *sym_symbol = psym().sym_symbol;
    atom a;
    if (row.label) {
        atom_setsym(&a, gensym(row.label));
        class_attr_addattr_atoms(c, n, "label", sym_symbol, 0, 1, &a);
    }
    if (row.order >= 0) {
        atom_setlong(&a, row.order);
        class_attr_addattr_atoms(c, n, "order", sym_long, 0, 1, &a);
    }
    if (row.def) {
        // A symbol default is set as one ready atom, which keeps an empty text or one with blanks
        // a single symbol. Other defaults, such as "127" for a float64, are parsed from text.
        if (!std::strcmp(row.type, "symbol")) {
            atom_setsym(&a, gensym(row.def));
            class_attr_addattr_atoms(c, n, "default", gensym(row.type), 0, 1, &a);
        } else {
            class_attr_addattr_parse(c, n, "default", gensym(row.type), 0, row.def);
        }
    }
    // Adds the attribute when the row has the bit, and otherwise leaves it absent; attr_attr_long
    // later reads an absent one as the fallback its caller gives.
    auto flag = [&](unsigned bit, const char *name, const char *value) {
        if (row.flags & bit) class_attr_addattr_parse(c, n, name, sym_long, 0, value);
    };
    flag(F_S, "save", "1");
    flag(F_I, "invisible", "1");
    flag(F_D0, "disabled", "0");
    flag(F_D1, "disabled", "1");
    flag(F_B, "basic", "1");
    flag(F_N1, "inspector", "1");
    flag(F_N0, "inspector", "0");
    flag(F_SB, "showforblob", "1");
    flag(F_SF, "showforfile", "1");
    flag(F_L9, "showonlyinLive9", "1");
    if (row.flags & F_ONOFF)
        class_attr_addattr_parse(c, n, "style", sym_symbol, (row.flags & F_SB) && (row.flags & F_SF) ? 0x1 : 0,
                                 "onoff");
    // A row should not combine this bit with F_ONOFF, since both set "style". The enumindex style
    // means the setting holds the position of the chosen name rather than its text.
    if (row.flags & F_ENUM) {
        class_attr_addattr_parse(c, n, "style", sym_symbol, 0, "enumindex");
        // An empty list in the row stands for the unit style names, which are built here.
        std::string vals = row.enumvals && row.enumvals[0] ? row.enumvals : unit_style_enumvals();
        class_attr_addattr_parse(c, n, "enumvals", sym_symbol, 0, vals.c_str());
    }
}

void *attr_param_new_plain(void *owner, const char *name, symbol *type, long flags, method getter, method setter) {
    // Before attr_param_classinit has finished there is no class to allocate from, and the caller
    // gets null.
    if (!g_attr_param) return nullptr;
    auto *x = static_cast<attr_param *>(object_alloc(g_attr_param));
    if (!x) return nullptr;
    x->common.name = gensym(name);
    x->common.type = type;
    x->common.flags = uint32_t(flags);
    x->common.getter = getter;
    x->common.setter = setter;
    // The link through which the accessors reach the record, the box and the patcher. It is
    // borrowed, so the owner has to outlive its use here.
    x->owner = owner;
    return x;
}

// Constructor for callers that hold the name as a symbol; a null name becomes the empty text.
void *m_new(void *owner, symbol *name, symbol *type, long flags, method getter, method setter) {
    return attr_param_new_plain(owner, name ? name->name : "", type, flags, getter, setter);
}

// ---- proxies on the owner ------------------------------------------------------------------------

kiv_err proxy_get(void *x, void *attr, long *count, atom **atoms) {
    void *valueof = object_attr_get(x, psym().valueof);
    symbol *name = name_of(attr);
    // The prefix test also guards the step below, which drops the leading underscore:
    // "_parameter_type" becomes "parameter_type" on the valueof object.
    if (!valueof || !begins(name, "_parameter_")) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(valueof, gensym(name->name + 1), count, atoms);
}

kiv_err proxy_set(void *x, void *attr, long count, atom *atoms) {
    void *valueof = object_attr_get(x, psym().valueof);
    symbol *name = name_of(attr);
    if (!valueof || !begins(name, "_parameter_")) return KIV_ERR_GENERIC;
    // A record with an index of 0 or more is marked as changed before the setting is written, so
    // the mark is already there when anything reacts to the write. It stays even if the write then
    // fails.
    if (param_object *r = record_of(x); r && r->parameter_index >= 0)
        object_attr_setchar(r, psym().parameter_dirty, 1);
    return object_attr_setvalueof(valueof, gensym(name->name + 1), count, atoms);
}

// Reads an attribute of an attribute, telling an absent one (fallback) from one that is present
// and 0.
long attr_attr_long(void *attr, symbol *name, long fallback) {
    return object_attr_get(attr, name) ? long(object_attr_getlong(attr, name)) : fallback;
}

kiv_err annotation_name_get(void *x, void *, long *count, atom **atoms) {
    kiv_err e = one(count, atoms);
    if (e != KIV_ERR_NONE) return e;
    param_object *r = record_of(x);
    atom_setsym(*atoms, r ? r->parameter_annotation_name : psym().empty);
    return KIV_ERR_NONE;
}

// Writes the record's field directly. An empty list clears the name, and an object without a
// record accepts the value without keeping it.
kiv_err annotation_name_set(void *x, void *, long count, atom *atoms) {
    if (param_object *r = record_of(x))
        r->parameter_annotation_name = (count > 0 && atoms) ? atom_getsym(atoms) : psym().empty;
    return KIV_ERR_NONE;
}

// Does nothing when the class lacks the attribute, so it can be called for names that a class may
// or may not have.
void label_basic(class_record *c, symbol *name, const char *label) {
    if (!class_attr_get(c, name)) return;
    atom a;
    atom_setsym(&a, gensym(label));
    class_attr_addattr_atoms(c, name, "label", psym().sym_symbol, 0, 1, &a);
    class_attr_addattr_parse(c, name, "basic", psym().sym_long, 0, "1");
}

}  // namespace

void attr_param_classinit() {
    class_record *c = class_new("attr_param", as_method(&m_new), as_method(&attr_param_free),
                                long(sizeof(attr_param)), nullptr, atomtype_cant, 0);
    if (!c) return;
    const std::pair<const char *, method> messages[] = {
        {"getname", as_method(&m_getname)},          {"gettype", as_method(&m_gettype)},
        {"getflags", as_method(&m_getflags)},        {"setflags", as_method(&m_setflags)},
        {"setname", as_method(&m_setname)},          {"settype", as_method(&m_settype)},
        {"setmethod", as_method(&m_setmethod)},      {"getmethod", as_method(&m_getmethod)},
        {"getmethodtype", as_method(&m_getmethodtype)}, {"canget", as_method(&m_canget)},
        {"canset", as_method(&m_canset)},            {"usercanget", as_method(&m_usercanget)},
        {"usercanset", as_method(&m_usercanset)},    {"get", as_method(&m_get)},
        {"set", as_method(&m_set)},                  {"filterget", as_method(&m_filterget)},
        {"filterset", as_method(&m_filterset)},      {"get_filterset", as_method(&m_get_filterset)},
        {"register", as_method(&m_register)},        {"class_attribute", as_method(&m_class_attribute)},
        {"object_clone", as_method(&m_clone)},
    };
    // Registered as atomtype_cant: these messages take raw pointers, so they are for calls from
    // code and not for messages typed by a user.
    for (const auto &[name, fn] : messages) class_addmethod(c, fn, name, atomtype_cant, 0);
    // What every "valueof" is as an attribute: hidden, its value not saved
    // as an attribute, while its own settings marked "save" are.
    {
        atom a;
        atom_setlong(&a, 1);
        class_addattr(c, attribute_new_atoms("invisible", psym().sym_long, 0, 1, &a));
        class_addattr(c, attribute_new_atoms("attr_attr_save", psym().sym_long, 0, 1, &a));
        atom_setlong(&a, 0);
        class_addattr(c, attribute_new_atoms("save", psym().sym_long, 0, 1, &a));
        class_addattr(c, attribute_new_atoms("default", psym().sym_atom, 0, 1, &a));
        atom_setsym(&a, gensym("Parameter Value"));
        class_addattr(c, attribute_new_atoms("label", psym().sym_symbol, 0, 1, &a));
        atom_setsym(&a, gensym("Parameter"));
        class_addattr(c, attribute_new_atoms("category", psym().sym_symbol, 0, 1, &a));
    }
    // The settings of every "valueof" attribute.
    for (const Row &row : rows) {
        // Flags and offset are 0 because the value does not live in the valueof object; the row's
        // getter and setter do the whole work.
        void *attr = attr_offset_new(row.name, gensym(row.type), 0, row.getter, row.setter, 0);
        if (attr && class_addattr(c, attr) == KIV_ERR_NONE) add_attr_attrs(c, row);
    }
    // Attributes are added before the class is registered, and the global is set last, so valueof
    // objects cannot be created from a half-built class.
    class_register(psym().nobox, c);
    g_attr_param = c;
}

void *attr_param_new(void *owner, const char *name, symbol *type, long flags, method getter, method setter) {
    return attr_param_new_plain(owner, name, type, flags, getter, setter);
}

}  // namespace kiv::params

using namespace kiv::params;

// Clones the settings a user may see onto a parameter-capable class, with an underscore in front
// and accessors that lead back to the valueof object. A setting that cannot be cloned makes the
// result an error, but the loop goes on, so the class still gets the others.
kiv_err class_parameter_copyattrs(class_record *c) {
    class_record *ap = class_findbyname(psym().nobox, psym().attr_param);
    if (!ap || !c) return KIV_ERR_GENERIC;
    const ParamSyms &s = psym();
    long count = 0;
    symbol **keys = nullptr;
    if (ap->attributes) hashtab_getkeys(ap->attributes, &count, &keys);
    kiv_err result = KIV_ERR_NONE;
    for (long i = 0; i < count; ++i) {
        symbol *key = keys[i];
        // The prefix leaves out the class's own attributes such as "label" and "save".
        if (!begins(key, "parameter_") || key == s.parameter_mapping_index) continue;
        void *attr = class_attr_get(ap, key);
        if (!attr) continue;
        bool save = attr_attr_long(attr, s.save, 0) != 0, invisible = attr_attr_long(attr, s.invisible, 0) != 0;
        bool inspector = attr_attr_long(attr, s.inspector, 0) != 0;
        // A setting gets a proxy when it is saved and not invisible, or when it is marked for the
        // inspector. Missing marks count as 0.
        if (!((save && !invisible) || inspector)) continue;
        void *clone = object_method(attr, S("object_clone"));
        if (!clone) {
            result = KIV_ERR_GENERIC;
            continue;
        }
        char name[1024];
        std::snprintf(name, sizeof name, "_%s", key->name);
        // The name and accessors are replaced before the clone joins the class, so it is entered
        // under its proxy name and does not reach the record's forwarders directly.
        object_method(clone, S("setname"), gensym(name));
        object_method(clone, S("setmethod"), s.get, as_method(&proxy_get));
        object_method(clone, S("setmethod"), s.set, as_method(&proxy_set));
        if (class_addattr(c, clone) != KIV_ERR_NONE) {
            // A clone the class did not take still belongs to this function and is freed. This is
            // not counted as an error, unlike a failed clone.
            object_free(clone);
            continue;
        }
        symbol *n = gensym(name);
        // Proxies start hidden on the class; object_parameter_showattrs reveals them on single
        // objects.
        class_attr_addattr_parse(c, n, "invisible", s.sym_long, 0, "1");
        class_attr_addattr_parse(c, n, "category", s.sym_symbol, 0, "Parameter");
        class_attr_addattr_parse(c, n, "hidefromquickref", s.sym_long, 0, "1");
        class_attr_addattr_parse(c, n, "nofreeze", s.sym_long, 0, "1");
        class_attr_addattr_parse(c, n, "dragdisabled", s.sym_long, 0, "1");
        // The clone brought these two along from the original setting. They are removed from the
        // proxy, so the setting is saved and given its default under its own name and not a second
        // time under the proxy's.
        object_deleteattr(clone, s.save);
        object_deleteattr(clone, s.default_);
    }
    if (keys) sysmem_freeptr(keys);
    // A class that already has this attribute keeps its own. The one added here works on the
    // record directly, without passing through the valueof object.
    if (!class_attr_get(c, s.annotation_name)) {
        void *attr = attr_offset_new("annotation_name", s.sym_symbol, 0, as_method(&annotation_name_get),
                                     as_method(&annotation_name_set), 0);
        if (attr && class_addattr(c, attr) == KIV_ERR_NONE) {
            class_attr_addattr_parse(c, s.annotation_name, "category", s.sym_symbol, 0, "Description");
            atom a;
            atom_setsym(&a, s.empty);
            class_attr_addattr_atoms(c, s.annotation_name, "default", s.sym_symbol, 0, 1, &a);
            class_attr_addattr_parse(c, s.annotation_name, "save", s.sym_long, 0, "1");
            class_attr_addattr_parse(c, s.annotation_name, "invisible", s.sym_long, 0, "1");
        }
    }
    label_basic(c, s.annotation_name, "Info View Title");
    label_basic(c, s.annotation, "Info View Text");
    return result;
}

// Reveals the proxies that suit the object's parameter type. It does not hide anything: a proxy
// that fails the tests keeps the visibility it had. An object without a valueof or a record is
// left alone.
void object_parameter_showattrs(void *x) {
    void *valueof = object_attr_get(x, psym().valueof);
    param_object *r = record_of(x);
    if (!valueof || !r) return;
    const ParamSyms &s = psym();
    class_record *ap = object_class(valueof);
    long count = 0;
    symbol **keys = nullptr;
    if (ap && ap->attributes) hashtab_getkeys(ap->attributes, &count, &keys);
    for (long i = 0; i < count; ++i) {
        symbol *key = keys[i];
        // The visibility of the type and initial value proxies is ruled by type_enable_set and
        // editable_set, so revealing them here would undo those choices.
        if (!begins(key, "parameter_") || key == s.parameter_type || key == s.parameter_initial ||
            key == s.parameter_mappable)
            continue;
        void *attr = object_attr_get(valueof, key);
        if (!attr) continue;
        // Types below 3 show every setting that has a proxy. Type 3 shows the same unless
        // type-enable is 0, when "showforblob" is needed; type 4 needs "showforfile". So
        // "parameter_shortname", marked for blobs but not files, appears for type 3 and not for
        // type 4.
        bool type_ok = r->parameter_type < 3 ||
                       (r->parameter_type == 3 && (r->parameter_type_enable || attr_attr_long(attr, s.showforblob, 0))) ||
                       (r->parameter_type == 4 && attr_attr_long(attr, s.showforfile, 0));
        bool live_ok = !attr_attr_long(attr, s.showonlyinLive9, 0) || object_parameter_is_in_Live(x);
        if (!type_ok || !live_ok) continue;
        char name[1024];
        std::snprintf(name, sizeof name, "_%s", key->name);
        // Several settings have no proxy, "parameter_mmin" for one, so the name is looked up on
        // the object before it is changed.
        if (object_attr_get(x, gensym(name))) object_attr_setinvisible(x, gensym(name), 0);
    }
    if (keys) sysmem_freeptr(keys);
    if (object_attr_get(x, s.annotation_name)) object_attr_setinvisible(x, s.annotation_name, 0);
}

// Hides by name alone and needs neither a valueof nor a record. It includes the type and initial
// value proxies, which object_parameter_showattrs does not bring back.
void object_parameter_hideattrs(void *x) {
    long count = 0;
    symbol **names = nullptr;
    if (object_attr_getnames(x, &count, &names) != KIV_ERR_NONE) return;
    for (long i = 0; i < count; ++i)
        if (begins(names[i], "_parameter_") || names[i] == psym().annotation_name)
            object_attr_setinvisible(x, names[i], 1);
    // Frees the array of names alone; the symbols in it are interned and shared.
    if (names) sysmem_freeptr(names);
}
