// Dictionaries behind objects: each class's prototype dictionary (the defaults
// of its attributes), its copies, and the dictionary a dictionary constructor
// receives when an object is made from arguments.
#include <cstdint>

#include "data/dictionary.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// Keeps a dictionary of attribute defaults for each class and turns creation arguments into the
// dictionary an object is made from. Attributes reach a class's prototype singly or through a walk
// over its attribute table, both ending in the same store step. The prototype sits in the class's
// extra storage and is made on first demand. At creation, a dictionary passed first is completed
// in place, otherwise a copy of a prototype is used; the class's standard-argument method and the
// attribute seam then handle the remaining arguments. The kernel gets at these functions through
// hooks installed at the end.
long attr_args_offset_none(long argc, atom *) { return argc > 0 ? argc : 0; }
void attr_args_dictionary_none(dictionary *, long, atom *) {}

DictionaryAttributeSeams g_attribute_seams{attr_args_offset_none, attr_args_dictionary_none};

symbol *sym_default() {
    static symbol *s = gensym("default");
    return s;
}

// Stores an attribute's default under its name: its "default", else the
// factory value of a user-settable one ("defaultname"). Object values are
// cloned, so the prototype owns what it holds; an array attribute always
// stores a list.
void enter_default(dictionary *proto, void *attr) {
    static symbol *const defaultname = gensym("defaultname");
    symbol *name = attr_getname(attr);
    if (!name) return;
    long count = 0;
    atom *atoms = nullptr;
    if (object_attr_getvalueof(attr, sym_default(), &count, &atoms) != KIV_ERR_NONE || count <= 0 || !atoms) {
        // A failed or empty answer may still have left a block, so it is freed and both outputs
        // are reset before the second query.
        if (atoms) sysmem_freeptr(atoms);
        atoms = nullptr;
        count = 0;
        if (object_attr_getvalueof(attr, defaultname, &count, &atoms) != KIV_ERR_NONE || count <= 0 || !atoms) {
            if (atoms) sysmem_freeptr(atoms);
            return;
        }
    }
    // The class test matters for one-element arrays: a plain attribute with one value is stored as
    // a single atom, an array attribute with one value still as a list.
    bool array = count > 1 || object_classname(attr) == dictionary_symbols().attr_offset_array;
    if (array)
        dictionary_appendatoms_flags(proto, name, count, atoms, DICTIONARY_OWNFLAG_CLONE);
    else
        dictionary_appendatom_flags(proto, name, atoms, DICTIONARY_OWNFLAG_CLONE);
    sysmem_freeptr(atoms);
}

void prototype_enter(class_record *c, void *attr) {
    if (!c || !attr || !object_is_valid(attr)) return;
    if (dictionary *proto = dictionary_prototype_of_class(c)) enter_default(proto, attr);
}

void enter_each(hashtab_entry *entry, void *arg) {
    if (entry && entry->value) prototype_enter(static_cast<class_record *>(arg), entry->value);
}

kiv_err buildprototype(class_record *c) {
    if (!c) return KIV_ERR_INVALID_PTR;
    if (!c->attributes) return KIV_ERR_NONE;
    // Makes the prototype before the walk so that a failure is reported; the per-entry step has no
    // result and would skip each attribute silently.
    if (!dictionary_prototype_of_class(c)) return KIV_ERR_GENERIC;
    hashtab_funall(c->attributes, enter_each, c);
    return KIV_ERR_NONE;
}

struct dictionary *cloneprototype(class_record *c) {
    if (!c) return nullptr;
    // Looks without creating, so a class that has no prototype yields a new empty dictionary and
    // stays without one.
    auto *proto = static_cast<dictionary *>(class_extra_lookup(c, dictionary_symbols().prototype));
    if (!is_dictionary(proto)) return dictionary_new();
    dictionary *copy = dictionary_clone(proto);
    if (copy) dictionary_readonly(copy, 1);
    return copy;
}

// The patcher's own prototype for the class ("getoverriddenprototype"), or null.
dictionary *overridden_prototype(void *patcher, class_record *c) {
    if (!patcher || !object_is_valid(patcher)) return nullptr;
    void *answer = object_method(patcher, dictionary_symbols().getoverriddenprototype, c);
    return is_dictionary(answer) ? static_cast<dictionary *>(answer) : nullptr;
}

struct dictionary *fromnewargs(void *patcher, class_record *c, long argc, atom *argv, long flags, char *owned) {
    // Set to 1 only for a dictionary made here, which the caller then has to free; the caller's
    // own dictionary comes back with 0.
    if (owned) *owned = 0;
    if (!c) return nullptr;
    if (argc < 0 || !argv) argc = 0;
    const DictionarySymbols &s = dictionary_symbols();
    dictionary *d = nullptr;

    if (argc > 0 && atomisdictionary(argv)) {
        // The caller's dictionary, completed with the prototype's entries it lacks.
        d = kiv::atom_dictionary(&argv[0]);
        dictionary *proto = overridden_prototype(patcher, c);
        if (!proto) proto = static_cast<dictionary *>(class_extra_lookup(c, s.prototype));
        if (is_dictionary(proto)) dictionary_copyunique(d, proto);
        // Steps past the dictionary, so a dictionary followed by 1 2 leaves two arguments for the
        // code below.
        argc--;
        argv++;
    } else {
        if (dictionary *proto = overridden_prototype(patcher, c)) {
            d = dictionary_clone(proto);
        } else {
            d = class_cloneprototype(c);
            // The patcher is a reference: the dictionary never frees it.
            if (d && patcher && object_is_valid(patcher))
                dictionary_appendobject_flags(d, s.hash_p, patcher, ownflag_notowned);
        }
        if (!d) return nullptr;
        if (owned) *owned = 1;
    }

    if (argc > 0) {
        method stdargs = class_method(c, s.stdargs);
        if (stdargs && stdargs != method_false_fn()) {
            bool all = (c->flags & CLASS_FLAG_STDARGSALL) || (flags & 2);
            // Without the class flag or bit 2, the seam decides how many leading arguments are
            // standard ones; its default counts them all, so three arguments give 3.
            long n = all ? argc : g_attribute_seams.attr_args_offset(argc, argv);
            method_as<direct_method>(stdargs)(d, c->name, reinterpret_cast<void *>(static_cast<intptr_t>(n)), argv,
                                              nullptr, nullptr, nullptr, nullptr, nullptr);
        }
        // Receives the full count rather than n, so the seam has to find the start of the
        // attribute arguments itself.
        g_attribute_seams.attr_args_dictionary(d, argc, argv);
    }
    return d;
}

}  // namespace

DictionaryAttributeSeams &dictionary_attribute_seams() { return g_attribute_seams; }
void dictionary_attribute_seams_reset() {
    g_attribute_seams = DictionaryAttributeSeams{attr_args_offset_none, attr_args_dictionary_none};
}

dictionary *dictionary_prototype_of_class(class_record *c) {
    if (!c) return nullptr;
    dictionary_ensure_classes();
    const DictionarySymbols &s = dictionary_symbols();
    void *found = class_extra_lookup(c, s.prototype);
    // An entry of another type is left in place and answered with null, not replaced.
    if (found) return is_dictionary(found) ? static_cast<dictionary *>(found) : nullptr;
    dictionary *proto = dictionary_new();
    if (!proto) return nullptr;
    dictionary_readonly(proto, 1);
    if (class_extra_storeflags(c, s.prototype, proto, 0) != KIV_ERR_NONE) {
        // The class did not take the new dictionary, so it is freed here; after a successful
        // store, later calls return that same object.
        object_free(proto);
        return nullptr;
    }
    return proto;
}

void dictionary_install_object_hooks() {
    ObjectHooks &h = object_hooks_edit();
    h.dictionary_fromnewargs = fromnewargs;
    h.class_buildprototype = buildprototype;
    h.class_cloneprototype = cloneprototype;
    attribute_seams().prototype_enter = prototype_enter;
}

}  // namespace kiv
