// The mappable range of a class: the attributes "##parameter_hasminmax##" and
// "##parameter_minmax##", the class defaults of each kind of range, and the
// overrides that keep an object's own range and its record's range the same
// in both directions.
#include <algorithm>
#include <vector>

#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "parameters/paramobject.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

symbol *S(const char *text) { return gensym(text); }
symbol *hasminmax_sym() { return S("##parameter_hasminmax##"); }
symbol *minmax_sym() { return S("##parameter_minmax##"); }
// Key of a mark in the owner's obex that is present while minmax_offer is writing to the owner. It
// tells a call that comes back from the owner's setter apart from a fresh one.
symbol *setting_sym() { return S("##parameter_minmax_setting##"); }

using getter_fn = long (*)(void *);
using setter_fn = void (*)(void *, long);
using enumget_fn = kiv_err (*)(void *, long *, atom **);
using enumset_fn = kiv_err (*)(void *, long, atom *);
using rangeget_fn = kiv_err (*)(void *, double *, double *);
using rangeset_fn = void (*)(void *, double, double);

// An attribute of the object's attribute, as a pointer; null when absent.
void *attr_pointer(void *x, symbol *name, const char *which) {
    // Function pointers hang on the range attributes as attributes of their own, so a class
    // registers them once and each object finds them through its attribute.
    void *attr = object_attr_get(x, name);
    if (!attr || !object_attr_get(attr, S(which))) return nullptr;
    return object_attr_getobj(attr, S(which));
}

// A null pointer is not stored, so a missing function shows up as a missing attribute and
// attr_pointer gives null for it.
void store_pointer(class_record *c, symbol *name, const char *which, void *value) {
    if (!value) return;
    atom a;
    atom_setobj(&a, value);
    class_attr_addattr_atoms(c, name, which, S("pointer"), 0, 1, &a);
}

// The two atoms (a name and the attribute's own setter) of an override.
bool override_of(void *x, const char *which, symbol **name, method *setter) {
    // Reads what wrap stored on the range attribute. The outputs are written only when the result
    // is true, and the atom array is freed on both ways out.
    void *mm = object_attr_get(x, minmax_sym());
    if (!mm || !object_attr_get(mm, S(which))) return false;
    long n = 0;
    atom *a = nullptr;
    if (object_attr_getvalueof(mm, S(which), &n, &a) != KIV_ERR_NONE || n < 2) {
        if (a) sysmem_freeptr(a);
        return false;
    }
    *name = atom_getsym(&a[0]);
    *setter = reinterpret_cast<method>(atom_getobj(&a[1]));
    sysmem_freeptr(a);
    return true;
}

// Classes set up by class_parameter_mappable get a getter that says yes unless they bring their
// own, so the false default applies where no getter was stored.
long hasminmax(void *x) {
    auto fn = reinterpret_cast<getter_fn>(attr_pointer(x, hasminmax_sym(), "getter"));
    return fn ? fn(x) : object_parameter_hasminmax_false(x);
}

kiv_err hasminmax_get(void *x, void *, long *count, atom **atoms) {
    // A buffer passed in by the caller is used as it is. Without one, a new atom is allocated, and
    // it is the caller's to free.
    if (!*count || !*atoms) *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
    if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    *count = 1;
    atom_setlong(*atoms, hasminmax(x));
    return KIV_ERR_NONE;
}

// A class without a setter accepts the call and ignores it, so it still reports success.
kiv_err hasminmax_set(void *x, void *, long count, atom *atoms) {
    auto fn = reinterpret_cast<setter_fn>(attr_pointer(x, hasminmax_sym(), "setter"));
    if (fn && count > 0 && atoms) fn(x, long(atom_getlong(atoms)));
    return KIV_ERR_NONE;
}

// Looks for the range in four places and the first one found wins: the minimum and maximum
// attributes, the size attribute, the class's own range getter, and last the range in the record.
kiv_err minmax_get(void *x, void *, long *count, atom **atoms) {
    double lo = 0, hi = 0;
    symbol *minname = nullptr, *maxname = nullptr, *sizename = nullptr;
    method unused = nullptr;
    if (override_of(x, "override_minimum", &minname, &unused) && override_of(x, "override_maximum", &maxname, &unused)) {
        // The two attributes exist for the class, but this object may say that it has no range
        // just now. That is an error for the caller, not a fall-through to the next source.
        if (!hasminmax(x)) return KIV_ERR_GENERIC;
        lo = object_attr_getfloat(x, minname);
        hi = object_attr_getfloat(x, maxname);
    } else if (override_of(x, "override_size", &sizename, &unused)) {
        // A size counts values from 0, so a size of 128 reads as the range 0 to 127.
        lo = 0;
        hi = object_attr_getfloat(x, sizename) - 1;
    } else if (auto fn = reinterpret_cast<rangeget_fn>(attr_pointer(x, minmax_sym(), "getter"))) {
        if (fn(x, &lo, &hi) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
    } else if (param_object *r = record_of(x)) {
        lo = r->parameter_mmin;
        hi = r->parameter_mmax;
    } else {
        return KIV_ERR_GENERIC;
    }
    if (*count < 2 || !*atoms) *atoms = static_cast<atom *>(sysmem_newptrclear(2 * sizeof(atom)));
    if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    *count = 2;
    atom_setfloat(&(*atoms)[0], lo);
    atom_setfloat(&(*atoms)[1], hi);
    return KIV_ERR_NONE;
}

// Tries the same sources in the same order as minmax_get, but has no fallback to the record: a
// range that the owner can't store is refused.
kiv_err minmax_set(void *x, void *, long count, atom *atoms) {
    if (count < 2 || !atoms) return KIV_ERR_GENERIC;
    symbol *minname = nullptr, *maxname = nullptr, *sizename = nullptr;
    method unused = nullptr;
    if (override_of(x, "override_minimum", &minname, &unused) && override_of(x, "override_maximum", &maxname, &unused)) {
        // Goes through the normal attribute setter, so the wrappers below run and pass the new
        // bounds to the record. A refused minimum leaves the maximum untouched.
        kiv_err r = object_attr_setvalueof(x, minname, 1, &atoms[0]);
        if (r != KIV_ERR_NONE) return r;
        return object_attr_setvalueof(x, maxname, 1, &atoms[1]);
    }
    if (override_of(x, "override_size", &sizename, &unused)) {
        atom a;
        // The reverse of the step in minmax_get: an upper end of 127 sets a size of 128. The lower
        // end has no place in a size and is dropped.
        atom_setfloat(&a, atom_getfloat(&atoms[1]) + 1);
        return object_attr_setvalueof(x, sizename, 1, &a);
    }
    if (auto fn = reinterpret_cast<rangeset_fn>(attr_pointer(x, minmax_sym(), "setter"))) {
        fn(x, atom_getfloat(&atoms[0]), atom_getfloat(&atoms[1]));
        return KIV_ERR_NONE;
    }
    return KIV_ERR_GENERIC;
}

// Calls the attribute's earlier setter, then tells the record.
kiv_err call_previous(void *x, void *attr, const char *which, long count, atom *atoms) {
    // The setter found here is the one the attribute had before wrap replaced it, so the object
    // stores the value in its usual way.
    symbol *name = nullptr;
    method previous = nullptr;
    if (!override_of(x, which, &name, &previous) || !previous) return KIV_ERR_GENERIC;
    return reinterpret_cast<attr_setter>(previous)(x, attr, count, atoms);
}

// The object's own setter runs first, then the record is told the atoms as they were passed in.
// The result handed back is that of the earlier setter.
kiv_err wrap_minimum(void *x, void *attr, long count, atom *atoms) {
    kiv_err r = call_previous(x, attr, "override_minimum", count, atoms);
    if (count > 0 && atoms) object_parameter_setinfo(x, 6, count, atoms);
    return r;
}

kiv_err wrap_maximum(void *x, void *attr, long count, atom *atoms) {
    kiv_err r = call_previous(x, attr, "override_maximum", count, atoms);
    if (count > 0 && atoms) object_parameter_setinfo(x, 7, count, atoms);
    return r;
}

// A missing range attribute counts as read-only, so nothing is written to a class that never
// declared a range.
bool range_readonly(void *x) {
    void *mm = object_attr_get(x, minmax_sym());
    return !mm || (object_attr_get(mm, psym().readonly) && object_attr_getlong(mm, psym().readonly));
}

std::vector<atom> enum_items(void *x, double size) {
    std::vector<atom> items;
    // A class that can list its items decides alone: if its getter fails, the list is empty and no
    // numbers are made up in its place.
    if (auto fn = reinterpret_cast<enumget_fn>(attr_pointer(x, minmax_sym(), "enumgetter"))) {
        long n = 0;
        atom *a = nullptr;
        if (fn(x, &n, &a) == KIV_ERR_NONE && a) items.assign(a, a + n);
        if (a) sysmem_freeptr(a);
        return items;
    }
    // Without a getter the items are the numbers themselves, so a size of 3 gives 0, 1 and 2, and
    // a size of 0 gives none.
    for (long i = 0; i < long(size); ++i) {
        atom a;
        atom_setlong(&a, i);
        items.push_back(a);
    }
    return items;
}

kiv_err wrap_size(void *x, void *attr, long count, atom *atoms) {
    kiv_err result = call_previous(x, attr, "override_size", count, atoms);
    param_object *r = record_of(x);
    if (!r) return result;
    // A call without atoms counts as a size of 1.
    double size = (count > 0 && atoms) ? atom_getfloat(atoms) : 1;
    // An enum has to learn its items, since a new size changes how many there are. Other types get
    // a range, so a size of 128 becomes 0 to 127, unless the class's range is read-only.
    if (r->parameter_type == PARAM_TYPE_ENUM) {
        std::vector<atom> items = enum_items(x, size);
        if (!items.empty() && count > 0) object_parameter_setinfo(x, 39, long(items.size()), items.data());
    } else if (!range_readonly(x)) {
        atom range[2];
        atom_setfloat(&range[0], 0);
        atom_setfloat(&range[1], size - 1);
        object_attr_setvalueof(r, psym().parameter_range, 2, range);
    }
    return result;
}

// Both enum getters here allocate a new array and ignore what was in the outputs. The caller frees
// it, as enum_items and parameter_minmax_enum_items do.
kiv_err enum_off_on(void *, long *count, atom **atoms) {
    *atoms = static_cast<atom *>(sysmem_newptrclear(2 * sizeof(atom)));
    if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    *count = 2;
    atom_setsym(&(*atoms)[0], S("off"));
    atom_setsym(&(*atoms)[1], S("on"));
    return KIV_ERR_NONE;
}

kiv_err enum_zero_one(void *, long *count, atom **atoms) {
    *atoms = static_cast<atom *>(sysmem_newptrclear(2 * sizeof(atom)));
    if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    *count = 2;
    atom_setlong(&(*atoms)[0], 0);
    atom_setlong(&(*atoms)[1], 1);
    return KIV_ERR_NONE;
}

// Replaces a class attribute's setter by a wrapper, keeping the old one in an override.
bool wrap(class_record *c, symbol *name, const char *which, method wrapper) {
    void *attr = class_attr_get(c, name);
    if (!attr) return false;
    // The old setter has to be read before the new one is put in. In the other order the override
    // would hold the wrapper, which would then call itself without end.
    method previous = reinterpret_cast<method>(object_method(attr, S("getmethod"), psym().set));
    atom a[2];
    atom_setsym(&a[0], name);
    atom_setobj(&a[1], reinterpret_cast<void *>(previous));
    class_attr_addattr_atoms(c, minmax_sym(), which, psym().sym_atom, 0, 2, a);
    object_method(attr, S("setmethod"), psym().set, wrapper);
    return true;
}

}  // namespace

// Fills the record's enum from the owner's own list. A class without an item getter, or one whose
// list is empty, leaves the record's enum as it is.
void parameter_minmax_enum_items(void *owner, param_object *r) {
    auto fn = reinterpret_cast<enumget_fn>(attr_pointer(owner, minmax_sym(), "enumgetter"));
    if (!fn) return;
    long n = 0;
    atom *a = nullptr;
    if (fn(owner, &n, &a) == KIV_ERR_NONE && n > 0 && a) object_attr_setvalueof(r, S("parameter_enum"), n, a);
    if (a) sysmem_freeptr(a);
}

// Offers a new range or item list to the owner. Where the owner doesn't take it, lo and hi or
// items are overwritten with what the owner has, so the caller has to use them as they stand
// afterwards. The result is 0 only for a call that arrives while an offer is already under way.
long minmax_offer(void *owner, long type, atom *lo, atom *hi, std::vector<atom> *items) {
    if (!owner || !object_attr_get(owner, minmax_sym())) return 1;
    void *guard = nullptr;
    // The owner's setter can lead back here through its wrapper. The mark ends that circle, and
    // the emptied list leaves no items for the inner call to use.
    if (object_obex_lookup(owner, setting_sym(), &guard) == KIV_ERR_NONE) {
        if (items) items->clear();
        return 0;
    }
    bool written = false;
    if (!range_readonly(owner)) {
        // Set before the first write, because the circle can start inside it. The ways out below
        // remove the mark again.
        object_obex_storeflags(owner, setting_sym(), reinterpret_cast<void *>(1), 2);
        if (type == PARAM_TYPE_ENUM && items) {
            auto fn = reinterpret_cast<enumset_fn>(attr_pointer(owner, minmax_sym(), "enumsetter"));
            // The item setter is tried first. If there is none or it refuses, the owner gets the
            // list as a range of indices, so 3 items become 0 to 2.
            if (fn && fn(owner, long(items->size()), items->data()) == KIV_ERR_NONE) {
                written = true;
            } else {
                atom range[2];
                atom_setfloat(&range[0], 0);
                atom_setfloat(&range[1], double(items->size()) - 1);
                written = object_attr_setvalueof(owner, minmax_sym(), 2, range) == KIV_ERR_NONE;
            }
        } else if (lo && hi) {
            atom range[2];
            atom_setfloat(&range[0], atom_getfloat(lo));
            atom_setfloat(&range[1], atom_getfloat(hi));
            written = object_attr_setvalueof(owner, minmax_sym(), 2, range) == KIV_ERR_NONE;
        }
        if (written) {
            object_obex_chuck(owner, setting_sym());
            return 1;
        }
    }
    // Read-only or refused: the owner's own range wins.
    double mm[2] = {0, 0};
    // Two values have to come back for the range to count. Otherwise lo and hi keep what the
    // caller offered, and an enum asks for a size of 0.
    long got = object_attr_getdouble_array(owner, minmax_sym(), 2, mm);
    if (type == PARAM_TYPE_ENUM && items) {
        *items = enum_items(owner, got == 2 ? mm[1] + 1 : 0);
    } else if (got == 2 && lo && hi) {
        if (type == PARAM_TYPE_INT) {
            // Whole-number parameters get the bounds cut towards zero, so 9.7 becomes 9.
            atom_setlong(lo, int64_t(mm[0]));
            atom_setlong(hi, int64_t(mm[1]));
        } else {
            atom_setfloat(lo, mm[0]);
            atom_setfloat(hi, mm[1]);
        }
    }
    // Also reached for a read-only range, where no mark was set.
    object_obex_chuck(owner, setting_sym());
    return 1;
}

}  // namespace kiv::params

using namespace kiv::params;

long object_parameter_hasminmax_true(void *) { return 1; }
long object_parameter_hasminmax_false(void *) { return 0; }

// Adds both attributes to the class first, since the steps after that hang defaults, function
// pointers and overrides on them. The attributes to be wrapped must already exist in the class
// when this is called.
void class_parameter_mappable(class_record *c, parameter_mappable_info *info) {
    if (!c || !info || !(c->flags & CLASS_FLAG_PARAMETER)) return;
    // A class that has either attribute is left alone. Going on would wrap a wrapper and lose the
    // original setter.
    if (class_attr_get(c, hasminmax_sym()) || class_attr_get(c, minmax_sym())) return;
    // Works on a copy because defaults are filled in below, and the caller's structure should stay
    // as it was.
    parameter_mappable_info r = *info;
    void *has = attr_offset_new(hasminmax_sym()->name, psym().sym_char, 0, as_method(&hasminmax_get),
                                as_method(&hasminmax_set), 0);
    if (!has || class_addattr(c, has) != KIV_ERR_NONE) return;
    class_attr_addattr_parse(c, hasminmax_sym(), "invisible", psym().sym_long, 0, "1");
    void *mm = attr_offset_new(minmax_sym()->name, psym().sym_atom, 0, as_method(&minmax_get), as_method(&minmax_set), 0);
    bool have_mm = mm && class_addattr(c, mm) == KIV_ERR_NONE;
    if (have_mm) class_attr_addattr_parse(c, minmax_sym(), "invisible", psym().sym_long, 0, "1");

    // The low four bits choose the kind of range; the bit 0x10 is separate and says that the
    // override fields are to be read.
    int kind = r.flags & 0xF;
    if (kind >= 1 && kind <= 6) {
        dictionary *d = dictionary_new();
        // Kinds 1 to 3 are enums and 4 to 6 are whole numbers. Kinds 1 to 3 start with the range 0
        // to 1, kind 4 with 0 to 127 and kind 5 with 0 to 255, while kind 6 sets no range.
        dictionary_appendlong(d, psym().parameter_type, kind <= 3 ? PARAM_TYPE_ENUM : PARAM_TYPE_INT);
        if (kind <= 5) {
            dictionary_appendfloat(d, S("parameter_mmin"), 0.0);
            dictionary_appendfloat(d, S("parameter_mmax"), kind <= 3 ? 1.0 : kind == 4 ? 127.0 : 255.0);
        }
        if (dictionary *proto = dictionary_prototypefromclass(c)) {
            // An earlier entry is removed first so that the new one replaces it. The dictionary
            // goes to the prototype, and is freed here only when there is no prototype to take it.
            dictionary_deleteentry(proto, S("##parameter_prototype##"));
            dictionary_appenddictionary(proto, S("##parameter_prototype##"), d);
        } else {
            object_free(d);
        }
        // A getter supplied by the class is kept; these lists serve the classes that bring none.
        if (kind == 1 && !r.enum_getter) r.enum_getter = &enum_zero_one;
        if (kind == 2 && !r.enum_getter) r.enum_getter = &enum_off_on;
        // These two kinds leave the range to the class, so the override fields are read even if
        // the caller didn't set the bit.
        if (kind == 3 || kind == 6) r.flags |= 0x10;
    }
    if (have_mm) {
        store_pointer(c, minmax_sym(), "enumgetter", reinterpret_cast<void *>(r.enum_getter));
        store_pointer(c, minmax_sym(), "enumsetter", reinterpret_cast<void *>(r.enum_setter));
    }
    if (!r.hasminmax_getter) r.hasminmax_getter = &object_parameter_hasminmax_true;
    store_pointer(c, hasminmax_sym(), "getter", reinterpret_cast<void *>(r.hasminmax_getter));
    store_pointer(c, hasminmax_sym(), "setter", reinterpret_cast<void *>(r.hasminmax_setter));

    // Starts as read-only, so a class that names no override keeps its range fixed.
    bool writable = false;
    // Kinds 1, 2, 4 and 5 come with a set range. Without working override attributes, their range
    // stays read-only.
    bool range_kind = kind == 1 || kind == 2 || kind == 4 || kind == 5;
    if ((r.flags & 0x10) && have_mm) {
        if (r.override_kind == 1) {
            auto *minname = static_cast<symbol *>(r.first);
            auto *maxname = static_cast<symbol *>(r.second);
            // Both attributes must exist before either is wrapped, since minmax_get and minmax_set
            // use the pair only when both overrides are there.
            bool both = minname && maxname && class_attr_get(c, minname) && class_attr_get(c, maxname);
            if (both) {
                wrap(c, minname, "override_minimum", as_method(&wrap_minimum));
                wrap(c, maxname, "override_maximum", as_method(&wrap_maximum));
                // A non-empty text in the third field makes the range read-only, though the two
                // setters are still wrapped and keep telling the record.
                writable = !(r.third && *static_cast<const char *>(r.third));
            } else {
                writable = !range_kind;
            }
        } else if (r.override_kind == 2) {
            auto *sizename = static_cast<symbol *>(r.first);
            if (sizename && class_attr_get(c, sizename)) {
                wrap(c, sizename, "override_size", as_method(&wrap_size));
                writable = !(r.second && *static_cast<const char *>(r.second));
            } else {
                writable = !range_kind;
            }
        } else if (r.override_kind == 3) {
            // Here the first two fields are functions, not attribute names, and minmax_get and
            // minmax_set call them directly. Nothing is wrapped.
            store_pointer(c, minmax_sym(), "getter", r.first);
            store_pointer(c, minmax_sym(), "setter", r.second);
            if (auto *watch = static_cast<symbol *>(r.third); watch && class_attr_get(c, watch)) {
                atom a;
                atom_setsym(&a, watch);
                class_attr_addattr_atoms(c, minmax_sym(), "override_watch", psym().sym_symbol, 0, 1, &a);
            }
            writable = r.second && !range_kind;
        }
    }
    // This is the flag range_readonly tests. With it set, minmax_offer skips writing and hands the
    // owner's range back to the caller.
    if (have_mm && !writable) class_attr_addattr_parse(c, minmax_sym(), "readonly", psym().sym_long, 0, "1");
}
