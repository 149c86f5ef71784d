// Style records, their tables, the global style, and the inherited lookup that
// the style-aware getter makes: box, its style and that style's ancestors, the
// patcher's own value, the patcher's style, the style override, the global
// style.
#include "graphics/styles.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "graphics/styles_internal.h"
#include "kernel/attribute.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/attrstate.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/jpatcher.h"
#include "kiv/obex.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "patcher/model.h"
#include "data/dictionary.h"

namespace kiv {

namespace {

// Filled once by intern_symbols; until then the members hold no symbols. The code below compares
// symbols by pointer, so these must be the interned ones.
StyleSymbols g_s;
class_record *g_style_class = nullptr;
class_record *g_inheritab_class = nullptr;
hashtab *g_library = nullptr;
hashtab *g_factory = nullptr;
hashtab *g_foyer = nullptr;
style_record *g_global = nullptr;

// Guards g_info. Readers share it, and writers take it alone.
std::shared_mutex g_info_mutex;
std::unordered_map<void *, AttrInfo> g_info;

}  // namespace

void style_attrattr_long(class_record *c, symbol *attr, const char *key, long v) {
    atom a;
    atom_setlong(&a, v);
    class_attr_addattr_atoms(c, attr, key, gensym("long"), 0, 1, &a);
}
void style_attrattr_sym(class_record *c, symbol *attr, const char *key, symbol *v) {
    atom a;
    atom_setsym(&a, v);
    class_attr_addattr_atoms(c, attr, key, gensym("symbol"), 0, 1, &a);
}

const StyleSymbols &stsym() { return g_s; }

// ---- attribute side information -----------------------------------------------------------

AttrInfo attrinfo_get(void *attr) {
    // The result is a copy, so a caller keeps no reference into the map once the lock is gone. An
    // attribute without an entry yields a default AttrInfo.
    std::shared_lock lock(g_info_mutex);
    auto it = g_info.find(attr);
    return it == g_info.end() ? AttrInfo{} : it->second;
}

// Runs fn on the entry while the exclusive lock is held, creating the entry if there is none.
// std::shared_mutex is not recursive, so fn must not call attrinfo_get or attrinfo_update.
void attrinfo_update(void *attr, const std::function<void(AttrInfo &)> &fn) {
    std::unique_lock lock(g_info_mutex);
    fn(g_info[attr]);
}

bool attr_isfill(void *attr) {
    if (!attr) return false;
    if (attrinfo_get(attr).fill) return true;
    return false;
}

symbol *attr_stylemap(void *attr) { return attr ? attrinfo_get(attr).stylemap : nullptr; }

// An attribute counts as styleable when its installed getter is one of the two style-aware ones;
// the test compares function pointers, so no separate flag has to be kept in step.
long attr_isstyleable(void *attr) {
    if (!attr || !is_attribute(attr)) return 0;
    method g = attr_getmethod(attr, true);
    return g == as_method(&style_attrget) || g == as_method(&fill_dictionary_get) ? 1 : 0;
}

// ---- the records -------------------------------------------------------------------------------

namespace {

void style_free(style_record *s) {
    if (s->values) object_free(s->values);
    s->values = nullptr;
}

void inheritab_free(inheritab_record *r) {
    // Objects that go may take style tables with them (a patcher's obex holds its table).
    style_tables_changed();
    if (r->flags) object_free(r->flags);
    if (r->fills) object_free(r->fills);
    r->flags = nullptr;
    r->fills = nullptr;
}

void *style_notify(void *, symbol *, symbol *, void *, void *) { return nullptr; }

void *style_appendtodictionary_method(style_record *s, dictionary *d) {
    style_todictionary(s, d);
    return nullptr;
}

// Answers for the local flag alone: the style itself when the attribute is local, null otherwise.
// It does not look at which class keys the value has.
void *style_attrlookup_style(style_record *s, symbol *name) {
    return object_attr_islocal(s, name) & 1 ? s : nullptr;
}

// Returns -1 when there is no parent name. A result of 0 says only that a name is set: *out is
// still null when no table knows that name, so callers must test both.
long style_getparent_style(style_record *s, void *, void **out) {
    *out = nullptr;
    if (!s->parent || s->parent == g_s.empty) return -1;
    if (s->parent == g_s.global) {
        *out = g_global;
        return 0;
    }
    *out = style_lookup(s, s->parent);
    return 0;
}

void *style_setvalueof_method(style_record *s, symbol *attr, symbol *cls, long count, atom *atoms) {
    style_setvalueof(s, attr, cls, count, atoms);
    return nullptr;
}

// Value attributes of the style class have no storage of their own: reading
// one directly finds nothing, writing one stores it in the values (under the
// class key the style received last) and marks it local.
kiv_err style_value_get(void *, void *, long *, atom **) { return KIV_ERR_GENERIC; }
kiv_err style_value_set(void *x, void *attr, long count, atom *atoms) {
    auto *s = static_cast<style_record *>(x);
    symbol *name = attr_getname(attr);
    // A multi style files the value under its current classname. Any other style passes the
    // default key, which also resets its classname to default inside style_setvalueof.
    style_setvalueof(s, name, s->multi ? s->classname : g_s.deflt, count, atoms);
    // Storing the value is not enough to make it readable: style_getvalue and defines_in_style
    // test bit 0 of the attribute's flag before they look into the values.
    object_attr_setlocal(s, name, 1, 0);
    return KIV_ERR_NONE;
}

// The parent field, read and written as `style` and `parentstyle`.
kiv_err style_parent_get(void *x, void *, long *count, atom **atoms) {
    char alloc = 0;
    if (atom_alloc(count, atoms, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    auto *s = static_cast<style_record *>(x);
    atom_setsym(*atoms, s->parent ? s->parent : g_s.empty);
    return KIV_ERR_NONE;
}
kiv_err style_parent_set(void *x, void *, long count, atom *atoms) {
    auto *s = static_cast<style_record *>(x);
    // Anything but a symbol in the first atom clears the parent to the empty symbol, which the
    // walks treat as having no parent.
    symbol *p = count > 0 && atoms && atoms[0].tag == atomtype_sym ? atoms[0].value.s : g_s.empty;
    s->parent = p ? p : g_s.empty;
    return KIV_ERR_NONE;
}

// Needs the interned symbols, because the bgfillcolor attribute is looked up through g_s. The
// class pointer is published on the last line, and until then style_new returns null and is_style
// answers false.
void make_style_class() {
    class_record *c = class_new("style", nullptr, as_method(&style_free), long(sizeof(style_record)), nullptr, 0);
    class_obexoffset_set(c, long(offsetof(style_record, obex)));
    const char *const colors_rgba[] = {"color",         "bgcolor",        "bgfillcolor", "accentcolor",
                                       "gradientcolor", "textcolor_inverse", "textcolor", "bordercolor",
                                       "elementcolor",  "selectioncolor", "stripecolor", "patchlinecolor"};
    const char *const colors_plain[] = {"lightcolor", "darkcolor", "clearcolor", "locked_bgcolor", "editing_bgcolor"};
    class_addattr(c, attribute_new("fontname", gensym("symbol"), 0, as_method(&style_value_get),
                                   as_method(&style_value_set)));
    class_addattr(c, attribute_new("fontsize", gensym("float64"), 0, as_method(&style_value_get),
                                   as_method(&style_value_set)));
    for (const char *n : {"fontface", "textjustification", "centerjust"})
        class_addattr(c, attribute_new(n, gensym("char"), 0, as_method(&style_value_get), as_method(&style_value_set)));
    for (const char *n : colors_rgba) {
        class_addattr(c, attribute_new(n, gensym("float64"), 0, as_method(&style_value_get),
                                       as_method(&style_value_set)));
        style_attrattr_long(c, gensym(n), "paint", 1);
        style_attrattr_sym(c, gensym(n), "style", gensym("rgba"));
    }
    for (const char *n : colors_plain) {
        class_addattr(c, attribute_new(n, gensym("float64"), 0, as_method(&style_value_get),
                                       as_method(&style_value_set)));
        style_attrattr_long(c, gensym(n), "paint", 1);
    }
    class_addattr(c, attribute_new("parentstyle", gensym("symbol"),
                                   ATTR_FLAG_SET_OPAQUE_USER, as_method(&style_parent_get),
                                   as_method(&style_parent_set)));
    class_addattr(c, attribute_new("style", gensym("symbol"), 0, as_method(&style_parent_get),
                                   as_method(&style_parent_set)));
    // `bgfillcolor` of a style holds a fill dictionary.
    attrinfo_update(class_attr_get(c, g_s.bgfillcolor), [](AttrInfo &i) { i.fill = true; });
    // The lambda runs at once and hands over the address of a static atom, so the pointer stays
    // valid beyond the call.
    class_attr_addattr_atoms(c, g_s.bgfillcolor, "fill", gensym("long"), 0, 1, [] {
        static atom one;
        atom_setlong(&one, 1);
        return &one;
    }());
    style_makestyleaware(c);
    class_addmethod(c, as_method(&style_notify), "notify", atomtype_cant, 0);
    class_addmethod(c, as_method(&style_appendtodictionary_method), "appendtodictionary", atomtype_cant, 0);
    class_addmethod(c, as_method(&style_attrlookup_style), "style_attrlookup", atomtype_cant, 0);
    class_addmethod(c, as_method(&style_getparent_style), "style_getparent", atomtype_cant, 0);
    class_addmethod(c, as_method(&style_setvalueof_method), "style_setvalueof", atomtype_cant, 0);
    class_register(gensym("nobox"), c);
    g_style_class = c;
}

void make_inheritab_class() {
    class_record *c = class_new("inheritab", nullptr, as_method(&inheritab_free), long(sizeof(inheritab_record)),
                                nullptr, 0);
    class_obexoffset_set(c, long(offsetof(inheritab_record, obex)));
    class_register(gensym("nobox"), c);
    g_inheritab_class = c;
}

// Must run before anything else here touches g_s. The members color and colorsym are made from the
// same text, so they are the same symbol and cannot be told apart by comparison.
void intern_symbols() {
    StyleSymbols &s = g_s;
    s.style = gensym("style");
    s.parentstyle = gensym("parentstyle");
    s.inheritab = gensym("inheritab");
    s.global = gensym("global");
    s.deflt = gensym("default");
    s.empty = gensym("");
    s.multi = gensym("multi");
    s.name = gensym("name");
    s.classname = gensym("classname");
    s.get = gensym("get");
    s.set = gensym("set");
    s.fill = gensym("fill");
    s.stylemap = gensym("stylemap");
    s.stylemaptab = gensym("stylemaptab");
    s.stylenames = gensym("stylenames");
    s.paint = gensym("paint");
    s.save = gensym("save");
    s.styletab = gensym("__styletab__");
    s.styleoverride = gensym("styleoverride");
    s.jpatcher = gensym("jpatcher");
    s.hash_p = gensym("#P");
    s.color = gensym("color");
    s.type = gensym("type");
    s.gradient = gensym("gradient");
    s.colorsym = gensym("color");
    s.color1 = gensym("color1");
    s.color2 = gensym("color2");
    s.angle = gensym("angle");
    s.proportion = gensym("proportion");
    s.autogradient = gensym("autogradient");
    s.pt1 = gensym("pt1");
    s.pt2 = gensym("pt2");
    s.attr_modified = gensym("attr_modified");
    s.dictionary = gensym("dictionary");
    s.bgfillcolor = gensym("bgfillcolor");
    s.bgcolor = gensym("bgcolor");
    s.stylealias = gensym("stylealias");
    s.aliaslegacy = gensym("aliaslegacy");
    s.setlegacyonly = gensym("setlegacyonly");
    s.hash_d = gensym("#D");
    s.selfsave = gensym("selfsave");
    s.invisible = gensym("invisible");
    s.fill_dictentryname = gensym("fill_dictentryname");
    s.fill_dictattrname = gensym("fill_dictattrname");
    s.jsave = gensym("jsave");
    s.jsave_internal = gensym("jsave_internal");
    s.defaultattr = gensym("defaultattr");
    s.setdefaultattr = gensym("setdefaultattr");
    s.patcher = gensym("patcher");
    s.label = gensym("label");
    s.category = gensym("category");
    s.undocumented = gensym("undocumented");
    s.object = gensym("object");
    s.newobj = gensym("newobj");
}

// The table is marked as not owning its entries, so styles are freed explicitly, by table_replace
// and style_remove.
hashtab *new_table() {
    hashtab *t = hashtab_new(0);
    if (t) hashtab_flags(t, ownflag_notowned);
    return t;
}

}  // namespace

class_record *style_class() { return g_style_class; }
style_record *style_global() { return g_global; }
hashtab *style_librarytable() { return g_library; }
hashtab *style_factorytable() { return g_factory; }
hashtab *style_foyertable() { return g_foyer; }

namespace {
// The class of an object, through the kernel's fast path when it knows the block.
class_record *class_of(void *x) {
    // Objects unknown to the fast path are checked for validity before the registry is asked for
    // their class.
    if (!x) return nullptr;
    if (class_record *c = known_object_class(x)) return c;
    return object_is_valid(x) ? registry_class_of(x) : nullptr;
}
class_record *g_patcher_class = nullptr;
bool is_patcher(void *x) {
    class_record *c = class_of(x);
    if (!c) return false;
    // The patcher class is learned from the first object whose class carries the jpatcher name.
    // Later calls compare class pointers and skip the name.
    if (!g_patcher_class && class_nameget(c) == g_s.jpatcher) g_patcher_class = c;
    return c == g_patcher_class;
}
}  // namespace

bool is_style(void *x) { return x && g_style_class && class_of(x) == g_style_class; }

namespace {
// For objects the walk reached itself (the object asked, styles of the
// tables, a box's patcher, the global style): their class without asking the
// live-block registry again.
inline bool is_style_trusted(void *x) { return registry_class_of(x) == g_style_class; }
inline bool is_patcher_trusted(void *x) {
    class_record *c = registry_class_of(x);
    // Until the patcher class has been learned, this goes through the checking is_patcher, which
    // also records the class for later calls.
    return c && (c == g_patcher_class || (!g_patcher_class && is_patcher(x)));
}
// The patcher of an object the walk reached (as style_patcherof).
void *patcherof_trusted(void *obj) {
    class_record *c = registry_class_of(obj);
    // A style belongs to the patcher recorded in its owner field, which is null for a style that
    // has none. A null result sends the lookup to the library under the bare name.
    if (c == g_style_class) return static_cast<style_record *>(obj)->owner;
    if (is_patcher_trusted(obj)) return obj;
    void *p = nullptr;
    if (object_obex_lookup(obj, g_s.hash_p, &p) == KIV_ERR_NONE && p) return p;
    return nullptr;
}
}  // namespace

// Builds an empty style whose parent is the empty symbol and whose class key is the default one.
// It is not entered in any table; the caller does that with style_store or table_replace. Returns
// null before the style class exists or when allocation fails.
style_record *style_new(symbol *name) {
    if (!g_style_class) return nullptr;
    auto *s = static_cast<style_record *>(object_alloc(g_style_class));
    if (!s) return nullptr;
    s->multi = 0;
    s->name = name ? name : g_s.empty;
    s->parent = g_s.empty;
    s->classname = g_s.deflt;
    s->owner = nullptr;
    s->values = dictionary_new();
    s->dirty = 0;
    s->inh = nullptr;
    // Attaching comes before the lookup below, which caches the inheritab record in the style. If
    // no record is found, inh stays null, style_flag answers 0 and no value of the style can be
    // read.
    jbox_attachstyle(s);
    void *r = nullptr;
    if (object_obex_lookup(s, g_s.inheritab, &r) == KIV_ERR_NONE) s->inh = static_cast<inheritab_record *>(r);
    return s;
}

void styles_init_noload() {
    static bool done = false;
    if (done) return;
    // Set before the work starts, so a nested call from any step below returns at once instead of
    // building the classes twice.
    done = true;
    // The order matters: make_style_class reads the symbols, and style_new gives null until the
    // style class exists. The global style therefore comes after the symbols and both classes.
    intern_symbols();
    make_style_class();
    g_library = new_table();
    g_factory = new_table();
    g_foyer = new_table();
    make_inheritab_class();
    g_global = style_new(g_s.global);
    // The application object only refers to the global style and does not own it; g_global keeps
    // pointing at it for the lookups.
    if (void *app = gensym("kiv")->thing; app && object_is_valid(app))
        object_obex_storeflags(app, gensym("globalstyle"), g_global, ownflag_notowned);
    style_resetdefaultstyle();
    services().styles.attr_isstyleable = &attr_isstyleable;
    styles_seams_install();
}

void styles_init() {
    static bool loaded = false;
    styles_init_noload();
    if (loaded) return;
    // The style folders belong to the application (its preferences folder and
    // packages): a process without the global object reads none.
    void *app = gensym("kiv")->thing;
    if (!app || !object_is_valid(app)) return;
    // Set only once the application object is there, so an earlier call without it can be repeated
    // and will still load. Setting it before style_loadall keeps a nested call from loading a
    // second time.
    loaded = true;
    style_loadall();
}

// ---- keys, tables and look-ups ---------------------------------------------------------------

void *style_patcherof(void *obj) {
    // Tries the cases in order: a style gives its owner, a patcher gives itself, and any other
    // object gives the patcher stored under #P in its obex. Null means none of these applied, and
    // callers then work with the library.
    class_record *c = class_of(obj);
    if (!c) return nullptr;
    if (c == g_style_class) return static_cast<style_record *>(obj)->owner;
    if (is_patcher(obj)) return obj;
    void *p = nullptr;
    if (object_obex_lookup(obj, g_s.hash_p, &p) == KIV_ERR_NONE && p) return p;
    return nullptr;
}

namespace {
// The key of a name in a patcher's table, "%p|||%s". It depends on the two
// alone, so a small per-thread cache of the keys made last saves the text and
// the symbol table on the walks that look styles up all the time.
symbol *patcher_key(void *p, symbol *name) {
    struct Entry {
        void *p;
        symbol *name;
        symbol *key;
    };
    thread_local Entry cache[64] = {};
    // The shifts drop low address bits that carry little variety, and the mask keeps the result in
    // 0 to 63. With p at 0x1000 and name at 0x2008 this is 0x100 ^ 0x401 = 0x501, and 0x501 & 63
    // gives slot 1.
    const size_t slot = ((reinterpret_cast<uintptr_t>(p) >> 4) ^ (reinterpret_cast<uintptr_t>(name) >> 3)) & 63;
    Entry &e = cache[slot];
    // The key test rejects a slot that was never filled. No invalidation is needed: the same
    // address and name give the same text, and gensym gives the same symbol for it.
    if (e.p == p && e.name == name && e.key) return e.key;
    // The 32 spare bytes hold the printed pointer, the three bars and the terminator. A 64-bit
    // address printed as 0x and sixteen digits takes 18 + 3 + 1 = 22 of them. The resize below
    // then cuts the string to the length snprintf reports.
    std::string key(32 + std::strlen(name->name), '\0');
    int n = std::snprintf(key.data(), key.size(), "%p|||%s", p, name->name);
    key.resize(size_t(std::max(n, 0)));
    e = Entry{p, name, gensym(key.c_str())};
    return e.key;
}
}  // namespace

// Gives the key under which a style of this name is filed for the object. Without a patcher that
// is the bare name, as used in the library. Whoever writes or reads a table from style_tablefor
// must use this key and not the name.
symbol *style_boxkey(void *obj, symbol *name) {
    void *p = style_patcherof(obj);
    if (!p || !name) return name;
    return patcher_key(p, name);
}

hashtab *style_patchertable(void *patcher, bool make) {
    if (!patcher) return nullptr;
    void *t = nullptr;
    if (object_obex_lookup(patcher, g_s.styletab, &t) == KIV_ERR_NONE && t) return static_cast<hashtab *>(t);
    if (!make) return nullptr;
    hashtab *h = hashtab_new(0);
    if (!h) return nullptr;
    // The patcher's obex holds the table from here on, so the table goes when the patcher goes.
    // That is why inheritab_free moves the generation on.
    object_obex_store(patcher, g_s.styletab, h);
    return h;
}

// Falls back to the library when there is no patcher, or when its table is absent and make is
// false. Patcher keys carry the address prefix, so they do not collide with bare names there.
hashtab *style_tablefor(void *obj, bool make) {
    void *p = style_patcherof(obj);
    if (p)
        if (hashtab *t = style_patchertable(p, make)) return t;
    return g_library;
}

namespace {
// Every change of a style table (and every object that goes, since a
// patcher's table goes with it) moves the generation on, which empties the
// per-thread cache of look-ups below.
std::atomic<uint64_t> g_generation{1};

// Searches the patcher's table first, or the library if the patcher has none, then the factory
// styles and last the foyer styles. The first table uses the prefixed key whenever p is set, even
// when it is the library; the other two use the bare name. A patcher's own style thus hides a
// factory style of the same name.
style_record *lookup_uncached(void *p, symbol *name) {
    hashtab *t = p ? style_patchertable(p, false) : nullptr;
    if (!t) t = g_library;
    void *v = nullptr;
    if (hashtab_lookup(t, p ? patcher_key(p, name) : name, &v) == KIV_ERR_NONE && v)
        return static_cast<style_record *>(v);
    if (hashtab_lookup(g_factory, name, &v) == KIV_ERR_NONE && v) return static_cast<style_record *>(v);
    if (hashtab_lookup(g_foyer, name, &v) == KIV_ERR_NONE && v) return static_cast<style_record *>(v);
    return nullptr;
}

style_record *lookup_in(void *p, symbol *name) {
    struct Entry {
        uint64_t generation;
        void *p;
        symbol *name;
        style_record *style;
    };
    thread_local Entry cache[64] = {};
    // The generation is read before the tables are searched. If a table changes during the search,
    // the entry is stored with the old number and the next call rejects it.
    const uint64_t gen = g_generation.load(std::memory_order_acquire);
    const size_t slot = ((reinterpret_cast<uintptr_t>(p) >> 4) ^ (reinterpret_cast<uintptr_t>(name) >> 3)) & 63;
    Entry &e = cache[slot];
    // Misses are cached too, so a null here can be a remembered answer. Zeroed slots hold
    // generation 0, and the counter starts at 1, so an unused slot does not match.
    if (e.generation == gen && e.p == p && e.name == name) return e.style;
    style_record *found = lookup_uncached(p, name);
    e = Entry{gen, p, name, found};
    return found;
}
}  // namespace

// Must be called with every change to a style table. Without it the per-thread caches could go on
// handing out a style that has been freed, or go on reporting a new one as absent.
void style_tables_changed() { g_generation.fetch_add(1, std::memory_order_acq_rel); }

style_record *style_lookup(void *obj, symbol *name) {
    // The empty name stands for no style, and a null library means that initialisation has not run
    // yet.
    if (!name || name == g_s.empty || !g_library) return nullptr;
    return lookup_in(obj ? style_patcherof(obj) : nullptr, name);
}

// Puts s under key and frees the style that was there before. Passing null for s simply removes
// the entry.
void table_replace(hashtab *t, symbol *key, style_record *s) {
    if (!t || !key) return;
    style_tables_changed();
    void *old = nullptr;
    if (hashtab_lookup(t, key, &old) == KIV_ERR_NONE && old) {
        hashtab_chuckkey(t, key);
        // Storing the same style again must not free it, since it goes straight back into the
        // table below.
        if (old != s) object_free(old);
    }
    if (s) hashtab_store(t, key, s);
}

void style_store(void *patcher, symbol *name, style_record *s) {
    if (!s || !name) return;
    hashtab *t = patcher ? style_patchertable(patcher, true) : g_library;
    // If the patcher's table cannot be made, the style goes into the library, still under its
    // prefixed key. This is why style_getnamelist filters library keys by prefix.
    if (!t) t = g_library;
    table_replace(t, style_boxkey(patcher, name), s);
}

void style_remove(void *obj, symbol *name) {
    hashtab *t = obj ? style_tablefor(obj, false) : g_library;
    void *v = nullptr;
    symbol *key = obj ? style_boxkey(obj, name) : name;
    if (t && hashtab_lookup(t, key, &v) == KIV_ERR_NONE && v) {
        // The caches are invalidated before the style is freed, and the key is taken out first so
        // that the table does not keep a dangling pointer.
        style_tables_changed();
        hashtab_chuckkey(t, key);
        object_free(v);
    }
}

// Lists the bare style names of the object's patcher, or those of the library, in byte order. The
// caller owns the returned array but not the symbols in it. When there are no names, or the array
// cannot be allocated, the outputs stay at 0 and null.
void style_getnamelist(void *obj, long *count, symbol ***names) {
    *count = 0;
    *names = nullptr;
    void *p = style_patcherof(obj);
    hashtab *t = p ? style_patchertable(p, false) : nullptr;
    if (!t) t = g_library;
    if (!t) return;
    long n = 0;
    symbol **keys = nullptr;
    hashtab_getkeys(t, &n, &keys);
    std::vector<symbol *> out;
    char prefix[64];
    if (p) std::snprintf(prefix, sizeof prefix, "%p|||", p);
    const size_t plen = p ? std::strlen(prefix) : 0;
    for (long i = 0; i < n; i++) {
        const char *k = keys[i]->name;
        if (p) {
            // Only keys with this patcher's prefix count, and the prefix is cut off again: a key
            // of the printed address, three bars and "soft" yields "soft". In the library, a key
            // containing the bars belongs to a patcher and is passed over.
            if (std::strncmp(k, prefix, plen) == 0) out.push_back(gensym(k + plen));
        } else if (!std::strstr(k, "|||")) {
            out.push_back(keys[i]);
        }
    }
    if (keys) sysmem_freeptr(keys);
    std::sort(out.begin(), out.end(), [](symbol *a, symbol *b) { return std::strcmp(a->name, b->name) < 0; });
    if (out.empty()) return;
    auto **arr = static_cast<symbol **>(sysmem_newptr(long(out.size() * sizeof(symbol *))));
    if (!arr) return;
    std::copy(out.begin(), out.end(), arr);
    *names = arr;
    *count = long(out.size());
}

// ---- values ------------------------------------------------------------------------------------

kiv_err style_setvalueof(style_record *s, symbol *attr, symbol *cls, long count, atom *atoms) {
    // Values are nested dictionaries: attribute first, then class key, then the value. The inner
    // dictionary is made the first time an attribute is set.
    if (!s || !attr || !s->values) return KIV_ERR_GENERIC;
    void *sub = nullptr;
    if (dictionary_getdictionary(s->values, attr, &sub) != KIV_ERR_NONE || !sub) {
        sub = dictionary_new();
        if (!sub) return KIV_ERR_OUT_OF_MEMORY;
        dictionary_appenddictionary(s->values, attr, sub);
    }
    auto *d = static_cast<dictionary *>(sub);
    // With multi set, color for class toggle is filed under toggle. Without it, the same call
    // files the value under default, and toggle is only remembered in classname below.
    symbol *key = s->multi ? (cls ? cls : g_s.deflt) : g_s.deflt;
    if (count == 1 && atoms && atoms[0].tag == atomtype_obj && atoms[0].value.o) {
        // A single object, such as a fill dictionary, is cloned so that the style has its own copy
        // and later changes by the caller do not reach it.
        void *clone = object_clone(atoms[0].value.o);
        if (clone) dictionary_appenddictionary(d, key, clone);
    } else {
        dictionary_appendatoms(d, key, count, atoms);
    }
    if (!s->multi) s->classname = cls ? cls : g_s.deflt;
    return KIV_ERR_NONE;
}

namespace {

// Copies up to four colour components of a fill dictionary's `color` into a buffer.
void copy_fill_color(dictionary *fd, long *count, atom *buf) {
    long n = 0;
    atom *av = nullptr;
    if (dictionary_getatoms(fd, g_s.color, &n, &av) == KIV_ERR_NONE && av) {
        // On entry *count is the room in buf, on return the number copied. With room for 4 and a
        // colour of 3 atoms, 3 are copied and *count becomes 3. A dictionary without a colour
        // gives 0.
        long m = std::min<long>(n, *count);
        for (long i = 0; i < m; i++) buf[i] = av[i];
        *count = m;
    } else {
        *count = 0;
    }
}

bool object_attr_isfill(void *obj, symbol *name) {
    if (!obj || !name) return false;
    return attr_isfill(object_attr_get(obj, name));
}

}  // namespace

namespace {
// The flag is stored in the table as an integer in the pointer slot. Bit 0 means the style defines
// the attribute; a style without a record, or a name not in the table, gives 0.
long style_flag(style_record *s, symbol *name) {
    inheritab_record *r = s->inh;
    if (!r || !r->flags) return 0;
    void *v = nullptr;
    if (hashtab_lookup(r->flags, name, &v) != KIV_ERR_NONE) return 0;
    return long(reinterpret_cast<intptr_t>(v));
}

}  // namespace

// Reads one attribute of a style for an object of class cls. Here attr is the name within the
// style, and own is the name on the asking object, which differs when a style map is in use. If
// *count and *atoms describe a buffer it is filled, otherwise one is allocated.
kiv_err style_getvalue(style_record *s, symbol *attr, symbol *own, symbol *cls, long *count, atom **atoms,
                       void *obj) {
    if (!s || !(style_flag(s, attr) & 1)) return KIV_ERR_GENERIC;
    void *sub = nullptr;
    if (dictionary_getdictionary(s->values, attr, &sub) != KIV_ERR_NONE || !sub) return KIV_ERR_GENERIC;
    auto *d = static_cast<dictionary *>(sub);
    long n = 0;
    atom *av = nullptr;
    if (!cls || dictionary_getatoms(d, cls, &n, &av) != KIV_ERR_NONE) {
        // A multi style must have an entry for the very class asked for. Other styles try the
        // class, then the default key, then whichever key comes first.
        if (s->multi) return KIV_ERR_GENERIC;
        n = 0;
        av = nullptr;
        if (dictionary_getatoms(d, g_s.deflt, &n, &av) != KIV_ERR_NONE) {
            long kc = 0;
            symbol **keys = nullptr;
            if (dictionary_getkeys_ordered(d, &kc, &keys) != KIV_ERR_NONE || kc == 0) {
                if (keys) dictionary_freekeys(d, kc, keys);
                return KIV_ERR_GENERIC;
            }
            // The symbol is taken out before the key array is released. Symbols are interned and
            // outlive the array.
            symbol *first = keys[0];
            dictionary_freekeys(d, kc, keys);
            if (dictionary_getatoms(d, first, &n, &av) != KIV_ERR_NONE) return KIV_ERR_GENERIC;
        }
    }
    if (n == 1 && av && av[0].tag == atomtype_obj && av[0].value.o) {
        auto *fd = kiv::atom_dictionary(&av[0]);
        // A caller with a buffer of exactly four atoms gets colour components, even when the
        // attribute is a fill.
        if (*count == 4 && *atoms) {
            copy_fill_color(fd, count, *atoms);
            return *count > 0 ? KIV_ERR_NONE : KIV_ERR_GENERIC;
        }
        // A caller that can handle fills gets the dictionary itself, not a clone, so it remains
        // the style's and must not be freed or changed. Both names are tested because a style map
        // may have renamed the attribute.
        if (!obj || object_attr_isfill(obj, attr) || object_attr_isfill(obj, own)) {
            char alloc = 0;
            if (atom_alloc(count, atoms, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
            atom_setobj(*atoms, fd);
            *count = 1;
            return KIV_ERR_NONE;
        }
        // The attribute is a plain colour while the style holds a fill, so the fill's colour is
        // delivered instead. A buffer with room for four atoms is reused; anything smaller is
        // dropped for a newly allocated one.
        long c4 = 4;
        char alloc = 0;
        if (!(*count >= 4 && *atoms)) {
            *count = 0;
            *atoms = nullptr;
            if (atom_alloc_array(4, count, atoms, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
        }
        copy_fill_color(fd, &c4, *atoms);
        *count = c4;
        return c4 > 0 ? KIV_ERR_NONE : KIV_ERR_GENERIC;
    }
    if (n <= 0 || !av) return KIV_ERR_GENERIC;
    if (!(*count > 0 && *atoms)) {
        *count = 0;
        *atoms = nullptr;
        char alloc = 0;
        if (atom_alloc_array(n, count, atoms, &alloc) != KIV_ERR_NONE) return KIV_ERR_OUT_OF_MEMORY;
    }
    // A buffer shorter than the value gets a truncated copy: 4 atoms into room for 2 gives the
    // first 2 and a *count of 2.
    long m = std::min(n, *count);
    for (long i = 0; i < m; i++) (*atoms)[i] = av[i];
    *count = m;
    return KIV_ERR_NONE;
}

namespace {
long defines_in_style(style_record *s, void *obj, symbol *attr) {
    // The global style claims every attribute, which makes it the end of the walk. If it holds no
    // such value, style_getvalue reports the error.
    if (s == g_global) return 1;
    if (!(style_flag(s, attr) & 1)) return 0;
    void *sub = nullptr;
    if (dictionary_getdictionary(s->values, attr, &sub) != KIV_ERR_NONE || !sub) return 0;
    if (!s->multi) return 1;
    // Only a multi style depends on the class: it defines the attribute just for classes that have
    // their own entry. Without an object, the empty symbol is the key tried.
    symbol *cls = obj ? object_classname(obj) : g_s.empty;
    return dictionary_hasentry(static_cast<dictionary *>(sub), cls) ? 1 : 0;
}
}  // namespace

long style_definesvalue(void *holder, void *obj, symbol *attr) {
    if (!is_style(holder)) return object_attr_islocal(holder, attr) & 1;
    return defines_in_style(static_cast<style_record *>(holder), obj, attr);
}

// Climbs from the patcher itself through its parents and returns the first style override it
// meets, or the global style when there is none. The patcher's own override is therefore asked
// before those of its ancestors.
void *style_patcher_parent(void *patcher) {
    for (void *p = patcher; p && is_patcher(p);) {
        auto *jp = static_cast<jpatcher *>(p);
        if (void *o = jp->styleoverride) return o;
        // A top-level patcher (no box, no holder) has no parent to ask.
        if (!jp->box && !jp->assoc) break;
        p = jpatcher_get_parentpatcher(p);
    }
    return g_global;
}

// The parent a holder hands the walk on to (the answer of `style_getparent`).
long style_holder_parent(void *holder, void *, void **next) {
    *next = nullptr;
    // The holder's kind decides the next step: a style names its parent, a patcher gives an
    // override or the global style, and any other object gives its patcher. A result of -1 ends
    // the walk, while 0 with a null *next means the parent's name was not found.
    if (is_style(holder)) {
        auto *s = static_cast<style_record *>(holder);
        if (!s->parent || s->parent == g_s.empty) return -1;
        if (s->parent == g_s.global) {
            *next = g_global;
            return 0;
        }
        *next = style_lookup(s, s->parent);
        return 0;
    }
    if (is_patcher(holder)) {
        *next = style_patcher_parent(holder);
        return 0;
    }
    void *p = nullptr;
    if (object_obex_lookup(holder, g_s.hash_p, &p) != KIV_ERR_NONE || !p) return -1;
    *next = p;
    return 0;
}

void style_setobjectstylename(void *obj, symbol *name) {
    if (!obj) return;
    // The name is kept in two places that must agree: style_attrget reads the inheritab record
    // first, and style_objectstylename reads the obex entry.
    object_obex_storesym(obj, g_s.style, name);
    if (inheritab_record *r = inheritab_of(obj)) r->style = name;
}

symbol *style_objectstylename(void *obj) {
    if (!obj) return nullptr;
    if (is_style(obj)) return static_cast<style_record *>(obj)->parent;
    symbol *name = nullptr;
    if (object_obex_lookupsym(obj, g_s.style, &name) == KIV_ERR_NONE && name) return name;
    // A box with no style name of its own may hold an inner object that has one. The inner != obj
    // test avoids asking the same object twice.
    if (attribute_seams().isnewex(obj)) {
        void *inner = attribute_seams().box_heldobject(obj);
        if (inner && inner != obj && object_obex_lookupsym(inner, g_s.style, &name) == KIV_ERR_NONE) return name;
    }
    return nullptr;
}

kiv_err style_ownaccessor_get(void *obj, void *attr, long *count, atom **atoms) {
    AttrInfo info = attrinfo_get(attr);
    // The getter recorded in the side information is preferred, then the recorded default getter,
    // and last the attribute's own get_default method. With none of them, the read fails.
    method fn = info.get ? info.get : info.defget;
    if (!fn) fn = reinterpret_cast<method>(object_method(attr, gensym("get_default")));
    if (!fn) return KIV_ERR_GENERIC;
    return method_as<attr_getter>(fn)(obj, attr, count, atoms);
}

namespace {
// Follows the rules of style_holder_parent without validating the holder again, so it may be given
// only live objects that the walk reached itself.
long holder_parent_trusted(void *holder, void **next) {
    *next = nullptr;
    if (is_style_trusted(holder)) {
        auto *s = static_cast<style_record *>(holder);
        if (!s->parent || s->parent == g_s.empty) return -1;
        *next = s->parent == g_s.global ? g_global : lookup_in(s->owner, s->parent);
        return 0;
    }
    if (is_patcher_trusted(holder)) {
        *next = style_patcher_parent(holder);
        return 0;
    }
    void *p = nullptr;
    if (object_obex_lookup(holder, g_s.hash_p, &p) != KIV_ERR_NONE || !p) return -1;
    *next = p;
    return 0;
}

// The style class's attribute of a name (styles carry no attributes of their own).
void *style_class_attr(symbol *name) {
    thread_local symbol *last_name = nullptr;
    thread_local void *last_attr = nullptr;
    // Remembers one name per thread, since a walk asks for the same name at each style it passes.
    // A null answer is remembered as well.
    if (name != last_name) {
        last_attr = g_style_class ? class_attr_get(g_style_class, name) : nullptr;
        last_name = name;
    }
    return last_attr;
}
long flag_of(inheritab_record *r, symbol *name) {
    if (!r->flags) return 0;
    void *v = nullptr;
    if (hashtab_lookup(r->flags, name, &v) != KIV_ERR_NONE) return 0;
    return long(reinterpret_cast<intptr_t>(v));
}
}  // namespace

// The inherited lookup. cur is the object or style being examined, and holder is the level it
// hangs from. A box with style A whose parent is B is visited as box, A, B, all with the box as
// holder; then the holder moves to the patcher, its style, and on to the override or global style.
// The first one to define the attribute answers.
kiv_err style_attrget(void *obj, void *attr, long *count, atom **atoms) {
    if (!obj || !attr || !count || !atoms) return KIV_ERR_INVALID_PTR;
    symbol *own = attr_getname(attr);
    symbol *name = own;
    // The style map applies only while the object has no local value under its own name, so a
    // value set directly on the object wins over the mapped one.
    if (symbol *m = attr_stylemap(attr); m && !(object_attr_islocal(obj, own) & 1)) name = m;
    symbol *cls = object_classname(obj);
    void *cur = obj;
    void *holder = obj;
    // Styles met since the holder last changed: a chain of parent names that
    // comes back to a style already seen ends the walk without a value.
    void *seen[64];
    int nseen = 0;
    for (int guard = 0; guard < 4096; guard++) {
        const bool cur_style = is_style_trusted(cur);
        // The object's own attribute can be used as it is only at the first step and without a
        // mapped name. Otherwise the attribute is looked up by name on whatever is being examined.
        void *ca = (cur == obj && name == own) ? attr
                   : cur_style                 ? style_class_attr(name)
                                               : object_attr_get(cur, name);
        symbol *sn = nullptr;
        if (cur_style) {
            // A style that defines the attribute ends the walk, even if reading the value then
            // fails.
            if (ca && defines_in_style(static_cast<style_record *>(cur), obj, name))
                return style_getvalue(static_cast<style_record *>(cur), name, own, cls, count, atoms, obj);
            sn = static_cast<style_record *>(cur)->parent;
        } else {
            // One look at the object's record serves both its local flag and its style name.
            void *rv = nullptr;
            inheritab_record *r = object_obex_lookup(cur, g_s.inheritab, &rv) == KIV_ERR_NONE
                                      ? static_cast<inheritab_record *>(rv)
                                      : nullptr;
            if (ca && (r ? flag_of(r, name) : object_attr_islocal(cur, name)) & 1) {
                if (attr_isfill(ca)) return inheritab_getfill(cur, name, count, atoms);
                return style_ownaccessor_get(cur, ca, count, atoms);
            }
            // With a record, its style field is normally the full answer, so a null there costs no
            // further lookup. The exception is a box for which isnewex holds: its name may come
            // from the held object, which style_objectstylename checks.
            if (!r || r->style)
                sn = r ? r->style : style_objectstylename(cur);
            else if (attribute_seams().isnewex(cur))
                sn = style_objectstylename(cur);
        }
        if (sn && sn != g_s.empty) {
            // A name that no table knows is not an error here: the walk falls through to the
            // holder's parent.
            if (style_record *s = lookup_in(patcherof_trusted(cur), sn)) {
                for (int i = 0; i < nseen; i++)
                    if (seen[i] == s) return KIV_ERR_GENERIC;
                if (nseen < 64) seen[nseen++] = s;
                else return KIV_ERR_GENERIC;
                cur = s;
                // holder is left alone on purpose. When the chain of styles runs out, the walk
                // must go on from the object that carried the first style, not from the last
                // style.
                continue;
            }
        }
        void *next = nullptr;
        long r = holder_parent_trusted(holder, &next);
        // A holding style without a parent, or an object without a patcher, answers -1, and that
        // is passed back as the error code.
        if (r) return kiv_err(r);
        if (!next || next == holder) return KIV_ERR_GENERIC;
        // The same style may serve both a box and its patcher, so the list starts afresh with each
        // holder. A holder that is itself a style is entered at once, so a parent chain leading
        // back to it is recognised.
        nseen = 0;
        if (is_style_trusted(next)) seen[nseen++] = next;
        cur = holder = next;
    }
    return KIV_ERR_GENERIC;
}

// ---- the dictionary form ------------------------------------------------------------------------

style_record *style_fromdictionary(dictionary *d) {
    if (!d) return nullptr;
    symbol *name = nullptr;
    // A style without a name in its dictionary gets a unique one, so it can still be filed in a
    // table.
    if (dictionary_getsym(d, g_s.name, &name) != KIV_ERR_NONE || !name) name = symbol_unique();
    style_record *s = style_new(name);
    if (!s) return nullptr;
    int64_t multi = 0;
    // A missing entry leaves multi at 0, so the style is then read as one that is not multi.
    dictionary_getlong(d, g_s.multi, &multi);
    s->multi = int32_t(multi);
    symbol *cn = nullptr;
    s->classname = dictionary_getsym(d, g_s.classname, &cn) == KIV_ERR_NONE && cn ? cn : g_s.deflt;
    long kc = 0;
    symbol **keys = nullptr;
    dictionary_getkeys_ordered(d, &kc, &keys);
    // The dictionary form nests class first and then attribute, while the style's values nest
    // attribute first. An entry toggle { color } therefore becomes color { toggle } here. Values
    // are appended directly and not through style_setvalueof, so the class keys survive even when
    // multi is 0.
    for (long i = 0; i < kc; i++) {
        void *sub = nullptr;
        // Plain entries such as name, multi and classname share this level with the class
        // dictionaries and are skipped.
        if (!dictionary_entryisdictionary(d, keys[i])) continue;
        if (dictionary_getdictionary(d, keys[i], &sub) != KIV_ERR_NONE || !sub) continue;
        auto *sd = static_cast<dictionary *>(sub);
        long ac = 0;
        symbol **attrs = nullptr;
        dictionary_getkeys_ordered(sd, &ac, &attrs);
        for (long j = 0; j < ac; j++) {
            long n = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(sd, attrs[j], &n, &av) != KIV_ERR_NONE) continue;
            void *vsub = nullptr;
            if (dictionary_getdictionary(s->values, attrs[j], &vsub) != KIV_ERR_NONE || !vsub) {
                vsub = dictionary_new();
                dictionary_appenddictionary(s->values, attrs[j], vsub);
            }
            auto *vd = static_cast<dictionary *>(vsub);
            if (n == 1 && av[0].tag == atomtype_obj && av[0].value.o) {
                // Object values are cloned, so the new style does not depend on the source
                // dictionary staying alive.
                if (void *clone = object_clone(av[0].value.o)) dictionary_appenddictionary(vd, keys[i], clone);
            } else {
                dictionary_appendatoms(vd, keys[i], n, av);
            }
            // Without the local flag, the readers would treat the attribute as undefined although
            // its value is stored.
            object_attr_setlocal(s, attrs[j], 1, 0);
        }
        if (attrs) dictionary_freekeys(sd, ac, attrs);
    }
    if (keys) dictionary_freekeys(d, kc, keys);
    symbol *parent = nullptr;
    s->parent = dictionary_getsym(d, g_s.parentstyle, &parent) == KIV_ERR_NONE && parent ? parent : g_s.empty;
    return s;
}

// The reverse of style_fromdictionary: turns attribute-first values back into one dictionary per
// class key and adds the parent, the name and multi. It appends to d, so class dictionaries
// already present are extended. The style's classname is not written.
void style_todictionary(style_record *s, dictionary *d) {
    if (!s || !d) return;
    long an = 0;
    symbol **names = nullptr;
    object_attr_getnames(s, &an, &names);
    for (long i = 0; i < an; i++) {
        symbol *attr = names[i];
        // The style attribute is only another view of the parent, which is written as parentstyle
        // below.
        if (attr == g_s.style || std::strstr(attr->name, "_dictionary")) continue;
        void *sub = nullptr;
        // Attributes the style has no value for are left out, so the result holds only what was
        // set.
        if (dictionary_getdictionary(s->values, attr, &sub) != KIV_ERR_NONE || !sub) continue;
        auto *sd = static_cast<dictionary *>(sub);
        long kc = 0;
        symbol **keys = nullptr;
        dictionary_getkeys_ordered(sd, &kc, &keys);
        for (long k = 0; k < kc; k++) {
            void *target = nullptr;
            // Several attributes can share a class key, so the class dictionary is made by the
            // first one and reused by the rest.
            if (dictionary_getdictionary(d, keys[k], &target) != KIV_ERR_NONE || !target) {
                target = dictionary_new();
                dictionary_appenddictionary(d, keys[k], target);
            }
            long n = 0;
            atom *av = nullptr;
            if (dictionary_getatoms(sd, keys[k], &n, &av) != KIV_ERR_NONE) continue;
            auto *td = static_cast<dictionary *>(target);
            if (n == 1 && av[0].tag == atomtype_obj && av[0].value.o) {
                // Cloned for the same reason as when reading: d and the style must each have their
                // own object.
                if (void *clone = object_clone(av[0].value.o)) dictionary_appenddictionary(td, attr, clone);
            } else {
                dictionary_appendatoms(td, attr, n, av);
            }
        }
        if (keys) dictionary_freekeys(sd, kc, keys);
    }
    if (names) sysmem_freeptr(names);
    dictionary_appendsym(d, g_s.parentstyle, s->parent ? s->parent : g_s.empty);
    dictionary_appendsym(d, g_s.name, s->name);
    dictionary_appendlong(d, g_s.multi, s->multi);
}

}  // namespace kiv
