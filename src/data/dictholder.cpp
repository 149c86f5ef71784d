// Dictionary holders: the record behind "dict" and "dictwrap". A holder binds to
// a named dictionary and reads, changes, lists, parses, saves and edits it; all
// holders of one name share the dictionary and hear of each other's changes.
#include "data/dictholder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "data/dictionary.h"
#include "data/dictobj.h"
#include "kernel/attribute.h"
#include "kernel/class_internal.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attrstate.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/dictobj.h"
#include "kiv/inlet.h"
#include "kiv/json.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/obex.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"

namespace kiv {
namespace {

// Binds a holder record to a registered dictionary and carries out its messages. Setname looks up
// or registers the dictionary and keeps one reference, which free or the next rename releases. The
// reading, changing and file methods then work on x->bound and test it first, because it can be
// null. Incoming values pass through converted() before they are stored, and changes end in
// dictholder_modified, whose notice can come back through notify_holders to the holders listed in
// g_holders. File and coll work asked for off the main thread is queued, and dialogs, watchers,
// the editor and coll data are reached through g_seams.
constexpr long kNameSize = 2048;
constexpr uint32_t kTypeDICT = 0x44494354U;  // 'DICT'

// ---- seam defaults -------------------------------------------------------------------------

short open_dialog_none(char *, long, short *, uint32_t *) { return 1; }
// A nonzero answer from a dialog means that no file was chosen. With these defaults a read without
// arguments therefore ends with -1, and a write without a name ends with this 1, both before the
// dictionary is touched.
short save_dialog_none(char *, long, short *, uint32_t *, const uint32_t *, long, const char *) { return 1; }
void *filewatcher_new_none(void *, short, const char *) { return nullptr; }
void filewatcher_none(void *) {}
void *editor_new_none(void *) { return nullptr; }
// The answer is the position of the chosen button counted from 0, so this default picks the first
// one.
long alert_first(void *, const char *, const char *, const char *const *, long) { return 0; }
symbol *colldata_name_none(void *) { return nullptr; }
void colldata_foreach_none(void *, void (*)(void *, const atom *, long, atom *), void *) {}
// The attribute layer is part of the kernel: its argument processor and its
// attributes of class attributes serve directly.
void attr_args_kernel(void *x, long argc, atom *argv) {
    ::attr_args_process(x, static_cast<short>(argc > 32767 ? 32767 : argc), argv);
}
void class_attr_addattr_kernel(class_record *c, const char *attrname, const char *attrattrname, symbol *type,
                               const char *text) {
    class_attr_addattr_parse(c, gensym(attrname), attrattrname, type, 0, text);
}
void class_method_addattr_kernel(class_record *c, const char *selector, const char *attrname, symbol *type,
                                 const char *text) {
    // Without a selector there is no method to attach the attribute to, so the call does nothing.
    if (selector) class_method_addattr_parse(c, gensym(selector), attrname, type, 0, text);
}

DictholderSeams default_seams() {
    // The values are matched to the struct's fields by position, so a field added or moved in
    // DictholderSeams must be added or moved here too. filewatcher_none appears twice because
    // starting and freeing a watcher have the same empty default.
    return {open_dialog_none, save_dialog_none, filewatcher_new_none, filewatcher_none, filewatcher_none,
            editor_new_none,  alert_first,      colldata_name_none,   colldata_foreach_none,
            attr_args_kernel, class_attr_addattr_kernel, class_method_addattr_kernel};
}

DictholderSeams g_seams = default_seams();
// Null until dictholder_init has run. The list holds plain pointers to live holders:
// dictholder_new appends one as its last step and dictholder_free takes it out again.
linklist *g_holders = nullptr;
symbol *g_dictwrap = nullptr;

symbol *sym(const char *s) { return gensym(s); }

// ---- small helpers ----------------------------------------------------------------------------

void set_result(atom *rv, int64_t n) {
    if (rv) atom_setlong(rv, n);
}

// The text of a key atom: a symbol's name, an integer, a string object's text.
bool key_text(const atom *a, std::string &out) {
    if (!a) return false;
    switch (a->tag) {
    case atomtype_sym:
        // A null symbol counts as empty text and still succeeds, so false means only that the atom
        // is of a kind that cannot name a key, such as a float, a dictionary or a null object.
        out = a->value.s ? a->value.s->name : "";
        return true;
    case atomtype_long:
        out = std::to_string(static_cast<long long>(a->value.l));
        return true;
    case atomtype_obj:
        if (a->value.o && object_classname(a->value.o) == sym("string")) {
            const char *t = string_getptr(static_cast<string *>(a->value.o));
            out = t ? t : "";
            return true;
        }
        return false;
    default:
        return false;
    }
}

// The text of an atom naming a file: a symbol's name, a string's text, else "".
std::string name_text(const atom *a) {
    std::string t;
    // Numbers are left out on purpose of the call to key_text, which would turn an integer into
    // text: an argument 12 gives "" here but "12" as a key.
    if (a->tag == atomtype_sym || (a->tag == atomtype_obj && a->value.o)) key_text(a, t);
    // Cut to 2047 bytes so that the text and its closing zero fit the kNameSize buffers it is
    // copied into.
    if (t.size() > size_t(kNameSize - 1)) t.resize(kNameSize - 1);
    return t;
}

bool is_dictionary_atom(const atom *a) { return a->tag == atomtype_obj && a->value.o && is_dictionary(a->value.o); }

// Keys of the unique form: "u" and nine digits.
bool is_unique_name(const symbol *s) {
    const char *n = s->name;
    // The length is tested first, so the loop can read positions 1 to 9 without passing the end.
    // "u123456789" matches; "u12345678" and "user123456" do not.
    if (std::strlen(n) != 10 || n[0] != 'u') return false;
    for (int k = 1; k < 10; k++)
        if (n[k] < '0' || n[k] > '9') return false;
    return true;
}

atomarray *symbols_to_atomarray(long count, symbol **names) {
    std::vector<atom> atoms(static_cast<size_t>(count));
    for (long k = 0; k < count; k++) atom_setsym(&atoms[size_t(k)], names[k]);
    return atomarray_new(count, atoms.data());
}

// Sends a list of symbols as a message whose selector is the first.
void send_symbols(void *outlet, long count, symbol **names) {
    if (!outlet || count < 1) return;
    std::vector<atom> rest(size_t(count - 1));
    // The first name travels as the selector, so only count - 1 atoms follow: names a, b, c go out
    // as message "a" with the arguments b and c. A single name goes out with no arguments and a
    // null pointer.
    for (long k = 1; k < count; k++) atom_setsym(&rest[size_t(k - 1)], names[k]);
    outlet_anything(outlet, names[0], short(count - 1), rest.empty() ? nullptr : rest.data());
}

// Converted copies of atoms (dictionary names and holders become owned clones).
std::vector<atom> converted(long argc, const atom *argv) {
    // A negative count gives an empty vector, so callers can pass argc - 1 without testing it.
    // Object values in the result are owned by whoever receives the atoms; the vector itself frees
    // nothing but its own storage.
    std::vector<atom> out(size_t(std::max(argc, 0L)));
    if (argc > 0) dictobj_convertatoms(argc, argv, nullptr, out.data());
    return out;
}

bool on_main_thread() { return systhread_ismainthread() != 0; }

// ---- the editor's window and file watcher ------------------------------------------------------

void watcher_replace(dictholder *x, short path, const char *name) {
    // The old watcher is freed before the new one is made, so a holder never watches two files.
    // The new one may be null, as with the default seam, and is then not started; the holder
    // simply has no watcher.
    if (x->watcher) g_seams.filewatcher_free(x->watcher);
    x->watcher = g_seams.filewatcher_new(x, path, name);
    if (x->watcher) g_seams.filewatcher_start(x->watcher);
}

void watcher_clear(dictholder *x) {
    if (x->watcher) g_seams.filewatcher_free(x->watcher);
    x->watcher = nullptr;
}

void file_fields_clear(dictholder *x) {
    x->filepath = nullptr;
    x->filename = nullptr;
    x->filevol = 0;
}

// Forms the full path of (path, name) into the file fields; false when it cannot be made.
bool file_fields_set(dictholder *x, short path, const char *name) {
    char full[kNameSize] = {};
    auto &files = services().files;
    // Three things count as failure: no path service, an error from it, and an empty result. In
    // each case the fields are cleared together, so the file path, name and volume never describe
    // different files.
    if (!files.path_topotentialname || files.path_topotentialname(path, name, full, kNameSize, 0) != 0 || !*full) {
        file_fields_clear(x);
        return false;
    }
    x->filepath = gensym(full);
    x->filevol = path;
    x->filename = gensym(name);
    return true;
}

// ---- storing values -------------------------------------------------------------------------

// Stores converted values at a resolved key (steps 2 to 5 of set).
void store_values(dictholder *x, dictionary *d, symbol *key, long index, const std::string &keytext, long n,
                  const atom *values) {
    // An index addresses one array element, so exactly one value must come with it. Setting
    // element 2 with no value or with three values posts the error and leaves the entry as it was.
    if (index >= 0 && n != 1) {
        object_error(x, "wrong number of values for setting array member %s", keytext.c_str());
        return;
    }
    if (n == 0) {
        // A key given without values is kept with the empty symbol as its value, so the entry
        // exists afterwards and is not removed.
        dictionary_appendsym(d, key, gensym(""));
    } else if (index >= 0) {
        long ac = 0;
        atom *av = nullptr;
        // An index can replace an existing element but cannot lengthen the array: with three
        // values stored, 0 to 2 are accepted and 3 is out of range. The message is held back for a
        // quiet holder.
        if (dictionary_getatoms_ext(d, key, 0, &ac, &av) != 0 || index >= ac) {
            if (!x->quiet) object_error(x, "index out of range for key %s", keytext.c_str());
            return;
        }
        std::vector<atom> v = converted(1, values);
        // av points at the stored atoms themselves, so this assignment changes the entry in place
        // and no append follows.
        av[index] = v[0];
    } else if (n == 1) {
        std::vector<atom> v = converted(1, values);
        // Conversion may have turned the value into another kind, for example a dictionary's name
        // into an owned copy, so the choice is made on the converted atom and not on the one
        // passed in.
        switch (v[0].tag) {
        case atomtype_long:
        case atomtype_float:
        case atomtype_sym:
            dictionary_appendatom(d, key, &v[0]);
            break;
        case atomtype_obj:
            if (v[0].value.o)
                dictionary_appendobject_flags(d, key, v[0].value.o, 0);
            else
                object_error(x, "can't set key with this data type");
            break;
        default:
            object_error(x, "can't set key with this data type");
            break;
        }
    } else if (values[0].tag == atomtype_sym && values[0].value.s == sym("dictionary") &&
               values[1].tag == atomtype_sym && values[1].value.s) {
        dictionary *copy = dictobj_findregistered_clone(values[1].value.s);
        if (copy) {
            dictionary_appendobject_flags(d, key, copy, 0);
        } else {
            std::vector<atom> v = converted(n, values);
            dictionary_appendatoms_flags(d, key, n, v.data(), 0);
        }
    } else {
        std::vector<atom> v = converted(n, values);
        dictionary_appendatoms_flags(d, key, n, v.data(), 0);
    }
    // The early returns above skip this line, so a refused value sends no change notice.
    dictholder_modified(x);
}

// ---- deferred calls -----------------------------------------------------------------------------

void *deferred_read(dictholder *x, symbol *s, short argc, atom *argv) {
    // The holder can be freed between queuing and running, so the deferred calls check that it is
    // still a live object before they use it. The same holds for the four functions below.
    if (object_is_valid(x)) dictholder_read(x, s, argc, argv);
    return nullptr;
}
void *deferred_write(dictholder *x, symbol *s, short, atom *) {
    if (object_is_valid(x)) dictholder_write(x, s);
    return nullptr;
}
void *deferred_push(dictholder *x, symbol *s, short, atom *) {
    if (object_is_valid(x)) dictholder_push_to_coll(x, s);
    return nullptr;
}
void *deferred_pull(dictholder *x, symbol *s, short, atom *) {
    if (object_is_valid(x)) dictholder_pull_from_coll(x, s);
    return nullptr;
}
void *deferred_wclose(dictholder *x, symbol *, short, atom *) {
    if (object_is_valid(x)) dictholder_wclose(x);
    return nullptr;
}

// The coll's shared data bound to a name, or null after posting why not.
void *coll_data_for(dictholder *x, symbol *name) {
    void *thing = name ? name->thing : nullptr;
    if (!thing) {
        object_error(x, "%s is not an object reference", name ? name->name : "");
        return nullptr;
    }
    // A symbol can be bound to some other kind of object, so being live is not enough: the object
    // must also report this very name as its coll data name. The validity test comes first because
    // the seam should be handed a live object.
    if (!object_is_valid(thing) || g_seams.colldata_name(thing) != name) {
        object_error(x, "%s is not a valid coll reference", name->name);
        return nullptr;
    }
    return thing;
}

// ---- what the named dictionaries ask of holders ----------------------------------------------------

dictholder *as_holder(void *x) {
    // The pointers come from outside as plain void, so the object must be live and of class "dict"
    // or "dictwrap" before the cast. Anything else gives null, which holder_dictionary and
    // holder_name pass on as their answer.
    if (!x || !object_is_valid(x)) return nullptr;
    symbol *c = object_classname(x);
    return (c == gensym("dict") || c == g_dictwrap) ? static_cast<dictholder *>(x) : nullptr;
}

dictionary *holder_dictionary(void *x) {
    dictholder *h = as_holder(x);
    return h ? h->bound : nullptr;
}

symbol *holder_name(void *x) {
    dictholder *h = as_holder(x);
    return h ? h->name : nullptr;
}

// Every live holder of the name notifies its dependents and, when it embeds
// its dictionary, marks its patcher dirty.
long notify_holders(symbol *name, void *) {
    if (!g_holders || !name) return 0;
    // The matching holders are gathered before any of them is told, because a notice may run code
    // that makes or frees holders and so changes g_holders during the walk. For the same reason
    // the second loop checks again that a holder is still live.
    std::vector<dictholder *> same;
    for (long k = 0, n = linklist_getsize(g_holders); k < n; k++) {
        auto *h = static_cast<dictholder *>(linklist_getindex(g_holders, k));
        if (h && h->name == name) same.push_back(h);
    }
    for (dictholder *h : same) {
        if (!object_is_valid(h)) continue;
        object_notify(h, gensym("modified"), nullptr);
        // An embedded dictionary is saved inside the patcher, under "data" in the box dictionary,
        // so a change to it is also an unsaved change of the patcher. A holder without a patcher
        // in "#P" is passed over.
        if (h->embed) {
            void *patcher = nullptr;
            if (object_obex_lookup(h, gensym("#P"), &patcher) == 0 && patcher)
                object_attr_setlong(patcher, gensym("dirty"), 1);
        }
    }
    return 0;
}

}  // namespace

// ---- start-up and seams ----------------------------------------------------------------------

DictholderSeams &dictholder_seams() { return g_seams; }
void dictholder_seams_reset() { g_seams = default_seams(); }

void dictholder_init() {
    // Symbols and list are made on the first call only; making the list again would lose the
    // holders already in it. The function can therefore be called freely, and dictholder_new and
    // dictholder_getlist do so.
    static const bool once = [] {
        gensym("<dictionary-object>");
        gensym("<atomarray-object>");
        gensym("<string-object>");
        gensym("<other-object>");
        g_dictwrap = gensym("dictwrap");
        g_holders = linklist_new();
        if (g_holders) linklist_flags(g_holders, 1);  // the list never frees the holders
        return true;
    }();
    (void)once;
    // These assignments stand outside the one-time block, so a later call puts the callbacks back
    // if the seams were changed in between.
    DictobjSeams &seams = dictobj_seams();
    seams.holder_dictionary = holder_dictionary;
    seams.holder_name = holder_name;
    seams.notify_holders = notify_holders;
}

// Both conditions matter: a "dictwrap" is made without outlets, and the class name tells it from
// another object that has no dictionary outlet. A null pointer gives false.
bool dictholder_is_wrap(const dictholder *x) { return x && !x->out_dict && object_classname((void *)x) == g_dictwrap; }

void dictholder_modified(dictholder *x) {
    // Passes the holder to dictobj_modify instead of telling dependents directly, so that other
    // holders of the name can be reached as well. An unbound holder has nothing to announce.
    if (x && x->bound) dictobj_modify(x, nullptr);
}

// ---- making and freeing ---------------------------------------------------------------------------

void dictholder_bang(dictholder *x) {
    // Sends the dictionary's name and not its contents, as "dictionary" followed by the name. A
    // dictwrap has no outlet, so for it this does nothing.
    if (!x->out_dict || !x->name) return;
    atom a;
    atom_setsym(&a, x->name);
    outlet_anything(x->out_dict, sym("dictionary"), 1, &a);
}

long dictholder_clear(dictholder *x, atom *rv) {
    if (!x->bound) return set_result(rv, -1), -1;
    // Empties the shared dictionary in place. The binding and the name stay, so other holders of
    // the name see it empty too.
    dictionary_clear(x->bound);
    dictholder_modified(x);
    set_result(rv, 0);
    return 0;
}

long dictholder_clone(dictholder *x, symbol *name, atom *rv) {
    if (!x->bound) return set_result(rv, -1), -1;
    // Copying a dictionary onto itself is refused before any lookup, since source and target would
    // be the same object. A missing name is treated the same way, with an empty name in the
    // warning.
    if (!name || name == x->name) {
        object_warn(x, "cannot clone dictionary '%s' to itself.", name ? name->name : "");
        set_result(rv, -1);
        return -1;
    }
    // The source is retained for the length of the copy, so it cannot go away if its last holder
    // drops it meanwhile, and it is released straight after. An unregistered name gives -1 and
    // leaves the target unchanged.
    dictionary *src = dictobj_findregistered_retain(name);
    if (!src) return set_result(rv, -1), -1;
    dictionary_clone_to_existing(src, x->bound);
    dictobj_release(src);
    dictholder_modified(x);
    set_result(rv, 0);
    return 0;
}

void dictholder_dictionary(dictholder *x, symbol *name) {
    if (!x->bound) return;
    // Only another dictionary's name leads to a copy. The holder's own name gives a warning, an
    // unknown name does nothing, and in both cases the steps below still run.
    if (name && name != x->name) {
        dictionary *src = dictobj_findregistered_retain(name);
        if (src) {
            dictionary_clone_to_existing(src, x->bound);
            dictobj_release(src);
        }
    } else {
        object_warn(x, "cannot clone dictionary '%s' to itself.", name ? name->name : "");
    }
    // The inlet decides whether the new contents are passed on: at inlet 0 the name is sent out at
    // once, at the other inlet the contents are stored without output. The change notice follows
    // in both cases.
    if (proxy_getinlet(x) == 0) dictholder_bang(x);
    dictholder_modified(x);
}

// ---- reading values --------------------------------------------------------------------------------

long dictholder_get(dictholder *x, long argc, atom *argv, atom *rv) {
    std::string keytext;
    if (!x->bound || argc < 1 || !key_text(argv, keytext)) return set_result(rv, -1), -1;
    symbol *key = gensym(keytext.c_str());
    long ac = 0;
    atom *av = nullptr;
    char errstr[256] = {};
    if (dictionary_get_ex(x->bound, key, &ac, &av, errstr) != 0) {
        if (*errstr) object_error(x, "%s", errstr);
        return set_result(rv, -1), -1;
    }
    // A lookup can succeed and still find no atoms, as with an index past the end. The message is
    // posted only when the result would have gone to an outlet; a caller with rv learns of it from
    // the -1.
    if (ac < 1 || !av) {
        if (!rv && !x->quiet) object_error(x, "index out of range for key %s", keytext.c_str());
        return set_result(rv, -1), -1;
    }
    if (!rv) {
        // Atoms without a type cannot be sent as values, so they go out as the integer 0. This
        // applies only to outlet output.
        for (long k = 0; k < ac; k++)
            if (av[k].tag == atomtype_nothing) atom_setlong(&av[k], 0);
        dictobj_outlet_atoms_prefix(x->out_value, key, ac, av);
        return 0;
    }
    if (ac == 1) {
        if (is_dictionary_atom(av)) {
            atom arg;
            atom_setsym(&arg, gensym(""));
            // A dictionary value is handed out as a new dictwrap holding a copy. The wrapper is
            // made without arguments and so gets a unique name, and what the caller does to it
            // does not reach the dictionary inside x.
            auto *w = static_cast<dictholder *>(dictholder_new(g_dictwrap, 0, nullptr));
            if (!w || !w->bound) return set_result(rv, -1), -1;
            dictionary_clone_to_existing(kiv::atom_dictionary(av), w->bound);
            atom_setobj(rv, w);
        } else {
            *rv = *av;
        }
        return 0;
    }
    // A value of several atoms is returned as one atomarray object, since rv has room for a single
    // atom. Values 1 2 3 arrive as an array of three; a lone 1 is returned directly as an integer.
    atom_setobj(rv, atomarray_new(ac, av));
    return 0;
}

long dictholder_getsize(dictholder *x, long argc, atom *argv, atom *rv) {
    std::string keytext;
    dictionary *d = nullptr;
    symbol *key = nullptr;
    long index = -1;
    if (!x->bound || argc < 1 || !key_text(argv, keytext)) return set_result(rv, -1), -1;
    // A key that cannot be resolved has size 0 instead of being an error, and nothing is sent out.
    // -1 is kept for an unbound holder or an argument that is no key.
    if (dictobj_key_parse(x, x->bound, argv, 0, &d, &key, &index) != 0 || !d || !key) return set_result(rv, 0), 0;
    long ac = 0;
    atom *av = nullptr;
    long size = 0;
    if (dictionary_getatoms(d, key, &ac, &av) == 0 && av) {
        // Without an index the size is the number of atoms: 5 6 7 gives 3. With an index it is the
        // number of entries of the dictionary at that place, so an element holding a dictionary of
        // four keys gives 4, while a plain number or an index past the end gives 0.
        if (index < 0)
            size = ac;
        else if (index < ac && is_dictionary_atom(&av[index]))
            size = dictionary_getentrycount(kiv::atom_dictionary(&av[index]));
    }
    if (rv) {
        atom_setlong(rv, size);
    } else if (x->out_value) {
        atom a;
        atom_setlong(&a, size);
        outlet_anything(x->out_value, gensym(keytext.c_str()), 1, &a);
    }
    return size;
}

long dictholder_gettype(dictholder *x, long argc, atom *argv, atom *rv) {
    std::string keytext;
    dictionary *d = nullptr;
    symbol *key = nullptr;
    long index = -1;
    if (!x->bound || argc < 1 || !key_text(argv, keytext)) return set_result(rv, -1), -1;
    symbol *type = nullptr;
    if (dictobj_key_parse(x, x->bound, argv, 0, &d, &key, &index) == 0 && d && key) {
        long ac = 0;
        atom *av = nullptr;
        if (dictionary_getatoms(d, key, &ac, &av) == 0 && av && ac > 0) {
            // Two or more atoms are an "array" whatever they hold, while a single atom reports its
            // own type. For the values 1 2.5 the key alone gives "array", and index 1 gives the
            // type of 2.5.
            if (index >= 0)
                type = index < ac ? dictobj_atomtotype(&av[index]) : nullptr;
            else
                type = ac >= 2 ? sym("array") : dictobj_atomtotype(av);
        }
    }
    // With no type found the result is 0 in place of a symbol, and the outlet stays silent.
    if (!type) return set_result(rv, 0), 0;
    if (rv) {
        atom_setsym(rv, type);
    } else if (x->out_value) {
        atom a;
        atom_setsym(&a, type);
        outlet_anything(x->out_value, gensym(keytext.c_str()), 1, &a);
    }
    return 0;
}

long dictholder_contains(dictholder *x, long argc, atom *argv, atom *rv) {
    if (!x->bound || argc < 1) return set_result(rv, -1), -1;
    dictionary *d = nullptr;
    symbol *key = nullptr;
    // Asking for a missing key is a normal question here, so messages from the key parser are
    // turned off for the lookup. The flag is global: its earlier value is put back afterwards, so
    // a caller that had already silenced it stays silent.
    bool previous = dictobj_quiet;
    dictobj_quiet = true;
    long found = dictobj_key_parse(x, x->bound, argv, 0, &d, &key, nullptr) == 0 && d && key &&
                 dictionary_hasentry(d, key);
    dictobj_quiet = previous;
    if (rv)
        atom_setlong(rv, found);
    else if (x->out_keys)
        outlet_int(x->out_keys, found);
    return found;
}

long dictholder_getkeys(dictholder *x, long sort, atom *rv) {
    if (!x->bound) return set_result(rv, -1), -1;
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(x->bound, &count, &keys);
    if (count < 1 || !keys) {
        // The key list can exist even when it is empty, so it is freed on this path too. An empty
        // dictionary answers -1 and sends nothing.
        if (keys) dictionary_freekeys(x->bound, count, keys);
        return set_result(rv, -1), -1;
    }
    // Sorting rearranges only the fetched list of keys; the order inside the dictionary does not
    // change.
    if (sort) symbolarray_sort(count, keys);
    if (rv)
        atom_setobj(rv, symbols_to_atomarray(count, keys));
    else
        send_symbols(x->out_keys, count, keys);
    // The keys are freed only after they have been sent or copied into the atomarray.
    dictionary_freekeys(x->bound, count, keys);
    return 0;
}

long dictholder_getnames(dictholder *x, long all, atom *rv) {
    long count = 0;
    symbol **names = nullptr;
    object_register_getnames(sym("dictionary"), &count, &names);
    std::vector<symbol *> kept;
    for (long k = 0; k < count; k++)
        if (names[k] && (all || !is_unique_name(names[k]))) kept.push_back(names[k]);
    // The array of names can go as soon as the wanted ones are in kept, because kept holds the
    // symbols and not pointers into the array. Unless all is set, names such as "u123456789" have
    // been dropped by then.
    if (names) sysmem_freeptr(names);
    if (kept.empty()) return set_result(rv, -1), -1;
    symbolarray_sort(long(kept.size()), kept.data());
    if (rv)
        atom_setobj(rv, symbols_to_atomarray(long(kept.size()), kept.data()));
    else
        send_symbols(x->out_names, long(kept.size()), kept.data());
    return 0;
}

// ---- changing values ----------------------------------------------------------------------------

long dictholder_set(dictholder *x, long argc, atom *argv, bool create, atom *rv) {
    std::string keytext;
    if (!x->bound || argc < 1 || !key_text(argv, keytext)) return set_result(rv, -1), -1;
    dictionary *d = nullptr;
    symbol *key = nullptr;
    long index = -1;
    // The create flag is passed to the key parser as its mode. d and key come back as the
    // dictionary that directly holds the entry and the entry's key in it, which for a nested path
    // is not x->bound.
    if (dictobj_key_parse(x, x->bound, argv, create ? 1 : 0, &d, &key, &index) != 0 || !d || !key)
        return set_result(rv, -1), -1;
    // The first argument was the key, so the values start at argv + 1 and there may be none of
    // them.
    store_values(x, d, key, index, keytext, argc - 1, argv + 1);
    set_result(rv, 0);
    return 0;
}

long dictholder_append(dictholder *x, long argc, atom *argv, atom *rv) {
    std::string keytext;
    // An integer is refused as the key, although key_text would accept it.
    if (!x->bound || argc < 1 || argv->tag == atomtype_long || !key_text(argv, keytext))
        return set_result(rv, -1), -1;
    dictionary *d = nullptr;
    symbol *key = nullptr;
    if (dictobj_key_parse(x, x->bound, argv, 1, &d, &key, nullptr) != 0 || !d || !key)
        return set_result(rv, -1), -1;
    // With no entry yet, appending is the same as setting, so the conversion, storing and notice
    // are left to dictholder_set. The key has already been parsed in create mode above, which is
    // why create is false here.
    if (!dictionary_hasentry(d, key)) return dictholder_set(x, argc, argv, false, rv);
    std::vector<atom> added = converted(argc - 1, argv + 1);
    // An entry that is already an array is lengthened in place. A single value must be rebuilt as
    // a list instead: value 1 with 2 and 3 appended is replaced by the list 1 2 3.
    if (dictionary_entryisatomarray(d, key)) {
        void *array = nullptr;
        dictionary_getatomarray(d, key, &array);
        atomarray_appendatoms(static_cast<atomarray *>(array), long(added.size()), added.data());
    } else {
        // The old value moves into the new list as it is (the list owns it from
        // now on), so that an object value is neither freed nor shared.
        long ac = 0;
        atom *av = nullptr;
        dictionary_copyatoms(d, key, &ac, &av);
        std::vector<atom> list(av, av + std::max(ac, 0L));
        if (av) sysmem_freeptr(av);
        list.insert(list.end(), added.begin(), added.end());
        // The old entry must leave before the list is stored under the same key. It is chucked and
        // not deleted, because the list now holds its value and a delete would free an object the
        // list still uses.
        dictionary_chuckentry(d, key);
        dictionary_appendatoms_flags(d, key, long(list.size()), list.data(), 0);
    }
    dictholder_modified(x);
    set_result(rv, 0);
    return 0;
}

long dictholder_parse(dictholder *x, long argc, atom *argv, atom *rv) {
    if (!x->bound) return set_result(rv, -1), -1;
    dictionary *d = nullptr;
    dictobj_dictionaryfromatoms_extended(&d, nullptr, argc, argv);
    if (!d) return set_result(rv, -1), -1;
    // The arguments are parsed into a separate dictionary first, so text that gives no dictionary
    // leaves the bound one unchanged. The contents are then copied and the temporary one freed,
    // which keeps x->bound the same object for its other holders.
    dictionary_clone_to_existing(d, x->bound);
    dictholder_modified(x);
    object_free(d);
    set_result(rv, 0);
    return 0;
}

long dictholder_setparse(dictholder *x, long argc, atom *argv, atom *rv) {
    std::string keytext;
    if (!x->bound || argc < 1 || !key_text(argv, keytext)) return set_result(rv, -1), -1;
    dictionary *d = nullptr;
    // With only a key there is nothing to parse; d stays null and the call fails without touching
    // the entry.
    if (argc > 1) dictobj_dictionaryfromatoms_extended(&d, nullptr, argc - 1, argv + 1);
    if (!d) return set_result(rv, -1), -1;
    atom args[2];
    args[0] = argv[0];
    atom_setobj(&args[1], d);
    long result = dictholder_set(x, 2, args, false, rv);  // stores a copy
    object_free(d);
    return result;
}

long dictholder_remove(dictholder *x, long argc, atom *argv, atom *rv) {
    std::string keytext;
    if (!x->bound || argc < 1 || !key_text(argv, keytext)) return set_result(rv, -1), -1;
    dictionary *d = nullptr;
    symbol *key = nullptr;
    // The steps run left to right and stop at the first failure, so an entry is deleted only after
    // its key has been resolved to a dictionary and a key in it.
    bool removed = dictobj_key_parse(x, x->bound, argv, 0, &d, &key, nullptr) == 0 && d && key &&
                   dictionary_deleteentry(d, key) == 0;
    if (removed || x->quiet)
        dictholder_modified(x);
    else
        object_error(x, "failed to remove key named '%s'", keytext.c_str());
    set_result(rv, removed ? 0 : -1);
    return removed ? 0 : -1;
}

long dictholder_stringify(dictholder *x, atom *rv) {
    if (!x->bound) return set_result(rv, -1), -1;
    jsonwriter *w = jsonwriter_new();
    if (!w) return set_result(rv, -1), -1;
    sysmem_handle *h = nullptr;
    long result = -1;
    if (jsonwriter_writedictionary(w, x->bound) == 0 && jsonwriter_getoutput(w, &h) == 0 && h && h->data) {
        // One string object is kept for the holder's whole life and rewritten: chopping its full
        // length empties it, then the new text is added. The object returned in rv is this same
        // one, so its text changes with the next call and it is freed with the holder.
        if (x->jsontext) {
            string_chop(x->jsontext, long(std::strlen(string_getptr(x->jsontext))));
            string_append(x->jsontext, h->data);
        } else {
            x->jsontext = string_new(h->data);
        }
        result = x->jsontext ? 0 : -1;
    }
    object_free(w);
    if (rv) {
        if (result == 0)
            atom_setobj(rv, x->jsontext);
        else
            atom_setlong(rv, -1);
    }
    return result;
}

// ---- files ------------------------------------------------------------------------------------

static kiv_err read_impl(dictholder *x, symbol *s, long argc, atom *argv) {
    char name[kNameSize] = {};
    short path = 0;
    uint32_t type = 0;
    auto &files = services().files;
    if (argc > 0) {
        std::string text = name_text(argv);
        std::snprintf(name, sizeof name, "%s", text.c_str());
        // The "readany" message skips the step that fits the name to a file type.
        // dictholder_filechanged uses it because it passes a path that was already settled.
        if (s != sym("readany")) dictobj_filename_fortype(name, sizeof name, &type);
        if (files.path_normalize_nfc) files.path_normalize_nfc(name, sizeof name);
        uint32_t found = 0;
        if (!*name || !files.locatefile_search || files.locatefile_search(name, &path, &found, nullptr, 0, 0) != 0) {
            object_error(x, "file not found: %s", name);
            return -1;
        }
        // The type found on disk wins over the one taken from the name, but a search that reports
        // no type does not erase the earlier one.
        if (found) type = found;
    } else if (g_seams.open_dialog(name, sizeof name, &path, &type) != 0) {
        return -1;
    }
    if (type != DICTOBJ_FILETYPE_YAML) {
        size_t n = std::strlen(name);
        // The extension can still mark a file as YAML when its type does not. The length tests
        // require at least one character before the dot: "a.yaml" has 6 characters and counts,
        // ".yaml" has 5 and does not.
        if ((n > 5 && !std::strcmp(name + n - 5, ".yaml")) || (n > 4 && !std::strcmp(name + n - 4, ".yml")))
            type = DICTOBJ_FILETYPE_YAML;
    }
    dictionary *d = nullptr;
    kiv_err err = type == DICTOBJ_FILETYPE_YAML ? yamlhook_read(name, path, &d) : dictionary_read(name, path, &d);
    if (err != 0 || !d) {
        if (d) object_free(d);
        object_error(x, "cannot read dictionary: %ld", long(err));
        return 0;
    }
    // The file is read into a dictionary of its own, so a failed read leaves the bound contents
    // alone. After the copy the temporary one is freed.
    dictionary_clone_to_existing(d, x->bound);
    object_free(d);
    dictholder_modified(x);
    if (!file_fields_set(x, path, name)) return 0;
    if (argc > 1) return 0;  // a re-read after a change keeps its watcher
    watcher_replace(x, path, name);
    return 0;
}

static kiv_err write_impl(dictholder *x, symbol *filename) {
    char name[kNameSize] = {};
    short path = 0;
    uint32_t type = 0;
    if (!filename || !*filename->name) {
        const uint32_t types[] = {kTypeDICT, DICTOBJ_FILETYPE_JSON, DICTOBJ_FILETYPE_YAML};
        short cancelled = g_seams.save_dialog(name, sizeof name, &path, &type, types, 3, "Export as file...");
        // A cancelled dialog returns before anything is cleared, so the file and watcher from an
        // earlier read or write stay in force.
        if (cancelled) return cancelled;
    } else {
        std::snprintf(name, sizeof name, "%s", filename->name);
    }
    if (dictobj_filename_fortype(name, sizeof name, &type) != 0) {
        file_fields_clear(x);
        watcher_clear(x);
        return -1;
    }
    kiv_err err = type == DICTOBJ_FILETYPE_YAML ? yamlhook_write(x->bound, name, path)
                                                : dictionary_write(x->bound, name, path);
    // The file is remembered and watched only when it was written and its full path could be
    // formed. Otherwise both are dropped, so writeagain and filechanged do not go on using an
    // older file, and a missing path without a write error is reported as -1.
    if (err == 0 && file_fields_set(x, path, name)) {
        watcher_replace(x, path, name);
        return 0;
    }
    file_fields_clear(x);
    watcher_clear(x);
    return err ? err : -1;
}

long dictholder_readmsg(dictholder *x, symbol *s, long argc, atom *argv) {
    if (!x->bound) return -1;
    // On the main thread the caller gets the real result. From another thread the work is queued
    // and 0 means only that it was accepted; failures are then posted by the read itself.
    if (on_main_thread()) return dictholder_read(x, s, argc, argv);
    defer_low(x, as_method(&deferred_read), s, short(argc), argv);
    return 0;
}

long dictholder_writemsg(dictholder *x, symbol *name) {
    if (!x->bound) return -1;
    if (on_main_thread()) return dictholder_write(x, name);
    defer_low(x, as_method(&deferred_write), name, 0, nullptr);
    return 0;
}

long dictholder_writeagain(dictholder *x) {
    if (!x->bound) return -1;
    // When no file is remembered filepath is null, and write_impl answers a missing name with the
    // save dialog, so the first "write again" acts like a plain write.
    return dictholder_writemsg(x, x->filepath);
}

void dictholder_filechanged(dictholder *x) {
    if (!x->bound || !x->filepath) return;
    atom args[2];
    atom_setsym(&args[0], x->filepath);
    // Only the presence of this second argument counts: read_impl sees argc above 1 and leaves the
    // watcher in place, which is the one reporting the change right now.
    atom_setlong(&args[1], 1);
    dictholder_readmsg(x, sym("readany"), 2, args);
}

// ---- coll exchange --------------------------------------------------------------------------------

long dictholder_push_to_coll(dictholder *x, symbol *collname) {
    if (!x->bound) return -1;
    if (!on_main_thread()) {
        defer_low(x, as_method(&deferred_push), collname, 0, nullptr);
        return 0;
    }
    // Used as a check only. Without it a mistaken name would get as far as making a coll below.
    if (!coll_data_for(x, collname)) return -1;
    atom args[2];
    atom_setsym(&args[0], collname);
    atom_setlong(&args[1], 1);
    // A temporary coll is made under the given name to take the "store" messages, and it is freed
    // again after the last key.
    void *coll = object_new_typed(sym("box"), sym("coll"), 2, args);
    if (!coll) return -1;
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(x->bound, &count, &keys);
    for (long k = 0; k < count; k++) {
        long ac = 0;
        atom *av = nullptr;
        dictionary_copyatoms(x->bound, keys[k], &ac, &av);
        std::vector<atom> msg(1);
        // The message starts with the key and the values follow, so key "a" with 1 and 2 is sent
        // as store a 1 2.
        atom_setsym(&msg[0], keys[k]);
        for (long i = 0; i < ac; i++) {
            atom a = av[i];
            if (a.tag == atomtype_obj && a.value.o && object_classname(a.value.o) == sym("string")) {
                // The values are turned into plain atoms where possible: a string object becomes a
                // symbol, and a dictionary becomes the word "dictionary" followed by its name. A
                // dictionary without a registered name sends only the word.
                atom_setsym(&a, gensym(string_getptr(static_cast<string *>(a.value.o))));
            } else if (is_dictionary_atom(&a)) {
                symbol *name = dictobj_namefromptr(kiv::atom_dictionary(&a));
                atom_setsym(&a, sym("dictionary"));
                msg.push_back(a);
                if (!name) continue;
                atom_setsym(&a, name);
            }
            msg.push_back(a);
        }
        if (av) sysmem_freeptr(av);
        atom result;
        object_method_typed(coll, sym("store"), long(msg.size()), msg.data(), &result);
    }
    if (keys) dictionary_freekeys(x->bound, count, keys);
    object_free(coll);
    return 0;
}

namespace {
void pull_entry(void *arg, const atom *key, long argc, atom *argv) {
    auto *x = static_cast<dictholder *>(arg);
    symbol *k = nullptr;
    if (key->tag == atomtype_sym) {
        k = key->value.s;
    } else {
        char text[32];
        // Dictionary keys are symbols, so a numeric coll index is stored under its decimal text:
        // 12 becomes the key "12".
        std::snprintf(text, sizeof text, "%i", int(key->value.l));
        k = gensym(text);
    }
    if (!k) return;
    // The old entry is removed first, so the coll's values replace it. Keys of the dictionary that
    // the coll does not have are not touched.
    dictionary_deleteentry(x->bound, k);
    dictionary_appendatoms_flags(x->bound, k, argc, argv, 0);
}
}  // namespace

long dictholder_pull_from_coll(dictholder *x, symbol *collname) {
    if (!x->bound) return -1;
    if (!on_main_thread()) {
        defer_low(x, as_method(&deferred_pull), collname, 0, nullptr);
        return 0;
    }
    void *data = coll_data_for(x, collname);
    if (!data) return -1;
    g_seams.colldata_foreach(data, &pull_entry, x);
    // One notice is sent after the whole walk, not one for each entry pulled.
    dictholder_modified(x);
    return 0;
}

// ---- saving with the patcher and the value ----------------------------------------------------

void dictholder_appendtodictionary(dictholder *x, dictionary *boxdict) {
    if (!x->bound || !boxdict || !x->embed) return;
    // The box dictionary gets a copy of its own, so it neither shares nor takes over the live one.
    // dictholder_new reads it back from the same key, "data", when the patcher is loaded.
    dictionary *copy = dictionary_clone(x->bound);
    if (copy) dictionary_appenddictionary(boxdict, sym("data"), copy);
}

kiv_err dictholder_getvalueof(dictholder *x, long *argc, atom **argv) {
    if (!x->bound || !argc || !argv) return -1;
    // The caller may supply room for one atom or leave it to this function; an empty count or a
    // null pointer means that it is allocated here.
    if (!*argc || !*argv) {
        *argv = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*argv) return -4;
    }
    *argc = 1;
    // Hands out the live dictionary, not a copy. That is why dictholder_setvalueof must expect to
    // be given the holder's own dictionary.
    atom_setobj(*argv, x->bound);
    return 0;
}

kiv_err dictholder_setvalueof(dictholder *x, long argc, atom *argv) {
    if (!x->bound || argc < 1 || !argv || !is_dictionary_atom(argv)) return -1;
    // A value that is the bound dictionary itself is not copied onto itself, but its name is still
    // sent out afterwards.
    if (argv->value.o != x->bound) dictionary_clone_to_existing(kiv::atom_dictionary(argv), x->bound);
    dictholder_bang(x);
    return 0;
}

// ---- the editor -------------------------------------------------------------------------------

void dictholder_edit(dictholder *x) {
    if (!x->bound) return;
    jsonwriter *w = jsonwriter_new();
    if (!w) return;
    sysmem_handle *h = nullptr;
    std::string text;
    if (jsonwriter_writedictionary(w, x->bound) == 0 && jsonwriter_getoutput(w, &h) == 0 && h && h->data)
        text = h->data;
    object_free(w);
    // An editor that is already open is only shown again and keeps its text, including edits not
    // yet taken over. The JSON text is passed only to a newly made one.
    if (x->editor) {
        object_attr_setlong(x->editor, sym("visible"), 1);
    } else {
        x->editor = g_seams.editor_new(x);
        if (!x->editor) return;
        object_attr_setsym(x->editor, sym("title"), sym("Dictionary Editor"));
        object_attr_setchar(x->editor, sym("scratch"), 1);
        object_method(x->editor, sym("settext"), const_cast<char *>(text.c_str()), sym("utf-8"));
    }
    if (x->filename) object_method(x->editor, sym("filename"), x->filename->name, (void *)(intptr_t)x->filevol);
    object_method(x->editor, sym("openwindow"));
}

void dictholder_wclose(dictholder *x) {
    if (!x->editor) return;
    // The window is closed on the main thread; a call from elsewhere is queued and comes back here
    // through deferred_wclose, which checks the holder again.
    if (!on_main_thread()) {
        defer_low(x, as_method(&deferred_wclose), nullptr, 0, nullptr);
        return;
    }
    object_method(x->editor, sym("wclose"));
}

void dictholder_edclose(dictholder *x) {
    // The pointer is dropped before the notices go out, so code that runs on them does not find
    // the closing editor. It also makes the next edit open a new one and keeps dictholder_free
    // from freeing it.
    x->editor = nullptr;
    object_notify(x, sym("editor_closed"), x->name);
    dictholder_modified(x);
}

void dictholder_eddidsave(dictholder *x, const char *name, short path) {
    if (name) watcher_replace(x, path, name);
}

void dictholder_okclose(dictholder *x, char *, short *result) {
    if (!x->editor || !x->bound) return;
    // The editor answers "gettext" with a copy of its whole text that the caller frees.
    char *text = nullptr;
    object_method(x->editor, sym("gettext"), &text);
    // Empty text is not parsed: the dictionary and *result stay as they were. The copy is freed
    // here even so, because it belongs to this function.
    if (!text || !*text) {
        if (text) sysmem_freeptr(text);
        return;
    }
    dictionary *d = nullptr;
    char errstr[JSONREADER_ERRORSTRING_SIZE] = {};
    const long parsed = dictobj_dictionaryfromstring(&d, text, 1, errstr);
    sysmem_freeptr(text);
    if (parsed == 0 && d) {
        // The dictionary changes only once the whole text has parsed. *result is then 3, the same
        // answer as when the user discards broken text below.
        dictionary_clone_to_existing(d, x->bound);
        object_free(d);
        dictholder_modified(x);
        if (result) *result = 3;
        return;
    }
    if (d) object_free(d);
    void *window = object_attr_getobj(x->editor, sym("wind"));
    void *syswind = window ? object_method(window, sym("getsyswind")) : nullptr;
    static const char *const buttons[] = {"Fix", "Discard"};
    long chosen = g_seams.alert(syswind, "Cannot Parse JSON: Please Fix The Errors", errstr, buttons, 2);
    // Button 1 is "Discard": the dictionary keeps its old contents and the loss is posted. Any
    // other answer, such as the default 0 for "Fix", gives 4.
    if (chosen == 1) {
        object_error(x, "unable to parse dictionary from the editor window");
        if (result) *result = 3;
    } else if (result) {
        *result = 4;
    }
}

symbol *dictholder_getsyntax(dictholder *) { return sym(".js"); }

}  // namespace kiv

// ---- exported ---------------------------------------------------------------------------------

using namespace kiv;

linklist *dictholder_getlist(void) {
    // Makes sure the list exists even when no holder has been made yet.
    dictholder_init();
    return g_holders;
}

kiv_err dictholder_setname(dictholder *x, void *, long argc, atom *argv) {
    if (!x) return -2;
    symbol *name = (argc > 0 && argv && argv->tag == atomtype_sym && argv->value.s) ? argv->value.s : gensym("");
    // An empty, missing or non-symbol name asks for a private dictionary, so a unique name is made
    // up before the lookup.
    if (!*name->name) name = symbol_unique();
    // Renaming to the current name stops here, so no second reference is taken. The test of
    // x->bound lets a first binding through.
    if (name == x->name && x->bound) return 0;
    dictionary *d = dictobj_findregistered_retain(name);
    if (!d) {
        dictionary *fresh = dictionary_new();
        if (!fresh) return -4;
        symbol *reg = name;
        // Registration takes the name by pointer and may change it, so the holder stores what
        // comes back in reg.
        d = dictobj_register(fresh, &reg);
        if (!d) return -1;
        name = reg;
    }
    // The new dictionary is secured before the old one is let go, so the failures above leave the
    // old binding intact. The holder already points to the new one when the release runs, which
    // can free the old one if nobody else holds it.
    dictionary *previous = x->bound;
    x->name = name;
    x->bound = d;
    if (previous) dictobj_release(previous);
    return 0;
}

void *dictholder_new(symbol *classname, long argc, atom *argv) {
    dictholder_init();
    if (!classname) return nullptr;
    bool wrap = classname == g_dictwrap;
    class_record *c = class_findbyname(sym(wrap ? "nobox" : "box"), classname);
    if (!c) return nullptr;
    auto *x = static_cast<dictholder *>(object_alloc(c));
    if (!x) return nullptr;
    // Only the boxed class gets outlets and a second inlet. For a dictwrap the results come back
    // through rv instead.
    if (!wrap) {
        x->out_names = outlet_new(x, nullptr);
        x->out_keys = outlet_new(x, nullptr);
        x->out_value = outlet_new(x, nullptr);
        x->out_dict = outlet_new(x, "dictionary");
        x->inlet1 = proxy_new(x, 1, &x->inletnum);
    }
    if (!argv || argc < 0) argc = 0;
    // The plain arguments end at the first "@name" symbol.
    long plain = argc;
    for (long k = 0; k < plain; k++)
        if (argv[k].tag == atomtype_sym && argv[k].value.s && argv[k].value.s->name[0] == '@' &&
            argv[k].value.s->name[1]) {
            // Takes the arguments foo data.json @embed 1 as an example: k stops at 2, so foo and
            // data.json are plain and the last two atoms go to the attribute processor. A lone "@"
            // has no name after it and counts as plain.
            plain = k;
            break;
        }
    symbol *name = nullptr;
    symbol *file = nullptr;
    bool from_dictionary = false;
    if (plain > 0) {
        if (is_dictionary_atom(argv)) {
            // A dictionary given as an object is bound through its registered name, so the new
            // holder shares it instead of copying it.
            name = dictobj_namefromptr(kiv::atom_dictionary(argv));
            from_dictionary = true;
        } else {
            std::string t;
            // An integer as first argument is not used as a name, so the holder gets a unique one.
            if (argv->tag != atomtype_long && key_text(argv, t)) name = gensym(t.c_str());
        }
    }
    if (plain > 1) {
        std::string t = name_text(argv + 1);
        if (!t.empty()) file = gensym(t.c_str());
    }
    if (plain < argc) g_seams.attr_args_process(x, argc - plain, argv + plain);
    // The attributes run first because "@name" may already have bound the holder, and then the
    // plain name is ignored. Otherwise the name is set through the attribute, with a direct call
    // to dictholder_setname as the fallback if that did not bind it.
    if (!x->bound) {
        atom a;
        atom_setsym(&a, name ? name : gensym(""));
        object_attr_setvalueof(x, sym("name"), 1, &a);
        if (!x->bound) dictholder_setname(x, nullptr, 1, &a);
    }
    // Contents saved with the patcher are copied in from the box dictionary bound to "#D". This is
    // skipped for a holder made from a dictionary object, since the copy would change the
    // dictionary it was asked to share.
    if (!from_dictionary && x->bound) {
        void *boxdict = sym("#D")->thing;
        if (boxdict && object_is_valid(boxdict) && is_dictionary(boxdict)) {
            void *data = nullptr;
            if (dictionary_getdictionary(static_cast<dictionary *>(boxdict), sym("data"), &data) == 0 && data)
                dictionary_clone_to_existing(static_cast<dictionary *>(data), x->bound);
        }
    }
    // The file is read after the embedded data, so what it holds is copied in last.
    if (file && x->bound) {
        atom a;
        atom_setsym(&a, file);
        dictholder_readmsg(x, sym("read"), 1, &a);
    }
    // Added last, so notify_holders does not reach this holder while it is still being set up.
    linklist_append(g_holders, x);
    return x;
}

void dictholder_free(dictholder *x) {
    if (!x) return;
    // The watcher goes first, so no file change is reported to a holder that is being taken apart.
    watcher_clear(x);
    // Taken out of the list before its fields are released, so notify_holders cannot find it half
    // freed. The list does not own the holder and only forgets the pointer.
    if (g_holders) linklist_chuckobject(g_holders, x);
    if (x->jsontext) object_free(x->jsontext);
    x->jsontext = nullptr;
    // Gives back this holder's one reference; other holders of the name keep the dictionary.
    if (x->bound) dictobj_release(x->bound);
    x->bound = nullptr;
    if (x->editor) object_free(x->editor);
    x->editor = nullptr;
    if (x->inlet1) proxy_delete(x->inlet1);
    x->inlet1 = nullptr;
}

kiv_err dictholder_read(dictholder *x, symbol *s, long argc, atom *argv) {
    if (!x) return -2;
    if (!x->bound) return -1;
    return read_impl(x, s, argc, argv);
}

kiv_err dictholder_write(dictholder *x, symbol *name) {
    if (!x) return -2;
    if (!x->bound) return -1;
    return write_impl(x, name);
}
