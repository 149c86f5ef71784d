// File kinds: named families of files ("patcher", "helpfile", "object" ...)
// above the four-character types. Each suffix-and-type pair maps to one kind;
// a kind may have child kinds that apply inside folders of a given name; each
// kind names an icon.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/filetypes_internal.h"
#include "files/path_internal.h"
#include "files/search_internal.h"
#include "kernel/class_internal.h"
#include "kernel/services.h"
#include "kiv/atom.h"
#include "kiv/attribute.h"
#include "kiv/class.h"
#include "kiv/legacy.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace kiv {

// One kind, allocated by object_alloc and owned by g_kinds. The parent and children pointers are
// plain links that own nothing. filekind_addchild keeps both sides of a link in step, so neither
// should be changed alone.
struct filekind {
    object_header header;
    symbol *name;
    filekind *parent;
    char showextension;
    symbol *definedfoldername;
    std::vector<filekind *> *children;
    // Records each registration made for this kind, including a pair whose g_mappings entry
    // already belongs to another kind.
    std::vector<std::pair<symbol *, symbol *>> *pairs;  // (suffix, type)
    symbol *iconfile;
    // Null until filekind_nametoicon first loads it. The kind then holds its own reference, which
    // filekind_free gives back.
    void *icon;
};

namespace {

class_record *g_class = nullptr;
// Kind name -> kind (owning); "suff_%s/type_%s" -> kind (not owning). Kinds
// are made and changed on the main thread only.
std::unordered_map<symbol *, filekind *> *g_kinds = nullptr;
std::unordered_map<symbol *, filekind *> *g_mappings = nullptr;
std::vector<symbol *> *g_mapping_order = nullptr;  // the mapping keys in the order they were made
// Pairs registered before the object system could make kinds (the file-type
// table is built in the kernel's first steps); they are entered on first use.
struct PendingPair {
    symbol *kind, *suffix, *type;
};
// Pairs wait here while g_class is null, and filekind_initclass replays them in the same order.
std::vector<PendingPair> *g_pending = nullptr;

// Answers one atom to an attribute getter, in the caller's atoms or a new block.
kiv_err give(long *count, atom **atoms, const atom &value) {
    kiv_err e = atom_alloc(count, atoms, nullptr);
    if (e != KIV_ERR_NONE) return e;
    (*atoms)[0] = value;
    *count = 1;
    return KIV_ERR_NONE;
}

// A kind without a parent answers the empty symbol, so the attribute has a value in both cases.
kiv_err parent_get(filekind *x, void *, long *count, atom **atoms) {
    atom a;
    atom_setsym(&a, x->parent ? x->parent->name : gensym(""));
    return give(count, atoms, a);
}

// Resolves the folder name afresh on each read. It answers 0 when no folder name is set or when
// path_sysnameinpath returns nonzero.
kiv_err definedpath_get(filekind *x, void *, long *count, atom **atoms) {
    short path = 0;
    if (x->definedfoldername && x->definedfoldername->name[0] &&
        path_sysnameinpath(x->definedfoldername->name, &path) != 0)
        path = 0;
    atom a;
    atom_setlong(&a, path);
    return give(count, atoms, a);
}

kiv_err iconfile_set(filekind *x, void *, long count, atom *atoms) {
    // A missing or non-symbol value is stored as the empty symbol, which filekind_nametoicon takes
    // to mean that there is no icon.
    x->iconfile = (count > 0 && atoms && atoms[0].tag == atomtype_sym) ? atoms[0].value.s : gensym("");
    return KIV_ERR_NONE;
}

// Deletes the children list but not the kinds in it, as those are freed through g_kinds.
void filekind_free(filekind *x) {
    if (x->icon) services().graphics.jgraphics_surface_destroy(x->icon);
    x->icon = nullptr;
    delete x->children;
    delete x->pairs;
    x->children = nullptr;
    x->pairs = nullptr;
}

void free_tables(void *) {
    if (!g_kinds) return;
    auto *kinds = g_kinds;
    // Cleared before the kinds are freed, so a filekind_find made meanwhile answers null instead
    // of a half-freed kind. g_class stays set, which keeps filekind_initclass from building the
    // tables again.
    g_kinds = nullptr;
    for (auto &[name, kind] : *kinds) object_free(kind);
    delete kinds;
    delete g_mappings;
    delete g_mapping_order;
    g_mappings = nullptr;
    g_mapping_order = nullptr;
}

void add_attr(class_record *c, void *attr) {
    // An attribute the class did not accept has no owner, so it is freed here.
    if (attr && class_addattr(c, attr) != KIV_ERR_NONE) object_free(attr);
}

// Each entry point that needs the tables reaches this first, and it does nothing once the class
// exists. Before the object system is ready it returns with g_class still null, so a later call
// tries again.
void filekind_initclass() {
    if (g_class || !g_objects_ready.load(std::memory_order_acquire)) return;
    class_record *c = class_new("filekind", nullptr, as_method(&filekind_free), long(sizeof(filekind)), nullptr, 0);
    if (!c) return;
    symbol *sym = gensym("symbol"), *lng = gensym("long"), *chr = gensym("char");
    // For the two attributes whose values are worked out by getters. A parent is changed through
    // filekind_addchild instead.
    const long ro = ATTR_FLAG_SET_OPAQUE | ATTR_FLAG_SET_OPAQUE_USER;
    add_attr(c, attr_offset_new("name", sym, 0, nullptr, nullptr, long(offsetof(filekind, name))));
    add_attr(c, attr_offset_new("showextension", chr, 0, nullptr, nullptr, long(offsetof(filekind, showextension))));
    add_attr(c, attr_offset_new("definedfoldername", sym, 0, nullptr, nullptr,
                                long(offsetof(filekind, definedfoldername))));
    add_attr(c, attr_offset_new("parent", sym, ro, as_method(&parent_get), nullptr, long(offsetof(filekind, name))));
    add_attr(c, attr_offset_new("definedpath", lng, ro, as_method(&definedpath_get), nullptr,
                                long(offsetof(filekind, name))));
    add_attr(c, attr_offset_new("iconfile", sym, 0, nullptr, as_method(&iconfile_set),
                                long(offsetof(filekind, iconfile))));
    class_register(gensym("nobox"), c);
    // Must be set before the pending pairs are replayed. filekind_addsuffixtype calls back into
    // this function, and a set g_class makes that call return at once and sends the pair to the
    // tables rather than back to the pending list.
    g_class = c;
    g_kinds = new std::unordered_map<symbol *, filekind *>;
    g_mappings = new std::unordered_map<symbol *, filekind *>;
    g_mapping_order = new std::vector<symbol *>;
    quittask_install(as_method(&free_tables), nullptr);
    if (std::vector<PendingPair> *pending = g_pending) {
        g_pending = nullptr;
        for (const PendingPair &p : *pending) filekind_addsuffixtype(p.kind, p.suffix, p.type);
        delete pending;
    }
}

// Callers check filekind_find first: a second kind under the same name would replace the g_kinds
// entry, and nothing would own the old one. Answers null while the class can't be made.
filekind *filekind_new(symbol *name) {
    filekind_initclass();
    if (!g_class || !name) return nullptr;
    auto *k = static_cast<filekind *>(object_alloc(g_class));
    if (!k) return nullptr;
    k->name = name;
    k->parent = nullptr;
    k->showextension = 0;
    k->definedfoldername = gensym("");
    k->children = new std::vector<filekind *>;
    k->pairs = new std::vector<std::pair<symbol *, symbol *>>;
    char icon[600];
    // The default icon follows the name: "patcher" gives "patcher_icon.png".
    std::snprintf(icon, sizeof icon, "%s_icon.png", name->name);
    k->iconfile = gensym(icon);
    k->icon = nullptr;
    (*g_kinds)[name] = k;
    return k;
}

// Suffix "txt" and type "TEXT" give "suff_txt/type_TEXT"; with no type the key is
// "suff_txt/type_". Interning the text lets the tables compare keys by pointer.
symbol *pair_key(const char *suffix, const char *type) {
    std::string key = std::string("suff_") + suffix + "/type_" + type;
    return gensym(key.c_str());
}

// Takes the high byte first, so 0x54455854 becomes "TEXT".
std::string type_text(uint32_t type) {
    char c[5] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type), 0};
    return std::string(c, 4);
}

// Changes ASCII letters only, whatever the locale. Lookups by file name lower the suffix but
// filekind_addsuffixtype keeps it as given, so a pair must be registered in lower case to be found
// from a file name.
std::string lowered(const std::string &s) {
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return out;
}

// Loads "<file>" from the icon folder through the drawing API; null when it can't.
void *load_icon(const char *file) {
    short folder = filekind_iconfolder();
    if (!folder) return nullptr;
    return services().graphics.jgraphics_image_surface_create_referenced(file, folder);
}

}  // namespace

symbol *filekind_name(const filekind *k) { return k ? k->name : nullptr; }

std::vector<symbol *> filekind_children(const filekind *k) {
    std::vector<symbol *> out;
    if (k && k->children)
        for (filekind *c : *k->children) out.push_back(c->name);
    return out;
}

// Never creates a kind. The class is set up first so that kinds from pending pairs can be found
// too.
filekind *filekind_find(symbol *name) {
    filekind_initclass();
    if (!g_kinds || !name) return nullptr;
    auto it = g_kinds->find(name);
    return it == g_kinds->end() ? nullptr : it->second;
}

// The first kind to register a pair keeps the mapping. If "helpfile" and then "object" register
// the same pair, lookups answer "helpfile", yet "object" still lists the pair and
// filekind_getfiletypes reports its type.
void filekind_addsuffixtype(symbol *kindname, symbol *suffix, symbol *type) {
    if (!kindname || !suffix || !type) return;
    filekind_initclass();
    if (!g_class) {
        if (!g_pending) g_pending = new std::vector<PendingPair>;
        g_pending->push_back({kindname, suffix, type});
        return;
    }
    symbol *key = pair_key(suffix->name, type->name);
    bool first = g_mappings->find(key) == g_mappings->end();
    filekind *k = filekind_find(kindname);
    if (!k) k = filekind_new(kindname);
    if (!k) return;
    if (first) {
        (*g_mappings)[key] = k;
        g_mapping_order->push_back(key);
    }
    k->pairs->push_back({suffix, type});
}

// A child has at most one parent, so adding it elsewhere moves it. Adding it again to the same
// parent changes nothing.
void filekind_addchild(filekind *parent, filekind *child) {
    if (!parent || !child || parent == child) return;
    if (child->parent && child->parent != parent) {
        auto &old = *child->parent->children;
        for (auto it = old.begin(); it != old.end(); ++it)
            if (*it == child) {
                // The erase invalidates the iterator, so the loop must stop here. One removal is
                // enough, since a child is listed once.
                old.erase(it);
                break;
            }
    }
    bool there = false;
    for (filekind *c : *parent->children) there = there || c == child;
    if (!there) parent->children->push_back(child);
    child->parent = parent;
}

// Finds the kind of the file's suffix and type, then prefers a child kind if the file lies in that
// child's folder. Returns 0 when a kind is found and -1 otherwise, with *kind null.
long filekind_lookup(const char *name, short path, filekind **kind) {
    if (kind) *kind = nullptr;
    filekind_initclass();
    if (!name || !g_mappings) return -1;
    uint32_t type = 0;
    std::string typetext;
    if (fileformat_gettype(name, path, &type, nullptr, 0, 1) && type) typetext = type_text(type);
    char suffix[FILEFORMAT_SUFFIX_MAX] = {0};
    if (type) fileformat_typesuffix(name, suffix, &type, 1);
    // The name's own suffix serves when there is no type or the type gave no suffix.
    if (!suffix[0]) fileformat_suffix(name, suffix);
    auto it = g_mappings->find(pair_key(lowered(suffix).c_str(), typetext.c_str()));
    if (it == g_mappings->end()) return -1;
    filekind *k = it->second;
    if (!k->children->empty() && path != -1) {
        char folder[PATH_NAME_MAX];
        if (path_topotentialname(path, "", folder, 0) == 0) {
            std::string rest = folder;
            // Tries up to four folder names, innermost first. With "/a/help/sub/", "sub" is
            // compared, then "help", which picks a child whose folder is "help".
            for (int depth = 0; depth < 4 && !rest.empty(); ++depth) {
                while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
                size_t slash = rest.rfind('/');
                std::string leaf = slash == std::string::npos ? rest : rest.substr(slash + 1);
                // Only a bare "/" leaves an empty leaf. Without this stop it would match a child
                // with no folder set, as that is stored as the empty symbol.
                if (leaf.empty()) break;
                for (filekind *c : *k->children)
                    if (c->definedfoldername && leaf == c->definedfoldername->name) {
                        if (kind) *kind = c;
                        return 0;
                    }
                if (slash == std::string::npos) break;
                rest.resize(slash);
            }
        }
    }
    if (kind) *kind = k;
    return 0;
}

// Works from the name and the given type alone, without looking at folders, so it answers the
// mapped kind and never picks a child by location.
long filekind_getkind(const char *name, uint32_t type, symbol **kind) {
    if (kind) *kind = gensym("");
    if (!name) return -1;
    char suffix[FILEFORMAT_SUFFIX_MAX] = {0};
    if (type) fileformat_typesuffix(name, suffix, &type, 1);
    if (!suffix[0]) fileformat_suffix(name, suffix);
    // With neither suffix nor type the answer is "file", but the result is still -1.
    if (!suffix[0] && !type) {
        if (kind) *kind = gensym("file");
        return -1;
    }
    filekind *k = nullptr;
    filekind_initclass();
    if (g_mappings) {
        auto it = g_mappings->find(pair_key(lowered(suffix).c_str(), type ? type_text(type).c_str() : ""));
        if (it != g_mappings->end()) k = it->second;
    }
    if (!k) return -1;
    if (kind) *kind = k->name;
    return 0;
}

// Compares the suffix exactly as given, without lowering it.
long filekind_kindofpair(symbol *suffix, symbol *type, symbol **kind) {
    if (kind) *kind = gensym("");
    filekind_initclass();
    if (!suffix || !type || !g_mappings) return -1;
    auto it = g_mappings->find(pair_key(suffix->name, type->name));
    if (it == g_mappings->end()) return -1;
    if (kind) *kind = it->second->name;
    return 0;
}

// Reads a kind name followed by @key value pairs, such as: helpfile @parent patcher @folder help.
// An existing kind is updated, and settings not mentioned keep their values.
void filekind_definekind(long argc, atom *argv) {
    if (argc < 1 || !argv || argv[0].tag != atomtype_sym || !argv[0].value.s->name[0]) return;
    symbol *name = argv[0].value.s;
    filekind_initclass();
    filekind *k = filekind_find(name);
    if (!k) k = filekind_new(name);
    if (!k) return;
    // Stopping at i + 1 leaves out a last key that has no value.
    for (long i = 1; i + 1 < argc; ++i) {
        if (argv[i].tag != atomtype_sym || argv[i].value.s->name[0] != '@') continue;
        const char *key = argv[i].value.s->name + 1;
        const atom &v = argv[i + 1];
        if (!std::strcmp(key, "parent") && v.tag == atomtype_sym) {
            // The parent must already be defined; an unknown name is passed over and no kind is
            // made for it.
            if (filekind *p = filekind_find(v.value.s)) filekind_addchild(p, k);
        } else if (!std::strcmp(key, "showextension")) {
            // Floats are truncated, so 0.5 counts as off, as does a symbol.
            int64_t n = v.tag == atomtype_long ? v.value.l : (v.tag == atomtype_float ? int64_t(v.value.f) : 0);
            k->showextension = n ? 1 : 0;
        } else if (!std::strcmp(key, "folder") && v.tag == atomtype_sym) {
            k->definedfoldername = v.value.s;
        }
        // Steps over the value, also after an unknown key, so it isn't read as a key itself.
        ++i;
    }
}

void filekind_dumpkinds() {
    filekind_initclass();
    post("current kind mappings:");
    if (!g_mapping_order) return;
    // Each key here was entered in g_mappings at the same time, so the [] finds it and adds
    // nothing.
    for (symbol *key : *g_mapping_order) post(" %s -> %s", key->name, (*g_mappings)[key]->name->name);
}

}  // namespace kiv

using namespace kiv;

long filekind_getname(const char *name, short path, symbol **kind) {
    filekind *k = nullptr;
    if (filekind_lookup(name, path, &k) == 0 && k) {
        if (kind) *kind = k->name;
        return 0;
    }
    // No mapping matched, so a generic name is given along with the -1.
    if (kind) *kind = path_isfolder(path, name ? name : "", 1) ? gensym("folder") : gensym("file");
    return -1;
}

// Gives one type per registered pair, in order, so a type shared by two suffixes appears twice.
// The caller owns the array when *allocated is 1. A kind without pairs returns 0 with a count of 0
// and leaves *types untouched.
long filekind_getfiletypes(symbol *kindname, long *count, uint32_t **types, char *allocated) {
    if (count) *count = 0;
    if (allocated) *allocated = 0;
    filekind *k = filekind_find(kindname);
    if (!k) return -1;
    if (k->pairs->empty() || !count || !types) return 0;
    auto *out = static_cast<uint32_t *>(sysmem_newptr(long(sizeof(uint32_t) * k->pairs->size())));
    if (!out) return -1;
    for (size_t i = 0; i < k->pairs->size(); ++i) out[i] = symbol_tofourcc((*k->pairs)[i].second);
    *types = out;
    *count = long(k->pairs->size());
    if (allocated) *allocated = 1;
    return 0;
}

// The surface is loaded once per kind, and each caller gets a reference of its own to release. A
// failed load isn't remembered, so the next call tries again.
void *filekind_nametoicon(symbol *kindname) {
    filekind *k = filekind_find(kindname);
    if (k) {
        if (k->icon) return services().graphics.jgraphics_surface_reference(k->icon);
        if (!k->iconfile || !k->iconfile->name[0]) return nullptr;
        k->icon = load_icon(k->iconfile->name);
        return k->icon ? services().graphics.jgraphics_surface_reference(k->icon) : nullptr;
    }
    char file[600];
    // An unknown kind has nowhere to keep a surface, so its icon is loaded on each call and handed
    // straight to the caller.
    std::snprintf(file, sizeof file, "%s_icon.png", kindname ? kindname->name : "bogus");
    return load_icon(file);
}
