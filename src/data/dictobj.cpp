// Named dictionaries: registration in the namespace "dictionary", look-up,
// clones and references, schema validation, making atoms safe to travel,
// sending dictionaries by name and the modification notice of holders.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "data/dictionary.h"
#include "data/dictobj.h"
#include "data/json.h"
#include "kernel/kernel.h"
#include "kiv/atom.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {
namespace {

// Gives dictionaries names in one registry namespace and lets them travel through outlets as
// symbols instead of object pointers. Look-ups that hand out a registered dictionary take a
// reference, which the caller has to give back. The send path swaps object atoms for names or
// placeholders, holds references on dictionaries that already had a name while the outlet call
// runs, and frees those afterwards. Symbols are interned once on first use, and holder objects are
// reached through a replaceable table of functions whose defaults answer nothing.
DictobjSymbols g_syms{};
std::once_flag g_syms_once;

dictionary *seam_no_dictionary(void *) { return nullptr; }
symbol *seam_no_name(void *) { return nullptr; }
long seam_no_holders(symbol *, void *) { return 0; }
char *seam_no_decompress(const char *) { return nullptr; }

DictobjSeams g_seams{seam_no_dictionary, seam_no_name, seam_no_holders, seam_no_decompress};

bool is_empty_sym(symbol *s) { return !s || !s->name || !s->name[0]; }

}  // namespace

thread_local bool dictobj_quiet = false;

DictobjSeams &dictobj_seams() { return g_seams; }
void dictobj_seams_reset() { g_seams = DictobjSeams{seam_no_dictionary, seam_no_name, seam_no_holders, seam_no_decompress}; }

const DictobjSymbols &dictobj_symbols() {
    // The once-flag lets threads ask for the table at the same time: late callers wait until all
    // symbols are filled in.
    std::call_once(g_syms_once, [] {
        g_syms.dictionary = gensym("dictionary");
        g_syms.dictionary_object = gensym("<dictionary-object>");
        g_syms.atomarray_object = gensym("<atomarray-object>");
        g_syms.string_object = gensym("<string-object>");
        g_syms.other_object = gensym("<other-object>");
        g_syms.modified = gensym("modified");
        g_syms.list = gensym("list");
        g_syms.atomarray = gensym("atomarray");
        g_syms.string = gensym("string");
        g_syms.dictwrap = gensym("dictwrap");
        g_syms.nobox = gensym("nobox");
        g_syms.jsonreader = gensym("jsonreader");
        g_syms.parse = gensym("parse");
        g_syms.errorstring = gensym("errorstring");
        g_syms.object_clone = gensym("object_clone");
        g_syms.empty = gensym("");
        g_syms.colon = gensym(":");
        g_syms.open = gensym("{");
        g_syms.close = gensym("}");
    });
    return g_syms;
}

void dictobj_init() {
    dictobj_symbols();
    dictionary_ensure_classes();
    json_classinit();
    dictionary_message_hooks().get_ex = &::dictionary_get_ex;
}

namespace {

// The single-symbol form of a registered name, "obj:dictionary:<name>".
symbol *single_symbol(symbol *name) {
    const DictobjSymbols &s = dictobj_symbols();
    symbol *full = object_registered_fullname(s.dictionary, name);
    // The fallback reports the failure, then builds the same text by hand, so "foo" still becomes
    // "obj:dictionary:foo" and callers get a symbol either way.
    if (!full) {
        object_error(nullptr, "could not create registered object single symbol for %s", name->name);
        std::string t = std::string("obj:dictionary:") + name->name;
        full = gensym(t.c_str());
    }
    return full;
}

symbol *placeholder_for(void *o) {
    const DictobjSymbols &s = dictobj_symbols();
    // Validity is tested before the class name is asked for. A dictionary would also end up as
    // "<other-object>" here, so callers deal with dictionaries first.
    if (!o || !object_is_valid(o)) return s.other_object;
    symbol *c = object_classname(o);
    if (c == s.atomarray) return s.atomarray_object;
    if (c == s.string) return s.string_object;
    return s.other_object;
}

}  // namespace

}  // namespace kiv

using namespace kiv;

// Callers should go on with the returned pointer, which is the registry's answer and not
// necessarily d. A missing or empty name is replaced by a unique one.
KIV_API dictionary *dictobj_register(dictionary *d, symbol **name) {
    if (!d || !is_dictionary(d)) return nullptr;
    const DictobjSymbols &s = dictobj_symbols();
    symbol *n = name ? *name : nullptr;
    if (is_empty_sym(n)) {
        n = symbol_unique();
        if (!n) return nullptr;
        // Written before the registration is tried, so the caller's name may have changed even
        // when the result is null.
        if (name) *name = n;
    }
    void *r = object_register(s.dictionary, n, d);
    if (!r) return nullptr;
    if (!is_dictionary(r)) return nullptr;
    return static_cast<dictionary *>(r);
}

KIV_API kiv_err dictobj_unregister(dictionary *d) {
    if (!d) return KIV_ERR_GENERIC;
    return object_unregister(d);
}

KIV_API dictionary *dictobj_findregistered_retain(symbol *name) {
    if (is_empty_sym(name)) return nullptr;
    void *o = object_findregistered(dictobj_symbols().dictionary, name);
    if (!o || !is_dictionary(o)) return nullptr;
    // The registry's answer is only borrowed; this reference belongs to the caller, who owes one
    // dictobj_release for each non-null result.
    object_retain(o);
    return static_cast<dictionary *>(o);
}

KIV_API dictionary *dictobj_findregistered_clone(symbol *name) {
    dictionary *d = dictobj_findregistered_retain(name);
    if (!d) return nullptr;
    dictionary *copy = static_cast<dictionary *>(object_method(d, dictobj_symbols().object_clone));
    // Gives back the reference that kept the source alive during the copy. The copy is the
    // caller's own and is not registered here.
    freeobject(d);
    return copy;
}

KIV_API kiv_err dictobj_release(dictionary *d) {
    if (d) freeobject(d);
    return KIV_ERR_NONE;
}

KIV_API symbol *dictobj_namefromptr(dictionary *d) {
    if (!d) return nullptr;
    symbol *ns = nullptr, *name = nullptr;
    if (object_findregisteredbyptr(&ns, &name, d) != KIV_ERR_NONE) return nullptr;
    // An object registered in some other namespace counts as unnamed.
    if (ns != dictobj_symbols().dictionary) return nullptr;
    return name;
}

// Answers 1 when every schema key exists in the candidate with at least one atom and fitting
// values. Extra candidate keys are ignored, so an empty schema accepts anything.
KIV_API long dictobj_validate(dictionary *schema, dictionary *candidate) {
    if (!schema || !candidate) return 0;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(schema, &count, &keys) != KIV_ERR_NONE) return 0;
    long ok = 1;
    for (long k = 0; k < count && ok; k++) {
        long sc = 0, cc = 0;
        atom *sv = nullptr, *cv = nullptr;
        dictionary_getatoms(schema, keys[k], &sc, &sv);
        if (dictionary_getatoms(candidate, keys[k], &cc, &cv) != KIV_ERR_NONE || cc <= 0 || !cv) {
            ok = 0;
            break;
        }
        // A first atom "*" asks only that the key is present with some value; type, count and
        // further schema atoms are not looked at.
        if (sc > 0 && sv && sv[0].tag == atomtype_sym && sv[0].value.s && std::strcmp(sv[0].value.s->name, "*") == 0)
            continue;
        // Only the schema's length is compared, so the candidate may be longer: schema 1 2 accepts
        // 1 2 3 but rejects 1 and 1 3.
        if (cc < sc) {
            ok = 0;
            break;
        }
        for (long i = 0; i < sc; i++) {
            // Tags must agree first, so integer 1 does not match float 1.0. Symbols and objects
            // match by pointer, not by content.
            if (sv[i].tag != cv[i].tag || std::memcmp(&sv[i].value, &cv[i].value, sizeof(sv[i].value)) != 0) {
                ok = 0;
                break;
            }
        }
    }
    // Reached after a mismatch too, which is why the loop breaks instead of returning: the key
    // list must go back.
    if (keys) dictionary_freekeys(schema, count, keys);
    return ok;
}

// Answers 1 when the atom was rewritten and 0 when it held no object. With flags 1 an unnamed
// dictionary is registered and a named one gains a reference; with other values no reference is
// taken and an unnamed one becomes a placeholder.
KIV_API long dictobj_atom_safety_flags(atom *a, long flags) {
    if (!a || a->tag != atomtype_obj) return 0;
    void *o = a->value.o;
    if (o && is_dictionary(o)) {
        dictionary *d = static_cast<dictionary *>(o);
        symbol *name = dictobj_namefromptr(d);
        if (!name) {
            if (flags != 1) {
                atom_setsym(a, dictobj_symbols().dictionary_object);
                return 1;
            }
            // Registered under a fresh name: the registration's reference is the one taken.
            symbol *fresh = nullptr;
            d = dictobj_register(d, &fresh);
            if (!d) {
                atom_setsym(a, dictobj_symbols().dictionary_object);
                return 1;
            }
            name = fresh;
        } else if (flags == 1) {
            // Called only for the reference it takes. The rewritten atom no longer holds the
            // pointer, so a caller must save it beforehand to release it later.
            dictobj_findregistered_retain(name);
        }
        atom_setsym(a, single_symbol(name));
        return 1;
    }
    atom_setsym(a, placeholder_for(o));
    return 1;
}

KIV_API long dictobj_atom_safety(atom *a) { return dictobj_atom_safety_flags(a, 0); }

KIV_API void dictobj_atom_release(atom *a) {
    if (!a) return;
    // Works only while the atom still holds the object; after dictobj_atom_safety_flags it holds a
    // symbol and nothing is released.
    if (a->tag == atomtype_obj && a->value.o && is_dictionary(a->value.o)) freeobject(a->value.o);
}

namespace {

void send_with_prefix(void *out, symbol *prefix, long argc, atom *argv) {
    outlet_anything(out, prefix, short(argc), argv);
}

void send_plain(void *out, long argc, atom *argv) {
    if (argc <= 0) {
        // An empty message still goes out, as "list" with no atoms.
        outlet_anything(out, dictobj_symbols().list, 0, argv);
        return;
    }
    outlet_atoms(out, short(argc), argv);
}

}  // namespace

KIV_API void dictobj_outlet_atoms_prefix(void *out, symbol *prefix, long argc, atom *argv) {
    if (!out || argc < 0 || (argc > 0 && !argv)) return;
    if (argc > 32767) argc = 32767;  // the outlet calls count atoms in a short
    const DictobjSymbols &s = dictobj_symbols();
    // An empty prefix counts as none, so the choices below need only a null test.
    if (is_empty_sym(prefix)) prefix = nullptr;
    if (argc == 1) {
        atom &a = argv[0];
        if (a.tag == atomtype_obj && a.value.o && is_dictionary(a.value.o)) {
            dictionary *d = kiv::atom_dictionary(&a);
            // Held across the send so a receiver releasing its own reference cannot free it.
            object_retain(d);
            symbol *name = dictobj_namefromptr(d);
            if (!name) {
                symbol *fresh = nullptr;
                dictionary *r = dictobj_register(d, &fresh);
                if (r) name = fresh;
            }
            // Without a name nothing is sent, but the reference taken above is still given back.
            if (name) {
                atom msg[2];
                atom_setsym(&msg[0], s.dictionary);
                atom_setsym(&msg[1], name);
                // For a dictionary named foo and prefix bar this sends "bar dictionary foo",
                // without a prefix "dictionary foo". The plain name is used here, while longer
                // lists carry the "obj:dictionary:" form.
                if (prefix)
                    outlet_anything(out, prefix, 2, msg);
                else
                    outlet_anything(out, s.dictionary, 1, &msg[1]);
            }
            freeobject(d);
            return;
        }
        if (a.tag == atomtype_obj) {
            symbol *ph = placeholder_for(a.value.o);
            if (prefix) {
                atom p;
                atom_setsym(&p, ph);
                outlet_anything(out, prefix, 1, &p);
            } else {
                // Without a prefix the placeholder itself becomes the message name.
                outlet_anything(out, ph, 0, nullptr);
            }
            return;
        }
        if (prefix)
            send_with_prefix(out, prefix, 1, argv);
        else
            send_plain(out, 1, argv);
        return;
    }
    bool any_object = false;
    for (long i = 0; i < argc; i++)
        if (argv[i].tag == atomtype_obj) any_object = true;
    if (!any_object) {
        if (prefix)
            send_with_prefix(out, prefix, argc, argv);
        else
            send_plain(out, argc, argv);
        return;
    }
    // The atoms are rewritten below, so the work is done on a copy and the caller's array keeps
    // its objects.
    std::vector<atom> copy(argv, argv + argc);
    // Dictionaries travel by name with a reference taken for the send; those
    // references go back once the outlet call has returned (receivers that
    // keep a dictionary take their own).
    std::vector<dictionary *> taken;
    for (atom &a : copy) {
        dictionary *d = (a.tag == atomtype_obj && a.value.o && is_dictionary(a.value.o))
                            ? kiv::atom_dictionary(&a)
                            : nullptr;
        // Only a dictionary that was already registered gets a reference of
        // its own; one registered here is carried by its owner's reference.
        bool was_named = d && dictobj_namefromptr(d) != nullptr;
        dictobj_atom_safety_flags(&a, 1);
        if (was_named) taken.push_back(d);
    }
    if (prefix) {
        outlet_anything(out, prefix, short(argc), copy.data());
    } else if (copy[0].tag == atomtype_long || copy[0].tag == atomtype_float) {
        outlet_anything(out, s.list, short(argc), copy.data());
    } else if (copy[0].tag == atomtype_sym) {
        // The first symbol becomes the message name, so "foo" and a dictionary go out as foo with
        // one argument. A leading dictionary is a symbol by now and takes this branch too. At
        // least two atoms are present here, so the count stays positive.
        outlet_anything(out, copy[0].value.s, short(argc - 1), copy.data() + 1);
    } else {
        outlet_anything(out, s.list, short(argc), copy.data());
    }
    for (dictionary *d : taken) freeobject(d);
}

KIV_API void dictobj_outlet_atoms(void *out, long argc, atom *argv) {
    dictobj_outlet_atoms_prefix(out, nullptr, argc, argv);
}

// Dictionaries are notified first, then the other holders of the same name. The result is that of
// the holder walk, or 0 without a holder or a name.
KIV_API long dictobj_modify(void *holder, dictionary *d) {
    if (!holder) return 0;
    const DictobjSymbols &s = dictobj_symbols();
    dictionary *own = dictobj_seams().holder_dictionary(holder);
    if (!d) d = own;
    if (d) object_notify(d, s.modified, nullptr);
    // The comparison keeps the holder's dictionary from being notified twice when d is null or is
    // that same dictionary.
    if (own && own != d) object_notify(own, s.modified, nullptr);
    symbol *name = dictobj_seams().holder_name(holder);
    if (!name) return 0;
    return dictobj_seams().notify_holders(name, holder);
}
