// The prototype table: class name -> the prototypes found for it, in the
// order found (the first of a name wins, so the application's folder, scanned
// first, beats the packages'), and the folders scanned for the class.
#include "boxes/prototypes.h"

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "files/filetypes_internal.h"
#include "files/packages.h"
#include "files/search_internal.h"
#include "kernel/services.h"
#include "kernel/class_internal.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/kiv.h"
#include "kiv/linklist.h"
#include "kiv/path.h"
#include "kiv/prototypes.h"

namespace kiv {

namespace {

// One class and what was found for it. The table owns each entry and each entry owns its records,
// both through unique_ptr, so raw pointers to them stay good while the vectors grow.
struct ClassEntry {
    symbol *classname = nullptr;
    std::vector<std::unique_ptr<prototype_record>> prototypes;
    std::vector<short> folders;
};

// Ordered by first registration, so a look-up without a class is stable.
struct Table {
    std::vector<std::unique_ptr<ClassEntry>> entries;
    // Borrowed pointers into `entries`, keyed by the symbol's address. An entry must never leave
    // `entries` while it is still listed here.
    std::map<symbol *, ClassEntry *> byname;
};
std::unique_ptr<Table> g_table;

const uint32_t k_types[] = {fourcc("JSON"), fourcc("kivb"), fourcc("TEXT"), fourcc("ZomX"),
                            fourcc("kPrj"), fourcc("kZip"), fourcc("kLsn"), fourcc("kPak")};

bool accepted(uint32_t type) {
    for (uint32_t t : k_types)
        if (t == type) return true;
    return false;
}

// The prototype name: the file name less its registered suffix, and less
// ".kivproto" (the suffix of the JSON form, which no file type claims).
std::string prototype_name(const char *file, uint32_t type) {
    // Works on a copy, so the caller's file name keeps its suffix for the record's `file`.
    char name[PATH_NAME_MAX];
    std::snprintf(name, sizeof name, "%s", file);
    services().files.fileformat_removesuffix(name, type);
    std::string s = name;
    static const std::string proto = ".kivproto";
    // The strict comparison keeps a file called just ".kivproto" from ending up with an empty
    // name. "abc.kivproto", if still whole here, has 12 characters, of which 12 - 9 = 3 remain:
    // "abc".
    if (s.size() > proto.size() && s.compare(s.size() - proto.size(), proto.size(), proto) == 0)
        s.resize(s.size() - proto.size());
    return s;
}

// Adds a record for each accepted file whose name the entry lacks, the folder's own files first
// and its subfolders' after. A file near the top therefore wins over one of the same name deeper
// down.
void scan_files(ClassEntry &e, short folder, int depth) {
    if (depth > 32) return;  // a folder loop through links
    void *it = path_openfolder(folder);
    if (!it) return;
    std::vector<short> subfolders;
    char file[PATH_NAME_MAX];
    uint32_t type = 0;
    while (path_foldernextfile(it, &type, file, 0)) {
        if (type == fourcc("fold")) {
            short sub = 0;
            // Subfolders are only noted here and scanned after path_closefolder, so the recursion
            // never holds a chain of open folders.
            if (path_getpath(folder, file, &sub) == 0 && sub) subfolders.push_back(sub);
            continue;
        }
        // No file type claims ".kivproto": such a file is the JSON form.
        if (!type && std::strstr(file, ".kivproto")) type = fourcc("JSON");
        if (!accepted(type)) continue;
        symbol *name = gensym(prototype_name(file, type).c_str());
        bool known = false;
        // Names are compared after the suffix is gone, so two files that differ only in suffix
        // count as one prototype and the first met is kept. This check also makes it harmless to
        // scan a folder again.
        for (const auto &p : e.prototypes)
            if (p->name == name) known = true;
        if (known) continue;
        e.prototypes.push_back(std::make_unique<prototype_record>(prototype_record{gensym(file), name, folder}));
    }
    path_closefolder(it);
    for (short sub : subfolders) scan_files(e, sub, depth + 1);
}

void register_class_folder(symbol *classname, short folder) {
    // A reference into the map: a class seen for the first time gets a null slot, which is filled
    // below before anything else can read it.
    ClassEntry *&slot = g_table->byname[classname];
    if (!slot) {
        g_table->entries.push_back(std::make_unique<ClassEntry>());
        slot = g_table->entries.back().get();
        slot->classname = classname;
    }
    slot->folders.push_back(folder);
    // Every folder of the class again: the first of a name stays first.
    for (short f : std::vector<short>(slot->folders)) scan_files(*slot, f, 0);
}

// Treats each direct subfolder as a class folder named after its class. Files lying directly in
// `folder` are passed over.
void scan_prototype_folder(short folder) {
    void *it = path_openfolder(folder);
    if (!it) return;
    std::vector<std::pair<std::string, short>> found;
    char name[PATH_NAME_MAX];
    uint32_t type = 0;
    while (path_foldernextfile(it, &type, name, 0)) {
        short sub = 0;
        if (type != fourcc("fold") || path_getpath(folder, name, &sub) != 0 || !sub) continue;
        found.emplace_back(name, sub);
    }
    path_closefolder(it);
    for (const auto &[name, sub] : found) {
        // With "kiv/dial" inside the folder, the class is "dial", just as for a plain "dial"
        // folder; both feed the same entry.
        if (name == "kiv" || name == "k4l") {
            // A container: each folder inside is a class folder of its own name.
            void *inner = path_openfolder(sub);
            if (!inner) continue;
            std::vector<std::pair<std::string, short>> classes;
            char cname[PATH_NAME_MAX];
            while (path_foldernextfile(inner, &type, cname, 0)) {
                short csub = 0;
                if (type == fourcc("fold") && path_getpath(sub, cname, &csub) == 0 && csub)
                    classes.emplace_back(cname, csub);
            }
            path_closefolder(inner);
            for (const auto &[cname2, csub] : classes) register_class_folder(gensym(cname2.c_str()), csub);
        } else {
            register_class_folder(gensym(name.c_str()), sub);
        }
    }
}

// Old text prototypes send to "#XXX"; this object swallows what they send.
class_record *g_protoxxx = nullptr;
void *protoxxx_new() { return object_alloc(g_protoxxx); }
void *protoxxx_anything(void *, symbol *, long, atom *) { return nullptr; }

void bind_swallower() {
    if (g_protoxxx) return;
    // The global must be set before object_new below, because protoxxx_new allocates from it.
    g_protoxxx = class_new("protoxxx", as_method(&protoxxx_new), nullptr,
                           long(sizeof(object_header)), nullptr, 0);
    if (!g_protoxxx) return;
    class_addmethod(g_protoxxx, as_method(&protoxxx_anything), "anything", atomtype_gimme, 0);
    class_register(gensym("nobox"), g_protoxxx);
    if (void *x = object_new(gensym("nobox"), gensym("protoxxx"))) gensym("#XXX")->thing = x;
}

}  // namespace

// Adds to the table that is there, or starts one. Records already present keep their place ahead
// of new ones of the same name.
void prototypes_scan(const std::vector<short> &folders) {
    if (!g_table) g_table = std::make_unique<Table>();
    for (short f : folders) scan_prototype_folder(f);
}

// Frees every record, so pointers obtained from prototype_find are dead afterwards.
// prototypes_init will not fill the table again once it has run; prototypes_scan can.
void prototypes_clear() { g_table.reset(); }

// Classes come in order of first registration and names in the order found. A class whose folders
// held no accepted file is left out.
std::vector<std::pair<symbol *, std::vector<symbol *>>> prototypes_byclass() {
    std::vector<std::pair<symbol *, std::vector<symbol *>>> out;
    if (!g_table) return out;
    for (const auto &e : g_table->entries) {
        if (e->prototypes.empty()) continue;
        std::vector<symbol *> names;
        for (const auto &p : e->prototypes) names.push_back(p->name);
        out.emplace_back(e->classname, std::move(names));
    }
    return out;
}

void prototypes_init() {
    static bool done = false;
    if (done) return;
    // Set before the work, so a run that finds no folders is not repeated either.
    done = true;
    linklist *list = packages_createsubpathlist("object-prototypes", 1);
    if (!list) return;
    std::vector<short> folders;
    // The list carries folder numbers in its pointer slots, not addresses, hence the cast through
    // intptr_t.
    for (long i = 0, n = linklist_getsize(list); i < n; ++i)
        folders.push_back(short(intptr_t(linklist_getindex(list, i))));
    object_free(list);
    if (folders.empty()) return;
    bind_swallower();
    // Starts from an empty table, replacing one that an earlier prototypes_scan may have made.
    g_table = std::make_unique<Table>();
    for (size_t i = 0; i < folders.size(); ++i) {
        scan_prototype_folder(folders[i]);
        // Prototype files are no patchers to be found by name.
        if (i == 0) pathlist_remove(folders[0], true);
    }
}

}  // namespace kiv

using namespace kiv;

extern "C" {

// The record returned still belongs to the table; the caller must not free it.
prototype_record *prototype_find(symbol *classname, symbol *name) {
    if (!g_table || !classname || !name) return nullptr;
    // find rather than [], which would leave a null entry behind for an unknown class.
    auto it = g_table->byname.find(classname);
    if (it == g_table->byname.end()) return nullptr;
    for (const auto &p : it->second->prototypes)
        if (p->name == name) return p.get();
    return nullptr;
}

// Without a class, the first match in registration order decides: if "dial" and then "slider" both
// have "dark", dial's is read. Later matches are not tried, even when the first cannot be read.
kiv_err prototype_readfile(symbol *classname, symbol *name, dictionary **d) {
    if (!d || !name || !g_table) return -1;
    prototype_record *r = nullptr;
    if (classname) {
        r = prototype_find(classname, name);
    } else {
        for (const auto &e : g_table->entries) {
            for (const auto &p : e->prototypes)
                if (p->name == name) {
                    r = p.get();
                    break;
                }
            if (r) break;
        }
    }
    if (!r) return -1;
    // Records of the other accepted types can be found by name but are not read as dictionaries.
    // Only this failure sets `*d` to null; the -1 returns around it leave it untouched.
    if (!std::strstr(r->file->name, ".kivproto")) {
        *d = nullptr;
        return -1;
    }
    // The table is a snapshot from the last scan, so the file may have gone since.
    if (!path_exists(r->folder, r->file->name)) return -1;
    return dictionary_read(r->file->name, r->folder, d);
}

}  // extern "C"
