// Declared preferences: attributes of the global object's class with
// descriptive attributes of their own (page, label, editor, saved or not),
// the preference file "kivpreferences.kivpref" that holds every saved one as
// {"preferences": {...}}, its watcher (any number of changes in one pass of
// the main thread cause one write), the defaults and the listeners.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/filedialogs.h"
#include "app/preferences.h"
#include "data/data_internal.h"
#include "files/tempfiles.h"
#include "kernel/class_internal.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dicthelpers.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registration.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

namespace {

// The file name also serves as a test: preferences_writeattrfile counts a write only when the
// object is the global one and the name matches this.
constexpr const char *kPrefFile = "kivpreferences.kivpref";
constexpr uint32_t kTypeJSON = 0x4A534F4E;  // 'JSON'

// What stands behind one option attribute. Either pointer may be null: a new table entry starts
// with both null, and setattrinfo stores only the ones it is given. The byte belongs to whoever
// declared the option and has to stay valid as long as the attribute can be read or set.
struct OptionInfo {
    char *byte;
    preferences_notifier notify;
};
// Option preferences by attribute object (main thread declarations; the
// accessors only read it).
std::unordered_map<void *, OptionInfo> &options() {
    static std::unordered_map<void *, OptionInfo> table;
    return table;
}

dictionary *g_filedict = nullptr;  // the last full read's file and its "preferences" entry
// Points inside g_filedict and is never freed by itself; whenever the file's dictionary is freed,
// both pointers are reset together.
dictionary *g_subdict = nullptr;
void *g_watcher = nullptr;
std::vector<preferences_listener> g_listeners;
// Successful writes of the preference file for the global object; failed writes and other files do
// not count.
long g_writes = 0;

// The object attached to the global object to hear of attribute changes. The header comes first so
// that a watcher pointer also works as an object pointer.
struct watcher {
    object_header header;
    void *qelem;
};
class_record *g_watcher_class = nullptr;

// Symbols are interned, so equal text gives the same pointer and names can be compared with ==.
symbol *S(const char *s) { return gensym(s); }

// The tags must match before the values are looked at, so a long 12 and a float 12.0 count as
// different.
bool same_atom(const atom *a, const atom *b) {
    if (a->tag != b->tag) return false;
    switch (a->tag) {
        case atomtype_long: return a->value.l == b->value.l;
        case atomtype_float: return a->value.f == b->value.f;
        case atomtype_sym: return a->value.s == b->value.s;
        default: return a->value.o == b->value.o;
    }
}

void listeners_call(long event, short path) {
    // The listeners are called from a copy, so one that registers another listener during its call
    // cannot invalidate the loop; the newcomer is first called at the next event. The event is 1
    // after a full read and 2 after preferences_writefile.
    std::vector<preferences_listener> copy = g_listeners;
    for (preferences_listener fn : copy) fn(event, path);
}

// Getter shared by the options that have a byte: the attribute's address finds the byte in the
// options table. The unused first parameter is the object, since the value lives in the byte and
// not in the object.
kiv_err option_get(void *, void *attr, long *count, atom **atoms) {
    auto it = options().find(attr);
    if (it == options().end() || !it->second.byte) return KIV_ERR_GENERIC;
    // A caller's own atom is used when there is room for one; otherwise an atom is allocated here
    // and becomes the caller's to free.
    if (!*atoms || *count < 1) {
        *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    *count = 1;
    // The byte is read as signed, so a stored 0xFF comes back as -1 and not as 255.
    atom_setlong(*atoms, static_cast<signed char>(*it->second.byte));
    return KIV_ERR_NONE;
}

// Setter shared by the options that have a byte. Only the low eight bits of the first atom are
// kept: 300 is stored as 44, and 255 is stored as 0xFF, which the notifier and option_get both see
// as -1.
kiv_err option_set(void *, void *attr, long count, atom *atoms) {
    auto it = options().find(attr);
    if (it == options().end() || !it->second.byte || count < 1 || !atoms) return KIV_ERR_GENERIC;
    *it->second.byte = static_cast<char>(atom_getlong(atoms) & 0xff);
    // The notifier runs after the byte has its new value, so it may read either the byte or its
    // argument.
    if (it->second.notify) it->second.notify(attr, static_cast<signed char>(*it->second.byte));
    return KIV_ERR_NONE;
}

void add_symbol_attr(class_record *c, symbol *name, const char *attrname, symbol *value) {
    atom a;
    atom_setsym(&a, value);
    class_attr_addattr_atoms(c, name, attrname, S("symbol"), 0, 1, &a);
}

void add_long_attr(class_record *c, symbol *name, const char *attrname, int64_t value) {
    atom a;
    atom_setlong(&a, value);
    class_attr_addattr_atoms(c, name, attrname, S("long"), 0, 1, &a);
}

void saved_forget(void *attr);

// Gives a declared attribute its descriptive attributes and option data. A null argument leaves
// that part as it was, which lets a second declaration change only what it names. In flags, bit 1
// hides the preference and bit 2 withholds the save mark: 0 is visible and saved, 1 hidden and
// saved, 2 visible without the mark, 3 hidden without it.
void setattrinfo(class_record *c, const char *name, const char *label, const char *category, const char *style,
                 char *optionbyte, preferences_notifier notify, long flags) {
    // The attribute is looked up by name in the class, so it must have been added to the class
    // before this call.
    symbol *n = S(name);
    void *attr = class_attr_get(c, n);
    if (!attr) return;
    if (category) add_symbol_attr(c, n, "category", symbol_tr(S(category)));
    // The translated label is kept as one symbol (what quoting it for the
    // parser would give), so no character of a translation can split it.
    if (label) add_symbol_attr(c, n, "label", symbol_tr(S(label)));
    if (style) add_symbol_attr(c, n, "style", S(style));
    if (optionbyte || notify) {
        OptionInfo &o = options()[attr];
        if (optionbyte) o.byte = optionbyte;
        if (notify) o.notify = notify;
    }
    if (flags & 1)
        add_long_attr(c, n, "invisible", 1);
    else if (object_attr_get(attr, S("invisible")))
        add_long_attr(c, n, "invisible", 0);
    if (!(flags & 2)) add_long_attr(c, n, "save", 1);
    // Comes last, after the save mark is written, so that no answer worked out from the earlier
    // state stays in the cache.
    saved_forget(attr);
}

// Whether an attribute carries a non-zero `save`, remembered per attribute
// object (every declaration here updates it), since the file's writer and the
// watcher ask for every attribute on every change.
std::unordered_map<void *, bool> &saved_cache() {
    static std::unordered_map<void *, bool> cache;
    return cache;
}

// Only attributes of the global object's class are remembered: they live for
// the whole run, so no freed attribute's address can meet a stale answer.
bool kiv_class_attr(void *attr) {
    // The attribute's name is looked up in the class and the result compared by address, so an
    // object's own attribute of the same name does not pass.
    class_record *c = kivobject_class();
    return c && attr && class_attr_get(c, static_cast<attribute_common *>(attr)->name) == attr;
}

// Tells whether the attribute has a non-zero save mark; a missing mark means no. Pass cacheable
// only for attributes of the global object's class. Others are asked afresh each time, because
// their address may be reused after they are freed.
bool saved(void *attr, bool cacheable = false) {
    if (!attr) return false;
    if (!cacheable) {
        static symbol *const save = S("save");
        return object_attr_get(attr, save) && object_attr_getlong(attr, save) != 0;
    }
    auto &cache = saved_cache();
    auto it = cache.find(attr);
    if (it != cache.end()) return it->second;
    static symbol *const save = S("save");
    bool on = object_attr_get(attr, save) && object_attr_getlong(attr, save) != 0;
    cache.emplace(attr, on);
    return on;
}

long g_generation = 0;  // bumped whenever a declaration may change what is saved

// Drops the remembered answer for one attribute and makes the list in global_saved_names out of
// date. Call it after any change to a save mark; otherwise the writer goes on using the old
// answer.
void saved_forget(void *attr) {
    saved_cache().erase(attr);
    ++g_generation;
}

// The names of the global object's saved attributes, in table order, kept
// until a declaration changes the table (the file is written on every change).
struct SavedNames {
    // Starting at -1, which neither the generation nor a table size takes, forces the first call
    // to build the list.
    long generation = -1;
    long classcount = -1;
    std::vector<symbol *> names;
};

// Returns the kept list of saved names, or null when the caller has to walk the attributes itself.
// The list is static and is refilled in place, so use the pointer before the next call and do not
// free it.
const std::vector<symbol *> *global_saved_names(void *obj) {
    static SavedNames snapshot;
    class_record *c = object_class(obj);
    void *own = nullptr;
    static symbol *const attributes = S("attributes");
    if (object_obex_lookup(obj, attributes, &own) == KIV_ERR_NONE && own &&
        hashtab_getsize(static_cast<hashtab *>(own)) > 0)
        return nullptr;  // attributes of the object's own: the full walk
    long classcount = c && c->attributes ? hashtab_getsize(c->attributes) : 0;
    // Two checks are needed: the generation catches save marks changed by declarations in this
    // file, and the table size catches attributes added to the class by other means.
    if (snapshot.generation != g_generation || snapshot.classcount != classcount) {
        snapshot.names.clear();
        long count = 0;
        symbol **names = nullptr;
        object_attr_getnames(obj, &count, &names);
        for (long i = 0; i < count; i++) {
            void *attr = object_attr_get(obj, names[i]);
            // An answer is cached only if the object's attribute is the very one held by the
            // class.
            if (saved(attr, class_attr_get(c, names[i]) == attr)) snapshot.names.push_back(names[i]);
        }
        sysmem_freeptr(names);
        snapshot.generation = g_generation;
        snapshot.classcount = classcount;
    }
    return &snapshot.names;
}

void watcher_task(watcher *) { preferences_writefile(); }

// Called for messages from the global object; for attr_modified, data is the attribute that
// changed. Only a saved attribute asks for a write, and setting the qelem leaves the writing to
// watcher_task, so ten changes in a row end in one file write.
void *watcher_notify(watcher *x, symbol *, symbol *msg, void *, void *data) {
    static symbol *const modified = S("attr_modified");
    if (msg == modified && data && saved(data, kiv_class_attr(data))) qelem_set(x->qelem);
    return nullptr;
}

void watcher_free(watcher *x) {
    // Detached before the qelem is freed, so that no change can arrive and set a qelem that is
    // gone.
    if (void *kiv = kivobject_get()) object_detach_byptr(x, kiv);
    if (x->qelem) qelem_free(x->qelem);
    x->qelem = nullptr;
}

// Does nothing while a watcher exists, so each full read may call it. If the allocation fails,
// g_watcher stays null and the next full read tries again.
void watcher_start() {
    if (g_watcher || !kivobject_get()) return;
    static std::once_flag once;
    // The class is registered once per run, even when preferences_reset_for_tests frees the
    // watcher and a later read makes a new one.
    std::call_once(once, [] {
        g_watcher_class = class_new("preferences_watcher", nullptr, as_method(&watcher_free), long(sizeof(watcher)),
                                    nullptr, atomtype_cant, 0);
        class_addmethod(g_watcher_class, as_method(&watcher_notify), "notify", atomtype_cant, 0);
        class_register(S("nobox"), g_watcher_class);
    });
    auto *x = static_cast<watcher *>(object_alloc(g_watcher_class));
    if (!x) return;
    x->qelem = qelem_new(x, as_method(&watcher_task));
    object_attach_byptr_register(x, kivobject_get(), S("nobox"));
    g_watcher = x;
}

// Keys the reader passes over: their value in the file is not applied, and no attribute is made to
// carry them into the next write.
bool is_retired(symbol *key) {
    static const char *const retired[] = {"fallback_fontname", "objectpalette_bgcolor", "setmixerasyncmode",
                                          "politeautocompletion"};
    for (const char *r : retired)
        if (std::strcmp(key->name, r) == 0) return true;
    return false;
}

}  // namespace

// Sets the starting values when the full read finds no usable file. Only the attributes listed
// here are touched; the others keep the values they were declared with or have been given since.
void preferences_applydefaults() {
    void *x = kivobject_get();
    if (!x) return;
    object_attr_setsym(x, S("default_fontname"), S("Arial"));
    object_attr_setfloat(x, S("default_fontsize"), 12.0);
    object_attr_setsym(x, S("system_fontname"), S("Lato Regular"));
    object_attr_setsym(x, S("fallback_fontname"), S(""));
    object_attr_setlong(x, S("export_dpi"), 96);
    object_attr_setsym(x, S("twobytesourcemode"), S("Autodetect"));
    object_attr_setlong(x, S("wiggletime"), 350);
    object_attr_setlong(x, S("wheelzoomfactor"), 75);
    object_attr_setlong(x, S("autocompletionspace"), 1);
    object_attr_setlong(x, S("vstscanmode"), 0);
    object_attr_setsym(x, S("videoengine"), S("viddll"));
    object_attr_setsym(x, S("glengine"), S("gl2"));
    object_attr_setsym(x, S("defaultglcontext"), S(""));
}

void preferences_writefile() {
    void *x = kivobject_get();
    short path = 0;
    if (!x || preferences_path(nullptr, 1, &path) != 0) return;
    preferences_writeattrfile(x, S("preferences"), kPrefFile, path, 0);
    listeners_call(2, path);
}

// A first, narrow look at the preference file that applies one switch and keeps nothing;
// preferences_fullread reads the file again and applies the rest. A missing or unreadable file is
// passed over without a message here.
void preferences_earlyread() {
    translation_declare_preference();
    short path = 0;
    if (preferences_path(nullptr, 1, &path) != 0) return;
    dictionary *d = nullptr;
    if (!path_exists(path, kPrefFile) || dictionary_read(kPrefFile, path, &d) != KIV_ERR_NONE || !d) return;
    // Only the High-DPI switch matters before any window exists.
    void *sub = nullptr;
    int64_t on = 0;
    if (dictionary_getdictionary(d, S("preferences"), &sub) == KIV_ERR_NONE && sub &&
        object_classname(sub) == S("dictionary") &&
        dictionary_getlong(static_cast<dictionary *>(sub), S("highdpirendering"), &on) == KIV_ERR_NONE)
        highdpi_switch(on != 0);
    object_free(d);
}

// Reads the file into the global object's attributes and keeps its dictionaries for
// preferences_getatomforkey. It may run again: the previous file's dictionary is freed first.
void preferences_fullread() {
    void *x = kivobject_get();
    short path = 0;
    if (!x || preferences_path(nullptr, 1, &path) != 0) return;
    if (g_filedict) object_free(g_filedict);
    g_filedict = g_subdict = nullptr;
    if (preferences_readattrfile(x, kPrefFile, S("preferences"), path, &g_filedict, &g_subdict) != KIV_ERR_NONE) {
        g_filedict = g_subdict = nullptr;
        preferences_applydefaults();
    }
    // The listeners are told after a failed read too, when the defaults have just been applied.
    listeners_call(1, path);
    // Started last, so that on the first read the values set from the file or from the defaults do
    // not queue a write of what was just read.
    watcher_start();
}

void userstate_quit() {
    // Writes directly instead of through the qelem, so a change made just before quitting is kept
    // even if the watcher's task has not run yet.
    preferences_writefile();
    userhistory_write();
    dialogpaths_write();
    tempfiles_deleteall();
}

long preferences_write_count() { return g_writes; }

// Frees the watcher, which detaches itself from the global object, then the kept file and the
// listeners. Declared attributes, their option bytes, the save cache and the write count stay as
// they are.
void preferences_reset_for_tests() {
    if (g_watcher) object_free(g_watcher);
    g_watcher = nullptr;
    if (g_filedict) object_free(g_filedict);
    g_filedict = g_subdict = nullptr;
    g_listeners.clear();
}

}  // namespace kiv

using namespace kiv;

extern "C" {

KIV_API void *preferences_class_define(class_record *c, const char *name, const char *type, const char *label,
                                       const char *style, const char *category, long attrflags, method get,
                                       method set, long flags) {
    if (!c || !name) return nullptr;
    void *attr = attribute_new(name, S(type ? type : "atom"), attrflags, get, set);
    if (!attr) return nullptr;
    // Once added, the attribute belongs to the class; if adding fails it is still ours and is
    // freed here.
    if (class_addattr(c, attr) != KIV_ERR_NONE) {
        object_free(attr);
        return nullptr;
    }
    setattrinfo(c, name, label, category, style, nullptr, nullptr, flags);
    return attr;
}

KIV_API void *preferences_define(const char *name, const char *type, const char *label, const char *style,
                                 const char *category, long attrflags, method get, method set, long flags) {
    class_record *c = kivobject_class();
    if (!c || !name) return nullptr;
    // The name may exist already, either from an earlier declaration or because the preference
    // file held the key before its component declared it.
    void *attr = class_attr_get(c, S(name));
    if (!attr) return preferences_class_define(c, name, type, label, style, category, attrflags, get, set, flags);
    // A second declaration keeps the attribute and its value and swaps the accessors.
    setattrinfo(c, name, label, category, style, nullptr, nullptr, flags);
    auto *common = static_cast<attribute_common *>(attr);
    if (set) {
        // The new setter is handed the current value, so the storage behind it starts with what
        // the attribute already held, such as a value read from the file. The value is fetched
        // before the getter is swapped; afterwards it would come from the new and still unfilled
        // storage.
        void *x = kivobject_get();
        long count = 0;
        atom *atoms = nullptr;
        if (x && object_attr_getvalueof(x, S(name), &count, &atoms) == KIV_ERR_NONE && count > 0 && atoms)
            method_as<attr_setter>(set)(x, attr, count, atoms);
        sysmem_freeptr(atoms);
        common->setter = set;
    }
    if (get) common->getter = get;
    return attr;
}

KIV_API void *preferences_class_defineoption(class_record *c, const char *name, const char *label,
                                             const char *category, char *optionbyte, preferences_notifier notify,
                                             long flags) {
    if (!c || !name) return nullptr;
    // The shared accessors are used only with a byte to work on, since they return an error for an
    // option without one.
    method get = optionbyte ? as_method(&option_get) : nullptr;
    method set = optionbyte ? as_method(&option_set) : nullptr;
    void *attr = attribute_new(name, S("char"), 0, get, set);
    if (!attr) return nullptr;
    if (class_addattr(c, attr) != KIV_ERR_NONE) {
        object_free(attr);
        return nullptr;
    }
    setattrinfo(c, name, label, category, "onoff", optionbyte, notify, flags);
    return attr;
}

KIV_API void *preferences_defineoption(const char *name, const char *label, const char *category, char *optionbyte,
                                       preferences_notifier notify, long flags) {
    class_record *c = kivobject_class();
    if (!c || !name) return nullptr;
    void *attr = class_attr_get(c, S(name));
    if (!attr) return preferences_class_defineoption(c, name, label, category, optionbyte, notify, flags);
    // An existing attribute keeps its accessors; only its descriptive attributes, byte and
    // notifier are updated.
    setattrinfo(c, name, label, category, "onoff", optionbyte, notify, flags);
    return attr;
}

// Goes through the ordinary attribute call, so a preference's own setter runs and the watcher can
// hear of the change.
KIV_API kiv_err preferences_setatoms(symbol *name, long count, atom *atoms) {
    void *x = kivobject_get();
    if (!x || !name) return KIV_ERR_GENERIC;
    return object_attr_setvalueof(x, name, count, atoms);
}

// On success the atoms are the caller's to free with sysmem_freeptr, as the typed getters below
// do.
KIV_API kiv_err preferences_getatoms(symbol *name, long *count, atom **atoms) {
    void *x = kivobject_get();
    if (!x || !name) return KIV_ERR_GENERIC;
    return object_attr_getvalueof(x, name, count, atoms);
}

KIV_API void preferences_setlong(symbol *name, int64_t value) {
    atom a;
    atom_setlong(&a, value);
    preferences_setatoms(name, 1, &a);
}

// Gives 0 when the preference is unknown or has no value, so a caller cannot tell that from a
// stored 0; preferences_getatoms returns the error.
KIV_API int64_t preferences_getlong(symbol *name) {
    long count = 0;
    atom *atoms = nullptr;
    int64_t v = 0;
    if (preferences_getatoms(name, &count, &atoms) == KIV_ERR_NONE && count > 0 && atoms) v = atom_getlong(atoms);
    sysmem_freeptr(atoms);
    return v;
}

// Narrowed to a signed char first, so 200 is stored as -56, matching how option bytes are read
// back.
KIV_API void preferences_setchar(symbol *name, long value) { preferences_setlong(name, static_cast<signed char>(value)); }

KIV_API char preferences_getchar(symbol *name) { return static_cast<char>(static_cast<signed char>(preferences_getlong(name))); }

KIV_API void preferences_setsym(symbol *name, symbol *value) {
    atom a;
    atom_setsym(&a, value);
    preferences_setatoms(name, 1, &a);
}

// Gives null when the preference is unknown or holds no value, so check the result before using
// its name.
KIV_API symbol *preferences_getsym(symbol *name) {
    long count = 0;
    atom *atoms = nullptr;
    symbol *s = nullptr;
    if (preferences_getatoms(name, &count, &atoms) == KIV_ERR_NONE && count > 0 && atoms) s = atom_getsym(atoms);
    sysmem_freeptr(atoms);
    return s;
}

KIV_API double preferences_getfloat(symbol *name) {
    long count = 0;
    atom *atoms = nullptr;
    double v = 0;
    if (preferences_getatoms(name, &count, &atoms) == KIV_ERR_NONE && count > 0 && atoms) v = atom_getfloat(atoms);
    sysmem_freeptr(atoms);
    return v;
}

// Reads the file as it was at the last full read, not the live attribute, so later changes do not
// show. Returns 0 on success, and -1 when no file was read or the key has no value. Only the first
// atom is given out.
KIV_API long preferences_getatomforkey(symbol *key, atom *out) {
    if (!g_subdict || !key || !out) return -1;
    long count = 0;
    atom *atoms = nullptr;
    if (dictionary_getatoms(g_subdict, key, &count, &atoms) != KIV_ERR_NONE || count < 1 || !atoms) return -1;
    *out = atoms[0];
    // A string object is turned into a symbol, so the caller does not hold a pointer to an object
    // that goes away when the file's dictionary is freed.
    if (out->tag == atomtype_obj && out->value.o && object_classname(out->value.o) == S("string"))
        atom_setsym(out, atom_getsym(out));
    return 0;
}

// The output pointer is cleared first, so it is null if the preferences folder cannot be found. A
// dictionary that is returned belongs to the caller.
KIV_API kiv_err preferences_readdictionary(const char *filename, dictionary **d) {
    short path = 0;
    if (d) *d = nullptr;
    short err = preferences_path(nullptr, 1, &path);
    if (err) return err;
    return dictionary_read(filename, path, d);
}

KIV_API kiv_err preferences_writedictionary(dictionary *d, const char *filename) {
    short path = 0;
    short err = preferences_path(nullptr, 1, &path);
    if (err) return err;
    return dictionary_write(d, filename, path);
}

// Builds {key: {attribute: value, ...}} as JSON text, which the caller frees. Mode 0 takes the
// saved attributes; bit 1 takes them all, saved or not; bit 2 leaves out those that still equal
// the class's prototype. The two bits combine: 3 gives every attribute that differs from its
// default.
KIV_API kiv_err preferences_writeattrtext(void *obj, symbol *key, char **text, long *length, long mode) {
    if (text) *text = nullptr;
    if (length) *length = 0;
    if (!obj || !key || !text) return KIV_ERR_GENERIC;
    dictionary *d = dictionary_new();
    dictionary *p = dictionary_new();
    if (!d || !p) {
        if (d) object_free(d);
        if (p) object_free(p);
        return KIV_ERR_OUT_OF_MEMORY;
    }
    // From here the inner dictionary belongs to the outer one, so the single object_free below
    // covers both.
    dictionary_appenddictionary(d, key, p);
    dictionary *proto = (mode & 2) ? dictionary_prototypefromclass(object_class(obj)) : nullptr;
    // The kept list of names holds only for the global object in mode 0, the case that runs on
    // every change; global_saved_names may still answer null and send it through the full walk.
    const std::vector<symbol *> *fast = (obj == kivobject_get() && mode == 0) ? global_saved_names(obj) : nullptr;
    if (fast) {
        for (symbol *n : *fast) dictionary_appendobjectattr(p, n, n, 0, obj);
    } else {
        long count = 0;
        symbol **names = nullptr;
        object_attr_getnames(obj, &count, &names);
        for (long i = 0; i < count; i++) {
            symbol *n = names[i];
            void *attr = object_attr_get(obj, n);
            // Asked without the cache, because this object's attributes may be freed during the
            // run.
            if (!(mode & 1) && !saved(attr)) continue;
            if (mode & 2 && proto) {
                long pc = 0, oc = 0;
                atom *pa = nullptr, *oa = nullptr;
                dictionary_getatoms(proto, n, &pc, &pa);
                object_attr_getvalueof(obj, n, &oc, &oa);
                // Equal means the same count and the same atoms. An attribute with no atoms never
                // counts as equal, so it is still written.
                bool same = pc == oc && pc > 0;
                for (long j = 0; same && j < pc; j++) same = same_atom(pa + j, oa + j);
                sysmem_freeptr(oa);
                if (same) continue;
            }
            dictionary_appendobjectattr(p, n, n, 0, obj);
        }
        sysmem_freeptr(names);
    }
    sysmem_handle *h = nullptr;
    kiv_err err = dictionary_writejsonstring(d, &h);
    object_free(d);
    if (err != KIV_ERR_NONE || !h) {
        if (h) sysmem_freehandle(h);
        return err != KIV_ERR_NONE ? err : kiv_err(KIV_ERR_GENERIC);
    }
    // The handle's length may include terminating zeros, and these are not part of the text: a
    // length of 12 ending in two zeros gives n = 10, and 11 bytes are allocated to hold the text
    // and one terminator.
    long n = long(h->length);
    while (n > 0 && h->data[n - 1] == 0) --n;
    char *out = static_cast<char *>(sysmem_newptr(n + 1));
    if (!out) {
        sysmem_freehandle(h);
        return KIV_ERR_OUT_OF_MEMORY;
    }
    std::memcpy(out, h->data, size_t(n));
    out[n] = 0;
    sysmem_freehandle(h);
    *text = out;
    if (length) *length = n;
    return KIV_ERR_NONE;
}

KIV_API kiv_err preferences_writeattrfile(void *obj, symbol *key, const char *filename, short path, long mode) {
    char *text = nullptr;
    long length = 0;
    kiv_err err = preferences_writeattrtext(obj, key, &text, &length, mode);
    if (err != KIV_ERR_NONE) return err;
    // Written through a temporary file put in place at once: an old file stays whole on failure.
    err = text_write_replacing(filename, path, kTypeJSON, text, length);
    // Freed before the error check, so both outcomes release the text.
    sysmem_freeptr(text);
    if (err != KIV_ERR_NONE) {
        object_error(obj, "error %d writing %s", int(err), filename);
        return err;
    }
    if (obj == kivobject_get() && std::strcmp(filename, kPrefFile) == 0) ++g_writes;
    return KIV_ERR_NONE;
}

// Applies the entry named key in the file to the object's attributes. On success filedict receives
// the whole file, which the caller frees, and subdict points inside it, so it is valid only as
// long as filedict. On failure both are null and no attribute has been touched.
KIV_API kiv_err preferences_readattrfile(void *obj, const char *filename, symbol *key, short path,
                                         dictionary **filedict, dictionary **subdict) {
    if (filedict) *filedict = nullptr;
    if (subdict) *subdict = nullptr;
    if (!obj || !filename || !key) return KIV_ERR_GENERIC;
    dictionary *d = nullptr;
    if (!path_exists(path, filename)) return KIV_ERR_GENERIC;  // a first run: nothing to say
    if (dictionary_read(filename, path, &d) != KIV_ERR_NONE || !d) {
        object_error(obj, "%s could not be read: the defaults apply and replace it at the next change", filename);
        return KIV_ERR_GENERIC;
    }
    void *sub = nullptr;
    if (dictionary_getdictionary(d, key, &sub) != KIV_ERR_NONE || !sub) {
        object_free(d);
        object_error(obj, "%s holds no \"%s\": the defaults apply and replace it at the next change", filename,
                     key->name);
        return KIV_ERR_GENERIC;
    }
    auto *p = static_cast<dictionary *>(sub);
    long count = 0;
    symbol **keys = nullptr;
    dictionary_getkeys(p, &count, &keys);
    class_record *c = object_class(obj);
    bool global = obj == kivobject_get();
    for (long i = 0; i < count; i++) {
        symbol *n = keys[i];
        if (is_retired(n)) continue;
        // For the global object only the class is searched, because that is where preferences are
        // declared and where an unknown key's attribute is added below.
        bool has = global ? class_attr_get(c, n) != nullptr : object_attr_get(obj, n) != nullptr;
        if (!has) {
            // Keys that no component declares survive a read and the next write.
            void *attr = attribute_new(n->name, S("atom"), 0, nullptr, nullptr);
            if (attr) {
                kiv_err added = global ? class_addattr(c, attr) : object_addattr(obj, attr);
                if (added != KIV_ERR_NONE) {
                    object_free(attr);
                } else if (global) {
                    // The save mark makes the next write include the key, and the invisible mark
                    // flags it as hidden until a component declares it.
                    add_long_attr(c, n, "save", 1);
                    add_long_attr(c, n, "invisible", 1);
                    // The new attribute was added without setattrinfo, so the list of saved names
                    // has to be made out of date here.
                    saved_forget(attr);
                } else {
                    // For any other object the attribute and its marks go on that one object, so
                    // its class and the other objects of that class are unchanged.
                    atom one;
                    atom_setlong(&one, 1);
                    object_attr_addattr_atoms(obj, n, "save", S("long"), 0, 1, &one);
                    object_attr_addattr_atoms(obj, n, "invisible", S("long"), 0, 1, &one);
                }
            }
        }
        // Runs for keys that were already declared and for those just added, so the value is set
        // through the attribute in both cases.
        dictionary_getattribute(p, n, n, obj);
    }
    dictionary_freekeys(p, count, keys);
    if (filedict) *filedict = d;
    if (subdict) *subdict = p;
    if (!filedict) object_free(d);
    return KIV_ERR_NONE;
}

// There is no check for duplicates: a function added twice is called twice per event.
KIV_API void preferences_addlistener(preferences_listener fn) {
    if (fn) g_listeners.push_back(fn);
}

// File hooks share the listeners' list, so they receive the same read and write events in order of
// registration.
KIV_API void preferences_addfilehook(preferences_listener fn) { preferences_addlistener(fn); }

}  // extern "C"
