// Theme colours: the colour table (a hashtab of "jcolor" records by name),
// changes and their notification, attributes that follow a colour
// ("jcolorlistener"), theme files (".kivtheme"), the list of installed themes
// and the "colortheme" preference. Main thread only.
#include "graphics/themes.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <mutex>
#include <string>

#include "app/preferences.h"
#include "files/packages.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registration.h"
#include "kiv/string.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "data/dictionary.h"

namespace kiv {
// The "themecolor" box class (src/objects/themecolor.cpp).
void themecolor_initclass();
}  // namespace kiv

namespace kiv::themes {
namespace {

// One per linked object, made by jcolor_linkcolor and stored in the owner's obex. The owner is a
// plain back pointer, and g_links holds plain pointers to this record that listener_free has to
// take out.
struct t_jcolorlistener {
    object_header header;
    void *owner;
    hashtab *links;  // colour name -> hashtab of attribute names
};

class_record *g_color_class = nullptr;
class_record *g_listener_class = nullptr;
// Null until jcolor_init has run; it owns the colour records. Lookups test it and don't create it.
hashtab *g_table = nullptr;
symbol *g_current = nullptr;
std::vector<ThemeEntry> g_themes;
dictionary *g_styledefaults = nullptr;  // kept by the default style seams
// Ordered by id, and ids only grow, so the functions are called in the order they were added.
std::map<int, Listener> g_listeners;
int g_next_listener = 1;
// The object listeners by the colour names they follow, so that a change
// reaches only the listeners of that colour (a theme load costs the links it
// touches, not colours times listeners).
std::unordered_map<symbol *, std::vector<t_jcolorlistener *>> g_links;

symbol *changed_sym() {
    static symbol *s = gensym("jcolor_colorchanged");
    return s;
}
symbol *listener_key() {
    static symbol *s = gensym("__jcolorlistener__");
    return s;
}

// ---- the default style seams: keep the last "styledefaults" given ----
void default_apply(dictionary *d) {
    if (!d) return;
    dictionary *copy = dictionary_new();
    if (!copy) return;
    if (dictionary_clone_to_existing(d, copy) != KIV_ERR_NONE) {
        object_free(copy);
        return;
    }
    if (g_styledefaults) object_free(g_styledefaults);
    g_styledefaults = copy;
}
void default_fill(dictionary *out) {
    if (out && g_styledefaults) dictionary_clone_to_existing(g_styledefaults, out);
}

// ---- colour components ----
double component(const atom &a) {
    if (a.tag == atomtype_float) return a.value.f;
    return double(atom_getlong(&a)) / 255.0;
}

// 0 when the key holds no colour; else 1 and the four components.
bool read_colour(dictionary *d, const char *key, double *out) {
    symbol *k = gensym(key);
    if (!dictionary_hasentry(d, k)) return false;
    long argc = 0;
    atom *argv = nullptr;
    out[0] = out[1] = out[2] = 0;
    out[3] = 1;
    if (dictionary_getatoms(d, k, &argc, &argv) != KIV_ERR_NONE || !argv || argc < 3) return true;
    for (int i = 0; i < 3; ++i) out[i] = component(argv[i]);
    if (argc > 3) out[3] = component(argv[3]);
    return true;
}

// Accepts a symbol or a string value and returns either as a symbol; null when the key is missing
// or holds neither.
symbol *read_text(dictionary *d, const char *key) {
    symbol *k = gensym(key);
    if (!dictionary_hasentry(d, k)) return nullptr;
    symbol *s = nullptr;
    if (dictionary_getsym(d, k, &s) == KIV_ERR_NONE && s) return s;
    const char *text = nullptr;
    if (dictionary_getstring(d, k, &text) == KIV_ERR_NONE && text) return gensym(text);
    return nullptr;
}

void *listener_notify(t_jcolorlistener *x, symbol *, symbol *msg, void *, void *data);

// Reports one colour in a fixed order: first whoever observes the table object, then the linked
// objects, then the C++ functions. The new value must be in the table before this call, since the
// listeners look it up by name.
void notify_changed(symbol *name) {
    if (g_table) object_notify(g_table, changed_sym(), name);
    auto it = g_links.find(name);
    if (it != g_links.end()) {
        const std::vector<t_jcolorlistener *> followers = it->second;  // a listener may go meanwhile
        for (t_jcolorlistener *x : followers) {
            // Setting an attribute can run code that frees listeners or drops the whole list, so
            // the list is looked up afresh for each follower. Only a pointer still found there is
            // used.
            auto now = g_links.find(name);
            if (now == g_links.end() || std::find(now->second.begin(), now->second.end(), x) == now->second.end())
                continue;
            listener_notify(x, nullptr, changed_sym(), g_table, name);
        }
    }
    if (g_listeners.empty()) return;
    // Works on a copy so that a function may add or remove listeners while it runs. One added
    // meanwhile is first called at the next change; one removed meanwhile is still called in this
    // round.
    std::vector<Listener> copy;
    copy.reserve(g_listeners.size());
    for (auto &[id, fn] : g_listeners) copy.push_back(fn);
    for (auto &fn : copy) fn(name);
}

// The lookup handed to the shell services by jcolor_init: 1 when found, 0 when not. Unlike
// jcolor_getcolor, it copies the off components even when the flags say there is no off colour;
// the flags let the caller tell.
long lookup_service(symbol *name, double *on, double *off, long *flags) {
    t_jcolor *c = jcolor_lookup(name);
    if (!c) return 0;
    if (on) std::memcpy(on, c->on, sizeof c->on);
    if (off) std::memcpy(off, c->off, sizeof c->off);
    if (flags) *flags = c->flags;
    return 1;
}

// ---- listeners of objects ----
void set_linked(void *owner, symbol *attr, t_jcolor *c) {
    atom a[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(&a[i], c ? c->on[i] : 0.0);
    object_attr_setvalueof(owner, attr, 4, a);
}

// Takes the listener out of every colour's list before its memory goes, as notify_changed would
// otherwise call through a dead pointer. Lists left empty are removed from the map.
void listener_free(t_jcolorlistener *x) {
    for (auto it = g_links.begin(); it != g_links.end();) {
        auto &v = it->second;
        v.erase(std::remove(v.begin(), v.end(), x), v.end());
        it = v.empty() ? g_links.erase(it) : std::next(it);
    }
    if (x->links) object_free(x->links);
    x->links = nullptr;
}

struct LinkWalk {
    void *owner;
    t_jcolor *colour;
};

// Called by hashtab_funall for the attribute names linked to one colour; the entry's key is the
// attribute symbol and its value isn't used.
void set_each(hashtab_entry *e, void *arg) {
    auto *w = static_cast<LinkWalk *>(arg);
    set_linked(w->owner, reinterpret_cast<symbol *>(e->key), w->colour);
}

// Serves both as the class's "notify" method and as a direct call from notify_changed. It ignores
// other messages and colours that the owner doesn't follow. The colour is looked up once, then
// written to all attributes linked to it.
void *listener_notify(t_jcolorlistener *x, symbol *, symbol *msg, void *, void *data) {
    if (msg != changed_sym() || !data || !x->links) return nullptr;
    symbol *name = static_cast<symbol *>(data);
    void *attrs = nullptr;
    if (hashtab_lookup(x->links, name, &attrs) != KIV_ERR_NONE || !attrs) return nullptr;
    LinkWalk w{x->owner, jcolor_lookup(name)};
    hashtab_funall(static_cast<hashtab *>(attrs), &set_each, &w);
    return nullptr;
}

// Nothing to release: colour_new fills a record with symbols and values stored in place.
void colour_free(t_jcolor *) {}

// Makes a record but doesn't store it; jcolor_fromdictionary puts it in the table. The on
// components are required, while a null off gives four zeros. The init call ensures that the class
// exists before the allocation.
t_jcolor *colour_new(symbol *id, const double *on, const double *off, long flags, symbol *label,
                     symbol *category) {
    jcolor_init();
    auto *x = static_cast<t_jcolor *>(object_alloc(g_color_class));
    if (!x) return nullptr;
    x->id = id;
    std::memcpy(x->on, on, sizeof x->on);
    if (off)
        std::memcpy(x->off, off, sizeof x->off);
    else
        std::fill(std::begin(x->off), std::end(x->off), 0.0);
    x->flags = flags;
    x->label = label;
    x->category = category;
    return x;
}

void append_colour(dictionary *d, const char *key, const double *c) {
    atom a[4];
    for (int i = 0; i < 4; ++i) atom_setfloat(&a[i], c[i]);
    dictionary_appendatoms(d, gensym(key), 4, a);
}

// The theme list's getter and setter of the "colortheme" preference.
kiv_err colortheme_get(void *, void *, long *count, atom **atoms) {
    if (!count || !atoms) return KIV_ERR_GENERIC;
    if (!*atoms || *count < 1) {
        *atoms = static_cast<atom *>(sysmem_newptr(sizeof(atom)));
        if (!*atoms) return KIV_ERR_OUT_OF_MEMORY;
    }
    *count = 1;
    atom_setsym(*atoms, themes_current());
    return KIV_ERR_NONE;
}

// Only records the name; no theme file is loaded here. A string object is turned into a symbol, so
// g_current holds a symbol whichever form the preference came in.
kiv_err colortheme_set(void *, void *, long count, atom *atoms) {
    symbol *s = gensym("");
    if (count > 0 && atoms) {
        if (atoms[0].tag == atomtype_sym && atoms[0].value.s) {
            s = atoms[0].value.s;
        } else if (atoms[0].tag == atomtype_obj && atoms[0].value.o && !object_isnogood(atoms[0].value.o) &&
                   object_classname(atoms[0].value.o) == gensym("string")) {
            s = gensym(string_getptr(static_cast<string *>(atoms[0].value.o)));
        }
    }
    g_current = s;
    return KIV_ERR_NONE;
}

}  // namespace

// For example, {1.0, 0.5, 0.2, 0.5} gives bytes 255, 127 and 51 with alpha 127, so 0x7FFF7F33.
// Red, green and blue aren't clamped: 1.1 gives 280, whose low eight bits are 24. Callers should
// stay within 0 to 1.
uint32_t pack(const double *c) {
    auto byte = [](double v) { return uint32_t(long(v * 255.0) & 0xFF); };
    const float a = float(c[3]);
    const uint32_t alpha = a <= 0.0f ? 0u : (a >= 1.0f ? 255u : uint32_t(a * 255.996f));
    return (alpha << 24) | (byte(c[0]) << 16) | (byte(c[1]) << 8) | byte(c[2]);
}

uint32_t argb(symbol *name) {
    t_jcolor *c = name ? jcolor_lookup(name) : nullptr;
    return c ? pack(c->on) : 0u;
}
uint32_t argb(const char *name) { return argb(gensym(name)); }
juce::Colour colour(const char *name) { return juce::Colour(argb(name)); }

// Ids start at 1 and aren't reused, so an id removed earlier can't hit a newer listener.
int add_listener(Listener fn) {
    const int id = g_next_listener++;
    g_listeners.emplace(id, std::move(fn));
    return id;
}
void remove_listener(int id) { g_listeners.erase(id); }

const std::vector<ThemeEntry> &theme_list() { return g_themes; }

// Appends to the list without clearing it, so themes_init can gather several folders after one
// clear. A missing folder or sub-folder adds nothing.
void collect_themes(short folder) {
    if (!folder) return;
    short themes = 0;
    if (path_getpath(folder, "themes", &themes) != 0 || !themes) return;
    void *it = path_openfolder(themes);
    if (!it) return;
    char name[PATH_NAME_MAX];
    uint32_t type = 0;
    std::vector<std::string> found;
    while (path_foldernextfile(it, &type, name, 0)) {
        if (!std::strstr(name, ".kivtheme")) continue;
        found.push_back(name);
    }
    path_closefolder(it);
    // Sorted within this folder, so the order doesn't depend on how the folder is enumerated.
    // Entries from earlier folders stay in front.
    std::sort(found.begin(), found.end());
    for (const std::string &file : found) {
        // Cuts at the last dot, so "dark.blue.kivtheme" is listed as "dark.blue".
        std::string base = file.substr(0, file.rfind('.'));
        g_themes.push_back({gensym(base.c_str()), themes, gensym(file.c_str())});
    }
}

// Returned by reference so that the style system can replace the two functions in place. Callers
// test them for null before use.
StyleSeams &style_seams() {
    static StyleSeams seams{&default_apply, &default_fill};
    return seams;
}

// theme_read and theme_write ask this first, so that a name can't lead out of the folder given
// with it. The colon is refused because it can mark a drive or volume.
bool leaf_name_ok(const char *name) {
    if (!name || !*name) return false;
    if (std::strchr(name, '/') || std::strchr(name, '\\') || std::strchr(name, ':')) return false;
    return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

void reset_for_tests() {
    if (g_table) {
        long count = 0;
        symbol **keys = nullptr;
        // The keys are gathered before anything is deleted, so the table doesn't change under a
        // walk. No listener is told of the colours that go.
        hashtab_getkeys(g_table, &count, &keys);
        for (long i = 0; i < count; ++i) hashtab_delete(g_table, keys[i]);
        if (keys) sysmem_freeptr(keys);
    }
    g_themes.clear();
    g_current = gensym("default");
    if (g_styledefaults) object_free(g_styledefaults);
    g_styledefaults = nullptr;
}

}  // namespace kiv::themes

using namespace kiv;
using namespace kiv::themes;

extern "C" {

// Creates the class and table once, however often it is called; code that makes colours or hands
// out the table calls it first. A theme name already set by the preference is kept.
KIV_API void jcolor_init(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        g_color_class = class_new("jcolor", nullptr, as_method(&colour_free), long(sizeof(t_jcolor)), nullptr,
                                  atomtype_cant, 0);
        class_register(gensym("nobox"), g_color_class);
        g_table = hashtab_new(0);
        changed_sym();
        if (!g_current) g_current = gensym("default");
        services().shell.jcolor_lookup = &lookup_service;
    });
}

// Has its own once flag, separate from that of jcolor_init, so the nested call can't wait on
// itself.
KIV_API void jcolorlistener_init(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        jcolor_init();
        g_listener_class = class_new("jcolorlistener", nullptr, as_method(&listener_free),
                                     long(sizeof(t_jcolorlistener)), nullptr, atomtype_cant, 0);
        class_addmethod(g_listener_class, as_method(&listener_notify), "notify", atomtype_cant, 0);
        class_register(gensym("nobox"), g_listener_class);
    });
}

KIV_API void *jcolor_table(void) {
    jcolor_init();
    return g_table;
}

KIV_API symbol *jcolor_changedsym(void) { return changed_sym(); }

// Makes or replaces the colour named by "id" and tells its listeners. Without an id nothing
// happens. The returned record belongs to the table, so the caller must not free it.
KIV_API t_jcolor *jcolor_fromdictionary(dictionary *d) {
    if (!d) return nullptr;
    jcolor_init();
    symbol *id = read_text(d, "id");
    if (!id || !id->name[0]) return nullptr;
    double on[4] = {0, 0, 0, 1}, off[4] = {0, 0, 0, 0};
    read_colour(d, "oncolor", on);
    const bool has_off = read_colour(d, "offcolor", off);
    int64_t flags = 0;
    if (dictionary_hasentry(d, gensym("flags"))) dictionary_getlong(d, gensym("flags"), &flags);
    // A missing "offcolor" sets the no-off flag on top of any flags read, and jcolor_setoffcolor
    // then refuses to change the off colour.
    if (!has_off) flags |= JCOLOR_FLAG_NOOFF;
    t_jcolor *x = colour_new(id, on, has_off ? off : nullptr, long(flags), read_text(d, "label"),
                             read_text(d, "category"));
    if (!x) return nullptr;
    // Stored before notifying, since listeners fetch the colour from the table by name.
    hashtab_store(g_table, id, x);  // frees an older colour of that name
    notify_changed(id);
    return x;
}

// The pointer is borrowed from the table. It is valid until a colour of the same name is stored or
// the entry is deleted, so look it up again instead of keeping it.
KIV_API t_jcolor *jcolor_lookup(symbol *name) {
    if (!g_table || !name) return nullptr;
    void *v = nullptr;
    if (hashtab_lookup(g_table, name, &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<t_jcolor *>(v);
}

// Returns 0 when found, -1 when not. A colour without an off colour leaves the caller's off array
// as it was.
KIV_API long jcolor_getcolor(symbol *name, double *on, double *off) {
    t_jcolor *c = jcolor_lookup(name);
    if (!c) return -1;
    if (on) std::memcpy(on, c->on, sizeof c->on);
    if (off && !(c->flags & JCOLOR_FLAG_NOOFF)) std::memcpy(off, c->off, sizeof c->off);
    return 0;
}

// Changes the record in place, so earlier pointers to it stay valid. An unknown name isn't
// created, and listeners are told even when the value is the same.
KIV_API void jcolor_setcolor(symbol *name, const double *rgba) {
    t_jcolor *c = jcolor_lookup(name);
    if (!c || !rgba) return;
    std::memcpy(c->on, rgba, sizeof c->on);
    notify_changed(name);
}

KIV_API void jcolor_setoffcolor(symbol *name, const double *rgba) {
    t_jcolor *c = jcolor_lookup(name);
    if (!c || !rgba || (c->flags & JCOLOR_FLAG_NOOFF)) return;
    std::memcpy(c->off, rgba, sizeof c->off);
    notify_changed(name);
}

// Makes attr of obj follow a colour. Links build up in one listener per object, found again
// through the obex. The attribute is also set at once; if the colour isn't defined yet it gets
// zeros until a definition arrives.
KIV_API void jcolor_linkcolor(void *obj, symbol *color, symbol *attr) {
    if (!obj || !color || !attr) return;
    jcolorlistener_init();
    void *v = nullptr;
    t_jcolorlistener *x = nullptr;
    if (object_obex_lookup(obj, listener_key(), &v) == KIV_ERR_NONE && v) {
        x = static_cast<t_jcolorlistener *>(v);
    } else {
        x = static_cast<t_jcolorlistener *>(object_alloc(g_listener_class));
        if (!x) return;
        x->owner = obj;
        x->links = hashtab_new(3);
        if (x->links) hashtab_readonly(x->links, 1);
        if (object_obex_store(obj, listener_key(), x) != KIV_ERR_NONE) {
            // The listener isn't attached yet, so it is freed here; listener_free releases its
            // link table too.
            object_free(x);
            return;
        }
    }
    if (!x->links) return;
    void *attrs = nullptr;
    // The listener enters g_links only with the first attribute for this colour. Two attributes
    // linked to one colour therefore give one entry there and two names in the inner table, and
    // one notification sets both.
    if (hashtab_lookup(x->links, color, &attrs) != KIV_ERR_NONE || !attrs) {
        hashtab *t = hashtab_new(1);
        if (!t) return;
        hashtab_readonly(t, 1);
        hashtab_store(x->links, color, t);
        attrs = t;
        g_links[color].push_back(x);
    }
    hashtab_storelong(static_cast<hashtab *>(attrs), attr, 1);
    set_linked(obj, attr, jcolor_lookup(color));
}

// Loads the colours first, then hands on the style defaults. The result is 0 only when the file
// has a "styledefaults" dictionary; without one it is -1, although the colours have been taken in.
// A failed read returns its error.
KIV_API long theme_read(const char *filename, short path) {
    if (!leaf_name_ok(filename)) return -1;
    dictionary *d = nullptr;
    kiv_err err = dictionary_read(filename, path, &d);
    if (err != KIV_ERR_NONE || !d) return err ? long(err) : -1;
    void *arr = nullptr;
    if (dictionary_getatomarray(d, gensym("colors"), &arr) == KIV_ERR_NONE && arr) {
        long argc = 0;
        atom *argv = nullptr;
        if (atomarray_getatoms(static_cast<atomarray *>(arr), &argc, &argv) == KIV_ERR_NONE) {
            for (long i = 0; i < argc; ++i) {
                void *o = argv[i].tag == atomtype_obj ? argv[i].value.o : nullptr;
                // Entries that aren't dictionaries are passed over and the rest still load.
                // Colours that the file doesn't name keep their values.
                if (!o || object_isnogood(o) || object_classname(o) != gensym("dictionary")) continue;
                jcolor_fromdictionary(kiv::as_dictionary(o));
            }
        }
    }
    long result = -1;
    void *sd = nullptr;
    if (dictionary_getdictionary(d, gensym("styledefaults"), &sd) == KIV_ERR_NONE && sd) {
        // The dictionary lives inside d, which is freed below, so the apply function must copy
        // what it wants to keep.
        if (style_seams().apply) style_seams().apply(static_cast<dictionary *>(sd));
        result = 0;
    }
    object_free(d);  // on every path
    return result;
}

// Builds the content of a theme file from the current table. The caller owns the result; an empty
// table gives null.
KIV_API dictionary *themecolors_todictionary(void) {
    if (!g_table) return nullptr;
    long count = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(g_table, &count, &keys);
    if (count <= 0 || !keys) {
        if (keys) sysmem_freeptr(keys);
        return nullptr;
    }
    std::vector<symbol *> names(keys, keys + count);
    sysmem_freeptr(keys);
    // Sorted by name so that the same colours give the same order in the written file.
    std::sort(names.begin(), names.end(),
              [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    std::vector<atom> entries;
    entries.reserve(names.size());
    for (symbol *name : names) {
        t_jcolor *c = jcolor_lookup(name);
        if (!c) continue;
        dictionary *e = dictionary_new();
        if (!e) continue;
        dictionary_appendsym(e, gensym("id"), c->id);
        append_colour(e, "oncolor", c->on);
        // Leaving the key out is how the missing off colour survives: on reading,
        // jcolor_fromdictionary sets the flag again.
        if (!(c->flags & JCOLOR_FLAG_NOOFF)) append_colour(e, "offcolor", c->off);
        if (c->category) dictionary_appendsym(e, gensym("category"), c->category);
        if (c->label) dictionary_appendsym(e, gensym("label"), c->label);
        atom a;
        atom_setobj(&a, e);
        entries.push_back(a);
    }
    dictionary *d = dictionary_new();
    if (!d) {
        // The entries haven't been handed to a dictionary yet, so they must be freed one by one
        // here.
        for (atom &a : entries) object_free(a.value.o);
        return nullptr;
    }
    dictionary_appendatomarray(d, gensym("colors"), atomarray_new(long(entries.size()), entries.data()));
    dictionary *sd = dictionary_new();
    if (sd) {
        // With the default seam this puts back the style defaults of the last theme read. The key
        // is added even when nothing was filled in, and theme_read needs it to return 0.
        if (style_seams().fill) style_seams().fill(sd);
        dictionary_appenddictionary(d, gensym("styledefaults"), sd);
    }
    return d;
}

// Returns 0 on success, -1 for a refused name or an empty table, otherwise the write error.
KIV_API long theme_write(const char *filename, short path) {
    if (!leaf_name_ok(filename)) return -1;
    dictionary *d = themecolors_todictionary();
    if (!d) return -1;
    kiv_err err = dictionary_write(d, filename, path);
    object_free(d);
    return err == KIV_ERR_NONE ? 0 : long(err);
}

KIV_API symbol *themes_current(void) {
    // Can be called before jcolor_init, so the default name is filled in here as well.
    if (!g_current) g_current = gensym("default");
    return g_current;
}

// Order matters: the classes and table come before any theme is read, and the theme list is
// complete before the preference's choices are built from it. A second call rebuilds the list.
KIV_API void themes_init(short interfacespath) {
    jcolor_init();
    jcolorlistener_init();
    themecolor_initclass();
    g_themes.clear();
    collect_themes(interfacespath);
    if (linklist *l = packages_createsubpathlist("interfaces", 0)) {
        // The list carries folder ids cast to pointers, not objects.
        for (long i = 0, n = linklist_getsize(l); i < n; ++i)
            collect_themes(short(reinterpret_cast<intptr_t>(linklist_getindex(l, i))));
        object_free(l);
    }
    g_current = gensym("default");
    short themes = 0;
    if (interfacespath && path_getpath(interfacespath, "themes", &themes) == 0 && themes)
        theme_read("default.kivtheme", themes);
    if (preferences_define("colortheme", "symbol", "Color Theme", "enum", "Interface", 0, as_method(&colortheme_get),
                           as_method(&colortheme_set), 0)) {
        if (class_record *c = kivobject_class()) {
            // Builds the choices as quoted names parted by blanks, such as "dark" "light", so a
            // name with a blank stays one choice.
            std::string vals;
            for (const ThemeEntry &t : g_themes) {
                if (std::strchr(t.name->name, '"')) continue;  // can't be quoted in the list
                if (!vals.empty()) vals += " ";
                vals += std::string("\"") + t.name->name + "\"";
            }
            class_attr_addattr_parse(c, gensym("colortheme"), "enumvals", gensym("atom"), 0, vals.c_str());
            class_attr_addattr_parse(c, gensym("colortheme"), "basic", gensym("long"), 0, "1");
        }
    }
}

}  // extern "C"
