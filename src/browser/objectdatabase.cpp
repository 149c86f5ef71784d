// The object database (see objectdatabase.h).
#include "browser/objectdatabase.h"

#include <cstring>
#include <string>

#include "app/preferences.h"
#include "files/packages.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/hashtab.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/searchpath.h"
#include "kiv/symbol.h"

namespace kiv {

namespace {

// Loads the class descriptions once, sorts them into categories, and answers filters and lookups
// from them. objdata_init finds the folders and objdata_load reads the main file, merges the
// package files and runs entry_pass over each entry, which fills in its name, flags and palette
// fields and lists it in g_categories. objdata_filter builds a new category table per call by
// asking a callback about each class, and can add categories from providers. The category tables
// hold plain pointers to entries that g_database or g_providerentries own, so those dictionaries
// must outlive them.
dictionary *g_database = nullptr;
ObjectCategoryTable *g_categories = nullptr;
hashtab *g_badges = nullptr;       // category -> badge symbol, not owned
dictionary *g_providerentries = nullptr;  // synthetic entries of providers, kept for the run

constexpr const char *kFile = "obj-qlookup.json";

// Folds just the ASCII letters; bytes are read as unsigned, so those above 127 sort after ASCII.
// "Abs" against "abs~" is equal for three letters, then 0 - '~' is negative, so the shorter name
// comes first.
int ci_compare(const char *a, const char *b) {
    for (;; ++a, ++b) {
        int ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'A' && ca <= 'Z') ca += 32;
        if (cb >= 'A' && cb <= 'Z') cb += 32;
        if (ca != cb || !ca) return ca - cb;
    }
}

// Gives the empty symbol for a missing name, so callers can read ->name without a check.
symbol *entry_name(dictionary *entry) {
    symbol *s = nullptr;
    return dictionary_getsym(entry, gensym("name"), &s) == KIV_ERR_NONE && s ? s : gensym("");
}

// The category names of an atom array; an element that is not a name counts as empty.
std::vector<symbol *> category_names(atomarray *arr) {
    std::vector<symbol *> out;
    if (!arr) return out;
    long n = atomarray_getsize(arr);
    for (long i = 0; i < n; ++i) {
        atom a;
        if (atomarray_getindex(arr, i, &a) == KIV_ERR_NONE && a.tag == atomtype_sym && a.value.s)
            out.push_back(a.value.s);
        else
            out.push_back(gensym(""));
    }
    return out;
}

// With palette set, reads the category list inside the entry's palette dictionary and does not
// fall back to the one on the entry itself.
atomarray *categories_of(dictionary *entry, bool palette) {
    void *v = nullptr;
    if (palette) {
        void *pal = nullptr;
        if (dictionary_getdictionary(entry, gensym("palette"), &pal) != KIV_ERR_NONE || !pal) return nullptr;
        entry = static_cast<dictionary *>(pal);
    }
    if (dictionary_getatomarray(entry, gensym("category"), &v) != KIV_ERR_NONE) return nullptr;
    return static_cast<atomarray *>(v);
}

void entry_pass(symbol *key, dictionary *entry) {
    // The key replaces any name stored in the entry. This must come before the category loop,
    // because ObjectCategory::insert sorts by the name field.
    dictionary_deleteentry(entry, gensym("name"));
    dictionary_appendsym(entry, gensym("name"), key);
    int64_t flags = 0;
    void *pal = nullptr;
    bool palette = dictionary_getdictionary(entry, gensym("palette"), &pal) == KIV_ERR_NONE && pal;
    if (palette) {
        flags = objdata_flag_palette;
        auto *p = static_cast<dictionary *>(pal);
        symbol *s = nullptr;
        const char *text = nullptr;
        // Takes the source value as a symbol or as a string and stores it as a symbol. With
        // neither a value nor a fallback, the entry's own field is left alone; the caption falls
        // back to the class name.
        auto copy = [&](const char *from, const char *to, symbol *fallback) {
            s = nullptr;
            text = nullptr;
            if (dictionary_getsym(p, gensym(from), &s) != KIV_ERR_NONE || !s) {
                if (dictionary_getstring(p, gensym(from), &text) == KIV_ERR_NONE && text) s = gensym(text);
            }
            if (!s) s = fallback;
            if (!s) return;
            dictionary_deleteentry(entry, gensym(to));
            dictionary_appendsym(entry, gensym(to), s);
        };
        copy("action", "palette_action", nullptr);
        copy("caption", "palette_caption", key);
        copy("pic", "pic", nullptr);
    }
    for (symbol *cat : category_names(categories_of(entry, palette))) {
        if (!cat->name[0]) {
            cpost("%s has an empty category\n", key->name);
            continue;
        }
        // Matches part of the name, so a category called "Audio Effects" sets the audio flag as
        // well.
        if (std::strstr(cat->name, "QRV") || std::strstr(cat->name, "Audio")) flags |= objdata_flag_audio;
        if (std::strstr(cat->name, "Nimbal")) flags |= objdata_flag_nimbal;
        // "Unlisted" hides the class: neither this category nor any later one lists it.
        if (std::strstr(cat->name, "Unlisted")) break;
        g_categories->findormake(cat).insert(entry);
    }
    // Flags found in the file are dropped here in favour of the ones just worked out.
    dictionary_deleteentry(entry, gensym("flags"));
    dictionary_appendlong(entry, gensym("flags"), flags);
}

// The lookups that plug-in libraries find by name.
long hook_ismember(symbol *classname, symbol *category) { return objdata_ismemberofcategory(classname, category); }
symbol *hook_badge(symbol *category) { return objdata_getcategorybadge(category); }
// A class's one-line description, or null (the reference sidebar shows it).
symbol *hook_digest(symbol *classname) {
    void *entry = nullptr;
    if (!g_database || !classname || dictionary_getdictionary(g_database, classname, &entry) != KIV_ERR_NONE || !entry)
        return nullptr;
    auto *d = static_cast<dictionary *>(entry);
    symbol *digest = nullptr;
    if (dictionary_getsym(d, gensym("digest"), &digest) == KIV_ERR_NONE && digest) return digest;
    const char *text = nullptr;
    if (dictionary_getstring(d, gensym("digest"), &text) == KIV_ERR_NONE && text) return gensym(text);
    return nullptr;
}

// The folder listing is finished and closed before the files in it are read. A file that cannot be
// read is reported and skipped, and the others still load.
void merge_package_folder(short folder) {
    void *it = path_openfolder(folder);
    if (!it) return;
    std::vector<std::string> names;
    char name[PATH_SYSPATH_MAX];
    uint32_t type = 0;
    while (path_foldernextfile(it, &type, name, 0)) names.push_back(name);
    path_closefolder(it);
    for (const std::string &leaf : names) {
        // Matches part of the file name, so a package may put its own text before or after it.
        if (leaf.find(kFile) == std::string::npos) continue;
        dictionary *d = nullptr;
        if (dictionary_read(leaf.c_str(), folder, &d) != KIV_ERR_NONE || !d) {
            post("objdata_init: error reading dictionary %s", leaf.c_str());
            continue;
        }
        dictionary_copyunique(g_database, d);
        object_free(d);
    }
}

}  // namespace

// Keeps the entries in order of name without regard to case, with equal names in order of arrival:
// Button put into bang, button, dial goes between button and dial.
void ObjectCategory::insert(dictionary *entry) {
    const char *n = entry_name(entry)->name;
    auto at = entries.begin();
    while (at != entries.end() && ci_compare(entry_name(*at)->name, n) <= 0) ++at;
    entries.insert(at, entry);
}

// Compares symbols, so case counts here although it does not for the sort order.
bool ObjectCategory::contains(symbol *classname) const {
    for (dictionary *e : entries)
        if (entry_name(e) == classname) return true;
    return false;
}

ObjectCategory *ObjectCategoryTable::find(symbol *name) {
    for (ObjectCategory &c : categories)
        if (c.name == name) return &c;
    return nullptr;
}

// New categories go to the end, so the order is that of first use; obc_performfilter does its own
// sorting. Callers use the reference at once, before another category is added.
ObjectCategory &ObjectCategoryTable::findormake(symbol *name) {
    if (ObjectCategory *c = find(name)) return *c;
    categories.push_back(ObjectCategory{name, {}});
    return categories.back();
}

// Returns 0 at once when already loaded. A main file that cannot be read gives -1 and leaves
// g_database null, so a later call can try again.
long objdata_load(short folder, const std::vector<short> &packagefolders) {
    if (g_database) return 0;
    dictionary *d = nullptr;
    if (dictionary_read(kFile, folder, &d) != KIV_ERR_NONE || !d) {
        cpost("no obj-qlookup.json in your interfaces folder\n");
        return -1;
    }
    g_database = d;
    // Comes before the entry_pass loop so that classes from packages are given names, flags and
    // categories too.
    for (short pf : packagefolders) merge_package_folder(pf);
    g_categories = new ObjectCategoryTable;
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(g_database, &count, &keys) == KIV_ERR_NONE && keys) {
        for (long i = 0; i < count; ++i) {
            void *entry = nullptr;
            if (dictionary_getdictionary(g_database, keys[i], &entry) == KIV_ERR_NONE && entry)
                entry_pass(keys[i], static_cast<dictionary *>(entry));
        }
        dictionary_freekeys(g_database, count, keys);
    }
    // The functions are published as plain pointers on these symbols. Their users call them with
    // no type check, so the signatures of the hooks must not change.
    gensym("objdata_ismemberofcategory")->thing = reinterpret_cast<void *>(&hook_ismember);
    gensym("objdata_getcategorybadge")->thing = reinterpret_cast<void *>(&hook_badge);
    gensym("objdata_getdigest")->thing = reinterpret_cast<void *>(&hook_digest);
    return 0;
}

long objdata_init() {
    short folder = 0;
    // A translated interfaces folder that has the file is taken first; otherwise the plain
    // interfaces folder is used.
    if (translation_getinterfacepath(kFile, &folder) != 0) {
        if (path_sysnameinpath("interfaces", &folder) != 0) return -1;
    }
    std::vector<short> packages;
    if (linklist *l = packages_createsubpathlist("interfaces", 0)) {
        // The list stores folder numbers in place of pointers, so they are cast back and nothing
        // is dereferenced. They are copied out before the list is freed.
        for (long i = 0, n = linklist_getsize(l); i < n; ++i)
            packages.push_back(short(reinterpret_cast<intptr_t>(linklist_getindex(l, i))));
        object_free(l);
    }
    return objdata_load(folder, packages);
}

bool objdata_loaded() { return g_database != nullptr; }
dictionary *objdata_database() { return g_database; }
ObjectCategoryTable *objdata_categories() { return g_categories; }

// Returns null when nothing is loaded or fn is null, which a caller must tell apart from an empty
// table. The table belongs to the caller, the entries in it do not.
std::unique_ptr<ObjectCategoryTable> objdata_filter(objdata_filterfn fn, void *userdata, long flags,
                                                     long providercount, void **providers) {
    if (!g_database || !fn) return nullptr;
    auto out = std::make_unique<ObjectCategoryTable>();
    long count = 0;
    symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(g_database, &count, &keys) == KIV_ERR_NONE && keys) {
        for (long i = 0; i < count; ++i) {
            void *v = nullptr;
            if (dictionary_getdictionary(g_database, keys[i], &v) != KIV_ERR_NONE || !v) continue;
            auto *entry = static_cast<dictionary *>(v);
            // Stays 0 when the entry has no flags, which also makes categories_of read the plain
            // category list.
            int64_t eflags = 0;
            dictionary_getlong(entry, gensym("flags"), &eflags);
            symbol *digest = nullptr;
            const char *dtext = nullptr;
            if (dictionary_getsym(entry, gensym("digest"), &digest) != KIV_ERR_NONE) digest = nullptr;
            if (!digest && dictionary_getstring(entry, gensym("digest"), &dtext) == KIV_ERR_NONE && dtext)
                digest = gensym(dtext);
            if (!fn(userdata, entry_name(entry), digest, eflags, gensym("object"))) continue;
            // Unlike the load pass, only the exact name "Unlisted" is left out here.
            for (symbol *cat : category_names(categories_of(entry, eflags & objdata_flag_palette)))
                if (cat->name[0] && std::strcmp(cat->name, "Unlisted") != 0) out->findormake(cat).insert(entry);
        }
        dictionary_freekeys(g_database, count, keys);
    }
    // Providers take part only when bit 2 of flags is set.
    if ((flags & 2) && providers) {
        if (!g_providerentries) g_providerentries = dictionary_new();
        for (long p = 0; p < providercount; ++p) {
            if (!providers[p]) continue;
            long n = 0;
            symbol **names = nullptr, **roles = nullptr;
            // The provider returns its count, names and roles through these pointers. The two
            // arrays are released at the end of this pass, while the name symbols stay in use.
            object_method(providers[p], gensym("execute"), &n, &names, &roles);
            symbol *label = static_cast<symbol *>(object_method(providers[p], gensym("getlabel")));
            ObjectCategory record{label ? label : gensym(""), {}};
            for (long i = 0; names && i < n; ++i) {
                symbol *role = roles ? roles[i] : gensym("");
                if (!names[i] || !fn(userdata, names[i], nullptr, objdata_flag_provider, role)) continue;
                void *e = nullptr;
                // One entry per name serves all providers and later calls, so the pointers held by
                // earlier tables stay good.
                if (dictionary_getdictionary(g_providerentries, names[i], &e) != KIV_ERR_NONE || !e) {
                    dictionary *made = dictionary_new();
                    dictionary_appendsym(made, gensym("name"), names[i]);
                    dictionary_appendlong(made, gensym("flags"), objdata_flag_provider);
                    dictionary_appendsym(made, gensym("rolename"), role);
                    dictionary_appenddictionary(g_providerentries, names[i], made);
                    e = made;
                }
                record.insert(static_cast<dictionary *>(e));
            }
            if (names) sysmem_freeptr(names);
            if (roles) sysmem_freeptr(roles);
            // Added directly, not through findormake, so a label equal to a database category
            // makes a second category of that name. A provider with no accepted names adds none.
            if (!record.entries.empty()) out->categories.push_back(std::move(record));
        }
    }
    return out;
}

// Changes the table made at load, and also the palette's category list when there is one, because
// objdata_filter reads that list and not the table.
kiv_err objdata_addobjecttocategory(symbol *classname, symbol *category) {
    if (!g_database || !classname || !category) return KIV_ERR_GENERIC;
    void *v = nullptr;
    kiv_err err = dictionary_getdictionary(g_database, classname, &v);
    if (err != KIV_ERR_NONE) return err;
    if (!v) return KIV_ERR_GENERIC;
    ObjectCategory *c = g_categories ? g_categories->find(category) : nullptr;
    if (!c) return KIV_ERR_NONE;  // only categories that exist take classes
    auto *entry = static_cast<dictionary *>(v);
    c->insert(entry);
    void *pal = nullptr;
    if (dictionary_getdictionary(entry, gensym("palette"), &pal) == KIV_ERR_NONE && pal) {
        void *arr = nullptr;
        if (dictionary_getatomarray(static_cast<dictionary *>(pal), gensym("category"), &arr) == KIV_ERR_NONE && arr) {
            atom a;
            atom_setsym(&a, category);
            atomarray_appendatom(static_cast<atomarray *>(arr), &a);
        }
    }
    return KIV_ERR_NONE;
}

// Needs no loaded database. The old badge is taken out before the new one is stored, so the last
// call for a category decides.
void objdata_setcategorybadge(symbol *category, symbol *badge) {
    if (!category) return;
    if (!g_badges) g_badges = hashtab_new(0);
    if (!g_badges) return;
    hashtab_chuckkey(g_badges, category);
    hashtab_storesym(g_badges, category, badge);
}

// Looks in the table made at load, so a class counts as outside the categories that entry_pass did
// not reach because of Unlisted. Before loading the answer is 0.
long objdata_ismemberofcategory(symbol *classname, symbol *category) {
    if (!g_categories || !classname || !category) return 0;
    ObjectCategory *c = g_categories->find(category);
    return c && c->contains(classname) ? 1 : 0;
}

symbol *objdata_getcategorybadge(symbol *category) {
    symbol *s = nullptr;
    if (!g_badges || !category || hashtab_lookupsym(g_badges, category, &s) != KIV_ERR_NONE) return nullptr;
    return s;
}

void objdata_reset_for_tests() {
    // The published pointers are cleared first, so a lookup through these symbols finds nothing
    // once the data is gone.
    gensym("objdata_ismemberofcategory")->thing = nullptr;
    gensym("objdata_getcategorybadge")->thing = nullptr;
    gensym("objdata_getdigest")->thing = nullptr;
    // The table just borrows its entries, so deleting it leaves the dictionaries to the g_database
    // release below.
    delete g_categories;
    g_categories = nullptr;
    if (g_database) object_free(g_database);
    g_database = nullptr;
    if (g_badges) object_free(g_badges);
    g_badges = nullptr;
}

}  // namespace kiv
