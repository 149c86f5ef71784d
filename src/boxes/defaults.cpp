// Object defaults. A defaults object holds one instance attribute per
// user-settable class attribute, named "<class>_<attribute>", whose value is
// the default in force; the factory value comes from the class attribute's
// "defaultname". Setting one tells every live patcher (whose defaults it is)
// to bring along the objects that still hold the old default; inside a batch
// the changes are collected and announced once. The files are JSON
// dictionaries under the key "defaults".
#include "boxes/defaults.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boxes/boxseams.h"
#include "data/dicthelpers.h"
#include "files/packages.h"
#include "kernel/kernel.h"
#include "kernel/services.h"
#include "kernel/class_internal.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/defaults.h"
#include "kiv/dictionary.h"
#include "kiv/filetypes.h"
#include "kiv/hashtab.h"
#include "kiv/jdialog.h"
#include "kiv/jmenu.h"
#include "kiv/jpatcher.h"
#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/path.h"
#include "kiv/searchpath.h"
#include "app/preferences.h"
#include "patcher/cordroute.h"
#include "patcher/patcherqueries.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

using Atoms = std::vector<atom>;

// One default on one defaults object. attr_set replaces value, while factory is what
// defaultdefaults restores and what write_defaults compares against.
struct DefaultAttr {
    symbol *name = nullptr;  // "<class>_<attribute>"
    symbol *classname = nullptr;
    symbol *attrname = nullptr;
    Atoms value;
    Atoms factory;
};

// One change waiting to be applied. For a default set 1, then 2, then 3 inside a batch there is a
// single entry with oldvalue 1 and newvalue 3, so an object holding 1 goes to 3 and one holding 2
// is left alone.
struct Pending {
    symbol *classname, *attrname, *name;
    Atoms oldvalue, newvalue;
};

struct State {
    // Owns the records. Keys are interned symbols compared by address, so iteration follows symbol
    // addresses and not the alphabet.
    std::map<symbol *, std::unique_ptr<DefaultAttr>> byname;
    // The same records by class and then attribute, as borrowed pointers. A record must be entered
    // in both maps, as make_attr does, or it is found by one route and missed by the other.
    std::map<symbol *, std::map<symbol *, DefaultAttr *>> byclass;
    bool batch = false;
    std::vector<Pending> pending;  // in the order first changed
};

// The object comes from object_alloc as raw memory, so the C++ members live behind a pointer that
// defaults_new fills and defaults_free deletes.
struct defaults_object {
    object_header header;
    State *state;
};

class_record *g_class = nullptr;
// The fallback for each lookup that finds no default on a patcher's own defaults object. Created
// on demand by defaults_get.
defaults_object *g_global = nullptr;
bool g_changed = false;  // a global default was set since start-up
// Folders scanned for definitions, in package list order. The first one is also where dumpclass
// writes.
std::vector<short> g_definition_folders;

constexpr const char *k_settings_file = "defaults.kivdefaults";

symbol *S(const char *s) { return gensym(s); }

// Exact comparison, tag included: long 1 and float 1.0 differ, and so do lists of different
// length. Symbols fall into the default branch, where comparing addresses is enough because gensym
// returns one symbol per text.
bool same(const Atoms &a, long n, const atom *b) {
    if (long(a.size()) != n) return false;
    for (long i = 0; i < n; ++i) {
        if (a[size_t(i)].tag != b[i].tag) return false;
        switch (b[i].tag) {
        case atomtype_long:
            if (a[size_t(i)].value.l != b[i].value.l) return false;
            break;
        case atomtype_float:
            if (a[size_t(i)].value.f != b[i].value.f) return false;
            break;
        default:
            if (a[size_t(i)].value.o != b[i].value.o) return false;
        }
    }
    return true;
}

// Copies atoms into a form that can be kept and compared. The result can be shorter than n, since
// null objects and objects without text are dropped, and a null av gives an empty list.
Atoms to_atoms(long n, const atom *av) {
    Atoms v;
    for (long i = 0; i < n && av; ++i) {
        atom a = av[i];
        // Strings travel as their symbols; other objects are not kept.
        if (a.tag == atomtype_obj) {
            const char *text = a.value.o ? static_cast<const char *>(object_method(a.value.o, S("getptr"))) : nullptr;
            if (!text) continue;
            atom_setsym(&a, S(text));
        }
        v.push_back(a);
    }
    return v;
}

// A copy the caller frees with sysmem_freeptr.
atom *copy_out(const Atoms &v) {
    // Room for at least one atom is requested even for an empty list, so a null return means the
    // allocation failed and not that there was nothing to copy.
    auto *out = static_cast<atom *>(sysmem_newptr(std::max<size_t>(v.size(), 1) * sizeof(atom)));
    if (out && !v.empty()) std::memcpy(out, v.data(), v.size() * sizeof(atom));
    return out;
}

// The class check makes it possible to pass an arbitrary object here: one that is not a defaults
// object yields null instead of having its memory read as a State. It also yields null until
// defaults_initclass has run.
State *state_of(void *defaults) {
    if (!defaults || !g_class || object_class(defaults) != g_class) return nullptr;
    return static_cast<defaults_object *>(defaults)->state;
}

// Accepts a null State, so callers can pass the result of state_of straight in and test only the
// final pointer.
DefaultAttr *find(State *s, symbol *classname, symbol *attrname) {
    if (!s) return nullptr;
    auto c = s->byclass.find(classname);
    if (c == s->byclass.end()) return nullptr;
    auto a = c->second.find(attrname);
    return a == c->second.end() ? nullptr : a->second;
}

// One atom as itself, several as a list.
void append_value(dictionary *d, symbol *key, const Atoms &v) {
    if (v.size() == 1)
        dictionary_appendatom(d, key, &v[0]);
    else
        dictionary_appendatoms(d, key, long(v.size()), v.data());
}

// The returned symbol is also what make_attr tests to decide whether to add "category_first", so
// the two have to agree on "Patcher".
symbol *category_for(symbol *classname) { return classname == S("jpatcher") ? S("Patcher") : classname; }

// ---- the patchers' side ---------------------------------------------------------------------------
bool has_defaultname(void *obj, symbol *attrname) {
    return object_attr_attr_get(obj, attrname, S("defaultname")) != nullptr;
}

// The defaults object whose changes reach this patcher's objects: its own when
// it holds the attribute, else the global one.
void *defaults_for_patcher(void *patcher, symbol *classname, symbol *attrname) {
    // A patcher's own defaults object counts only for the attributes it holds. If it holds a
    // default for one attribute of a class and not for a second, changes to the second still reach
    // the patcher from the global object.
    void *own = nullptr;
    if (object_obex_lookup(patcher, S("defaults"), &own) == KIV_ERR_NONE && own && object_is_valid(own) &&
        find(state_of(own), classname, attrname))
        return own;
    return g_global;
}

// What jpatcher_eachlive hands to apply_to_patcher for each patcher: the source of the change and,
// outside a batch, the change itself.
struct Walk {
    void *defaults;
    defaults_change *change;  // null: apply every pending change
};

void apply_to_patcher(void *patcher, void *data) {
    auto *w = static_cast<Walk *>(data);
    if (w->change) {
        // Keeps a global change away from patchers that override this default, and a patcher's own
        // change away from the other patchers.
        if (defaults_for_patcher(patcher, w->change->classname, w->change->attrname) != w->defaults) return;
        // The patcher is an object with defaults too, so it is treated before the boxes inside it.
        if (object_classname(patcher) == w->change->classname) defaults_applyifunchanged(patcher, w->change);
        for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b)) {
            void *obj = jbox_get_object(b);
            // A box may have no object, and objects of other classes are passed over before their
            // attributes are looked at.
            if (!obj || object_classname(obj) != w->change->classname) continue;
            if (!has_defaultname(obj, w->change->attrname)) continue;
            defaults_applyifunchanged(obj, w->change);
        }
        return;
    }
    // With no single change to apply, the list is taken from the pending entries of the defaults
    // object, so those must still be there while the walk runs.
    defaults_applytoobject(w->defaults, patcher);
    for (void *b = jpatcher_get_firstobject(patcher); b; b = jbox_get_nextobject(b))
        if (void *obj = jbox_get_object(b)) defaults_applytoobject(w->defaults, obj);
}

// Listeners on the defaults object hear the message first, then the live patchers are walked. The
// change is null for a whole batch. Both it and the Walk belong to the caller's or this stack
// frame, so receivers must not keep the pointers.
void announce(void *defaults, symbol *message, defaults_change *change) {
    object_notify(defaults, message, change);
    Walk w{defaults, change};
    jpatcher_eachlive(&apply_to_patcher, &w);
}

// Builds a view and copies no atoms: the pointers lead into the vectors of p, so p has to outlive
// the result and stay unmodified. The const_cast only fits the struct's field types; receivers
// must neither write to nor free these atoms.
defaults_change as_change(void *defaults, const Pending &p) {
    return defaults_change{defaults,
                           long(p.oldvalue.size()),
                           const_cast<atom *>(p.oldvalue.data()),
                           p.attrname,
                           p.classname,
                           long(p.newvalue.size()),
                           const_cast<atom *>(p.newvalue.data()),
                           p.name};
}

// ---- the attribute accessors ---------------------------------------------------------------------------
DefaultAttr *attr_record(void *x, void *attr) {
    State *s = state_of(x);
    if (!s || !attr) return nullptr;
    auto it = s->byname.find(static_cast<attribute_common *>(attr)->name);
    return it == s->byname.end() ? nullptr : it->second.get();
}

// Works in two modes. With a positive *count and a non-null *atoms it fills the caller's buffer
// and cuts the value to fit: room for 2 and a value of 4 atoms gives 2. Otherwise it allocates a
// copy that the caller frees.
kiv_err attr_get(void *x, void *attr, long *count, atom **atoms) {
    DefaultAttr *d = attr_record(x, attr);
    if (!d || !count || !atoms) return KIV_ERR_GENERIC;
    if (*count > 0 && *atoms) {
        const long n = std::min<long>(*count, long(d->value.size()));
        if (n > 0) std::memcpy(*atoms, d->value.data(), size_t(n) * sizeof(atom));
        *count = n;
        return KIV_ERR_NONE;
    }
    *atoms = copy_out(d->value);
    *count = long(d->value.size());
    return *atoms ? KIV_ERR_NONE : KIV_ERR_GENERIC;
}

// The one route by which a default changes and patchers follow. The new value is stored before
// anything is announced, so a listener that reads the attribute back sees it. Setting an equal
// value is announced as well.
kiv_err attr_set(void *x, void *attr, long count, atom *atoms) {
    DefaultAttr *d = attr_record(x, attr);
    State *s = state_of(x);
    if (!d || !s) return KIV_ERR_GENERIC;
    Atoms old = d->value;
    Atoms now = to_atoms(count, atoms);
    d->value = now;
    // Only the global object's values go to the settings file, so changes on a patcher's own
    // object do not mark it for writing.
    if (x == g_global) g_changed = true;
    if (s->batch) {
        for (Pending &p : s->pending)
            if (p.name == d->name) {
                p.newvalue = now;  // the first old value stays
                return KIV_ERR_NONE;
            }
        // The first change of this default in the batch records the value that objects still hold,
        // which is what they are later compared with.
        s->pending.push_back(Pending{d->classname, d->attrname, d->name, old, now});
        return KIV_ERR_NONE;
    }
    // Outside a batch the entry is a local and never enters the pending list; change points into
    // it until announce returns.
    Pending p{d->classname, d->attrname, d->name, old, now};
    defaults_change change = as_change(x, p);
    announce(x, S("defaultvaluechanged"), &change);
    return KIV_ERR_NONE;
}

// Makes (or finds) the default attribute of (class, attribute) on a defaults object.
DefaultAttr *make_attr(void *x, symbol *classname, symbol *attrname, symbol *label, symbol *style,
                       const Atoms &factory, const Atoms &enumvals) {
    State *s = state_of(x);
    if (!s || !classname || !attrname) return nullptr;
    // An existing record is returned untouched, and the label, style, factory and enumvals passed
    // in are then ignored.
    if (DefaultAttr *d = find(s, classname, attrname)) return d;
    // Class "toggle" with attribute "size" gives "toggle_size", which is both the attribute's name
    // and the key in the files.
    const std::string name = std::string(classname->name) + "_" + attrname->name;
    void *attr = attribute_new(name.c_str(), S("atom"), 0, as_method(&attr_get),
                               as_method(&attr_set));
    if (!attr) return nullptr;
    auto d = std::make_unique<DefaultAttr>();
    d->name = S(name.c_str());
    d->classname = classname;
    d->attrname = attrname;
    d->value = factory;
    d->factory = factory;
    DefaultAttr *raw = d.get();
    // The record goes into both maps before the attribute is added, because attr_get and attr_set
    // fail for a name missing from byname. Moving the unique_ptr leaves raw valid, as the record
    // itself does not move.
    s->byname[d->name] = std::move(d);
    s->byclass[classname][attrname] = raw;
    object_addattr(x, attr);
    // What the Object Defaults window shows.
    auto setsym = [&](const char *aa, symbol *v) {
        atom a;
        atom_setsym(&a, v ? v : S(""));
        object_attr_addattr_atoms(x, raw->name, aa, S("symbol"), 0, 1, &a);
    };
    setsym("label", label ? symbol_tr(label) : S(""));
    setsym("style", style);
    setsym("classname", classname);
    setsym("attrname", attrname);
    symbol *category = category_for(classname);
    setsym("category", category);
    // Only the patcher category carries this extra mark; the other categories are named after
    // their class and go without it.
    if (category == S("Patcher")) {
        atom one;
        atom_setlong(&one, 1);
        object_attr_addattr_atoms(x, raw->name, "category_first", S("atom"), 0, 1, &one);
    }
    if (!enumvals.empty())
        object_attr_addattr_atoms(x, raw->name, "enumvals", S("atom"), 0, long(enumvals.size()),
                                  const_cast<atom *>(enumvals.data()));
    return raw;
}

// Reads an attribute of an attribute, such as "label" or "defaultname". The null av asks for an
// allocated result, which is copied and freed here. A missing one gives an empty list, the same as
// one with no usable atoms.
Atoms attr_attr_atoms(void *attr, const char *name) {
    long n = 0;
    atom *av = nullptr;
    Atoms v;
    if (object_attr_getvalueof(attr, S(name), &n, &av) == KIV_ERR_NONE && av) {
        v = to_atoms(n, av);
        sysmem_freeptr(av);
    }
    return v;
}

symbol *attr_attr_sym(void *attr, const char *name) {
    Atoms v = attr_attr_atoms(attr, name);
    // Null stands for both a missing value and one that does not start with a symbol, so callers
    // need a single test.
    return !v.empty() && v[0].tag == atomtype_sym ? v[0].value.s : nullptr;
}

// The kernel's call while it builds a class's prototype.
void registerclassattr(class_record *c, void *attr) {
    if (!c || !attr) return;
    void *defs = defaults_get();
    symbol *attrname = static_cast<attribute_common *>(attr)->name;
    Atoms nodefault = attr_attr_atoms(attr, "nodefaultname");
    // A nonzero "nodefaultname" keeps the attribute out of the defaults altogether.
    if (!nodefault.empty() && atom_getlong(&nodefault[0]) != 0) return;
    Atoms factory = attr_attr_atoms(attr, "defaultname");
    // An attribute without "defaultname" is still listed, with a single long 0 as its factory
    // value.
    if (factory.empty()) {
        atom zero;
        atom_setlong(&zero, 0);
        factory.push_back(zero);
    }
    if (DefaultAttr *d = find(state_of(defs), c->name, attrname)) {
        // Known from a definitions file: the class's own facts win.
        if (d->factory.size() != factory.size()) d->factory = d->value = factory;
        return;
    }
    make_attr(defs, c->name, attrname, attr_attr_sym(attr, "label"), attr_attr_sym(attr, "style"), factory,
              attr_attr_atoms(attr, "enumvals"));
}

long isdefault_seam(void *obj, symbol *name) { return defaults_isdefault(obj, name); }
void ensure_seam() { defaults_get(); }

// A patcher's default cord colour: its defaults in force, else its own attribute.
long defaultcolor(jpatcher *p, symbol *name, jrgba *out) {
    long n = 0;
    atom *av = nullptr;
    char copied = 0;
    // A colour needs four atoms. A shorter default is not padded; the copy is freed and the
    // patcher's own attribute is tried instead.
    if (defaults_getattr(p, name, &n, &av, &copied) == KIV_ERR_NONE && n >= 4) {
        *out = jrgba{atom_getfloat(&av[0]), atom_getfloat(&av[1]), atom_getfloat(&av[2]), atom_getfloat(&av[3])};
        if (copied) sysmem_freeptr(av);
        return 0;
    }
    if (copied) sysmem_freeptr(av);
    double v[4];
    if (object_attr_getdouble_array(p, name, 4, v) < 4) return -1;
    *out = jrgba{v[0], v[1], v[2], v[3]};
    return 0;
}

// ---- files --------------------------------------------------------------------------------------------
short preferences_folder(bool create) {
    short path = 0;
    return preferences_path("", create ? 1 : 0, &path) == 0 ? path : 0;
}

short settings_folder() {
    // The search runs once, and its outcome is kept even when nothing was found: 0 also passes the
    // test below, so a folder that appears later is not noticed in this run.
    static short found = -1;
    if (found >= 0) return found;
    short path = 0, sub = 0;
    found = 0;
    // The support folder is tried first, then the application folder, then the search path, and
    // the first hit wins.
    if (short support = path_getsupportpath(); support && path_getpath(support, "default-settings", &sub) == 0)
        found = sub;
    else if (short app = path_getapppath(); app && path_getpath(app, "default-settings", &sub) == 0)
        found = sub;
    else if (nameinpath("default-settings", &path) == 0)
        found = path;
    return found;
}

short definitions_folder() { return g_definition_folders.empty() ? 0 : g_definition_folders.front(); }

// A settings or definitions name must stay inside its folder: a leaf name.
bool leaf_name(const char *name) {
    return name && *name && !std::strchr(name, '/') && !std::strchr(name, '\\') && std::strcmp(name, "..") != 0 &&
           std::strcmp(name, ".") != 0;
}

// Writes {"defaults": {name: value}} for every default (all) or for those
// away from their factory value.
kiv_err write_defaults(void *x, const char *file, short path, bool all) {
    State *s = state_of(x);
    if (!s) return KIV_ERR_GENERIC;
    dictionary *d = dictionary_new();
    dictionary *sub = dictionary_new();
    for (const auto &[name, attr] : s->byname) {
        // For the settings file a default equal to its factory value is left out, so it takes
        // whatever the factory value is at the next start. Settings saved by name keep all of
        // them.
        if (!all && same(attr->factory, long(attr->value.size()), attr->value.data())) continue;
        append_value(sub, name, attr->value);
    }
    // sub is now held by d, which is why only d is freed below.
    dictionary_appenddictionary(d, S("defaults"), sub);
    kiv_err err = dictionary_write(d, file, path);
    object_free(d);
    if (err != KIV_ERR_NONE) object_error(x, "error %d writing %s", int(err), file);
    return err;
}

// Reads {"defaults": {...}}: each entry sets the attribute of that name
// (through the setter, so patchers follow); unknown names become plain
// attributes kept for the next write.
kiv_err read_defaults(void *x, const char *file, short path) {
    // A missing file is reported by the return value alone, without a message, since a first start
    // has no settings to read.
    if (!path || !path_exists(path, file)) return KIV_ERR_GENERIC;
    dictionary *d = nullptr;
    if (dictionary_read(file, path, &d) != KIV_ERR_NONE || !d) return KIV_ERR_GENERIC;
    void *sub = nullptr;
    if (dictionary_getdictionary(d, S("defaults"), &sub) == KIV_ERR_NONE && sub) {
        long count = 0;
        symbol **keys = nullptr;
        dictionary_getkeys(static_cast<dictionary *>(sub), &count, &keys);
        for (long i = 0; i < count; ++i) {
            long n = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(static_cast<dictionary *>(sub), keys[i], &n, &av) != KIV_ERR_NONE) continue;
            if (!object_attr_get(x, keys[i]))
                if (void *attr = attribute_new(keys[i]->name, S("atom"), 0, nullptr, nullptr))
                    object_addattr(x, attr);
            // Names absent from the file are not touched, so reading lays the file over the
            // current values rather than replacing them. On the global object this also sets
            // g_changed through attr_set.
            object_attr_setvalueof(x, keys[i], n, av);
        }
        dictionary_freekeys(static_cast<dictionary *>(sub), count, keys);
    }
    object_free(d);
    return KIV_ERR_NONE;
}

// The "definitions" array of a definitions file: one default per entry.
void load_definitions_file(const char *file, short path) {
    dictionary *d = nullptr;
    if (dictionary_read(file, path, &d) != KIV_ERR_NONE || !d) return;
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(d, S("definitions"), &n, &av) == KIV_ERR_NONE) {
        for (long i = 0; i < n; ++i) {
            if (av[i].tag != atomtype_obj || !av[i].value.o || object_classname(av[i].value.o) != S("dictionary"))
                continue;
            auto *e = kiv::atom_dictionary(&av[i]);
            symbol *cls = nullptr, *attr = nullptr, *label = nullptr, *style = nullptr;
            if (dictionary_getsym(e, S("class"), &cls) != KIV_ERR_NONE ||
                dictionary_getsym(e, S("attr"), &attr) != KIV_ERR_NONE)
                continue;
            dictionary_getsym(e, S("label"), &label);
            dictionary_getsym(e, S("style"), &style);
            long dn = 0, en = 0;
            atom *dv = nullptr, *ev = nullptr;
            dictionary_getatoms(e, S("default"), &dn, &dv);
            dictionary_getatoms(e, S("enumvals"), &en, &ev);
            // to_atoms copies the values out before d is freed. If two files define the same
            // default, the one loaded first stays, because make_attr returns the existing record.
            make_attr(defaults_get(), cls, attr, label, style, to_atoms(dn, dv), to_atoms(en, ev));
        }
    }
    object_free(d);
}

void load_definitions() {
    for (short folder : g_definition_folders) {
        void *it = path_openfolder(folder);
        if (!it) continue;
        // The names are collected and the folder closed before the first file is parsed, so no
        // folder iteration is open while files are read.
        std::vector<std::string> files;
        char name[PATH_NAME_MAX];
        uint32_t type = 0;
        // A file counts if its type is JSON, or if it has no type and its name contains the
        // definitions extension.
        while (path_foldernextfile(it, &type, name, 0))
            if (type == symbol_tofourcc(S("JSON")) || (!type && std::strstr(name, ".kivdefines"))) files.push_back(name);
        path_closefolder(it);
        for (const std::string &f : files) load_definitions_file(f.c_str(), folder);
    }
}

// ---- messages ----------------------------------------------------------------------------------------
void *defaults_new() {
    auto *x = static_cast<defaults_object *>(object_alloc(g_class));
    if (!x) return nullptr;
    x->state = new State;
    object_register_unique(S("nobox"), S("defaults"), x);
    return x;
}

void defaults_free(defaults_object *x) {
    delete x->state;
    x->state = nullptr;
}

// Takes the name from a symbol or from an object with text. The empty symbol stands for no usable
// name, and leaf_name then refuses it.
symbol *settings_name(long argc, atom *argv) {
    if (argc < 1 || !argv) return S("");
    if (argv[0].tag == atomtype_sym) return argv[0].value.s;
    if (argv[0].tag == atomtype_obj && argv[0].value.o)
        if (const char *t = static_cast<const char *>(object_method(argv[0].value.o, S("getptr")))) return S(t);
    return S("");
}

// Saves under the name given as argument, or asks for one when there is none. The extension is
// added here, so "dark" is written as "dark.kivdefaults".
void *m_saveskin(void *x, symbol *, long argc, atom *argv, atom *) {
    const short folder = defaults_folders().settings();
    if (!folder) return nullptr;
    std::string name;
    if (argc > 0) {
        name = settings_name(argc, argv)->name;
    } else {
        char *text = nullptr;
        if (!jdialog_showtext("Settings Filename", "untitled", 0, &text) || !text) return nullptr;
        name = text;
    }
    if (!leaf_name(name.c_str())) {
        object_error(x, "defaults: %s is not a settings name", name.c_str());
        return nullptr;
    }
    // All values are written, factory ones too. Loading changes only the names it finds, so a
    // partial file would let values from the previous settings show through.
    write_defaults(x, (name + ".kivdefaults").c_str(), folder, true);
    jmenu_command_invalidate(S("loadskin"), nullptr, nullptr);
    return nullptr;
}

void *m_loadskin(void *x, symbol *, long argc, atom *argv, atom *) {
    const short folder = defaults_folders().settings();
    symbol *name = settings_name(argc, argv);
    if (!folder || !leaf_name(name->name)) return nullptr;
    read_defaults(x, (std::string(name->name) + ".kivdefaults").c_str(), folder);
    return nullptr;
}

void *m_defaultdefaults(void *x, symbol *, long, atom *, atom *) {
    State *s = state_of(x);
    if (!s) return nullptr;
    // The setter only changes values and adds no records, so this loop stays valid while it runs.
    // Without beginupdate around it, each default is announced separately.
    for (const auto &[name, attr] : s->byname)
        object_attr_setvalueof(x, name, long(attr->factory.size()), attr->factory.data());
    return nullptr;
}

// Returns a dictionary that the caller has to free. The class prototype goes in first and the
// defaults in force follow under their bare attribute names, "size" rather than "toggle_size".
void *m_createoverriddenprototype(void *x, class_record *c) {
    State *s = state_of(x);
    if (!s || !c) return nullptr;
    dictionary *d = dictionary_new();
    if (!d) return nullptr;
    dictionary_classprototype(d, c);
    auto it = s->byclass.find(c->name);
    if (it != s->byclass.end())
        for (const auto &[attrname, attr] : it->second)
            append_value(d, attrname, attr->value);
    return d;
}

// Gives a patcher's defaults object its own copy of a global default. From then on
// defaults_for_patcher picks the own object for that attribute, and global changes to it no longer
// reach the patcher.
void *m_initnameddefault(void *x, symbol *classname, symbol *attrname) {
    if (x == g_global || find(state_of(x), classname, attrname)) return nullptr;
    DefaultAttr *global = find(state_of(g_global), classname, attrname);
    if (!global) return nullptr;
    void *attr = object_attr_get(g_global, global->name);
    DefaultAttr *made = make_attr(x, classname, attrname, attr ? attr_attr_sym(attr, "label") : nullptr,
                                  attr ? attr_attr_sym(attr, "style") : nullptr, global->factory, {});
    // Assigned directly, not through attr_set: the value in force is the same as before, so there
    // is nothing to announce.
    if (made) made->value = global->value;
    return nullptr;
}

// Writes a class's factory defaults as a definitions file with the same keys that
// load_definitions_file reads. An empty namespace means "box".
void *m_dumpclass(void *x, symbol *classname, symbol *name_space) {
    if (!name_space || name_space == S("")) name_space = S("box");
    class_record *c = classname ? class_findbyname(name_space, classname) : nullptr;
    if (!c) {
        object_error(nullptr, "defaults dump: unknown class %s", classname ? classname->name : "");
        return nullptr;
    }
    const short folder = defaults_folders().definitions();
    if (!folder) {
        object_error(nullptr, "defaults dump: no default-definitions folder");
        return nullptr;
    }
    if (!leaf_name(classname->name)) return nullptr;
    std::vector<atom> entries;
    long count = 0;
    symbol **names = nullptr;
    if (c->attributes) hashtab_getkeys(c->attributes, &count, &names);
    for (long i = 0; i < count; ++i) {
        void *attr = class_attr_get(c, names[i]);
        Atoms factory = attr ? attr_attr_atoms(attr, "defaultname") : Atoms{};
        // Attributes without a declared default are left out, and if none has one no file is
        // written.
        if (factory.empty()) continue;
        dictionary *e = dictionary_new();
        append_value(e, S("default"), factory);
        dictionary_appendsym(e, S("class"), classname);
        dictionary_appendsym(e, S("attr"), names[i]);
        if (symbol *label = attr_attr_sym(attr, "label")) dictionary_appendsym(e, S("label"), label);
        if (symbol *style = attr_attr_sym(attr, "style")) dictionary_appendsym(e, S("style"), style);
        Atoms en = attr_attr_atoms(attr, "enumvals");
        if (!en.empty()) dictionary_appendatoms(e, S("enumvals"), long(en.size()), en.data());
        atom a;
        atom_setobj(&a, e);
        entries.push_back(a);
    }
    sysmem_freeptr(names);
    if (entries.empty()) return nullptr;
    dictionary *d = dictionary_new();
    dictionary_appendatoms(d, S("definitions"), long(entries.size()), entries.data());
    const std::string file = std::string(classname->name) + ".kivdefines";
    if (kiv_err err = dictionary_write(d, file.c_str(), folder); err != KIV_ERR_NONE)
        object_error(x, "error %d writing %s", int(err), file.c_str());
    object_free(d);
    return nullptr;
}

void *m_command_enable(void *) { return reinterpret_cast<void *>(intptr_t(1)); }
void *m_nothing(void *) { return nullptr; }

void *m_inspector_title(void *, symbol **out) {
    if (out) *out = symbol_tr(S("Object Defaults"));
    return nullptr;
}

// Safe to call repeatedly, since the class is made once. g_class is set last, after registration,
// because state_of and defaults_get take it as the sign that the class is ready.
void defaults_initclass() {
    if (g_class) return;
    class_record *c = class_new("defaults", as_method(&defaults_new),
                                as_method(&defaults_free), long(sizeof(defaults_object)), nullptr, 0);
    if (!c) return;
    const short K = atomtype_cant;
    class_addmethod(c, as_method(&m_saveskin), "saveskin", atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&m_loadskin), "loadskin", atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&m_defaultdefaults), "defaultdefaults", atomtype_gimmeback, 0);
    class_addmethod(c, as_method(&m_createoverriddenprototype), "createoverriddenprototype", K, 0);
    class_addmethod(c, as_method(&m_initnameddefault), "initnameddefault", K, 0);
    class_addmethod(c, as_method(&m_dumpclass), "dumpclass", atomtype_sym, atomtype_defsym, 0);
    class_addmethod(c, as_method(&m_command_enable), "command_enable", K, 0);
    class_addmethod(c, as_method(&m_nothing), "notify", K, 0);
    class_addmethod(c, as_method(&m_nothing), "listskinfiles", K, 0);
    class_addmethod(c, as_method(&m_inspector_title), "inspector_title", K, 0);
    class_register(S("nobox"), c);
    g_class = c;
}

// ---- the per-patcher named values --------------------------------------------------------------------
std::map<symbol *, std::map<void *, Atoms>> g_patcher_values;

// Null when the attribute cannot be read or holds no object, which ends the upward search in
// patcher_getdefault.
void *parent_of(void *patcher) {
    void *parent = nullptr;
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(patcher, S("parentpatcher"), &n, &av) == KIV_ERR_NONE && av) {
        if (n > 0 && av[0].tag == atomtype_obj) parent = av[0].value.o;
        sysmem_freeptr(av);
    }
    return parent;
}

}  // namespace

// Returned by reference, so a caller can put other folder functions in place of the three set
// here.
DefaultsFolders &defaults_folders() {
    static DefaultsFolders f{&preferences_folder, &settings_folder, &definitions_folder};
    return f;
}

void defaults_clearchanged() { g_changed = false; }

// Only hooks functions into the other modules. The global object is made by the first call that
// needs it.
void defaults_install() {
    services().boxes.defaults_registerclassattr = &registerclassattr;
    box_seams().defaults_isdefault = &isdefault_seam;
    dicthelper_seams().defaults_ensure = &ensure_seam;
    patchline_set_defaultcolor_hook(&defaultcolor);
}

// Definitions are loaded before the settings, so that the records exist and the stored values
// arrive through attr_set. Definitions are loaded again on a later call only if no folder was
// found earlier.
void defaults_init() {
    defaults_get();
    if (g_definition_folders.empty()) {
        if (linklist *list = packages_createsubpathlist("default-definitions", 1)) {
            for (long i = 0, n = linklist_getsize(list); i < n; ++i)
                g_definition_folders.push_back(short(intptr_t(linklist_getindex(list, i))));
            object_free(list);
        }
        load_definitions();
    }
    if (short prefs = defaults_folders().preferences(false)) read_defaults(g_global, k_settings_file, prefs);
    g_changed = false;  // what was read is no change of this run
}

// Nothing is written unless a global default was set in this run. The preferences folder is
// created here if needed, unlike at start-up.
void defaults_writesettings() {
    if (!g_global || !g_changed) return;
    if (short prefs = defaults_folders().preferences(true)) write_defaults(g_global, k_settings_file, prefs, false);
    g_changed = false;
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// Creates the class and the global object on first use and may return null if either fails; a
// later call then tries again. The symbol "defs" is bound to the object so it can be reached by
// name.
void *defaults_get(void) {
    defaults_initclass();
    if (!g_global && g_class) {
        g_global = static_cast<defaults_object *>(object_new(gensym("nobox"), gensym("defaults")));
        if (g_global) gensym("defs")->thing = g_global;
    }
    return g_global;
}

// Returns the attribute object, not its value, and looks only at the defaults object passed in,
// with no fall back to the global one.
void *defaults_lookup(void *defaults, symbol *classname, symbol *attrname) {
    DefaultAttr *d = find(state_of(defaults), classname, attrname);
    return d ? object_attr_get(defaults, d->name) : nullptr;
}

// Looks on the object's own defaults object, then on its patcher's, then on the global one. On
// success the caller gets a copy and frees it with sysmem_freeptr.
kiv_err defaults_getattr(void *obj, symbol *attrname, long *count, atom **atoms, char *copied) {
    // Outputs are cleared before the arguments are checked, so after a failure there is no stale
    // pointer to free.
    if (count) *count = 0;
    if (atoms) *atoms = nullptr;
    if (copied) *copied = 0;
    if (!obj || !attrname || !count || !atoms || !copied) return -1;
    symbol *cls = object_classname(obj);
    void *own = nullptr;
    DefaultAttr *d = nullptr;
    if (object_obex_lookup(obj, S("defaults"), &own) == KIV_ERR_NONE && own) d = find(state_of(own), cls, attrname);
    void *patcher = nullptr;
    if (!d && object_obex_lookup(obj, S("#P"), &patcher) == KIV_ERR_NONE && patcher &&
        object_obex_lookup(patcher, S("defaults"), &own) == KIV_ERR_NONE && own)
        d = find(state_of(own), cls, attrname);
    if (!d) d = find(state_of(defaults_get()), cls, attrname);
    // A default with no atoms counts as no default, so a zero return comes with at least one atom
    // wanted.
    if (!d || d->value.empty()) return -1;
    *atoms = copy_out(d->value);
    *count = long(d->value.size());
    *copied = 1;
    return 0;
}

// Returns 0 both when the value differs and when no default is known, so 0 alone does not prove
// that the user changed the value.
long defaults_isdefault(void *obj, symbol *attrname) {
    long dn = 0, on = 0;
    atom *dv = nullptr, *ov = nullptr;
    char copied = 0;
    if (defaults_getattr(obj, attrname, &dn, &dv, &copied) != 0) return 0;
    long result = 0;
    if (object_attr_getvalueof(obj, attrname, &on, &ov) == KIV_ERR_NONE && ov)
        result = same(to_atoms(dn, dv), on, ov) ? 1 : 0;
    sysmem_freeptr(ov);
    if (copied) sysmem_freeptr(dv);
    return result;
}

// Moves an object to the new default only if it still holds the old one. With a change from 10 to
// 12, an object at 10 becomes 12 and one at 11 keeps its value.
void defaults_applyifunchanged(void *obj, defaults_change *change) {
    if (!obj || !change) return;
    long n = 0;
    atom *av = nullptr;
    if (object_attr_getvalueof(obj, change->attrname, &n, &av) != KIV_ERR_NONE || !av) return;
    const bool unchanged = n > 0 && same(to_atoms(change->oldcount, change->oldvalue), n, av);
    sysmem_freeptr(av);
    if (unchanged) object_attr_setvalueof(obj, change->attrname, change->newcount, change->newvalue);
}

void defaults_applytoobject(void *defaults, void *obj) {
    State *s = state_of(defaults);
    if (!s || !obj) return;
    symbol *cls = object_classname(obj);
    // Outside a batch the pending list is empty and nothing happens. Entries are handled in order,
    // each default appearing at most once.
    for (const Pending &p : s->pending) {
        if (p.classname != cls || !has_defaultname(obj, p.attrname)) continue;
        defaults_change change = as_change(defaults, p);
        defaults_applyifunchanged(obj, &change);
    }
}

// The batch is a flag, not a count: after two begins, the first endupdate closes it.
void defaults_beginupdate(void *defaults) {
    if (State *s = state_of(defaults)) s->batch = true;
}

void defaults_endupdate(void *defaults) {
    State *s = state_of(defaults);
    if (!s || !s->batch) return;
    // The order matters: apply_to_patcher reads the pending list back from this object, so
    // clearing it before the announcement would leave patchers with nothing to apply.
    announce(defaults, gensym("defaultupdatetransaction"), nullptr);
    s->pending.clear();
    s->batch = false;
}

kiv_err patcher_setdefault(void *patcher, symbol *name, long count, atom *atoms) {
    if (!name) return -1;
    // Replaces an earlier value for the same patcher and name. A negative count is taken as 0 and
    // stores an empty list, which is still found as a value.
    g_patcher_values[name][patcher] = Atoms(atoms, atoms + std::max(0L, count));
    return 0;
}

// Searches from the patcher outward through its parents, and the nearest value wins. Returns -1 if
// there is none and -2 if it does not fit.
kiv_err patcher_getdefault(void *patcher, symbol *name, long *count, atom *atoms, long capacity) {
    if (!name || !count) return -1;
    auto it = g_patcher_values.find(name);
    if (it == g_patcher_values.end()) return -1;
    const Atoms *found = nullptr;
    for (void *p = patcher; p && !found; p = parent_of(p)) {
        auto v = it->second.find(p);
        if (v != it->second.end()) found = &v->second;
    }
    if (!found) {
        // The address -1 serves as a key for values that belong to no patcher and apply when none
        // on the way up has one.
        auto v = it->second.find(reinterpret_cast<void *>(intptr_t(-1)));
        if (v != it->second.end()) found = &v->second;
    }
    if (!found) return -1;
    *count = long(found->size());
    // The needed size is already in *count. With 4 atoms stored and a capacity of 2, the caller
    // gets -2 and a count of 4, nothing is copied, and it can retry with more room.
    if (long(found->size()) > capacity) return -2;
    if (atoms && !found->empty()) std::memcpy(atoms, found->data(), found->size() * sizeof(atom));
    return 0;
}

// Removes only this patcher's value, so a parent's value for the name becomes visible again.
// Returns -1 if there was nothing to remove.
kiv_err patcher_removedefault(void *patcher, symbol *name) {
    auto it = g_patcher_values.find(name);
    if (it == g_patcher_values.end() || !it->second.erase(patcher)) return -1;
    return 0;
}

}  // extern "C"
