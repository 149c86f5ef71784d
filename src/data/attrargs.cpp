// Attribute arguments: "@name values" groups of box text applied to objects or
// stored in dictionaries, attributes set and checked from dictionaries, and
// whether an attribute's value counts as changed from its class default (the
// class defaults file "transform-defaults.json").
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "data/attrargs.h"
#include "data/dictionary.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attrstate.h"
#include "kiv/dictionary.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

struct ArgsSymbols {
    symbol *style, *parameter_enable, *hash_p, *atomarray, *frozen, *getattribute, *uniqueid, *empty;
};

// The symbols are made once, on the first call, and compared by pointer afterwards. attrargs_init
// makes that first call at start-up, so later callers find the table filled.
const ArgsSymbols &argsym() {
    static const ArgsSymbols s = [] {
        ArgsSymbols k{};
        k.style = gensym("style");
        k.parameter_enable = gensym("parameter_enable");
        k.hash_p = gensym("#P");
        k.atomarray = gensym("atomarray");
        k.frozen = gensym("frozen");
        k.getattribute = gensym("getattribute");
        k.uniqueid = gensym("##uniqueid##");
        k.empty = gensym("");
        return k;
    }();
    return s;
}

constexpr const char *defaults_file = "transform-defaults.json";
constexpr double float_tolerance = 1e-7;

// ---- groups --------------------------------------------------------------------------------------

bool starts_group(const atom &a) {
    // A lone "@" has nothing after it and stays an ordinary value; "@x" is the shortest text that
    // opens a group.
    return a.tag == atomtype_sym && a.value.s && a.value.s->name && a.value.s->name[0] == '@' &&
           a.value.s->name[1] != '\0';
}

// Counts are 16-bit numbers; a negative one holds nothing.
long count16(long n) { return std::max<long>(0, static_cast<int16_t>(n)); }

// Returns n when no group is found, so the result can be used directly as the count of ordinary
// atoms in front of the groups.
long first_group(long n, const atom *av) {
    if (!av) return n;
    for (long i = 0; i < n; i++)
        if (starts_group(av[i])) return i;
    return n;
}

// values points into the caller's list, so a Group is usable only as long as that list. With a
// count of 0 the pointer may lie one past the end and must not be read.
struct Group {
    symbol *name;
    long count;
    atom *values;
};

// The groups of a list, in order.
std::vector<Group> groups_of(long n, atom *av) {
    std::vector<Group> out;
    if (!av) return out;
    long i = first_group(n, av);
    while (i < n) {
        // For the list 1 @size 10 20 @name foo, i starts at 1 and j stops at 4, giving "size" with
        // 4 - 1 - 1 = 2 values from index 2. Then i is 4 and j runs to 6, giving "name" with one
        // value.
        long j = i + 1;
        while (j < n && !starts_group(av[j])) j++;
        out.push_back({gensym(av[i].value.s->name + 1), j - i - 1, av + i + 1});
        i = j;
    }
    return out;
}

long seam_offset(long argc, atom *argv) { return attr_args_offset(static_cast<short>(argc), argv); }
void seam_dictionary(dictionary *d, long argc, atom *argv) { attr_args_dictionary(d, static_cast<short>(argc), argv); }

// ---- class defaults ---------------------------------------------------------------------------------

std::mutex g_defaults_lock;
// Guarded by g_defaults_lock. Null while g_defaults_missing is false means that the file has not
// been tried yet.
dictionary *g_defaults = nullptr;
// The file was looked for and not found (or could not be read): not looked
// for again until the search path changes.
bool g_defaults_missing = false;

// Typed reads turn stored texts into symbols in place (freeing the string
// objects). Done once for the class tables and their values while the file is
// loaded under the lock, so that the lookups of any thread afterwards only read.
void convert_texts(dictionary *d) {
    long n = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys(d, &n, &keys) != KIV_ERR_NONE) return;
    for (long i = 0; i < n; i++) {
        void *sub = nullptr;
        long count = 0;
        atom *values = nullptr;
        if (dictionary_getdictionary(d, keys[i], &sub) == KIV_ERR_NONE && sub) {
            long m = 0;
            symbol **names = nullptr;
            if (dictionary_getkeys(static_cast<dictionary *>(sub), &m, &names) != KIV_ERR_NONE) continue;
            // The atoms fetched here are dropped; the call is made for the conversion it does
            // inside the dictionary.
            for (long j = 0; j < m; j++) dictionary_getatoms(static_cast<dictionary *>(sub), names[j], &count, &values);
            dictionary_freekeys(static_cast<dictionary *>(sub), m, names);
        } else {
            dictionary_getatoms(d, keys[i], &count, &values);
        }
    }
    dictionary_freekeys(d, n, keys);
}

dictionary *class_defaults() {
    std::lock_guard<std::mutex> lock(g_defaults_lock);
    // Both outcomes are remembered: a loaded table is returned as it is, and a failed search
    // returns null without touching the disk again.
    if (g_defaults || g_defaults_missing) return g_defaults;
    short path = 0;
    dictionary *d = nullptr;
    if (services().files.locatefile_plain(defaults_file, &path) == 0 && path != 0 &&
        dictionary_read(defaults_file, path, &d) == KIV_ERR_NONE && d) {
        // Must come before g_defaults is set: callers read the table after the lock is released,
        // so no conversion may be left to do by then.
        convert_texts(d);
        g_defaults = d;
    } else {
        // A failed read can still have left a dictionary in d, which nobody else would free.
        if (d) object_free(d);
        g_defaults_missing = true;
    }
    return g_defaults;
}

// A symbol of the form symbol_unique makes: "u" and exactly nine digits.
bool is_unique_name(const atom &a) {
    if (a.tag != atomtype_sym || !a.value.s || !a.value.s->name) return false;
    const char *t = a.value.s->name;
    // "u123456789" has the ten characters wanted; "u12345678" has nine and fails. The length test
    // also keeps the digit loop inside the text.
    if (t[0] != 'u' || std::strlen(t) != 10) return false;
    for (int i = 1; i < 10; i++)
        if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
    return true;
}

// def is taken by value, so turning a string into a symbol here changes the copy and leaves the
// shared defaults table alone.
bool default_matches(atom def, const atom &value) {
    if (atomisstring(&def)) atom_setsym(&def, atom_getsym(&def));
    // The default "##uniqueid##" stands for any generated name, since such a name differs from
    // object to object and could not be listed in the file.
    if (def.tag == atomtype_sym && def.value.s == argsym().uniqueid) return is_unique_name(value);
    // The tolerance applies when both sides are floats: 0.5 against 0.50000005 differs by 5e-8 and
    // matches, while 0.500001 differs by 1e-6 and does not. Other pairs of types go to
    // atom_isequal.
    if (def.tag == atomtype_float && value.tag == atomtype_float)
        return std::fabs(def.value.f - value.value.f) <= float_tolerance;
    return atom_isequal(&def, const_cast<atom *>(&value)) != 0;
}

// The value as the dictionary would set it: strings become symbols, a null symbol the empty one.
void as_attribute_value(atom *a) {
    if (atomisstring(a)) atom_setsym(a, atom_getsym(a));
    if (a->tag == atomtype_sym && !a->value.s) a->value.s = argsym().empty;
}

}  // namespace

void attrargs_init() {
    (void)argsym();
    dictionary_attribute_seams() = DictionaryAttributeSeams{seam_offset, seam_dictionary};
}

void attr_defaults_searchpath_changed() {
    std::lock_guard<std::mutex> lock(g_defaults_lock);
    // A table that is already loaded stays in use; just the failed search is forgotten.
    g_defaults_missing = false;
}

void attr_defaults_reset() {
    dictionary *d = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_defaults_lock);
        // The pointer is detached under the lock and freed after it is released. Pointers that
        // class_defaults returned earlier die with it, so no object_attr_getdirty may be running
        // during a reset.
        d = g_defaults;
        g_defaults = nullptr;
        g_defaults_missing = false;
    }
    if (d) object_free(d);
}

}  // namespace kiv

using namespace kiv;

// For 3 4 @color 1 the result is 2: the caller's own arguments are the first two atoms.
long attr_args_offset(short ac, atom *av) {
    long n = count16(ac);
    return first_group(n, av);
}

void attr_args_process(void *x, short ac, atom *av) {
    if (!x || !av || !object_is_valid(x)) return;
    for (const Group &g : groups_of(count16(ac), av)) {
        // A name that is unknown or not settable by the user is reported, and the loop goes on
        // with the next group.
        if (object_attr_get(x, g.name) && object_attr_usercanset(x, g.name)) {
            // The value is sent as a message with the attribute's name. A group without values
            // sends the message with no arguments.
            object_method_typed(x, g.name, g.count, g.values, nullptr);
            continue;
        }
        symbol *cname = object_classname(x);
        error("%s: \"%s\" is not a valid attribute argument", cname && cname->name ? cname->name : "", g.name->name);
    }
}

void attr_args_dictionary(dictionary *d, short ac, atom *av) {
    if (!d || !av) return;
    for (const Group &g : groups_of(count16(ac), av)) {
        // One value is stored as a plain atom and several as one atomarray. A name with no values
        // after it adds no entry.
        if (g.count == 1) {
            dictionary_appendatom_flags(d, g.name, g.values, 0);
        } else if (g.count > 1) {
            atomarray *aa = atomarray_new(g.count, g.values);
            if (!aa) continue;
            // The array frees the objects it holds; the caller's objects are
            // not its own, so a list holding any is kept without that duty.
            bool holds_objects = false;
            for (long i = 0; i < g.count; i++) holds_objects = holds_objects || g.values[i].tag == atomtype_obj;
            if (!holds_objects) atomarray_flags(aa, 1);
            atom a;
            atom_setobj(&a, aa);
            // If the append fails, the dictionary has not taken the array, so it is freed here.
            if (dictionary_appendatom_flags(d, g.name, &a, 0) != KIV_ERR_NONE) object_free(aa);
        }
    }
}

// Sets the attributes in the order of the dictionary's keys, then handles parameter_enable, and
// clears the changed flags last because the setting itself may raise them. Keys without a matching
// attribute are skipped silently; attr_dictionary_check is what reports them.
void attr_dictionary_process(void *x, dictionary *d) {
    if (!x || !d || !object_is_valid(x)) return;
    const ArgsSymbols &k = argsym();
    long nkeys = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &nkeys, &keys);
    for (long i = 0; i < nkeys; i++) {
        symbol *key = keys[i];
        // parameter_enable is put off until the other attributes are set, below the loop; style is
        // not applied here at all.
        if (key == k.style || key == k.parameter_enable) continue;
        void *attr = object_attr_get(x, key);
        if (!attr || (attr_getflags(attr) & ATTR_FLAG_NO_DICTIONARY)) continue;
        atom value;
        if (dictionary_getatom(d, key, &value) != KIV_ERR_NONE) continue;
        // An attribute whose own "atomarray" attribute is nonzero receives the array object as a
        // single value; for others the array is unpacked into its atoms.
        bool whole_array = object_attr_getlong(attr, k.atomarray) != 0;
        if (atomisatomarray(&value) && !whole_array) {
            long n = 0;
            atom *av = nullptr;
            atomarray_getatoms(static_cast<atomarray *>(value.value.o), &n, &av);
            // Strings are turned into symbols in this copy, so the array kept in the dictionary is
            // not altered. A null or empty array gives an empty copy, and the attribute is then
            // set with a count of 0.
            std::vector<atom> copy(av, av + (av ? std::max(0L, n) : 0));
            for (atom &a : copy)
                if (atomisstring(&a)) atom_setsym(&a, atom_getsym(&a));
            object_attr_setvalueof(x, key, long(copy.size()), copy.data());
        } else {
            as_attribute_value(&value);
            object_attr_setvalueof(x, key, 1, &value);
        }
    }
    dictionary_freekeys(d, nkeys, keys);

    if (object_attr_get(x, k.parameter_enable) && dictionary_hasentry(d, k.parameter_enable))
        object_method(d, k.getattribute, k.parameter_enable, k.parameter_enable, x);

    // Values that came from the dictionary do not count as changed.
    object_attr_clearflags_all(x, ATTR_FLAG_CHANGED);
}

// Only reports; neither the object nor the dictionary is changed. An attribute flagged
// ATTR_FLAG_NO_DICTIONARY is reported just like an unknown name.
void attr_dictionary_check(void *x, dictionary *d) {
    if (!x || !d || !object_is_valid(x)) return;
    long nkeys = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &nkeys, &keys);
    for (long i = 0; i < nkeys; i++) {
        symbol *key = keys[i];
        if (key == argsym().hash_p) continue;
        void *attr = object_attr_get(x, key);
        if (!attr || (attr_getflags(attr) & ATTR_FLAG_NO_DICTIONARY))
            object_error(x, "invalid attribute %s", key->name);
    }
    dictionary_freekeys(d, nkeys, keys);
}

// Returns 1 for a value that counts as changed, otherwise 0. Without the changed flag, or when the
// value is empty or cannot be read, the result is 0 and the defaults are not compared.
long object_attr_getdirty(void *x, symbol *name) {
    // Runs before the attribute is looked at, so the first call may read the defaults file even if
    // it then returns 0.
    dictionary *defaults = class_defaults();
    void *attr = object_attr_get(x, name);
    if (!attr || !(attr_getflags(attr) & ATTR_FLAG_CHANGED)) return 0;
    long count = 0;
    atom *values = nullptr;
    if (object_attr_getvalueof(x, name, &count, &values) != KIV_ERR_NONE || count <= 0 || !values) {
        sysmem_freeptr(values);
        return 0;
    }
    // The flag is set at this point, so the value counts as changed unless a class default is
    // found that matches it.
    long dirty = 1;
    void *sub = nullptr;
    long ndef = 0;
    atom *defs = nullptr;
    symbol *cname = object_classname(x);
    // A frozen attribute stays dirty even when its value equals the class default.
    if (object_attr_get(attr, argsym().frozen) && object_attr_getlong(attr, argsym().frozen) != 0) {
        dirty = 1;
    } else if (defaults && cname && dictionary_getdictionary(defaults, cname, &sub) == KIV_ERR_NONE && sub &&
               dictionary_getatoms(static_cast<dictionary *>(sub), name, &ndef, &defs) == KIV_ERR_NONE && defs &&
               ndef > 0 && ndef == count) {
        // Reached only when the default has as many atoms as the value: a default of four numbers
        // against a value of three stays dirty without a comparison. From here one atom that
        // differs is enough to make it dirty again.
        dirty = 0;
        for (long i = 0; i < count && !dirty; i++)
            if (!default_matches(defs[i], values[i])) dirty = 1;
    }
    // The value block is this function's to free on each way out after the read; defs is left
    // alone because it belongs to the defaults table.
    sysmem_freeptr(values);
    return dirty;
}
