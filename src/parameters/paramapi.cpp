// The object and class side of the parameter API: message hooks of
// parameter classes, per-class parameter defaults, making an object's
// parameter record and its "valueof" attribute, parameter mode on and off,
// info codes and the small queries.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kernel/kernel.h"
#include "kernel/obex.h"
#include "kiv/atom.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/parameter.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "dataview/inspector_internal.h"
#include "parameters/paramobject.h"
#include "patcher/patcherqueries.h"

namespace kiv::params {
namespace {

using kiv::as_method;  // notes the kinds of a method's parameters in checked builds

symbol *S(const char *text) { return gensym(text); }

// Objects without a parameter_enable attribute count as off, so the attribute is looked up before
// its value is read. A record can outlast being switched off, which is why the queries below ask
// this as well as record_of.
bool enabled(void *x) { return object_attr_get(x, psym().parameter_enable) && object_attr_getlong(x, psym().parameter_enable); }

// ---- hooks of parameter messages ---------------------------------------------------------------

struct Hooks {
    // real does the object's own work, pre runs before it, and post runs after it in place of the
    // default store into valueof. A null field means the class gave no such hook, and callers test
    // for that before calling.
    method real = nullptr, pre = nullptr, post = nullptr;
};

// class_parameter_addmethod stores a hook as an object atom in an attribute of the method object,
// so the pointer read here is cast back to a function. A missing method object or attribute gives
// null.
method hook(void *mo, const char *name) {
    if (!mo || !object_attr_get(mo, S(name))) return nullptr;
    return reinterpret_cast<method>(object_attr_getobj(mo, S(name)));
}

// Finds the hooks that class_parameter_addmethod filed for the selector in the class's "methods"
// table. With on false, pre and post stay null, so a switched-off parameter still runs its real
// method but nothing around it.
Hooks hooks_of(void *x, symbol *selector, bool on) {
    Hooks h;
    auto *t = static_cast<hashtab *>(class_extra_lookup(object_class(x), S("methods")));
    void *mo = nullptr;
    if (t) {
        hashtab_lookup(t, selector, &mo);
        // A selector without an entry of its own falls back to the one filed under "anything".
        if (!mo) hashtab_lookup(t, S("anything"), &mo);
    }
    if (!mo) return h;
    h.real = hook(mo, "real_method");
    if (on) {
        h.pre = hook(mo, "pre_method");
        h.post = hook(mo, "post_method");
    }
    return h;
}

void set_valueof_atoms(void *x, long count, atom *atoms) { object_attr_setvalueof(x, psym().valueof, count, atoms); }

// The record found by name must be this very one: another class registered under the same name
// does not make c registered.
bool is_registered(class_record *c) { return class_findbyname(class_namespace(c), c->name) == c; }

// ---- the record ----------------------------------------------------------------------------------

void record_apply(param_object *r, dictionary *c, symbol *key) {
    // An applied entry is also removed from the dictionary. record_settings relies on this: it
    // applies some keys early in a fixed order and then loops over what is left, without setting
    // anything twice. A missing or unreadable entry leaves both the record and the dictionary as
    // they were.
    long n = 0;
    atom *a = nullptr;
    if (!dictionary_hasentry(c, key) || dictionary_getatoms(c, key, &n, &a) != KIV_ERR_NONE) return;
    object_attr_setvalueof(r, key, n, a);
    dictionary_deleteentry(c, key);
}

// Collects the initial settings and applies them to a new record.
void record_settings(void *x, param_object *r) {
    // Settings come from three sources, strongest first: those saved with the object, the class's
    // parameter prototype, and the dictionary left by object_parameter_init_flags. Each weaker
    // source fills just the keys still missing, apart from the forced types handled below.
    const ParamSyms &s = psym();
    dictionary *c = nullptr;
    dictionary *saved = nullptr;
    void *box = nullptr;
    // The box is asked when the object itself holds no saved settings.
    if (object_obex_lookup(x, S("saved_attribute_attributes"), reinterpret_cast<void **>(&saved)) != KIV_ERR_NONE &&
        object_obex_lookup(x, s.hash_b, &box) == KIV_ERR_NONE && box)
        object_obex_lookup(box, S("saved_attribute_attributes"), reinterpret_cast<void **>(&saved));
    if (saved && dictionary_hasentry(saved, s.valueof)) {
        void *sub = nullptr;
        dictionary_getdictionary(saved, s.valueof, &sub);
        if (sub) {
            // The sub-dictionary is taken out of its parent because c is freed at the end of this
            // function; left in place, the parent would still refer to freed memory. The saved
            // settings are thereby used up and serve one record.
            dictionary_chuckentry(saved, s.valueof);
            c = static_cast<dictionary *>(sub);
        }
    }
    if (c) {
        int64_t v = -1;
        long n = 0;
        atom *a = nullptr;
        // A single integer 0 saved as the speed limit is turned into the float 1.0. A float 0.0
        // has another tag and is kept.
        if (dictionary_getatoms(c, S("parameter_speedlim"), &n, &a) == KIV_ERR_NONE && n == 1 &&
            a[0].tag == atomtype_long && atom_getlong(a) == 0) {
            dictionary_deleteentry(c, S("parameter_speedlim"));
            dictionary_appendfloat(c, S("parameter_speedlim"), 1.0);
        }
        (void)v;
    }
    dictionary *proto = dictionary_prototypefromclass(object_class(x));
    void *pproto = nullptr;
    if (proto) dictionary_getdictionary(proto, S("##parameter_prototype##"), &pproto);
    // The prototype is shared by the class, so it is cloned: the steps below delete entries from c
    // and free it. With neither saved settings nor a prototype, c starts out empty.
    if (!c) c = pproto ? dictionary_clone(static_cast<dictionary *>(pproto)) : dictionary_new();
    else if (pproto) dictionary_copyunique(c, static_cast<dictionary *>(pproto));
    if (!c) return;
    void *init = nullptr;
    if (object_obex_lookup(x, s._parameter_initinfo, &init) == KIV_ERR_NONE && init) {
        auto *d = static_cast<dictionary *>(init);
        dictionary_copyunique(c, d);
        int64_t te = -1, type = -1;
        // With a type enable of 0 or 3, the type given at init must win over a saved or prototype
        // one, so both entries are replaced. For example, saved settings with type enable 2 and an
        // init with flags 1 end up with 0 and the init type. If init was called with type -1 there
        // is no type entry, and nothing is forced.
        if (dictionary_getlong(d, s.parameter_type_enable, &te) == KIV_ERR_NONE && (te == 0 || te == 3) &&
            dictionary_getlong(d, s.parameter_type, &type) == KIV_ERR_NONE) {
            dictionary_deleteentry(c, s.parameter_type_enable);
            dictionary_appendlong(c, s.parameter_type_enable, te);
            dictionary_deleteentry(c, s.parameter_type);
            dictionary_appendlong(c, s.parameter_type, type);
        }
        // The init dictionary is unhooked from the object before being freed, so the object is not
        // left holding a dead pointer. It also means the init information is used once.
        object_obex_chuck(x, s._parameter_initinfo);
        object_free(d);
    }
    // Noted now, because applying the type below removes its entry and the end of the function
    // must still know whether one was given.
    bool type_given = dictionary_hasentry(c, s.parameter_type);
    // Type, range and exponent go in before the rest because later steps work from them: the
    // object's own range may replace the limits, the enum test reads the type, and inverse_curve
    // is handed the record.
    record_apply(r, c, s.parameter_type_enable);
    record_apply(r, c, s.parameter_type);
    record_apply(r, c, S("parameter_mmin"));
    record_apply(r, c, S("parameter_mmax"));
    record_apply(r, c, S("parameter_exponent"));
    if (object_attr_get(x, S("##parameter_minmax##"))) {
        // An object that the mapping tools enable gets its own range.
        for (eventcontext *e = eventcontext_get(); e; e = e->enclosing)
            if (!type_given && e->kind == 16 && e->variant == 4096) {
                // The flag has two effects below: the object's own range is used, and, as no type
                // was given, a class with CLASS_FLAG_PARAMETER gets a float type instead of a
                // blob.
                object_attr_setlong(x, S("##parameter_hasminmax##"), 1);
                break;
            }
        if (object_attr_getlong(x, S("##parameter_hasminmax##"))) {
            double mm[2] = {0, 0};
            // Both limits must be read for the range to be taken; otherwise the values applied
            // above stay. When taken, it overrides the mmin and mmax from the settings.
            if (object_attr_getdouble_array(x, S("##parameter_minmax##"), 2, mm) == 2) {
                r->parameter_mmin = r->parameter_lmin = mm[0];
                r->parameter_mmax = r->parameter_lmax = mm[1];
            }
            if (r->parameter_type == PARAM_TYPE_ENUM) parameter_minmax_enum_items(x, r);
        }
    }
    // A missing maxval counts as 0. The live and automation values both start from its inverse
    // curve, the opposite direction to object_parameter_getinfo, whose code 40 sends the live
    // value through exponent_curve.
    double maxval = 0;
    if (dictionary_hasentry(c, s.parameter_maxval)) {
        dictionary_getfloat(c, s.parameter_maxval, &maxval);
        dictionary_deleteentry(c, s.parameter_maxval);
    }
    r->parameter_liveval = r->parameter_automation_value = inverse_curve(r, maxval);
    // The long name is written straight to the field, not through the record's attribute.
    // object_parameter_enable_set later hands it to the valueof attribute, where the name is set
    // in the usual way.
    if (dictionary_hasentry(c, s.parameter_longname)) {
        symbol *name = nullptr;
        dictionary_getsym(c, s.parameter_longname, &name);
        if (name) r->parameter_longname = name;
        dictionary_deleteentry(c, s.parameter_longname);
    }
    record_apply(r, c, S("parameter_linknames"));
    record_apply(r, c, S("parameter_initial_enable"));
    long count = 0;
    symbol **keys = nullptr;
    // The keys are collected beforehand because record_apply deletes entries from c while the loop
    // runs. Keys dealt with above are already gone.
    dictionary_getkeys_ordered(c, &count, &keys);
    for (long i = 0; i < count; ++i) record_apply(r, c, keys[i]);
    if (keys) sysmem_freeptr(keys);
    object_free(c);
    if (!type_given) {
        // The type is chosen last when no source named one: float for a parameter class whose
        // object reports a range, blob otherwise.
        bool minmax = (object_class(x)->flags & CLASS_FLAG_PARAMETER) && object_attr_get(x, S("##parameter_hasminmax##")) &&
                      object_attr_getlong(x, S("##parameter_hasminmax##"));
        object_attr_setlong(r, s.parameter_type, minmax ? PARAM_TYPE_FLOAT : PARAM_TYPE_BLOB);
    }
}

// The "valueof" attribute of a newly enabled parameter.
void *valueof_make(void *x, param_object *r) {
    // On success the attribute belongs to x, and the record keeps a pointer to it with
    // valueof_known set. If x refuses the attribute it is freed here and null is returned, leaving
    // the record's pointer unchanged.
    const ParamSyms &s = psym();
    void *v = attr_param_new(x, "valueof", s.sym_float64, 0, as_method(&valueof_get), as_method(&valueof_set));
    if (!v) return nullptr;
    if (object_addattr(x, v) != KIV_ERR_NONE) {
        object_free(v);
        return nullptr;
    }
    object_attach_byptr_register(x, v, s.nobox);
    atom a;
    atom_setlong(&a, r->parameter_type_enable);
    object_attr_setvalueof(v, s.parameter_type_enable, 1, &a);
    atom_setlong(&a, 1);
    object_attr_setvalueof(v, S("parameter_initial_editable"), 1, &a);
    r->valueof_attr = v;
    r->valueof_known = 1;
    // An object with this method may adjust the attribute. It is called once the defaults above
    // are in place, so its changes are not overwritten by them, and before the parameter
    // attributes are shown.
    if (own_method(x, S("parameter_attr_override"))) object_method(x, S("parameter_attr_override"), v);
    object_parameter_showattrs(x);
    return v;
}

}  // namespace

// Returns the existing record whatever create says, so a parameter switched off and on again keeps
// its settings. With create false and no record the result is null, without an error message.
param_object *record_make(void *x, bool create) {
    if (param_object *r = record_of(x)) return r;
    if (!create) return nullptr;
    const ParamSyms &s = psym();
    // The record class is looked up first, and object_new is skipped if it is not there. Both that
    // case and a failed creation end in the error below.
    class_record *pc = class_findbyname(s.nobox, s.param_object);
    auto *r = pc ? static_cast<param_object *>(object_new(s.nobox, s.param_object, x)) : nullptr;
    if (!r) {
        object_error(x, "%s: could not create parameter object", object_classname(x)->name);
        return nullptr;
    }
    object_attach_byptr_register(r, x, s.box);
    class_record *c = object_class(x);
    void *box = nullptr;
    // For a box class without CLASS_FLAG_UI the box is a separate object, found under hash_b, so
    // the record is attached to it as well as to the object.
    if ((c->flags & CLASS_FLAG_BOX) && !(c->flags & CLASS_FLAG_UI) &&
        object_obex_lookup(x, s.hash_b, &box) == KIV_ERR_NONE && box)
        object_attach_byptr_register(r, box, s.box);
    r->enabled = 1;
    // The record is stored on x before its settings are applied, so code that looks for it there
    // while the attribute setters run finds this one instead of none.
    object_obex_storeflags(x, s._parameter, r, 1);
    record_settings(x, r);
    return r;
}

}  // namespace kiv::params

using namespace kiv::params;

// ---- class side -------------------------------------------------------------------------------

kiv_err parameter_default_int(void *x, int32_t value) {
    // The enabled state is read once and holds for the whole message, even if a hook changes it. A
    // value passes through pre, then real, then either post or the store into valueof. If pre
    // limits values to 127, an incoming 200 reaches real as 127, and 127 is also what gets stored.
    bool on = enabled(x);
    Hooks h = hooks_of(x, S("int"), on);
    // The hook is called as returning a pointer-sized value, which is then cut down to 32 bits.
    if (on && h.pre) value = int32_t(reinterpret_cast<intptr_t>(reinterpret_cast<void *(*)(void *, long)>(h.pre)(x, value)));
    if (h.real) reinterpret_cast<void (*)(void *, long)>(h.real)(x, value);
    if (!on) return KIV_ERR_NONE;
    if (h.post) {
        reinterpret_cast<void (*)(void *, long)>(h.post)(x, value);
    } else {
        atom a;
        atom_setlong(&a, value);
        set_valueof_atoms(x, 1, &a);
    }
    return KIV_ERR_NONE;
}

kiv_err parameter_default_float(void *x, double value) {
    // Takes the same path as the int version, except that pre returns its double directly.
    bool on = enabled(x);
    Hooks h = hooks_of(x, S("float"), on);
    if (on && h.pre) value = reinterpret_cast<double (*)(void *, double)>(h.pre)(x, value);
    if (h.real) reinterpret_cast<void (*)(void *, double)>(h.real)(x, value);
    if (!on) return KIV_ERR_NONE;
    if (h.post) {
        reinterpret_cast<void (*)(void *, double)>(h.post)(x, value);
    } else {
        atom a;
        atom_setfloat(&a, value);
        set_valueof_atoms(x, 1, &a);
    }
    return KIV_ERR_NONE;
}

kiv_err parameter_default_anything(void *x, symbol *s, long argc, atom *argv) {
    // Unlike the int and float versions, the result of pre is not used: real, post and the store
    // get the same argc and argv. No test of on is needed for pre, as hooks_of leaves it null when
    // the parameter is off.
    bool on = enabled(x);
    Hooks h = hooks_of(x, s, on);
    using gimme = void (*)(void *, symbol *, long, atom *);
    if (h.pre) reinterpret_cast<gimme>(h.pre)(x, s, argc, argv);
    if (h.real) reinterpret_cast<gimme>(h.real)(x, s, argc, argv);
    if (!on) return KIV_ERR_NONE;
    if (h.post) {
        reinterpret_cast<gimme>(h.post)(x, s, argc, argv);
    } else if (s == S("list")) {
        // A list is stored without its selector, while other messages keep theirs as the first
        // atom. "list 1 2" stores the two atoms 1 2, but "foo 1 2" stores three: foo 1 2.
        set_valueof_atoms(x, argc, argv);
    } else {
        std::vector<atom> all(size_t(argc) + 1);
        atom_setsym(&all[0], s);
        for (long i = 0; i < argc; ++i) all[size_t(i) + 1] = argv[i];
        set_valueof_atoms(x, long(all.size()), all.data());
    }
    return KIV_ERR_NONE;
}

namespace {
void parameter_default_bang(void *x) {
    // A bang carries no value, so nothing is stored in valueof. Passing false also leaves out any
    // pre and post hooks.
    Hooks h = hooks_of(x, S("bang"), false);
    if (h.real) reinterpret_cast<void (*)(void *)>(h.real)(x);
}
}  // namespace

// The variable arguments depend on flags and must come in this order: first the extra functions,
// then the argument types. With 0x8000, fn is the message method itself and has no hooks. With 4,
// one function follows, which becomes the message method while fn is the real one. Otherwise bit 1
// announces a pre hook and bit 2 a post hook, so flags 3 means pre, then post.
kiv_err class_parameter_addmethod(class_record *c, method fn, const char *name, long flags, ...) {
    if (!c) return KIV_ERR_INVALID_PTR;
    if (!name) return KIV_ERR_GENERIC;
    symbol *sel = gensym(name);
    va_list ap;
    va_start(ap, flags);
    method message = nullptr, real = nullptr, pre = nullptr, post = nullptr;
    if (flags & 0x8000) {
        message = fn;
    } else if (flags & 4) {
        message = va_arg(ap, method);
        real = fn;
    } else {
        // The ready-made message method must fit the selector, since it fixes how the value is
        // passed to the hooks. Selectors other than bang, int and float take the form with a
        // symbol, a count and atoms.
        if (sel == S("bang")) message = as_method(&parameter_default_bang);
        else if (sel == S("int")) message = as_method(&parameter_default_int);
        else if (sel == S("float")) message = as_method(&parameter_default_float);
        else message = as_method(&parameter_default_anything);
        real = fn;
        if (flags & 1) pre = va_arg(ap, method);
        if (flags & 2) post = va_arg(ap, method);
    }
    messlist_entry entry{};
    entry.selector = sel;
    entry.fn = message;
    // Types are read as int because smaller types are widened when passed as variable arguments. A
    // list shorter than the limit must end in 0, otherwise this loop reads arguments that were not
    // passed.
    for (int i = 0; i < 7 && i < KIV_MAX_ARGTYPES; ++i) {
        int t = va_arg(ap, int);
        if (!t) break;
        entry.types[i] = char(t);
    }
    va_end(ap);
    // The message goes into the class's own method table just while the class is unregistered. The
    // hooks below are filed in either case.
    if (!is_registered(c)) {
        class_addmethod(c, message, name, entry.types[0], entry.types[1], entry.types[2], entry.types[3],
                        entry.types[4], entry.types[5], 0);
    }
    void *mo = method_object_new_messlist(&entry);
    if (!mo) return KIV_ERR_NONE;
    for (auto [key, f] : {std::pair{"real_method", real}, std::pair{"pre_method", pre}, std::pair{"post_method", post}}) {
        // An absent hook gets no attribute at all, which hook() later reports as null.
        if (!f) continue;
        atom a;
        atom_setobj(&a, reinterpret_cast<void *>(f));
        object_addattr(mo, attribute_new_atoms(key, gensym("object"), 0, 1, &a));
    }
    // Filed by selector under "methods", the table that hooks_of searches when a message arrives.
    class_sticky(c, S("methods"), sel, mo);
    return KIV_ERR_NONE;
}

kiv_err class_parameter_getinfo(class_record *c, long code, long *count, atom **atoms) {
    // Class-wide defaults live in a sub-dictionary of the class's prototype. An unknown code, a
    // class without defaults and a default that was not set all give the same error.
    symbol *name = parameter_info_codename(code);
    if (!c || name == psym().empty) return KIV_ERR_GENERIC;
    dictionary *proto = dictionary_prototypefromclass(c);
    void *sub = nullptr;
    if (!proto || dictionary_getdictionary(proto, S("##parameter_prototype##"), &sub) != KIV_ERR_NONE || !sub)
        return KIV_ERR_GENERIC;
    return dictionary_getatoms(static_cast<dictionary *>(sub), name, count, atoms) == KIV_ERR_NONE
               ? KIV_ERR_NONE
               : KIV_ERR_GENERIC;
}

kiv_err class_parameter_setinfo(class_record *c, long code, long count, atom *atoms) {
    // Defaults reach an object when its record is made, since record_settings copies them then.
    // Records that exist already do not change.
    symbol *name = parameter_info_codename(code);
    if (!c || name == psym().empty) return KIV_ERR_GENERIC;
    dictionary *proto = dictionary_prototypefromclass(c);
    if (!proto) return KIV_ERR_GENERIC;
    void *sub = nullptr;
    dictionary_getdictionary(proto, S("##parameter_prototype##"), &sub);
    // The sub-dictionary is made when the first default of a class is set.
    if (!sub) {
        sub = dictionary_new();
        if (!sub || dictionary_appenddictionary(proto, S("##parameter_prototype##"), sub) != KIV_ERR_NONE)
            return KIV_ERR_GENERIC;
    }
    auto *d = static_cast<dictionary *>(sub);
    // The old entry is removed before the new one is added. A count of 1 is stored as a plain
    // atom, other counts as an array of atoms.
    dictionary_deleteentry(d, name);
    return count == 1 ? dictionary_appendatom(d, name, atoms) : dictionary_appendatoms(d, name, count, atoms);
}

// ---- object side ----------------------------------------------------------------------------

kiv_err object_parameter_init(void *x, long type) { return object_parameter_init_flags(x, type, 0); }

kiv_err object_parameter_init_flags(void *x, long type, long flags) {
    // The object needs room for attached data, because the settings are parked there until a
    // record is made. If it has a record already, the call succeeds without effect: init must come
    // before the parameter is first enabled.
    if (!x || !kiv::object_is_valid(x) || class_obexoffset_get(object_class(x)) < 0) return KIV_ERR_GENERIC;
    const ParamSyms &s = psym();
    if (record_of(x)) return KIV_ERR_NONE;
    if (void *d = gensym("#D")->thing) {
        auto *dict = static_cast<dictionary *>(d);
        void *saved = nullptr;
        if (dictionary_getdictionary(dict, S("saved_object_attributes"), &saved) == KIV_ERR_NONE && saved)
            dict = static_cast<dictionary *>(saved);
        if (object_classname_compare(dict, S("dictionary"))) dictionary_deleteentry(dict, s.valueof);
    }
    dictionary *d = dictionary_new();
    if (!d) return KIV_ERR_GENERIC;
    if (type != -1) dictionary_appendlong(d, s.parameter_type, type);
    bool param_class = object_class(x)->flags & CLASS_FLAG_PARAMETER;
    // The mappable attribute is both cleared and hidden, so it is off and not offered to the user
    // either.
    auto unmappable = [&] {
        object_attr_setlong(x, s.parameter_mappable, 0);
        object_attr_setinvisible(x, s.parameter_mappable, 1);
    };
    // Chooses the type enable. Flag 1 gives 0, even for a parameter class. Without it a parameter
    // class gets 2, and a blob in another class gets 3 and cannot be mapped. Any other type in an
    // ordinary class gets no entry, which leaves the choice to the saved settings or the
    // prototype.
    if (flags & 1) {
        dictionary_appendlong(d, s.parameter_type_enable, 0);
        if (type == PARAM_TYPE_BLOB) unmappable();
    } else if (param_class || type == PARAM_TYPE_BLOB) {
        dictionary_appendlong(d, s.parameter_type_enable, param_class ? 2 : 3);
        if (!param_class) unmappable();
    }
    // The object holds the dictionary from here on, until record_settings takes it back and frees
    // it.
    object_obex_store(x, s._parameter_initinfo, d);
    return KIV_ERR_NONE;
}

// Enabling makes a record or revives the old one; disabling keeps the record but removes its
// valueof attribute. Disabling an object that has no record returns an error, because none is
// created just to be switched off.
kiv_err object_parameter_enable_set(void *x, int64_t v) {
    const ParamSyms &s = psym();
    param_object *r = record_make(x, v != 0);
    if (!r) return KIV_ERR_GENERIC;
    r->enabled = v != 0;
    if (!v) {
        // The record is marked before the attribute goes away. The mark makes
        // param_object_attr_applies answer 0, and tells a later enable to attach the record again.
        r->parameter_bogus = 1;
        object_parameter_free(x);
        return KIV_ERR_NONE;
    }
    r->owner = x;
    void *valueof = object_attr_get(x, s.valueof);
    // A valueof that is already a parameter attribute is kept. One of another class, or none,
    // leads to a new one.
    if (!valueof || !object_classname_compare(valueof, s.attr_param)) valueof = valueof_make(x, r);
    if (!valueof) return KIV_ERR_GENERIC;
    r->valueof_attr = valueof;
    r->valueof_known = 1;
    // object_parameter_free detached the object from its record, so a revived record has to be
    // attached again.
    if (r->parameter_bogus == 1) {
        object_attach_byptr_register(x, r, s.nobox);
        r->parameter_bogus = 0;
    }
    // A record that is already loaded stops here, so its type and names are not set afresh.
    if (r->loaded) return KIV_ERR_NONE;
    // The value does not change; writing it back sends it through the attribute's setter.
    object_attr_setlong(r, s.parameter_type, r->parameter_type);
    // Set with no value: a box without a scripting name gets a unique one; a
    // name the user gave is kept.
    object_attr_setvalueof(valueof, s.parameter_scriptname, 0, nullptr);
    object_attr_setsym(valueof, s.parameter_longname, r->parameter_longname);
    return KIV_ERR_NONE;
}

// The record itself survives and can be enabled again. The parameter attributes are hidden first,
// while valueof still exists.
kiv_err object_parameter_free(void *x) {
    if (!x) return KIV_ERR_GENERIC;
    const ParamSyms &s = psym();
    object_parameter_hideattrs(x);
    if (param_object *r = record_of(x)) {
        object_detach_byptr(x, r);
        // The pointers and their known flags are cleared together: valueof is about to be deleted,
        // and plugdevice_of would go on returning the old device if host_known stayed set.
        r->hub = r->host = r->valueof_attr = nullptr;
        r->hub_known = r->host_known = r->valueof_known = 0;
    }
    if (void *v = object_attr_get(x, s.valueof); v && object_classname_compare(v, s.attr_param)) {
        object_detach_byptr(x, v);
        object_deleteattr(x, s.valueof);
    }
    return KIV_ERR_NONE;
}

kiv_err object_parameter_dictionary_process(void *x, dictionary *d) {
    if (!x || !d) return KIV_ERR_NONE;
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &count, &keys);
    // Keys that begin with the 11 characters "_parameter_" are removed from the caller's own
    // dictionary, so they are gone after the call too.
    for (long i = 0; i < count; ++i)
        if (std::strncmp(keys[i]->name, "_parameter_", 11) == 0) dictionary_deleteentry(d, keys[i]);
    if (keys) sysmem_freeptr(keys);
    // A clone is processed so that the caller's dictionary keeps its style and parameter_enable
    // entries.
    dictionary *rest = dictionary_clone(d);
    if (rest) {
        dictionary_deleteentry(rest, S("style"));
        dictionary_deleteentry(rest, psym().parameter_enable);
        attr_dictionary_process(x, rest);
        object_free(rest);
    }
    // Enabling comes after the other attributes, because it can make the record, and
    // record_settings reads attributes of the object such as its range.
    if (dictionary_hasentry(d, psym().parameter_enable) && object_attr_get(x, psym().parameter_enable)) {
        long n = 0;
        atom *a = nullptr;
        if (dictionary_getatoms(d, psym().parameter_enable, &n, &a) == KIV_ERR_NONE)
            object_attr_setvalueof(x, psym().parameter_enable, n, a);
    }
    // Values set from the dictionary are not to count as changes, so the flags raised by the steps
    // above are cleared.
    kiv::object_attr_clearflags_all(x, ATTR_FLAG_CHANGED);
    return KIV_ERR_NONE;
}

// ---- notifications, info codes and queries ------------------------------------------------------

namespace kiv::params {
namespace {

// The hub of an object: its patcher's hub holder's "_parameter_hub".
void *hub_of(void *x) {
    void *patcher = nullptr;
    if (object_classname_compare(x, S("jpatcher")))
        patcher = x;
    else
        object_obex_lookup(x, psym().hash_p, &patcher);
    if (!patcher) return nullptr;
    // A patcher with its own gethubholder method names the holder; otherwise its top-level patcher
    // is used.
    void *holder = own_method(patcher, S("gethubholder")) ? object_method(patcher, S("gethubholder"))
                                                                 : services().patcher.jpatcher_get_toppatcher(patcher);
    void *hub = nullptr;
    if (holder) object_obex_lookup(holder, psym()._parameter_hub, &hub);
    return hub;
}

}  // namespace

// The plug device of an object (its patcher's answer to getplugdevice); cached by a record.
void *plugdevice_of(void *x) {
    param_object *r = record_of(x);
    // A found device is remembered, but a failed search is not, so a device that appears later is
    // still picked up. object_parameter_free clears the memory.
    if (r && r->host_known) return r->host;
    void *patcher = nullptr;
    object_obex_lookup(x, psym().hash_p, &patcher);
    void *device = nullptr;
    if (patcher && own_method(patcher, S("getplugdevice"))) object_method(patcher, S("getplugdevice"), &device);
    if (r && device) {
        r->host = device;
        r->host_known = 1;
    }
    return device;
}

}  // namespace kiv::params

// Returns 1 when the message was a parameter change or a device state, and 0 otherwise. pd may be
// null. If given, it is reset first, so a caller that gets 0 finds code -1 and no atoms. Atoms
// allocated here pass to the caller.
long object_parameter_notify(void *x, symbol *, symbol *msg, void *sender, void *data, parameter_notify_data *pd) {
    if (pd) {
        pd->code = -1;
        pd->count = 0;
        pd->atoms = nullptr;
    }
    if (!sender || !object_classname_compare(sender, psym().param_object)) return 0;
    if (msg == psym().attr_modified) {
        symbol *name = data ? static_cast<symbol *>(object_method(data, S("getname"))) : nullptr;
        long code = parameter_info_namecode(name);
        if (code == -1) return 0;
        if (pd) {
            pd->code = int32_t(code);
            long n = 0;
            atom *a = nullptr;
            if (object_attr_getvalueof(sender, name, &n, &a) == KIV_ERR_NONE) {
                pd->count = int32_t(n);
                pd->atoms = a;
            }
        }
        // Touches the object's attribute whose name is the parameter's with an underscore in
        // front: a change of parameter_mmin touches _parameter_mmin.
        char proxy[1024];
        std::snprintf(proxy, sizeof proxy, "_%s", name->name);
        object_attr_touch(x, gensym(proxy));
        return 1;
    }
    if (msg == S("devicestatechanged")) {
        if (pd) {
            pd->code = 35;
            pd->atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
            if (pd->atoms) {
                pd->count = 1;
                // For this message data carries the state number itself, not an address.
                atom_setlong(pd->atoms, int64_t(intptr_t(data)));
            }
        }
        return 1;
    }
    return 0;
}

// Code 35 is answered by the hub and needs no record. Codes 40 to 42 are computed from the record
// even while the parameter is off. Other codes read the record's attribute and need the parameter
// enabled.
kiv_err object_parameter_getinfo(void *x, long code, long *count, atom **atoms) {
    if (!x || !count || !atoms) return KIV_ERR_GENERIC;
    auto one = [&](auto set) -> kiv_err {
        // The caller's buffer is reused if both count and pointer are nonzero; otherwise one atom
        // is allocated. Callers must therefore set both before the call.
        if (!*count || !*atoms) {
            *atoms = static_cast<atom *>(sysmem_newptrclear(sizeof(atom)));
            if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
        }
        *count = 1;
        set(*atoms);
        return KIV_ERR_NONE;
    };
    if (code == 35) {
        void *hub = hub_of(x);
        if (!hub) return KIV_ERR_GENERIC;
        long state = long(intptr_t(object_method(hub, S("getdevicestate"))));
        return one([&](atom *a) { atom_setlong(a, state); });
    }
    param_object *r = record_of(x);
    if (!r) return KIV_ERR_GENERIC;
    // Code 42 gives the live value as it is, 40 sends it through the curve, and 41 scales it to
    // 0..1. With a range of 20 to 120, a live value of 70 gives (70 - 20) / 100 = 0.5. An enum of
    // 5 items runs from 0 to 4, so item 2 also gives 0.5. An empty range gives 0 instead of
    // dividing by zero.
    if (code >= 40 && code <= 42) {
        double lo = r->parameter_type == PARAM_TYPE_ENUM ? 0 : r->parameter_mmin;
        double hi = r->parameter_type == PARAM_TYPE_ENUM ? r->enum_count - 1 : r->parameter_mmax;
        double v = r->parameter_liveval;
        if (code == 40) v = exponent_curve(r, v);
        if (code == 41) v = hi == lo ? 0 : std::clamp((v - lo) / (hi - lo), 0.0, 1.0);
        return one([&](atom *a) { atom_setfloat(a, v); });
    }
    symbol *name = parameter_info_codename(code);
    if (name == psym().empty || !enabled(x)) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(r, name, count, atoms);
}

kiv_err object_parameter_setinfo(void *x, long code, long count, atom *atoms) {
    if (!x || code == 35 || count < 1 || !atoms || !enabled(x)) return KIV_ERR_GENERIC;
    param_object *r = record_of(x);
    symbol *name = parameter_info_codename(code);
    if (!r || name == psym().empty) return KIV_ERR_GENERIC;
    void *attr = object_attr_get(r, name);
    if (!attr) return KIV_ERR_GENERIC;
    // A read-only attribute is skipped but reported as success, so the result does not tell
    // whether anything was written.
    if (object_attr_get(attr, psym().readonly) && object_attr_getlong(attr, psym().readonly)) return KIV_ERR_NONE;
    return object_attr_setvalueof(r, name, count, atoms);
}

long object_parameter_is_parameter(void *x) { return x && enabled(x) && record_of(x); }

long object_parameter_is_initialized(void *x) {
    param_object *r = x && enabled(x) ? record_of(x) : nullptr;
    return r && r->loaded;
}

// Types beyond enum, such as blob and file, cannot be automated. The parameter must also have an
// index of 0 or more and not be marked invisible.
long object_parameter_is_automated(void *x) {
    param_object *r = x && enabled(x) ? record_of(x) : nullptr;
    return r && r->parameter_type <= PARAM_TYPE_ENUM && r->parameter_index >= 0 && r->parameter_invisible == 0;
}

long object_parameter_get_order(void *x) {
    param_object *r = x && enabled(x) ? record_of(x) : nullptr;
    // 0 is also the answer for an object that is no enabled parameter.
    return r ? r->parameter_order : 0;
}

kiv_err object_parameter_wants_focus(void *x) {
    param_object *r = x && enabled(x) ? record_of(x) : nullptr;
    void *hub = r ? hub_of(x) : nullptr;
    if (!hub) return KIV_ERR_GENERIC;
    object_method(hub, S("wantsfocus"), r);
    return KIV_ERR_NONE;
}

long object_parameter_is_in_Live(void *x) {
    void *device = x ? plugdevice_of(x) : nullptr;
    return device && (object_classname_compare(device, S("kfl_device")) || object_classname_compare(device, S("liveowner")));
}

long object_parameter_is_in_kivtilde(void *x) {
    void *device = x ? plugdevice_of(x) : nullptr;
    return device && object_classname_compare(device, S("kivtilde_plugdevice"));
}

// ---- the host's items of the locked context menu ----------------------------------------------

kiv_err object_parameter_getcontextmenu(void *x, long *count, symbol **names, symbol **shortcuts, char *checks) {
    if (!count) return KIV_ERR_GENERIC;
    *count = 0;
    param_object *r = x ? record_of(x) : nullptr;
    void *host = r ? plugdevice_of(x) : nullptr;
    if (!host || !object_parameter_is_automated(x)) return KIV_ERR_GENERIC;
    object_method(host, S("contextmenu_items"), reinterpret_cast<void *>(intptr_t(r->parameter_index)), count, names,
                  shortcuts, checks);
    *count = std::clamp(*count, 0L, 256L);
    return KIV_ERR_NONE;
}

kiv_err object_parameter_contextmenuaction(void *x, long item) {
    param_object *r = x ? record_of(x) : nullptr;
    void *host = r ? plugdevice_of(x) : nullptr;
    if (!host || item < 0) return KIV_ERR_GENERIC;
    object_method(host, S("contextmenu_action"), reinterpret_cast<void *>(intptr_t(r->parameter_index)),
                  reinterpret_cast<void *>(intptr_t(item)));
    return KIV_ERR_NONE;
}

namespace {

// What the flags of a record's parameter attributes say, kept per record: the
// parameter windows ask for every shown cell at each refresh and paint, and
// finding the attribute and reading its flags costs two attribute lookups and
// a read of its keys each time. An answer holds while the count of changes of
// attributes' attributes stays the same (a flag written, an attribute added
// to or removed from "valueof") and the record and its "valueof" live; a flag
// with a getter of its own may answer differently next time, so an attribute
// with one is read afresh at each question. The table of disabled attributes
// is still asked each time: a change in it is told to "valueof"'s listeners
// only, not counted.
enum class FlagState : unsigned char {
    none,      // no such attribute: its flags say nothing
    hidden,    // invisible, disabled or out of the inspector by its flags
    shown,     // shown; its own "disabled" flag is off
    disabled,  // shown; its own "disabled" flag is on (a table of disabled attributes may say otherwise)
};

struct RecordFlags {
    // The states hold for one generation and one valueof. If either differs when a state is to be
    // kept, the whole list is dropped, not just the name asked for.
    uint64_t generation = 0;
    void *valueof = nullptr;
    std::vector<std::pair<symbol *, FlagState>> states;
};

struct FlagCache {
    // Guards records. The keys are plain addresses, so an entry must go when its record is freed,
    // or a new record at the same address could inherit its answers.
    std::mutex lock;
    std::unordered_map<const void *, RecordFlags> records;
};

// Never destroyed: free watches may still run while the program ends.
FlagCache &flag_cache() {
    static FlagCache *c = new FlagCache;
    return *c;
}

void forget_record(void *record, void *) {
    FlagCache &c = flag_cache();
    std::lock_guard<std::mutex> hold(c.lock);
    c.records.erase(record);
}

// The entry is dropped if it still belongs to the freed attribute; one rebuilt for a newer valueof
// stays. The record pointer serves as a key and is not followed.
void forget_valueof(void *valueof, void *record) {
    FlagCache &c = flag_cache();
    std::lock_guard<std::mutex> hold(c.lock);
    if (auto it = c.records.find(record); it != c.records.end() && it->second.valueof == valueof)
        c.records.erase(it);
}

// Whether a flag of the attribute may be read once and kept: it has none of
// the three, or each it has is a plain record.
bool flags_keepable(void *attr) {
    const ParamSyms &s = psym();
    for (symbol *key : {s.invisible, s.disabled, s.inspector}) {
        void *aa = object_attr_get(attr, key);
        if (aa && !kiv::attr_isplainvalue(aa)) return false;
    }
    return true;
}

FlagState read_flags(void *attr) {
    if (!attr) return FlagState::none;
    // An attribute the attribute lacks reads 0: only "inspector" needs
    // telling absent from 0. The disabled flag read here also answers for
    // object_attr_getdisabled when no table of disabled attributes does.
    kiv::attr_keys keys;
    kiv::inspector_attrkeys(attr, &keys);
    const int64_t disabled = keys.number(kiv::key_disabled);
    // A disabled value of exactly 1 hides the attribute for good. Another nonzero value, such as
    // 2, gives FlagState::disabled, which a table of disabled attributes may overrule.
    if (keys.number(kiv::key_invisible) == 1 || disabled == 1) return FlagState::hidden;
    atom inspector;
    if (keys.get(kiv::key_inspector, &inspector) ? atom_getlong(&inspector) == 0
                                                  : object_attr_get(attr, psym().inspector) != nullptr)
        return FlagState::hidden;  // an "inspector" that reads nothing reads 0
    return disabled != 0 ? FlagState::disabled : FlagState::shown;
}

// The flags of a record's parameter attribute, and its "valueof" (null: none).
FlagState attr_flags(param_object *r, symbol *name, void **valueof_out) {
    FlagCache &c = flag_cache();
    // The count is taken before the flags are read and compared again before they are kept. The
    // lock is let go in between, because the free watches take the same mutex, which cannot be
    // locked twice by one thread.
    const uint64_t generation = kiv::attr_attrs_generation();
    {
        std::lock_guard<std::mutex> hold(c.lock);
        if (auto it = c.records.find(r); it != c.records.end() && it->second.generation == generation) {
            for (const auto &[n, state] : it->second.states)
                if (n == name) {
                    *valueof_out = it->second.valueof;
                    return state;
                }
        }
    }
    void *valueof = r->owner ? object_attr_get(r->owner, psym().valueof) : nullptr;
    void *attr = valueof ? object_attr_get(valueof, name) : nullptr;
    const FlagState state = read_flags(attr);
    *valueof_out = valueof;
    if (attr && !flags_keepable(attr)) return state;
    // Nothing is kept unless both watches are in place, since they are what removes the entry
    // later. A failed watch costs speed, not correctness: the fresh answer is returned.
    if (!kiv::obex_watch_free(r, &forget_record, nullptr)) return state;
    if (valueof && !kiv::obex_watch_free(valueof, &forget_valueof, r)) return state;
    std::lock_guard<std::mutex> hold(c.lock);
    // A change while the flags were read leaves them unkept.
    if (kiv::attr_attrs_generation() != generation) return state;
    RecordFlags &kept = c.records[r];
    if (kept.generation != generation || kept.valueof != valueof) {
        kept.generation = generation;
        kept.valueof = valueof;
        kept.states.clear();
    }
    // Another thread may have added the same name since the first search, so an existing entry is
    // updated instead of being added twice.
    for (auto &[n, s] : kept.states)
        if (n == name) {
            s = state;
            return state;
        }
    kept.states.emplace_back(name, state);
    return state;
}

}  // namespace

// Whether a parameter attribute applies to a record (the parameter windows ask).
long param_object_attr_applies(void *record, symbol *name) {
    auto *r = static_cast<param_object *>(record);
    if (!r || !name || r->parameter_bogus || name == psym().parameter_mapping_index) return 0;
    // The type can be edited unless its type enable is 0 or 3, the two values that force the type
    // given at init.
    if (name == psym().parameter_type) return r->parameter_type_enable != 0 && r->parameter_type_enable != 3;
    static symbol *const modmode = S("parameter_modmode");
    if (name == modmode) return r->parameter_type == PARAM_TYPE_FLOAT || r->parameter_type == PARAM_TYPE_INT;
    void *valueof = nullptr;
    const FlagState flags = attr_flags(r, name, &valueof);
    if (flags == FlagState::hidden) return 0;
    if (flags != FlagState::none) {
        // A negative answer means the table says nothing, and the attribute's own flag decides.
        // Otherwise the table wins: 0 lets the attribute through even if its own flag reads
        // disabled.
        const long by_table = kiv::object_attr_disabled_bytable(valueof, name);
        if (by_table >= 0 ? by_table != 0 : flags == FlagState::disabled) return 0;
    }
    // Float, int and enum parameters accept whatever passed the tests above. Blob and file
    // parameters accept just the names listed for them.
    if (r->parameter_type <= PARAM_TYPE_ENUM) return 1;
    static const char *const blob[] = {"parameter_shortname", "parameter_longname", "parameter_order",
                                       "parameter_linknames", "parameter_maxval", "parameter_invisible",
                                       "parameter_initial_enable", "parameter_initial", "parameter_path"};
    static const char *const file[] = {"parameter_longname", "parameter_order", "parameter_maxval",
                                       "parameter_linknames", "parameter_initial_enable", "parameter_initial"};
    bool listed = false;
    if (r->parameter_type == PARAM_TYPE_BLOB)
        for (const char *n : blob) listed |= name == S(n);
    else if (r->parameter_type == PARAM_TYPE_FILE)
        for (const char *n : file) listed |= name == S(n);
    if (!listed) return 0;
    if (name == psym().parameter_maxval || name == psym().parameter_initial) {
        long n = 0;
        atom *a = nullptr;
        // A listed maxval or initial value is left out when its first atom is an object. The atoms
        // were allocated for this call and are freed before returning.
        bool object_value = object_attr_getvalueof(r, name, &n, &a) == KIV_ERR_NONE && n > 0 && a &&
                            a[0].tag == atomtype_obj;
        if (a) sysmem_freeptr(a);
        if (object_value) return 0;
    }
    return 1;
}
